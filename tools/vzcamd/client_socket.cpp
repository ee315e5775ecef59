/*
 * Sets four TCP options on a client's socket through setsockopt on its native handle, and reports
 * in one bool whether the system took them all.
 */
#include "vzcamd/client_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vzcamd {

namespace {

bool setIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

bool configureClientSocket(asio::ip::tcp::socket& socket, const KeepAliveSettings& keepAlive) {
    const int fd = socket.native_handle();
    bool ok = setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // The call stands before && ok, so an option refused earlier does not keep the later ones from
    // being set.
    ok = setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) && ok;
    ok =
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepAlive.idle.count())) && ok;
    ok = setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL,
                      static_cast<int>(keepAlive.interval.count())) &&
         ok;
    ok = setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, keepAlive.count) && ok;
    return ok;
}

}  // namespace vzcamd
