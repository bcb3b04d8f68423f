#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nerith {

using FourCharCode = uint32_t;

// The code of four question marks: a text that is not four one-byte characters.
inline constexpr FourCharCode kInvalidFourCharCode = 0x3F3F3F3F;

// Four ASCII characters, the first in the most significant byte. A text that is not
// exactly four user-perceived characters of one UTF-8 byte each gives kInvalidFourCharCode.
constexpr FourCharCode fourCharCode(std::string_view text) {
    if (text.size() != 4) return kInvalidFourCharCode;
    FourCharCode code = 0;
    for (size_t i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) return kInvalidFourCharCode;
        // CR LF is one user-perceived character.
        if (c == '\r' && i + 1 < 4 && text[i + 1] == '\n') return kInvalidFourCharCode;
        code = (code << 8) | c;
    }
    return code;
}

// The bytes of the code, most significant first, up to the first zero byte, decoded as
// UTF-8 with invalid sequences replaced by U+FFFD.
std::string fourCharCodeString(FourCharCode code);

}  // namespace nerith
