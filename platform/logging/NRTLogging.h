#pragma once

#include <cstdarg>
#include <string_view>

namespace platform {

// The logging framework of the transcoding engine and the desktop services: one
// process-wide numeric level and one formatted log call writing to standard error.
// Callers read logLevel() first and log only when it is at least their message's
// threshold: 3 errors, 5 warnings and details, 7 progress and information, 9 and 11 trace.
class NRTLogging {
public:
    static constexpr int kDefaultLevel = 3;

    static void setLogLevel(int level);
    static int logLevel();

    // Writes "<file>:<line> <method> <message>" as one line.
    static void log(std::string_view fileName, int line, std::string_view methodName, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
};

}  // namespace platform
