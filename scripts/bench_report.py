#!/usr/bin/env python3
"""Turns the benchmark programs' JSON output into docs/performance.md."""
import json
import os
import sys

RESULTS, OUTPUT = sys.argv[1], sys.argv[2]

# Figures compared with a baseline measured in the same run: either two
# benchmarks of one program (time against time), or one benchmark that
# measures both itself and reports counters. Each row names its goal.
PAIRS = [
    # program, measured, baseline, what the ratio means, goal
    ("local_bench", "BM_SetCameraPos", "BM_GetCameraOpt",
     "motion request (VZSETCAMERAPOS) / VZGETCAMERAOPT", "returns without waiting on the camera"),
    ("local_bench", "BM_Capture640x480x24", "BM_MemcpyFrame",
     "local capture 640x480x24 from sim / memcpy of 921,600 bytes", "< 10"),
    ("bench_platform_capture", "BM_SimCameraView/0", "BM_MemcpyFrame",
     "synthetic scene, zoom 0 / memcpy", "-"),
    ("bench_platform_capture", "BM_SimCameraView/128", "BM_MemcpyFrame",
     "synthetic scene, zoom 128 / memcpy", "-"),
    ("bench_platform_capture", "BM_SimTestPattern", "BM_MemcpyFrame",
     "moving test pattern / memcpy", "-"),
    ("drawing_bench", "BM_Draw/depth:0", "BM_MemcpyCanvas",
     "VZDRAW 640x480x8 (gray ramp) / memcpy of the 921,600 canvas bytes", "<= 2"),
    ("drawing_bench", "BM_Draw/depth:1", "BM_MemcpyCanvas",
     "VZDRAW 640x480x16 (5-5-5) / memcpy of the canvas bytes", "<= 2"),
    ("drawing_bench", "BM_Draw/depth:2", "BM_MemcpyCanvas",
     "VZDRAW 640x480x24 / memcpy of the canvas bytes", "<= 2"),
    ("drawing_bench", "BM_DrawRandomPalette8", "BM_MemcpyCanvas",
     "StretchDIBits 640x480x8 through a random palette / memcpy", "report"),
    ("drawing_bench", "BM_SavePNG", "BM_LibpngWrite",
     "VzDCSavePNG 640x480 / libpng's own writer on the same buffer", "report"),
]
COUNTER_ROWS = [
    ("local_bench", "BM_CaptureGstVideotestsrc", "fps", None, None,
     "capture from gst:videotestsrc 640x480x24, frames/s (the pipeline runs at 30/s)",
     "the pipeline's own rate"),
    ("server_bench", "BM_LibraryStatus16", "queries_per_s", None, "ratio_to_raw",
     "status queries/s, 16 library clients on vzcamd / raw request-answer echo", ">= 0.5"),
    ("server_bench", "BM_Status200Clients", "unserved", None, None,
     "200 clients polling status at once: clients not served", "0 (all served)"),
    ("server_bench", "BM_Status200Clients", "KiB_per_conn_polling", None, None,
     "server memory per polling connection (KiB)", "report"),
    ("server_bench", "BM_CaptureWhile16Poll", "p99_us", None, None,
     "status p99 latency (us) while one client captures 640x480x24", "< 5000"),
    ("server_bench", "BM_CaptureWhile16Poll", "frames_per_s", None, None,
     "frames/s of that capturing client", "report"),
    ("server_bench", "BM_Capture640x480x24", "frames_per_s", None, "frames_ratio_to_raw",
     "frames/s 640x480x24 through vzcamd alone / raw echo of the same bytes", "report"),
    ("server_bench", "BM_ServerWakeupsAtRest", "no_client_per_s", "sleep_per_s", None,
     "vzcamd with no client (sim camera in process): wake-ups/s, all threads, over 10 s / `sleep`",
     "<= 1"),
    ("server_bench", "BM_ServerWakeupsAtRest", "no_client_busiest_per_s", None, None,
     "the same, busiest thread", "report"),
    ("server_bench", "BM_ServerWakeupsAtRest", "one_client_per_s", "sleep_per_s", None,
     "vzcamd with one library client that waits: wake-ups/s, all threads / `sleep`", "<= 25"),
    ("server_bench", "BM_ServerWakeupsAtRest", "one_client_busiest_per_s", None, None,
     "the same, busiest thread", "report"),

    ("server_bench", "BM_Stream10", "frames_per_s", None, "frames_ratio_to_raw",
     "frames/s, 10 clients streaming 640x480x24 from vzcamd, reading 1 MiB at a time / 10 such"
     " clients of the echo", ">= 0.9"),
    ("server_bench", "BM_Stream10", "cpu_ms_per_frame", None, "cpu_ratio_to_raw",
     "server CPU ms per frame, 10 streamers / the echo's", "report"),
    ("server_bench", "BM_Stream10", "KiB_per_streamer_beyond_frame", None, None,
     "server memory per streaming client beyond its frame (KiB)", "<= 64"),
    ("server_bench", "BM_StatusBeside10", "p99_us", None, "p99_ratio_to_alone",
     "status p99 (us), 2 pollers beside 10 streamers / the same pollers with no streamer",
     "<= 1500 us"),
    ("server_bench", "BM_StatusBeside10", "p99_us", None, "p99_ratio_to_raw",
     "the same p99 (us) / the echo's pollers beside 10 raw streamers", "report"),
    ("server_bench", "BM_NonReadersLiveSource", "KiB_per_added_client", None, None,
     "server memory per added client that asks for 4 frames of a 30/s source and never reads (KiB)",
     "<= 64"),
    ("video_bench", "BM_Rtsp50ViewersOver1", "cpu_percent_50", "cpu_percent_1", "ratio_50_to_1",
     "vzcamd CPU % of a core, 50 RTSP viewers of /live (half UDP, half TCP) / 1 viewer",
     "<= 1.2"),
    ("video_bench", "BM_Rtsp50ViewersOver1", "user_percent_50", "user_percent_1",
     "user_ratio_50_to_1",
     "the same in user time alone (on loopback the kernel charges the sender for delivering"
     " every packet to its receiver)", "report"),
    ("video_bench", "BM_Rtsp50ViewersOver1", "raw_cpu_percent_50", "raw_cpu_percent_1",
     "raw_ratio_50_to_1",
     "the floor: a bare loop sending the same stream (rate read off the 1-viewer run, 1400-byte"
     " packets) to 50 / 1 loopback receivers, CPU %", "report"),
    ("video_bench", "BM_Rtsp50ViewersOver1", "extra_beyond_floor_over_1", None, None,
     "vzcamd's extra CPU for 50 viewers less the floor's, / vzcamd's CPU for 1", "report"),
    ("link_bench", "BM_LinkBusyUnderVzcamd", "busy_idle", None, None,
     "VISCA head at 9600 baud under vzcamd, no client: link busy fraction", "0 (nothing read)"),
    ("link_bench", "BM_LinkBusyUnderVzcamd", "busy_10_clients", "busy_at_50ms_poll", None,
     "the same, 10 library clients reading the position without pause: busy fraction / one"
     " reading every 50 ms (the unbudgeted poll)", "<= 0.25"),
    ("link_bench", "BM_StopLatencyUnderVzcamd", "median_ms", "packet_ms", "median_over_packet",
     "stop given to vzcamd to its first byte at the head (ms, median of 20), 10 clients"
     " reading / line time of one inquiry and its reply at 9600 baud", "report"),
    ("link_bench", "BM_StopLatencyUnderVzcamd", "max_ms", "packet_ms", "max_over_packet",
     "the same, slowest of the 20 stops", "<= 1 (one packet on the wire)"),
    ("link_bench", "BM_FirstStepThroughTheService/9600", "now_ms", "timer_ms", "now_over_timer",
     "absolute move through the camera service (vzcamd's path) to its first step at the head"
     " (ms, median of 10), VISCA at 9600 baud / the C interface's path (the motion timer's first"
     " tick), same head and run", "report (the status read first: status_ms)"),
    ("link_bench", "BM_FirstStepThroughTheService/38400", "now_ms", "timer_ms", "now_over_timer",
     "the same at 38400 baud", "<= 20 ms"),
    ("video_bench", "BM_Rtsp720pReencodeOverBare", "cpu_percent", "bare_cpu_percent",
     "ratio_to_bare",
     "vzcamd CPU % of a core serving one RTSP viewer (UDP) of gst:videotestsrc re-encoded to"
     " H.264 at {width:.0f}x{height:.0f}, {rate:.0f}/s (1280x720 asked: {asked_1280x720:.0f}) /"
     " a bare gst-launch-1.0 pipeline with /live's encoder settings, same size and rate;"
     " median of {rounds:.0f} rounds taking turns", "<= 1.1"),
    ("video_bench", "BM_WebRtcViewersBesideRtsp", "webrtc_cpu_percent_1", "rtsp_cpu_percent_1",
     "ratio_1",
     "vzcamd CPU % of a core, 1 WebRTC viewer (WHEP, werift in node) / 1 RTSP viewer over UDP"
     " (gst-launch-1.0 rtspsrc), 640x480 15/s, same run; median of {rounds:.0f} rounds (every"
     " WebRTC viewer started: {viewers_started:.0f})", "report"),
    ("video_bench", "BM_WebRtcViewersBesideRtsp", "webrtc_cpu_percent_10", "rtsp_cpu_percent_10",
     "ratio_10", "the same with 10 viewers (frames/s each WebRTC viewer received:"
     " {webrtc_frames_per_viewer_per_s_10:.1f})", "report"),
    ("video_bench", "BM_WebRtcViewersBesideRtsp", "webrtc_cpu_percent_per_viewer_10",
     "rtsp_cpu_percent_per_viewer_10", None,
     "the same, CPU % per viewer at 10 viewers: WebRTC / RTSP", "report"),
    ("video_bench", "BM_WebRtcViewersBesideRtsp", "webrtc_cpu_percent_per_added",
     "rtsp_cpu_percent_per_added", None,
     "CPU % per viewer added from 1 to 10 (the threads' run times over 4 s): WebRTC / RTSP",
     "report"),
    ("video_bench", "BM_WebRtcViewersBesideRtsp", "webrtc_KiB_per_added", "rtsp_KiB_per_added",
     None, "vzcamd memory per viewer added from 1 to 10 (KiB resident): WebRTC / RTSP", "report"),
    ("video_bench", "BM_WebRtcViewersBesideRtsp", "webrtc_rss_KiB_1", "rtsp_rss_KiB_1", None,
     "vzcamd resident KiB with 1 viewer: WebRTC / RTSP", "report"),
    ("video_bench", "BM_GlassToGlassInThePage", "webrtc_ms", "mjpeg_ms", "webrtc_over_mjpeg",
     "glass to glass in the page (Chromium): pad pressed to the first changed picture shown, ms,"
     " median of {moves:.0f} presses (missed: {missed:.0f}): WebRTC (requestVideoFrameCallback)"
     " / Motion JPEG (<img> painted, read in a canvas), the same presses", "report"),
    ("video_bench", "BM_GlassToGlassInThePage", "webrtc_frames", "mjpeg_frames",
     "webrtc_over_mjpeg", "the same in frame periods at {rate:.0f}/s", "report"),
    ("video_bench", "BM_SnapshotsPerSecond", "snapshots_per_s", None, "ratio_to_alone",
     "GET /snapshot.jpg per second, one after another on one connection (640x480, quality 80)"
     " / capture of the same view + TurboJPEG in process", ">= 0.9"),
    ("video_bench", "BM_CaptureAndJpegAlone", "snapshots_per_s", None, None,
     "baseline: capture 640x480x24 of the served view (sim camera's scene) + TurboJPEG in"
     " process, per second", "report"),
    ("video_bench", "BM_MjpegMemoryPerViewer", "KiB_per_viewer", None, None,
     "vzcamd memory per /stream.mjpeg viewer (KiB; 5 viewers, then 40 more)", "<= 16"),
    ("video_bench", "BM_IdleWakeupsWithVideo", "wakeups_per_s", "sleep_per_s", None,
     "vzcamd with HTTP and RTSP on, nobody connected: wake-ups/s, all threads / `sleep`",
     "<= 1"),
    ("video_bench", "BM_MjpegCpuPerExtraViewer", "cpu_percent_per_extra", "cpu_percent_1",
     "extra_over_1",
     "vzcamd CPU % of a core per extra /stream.mjpeg viewer (1 to 11 viewers) / with 1 viewer",
     "report"),
    ("onvif_bench", "BM_GetStatusUnsignedAgainstEcho", "getstatus_us", "echo_us", "ratio",
     "ONVIF GetStatus round trip on one keep-alive connection, no users (us) / raw HTTP"
     " keep-alive echo of the same sizes", "<= 2"),
    ("onvif_bench", "BM_GetStatusSignedAgainstEcho", "getstatus_us", "echo_us", "ratio",
     "the same with a fresh UsernameToken in each request / echo", "report"),
    # program, benchmark, measured counter, baseline counter, ratio counter, meaning, goal
    ("remote_bench", "BM_StatusRoundTrip", "vz_us", "raw_us", "vz_over_raw",
     "status round trip VZGETCAMERAPOS (us) / raw loopback 19 + 368 bytes; one server thread,"
     " alternating call by call; median of 25 rounds", "< 2"),
    ("remote_bench", "BM_StatusRoundTrip", "vz_us_min", "raw_us_min", "vz_over_raw_min",
     "the same, fastest round (us) and lowest round ratio", "report"),
    ("remote_bench", "BM_FrameTransfer", "vz_MBps", "raw_MBps", "vz_over_raw",
     "frame 640x480x24 MB/s / raw loopback in 1024-byte receives", ">= 0.8"),
    ("remote_bench", "BM_SilentServerWait", "vz_cpu_percent", "raw_cpu_percent", None,
     "CPU % of a core while waiting 1 s on a silent server", "< 2 %"),
    ("remote_bench", "BM_SilentServerWait", "vz_wakeups_per_s", "raw_wakeups_per_s", None,
     "wake-ups/s of the thread waiting 1 s on a silent server / a blocking recv", "<= 5"),
    ("remote_bench", "BM_SilentServerWait", "vz_late_ms", "raw_late_ms", None,
     "ms from the server's answer (after 1 s) to the call's return / blocking recv", "< 1"),
]

# The echo benchmark behind a ratio counter, by the benchmark that reports it.
RAW_BASELINES = {
    "frames_ratio_to_raw": {None: ("BM_RawEchoFrames", "frames_per_s"),
                            "BM_Stream10": ("BM_RawEchoStream10", "frames_per_s")},
    "cpu_ratio_to_raw": {None: ("BM_RawEchoStream10", "cpu_ms_per_frame")},
    "p99_ratio_to_raw": {None: ("BM_RawEchoStatus16", "p99_us"),
                         "BM_StatusBeside10": ("BM_RawEchoStatusBeside10", "p99_us")},
    "p99_ratio_to_alone": {None: ("BM_StatusAlone", "p99_us")},
}

# Figures gathered by hand (rounds before and after a change) follow this
# heading; a new run keeps them.
KEPT_HEADING = "## Measured by hand"


# Figures from before a change, measured with the same benchmark on the same
# machine, kept beside the current ones: figure, before, after (at the
# change), what changed.
EARLIER = [
    ("VZDRAW 640x480x8 / memcpy of the canvas bytes", "10.1", "0.95",
     "rows through vectorised conversions (gray ramp: bytes tripled)"),
    ("VZDRAW 640x480x16 / memcpy", "27.0", "1.83 (up to 2.03 over runs)",
     "5-5-5 split into byte planes and interleaved, vectorised (AVX-512 here)"),
    ("VZDRAW 640x480x24 / memcpy", "1.06", "0.88", "unchanged (one copy a row)"),
    ("StretchDIBits 640x480x8, random palette / memcpy", "11.8", "4.6",
     "palette four pixels per two stores"),
    ("vzcamd with no client: context switches/s (busiest thread)", "32.4 (24.4)", "11.2 (5.0)",
     "camera tick armed for the idle interval while unwatched"),
    ("wake-ups/s of a call waiting 1 s on a silent server (blocking recv: 1)", "123", "1.0",
     "sleeps on the socket and an eventfd instead of an 8 ms poll"),
    ("status round trip / raw, spread of the ratio over runs", "0.5 to 2.3 seen earlier, 0.97"
     " in the last report, 1.09 to 1.11 in four runs at the change (one server thread per"
     " connection, run-long sums)", "1.07 to 1.22 (median of rounds; rounds 1.02 to 1.26)",
     "one server thread for both, alternated call by call"),
    ("frames/s, 10 streamers from vzcamd / 10 raw echo clients (min / median of 6 rounds)",
     "0.68 / 0.84", "0.65 / 1.00",
     "writes until the socket is full, 128 KiB a connection a turn; pooled, shared frames"),
    ("vzcamd CPU ms per frame, 10 streamers (median of 6 rounds; echo about 0.18)", "0.34", "0.21",
     "no zero-filled 900 KiB vector a frame, one gathering write per turn"),
    ("memory per added client asking 4 frames of a 30/s source, never reading (KiB)", "902",
     "48", "one capture answers every client that asked before it began"),
    ("frames/s, 10 streamers reading 1 MiB at a time / the echo's (median of 4 rounds, server"
     " on its own core)", "1.12", "1.78", "a stream's turn 1 MiB while only streams write"),
    ("vzcamd with HTTP and RTSP on, nobody connected: wake-ups/s", "2.4", "0.9",
     "RTSP stall watch only while a client is connected, session sweep only while a session"
     " exists"),
    ("memory per MJPEG viewer (KiB)", "34", "15.8",
     "8 KiB pieces into MHD's pool, a 1 KiB response block"),
]


def read_load(name):
    path = os.path.join(RESULTS, name)
    if not os.path.exists(path):
        return "?"
    with open(path) as f:
        return f.read().strip()


def load(program):
    path = os.path.join(RESULTS, program + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def by_name(data):
    return {b["name"]: b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"}


def fmt_time(b):
    return "%.3g %s" % (b["real_time"], b["time_unit"])


def fmt(v):
    return "%.3g" % v if isinstance(v, float) else str(v)


lines = ["# Performance", ""]
context = None
programs = sorted(p[:-5] for p in os.listdir(RESULTS) if p.endswith(".json"))
for p in programs:
    context = context or load(p)["context"]
pinned_path = os.path.join(RESULTS, "pinned")
pinned = ""
if os.path.exists(pinned_path):
    with open(pinned_path) as f:
        pinned = ", pinned to cores %s" % f.read().strip()
lines += [
    "Measured by `scripts/bench.sh` (Release build) on %s, %d cores%s, %s." % (
        context.get("host_name", "?"), context.get("num_cpus", 0), pinned, context.get("date", "?")),
    "Absolute times are noisy on shared machines; each figure stands beside a baseline",
    "measured in the same run, and the ratio is what the goals speak of.",
    "Load average (1, 5, 15 min) before the run: %s; after: %s." % (
        read_load("load-before"), read_load("load-after")),
    "",
    "## Against baselines",
    "",
    "| Figure | Measured | Baseline | Ratio | Goal |",
    "|---|---|---|---|---|",
]
for program, measured, baseline, meaning, goal in PAIRS:
    data = load(program)
    if data is None:
        continue
    runs = by_name(data)
    m = next((b for n, b in runs.items() if n.startswith(measured)), None)
    b = next((v for n, v in runs.items() if n.startswith(baseline)), None)
    if m is None or b is None:
        continue
    ratio = m["real_time"] / b["real_time"] if m["time_unit"] == b["time_unit"] else float("nan")
    lines.append("| %s | %s | %s | %.2f | %s |" % (meaning, fmt_time(m), fmt_time(b), ratio, goal))
for program, bench, mc, bc, rc, meaning, goal in COUNTER_ROWS:
    data = load(program)
    if data is None:
        continue
    m = next((b for n, b in by_name(data).items() if n.startswith(bench)), None)
    if m is None or mc not in m:
        continue
    ratio = m.get(rc, float("nan")) if rc else float("nan")
    baseline = fmt(m[bc]) if bc and bc in m else ("raw in the same run" if rc else "-")
    if rc and rc == "ratio_to_raw" and bench == "BM_LibraryStatus16":
        raw = next((b for n, b in by_name(data).items() if n.startswith("BM_RawEchoStatus16")), None)
        baseline = fmt(raw["queries_per_s"]) if raw else baseline
    if rc in RAW_BASELINES:
        raw_bench, raw_counter = RAW_BASELINES[rc].get(bench, RAW_BASELINES[rc][None])
        raw = next((b for n, b in by_name(data).items() if n.startswith(raw_bench)), None)
        baseline = fmt(raw[raw_counter]) if raw and raw_counter in raw else baseline
    # A meaning may name the benchmark's counters ({width:.0f}): what the
    # run got, where it may differ from what was asked.
    if "{" in meaning:
        meaning = meaning.format(**{k: v for k, v in m.items() if isinstance(v, (int, float))})
    lines.append("| %s | %s | %s | %s | %s |" % (
        meaning, fmt(m[mc]), baseline, "%.2f" % ratio if rc and rc in m else "-", goal))

server = load("server_bench")
scaling = [b for b in (server or {}).get("benchmarks", []) if b["name"].startswith("BM_Scaling/")]
if scaling:
    lines += ["", "## Scaling", "",
              "Raw protocol connections from worker processes (250 each), first quiet after their",
              "hello for 1 s, then each asking for the status 20 times a second for 3 s; vzcamd",
              "beside the raw echo holding the same connections, in the same run. CPU is the",
              "server's run time over all its threads, as % of one core. At 1 and 10 connections",
              "the p99 rests on 60 and 600 round trips: it is nearly the slowest of them.", "",
              "| Connections | status/s | p50 us (echo) | p99 us (echo) | p99 ratio |"
              " CPU % per polling connection (echo) | CPU % all quiet (echo) |"
              " wake-ups/s all quiet (echo) | KiB per connection (echo) |",
              "|---|---|---|---|---|---|---|---|---|"]
    for b in scaling:
        pair = lambda k: "%s (%s)" % (fmt(b["vz_" + k]), fmt(b["raw_" + k]))
        lines.append("| %s | %s | %s | %s | %.2f | %s | %s | %s | %s |" % (
            b["name"].split("connections:")[1].split("/")[0], fmt(b["vz_status_per_s"]),
            pair("p50_us"), pair("p99_us"), b["p99_ratio_to_raw"], pair("poll_cpu_pct_per_conn"),
            pair("quiet_cpu_pct"), pair("quiet_wakeups_per_s"), pair("KiB_per_conn")))

lines += ["", "## Before and after", "",
          "Measured with the benchmarks above on this machine, each pair in one session.", "",
          "| Figure | Before | After | Change |", "|---|---|---|---|"]
for figure, before, after, change in EARLIER:
    lines.append("| %s | %s | %s | %s |" % (figure, before, after, change))

lines += ["", "## Every benchmark", ""]
for p in programs:
    data = load(p)
    lines += ["### %s" % p, "", "| Benchmark | Time | CPU | Iterations | Counters |", "|---|---|---|---|---|"]
    skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
            "iterations", "real_time", "cpu_time", "time_unit", "family_index",
            "per_family_instance_index", "aggregate_name", "aggregate_unit", "label"}
    for b in data["benchmarks"]:
        counters = ", ".join("%s=%s" % (k, fmt(v)) for k, v in b.items() if k not in skip)
        if b.get("label"):
            counters = (b["label"] + "; " + counters).strip("; ")
        lines.append("| %s | %s | %.3g %s | %d | %s |" % (
            b["name"], fmt_time(b), b["cpu_time"], b["time_unit"], b["iterations"], counters))
    lines.append("")

kept = ""
if os.path.exists(OUTPUT):
    with open(OUTPUT) as f:
        old = f.read()
    if KEPT_HEADING in old:
        kept = "\n" + old[old.index(KEPT_HEADING):]

with open(OUTPUT, "w") as f:
    f.write("\n".join(lines) + "\n" + kept)
