#pragma once

#include <optional>
#include <string>

namespace platform {

// The crash-report client. Its endpoint is a setting with no built-in value (user default
// "crashReportEndpoint"); this client records its start and sends nothing.
class CrashReporter {
public:
    struct Options {
        std::optional<std::string> endpoint;
        bool enableAppHangTracking = false;
    };

    // Starts the client once per process; later calls do nothing. Logs one line at the
    // detail level (5).
    static void start(const Options& options);
    static bool isStarted();
};

}  // namespace platform
