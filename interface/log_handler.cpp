// VzSetLogHandler: the library's log lines to the application's handler.
#include "include/vzcam.h"
#include "platform/call_boundary.h"
#include "platform/library_log.h"
#include "platform/mutex.h"

namespace {

static_assert(VZLOG_ERROR == static_cast<int>(vz::platform::LogLevel::error));
static_assert(VZLOG_WARN == static_cast<int>(vz::platform::LogLevel::warn));
static_assert(VZLOG_INFO == static_cast<int>(vz::platform::LogLevel::info));
static_assert(VZLOG_DEBUG == static_cast<int>(vz::platform::LogLevel::debug));

// A leaf like the sink's own mutex; the handler runs after it is let go.
struct ApplicationHandler {
    vz::platform::Mutex mutex;
    VzLogHandler handler GUARDED_BY(mutex) = nullptr;
    void* context GUARDED_BY(mutex) = nullptr;
};

// Never destroyed, as the sink that reads it.
ApplicationHandler& application() {
    static ApplicationHandler* a = new ApplicationHandler;
    return *a;
}

void toApplication(vz::platform::LogLevel level, const char* line, void*) {
    ApplicationHandler& a = application();
    VzLogHandler handler;
    void* context;
    {
        vz::platform::MutexLock guard(a.mutex);
        handler = a.handler;
        context = a.context;
    }
    if (handler != nullptr) handler(static_cast<int32_t>(level), line, context);
}

}  // namespace

extern "C" void VzSetLogHandler(VzLogHandler handler, void* context) {
    vz::platform::atCallBoundary("VzSetLogHandler", [&] {
        ApplicationHandler& a = application();
        {
            vz::platform::MutexLock guard(a.mutex);
            a.handler = handler;
            a.context = context;
        }
        vz::platform::setLogSink(handler != nullptr ? toApplication : nullptr, nullptr);
    });
}
