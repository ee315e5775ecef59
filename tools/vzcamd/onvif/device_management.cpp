// The device service's management: the users (kept in the --users file and
// the one list every front end signs in against), the network settings as
// the host has them (read here, never written: they are the host's), and
// the service's restart and its log.
#include <algorithm>
#include <fstream>

#include "vzcamd/logging.h"
#include "vzcamd/onvif/host_network.h"
#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/peer_text.h"
#include "vzcamd/users_tool.h"

namespace vzcamd::onvif {

namespace {

// Clients show names in lists; a longer one is refused rather than cut.
constexpr size_t USER_NAME_LIMIT = 64;
// Past this the list is not one a camera keeps.
constexpr size_t USER_COUNT_LIMIT = 100;

// The general code comes first and the caller's narrower one second, so a client that does not
// know the narrower one can still see what kind of refusal it is.
SoapFault prohibited(const char* subcode, std::string reason) {
    return senderFault({"ter:OperationProhibited", subcode}, std::move(reason));
}

// ONVIF's names for the levels the file keeps; Anonymous and Extended are
// not levels a user of this server can have.
bool levelOf(const std::string& text, UserLevel& level, SoapFault& refused) {
    // Compared with the same userLevelName that GetUsers answers with, so a level read from there
    // can be sent back unchanged. The level is written only on a match and the refusal only on a
    // failure.
    for (const UserLevel known :
         {UserLevel::administrator, UserLevel::operator_, UserLevel::user}) {
        if (text == userLevelName(known)) {
            level = known;
            return true;
        }
    }
    if (text == "Anonymous") {
        refused = prohibited("ter:AnonymousNotAllowed", "a user cannot be Anonymous");
    } else {
        // The client's own text is quoted back here, so it goes through peerText first.
        refused = invalidArgument(
            "ter:InvalidArgVal",
            "the level is Administrator, Operator or User, not \"" + peerText(text, 32) + "\"");
    }
    return false;
}

// Whether the file can hold the name; the refusal names it (it is no secret).
bool nameFits(const std::string& name, SoapFault& refused) {
    // The tests run from the plainest fault to the most general, so that an empty or overlong name
    // gets its own subcode before the word rule is asked.
    if (name.empty()) {
        refused = prohibited("ter:UsernameTooShort", "a user needs a name");
        return false;
    }
    // Bytes are counted, not characters: 40 letters of two bytes each make 80 and are refused.
    if (name.size() > USER_NAME_LIMIT) {
        refused = prohibited("ter:UsernameTooLong", "a user name is at most " +
                                                        std::to_string(USER_NAME_LIMIT) + " bytes");
        return false;
    }
    if (!isUsersFileWord(name)) {
        refused = invalidArgument("ter:InvalidArgVal",
                                  "a user name is one word without blanks or control characters, "
                                  "not beginning with '#'");
        return false;
    }
    return true;
}

// The refusal never quotes the password.
bool passwordFits(const std::string& password, SoapFault& refused) {
    // An empty password has no branch of its own; isUsersFileWord alone decides about it.
    if (password.size() > USER_PASSWORD_LIMIT) {
        refused =
            prohibited("ter:PasswordTooLong",
                       "a password is at most " + std::to_string(USER_PASSWORD_LIMIT) + " bytes");
        return false;
    }
    if (!isUsersFileWord(password)) {
        refused = prohibited("ter:Password",
                             "a password is one word without blanks or control characters, not "
                             "beginning with '#'");
        return false;
    }
    return true;
}

// Null when the list may be changed here; else why not.
std::optional<SoapFault> unmanaged(const CallPtr& call) {
    // Both halves are needed: applyEdits writes the file and then replaces the list. The handlers
    // use the users pointer without another test, so each of them must call this first.
    if (call->context.settings.users != nullptr && !call->context.settings.usersFile.empty()) {
        return std::nullopt;
    }
    return receiverFault({"ter:Action"},
                         "users cannot be managed: vzcamd runs without a users file (--users)");
}

// Callers pass the list as it would be after their edits, not the live one, so the last
// Administrator is protected before anything is written.
size_t administrators(const UserList::Entries& users) {
    size_t count = 0;
    for (const UserEntry& user : users) count += user.level == UserLevel::administrator ? 1 : 0;
    return count;
}

// Writes the edits to the file and puts what it then holds in place of the
// list, so that every front end's next sign-in sees it.
void applyEdits(const CallPtr& call, const std::vector<UserEdit>& edits, const char* response,
                const char* done) {
    // Filled by editUsersFile with what the file holds after the edits. It is this list that goes
    // live, not the caller's working copy, so the file and the sign-ins agree.
    UserList written;
    std::string error;
    // The file comes first: when it cannot be written, the live list stays as it was and the
    // client gets a fault, so a change is not in force now and gone after a restart.
    if (!editUsersFile(call->context.settings.usersFile, edits, written, error)) {
        logAt(LogLevel::warn, "ONVIF: users file not changed: ", error);
        return call->fault(
            receiverFault({"ter:Action"}, "the users file was not changed: " + error));
    }
    call->context.settings.users->replace(written.entries());
    for (const UserEdit& edit : edits) {
        // Reads as "user bob created as Operator" or "user bob deleted". A removal names no level
        // because deleteUsers never sets one in its edit. The password stays out of the log.
        logAt(LogLevel::info, "ONVIF: user ", peerText(edit.name), " ", done,
              edit.kind == UserEdit::Kind::remove ? "" : " as ",
              edit.kind == UserEdit::Kind::remove ? "" : userLevelName(edit.level));
    }
    // The response is a qualified name without brackets, so tds:SetUserResponse goes out as an
    // empty element.
    call->answer(std::string("<") + response + "/>");
}

void getUsers(const CallPtr& call) {
    if (auto refused = unmanaged(call)) return call->fault(*refused);
    std::string body = "<tds:GetUsersResponse>";
    // Passwords are never answered: Password is optional in the answer.
    for (const UserEntry& user : *call->context.settings.users->snapshot()) {
        // The word rule for names bars blanks and control characters but not markup such as &, so
        // the name has to be escaped.
        body += "<tds:User><tt:Username>" + xmlEscape(user.name) + "</tt:Username><tt:UserLevel>" +
                userLevelName(user.level) + "</tt:UserLevel></tds:User>";
    }
    call->answer(body + "</tds:GetUsersResponse>");
}

void createUsers(const CallPtr& call) {
    if (auto refused = unmanaged(call)) return call->fault(*refused);
    // A working copy that takes each user as it is checked. The file and the live list are touched
    // only by applyEdits at the end, so a fault in the third user leaves the first two uncreated
    // as well.
    UserList::Entries after = *call->context.settings.users->snapshot();
    std::vector<UserEdit> edits;
    for (const XmlElement& user : call->operation().children()) {
        if (user.localName() != "User") continue;
        UserEdit edit;
        edit.kind = UserEdit::Kind::add;
        edit.name = user.childNamed("Username").text();
        edit.password = user.childNamed("Password").text();
        SoapFault refused;
        // Evaluation stops at the first check that fails, so the refusal is that check's own.
        // levelOf also fills in the edit's level on the way.
        if (!nameFits(edit.name, refused) || !passwordFits(edit.password, refused) ||
            !levelOf(user.childNamed("UserLevel").text(), edit.level, refused)) {
            return call->fault(refused);
        }
        // The copy already holds the users accepted earlier in this request, so a name given twice
        // in one request clashes with itself.
        for (const UserEntry& known : after) {
            if (known.name == edit.name) {
                return call->fault(
                    prohibited("ter:UsernameClash", "user " + edit.name + " is there already"));
            }
        }
        // This must come before the move below, which leaves the edit's strings without their
        // values.
        after.push_back({edit.name, edit.password, edit.level});
        edits.push_back(std::move(edit));
    }
    if (edits.empty()) return call->fault(invalidArgument("ter:InvalidArgVal", "no User given"));
    // Judged on the resulting total: with 98 users, two more make 100 and pass, while three more
    // make 101 and the whole request is refused.
    if (after.size() > USER_COUNT_LIMIT) {
        return call->fault(receiverFault({"ter:Action", "ter:TooManyUsers"},
                                         "at most " + std::to_string(USER_COUNT_LIMIT) + " users"));
    }
    applyEdits(call, edits, "tds:CreateUsersResponse", "created");
}

// Compares names exactly, so upper and lower case count as different users.
bool known(const UserList::Entries& users, const std::string& name) {
    for (const UserEntry& user : users) {
        if (user.name == name) return true;
    }
    return false;
}

void deleteUsers(const CallPtr& call) {
    if (auto refused = unmanaged(call)) return call->fault(*refused);
    UserList::Entries after = *call->context.settings.users->snapshot();
    std::vector<UserEdit> edits;
    for (const XmlElement& element : call->operation().children()) {
        if (element.localName() != "Username") continue;
        UserEdit edit;
        edit.kind = UserEdit::Kind::remove;
        edit.name = element.text();
        // Names deleted earlier in the request are already gone from the copy, so naming a user
        // twice ends in this fault and nobody is deleted.
        if (!known(after, edit.name)) {
            return call->fault(
                invalidArgument("ter:UsernameMissing", "no user " + peerText(edit.name, 80)));
        }
        // Done while the edit still holds its name, since the lambda reads it; the move comes
        // after.
        std::erase_if(after, [&](const UserEntry& user) { return user.name == edit.name; });
        edits.push_back(std::move(edit));
    }
    if (edits.empty())
        return call->fault(invalidArgument("ter:InvalidArgVal", "no Username given"));
    // Without one nobody could manage the users again but by hand.
    if (administrators(after) == 0) {
        // Counted once, after all the deletions. With ann and bob as the only Administrators,
        // deleting ann leaves one and passes, but deleting both leaves none and neither goes.
        return call->fault(
            invalidArgument("ter:FixedUser", "the last Administrator cannot be deleted"));
    }
    applyEdits(call, edits, "tds:DeleteUsersResponse", "deleted");
}

void setUser(const CallPtr& call) {
    if (auto refused = unmanaged(call)) return call->fault(*refused);
    UserList::Entries after = *call->context.settings.users->snapshot();
    std::vector<UserEdit> edits;
    for (const XmlElement& user : call->operation().children()) {
        if (user.localName() != "User") continue;
        UserEdit edit;
        edit.kind = UserEdit::Kind::set;
        edit.name = user.childNamed("Username").text();
        // The iterator points into the working copy and stays valid through this turn, because the
        // loop changes entries but never adds or removes any.
        auto entry = std::find_if(after.begin(), after.end(),
                                  [&](const UserEntry& e) { return e.name == edit.name; });
        if (entry == after.end()) {
            return call->fault(
                invalidArgument("ter:UsernameMissing", "no user " + peerText(edit.name, 80)));
        }
        SoapFault refused;
        // The password is optional here, unlike in CreateUsers. Without the element the edit keeps
        // its default password and passwordFits is not asked.
        if (const XmlElement password = user.childNamed("Password")) {
            edit.password = password.text();
            if (!passwordFits(edit.password, refused)) return call->fault(refused);
        }
        // The level is checked for each User, even when only the password is meant to change.
        if (!levelOf(user.childNamed("UserLevel").text(), edit.level, refused)) {
            return call->fault(refused);
        }
        // Only the level is carried into the copy, since the Administrator count below looks at
        // nothing else. The password travels in the edit alone.
        entry->level = edit.level;
        edits.push_back(std::move(edit));
    }
    if (edits.empty()) return call->fault(invalidArgument("ter:InvalidArgVal", "no User given"));
    // Taken after all the edits, so one request may demote the only Administrator and promote
    // another user, in either order.
    if (administrators(after) == 0) {
        return call->fault(
            invalidArgument("ter:FixedUser", "the last Administrator must stay an Administrator"));
    }
    applyEdits(call, edits, "tds:SetUserResponse", "changed");
}

// What the host owns: the service reports it and leaves changing it to
// the host's own tools.
SoapFault hostsSetting(const char* what) {
    // The argument opens the sentence and must be plural, as in "the name servers belong to the
    // host".
    return receiverFault({"ter:ActionNotSupported"},
                         std::string(what) +
                             " belong to the host, not to vzcamd: change them "
                             "on the host");
}

void getNetworkProtocols(const CallPtr& call) {
    std::string body = "<tds:GetNetworkProtocolsResponse>";
    body += "<tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>" +
            std::to_string(call->context.http.port()) + "</tt:Port></tds:NetworkProtocols>";
    // The rtspBase callback may be unset. RTSP is then left out of the answer altogether, not
    // listed as disabled.
    const std::string rtsp =
        call->context.settings.rtspBase ? call->context.settings.rtspBase() : std::string();
    const size_t colon = rtsp.rfind(':');
    // The last test keeps a base that ends in a colon from giving an empty Port element.
    if (!rtsp.empty() && colon != std::string::npos && colon + 1 < rtsp.size()) {
        body +=
            "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>" +
            xmlEscape(rtsp.substr(colon + 1)) + "</tt:Port></tds:NetworkProtocols>";
    }
    call->answer(body + "</tds:GetNetworkProtocolsResponse>");
}

void setNetworkProtocols(const CallPtr& call) {
    call->fault(receiverFault({"ter:ActionNotSupported"},
                              "the ports are vzcamd's --http-listen and --rtsp-listen; start it "
                              "with others to change them"));
}

// vzcamd keeps no time servers of its own: the host's clock is its clock.
void getNtp(const CallPtr& call) {
    call->answer(
        "<tds:GetNTPResponse><tds:NTPInformation><tt:FromDHCP>false</tt:FromDHCP>"
        "</tds:NTPInformation></tds:GetNTPResponse>");
}

void setNtp(const CallPtr& call) {
    call->fault(hostsSetting("the time servers"));
}

void setSystemDateAndTime(const CallPtr& call) {
    call->fault(receiverFault({"ter:ActionNotSupported"},
                              "vzcamd keeps the host's clock; set the host's time (or its NTP) "
                              "instead"));
}

// Gives one element per address and an empty string for an empty list. Only the address is
// escaped, as the element names and the type are literals of the callers.
std::string ipAddressesXml(const char* element, const std::vector<std::string>& addresses,
                           const char* type, const char* addressElement) {
    std::string xml;
    for (const std::string& address : addresses) {
        xml += std::string("<tt:") + element + "><tt:Type>" + type +
               "</tt:Type><tt:" + addressElement + ">" + xmlEscape(address) +
               "</tt:" + addressElement + "></tt:" + element + ">";
    }
    return xml;
}

void getDns(const CallPtr& call) {
    const HostDns dns = hostDns();
    std::string body = "<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP>";
    for (const std::string& domain : dns.searchDomains) {
        body += "<tt:SearchDomain>" + xmlEscape(domain) + "</tt:SearchDomain>";
    }
    // Both families use the same element name; the Type inside tells them apart.
    body += ipAddressesXml("DNSManual", dns.ipv4Servers, "IPv4", "IPv4Address");
    body += ipAddressesXml("DNSManual", dns.ipv6Servers, "IPv6", "IPv6Address");
    call->answer(body + "</tds:DNSInformation></tds:GetDNSResponse>");
}

void setDns(const CallPtr& call) {
    call->fault(hostsSetting("the name servers"));
}

void getNetworkDefaultGateway(const CallPtr& call) {
    std::string body = "<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway>";
    // A host without a default gateway gets an empty NetworkGateway, not a fault.
    for (const std::string& gateway : hostDefaultGateways()) {
        body += "<tt:IPv4Address>" + xmlEscape(gateway) + "</tt:IPv4Address>";
    }
    call->answer(body + "</tds:NetworkGateway></tds:GetNetworkDefaultGatewayResponse>");
}

void setNetworkDefaultGateway(const CallPtr& call) {
    call->fault(hostsSetting("the default gateways"));
}

// The server, not the machine: the host's reboot is the host's.
void systemReboot(const CallPtr& call) {
    // The restart callback is optional. It is tested before the log line and the answer, so
    // neither announces a restart that will not happen.
    if (!call->context.settings.restart) {
        return call->fault(
            receiverFault({"ter:ActionNotSupported"}, "this server cannot restart itself"));
    }
    logAt(LogLevel::info, "ONVIF SystemReboot from ", call->client().peer.to_string(),
          ": vzcamd restarts");
    call->answer(
        "<tds:SystemRebootResponse><tds:Message>vzcamd restarts: it stops in order and its "
        "service manager starts it again</tds:Message></tds:SystemRebootResponse>");
    // Asked for last: the reply is handed over first, so that the client has its answer coming
    // before the server begins to stop.
    call->context.settings.restart();
}

// Enough for the recent past, and bounded whatever the file's size.
constexpr size_t SYSTEM_LOG_BYTES = 64 * 1024;
// Works together with the byte bound, and the tighter of the two wins: 65536 bytes over 500 lines
// is about 131 a line, so longer lines on average meet the byte bound first.
constexpr size_t SYSTEM_LOG_LINES = 500;

// The last whole lines of the file, at most the bounds above; false when it
// cannot be read.
bool logTail(const std::string& path, std::string& tail) {
    // Binary mode keeps the offsets below equal to bytes in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg answers -1 when the position cannot be had, and a negative size must not reach the
    // subtraction or the string's length.
    if (size < 0) return false;
    // A file of 100000 bytes is read from offset 34464, one of 40000 from its beginning.
    const std::streamoff start =
        size > static_cast<std::streamoff>(SYSTEM_LOG_BYTES) ? size - SYSTEM_LOG_BYTES : 0;
    in.seekg(start);
    std::string text(static_cast<size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file can shrink between the measuring and the reading. Cutting to what was really read
    // drops the zero bytes left at the end.
    text.resize(static_cast<size_t>(in.gcount()));
    // A line cut by the start of the window is left out.
    if (start > 0) {
        const size_t first = text.find('\n');
        // When the window holds no line end at all, it is a piece of one long line; everything
        // goes, and the tail is empty but still counts as read.
        text.erase(0, first == std::string::npos ? text.size() : first + 1);
    }
    // The last line counts whether or not it has its line end yet.
    const size_t wanted = SYSTEM_LOG_LINES + (text.ends_with('\n') ? 1 : 0);
    size_t seen = 0;
    // The test comes before the decrement, so index 0 is still visited and the unsigned index
    // never wraps inside the loop. An empty text skips it.
    for (size_t i = text.size(); i-- > 0;) {
        // Counts line ends backwards and keeps what follows the one wanted. Were the bound 2,
        // "a\nb\nc\n" would look for the third from the end and keep "b\nc\n", while "a\nb\nc"
        // would look for the second and keep "b\nc". With fewer line ends than wanted nothing is
        // cut.
        if (text[i] == '\n' && ++seen == wanted) {
            text.erase(0, i + 1);
            break;
        }
    }
    // XML 1.0 holds no control characters, and the text is answered as
    // ASCII so that no byte of a cut or foreign character spoils the reply.
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte >= 0x7F) c = '?';
    }
    tail = std::move(text);
    return true;
}

void getSystemLog(const CallPtr& call) {
    // Only Access is singled out; any other type gets the service's log.
    const std::string type = call->operation().childNamed("LogType").text();
    if (type == "Access") {
        return call->fault(receiverFault({"ter:ActionNotSupported", "ter:AccessLogUnavailable"},
                                         "vzcamd keeps no access log apart from its log"));
    }
    const std::string& path = call->context.settings.logFile;
    std::string tail;
    // An empty path is settled before the file is tried, and the text of the fault tells the two
    // cases apart. A log that can be read but is empty is answered as an empty string.
    if (path.empty() || !logTail(path, tail)) {
        return call->fault(receiverFault(
            {"ter:ActionNotSupported", "ter:SystemlogUnavailable"},
            path.empty() ? "vzcamd logs to standard error or the journal (no --log-file)"
                         : "the log file cannot be read"));
    }
    call->answer("<tds:GetSystemLogResponse><tds:SystemLog><tt:String>" + xmlEscape(tail) +
                 "</tt:String></tds:SystemLog></tds:GetSystemLogResponse>");
}

}  // namespace

// Each row ties a namespace and operation name to the right it needs and its handler. The network
// settings can be read with Right::read, while the log, the setters and all user operations ask
// for Right::administer, GetUsers included although it changes nothing.
constexpr OnvifOperation DEVICE_MANAGEMENT_OPERATIONS[] = {
    {DEVICE_WSDL_NS, "SystemReboot", Right::administer, systemReboot},
    {DEVICE_WSDL_NS, "GetSystemLog", Right::administer, getSystemLog},
    {DEVICE_WSDL_NS, "GetNetworkProtocols", Right::read, getNetworkProtocols},
    {DEVICE_WSDL_NS, "SetNetworkProtocols", Right::administer, setNetworkProtocols},
    {DEVICE_WSDL_NS, "GetNTP", Right::read, getNtp},
    {DEVICE_WSDL_NS, "SetNTP", Right::administer, setNtp},
    {DEVICE_WSDL_NS, "SetSystemDateAndTime", Right::administer, setSystemDateAndTime},
    {DEVICE_WSDL_NS, "GetDNS", Right::read, getDns},
    {DEVICE_WSDL_NS, "SetDNS", Right::administer, setDns},
    {DEVICE_WSDL_NS, "GetNetworkDefaultGateway", Right::read, getNetworkDefaultGateway},
    {DEVICE_WSDL_NS, "SetNetworkDefaultGateway", Right::administer, setNetworkDefaultGateway},
    {DEVICE_WSDL_NS, "GetUsers", Right::administer, getUsers},
    {DEVICE_WSDL_NS, "CreateUsers", Right::administer, createUsers},
    {DEVICE_WSDL_NS, "DeleteUsers", Right::administer, deleteUsers},
    {DEVICE_WSDL_NS, "SetUser", Right::administer, setUser},
};

// The span refers to the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const OnvifOperation> deviceManagementOperations() {
    return DEVICE_MANAGEMENT_OPERATIONS;
}

}  // namespace vzcamd::onvif
