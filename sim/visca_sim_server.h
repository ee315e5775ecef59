// Serves a simulated VISCA head on a file descriptor: a pseudo-terminal
// master, a TCP connection or one end of a socket pair.
#pragma once

#include "devices/port_setting.h"
#include "sim/head_transcript.h"
#include "sim/sim_camera.h"

namespace vz::sim {

// Reads VISCA packets from fd and writes the head's replies, completions
// when moves end, until the peer goes away, a read or write fails, or wakeFd
// (-1 for none) becomes readable. With setting.baud > 0 each reply waits the
// time its bytes and the packet's would take on a line at that speed. Every
// packet each way is noted in the transcript, when one is given.
void serveViscaSim(int fd, SimCamera& camera, const devices::PortSetting& setting, int wakeFd,
                   HeadTranscript* transcript = nullptr);

// VISCA over IP on a datagram socket (a bound UDP socket, or one end of a
// datagram socket pair): each message's header is checked, its VISCA packet
// answered with one datagram per reply packet carrying the message's
// sequence number; a message sent again (the same sequence number) gets the
// replies it got before, without running again; RESET starts the count
// again. Replies go to the sender of the last message.
void serveViscaIpSim(int fd, SimCamera& camera, const devices::PortSetting& setting, int wakeFd);

}  // namespace vz::sim
