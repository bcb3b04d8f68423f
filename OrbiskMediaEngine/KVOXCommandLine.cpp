/*
 * Turns command-line words into a command, turns a command back into words, and starts the run it
 * asks for. The kOptions table drives parsing: parse looks up a row by short or long name and
 * calls its apply function, and the usage and help texts are built from the same rows. run sets
 * the log level first, then either writes the clip preparse list and exits or hands the command to
 * performMediaRuns. The arguments method lists the options by hand, so a new option needs a line
 * there as well as a row in the table.
 */
#include "OrbiskMediaEngine/KVOXCommandLine.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "NerithKit/directory_parsing/DirectoryParser.h"
#include "NerithKit/directory_parsing/FileRepresentation.h"
#include "NerithKit/directory_parsing/JSONClipPreparseCoder.h"
#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/NRTLog.h"
#include "NerithKit/utils/UnicodeText.h"
#include "OrbiskMediaEngine/MediaRuns.h"
#include "platform/logging/NRTLogging.h"

namespace kvox {
namespace {

constexpr std::string_view kCommandName = "kvox";

// Decides whether an option reads a value and which rule a conversion error quotes. Flag and help
// read none; text accepts every value, even an empty one.
enum class ValueKind { text, flag, wholeNumber, seconds, help };

// Stores a converted value; false when the text does not convert to the option's type.
using ApplyValue = bool (*)(KVOXCommandLine&, std::string_view);

// One option of the command line. The apply function is null for help alone, which parse
// recognises by its kind and never applies.
struct OptionSpec {
    char shortName;
    std::string_view longName;
    ValueKind kind;
    std::string_view helpText;
    ApplyValue apply;
};

// A leading "+" is allowed once, before an unsigned number.
std::string_view withoutPlusSign(std::string_view text) {
    // from_chars takes a minus sign but no plus sign. "+5" becomes "5", while "+", "++5" and "+-5"
    // are left as they are and fail the conversion.
    if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

// Reads into 64 bits and then checks the range: "2147483648" converts but is refused as above
// INT32_MAX, and "0" is refused as below 1. In "12px" the conversion stops before the end of the
// text, which is refused too.
std::optional<int32_t> positiveWholeNumber(std::string_view text) {
    text = withoutPlusSign(text);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < 1 || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// from_chars also accepts "inf" and "nan", so isfinite is needed to refuse them. "-1.5" passes;
// "1e99" is out of range for a float and gives an error.
std::optional<float> finiteNumber(std::string_view text) {
    text = withoutPlusSign(text);
    float value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The source option must stay first, because parse names kOptions[0] when no source was given. The
// order of the rows is also the order in the usage and help texts. Each -s adds a path, while a
// repeated value option replaces the earlier value. A number that does not convert empties its
// field and returns false.
constexpr OptionSpec kOptions[] = {
    {'s', "sourceFile", ValueKind::text, "Path to Source File(s)",
     [](KVOXCommandLine& c, std::string_view v) { c.sourceFiles.emplace_back(v); return true; }},
    {'d', "destFile", ValueKind::text, "Path to output folder",
     [](KVOXCommandLine& c, std::string_view v) { c.destFile = std::string(v); return true; }},
    {'m', "metadataDestination", ValueKind::text, "Path for Metadata XML output",
     [](KVOXCommandLine& c, std::string_view v) { c.metadataDestination = std::string(v); return true; }},
    {'t', "generateThumbs", ValueKind::flag, "Create Thumbs",
     [](KVOXCommandLine& c, std::string_view) { c.generateThumbs = true; return true; }},
    {'x', "thumb-size", ValueKind::wholeNumber, "Max dimension For thumbs (default 320)",
     [](KVOXCommandLine& c, std::string_view v) { return (c.thumbSize = positiveWholeNumber(v)).has_value(); }},
    {'c', "thumb-count", ValueKind::wholeNumber, "Max thumbnail count",
     [](KVOXCommandLine& c, std::string_view v) { return (c.thumbCount = positiveWholeNumber(v)).has_value(); }},
    {'o', "thumb-offset", ValueKind::seconds, "Thumbnail offset from clip ends (seconds)",
     [](KVOXCommandLine& c, std::string_view v) { return (c.thumbOffset = finiteNumber(v)).has_value(); }},
    {'l', "logginglevel", ValueKind::text, "Logging level {error/warning/info} (default error)",
     [](KVOXCommandLine& c, std::string_view v) { c.logginglevel = std::string(v); return true; }},
    {'z', "clip-preparse-destination", ValueKind::text, "Path for clip preparse and span detection json output",
     [](KVOXCommandLine& c, std::string_view v) { c.clipPreparseDestination = std::string(v); return true; }},
    {'7', "rec709", ValueKind::flag, "Apply rec709 transform to thumbnail",
     [](KVOXCommandLine& c, std::string_view) { c.rec709 = true; return true; }},
    {'a', "apply-lut", ValueKind::text, "Apply LUT to thumbnail (cube 3d only currently)",
     [](KVOXCommandLine& c, std::string_view v) { c.applyLUT = std::string(v); return true; }},
    {'h', "help", ValueKind::help, "Show this help and exit", nullptr},
};

bool takesValue(const OptionSpec& option) {
    return option.kind != ValueKind::flag && option.kind != ValueKind::help;
}

// "-x <thumb-size>" for a value option, "-t" for a flag.
std::string synopsis(const OptionSpec& option) {
    // The braces make a string of these two characters; parentheses would select the constructor
    // that repeats one character a number of times.
    std::string text{'-', option.shortName};
    if (takesValue(option)) text.append(" <").append(option.longName).append(">");
    return text;
}

const OptionSpec* optionWithShortName(char name) {
    for (const OptionSpec& option : kOptions) {
        if (option.shortName == name) return &option;
    }
    return nullptr;
}

const OptionSpec* optionWithLongName(std::string_view name) {
    for (const OptionSpec& option : kOptions) {
        if (option.longName == name) return &option;
    }
    return nullptr;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Just the two number kinds get here, since the apply functions of text options always return
// true. A new kind that can fail needs its own wording, or its error would say "a finite number".
std::string conversionRule(ValueKind kind) {
    return kind == ValueKind::wholeNumber ? "a whole number from 1 to 2147483647" : "a finite number";
}

// The tool ends right after the clip list is written; freeing a card's tree node by node
// would cost more than the rest of the exit, so the last tree is left for the exit to drop.
void keepUntilExit(nerith::FileRepresentation tree) {
    // The vector is allocated and never deleted, so no static destructor frees the trees during
    // the exit.
    static auto* const kept = new std::vector<nerith::FileRepresentation>();
    kept->push_back(std::move(tree));
}

// Discovers the clips of every source, each tree by itself, and writes them as one list.
void writeClipPreparse(const std::vector<nerith::FileURL>& sources, std::string_view destinationPath) {
    // Resolved before any source is read, so a path that cannot be used costs no discovery.
    const std::optional<nerith::FileURL> destination = nerith::FileURL::fromUserPath(destinationPath);
    if (!destination) {
        nerith::printLine("ERROR: can't write preparse JSON.");
        nerith::logger().error("can't write preparse JSON: " + std::string(destinationPath) + ": " +
                               std::string(KVOXCommandLine::kUnresolvablePath));
        return;
    }
    // Each clip goes to the document as it is found; a write failure is reported once
    // discovery has printed its own lines.
    nerith::ClipPreparseStream document(*destination);
    for (size_t index = 0; index < sources.size(); ++index) {
        nerith::FileRepresentation tree = nerith::FileRepresentation::wrapFileURL(sources[index]);
        nerith::DirectoryParsersFactory::parseRepresentation(
            tree, nerith::DirectoryParserOptions::all(), [&document](const nerith::ClipItem& clip) { document.add(clip); });
        // Moved only after parsing is done with the tree. Earlier trees go out of scope at the end
        // of their pass, so the loop holds one at a time; with three sources only the one at index
        // 2 is kept.
        if (index + 1 == sources.size()) keepUntilExit(std::move(tree));
    }
    // Also reached when the source list is empty, as the loop then does nothing.
    try {
        document.finish();
    } catch (const std::exception& error) {
        nerith::printLine("ERROR: can't write preparse JSON.");
        nerith::logger().error(std::string("can't write preparse JSON: ") + error.what());
    }
}

}  // namespace

// Tests each word as a long option, a two-character short option, a longer word with one dash, and
// last a stray argument. Reading goes on after an error so that a later help option is still seen.
// Values applied around an error do no harm, because the command is returned only when there was
// none.
KVOXCommandLine::ParseResult KVOXCommandLine::parse(std::span<const std::string_view> arguments) {
    KVOXCommandLine command;
    std::optional<UsageError> firstError;
    bool helpRequested = false;
    // Keeps the first message only, so errors that follow from an earlier one do not replace it.
    auto fail = [&firstError](std::string message) {
        if (!firstError) firstError = UsageError{std::move(message)};
    };

    for (size_t index = 0; index < arguments.size(); ++index) {
        std::string_view word = arguments[index];
        const OptionSpec* option = nullptr;
        std::optional<std::string_view> joinedValue;  // only "--name=value"

        // A lone "--" fails this test and goes on to the short options, where no row has the name
        // "-", so it is an unknown option. A lone "-" or an empty word ends up as an unexpected
        // argument.
        if (word.starts_with("--") && word.size() > 2) {
            std::string_view name = word.substr(2);
            // Splits at the first equals sign, so "--apply-lut=a=b.cube" gives the value
            // "a=b.cube". "--apply-lut=" gives an empty value, which still counts as present and
            // does not take the next word.
            if (size_t equals = name.find('='); equals != std::string_view::npos) {
                joinedValue = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
            option = optionWithLongName(name);
        } else if (word.starts_with("-") && word.size() == 2) {
            option = optionWithShortName(word[1]);
        } else if (word.starts_with("-") && word.size() > 2 && !word.starts_with("--")) {
            // "-x320" gets the hint that the value is a separate word. "-t7" is an unknown option,
            // as flags cannot be combined.
            if (const OptionSpec* named = optionWithShortName(word[1]); named && takesValue(*named)) {
                fail("The value of " + quoted(synopsis(*named)) + " is the next word, not joined to it: " +
                     quoted(word));
            } else {
                fail("Unknown option " + quoted(word));
            }
            continue;
        } else {
            fail("Unexpected argument " + quoted(word));
            continue;
        }

        if (!option) {
            fail("Unknown option " + quoted(word));
            continue;
        }
        if (!takesValue(*option)) {
            if (joinedValue) {
                fail("Option " + quoted("--" + std::string(option->longName)) + " takes no value");
            } else if (option->kind == ValueKind::help) {
                helpRequested = true;
            } else {
                option->apply(command, {});
            }
            continue;
        }

        std::string_view value;
        if (joinedValue) {
            value = *joinedValue;
        } else if (index + 1 < arguments.size()) {
            // The next word is taken whatever it looks like: "-o -2.5" gives a negative offset,
            // and "-d -h" names a folder "-h" without asking for help. The index moves on even if
            // the conversion then fails, so the value is not read again as an option.
            value = arguments[++index];
        } else {
            fail("Missing value for " + quoted(synopsis(*option)));
            continue;
        }
        if (!option->apply(command, value)) {
            fail("The value " + quoted(value) + " is invalid for " + quoted(synopsis(*option)) + ": expected " +
                 conversionRule(option->kind));
        }
    }

    // The order of these tests sets which result wins. The missing source comes last, so a lone
    // "-s" is reported as lacking its value, not as a missing argument.
    if (helpRequested) return HelpRequest{};
    if (firstError) return *firstError;
    if (command.sourceFiles.empty()) return UsageError{"Missing expected argument " + quoted(synopsis(kOptions[0]))};
    return command;
}

std::string KVOXCommandLine::usageLine() {
    std::string line(kCommandName);
    for (const OptionSpec& option : kOptions) {
        if (option.kind == ValueKind::help) continue;
        // The source option is required and can be repeated, so it stands without brackets: "kvox
        // -s <sourceFile> ... [-d <destFile>]".
        if (option.shortName == 's') {
            line.append(" ").append(synopsis(option)).append(" ...");
        } else {
            line.append(" [").append(synopsis(option)).append("]");
        }
    }
    return line;
}

std::vector<std::string> KVOXCommandLine::helpLines() {
    constexpr size_t helpColumn = 34;
    std::vector<std::string> lines{std::string(configuration.abstract), "", "Usage: " + usageLine(), "", "Options:"};
    for (const OptionSpec& option : kOptions) {
        std::string names = "  -" + std::string(1, option.shortName) + ", --" + std::string(option.longName);
        if (takesValue(option)) names.append(" <").append(option.longName).append(">");
        // Names need two spaces before the help text. "  -x, --thumb-size <thumb-size>" has 31
        // characters, and 33 fits within 34, so the help text shares its line. The thumb-count
        // names have 33, and 35 does not fit, so they get a line of their own.
        if (names.size() + 2 > helpColumn) {
            lines.push_back(std::move(names));
            // Puts the moved-from string into a known empty state, so the resize below yields 34
            // spaces.
            names.clear();
        }
        names.resize(helpColumn, ' ');
        lines.push_back(names.append(option.helpText));
    }
    return lines;
}

std::optional<int> KVOXCommandLine::logLevelNamed(std::string_view name) {
    std::string lowered = nerith::text::lowercased(name);
    if (lowered == "error") return 3;
    if (lowered == "warning") return 5;
    if (lowered == "info") return 7;
    return std::nullopt;
}

// Writes short names with each value as a separate word, because parse refuses a value joined to a
// short name. A value that begins with a dash survives, as parse takes the word after a value
// option unchecked.
std::vector<std::string> KVOXCommandLine::arguments() const {
    std::vector<std::string> words;
    const auto option = [&words](const char* name, const std::optional<std::string>& value) {
        if (value) words.insert(words.end(), {name, *value});
    };
    // The shortest text that reads back as the same number, so an offset of 0.1f is written as
    // "0.1" and loses nothing on the way back.
    const auto number = [](auto value) {
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    };
    for (const std::string& source : sourceFiles) words.insert(words.end(), {"-s", source});
    option("-d", destFile);
    option("-m", metadataDestination);
    if (generateThumbs) words.push_back("-t");
    if (thumbSize) words.insert(words.end(), {"-x", number(*thumbSize)});
    if (thumbCount) words.insert(words.end(), {"-c", number(*thumbCount)});
    if (thumbOffset) words.insert(words.end(), {"-o", number(*thumbOffset)});
    option("-l", logginglevel);
    option("-z", clipPreparseDestination);
    if (rec709) words.push_back("-7");
    option("-a", applyLUT);
    return words;
}

std::vector<nerith::FileURL> KVOXCommandLine::sourceURLs() const {
    std::vector<nerith::FileURL> urls;
    urls.reserve(sourceFiles.size());
    for (const std::string& path : sourceFiles) {
        // The result can be shorter than sourceFiles, or empty, even though parse asks for at
        // least one source.
        if (std::optional<nerith::FileURL> url = resolvedPath(path)) urls.push_back(std::move(*url));
    }
    return urls;
}

std::optional<nerith::FileURL> KVOXCommandLine::resolvedPath(std::string_view path) {
    std::optional<nerith::FileURL> url = nerith::FileURL::fromUserPath(path);
    if (!url) {
        // Escaped so that a quote or line feed in the path cannot break up the printed line.
        nerith::printLine("The path \"" + nerith::jsonEscaped(path) + "\" could not be resolved: " +
                          std::string(kUnresolvablePath));
    }
    return url;
}

void KVOXCommandLine::run() const {
    // A reader of standard output that goes away must not end the tool.
    std::signal(SIGPIPE, SIG_IGN);

    if (logginglevel) {
        // Checked before any source is touched; an unknown level name ends the process here with
        // status 0.
        std::optional<int> level = logLevelNamed(*logginglevel);
        if (!level) {
            nerith::printLine("ERROR: bad value for loggingLevel.");
            std::exit(EXIT_SUCCESS);
        }
        platform::NRTLogging::setLogLevel(*level);
    }

    // This option takes the whole run: the metadata and thumbnail options are not looked at, and
    // the exit keeps control from reaching performMediaRuns.
    if (clipPreparseDestination) {
        writeClipPreparse(sourceURLs(), *clipPreparseDestination);
        std::exit(EXIT_SUCCESS);
    }

    performMediaRuns(*this);
}

}  // namespace kvox
