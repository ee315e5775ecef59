#include "platform/library_log.h"

#include <unistd.h>

#include <string>

#include "platform/mutex.h"

namespace vz::platform {

namespace {

// A leaf: nothing is taken under it, and the sink runs after it is let go,
// so a sink that logs elsewhere cannot deadlock against the library.
struct SinkHolder {
    Mutex mutex;
    LogSink sink GUARDED_BY(mutex) = nullptr;
    void* context GUARDED_BY(mutex) = nullptr;
};

// Never destroyed: exit handlers and the timer thread may still log while
// static objects are being torn down.
SinkHolder& holder() {
    static SinkHolder* h = new SinkHolder;
    return *h;
}

void writeToStandardError(std::string_view line) {
    std::string text = "vzcam: ";
    text += line;
    text += '\n';
    // One write, so that lines of several threads never interleave.
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

void setLogSink(LogSink sink, void* context) {
    SinkHolder& h = holder();
    MutexLock guard(h.mutex);
    h.sink = sink;
    h.context = context;
}

void logLine(LogLevel level, std::string_view line) {
    SinkHolder& h = holder();
    LogSink sink;
    void* context;
    {
        MutexLock guard(h.mutex);
        sink = h.sink;
        context = h.context;
    }
    if (sink == nullptr) {
        writeToStandardError(line);
        return;
    }
    const std::string text(line);
    sink(level, text.c_str(), context);
}

}  // namespace vz::platform
