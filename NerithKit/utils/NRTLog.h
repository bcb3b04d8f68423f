#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace nerith {

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

std::string_view logLevelName(LogLevel level);

using LogMetadata = std::map<std::string, std::string>;

// One destination of log messages with its own level and metadata.
class LogHandler {
public:
    virtual ~LogHandler() = default;
    virtual void log(LogLevel level, std::string_view message, const LogMetadata& metadata,
                     std::string_view source) = 0;
    virtual LogLevel logLevel() const = 0;
    virtual void setLogLevel(LogLevel level) = 0;
    virtual LogMetadata metadata() const = 0;
    virtual void setMetadata(LogMetadata metadata) = 0;
    // Writing an empty value removes the key.
    void setMetadataValue(const std::string& key, std::optional<std::string> value);
    std::optional<std::string> metadataValue(const std::string& key) const;
};

// Writes one line per message to a file descriptor:
// "<local time> <level> <label> : <key=value ...> [<source>] <message>".
class StreamLogHandler final : public LogHandler {
public:
    StreamLogHandler(int fd, std::string label, LogLevel level = LogLevel::info);
    void log(LogLevel level, std::string_view message, const LogMetadata& metadata,
             std::string_view source) override;
    LogLevel logLevel() const override { return level_; }
    void setLogLevel(LogLevel level) override { level_ = level; }
    LogMetadata metadata() const override { return metadata_; }
    void setMetadata(LogMetadata metadata) override { metadata_ = std::move(metadata); }

    static std::string formatLine(std::string_view timestamp, LogLevel level, std::string_view label,
                                  const LogMetadata& metadata, std::string_view source,
                                  std::string_view message);

private:
    int fd_;
    std::string label_;
    LogLevel level_;
    LogMetadata metadata_;
};

// A labelled logger in front of one handler; messages below the handler's level are dropped.
class Logger {
public:
    Logger(std::string label, std::shared_ptr<LogHandler> handler)
        : label_(std::move(label)), handler_(std::move(handler)) {}
    const std::string& label() const { return label_; }
    LogHandler& handler() const { return *handler_; }

    void log(LogLevel level, std::string_view message, const LogMetadata& metadata = {},
             std::string_view source = "NerithKit") const;
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }

private:
    std::string label_;
    std::shared_ptr<LogHandler> handler_;
};

// The media module's logger, "video.tarvik.nerith", writing to standard error from info up.
const Logger& logger();

// A handler that writes to standard output and whose level a process-wide override can
// replace for every instance at once. Part of the module's interface; the tool installs none.
class NRTLogger final : public LogHandler {
public:
    explicit NRTLogger(std::string label);
    static NRTLogger shared(std::string label) { return NRTLogger(std::move(label)); }
    static void overrideGlobalLogLevel(LogLevel level);

    void log(LogLevel level, std::string_view message, const LogMetadata& metadata,
             std::string_view source) override;
    LogLevel logLevel() const override;
    void setLogLevel(LogLevel level) override;
    LogMetadata metadata() const override { return metadata_; }
    void setMetadata(LogMetadata metadata) override { metadata_ = std::move(metadata); }

private:
    LogLevel logLevel_ = LogLevel::info;
    std::shared_ptr<StreamLogHandler> stdoutStream_;
    LogMetadata metadata_;
};

}  // namespace nerith
