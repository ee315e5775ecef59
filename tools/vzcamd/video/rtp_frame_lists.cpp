#include "vzcamd/video/rtp_frame_lists.h"

#include <gst/rtp/gstrtpbuffer.h>

namespace vzcamd::video {

namespace {

// A frame has some tens of packets at most; past this the list goes out
// anyway, so a stream without markers is held back by no more than this.
constexpr guint MOST_PACKETS_HELD = 64;

// The packets of the frame being gathered; on the payloader's streaming
// thread alone.
struct Gathering {
    GstBufferList* packets = nullptr;
    guint32 timestamp = 0;

    ~Gathering() { drop(); }

    void drop() {
        if (packets) gst_buffer_list_unref(packets);
        packets = nullptr;
    }

    GstBufferList* take() {
        GstBufferList* list = packets;
        packets = nullptr;
        return list;
    }
};

struct PacketFacts {
    guint32 timestamp = 0;
    bool lastOfFrame = false;
};

bool readPacket(GstBuffer* buffer, PacketFacts& facts) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return false;
    facts.timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    facts.lastOfFrame = gst_rtp_buffer_get_marker(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    return true;
}

// Pushes what has been gathered through the pad, which runs this probe's
// other probes and the peer's chain as any push would.
GstFlowReturn pushGathered(GstPad* pad, Gathering& gathering) {
    if (!gathering.packets) return GST_FLOW_OK;
    return gst_pad_push_list(pad, gathering.take());
}

// The data is the probe's (sent on, or dropped after a failed push); the
// payloader sees the flow of the push.
GstPadProbeReturn handledWith(GstPadProbeInfo* info, GstFlowReturn flow) {
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = flow;
    return GST_PAD_PROBE_HANDLED;
}

GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info, Gathering& gathering) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    PacketFacts facts;
    if (!readPacket(buffer, facts)) {
        // Not RTP: let it through after what came before it.
        pushGathered(pad, gathering);
        return GST_PAD_PROBE_OK;
    }
    if (gathering.packets && facts.timestamp != gathering.timestamp) {
        const GstFlowReturn flow = pushGathered(pad, gathering);
        if (flow != GST_FLOW_OK) {
            gst_buffer_unref(buffer);
            return handledWith(info, flow);
        }
    }
    if (!gathering.packets) {
        gathering.packets = gst_buffer_list_new();
        gathering.timestamp = facts.timestamp;
    }
    gst_buffer_list_add(gathering.packets, buffer);  // takes the probe's reference
    GstFlowReturn flow = GST_FLOW_OK;
    if (facts.lastOfFrame || gst_buffer_list_length(gathering.packets) >= MOST_PACKETS_HELD) {
        flow = pushGathered(pad, gathering);
    }
    return handledWith(info, flow);
}

// GST_EVENT_IS_SERIALIZED mixes two enumerations, which C++20 deprecates.
bool isSerialized(GstEvent* event) {
    return (static_cast<unsigned>(GST_EVENT_TYPE(event)) &
            static_cast<unsigned>(GST_EVENT_TYPE_SERIALIZED)) != 0;
}

GstPadProbeReturn onEvent(GstPad* pad, GstPadProbeInfo* info, Gathering& gathering) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        gathering.drop();
    } else if (isSerialized(event) && gathering.packets) {
        // Whatever follows the packets in the stream follows them out too.
        // A sticky event (end of stream, caps, segment) is already stored
        // on the pad when its probes run, so a push through the pad would
        // fail after it or send it first: the packets go to the peer.
        if (GstPad* peer = gst_pad_get_peer(pad)) {
            gst_pad_chain_list(peer, gathering.take());
            gst_object_unref(peer);
        } else {
            gathering.drop();
        }
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    Gathering& gathering = *static_cast<Gathering*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        return onBuffer(pad, info, gathering);
    }
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        return onEvent(pad, info, gathering);
    }
    // A list the payloader made itself goes after the packets before it.
    const GstFlowReturn flow = pushGathered(pad, gathering);
    if (flow != GST_FLOW_OK) {
        gst_buffer_list_unref(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        return handledWith(info, flow);
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

void groupPacketsByFrame(GstElement* payloader) {
    GstPad* pad = gst_element_get_static_pad(payloader, "src");
    if (!pad) return;
    gst_pad_add_probe(
        pad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                     GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                     GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        onData, new Gathering, [](gpointer data) { delete static_cast<Gathering*>(data); });
    gst_object_unref(pad);
}

}  // namespace vzcamd::video
