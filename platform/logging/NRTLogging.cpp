/*
 * Keeps one atomic level for the process and builds each line in memory before writing it; log()
 * itself does not check the level.
 */
#include "platform/logging/NRTLogging.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<int>& level() {
    static std::atomic<int> value{NRTLogging::kDefaultLevel};
    return value;
}

}  // namespace

void NRTLogging::setLogLevel(int newLevel) { level().store(newLevel); }

int NRTLogging::logLevel() { return level().load(); }

void NRTLogging::log(std::string_view fileName, int line, std::string_view methodName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it gets a copy and args stays fresh for the second
    // pass.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte is the terminator, which lands on the string's own; a failed measurement
    // leaves the message empty.
    if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);

    std::string text;
    text.append(fileName).append(":").append(std::to_string(line));
    if (!methodName.empty()) text.append(" ").append(methodName);
    text.append(" ").append(message).append("\n");
    // One write per message so that lines from several threads never mix.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

}  // namespace platform
