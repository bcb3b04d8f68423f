/*
 * Checks the conversion between four-character texts and 32-bit codes, whose highest byte is the
 * first character.
 */
#include <gtest/gtest.h>

#include "NerithKit/utils/FourCharCode.h"

using namespace nerith;

TEST(FourCharCode, TextToCode) {
    struct Case { const char* text; FourCharCode code; };
    // Four bytes are not enough: non-ASCII characters and line breaks are refused too, while
    // spaces are accepted.
    const Case cases[] = {
        {"avc1", 0x61766331}, {"    ", 0x20202020}, {"abc", kInvalidFourCharCode},
        {"abcde", kInvalidFourCharCode}, {"", kInvalidFourCharCode}, {"ab\xC3\xA9", kInvalidFourCharCode},
        {"a\r\nb", kInvalidFourCharCode},
    };
    for (const Case& c : cases) EXPECT_EQ(fourCharCode(c.text), c.code) << c.text;
}

TEST(FourCharCode, CodeToText) {
    EXPECT_EQ(fourCharCodeString(0x61766331), "avc1");
    EXPECT_EQ(fourCharCodeString(0), "");
    // A zero byte ends the text, whatever follows it.
    EXPECT_EQ(fourCharCodeString(0x61001234), "a");
    EXPECT_EQ(fourCharCodeString(0x61C3A962), "a\xC3\xA9" "b");
    // The lone byte 0x80 is not valid UTF-8 and becomes U+FFFD.
    EXPECT_EQ(fourCharCodeString(0x61806263), "a\xEF\xBF\xBD" "bc");
}
