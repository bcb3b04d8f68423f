#include "platform/crash/CrashReporter.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/logging/NRTLogging.h"

namespace platform {
namespace {

std::atomic<bool> started{false};

struct ClientState {
    std::mutex lock;
    // Every hook any start asked for, in the order installed; none is ever removed.
    std::vector<CrashReporter::BeforeSend> beforeSend;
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
        // A later start still adds its hook: whoever asked for consent gets it, whatever
        // started the client first.
        std::lock_guard guard(state().lock);
        if (options.beforeSend) state().beforeSend.push_back(options.beforeSend);
        if (started.exchange(true)) return;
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
    std::vector<BeforeSend> hooks;
    {
        std::lock_guard guard(state().lock);
        if (!started.load()) return std::nullopt;
        hooks = state().beforeSend;
    }
    // A hook may block on the user's answer; they run outside the lock, and any of them may
    // drop the report.
    std::optional<Event> passed(std::move(event));
    for (const BeforeSend& hook : hooks) {
        if (!passed) break;
        passed = hook(std::move(*passed));
    }
    return passed;
}

}  // namespace platform
