// The packets of a frame leave a payloader as one buffer list, in a real
// pipeline (appsrc ! identity ! appsink, the grouping on identity's output):
// a frame ends at its marker bit, at the first packet of a later frame, or
// at the end of the stream, and no packet is lost or reordered.
#include "vzcamd/video/rtp_frame_lists.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vzcamd_test {
namespace {

struct Packet {
    guint32 timestamp;
    bool marker;
};

GstBuffer* rtpPacket(const Packet& packet, guint16 sequence) {
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(8, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_set_timestamp(&rtp, packet.timestamp);
    gst_rtp_buffer_set_marker(&rtp, packet.marker);
    gst_rtp_buffer_set_seq(&rtp, sequence);
    gst_rtp_buffer_unmap(&rtp);
    return buffer;
}

guint16 sequenceOf(GstBuffer* buffer) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return 0xffff;
    const guint16 sequence = gst_rtp_buffer_get_seq(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    return sequence;
}

// Each delivery the sink saw, as the sequence numbers it carried.
std::vector<std::vector<int>> deliveriesOf(const std::vector<Packet>& packets) {
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=in caps=application/x-rtp format=time ! identity name=pay0 "
        "! appsink name=out sync=false buffer-list=true",
        nullptr);
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay0");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    vzcamd::video::groupPacketsByFrame(pay);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    guint16 sequence = 0;
    for (const Packet& packet : packets) {
        gst_app_src_push_buffer(GST_APP_SRC(in), rtpPacket(packet, sequence++));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    std::vector<std::vector<int>> deliveries;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND)) {
        std::vector<int> delivery;
        if (GstBufferList* list = gst_sample_get_buffer_list(sample)) {
            for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
                delivery.push_back(sequenceOf(gst_buffer_list_get(list, i)));
            }
        } else if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
            delivery.push_back(sequenceOf(buffer));
        }
        deliveries.push_back(delivery);
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* element : {in, pay, out, pipeline}) gst_object_unref(element);
    return deliveries;
}

struct Case {
    std::string name;
    std::vector<Packet> packets;
    std::vector<std::vector<int>> deliveries;
};

TEST(RtpFrameLists, AFrameLeavesAsOneListWhereverItEnds) {
    const std::vector<Case> cases = {
        {"marked frames", {{1, false}, {1, false}, {1, true}, {2, true}}, {{0, 1, 2}, {3}}},
        {"a frame without its marker ends at the next one",
         {{1, false}, {1, false}, {2, false}, {2, true}},
         {{0, 1}, {2, 3}}},
        {"an unmarked frame at the end of the stream",
         {{1, true}, {2, false}, {2, false}},
         {{0}, {1, 2}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deliveriesOf(c.packets), c.deliveries) << c.name;
    }
}

// A stream that never marks a frame's end is held back by a bounded number
// of packets, not until the frame changes.
TEST(RtpFrameLists, APacketIsHeldBackByABoundedNumberOfOthers) {
    const std::vector<Packet> oneLongFrame(200, Packet{7, false});
    const auto deliveries = deliveriesOf(oneLongFrame);
    ASSERT_GT(deliveries.size(), 1u);
    int next = 0;
    for (const auto& delivery : deliveries) {
        EXPECT_LE(delivery.size(), 64u);
        for (int sequence : delivery) EXPECT_EQ(sequence, next++);
    }
    EXPECT_EQ(next, 200);
}

}  // namespace
}  // namespace vzcamd_test
