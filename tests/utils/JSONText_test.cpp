#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "NerithKit/utils/JSONWriter.h"
#include "NerithKit/utils/LineSink.h"

// Texts written as JSON are valid UTF-8 whatever bytes they came from: each ill-formed
// sequence becomes one U+FFFD, well-formed text is kept, and a strict parser reads the result.
TEST(JSONText, IllFormedUTF8BecomesReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* label;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ascii", "clip/01", "clip/01"},
        {"well-formed", "\xC3\xA9t\xC3\xA9 \xE2\x80\xAE \xF0\x9F\x8E\xA5", "\xC3\xA9t\xC3\xA9 \xE2\x80\xAE \xF0\x9F\x8E\xA5"},
        {"latin-1 byte", "caf\xE9.mov", "caf" + r + ".mov"},
        {"lone continuation bytes", "a\x80\xBF" "b", "a" + r + r + "b"},
        {"truncated sequence at the end", "a\xE2\x82", "a" + r},
        {"truncated sequence before ascii", "\xF0\x9F\x8E" "x", r + "x"},
        {"overlong", "\xC0\xAF", r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"invalid lead byte", "\xFF", r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nerith::jsonEscaped(c.in), c.out) << c.label;

        nerith::JSONWriter writer;
        writer.beginObject();
        writer.key(c.in);
        writer.value(c.in);
        writer.endObject();
        const std::string document = writer.take();
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(document)) << c.label;
        ASSERT_TRUE(parsed.contains(c.out)) << c.label;
        EXPECT_EQ(parsed[c.out], c.out) << c.label;
    }
}

// Strings are written exactly so: "\/" for every slash, short escapes where JSON has them,
// \u00XX for other control characters; an escape late in a long path is still found.
TEST(JSONText, EscapesAreWrittenExactly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"/V/CARD/A001.MOV", R"("\/V\/CARD\/A001.MOV")"},
        {"/V/CARD/say \"hi\"\\.mov", R"("\/V\/CARD\/say \"hi\"\\.mov")"},
        {"tab\there\nnew\rret\bbs\fff", R"("tab\there\nnew\rret\bbs\fff")"},
        {std::string("nul\0one\x01\x1F", 9), R"("nul\u0000one\u0001\u001f")"},
        {"del\x7F~", "\"del\x7F~\""},
        {"/caf\xC3\xA9/x", "\"\\/caf\xC3\xA9\\/x\""},
    };
    for (const auto& [in, out] : cases) {
        nerith::JSONWriter writer;
        writer.value(in);
        EXPECT_EQ(writer.take(), out) << in;
    }
}
