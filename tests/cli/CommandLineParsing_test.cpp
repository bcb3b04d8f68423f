/*
 * Checks how KVOXCommandLine turns words into options, a help request or a usage error, and how
 * options turn back into words. `parse` passes the words on, while `accepted` and `isUsageError`
 * narrow its three-way result, so that a test states little more than words and outcome. Tables of
 * cases fix the number rules, the refusals, the reach of help and the log level names. The last
 * test sends a command through arguments() and parses it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "OrbiskMediaEngine/KVOXCommandLine.h"

using kvox::KVOXCommandLine;

namespace {

// Taking a vector lets a test write its words as a braced list. The views own no text, so the
// words must stay alive during the call; string literals do.
KVOXCommandLine::ParseResult parse(std::vector<std::string_view> arguments) {
    return KVOXCommandLine::parse(arguments);
}

// Brackets make empty words and spaces visible in a failure text: `-s` and an empty word give
// `[-s][]`.
std::string joined(const std::vector<std::string_view>& arguments) {
    std::string text;
    for (std::string_view word : arguments) text.append("[").append(word).append("]");
    return text;
}

// The options of an accepted command line; fails the test for help or a usage error.
KVOXCommandLine accepted(std::vector<std::string_view> arguments) {
    KVOXCommandLine::ParseResult result = parse(arguments);
    if (const auto* error = std::get_if<KVOXCommandLine::UsageError>(&result)) {
        // ADD_FAILURE records the failure without leaving the function, which a fatal assertion
        // could not do here because it returns no value. The caller then gets default options, so
        // its own checks may fail as well.
        ADD_FAILURE() << joined(arguments) << " refused: " << error->message;
    } else if (std::holds_alternative<KVOXCommandLine::HelpRequest>(result)) {
        ADD_FAILURE() << joined(arguments) << " read as help";
    } else {
        return std::get<KVOXCommandLine>(result);
    }
    return {};
}

// A help request counts as no usage error, so it gives false just as an accepted command line
// does.
bool isUsageError(std::vector<std::string_view> arguments) {
    return std::holds_alternative<KVOXCommandLine::UsageError>(parse(std::move(arguments)));
}

}  // namespace

TEST(KVOXCommandLineParse, ShortNamesFillEveryProperty) {
    // `-t` and `-7` take no value, so the word after each is read as the next option. The second
    // `-s` adds to the list instead of replacing the first, and the order is kept.
    KVOXCommandLine c = accepted({"-s", "a", "-d", "out", "-m", "meta.json", "-t", "-x", "640", "-c", "4", "-o",
                                  "1.5", "-l", "info", "-z", "clips.json", "-7", "-a", "look.cube", "-s", "b"});
    EXPECT_EQ(c.sourceFiles, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.destFile, "out");
    EXPECT_EQ(c.metadataDestination, "meta.json");
    EXPECT_TRUE(c.generateThumbs);
    EXPECT_EQ(c.thumbSize, 640);
    EXPECT_EQ(c.thumbCount, 4);
    EXPECT_EQ(c.thumbOffset, 1.5f);
    EXPECT_EQ(c.logginglevel, "info");
    EXPECT_EQ(c.clipPreparseDestination, "clips.json");
    EXPECT_TRUE(c.rec709);
    EXPECT_EQ(c.applyLUT, "look.cube");
}

TEST(KVOXCommandLineParse, LongNamesAlsoTakeJoinedValues) {
    KVOXCommandLine c = accepted({"--sourceFile", "a", "--sourceFile=b", "--destFile", "out",
                                  "--metadataDestination=meta.json", "--generateThumbs", "--thumb-size=640",
                                  "--thumb-count", "4", "--thumb-offset=-2", "--logginglevel", "Warning",
                                  "--clip-preparse-destination=", "--rec709", "--apply-lut", "look.cube"});
    EXPECT_EQ(c.sourceFiles, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.destFile, "out");
    EXPECT_EQ(c.metadataDestination, "meta.json");
    EXPECT_TRUE(c.generateThumbs);
    EXPECT_EQ(c.thumbSize, 640);
    EXPECT_EQ(c.thumbCount, 4);
    EXPECT_EQ(c.thumbOffset, -2.0f);
    EXPECT_EQ(c.logginglevel, "Warning");
    // Nothing after the `=` still counts as a value, an empty one, which is different from leaving
    // the option out.
    EXPECT_EQ(c.clipPreparseDestination, "");
    EXPECT_TRUE(c.rec709);
    EXPECT_EQ(c.applyLUT, "look.cube");
}

TEST(KVOXCommandLineParse, OmittedOptionsStayEmpty) {
    KVOXCommandLine c = accepted({"-s", "a"});
    // A single value among these would make the whole expression true, so one check covers them
    // all, though a failure does not tell which one was set.
    EXPECT_FALSE(c.destFile || c.metadataDestination || c.thumbSize || c.thumbCount || c.thumbOffset ||
                 c.logginglevel || c.clipPreparseDestination || c.applyLUT);
    EXPECT_FALSE(c.generateThumbs);
    EXPECT_FALSE(c.rec709);
}

TEST(KVOXCommandLineParse, ValueIsTheNextWordEvenWithADash) {
    // An option that needs a value takes the next word whatever it looks like. So `-s -h` names a
    // source called `-h` and asks for no help, and `-x320`, refused where an option is expected,
    // is a plain source name here.
    KVOXCommandLine c = accepted({"-s", "-h", "-o", "-1", "-d", "--help", "-a", "-", "-s", "-x320"});
    EXPECT_EQ(c.sourceFiles, (std::vector<std::string>{"-h", "-x320"}));
    EXPECT_EQ(c.thumbOffset, -1.0f);
    EXPECT_EQ(c.destFile, "--help");
    EXPECT_EQ(c.applyLUT, "-");
}

TEST(KVOXCommandLineParse, RepeatedSingleValueOptionKeepsTheLast) {
    // Unlike `-s`, which collects, a later `-x` overwrites the earlier one: 100, then 200, leaves
    // 200.
    EXPECT_EQ(accepted({"-s", "a", "-x", "100", "-x", "200"}).thumbSize, 200);
}

TEST(KVOXCommandLineParse, WholeNumberRule) {
    struct Case { std::string_view text; std::optional<int32_t> value; };
    // An empty value means the text must be refused. Accepted are digits after at most one plus
    // sign, from 1 to 2147483647, the largest int32_t; leading zeros do no harm, so "007" is 7.
    // One more, 2147483648, is refused, and so is a number too long even for 64 bits, so overflow
    // must not wrap round into the range.
    const Case cases[] = {
        {"320", 320}, {"1", 1}, {"+5", 5}, {"007", 7}, {"2147483647", 2147483647},
        {"0", {}}, {"-1", {}}, {"2147483648", {}}, {"99999999999999999999", {}}, {"abc", {}}, {"3.5", {}},
        {"1e3", {}}, {" 5", {}}, {"5 ", {}}, {"", {}}, {"+", {}}, {"++5", {}}, {"+-5", {}}, {"0x10", {}},
        {"\xD9\xA3", {}},  // an Arabic-Indic digit
    };
    for (const Case& c : cases) {
        // Size and count follow the same rule, so each text is tried with both options.
        for (std::string_view option : {"-x", "-c"}) {
            if (c.value) {
                KVOXCommandLine line = accepted({"-s", "a", option, c.text});
                EXPECT_EQ(option == "-x" ? line.thumbSize : line.thumbCount, c.value) << option << " " << c.text;
            } else {
                EXPECT_TRUE(isUsageError({"-s", "a", option, c.text})) << option << " [" << c.text << "]";
            }
        }
    }
}

TEST(KVOXCommandLineParse, FiniteNumberRule) {
    struct Case { std::string_view text; std::optional<float> value; };
    // Zero and negative numbers are allowed here, unlike for whole numbers, and so are fractions
    // and exponents. "3.4028234e38" still fits a float, while "1e39" is beyond the largest one and
    // is refused instead of becoming infinity. The comparison is exact, so "0.1" must round to the
    // same float as the literal `0.1f`.
    const Case cases[] = {
        {"1.5", 1.5f}, {"-1", -1.0f}, {"0", 0.0f}, {"+0.25", 0.25f}, {".5", 0.5f}, {"1e3", 1000.0f},
        {"3.4028234e38", 3.4028234e38f}, {"0.1", 0.1f},
        {"inf", {}}, {"-inf", {}}, {"nan", {}}, {"1e39", {}}, {"abc", {}}, {"", {}}, {"1,5", {}}, {"1.5s", {}},
        {"0x10", {}}, {" 1", {}}, {"+-1", {}},
    };
    for (const Case& c : cases) {
        KVOXCommandLine::ParseResult result = parse({"-s", "a", "-o", c.text});
        if (c.value) {
            // This has to be a fatal check: std::get on the next line throws when the result holds
            // something else. It also ends the test, so later cases are not tried.
            ASSERT_TRUE(std::holds_alternative<KVOXCommandLine>(result)) << c.text;
            EXPECT_EQ(std::get<KVOXCommandLine>(result).thumbOffset, c.value) << c.text;
        } else {
            EXPECT_TRUE(std::holds_alternative<KVOXCommandLine::UsageError>(result)) << "[" << c.text << "]";
        }
    }
}

TEST(KVOXCommandLineParse, UsageErrors) {
    // Cases that are not about `-s` itself carry a proper `-s a`, so a missing source cannot be
    // what gets them refused.
    const std::vector<std::vector<std::string_view>> cases = {
        {},                                  // no -s
        {"-t", "-z", "out.json"},            // still no -s
        {"-s"},                              // missing value
        {"-s", "a", "-x"},                   // missing value at the end
        {"-s", "a", "b"},                    // unexpected extra argument
        {"stray", "-s", "a"},                // positional before the options
        {"-x320", "-s", "a"},                // value joined to a short name
        {"-sa"},                             // likewise for -s
        {"-s", "a", "-q"},                   // unknown short option
        {"-s", "a", "--thumbSize", "3"},     // unknown long option (the spelling is thumb-size)
        {"-s", "a", "-S", "b"},              // names are case-sensitive
        {"-s", "a", "-t7"},                  // no bundling of short flags
        {"-s", "a", "--rec709=yes"},         // a flag takes no value
        {"-s", "a", "-"},                    // a lone dash is an argument
        {"-s", "a", "--"},                   // no end-of-options marker
    };
    for (const auto& arguments : cases) EXPECT_TRUE(isUsageError(arguments)) << joined(arguments);
}

TEST(KVOXCommandLineParse, UsageErrorNamesTheFault) {
    auto message = [](std::vector<std::string_view> arguments) {
        // If the words were accepted or read as help, std::get throws and the test fails.
        return std::get<KVOXCommandLine::UsageError>(parse(std::move(arguments))).message;
    };
    // Only the part that names the fault is looked for, so the wording around it may change.
    EXPECT_NE(message({}).find("-s <sourceFile>"), std::string::npos);
    EXPECT_NE(message({"-s", "a", "b"}).find("'b'"), std::string::npos);
    EXPECT_NE(message({"-s", "a", "-x", "abc"}).find("'abc'"), std::string::npos);
    EXPECT_NE(message({"-x320", "-s", "a"}).find("-x320"), std::string::npos);
    // The first fault is the one reported.
    EXPECT_NE(message({"-s", "a", "-q", "-x", "abc"}).find("-q"), std::string::npos);
}

TEST(KVOXCommandLineParse, HelpWinsWhereverItStands) {
    // Help wins over faults on either side of it: `-q -h stray` has an unknown option before and
    // an extra argument after. A parser therefore cannot return at the first fault; it must read
    // on in case help follows. It needs no `-s` either.
    const std::vector<std::vector<std::string_view>> cases = {
        {"-h"}, {"--help"}, {"-s", "a", "-h"}, {"-x", "abc", "--help"}, {"-q", "-h", "stray"},
    };
    for (const auto& arguments : cases) {
        EXPECT_TRUE(std::holds_alternative<KVOXCommandLine::HelpRequest>(parse(arguments))) << joined(arguments);
    }
}

TEST(KVOXCommandLineLogLevel, NamesCompareLowerCasedAndUntrimmed) {
    struct Case { std::string_view name; std::optional<int> level; };
    // The whole name is lower-cased before it is compared, so "InFo" gives 7. Spaces are not
    // trimmed, and neither a shortened name nor the number itself is taken. The command line keeps
    // the name as typed, as "Warning" shows above.
    const Case cases[] = {
        {"error", 3}, {"ERROR", 3}, {"warning", 5}, {"Warning", 5}, {"WARNING", 5}, {"info", 7}, {"InFo", 7},
        {"debug", {}}, {"", {}}, {" info", {}}, {"info ", {}}, {"errors", {}}, {"warn", {}}, {"3", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(KVOXCommandLine::logLevelNamed(c.name), c.level) << "[" << c.name << "]";
}

TEST(KVOXCommandLineParse, ArgumentsParseBackToTheSameCommand) {
    // Long and short names are mixed, and "b b" holds a space, so it must come back as one word.
    // -1.5 has an exact float value, so it can be compared after going through text.
    const std::vector<std::string_view> words = {"-s", "a", "--sourceFile", "b b", "-d", "out", "-m", "m.json", "-t",
                                                 "-x", "640", "-c", "4", "-o", "-1.5", "-l", "Info", "-7", "-a", "x.cube"};
    auto parsed = kvox::KVOXCommandLine::parse(words);
    ASSERT_TRUE(std::holds_alternative<kvox::KVOXCommandLine>(parsed));
    const auto& command = std::get<kvox::KVOXCommandLine>(parsed);
    const std::vector<std::string> again = command.arguments();
    // These views point into the strings of `again`, which must stay alive and unchanged while
    // they are parsed.
    const std::vector<std::string_view> againViews(again.begin(), again.end());
    auto reparsed = kvox::KVOXCommandLine::parse(againViews);
    ASSERT_TRUE(std::holds_alternative<kvox::KVOXCommandLine>(reparsed));
    const auto& second = std::get<kvox::KVOXCommandLine>(reparsed);
    EXPECT_EQ(second.sourceFiles, command.sourceFiles);
    EXPECT_EQ(second.thumbOffset, command.thumbOffset);
    EXPECT_EQ(second.thumbCount, command.thumbCount);
    EXPECT_EQ(second.thumbSize, command.thumbSize);
    EXPECT_EQ(second.logginglevel, command.logginglevel);
    EXPECT_EQ(second.applyLUT, command.applyLUT);
    EXPECT_EQ(second.rec709, command.rec709);
    EXPECT_EQ(second.generateThumbs, command.generateThumbs);
    // The written form must be stable: writing the reparsed command gives the same words again.
    // They are not compared with `words`, as the same option can be spelled with its short or its
    // long name.
    EXPECT_EQ(second.arguments(), again);
}
