#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NerithKit/utils/FileURL.h"

namespace kvox {

struct CommandConfiguration {
    std::string_view abstract;
};

// The root command: the tool's options as the command line gives them.
struct KVOXCommandLine {
    std::vector<std::string> sourceFiles;            // -s, one per occurrence, in order; at least one
    std::optional<std::string> destFile;             // -d
    std::optional<std::string> metadataDestination;  // -m
    bool generateThumbs = false;                     // -t
    std::optional<int32_t> thumbSize;                // -x, 1 ... INT32_MAX
    std::optional<int32_t> thumbCount;               // -c, 1 ... INT32_MAX
    std::optional<float> thumbOffset;                // -o, finite
    std::optional<std::string> logginglevel;         // -l
    std::optional<std::string> clipPreparseDestination;  // -z
    bool rec709 = false;                             // -7
    std::optional<std::string> applyLUT;             // -a

    static constexpr CommandConfiguration configuration{"KVOX - Orbisk Media Engine"};

    struct HelpRequest {};
    struct UsageError {
        std::string message;
    };
    using ParseResult = std::variant<KVOXCommandLine, HelpRequest, UsageError>;

    // Reads the arguments (without the program name). Help wins over every usage error.
    static ParseResult parse(std::span<const std::string_view> arguments);
    // The one-line synopsis and the full help text, each line without its line feed.
    static std::string usageLine();
    static std::vector<std::string> helpLines();

    // The logging framework's level for an -l value (3, 5, 7), compared lower-cased.
    static std::optional<int> logLevelNamed(std::string_view name);
    // The options as command-line words that parse back to this command.
    std::vector<std::string> arguments() const;
    // The -s values as file URLs, in command-line order; a path that cannot be resolved
    // prints its line (resolvedPath) and is left out.
    std::vector<nerith::FileURL> sourceURLs() const;
    // The file URL of a path given on the command line. A relative path while the working
    // folder cannot be found (it was deleted) prints `The path "<path>" could not be
    // resolved: ...` and gives nothing.
    static std::optional<nerith::FileURL> resolvedPath(std::string_view path);
    // Why resolvedPath gave nothing.
    static constexpr std::string_view kUnresolvablePath = "the working folder cannot be found";

    // Sets the process-wide state and performs the run the options choose; ends the process.
    [[noreturn]] void run() const;
};

}  // namespace kvox
