#include "vzcamd/video/rtsp_server.h"

#include <arpa/inet.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/http/http_digest.h"
#include "vzcamd/logging.h"
#include "vzcamd/metrics.h"
#include "vzcamd/video/appsrc_push.h"
#include "vzcamd/video/rtp_frame_lists.h"
#include "vzcamd/video/rtsp_pipelines.h"
#include "vzcamd/video/rtsp_stall_watch.h"

namespace vzcamd::video {

namespace {

constexpr const char* VIEWER_ROLE = "viewer";
constexpr const char* REALM = "vzcamd";
// A request body above this closes the connection: viewers send none but
// small GET_PARAMETER keep-alives.
constexpr guint REQUEST_BODY_LIMIT = 4096;

bool signInNeeded(const RtspSettings& settings) {
    return settings.access && settings.access->signInNeeded(Action::watch);
}

// gst-rtsp-server's Digest check with the shared sign-in count around it:
// while the viewer's address or name backs off, the request is answered 401
// without its password being looked at.
// The users gst-rtsp-server's table holds, brought up to the shared list
// (which ONVIF may replace while the server runs) before each check, so a
// user added, changed or removed is one at the next request.
struct RtspUserTable {
    const AccessPolicy* access = nullptr;
    std::mutex mutex;
    std::shared_ptr<const UserList::Entries> applied;
    std::vector<std::string> names;  // those in gst-rtsp-server's table

    void bringUpToDate(GstRTSPAuth* auth) {
        const std::lock_guard lock(mutex);
        const auto now = access->users().snapshot();
        if (now == applied) return;
        for (const std::string& name : names) gst_rtsp_auth_remove_digest(auth, name.c_str());
        names.clear();
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING,
                                                 VIEWER_ROLE, nullptr);
        for (const UserRef& user : access->usersWhoMay(Action::watch)) {
            gst_rtsp_auth_add_digest(auth, user->name.c_str(), user->password.c_str(), token);
            names.push_back(user->name);
        }
        gst_rtsp_token_unref(token);
        applied = now;
    }
};

struct VzcamdRtspAuth {
    GstRTSPAuth parent;
    SignInLimiter* signIns;
    RtspUserTable* users;
};
struct VzcamdRtspAuthClass {
    GstRTSPAuthClass parent;
};

G_DEFINE_TYPE(VzcamdRtspAuth, vzcamd_rtsp_auth, GST_TYPE_RTSP_AUTH)

gboolean vzcamdRtspAuthenticate(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    auto* self = reinterpret_cast<VzcamdRtspAuth*>(auth);
    auto* parent = GST_RTSP_AUTH_CLASS(vzcamd_rtsp_auth_parent_class);
    gchar* header = nullptr;
    GstRTSPConnection* connection =
        ctx->client ? gst_rtsp_client_get_connection(ctx->client) : nullptr;
    const gchar* ip = connection ? gst_rtsp_connection_get_ip(connection) : nullptr;
    asio::error_code bad;
    const asio::ip::address peer = asio::ip::make_address(ip ? ip : "", bad);
    if (!ctx->request || bad ||
        gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &header, 0) !=
            GST_RTSP_OK) {
        return parent->authenticate(auth, ctx);  // nothing to count: the challenge goes out
    }
    std::map<std::string, std::string> fields;
    std::string name;
    if (http::parseDigestHeader(header, fields)) {
        if (auto found = fields.find("username"); found != fields.end()) name = found->second;
    }
    std::chrono::seconds retryAfter{};
    if (!self->signIns->admit(peer, name, "RTSP Digest", retryAfter)) return TRUE;  // no token
    self->users->bringUpToDate(auth);
    const gboolean result = parent->authenticate(auth, ctx);
    if (ctx->token == nullptr) self->signIns->failed(peer, name, "RTSP Digest");
    return result;
}

void vzcamdRtspAuthFinalize(GObject* object) {
    delete reinterpret_cast<VzcamdRtspAuth*>(object)->users;
    G_OBJECT_CLASS(vzcamd_rtsp_auth_parent_class)->finalize(object);
}

void vzcamd_rtsp_auth_class_init(VzcamdRtspAuthClass* klass) {
    klass->parent.authenticate = vzcamdRtspAuthenticate;
    G_OBJECT_CLASS(klass)->finalize = vzcamdRtspAuthFinalize;
}

void vzcamd_rtsp_auth_init(VzcamdRtspAuth* self) {
    self->signIns = nullptr;
    self->users = new RtspUserTable;
}

// A mount's factory hands every viewer the media it keeps for the URL, and
// keeps it until the media has unprepared. A media whose last viewer has
// gone unprepares with its lock let go while its pipeline stops, and a
// viewer handed it then cannot prepare it (503). The generation in the key
// moves on as such a media begins to unprepare, so a viewer asking from
// then on is given a new media.
struct VzcamdRtspFactory {
    GstRTSPMediaFactory parent;
    gint generation;
};
struct VzcamdRtspFactoryClass {
    GstRTSPMediaFactoryClass parent;
};

struct VzcamdRtspMedia {
    GstRTSPMedia parent;
    GWeakRef factory;
};
struct VzcamdRtspMediaClass {
    GstRTSPMediaClass parent;
};

G_DEFINE_TYPE(VzcamdRtspFactory, vzcamd_rtsp_factory, GST_TYPE_RTSP_MEDIA_FACTORY)
G_DEFINE_TYPE(VzcamdRtspMedia, vzcamd_rtsp_media, GST_TYPE_RTSP_MEDIA)

gchar* vzcamdRtspFactoryKey(GstRTSPMediaFactory* factory, const GstRTSPUrl* url) {
    auto* parent = GST_RTSP_MEDIA_FACTORY_CLASS(vzcamd_rtsp_factory_parent_class);
    gchar* key = parent->gen_key(factory, url);
    if (!key) return nullptr;
    auto* self = reinterpret_cast<VzcamdRtspFactory*>(factory);
    gchar* keyed = g_strdup_printf("%s#%d", key, g_atomic_int_get(&self->generation));
    g_free(key);
    return keyed;
}

GstRTSPMedia* vzcamdRtspFactoryConstruct(GstRTSPMediaFactory* factory, const GstRTSPUrl* url) {
    auto* parent = GST_RTSP_MEDIA_FACTORY_CLASS(vzcamd_rtsp_factory_parent_class);
    GstRTSPMedia* media = parent->construct(factory, url);
    if (media && G_TYPE_CHECK_INSTANCE_TYPE(media, vzcamd_rtsp_media_get_type()))
        g_weak_ref_set(&reinterpret_cast<VzcamdRtspMedia*>(media)->factory, factory);
    return media;
}

void vzcamd_rtsp_factory_class_init(VzcamdRtspFactoryClass* klass) {
    klass->parent.gen_key = vzcamdRtspFactoryKey;
    klass->parent.construct = vzcamdRtspFactoryConstruct;
}

void vzcamd_rtsp_factory_init(VzcamdRtspFactory* self) {
    self->generation = 0;
    gst_rtsp_media_factory_set_media_gtype(&self->parent, vzcamd_rtsp_media_get_type());
}

// Called with the media's state lock held, before anything of the
// unprepare is done.
gboolean vzcamdRtspMediaUnprepare(GstRTSPMedia* media) {
    auto* self = reinterpret_cast<VzcamdRtspMedia*>(media);
    if (gpointer factory = g_weak_ref_get(&self->factory)) {
        g_atomic_int_inc(&static_cast<VzcamdRtspFactory*>(factory)->generation);
        g_object_unref(factory);
    }
    return GST_RTSP_MEDIA_CLASS(vzcamd_rtsp_media_parent_class)->unprepare(media);
}

void vzcamdRtspMediaFinalize(GObject* object) {
    g_weak_ref_clear(&reinterpret_cast<VzcamdRtspMedia*>(object)->factory);
    G_OBJECT_CLASS(vzcamd_rtsp_media_parent_class)->finalize(object);
}

void vzcamd_rtsp_media_class_init(VzcamdRtspMediaClass* klass) {
    klass->parent.unprepare = vzcamdRtspMediaUnprepare;
    G_OBJECT_CLASS(klass)->finalize = vzcamdRtspMediaFinalize;
}

void vzcamd_rtsp_media_init(VzcamdRtspMedia* self) {
    g_weak_ref_init(&self->factory, nullptr);
}

}  // namespace

// What GLib's callbacks may reach, on whichever thread gst-rtsp-server
// runs them (its client and media threads outlive our own): shared, so that
// a callback that comes after the server has stopped finds it closed
// instead of freed.
struct RtspServer::Bridge {
    Bridge(asio::io_context& l, const RtspSettings& s) : loop(l), settings(s) {}
    asio::io_context& loop;
    const RtspSettings settings;
    // False from stop() on; work posted after that is dropped.
    std::atomic<bool> open{true};
    RtspServer* server = nullptr;  // event loop only, while open
    // Held from a callback's test of open to the end of its post, and by
    // close(): once close() has returned nothing more reaches the loop,
    // which main may destroy while gst-rtsp-server's threads still run.
    std::mutex posting;

    // Waits for a post in progress, since that holds the same mutex. Work already queued is
    // dropped by the second test of open in post(). May be called twice, as stop() and the
    // destructor do.
    void close() {
        std::lock_guard lock(posting);
        open = false;
    }

    // The connections served now, in all and by address: counted as they
    // are accepted, given back as gst-rtsp-server closes each client.
    std::mutex admissions;
    size_t connections = 0;                               // guarded by admissions
    std::map<asio::ip::address, size_t> connectionsFrom;  // guarded by admissions

    // Empty when the connection may be served, and then counted; else why not.
    std::string admit(const asio::ip::address& address) {
        std::lock_guard lock(admissions);
        if (connections >= settings.maxConnections) {
            return std::to_string(connections) + " RTSP connections already";
        }
        size_t& fromThere = connectionsFrom[address];
        if (fromThere >= settings.maxPerAddress) {
            return std::to_string(fromThere) + " RTSP connections from that address already";
        }
        if (settings.descriptors && !settings.descriptors->take()) {
            if (fromThere == 0) connectionsFrom.erase(address);
            return "the connections' " + std::to_string(settings.descriptors->bound()) +
                   " descriptors are taken";
        }
        ++fromThere;
        ++connections;
        return {};
    }

    void release(const asio::ip::address& address) {
        std::lock_guard lock(admissions);
        auto it = connectionsFrom.find(address);
        if (it == connectionsFrom.end()) return;
        if (--it->second == 0) connectionsFrom.erase(it);
        --connections;
        if (settings.descriptors) settings.descriptors->giveBack();
    }
};

// The listening socket, accepted from on the RTSP thread by vzcamd itself
// rather than by gst-rtsp-server's own source, which, out of descriptors,
// would find the socket readable again at once and spin, and which would
// hand every connection a client before it could be refused.
struct RtspServer::Listener {
    GstRTSPServer* server = nullptr;  // a reference of our own
    GSocket* socket = nullptr;        // a reference of our own
    GMainContext* context = nullptr;
    std::shared_ptr<RtspServer::Bridge> bridge;
    GSource* watch = nullptr;  // while accepting
    GSource* pause = nullptr;  // while not, after running out of descriptors
    AcceptBackoff backoff;

    ~Listener() {
        for (GSource* source : {watch, pause}) {
            if (!source) continue;
            g_source_destroy(source);
            g_source_unref(source);
        }
        if (socket) g_object_unref(socket);
        if (server) g_object_unref(server);
    }
};

// The raw frames a mount point's appsrc announces.
struct RawFormat {
    int width;
    int height;
    int framesPerSecond;
};
constexpr const char* RAW_FORMAT_KEY = "vzcamd-raw-format";

struct RtspServer::MediaFeed {
    std::shared_ptr<Bridge> bridge;
    GstElement* appsrc = nullptr;   // a reference of our own
    const void* factory = nullptr;  // its mount point's, which names its source
    FrameClock clock;
    bool units = false;                           // takes the source's encoded units
    bool keyFrameSeen = false;                    // event loop only
    std::optional<FrameSource::ViewerId> viewer;  // event loop only

    ~MediaFeed() {
        if (appsrc) gst_object_unref(appsrc);
    }
};

struct RtspServer::Glib {
    GMainContext* context = nullptr;
    GMainLoop* mainLoop = nullptr;
    GstRTSPServer* server = nullptr;
    std::unique_ptr<Listener> listener;
    GSource* sweeper = nullptr;
    std::unique_ptr<RtspStallWatch> stallWatch;

    ~Glib() {
        listener.reset();
        stallWatch.reset();
        if (sweeper) {
            g_source_destroy(sweeper);
            g_source_unref(sweeper);
        }
        if (server) g_object_unref(server);
        if (mainLoop) g_main_loop_unref(mainLoop);
        if (context) g_main_context_unref(context);
    }
};

// The C callbacks of GLib, on gst-rtsp-server's threads; each hands its
// news to the event loop.
struct RtspCallbacks {
    using FeedHolder = std::shared_ptr<RtspServer::MediaFeed>;
    using BridgeHolder = std::shared_ptr<RtspServer::Bridge>;

    static void deleteHolder(gpointer holder, GClosure*) {
        delete static_cast<FeedHolder*>(holder);
    }

    static void deleteBridge(gpointer holder, GClosure*) {
        delete static_cast<BridgeHolder*>(holder);
    }

    static const BridgeHolder& bridgeOf(gpointer data) { return *static_cast<BridgeHolder*>(data); }

    // Runs work on the event loop while the server is open.
    template <typename Work>
    static void post(const BridgeHolder& bridge, Work work) {
        // open is tested twice. Here, under the lock, it tells that the loop still exists to post
        // to; in the posted work it catches a stop() that ran while the work was queued. The work
        // holds its own share of the bridge, so that second test is valid even after the server is
        // gone.
        std::lock_guard lock(bridge->posting);
        if (!bridge->open) return;
        asio::post(bridge->loop, [bridge, work = std::move(work)]() mutable {
            if (bridge->open) work(*bridge->server);
        });
    }

    static void postDetach(const FeedHolder& feed) {
        post(feed->bridge, [feed](RtspServer& server) { server.detach(feed); });
    }

    static void mediaUnprepared(GstRTSPMedia*, gpointer holder) {
        postDetach(*static_cast<FeedHolder*>(holder));
    }

    static void mediaGone(gpointer holder, GObject*) {
        // A weak reference has no destroy hook, so the holder is deleted here by hand. The posted
        // work has copied the shared pointer by then. The object itself is being disposed of and
        // is left alone.
        auto* feed = static_cast<FeedHolder*>(holder);
        postDetach(*feed);
        delete feed;
    }

    static void mediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer data) {
        const BridgeHolder& bridge = bridgeOf(data);
        if (!bridge->open) return;
        RawFormat raw{bridge->settings.width, bridge->settings.height,
                      bridge->settings.framesPerSecond};
        if (const auto* own =
                static_cast<const RawFormat*>(g_object_get_data(G_OBJECT(factory), RAW_FORMAT_KEY)))
            raw = *own;
        const int framesPerSecond = raw.framesPerSecond;
        GstElement* bin = gst_rtsp_media_get_element(media);
        GstElement* appsrc = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "src");
        const bool units = appsrc == nullptr;
        if (units) appsrc = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "units");
        std::string elements;
        bool jpeg = false;
        for (const std::string& name : elementFactoryNames(bin)) {
            elements += " " + name;
            if (name == "rtpjpegpay") jpeg = true;
        }
        logAt(LogLevel::debug, "RTSP media elements:", elements);
        if (GstElement* payloader = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "pay0")) {
            groupPacketsByFrame(payloader);
            gst_object_unref(payloader);
        }
        gst_object_unref(bin);
        if (!appsrc) return;
        GstCaps* caps = gst_caps_from_string(
            units ? (jpeg ? bridge->settings.jpegUnits : bridge->settings.h264Units).c_str()
                  : rawVideoCaps(raw.width, raw.height, raw.framesPerSecond).c_str());
        g_object_set(appsrc, "caps", caps, nullptr);
        gst_caps_unref(caps);
        auto feed = std::make_shared<RtspServer::MediaFeed>();
        feed->bridge = bridge;
        feed->appsrc = appsrc;
        feed->factory = factory;
        feed->clock.framesPerSecond = framesPerSecond;
        feed->units = units;
        // The media ends either by being unprepared (its last viewer left)
        // or, failing that, by being freed; detaching twice is harmless.
        g_signal_connect_data(media, "unprepared", G_CALLBACK(mediaUnprepared),
                              new FeedHolder(feed), deleteHolder, GConnectFlags{});
        g_object_weak_ref(G_OBJECT(media), mediaGone, new FeedHolder(feed));
        post(bridge, [feed](RtspServer& server) { server.attach(feed); });
    }

    // What is kept of one client for its end: its address, counted at its
    // accept, and the sessions it set up.
    struct ClientNote {
        BridgeHolder bridge;
        std::string ip;
        asio::ip::address address;
        std::vector<std::string> sessions;
    };

    static GQuark noteQuark() {
        static const GQuark quark = g_quark_from_static_string("vzcamd-rtsp-client");
        return quark;
    }

    static void newSession(GstRTSPClient*, GstRTSPSession* session, gpointer data) {
        static_cast<ClientNote*>(data)->sessions.emplace_back(
            gst_rtsp_session_get_sessionid(session));
    }

    // By now gst-rtsp-server has taken the client's TCP streams out of its
    // sessions, but left the sessions themselves in the pool until their
    // timeout: a viewer that closed without a TEARDOWN would keep its place
    // for a minute, and enough of them would turn every new viewer away. A
    // session with nothing left in it goes now; one that still streams over
    // UDP stays until its TEARDOWN or its timeout, as RTSP allows.
    static void endSessionsOf(GstRTSPClient* client, const ClientNote& note) {
        GstRTSPSessionPool* pool = gst_rtsp_client_get_session_pool(client);
        if (!pool) return;
        for (const std::string& id : note.sessions) {
            GstRTSPSession* session = gst_rtsp_session_pool_find(pool, id.c_str());
            if (!session) continue;
            GList* medias = gst_rtsp_session_filter(session, nullptr, nullptr);
            if (!medias) gst_rtsp_session_pool_remove(pool, session);
            g_list_free_full(medias, g_object_unref);
            g_object_unref(session);
        }
        g_object_unref(pool);
    }

    static void clientClosed(GstRTSPClient* client, gpointer data) {
        const auto* note = static_cast<const ClientNote*>(data);
        endSessionsOf(client, *note);
        note->bridge->release(note->address);
        gaugeDown(metrics().rtspClients);
        logAt(LogLevel::info, "RTSP client ", note->ip, " closed");
    }

    // A camera without a capture device is served for control only: a
    // DESCRIBE is refused 503 at once, the reason in the answer's body,
    // rather than a media prepared that would never have a frame.
    // Why the camera the request names gives no pictures: a further
    // camera's by its prefix, else the first's.
    static std::string noVideoFor(const RtspSettings& settings, const GstRTSPContext* context) {
        const char* path = context && context->uri ? context->uri->abspath : nullptr;
        for (const RtspSettings::MoreCamera& camera : settings.moreCameras) {
            if (path && std::string_view(path).starts_with(camera.prefix + "/")) {
                return camera.noVideo ? camera.noVideo() : std::string();
            }
        }
        return settings.noVideo ? settings.noVideo() : std::string();
    }

    static GstRTSPStatusCode beforeDescribe(GstRTSPClient*, GstRTSPContext* context,
                                            gpointer data) {
        const auto* note = static_cast<const ClientNote*>(data);
        if (noVideoFor(note->bridge->settings, context).empty()) return GST_RTSP_STS_OK;
        logAt(LogLevel::info, "RTSP client ", note->ip, " refused: no video");
        return GST_RTSP_STS_SERVICE_UNAVAILABLE;
    }

    static void sendingMessage(GstRTSPClient*, GstRTSPContext* context, GstRTSPMessage* message,
                               gpointer data) {
        const auto* note = static_cast<const ClientNote*>(data);
        GstRTSPStatusCode code{};
        if (gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_RESPONSE ||
            gst_rtsp_message_parse_response(message, &code, nullptr, nullptr) != GST_RTSP_OK ||
            code != GST_RTSP_STS_SERVICE_UNAVAILABLE) {
            return;
        }
        const std::string reason = noVideoFor(note->bridge->settings, context);
        if (reason.empty()) return;
        const std::string body = "no video: " + reason + "\n";
        gst_rtsp_message_add_header(message, GST_RTSP_HDR_CONTENT_TYPE, "text/plain");
        gst_rtsp_message_set_body(message, reinterpret_cast<const guint8*>(body.data()),
                                  static_cast<guint>(body.size()));
    }

    static void clientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
        const BridgeHolder& bridge = bridgeOf(data);
        GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
        const gchar* ip = connection ? gst_rtsp_connection_get_ip(connection) : nullptr;
        asio::error_code ec;
        const asio::ip::address address = asio::ip::make_address(ip ? ip : "", ec);
        // Admitted and counted at its accept, under this address.
        auto* note = new ClientNote{bridge, ip ? ip : "", plainAddress(address), {}};
        g_object_set_qdata_full(G_OBJECT(client), noteQuark(), note,
                                [](gpointer p) { delete static_cast<ClientNote*>(p); });
        g_signal_connect(client, "new-session", G_CALLBACK(newSession), note);
        g_signal_connect(client, "closed", G_CALLBACK(clientClosed), note);
        gaugeUp(metrics().rtspClients);
        g_signal_connect(client, "pre-describe-request", G_CALLBACK(beforeDescribe), note);
        g_signal_connect(client, "send-message", G_CALLBACK(sendingMessage), note);
        if (!bridge->open) {
            gst_rtsp_client_close(client);
            return;
        }
        if (connection)
            gst_rtsp_connection_set_content_length_limit(connection, REQUEST_BODY_LIMIT);
        logAt(LogLevel::info, "RTSP client ", note->ip, " connected");
    }

    // One accepted connection: refused at once (closed, never a client) when
    // its address may not watch or a bound is reached; else handed to
    // gst-rtsp-server.
    static void admitConnection(RtspServer::Listener& listener, int fd,
                                const sockaddr_storage& peer) {
        char text[INET6_ADDRSTRLEN] = {};
        int port = 0;
        if (peer.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
            ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
            port = ntohs(in6.sin6_port);
        } else {
            const auto& in4 = reinterpret_cast<const sockaddr_in&>(peer);
            ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
            port = ntohs(in4.sin_port);
        }
        asio::error_code ec;
        const asio::ip::address parsed = asio::ip::make_address(text, ec);
        const asio::ip::address address = plainAddress(parsed);
        const BridgeHolder& bridge = listener.bridge;
        const AccessPolicy* access = bridge->settings.access;
        if (ec || !bridge->open ||
            (access && access->addressMay(address, Action::watch) != Verdict::allowed)) {
            logAt(LogLevel::warn, "RTSP client ", text[0] ? text : "(unknown)",
                  " refused: outside --watch-from");
            ::close(fd);
            return;
        }
        if (const std::string why = bridge->admit(address); !why.empty()) {
            logAt(LogLevel::warn, "RTSP client ", text, " refused: ", why);
            ::close(fd);
            return;
        }
        GSocket* socket = g_socket_new_from_fd(fd, nullptr);
        if (!socket) {
            ::close(fd);
            bridge->release(address);
            return;
        }
        // The client's own text of its address is what the connection
        // reports and the note keeps: the same text as the counted address.
        if (!gst_rtsp_server_transfer_connection(listener.server, socket,
                                                 address.to_string().c_str(), port, nullptr)) {
            bridge->release(address);
        }
    }

    static void watchListener(RtspServer::Listener& listener);

    static gboolean resumeAccepting(gpointer data) {
        auto* listener = static_cast<RtspServer::Listener*>(data);
        g_source_unref(listener->pause);
        listener->pause = nullptr;
        watchListener(*listener);
        return G_SOURCE_REMOVE;
    }

    // The listener stays readable while its backlog waits, so an accept out
    // of descriptors would be tried again at once, for ever: instead the
    // socket is not watched for a pause, longer while it lasts.
    static void pauseAccepting(RtspServer::Listener& listener, int error) {
        const std::chrono::milliseconds pause = listener.backoff.failed();
        if (listener.backoff.failures() == 1) {
            logAt(LogLevel::warn, "RTSP accept failed: ", std::strerror(error),
                  "; accepting again after a pause");
        }
        g_source_destroy(listener.watch);
        g_source_unref(listener.watch);
        listener.watch = nullptr;
        listener.pause = g_timeout_source_new(static_cast<guint>(pause.count()));
        g_source_set_callback(listener.pause, resumeAccepting, &listener, nullptr);
        g_source_attach(listener.pause, listener.context);
    }

    static gboolean acceptReady(GSocket* socket, GIOCondition, gpointer data) {
        auto& listener = *static_cast<RtspServer::Listener*>(data);
        // A bounded batch a turn, so that a flood of connections leaves the
        // clients' own requests their turns on the thread.
        constexpr int BATCH = 32;
        for (int i = 0; i < BATCH; ++i) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(g_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&peer),
                                     &size, SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                if (error == EAGAIN || error == EWOULDBLOCK) break;
                pauseAccepting(listener, error);
                return G_SOURCE_REMOVE;
            }
            listener.backoff.succeeded();
            admitConnection(listener, fd, peer);
        }
        return G_SOURCE_CONTINUE;
    }

    static GstRTSPFilterResult removeClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
        return GST_RTSP_FILTER_REMOVE;
    }

    static GstRTSPFilterResult removeSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer) {
        return GST_RTSP_FILTER_REMOVE;
    }

    // Runs on the RTSP thread as its last work.
    static gboolean shutDown(gpointer data) {
        auto* glib = static_cast<RtspServer::Glib*>(data);
        // The filter lists only what its callback answers with REF. REMOVE drops each client
        // instead, so the list freed here is empty.
        g_list_free_full(gst_rtsp_server_client_filter(glib->server, removeClient, nullptr),
                         g_object_unref);
        // A session can outlast its client's connection, so the pool is emptied separately.
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(glib->server);
        g_list_free_full(gst_rtsp_session_pool_filter(pool, removeSession, nullptr),
                         g_object_unref);
        g_object_unref(pool);
        // Comes last: g_main_loop_run returns after this callback, and the join in stop() waits
        // for that.
        g_main_loop_quit(glib->mainLoop);
        return G_SOURCE_REMOVE;
    }
};

void RtspCallbacks::watchListener(RtspServer::Listener& listener) {
    listener.watch = g_socket_create_source(listener.socket, G_IO_IN, nullptr);
    g_source_set_callback(listener.watch, G_SOURCE_FUNC(acceptReady), &listener, nullptr);
    g_source_attach(listener.watch, listener.context);
}

// The bridge copies settings_, not the moved-from parameter. This relies on settings_ being
// declared before bridge_ in the class.
RtspServer::RtspServer(asio::io_context& loop, FrameSource& source, RtspSettings settings)
    : source_(source),
      settings_(std::move(settings)),
      bridge_(std::make_shared<Bridge>(loop, settings_)) {
    bridge_->server = this;
}

RtspServer::~RtspServer() {
    stop();
    // stop() returns at once when no thread runs, as after a failed start, so the bridge is closed
    // here too.
    bridge_->close();
}

struct RtspServer::LiveMount {
    std::mutex mutex;
    GstRTSPMediaFactory* factory = nullptr;  // a reference while the server runs
};

namespace {

// Only what differs from the source is asked of the pipeline, so that the
// defaults keep the source's frames as they come.
RtspEncoding encodingFor(const RtspSettings& settings) {
    RtspEncoding encoding;
    encoding.framesPerSecond = settings.framesPerSecond;
    encoding.jpegQuality = settings.jpegQuality;
    if (!settings.encoder) return encoding;
    const EncoderSettings chosen = settings.encoder->current();
    if (chosen.size != Resolution{settings.width, settings.height}) {
        encoding.width = chosen.size.width;
        encoding.height = chosen.size.height;
    }
    if (chosen.framesPerSecond < settings.framesPerSecond) {
        encoding.encodeRate = chosen.framesPerSecond;
    }
    encoding.bitrateKbps = chosen.bitrateKbps;
    encoding.govLength = chosen.govLength;
    encoding.h264Profile = chosen.h264Profile;
    return encoding;
}

}  // namespace

FrameSource& RtspServer::sourceOf(const MediaFeed& feed) {
    const auto found = factorySources_.find(feed.factory);
    return found == factorySources_.end() ? source_ : *found->second;
}

GstRTSPMediaFactory* RtspServer::mount(const std::string& path, const std::string& launch,
                                       FrameSource& source) {
    auto* factory =
        static_cast<GstRTSPMediaFactory*>(g_object_new(vzcamd_rtsp_factory_get_type(), nullptr));
    factorySources_[factory] = &source;
    // Each camera's frames have their own size and rate: the appsrc's caps
    // are those of the mount point's source, read on GLib's thread.
    g_object_set_data_full(G_OBJECT(factory), RAW_FORMAT_KEY,
                           new RawFormat{source.width(), source.height(), source.framesPerSecond()},
                           [](gpointer format) { delete static_cast<RawFormat*>(format); });
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    // One media, so one encoder, for every viewer of the mount point.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_media_factory_set_protocols(
        factory,
        static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP));
    if (signInNeeded(settings_)) {
        gst_rtsp_media_factory_add_role(factory, VIEWER_ROLE, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    g_signal_connect_data(factory, "media-configure", G_CALLBACK(RtspCallbacks::mediaConfigure),
                          new RtspCallbacks::BridgeHolder(bridge_), RtspCallbacks::deleteBridge,
                          GConnectFlags{});
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(glib_->server);
    gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);  // takes the factory
    g_object_unref(mounts);
    return factory;
}

bool RtspServer::start(std::string& error) {
    gst_init(nullptr, nullptr);
    glib_ = std::make_unique<Glib>();
    glib_->context = g_main_context_new();
    glib_->mainLoop = g_main_loop_new(glib_->context, FALSE);
    glib_->server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(glib_->server, settings_.address.c_str());
    gst_rtsp_server_set_service(glib_->server, std::to_string(settings_.port).c_str());
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(glib_->server);
    gst_rtsp_session_pool_set_max_sessions(pool, settings_.maxSessions);

    if (signInNeeded(settings_)) {
        auto* limited =
            static_cast<VzcamdRtspAuth*>(g_object_new(vzcamd_rtsp_auth_get_type(), nullptr));
        limited->signIns = &settings_.access->signIns();
        GstRTSPAuth* auth = GST_RTSP_AUTH(limited);
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        gst_rtsp_auth_set_realm(auth, REALM);
        limited->users->access = settings_.access;
        limited->users->bringUpToDate(auth);
        gst_rtsp_server_set_auth(glib_->server, auth);
        g_object_unref(auth);
    }

    // The sub stream and the further cameras keep the encoder's defaults:
    // the settings are the main stream's.
    const RtspEncoding encoding{settings_.framesPerSecond, settings_.jpegQuality};
    const std::string h264 = h264Launch(encoding);
    if (!settings_.h264Units.empty()) {
        mount("/live", h264PassLaunch(), source_);
    } else if (const std::string live = h264Launch(encodingFor(settings_)); !live.empty()) {
        GstRTSPMediaFactory* factory = mount("/live", live, source_);
        if (settings_.encoder) {
            // A change reaches the next encoder /live starts: the one
            // running keeps its settings while viewers share it, as
            // restarting it would cut every viewer off.
            live_ = std::make_shared<LiveMount>();
            live_->factory = static_cast<GstRTSPMediaFactory*>(g_object_ref(factory));
            settings_.encoder->onChange(
                [mount = live_, settings = settings_](const EncoderSettings&) {
                    std::lock_guard lock(mount->mutex);
                    if (!mount->factory) return;
                    const std::string launch = h264Launch(encodingFor(settings));
                    gst_rtsp_media_factory_set_launch(mount->factory, launch.c_str());
                    logAt(LogLevel::info, "RTSP /live: the next encoder runs ", launch);
                });
        }
    } else {
        logAt(LogLevel::warn, "no H.264 encoder (x264enc, openh264enc): /live is not served");
    }
    int subWidth = 0;
    int subHeight = 0;
    subStreamSize(settings_.width, settings_.height, subWidth, subHeight);
    if (const std::string sub = h264SubLaunch(encoding, subWidth, subHeight); !sub.empty()) {
        mount("/sub", sub, source_);
    }
    mount("/live.mjpeg", settings_.jpegUnits.empty() ? mjpegLaunch(encoding) : jpegPassLaunch(),
          source_);
    // The further cameras' frames are the library's captures: encoded here.
    for (const RtspSettings::MoreCamera& camera : settings_.moreCameras) {
        if (!h264.empty()) mount(camera.prefix + "/live", h264, *camera.source);
        mount(camera.prefix + "/live.mjpeg", mjpegLaunch(encoding), *camera.source);
    }
    g_signal_connect_data(
        glib_->server, "client-connected", G_CALLBACK(RtspCallbacks::clientConnected),
        new RtspCallbacks::BridgeHolder(bridge_), RtspCallbacks::deleteBridge, GConnectFlags{});

    GError* bindError = nullptr;
    GSocket* socket = gst_rtsp_server_create_socket(glib_->server, nullptr, &bindError);
    GSocketAddress* bound = socket ? g_socket_get_local_address(socket, &bindError) : nullptr;
    if (!bound) {
        error = "RTSP address " + settings_.address + ":" + std::to_string(settings_.port) +
                " cannot be bound: " + (bindError ? bindError->message : "unknown error");
        if (bindError) g_error_free(bindError);
        if (socket) g_object_unref(socket);
        g_object_unref(pool);
        glib_.reset();
        return false;
    }
    boundPort_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    glib_->listener = std::make_unique<Listener>();
    Listener& listener = *glib_->listener;
    listener.server = static_cast<GstRTSPServer*>(g_object_ref(glib_->server));
    listener.socket = socket;
    listener.context = glib_->context;
    listener.bridge = bridge_;
    RtspCallbacks::watchListener(listener);
    glib_->sweeper = newRtspSessionSweep(glib_->server);
    g_source_attach(glib_->sweeper, glib_->context);
    g_object_unref(pool);
    glib_->stallWatch =
        std::make_unique<RtspStallWatch>(glib_->context, glib_->server, settings_.idleTimeout);
    thread_ = std::thread([this] { runThread(); });
    return true;
}

void RtspServer::runThread() {
    // Makes this context the default for GLib objects created on this thread, which would
    // otherwise use the global one that nobody runs here.
    g_main_context_push_thread_default(glib_->context);
    g_main_loop_run(glib_->mainLoop);
    g_main_context_pop_thread_default(glib_->context);
}

void RtspServer::stop() {
    if (!thread_.joinable()) return;
    // Client and media threads of gst-rtsp-server may still call back
    // after this; they find the bridge closed.
    bridge_->close();
    g_main_context_invoke(glib_->context, RtspCallbacks::shutDown, glib_.get());
    thread_.join();
    for (auto& [raw, feed] : feeds_) {
        if (feed->viewer && feed->units) sourceOf(*feed).removeUnitViewer(*feed->viewer);
        if (feed->viewer && !feed->units) sourceOf(*feed).removeViewer(*feed->viewer);
        feed->viewer.reset();
    }
    feeds_.clear();
    if (live_) {
        std::lock_guard lock(live_->mutex);
        g_object_unref(live_->factory);
        live_->factory = nullptr;
    }
    glib_.reset();
}

void RtspServer::attach(const std::shared_ptr<MediaFeed>& feed) {
    if (feeds_.count(feed.get()) || !thread_.joinable()) return;
    feeds_.emplace(feed.get(), feed);
    if (feed->units) {
        feed->viewer = sourceOf(*feed).addUnitViewer([raw = feed.get()](const EncodedUnit& unit) {
            pushUnit(raw->appsrc, unit, raw->keyFrameSeen);
        });
    } else {
        feed->viewer = sourceOf(*feed).addViewer([raw = feed.get()](const VideoFrame& frame) {
            pushFrame(raw->appsrc, frame, raw->clock);
        });
    }
    logAt(LogLevel::debug, "RTSP stream prepared: ", feeds_.size(), " media watched");
}

void RtspServer::detach(const std::shared_ptr<MediaFeed>& feed) {
    auto it = feeds_.find(feed.get());
    if (it == feeds_.end()) return;
    if (feed->viewer && feed->units) sourceOf(*feed).removeUnitViewer(*feed->viewer);
    if (feed->viewer && !feed->units) sourceOf(*feed).removeViewer(*feed->viewer);
    feed->viewer.reset();
    feeds_.erase(it);
    logAt(LogLevel::debug, "RTSP stream unprepared: ", feeds_.size(), " media watched");
}

}  // namespace vzcamd::video
