/*
 * Formats log messages as single lines and writes them to a file descriptor. A Logger compares the
 * message level with its handler's level and passes on what is high enough; the stream handler
 * then merges metadata, adds the local time and writes the line under one lock shared by every
 * descriptor. NRTLogger forwards to a stream handler on standard output, and its reported level
 * gives way to a process-wide override that has its own lock.
 */
#include "NerithKit/utils/NRTLog.h"

#include <ctime>
#include <unistd.h>

#include "NerithKit/utils/FileUtils.h"

namespace nerith {
namespace {

std::string localTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    // localtime_r fills this local struct; plain localtime returns a shared buffer that another
    // thread could overwrite.
    localtime_r(&now, &local);
    char buffer[64];
    // strftime returns the length without the terminating null, which is just what the string
    // constructor needs.
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
    return std::string(buffer, n);
}

// One whole line at a time, however many threads log.
void writeLine(int fd, const std::string& text) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    writeAll(fd, text);
}

std::mutex& overrideLock() {
    static std::mutex lock;
    return lock;
}

// Read and write this only while holding overrideLock(). Empty means that no override is set and
// each instance's own level counts.
std::optional<LogLevel>& overrideLogLevel() {
    static std::optional<LogLevel> level;
    return level;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::critical: return "critical";
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer.
    return "info";
}

// Changes a copy of the map and hands the whole map back through the virtual setter, so a subclass
// only has to supply metadata() and setMetadata().
void LogHandler::setMetadataValue(const std::string& key, std::optional<std::string> value) {
    LogMetadata all = metadata();
    if (value) {
        all[key] = std::move(*value);
    } else {
        all.erase(key);
    }
    setMetadata(std::move(all));
}

std::optional<std::string> LogHandler::metadataValue(const std::string& key) const {
    LogMetadata all = metadata();
    auto it = all.find(key);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

StreamLogHandler::StreamLogHandler(int fd, std::string label, LogLevel level)
    : fd_(fd), label_(std::move(label)), level_(level) {}

std::string StreamLogHandler::formatLine(std::string_view timestamp, LogLevel level, std::string_view label,
                                         const LogMetadata& metadata, std::string_view source,
                                         std::string_view message) {
    std::string line;
    line.append(timestamp).append(" ").append(logLevelName(level)).append(" ").append(label).append(" :");
    // The map is sorted by key, so b=2 and a=1 come out as " a=1 b=2" whatever the order of
    // insertion. With no metadata the label is followed by " : [source]".
    for (const auto& [key, value] : metadata) line.append(" ").append(key).append("=").append(value);
    line.append(" [").append(source).append("] ").append(message).append("\n");
    return line;
}

void StreamLogHandler::log(LogLevel level, std::string_view message, const LogMetadata& metadata,
                           std::string_view source) {
    LogMetadata merged = metadata_;
    // A value given with the message replaces the handler's value for the same key, in this line
    // only.
    for (const auto& [key, value] : metadata) merged[key] = value;
    writeLine(fd_, formatLine(localTimestamp(), level, label_, merged, source, message));
}

void Logger::log(LogLevel level, std::string_view message, const LogMetadata& metadata,
                 std::string_view source) const {
    // This relies on the enumerators being declared from least to most severe: debug is below info
    // and is dropped by a handler at info. StreamLogHandler::log does not check the level itself,
    // so a direct call to it writes at any level.
    if (level < handler_->logLevel()) return;
    handler_->log(level, message, metadata, source);
}

const Logger& logger() {
    static const Logger instance("video.tarvik.nerith",
                                 std::make_shared<StreamLogHandler>(STDERR_FILENO, "video.tarvik.nerith"));
    return instance;
}

NRTLogger::NRTLogger(std::string label)
    : stdoutStream_(std::make_shared<StreamLogHandler>(STDOUT_FILENO, std::move(label))) {}

void NRTLogger::overrideGlobalLogLevel(LogLevel level) {
    std::lock_guard guard(overrideLock());
    overrideLogLevel() = level;
}

LogLevel NRTLogger::logLevel() const {
    std::lock_guard guard(overrideLock());
    // The override wins even when it is less severe than the instance's own level, which stays
    // stored but is not reported.
    return overrideLogLevel().value_or(logLevel_);
}

void NRTLogger::setLogLevel(LogLevel level) {
    logLevel_ = level;
    stdoutStream_->setLogLevel(level);
}

void NRTLogger::log(LogLevel level, std::string_view message, const LogMetadata& metadata,
                    std::string_view source) {
    stdoutStream_->log(level, message, metadata, source);
}

}  // namespace nerith
