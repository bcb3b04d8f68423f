#include "platform/crash/CrashReporter.h"

#include <atomic>

#include "platform/logging/NRTLogging.h"

namespace platform {
namespace {

std::atomic<bool> started{false};

}  // namespace

void CrashReporter::start(const Options& options) {
    if (started.exchange(true)) return;
    if (NRTLogging::logLevel() >= 5) {
        NRTLogging::log("CrashReporter.cpp", __LINE__, "", "crash reporting started (endpoint %s, app-hang tracking %s)",
                        options.endpoint ? "set" : "not set", options.enableAppHangTracking ? "on" : "off");
    }
}

bool CrashReporter::isStarted() { return started.load(); }

}  // namespace platform
