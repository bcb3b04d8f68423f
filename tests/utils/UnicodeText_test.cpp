/*
 * Checks the text helpers that count, cut, compare and repair UTF-8 by what a reader sees as
 * characters, not by bytes. Non-ASCII text is written as byte escapes, so the exact encoding under
 * test stays visible.
 */
#include <gtest/gtest.h>

#include "NerithKit/utils/UnicodeText.h"

using namespace nerith::text;

TEST(UnicodeText, GraphemesCaseAndDigits) {
    const std::string eAcuteDecomposed = "e\xCC\x81";  // e + combining acute: one character
    EXPECT_EQ(graphemeCount("GOPR"), 4u);
    // CR LF is a single grapheme, so the parts are a, CR LF and b.
    EXPECT_EQ(graphemeCount("a\r\nb"), 3u);
    EXPECT_EQ(graphemeCount("X" + eAcuteDecomposed + "Y"), 3u);
    EXPECT_EQ(graphemePrefix("GOPR1234", 4), "GOPR");
    EXPECT_EQ(graphemePrefix("GH", 4), "GH");
    EXPECT_EQ(graphemeSuffix("A" + eAcuteDecomposed + "_01", 4), eAcuteDecomposed + "_01");
    // Counting starts at 1 from the end: 1, 0, then _. Text shorter than the position gives an
    // empty string.
    EXPECT_EQ(graphemeFromEnd("A_01", 3), "_");
    EXPECT_EQ(graphemeFromEnd("01", 3), "");

    EXPECT_EQ(lowercased("MXF"), "mxf");
    EXPECT_EQ(lowercased("\xC3\x89XT"), "\xC3\xA9xt");
    EXPECT_EQ(lowercased("I"), "i");  // no locale: never a dotless i

    // Empty text passes, so callers that need a digit must check for emptiness themselves.
    EXPECT_TRUE(isDecimalDigits(""));
    EXPECT_TRUE(isDecimalDigits("0123"));
    EXPECT_TRUE(isDecimalDigits("\xD9\xA1\xD9\xA2"));  // Arabic-Indic one, two
    EXPECT_FALSE(isDecimalDigits("1a"));
    EXPECT_FALSE(isDecimalDigits("\xC2\xB2"));  // superscript two is not Nd

    EXPECT_TRUE(canonicallyEqual("\xC3\xA9", eAcuteDecomposed));
    // The order is by character, not by number: 1 sorts before 2, so A10 precedes A2.
    EXPECT_LT(compareNFC("A10", "A2"), 0);
    EXPECT_EQ(compareNFC("\xC3\xA9", eAcuteDecomposed), 0);
}

TEST(UnicodeText, RepairedUTF8ReplacesEachIllFormedPart) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xF0\x9F\x8E\xAC"},  // valid text is kept
        {"caf\xE9", "caf" + fffd},                                      // Latin-1
        {"a\xF0\x9F\x8E", "a" + fffd},                                  // cut short: one replacement
        {"\xC0\xAF", fffd + fffd},                                      // overlong "/"
        {"\xED\xA0\x80", fffd + fffd + fffd},                           // a surrogate
        {"\xFF" "b", fffd + "b"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(repairedUTF8(input), expected) << input;
}
