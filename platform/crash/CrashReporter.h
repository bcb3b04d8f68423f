#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// The crash-report client. Its endpoint is a setting with no built-in value (user default
// "crashReportEndpoint"); this client records its start and sends nothing.
class CrashReporter {
public:
    // One report the client is about to send.
    struct Event {
        std::string message;
    };

    // Answers the event to send, or nothing to drop it.
    using BeforeSend = std::function<std::optional<Event>(Event)>;

    struct Options {
        std::optional<std::string> endpoint;
        bool enableAppHangTracking = false;
        // Every report passes this hook first; none adds no hook.
        BeforeSend beforeSend{};
    };

    // The user the reports are about. The e-mail address is personal data: it is never logged.
    struct User {
        std::optional<std::string> email;
    };

    // Starts the client once per process and logs one line at the detail level (5). Every
    // call's before-send hook is added to those each report passes, in call order, and stays
    // for the life of the process; the other options of later calls are ignored.
    static void start(const Options& options);
    static bool isStarted();

    static void setUser(const User& user);
    static std::optional<User> currentUser();

    // Hands a report to the client: it passes every before-send hook in turn, and what the last
    // one answers is what would be sent (this client sends nothing). Nothing when the client is
    // not started or a hook drops the report.
    static std::optional<Event> capture(Event event);
};

}  // namespace platform
