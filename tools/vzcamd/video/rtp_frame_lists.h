// A payloader pushes the packets of a frame one at a time; gst-rtsp-server
// then hands each packet on to its TCP send path, and writes it to every
// TCP viewer, one by one. Grouped into one buffer list a frame, the packets
// cross that path once a frame and reach each TCP viewer in one write, and
// the UDP sink sends a frame to all its viewers in one batch.
#pragma once

#include <gst/gst.h>

namespace vzcamd::video {

// Holds back the RTP packets leaving `payloader` until the last of their
// frame (the one with the marker bit, or the first of a later frame) and
// pushes them on as one list.
void groupPacketsByFrame(GstElement* payloader);

}  // namespace vzcamd::video
