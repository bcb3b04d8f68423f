#include "platform/crash/CrashReporter.h"

#include <atomic>
#include <mutex>

#include "platform/logging/NRTLogging.h"

namespace platform {
namespace {

std::atomic<bool> started{false};

struct ClientState {
    std::mutex lock;
    CrashReporter::BeforeSend beforeSend;
    std::optional<CrashReporter::User> user;
};

ClientState& state() {
    static ClientState* instance = new ClientState();
    return *instance;
}

}  // namespace

void CrashReporter::start(const Options& options) {
    {
        // The hook is in place before the client counts as started, so no report slips past it.
        std::lock_guard guard(state().lock);
        if (started.load()) return;
        state().beforeSend = options.beforeSend;
        started.store(true);
    }
    if (NRTLogging::logLevel() >= 5) {
        NRTLogging::log("CrashReporter.cpp", __LINE__, "", "crash reporting started (endpoint %s, app-hang tracking %s)",
                        options.endpoint ? "set" : "not set", options.enableAppHangTracking ? "on" : "off");
    }
}

bool CrashReporter::isStarted() { return started.load(); }

void CrashReporter::setUser(const User& user) {
    std::lock_guard guard(state().lock);
    state().user = user;
}

std::optional<CrashReporter::User> CrashReporter::currentUser() {
    std::lock_guard guard(state().lock);
    return state().user;
}

std::optional<CrashReporter::Event> CrashReporter::capture(Event event) {
    BeforeSend hook;
    {
        std::lock_guard guard(state().lock);
        if (!started.load()) return std::nullopt;
        hook = state().beforeSend;
    }
    // The hook may block on the user's answer; it runs outside the lock.
    return hook ? hook(std::move(event)) : std::optional<Event>(std::move(event));
}

}  // namespace platform
