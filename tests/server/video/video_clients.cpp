#include "tests/server/video/video_clients.h"

#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vzcamd_test {

namespace {

using vz::test_support::runToCompletion;

std::string fieldOf(const std::string& text, const std::string& name) {
    const std::string key = name + "=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    const size_t end = text.find_first_of("|\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A number after "name=(int)" in GStreamer's caps text.
int capsInt(const std::string& caps, const std::string& name) {
    const std::string key = name + "=(int)";
    const size_t at = caps.find(key);
    return at == std::string::npos ? 0 : std::atoi(caps.c_str() + at + key.size());
}

std::string capsFraction(const std::string& caps, const std::string& name) {
    const std::string key = name + "=(fraction)";
    const size_t at = caps.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return caps.substr(start, caps.find_first_of(",\n ", start) - start);
}

}  // namespace

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string rtspBase(const ServerProcess& server) {
    if (!server.waitForLog("RTSP listening on ", 10s)) return {};
    const std::string log = server.log();
    const size_t at = log.find("rtsp://", log.find("RTSP listening on "));
    return log.substr(at, log.find(' ', at) - at);
}

namespace {

std::vector<std::string> ffprobeArgv(const std::string& url, const std::string& transport) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
    if (!transport.empty()) {
        argv.insert(argv.end(), {"-rtsp_transport", transport});
    }
    argv.insert(argv.end(), {"-show_entries", "stream=codec_name,width,height,r_frame_rate", "-of",
                             "compact", url});
    return argv;
}

StreamReport ffprobeReport(const vz::test_support::RunResult& run) {
    StreamReport report;
    report.output = run.out + run.err;
    if (run.exitStatus != 0 || run.out.find("stream|") == std::string::npos) return report;
    report.read = true;
    report.codec = fieldOf(run.out, "codec_name");
    report.width = std::atoi(fieldOf(run.out, "width").c_str());
    report.height = std::atoi(fieldOf(run.out, "height").c_str());
    report.frameRate = fieldOf(run.out, "r_frame_rate");
    return report;
}

}  // namespace

StreamReport ffprobeStream(const std::string& url, const std::string& transport,
                           std::chrono::milliseconds limit) {
    return ffprobeReport(runToCompletion(ffprobeArgv(url, transport), {}, "", limit));
}

namespace {

StreamReport gstLaunchOnce(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    const auto run = runToCompletion(argv, {}, "", limit);
    StreamReport report;
    report.output = run.out + run.err;
    // The exit status is not the test: rtspsrc at times fails its own
    // PAUSE after the server has answered its TEARDOWN and closed.
    const size_t at = run.out.find("GstFakeSink:fakesink0.GstPad:sink: caps = ");
    if (at == std::string::npos) return report;
    const std::string caps = run.out.substr(at, run.out.find('\n', at) - at);
    report.read = true;
    report.width = capsInt(caps, "width");
    report.height = capsInt(caps, "height");
    report.frameRate = capsFraction(caps, "framerate");
    return report;
}

}  // namespace

StreamReport gstLaunchRtsp(const std::string& url, const std::string& transport, bool mjpeg,
                           std::chrono::milliseconds limit) {
    // The parsers put the size and the rate into the caps; -v prints the
    // caps each pad settles on.
    const std::string decode = mjpeg ? "rtpjpegdepay ! jpegparse" : "rtph264depay ! h264parse";
    std::vector<std::string> argv = {"gst-launch-1.0",         "-v", "rtspsrc", "location=" + url,
                                     "protocols=" + transport, "!"};
    std::stringstream words(decode + " ! fakesink num-buffers=5");
    for (std::string word; words >> word;) argv.push_back(word);
    StreamReport report = gstLaunchOnce(argv, limit);
    // On a loaded machine rtspsrc over UDP now and then ends its session
    // before the first packet reaches it (about one run in forty here, the
    // server's log showing a normal PLAY, PAUSE, TEARDOWN); a second run
    // tells that from a server that sends nothing.
    if (!report.read && transport == "udp") {
        const std::string first = report.output;
        report = gstLaunchOnce(argv, limit);
        report.output = first + "\n(second run)\n" + report.output;
    }
    return report;
}

// The body through a file.
HttpAnswer curlGet(uint16_t port, const std::string& path, const std::string& credentials) {
    TempDir dir;
    const std::string bodyFile = (dir.path() / "body").string();
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "20", "-D",
                                     "-",    "-o", bodyFile,     "-w", "\n%{http_code}"};
    if (!credentials.empty()) argv.insert(argv.end(), {"--digest", "-u", credentials});
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    const auto run = runToCompletion(argv, {}, "", 30s);
    HttpAnswer answer;
    const size_t last = run.out.rfind('\n');
    if (last == std::string::npos) return answer;
    answer.status = std::atoi(run.out.c_str() + last + 1);
    answer.headers = run.out.substr(0, last);
    std::ifstream in(bodyFile, std::ios::binary);
    answer.body.assign(std::istreambuf_iterator<char>(in), {});
    return answer;
}

Picture decodeJpeg(const std::string& jpeg) {
    Picture picture;
    tjhandle decompressor = tjInitDecompress();
    int subsampling = 0;
    int colorspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(decompressor, bytes, jpeg.size(), &picture.width, &picture.height,
                            &subsampling, &colorspace) == 0) {
        picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        if (tjDecompress2(decompressor, bytes, jpeg.size(), picture.rgb.data(), picture.width, 0,
                          picture.height, TJPF_RGB, 0) != 0) {
            picture.rgb.clear();
        }
    }
    tjDestroy(decompressor);
    return picture;
}

}  // namespace vzcamd_test
