/*
 * Turns a four-character code back into text, going through ICU only when a byte is outside ASCII.
 */
#include "NerithKit/utils/FourCharCode.h"

#include <unicode/unistr.h>

namespace nerith {

std::string fourCharCodeString(FourCharCode code) {
    std::string bytes;
    bool ascii = true;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        // 0x61620000 stops at its third byte and gives "ab"; code 0 gives an empty string.
        if (c == 0) break;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        bytes += c;
    }
    if (ascii) return bytes;
    // ICU replaces every invalid UTF-8 sequence with U+FFFD.
    std::string out;
    icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
    return out;
}

}  // namespace nerith
