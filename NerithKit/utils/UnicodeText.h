#pragma once

#include <string>
#include <string_view>

// Text helpers over UTF-8 with an ASCII fast path: the Unicode work (normalisation,
// grapheme clusters, case mapping, digit classes) is handed to ICU only when a text
// holds a non-ASCII byte.
namespace nerith::text {

bool isASCII(std::string_view s);

// s with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed
// part, as ICU counts them); a valid text is returned unchanged.
std::string repairedUTF8(std::string_view s);

// Canonical composition (NFC). Invalid UTF-8 is returned unchanged.
std::string nfc(std::string_view s);

// Equality under canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Orders two texts code point by code point after NFC: no case folding, no locale.
int compareNFC(std::string_view a, std::string_view b);

// Default Unicode lower-case mapping, independent of the locale.
std::string lowercased(std::string_view s);

// Number of user-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view s);

// The first / last n user-perceived characters; the whole text when it is shorter.
std::string_view graphemePrefix(std::string_view s, size_t n);
std::string_view graphemeSuffix(std::string_view s, size_t n);

// The n-th user-perceived character counted from the end (1 is the last); empty when the
// text is shorter.
std::string_view graphemeFromEnd(std::string_view s, size_t n);

// s without the white space and line breaks (Unicode White_Space: U+00A0, U+3000, U+2028
// and the like besides the ASCII ones) at either end.
std::string_view trimmingWhiteSpace(std::string_view s);

// True when every scalar is a decimal digit (general category Nd); true for "".
bool isDecimalDigits(std::string_view s);

// The UTF-8 sequence that starts at s[at], a byte of 0x80 or above: its length and whether
// it is well formed. An ill-formed one is the longest start of a sequence (at least one
// byte) that stands for one U+FFFD.
struct UTF8Sequence {
    size_t length;
    bool wellFormed;
};
UTF8Sequence utf8SequenceAt(std::string_view s, size_t at);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// s with every control (Cc) and format (Cf) character, U+202E included, replaced by
// `replacement`; ill-formed bytes are kept.
std::string replacingControlAndFormatCharacters(std::string_view s, char replacement);

// The longest start of s that ends on a user-perceived character boundary and holds at
// most maxBytes bytes.
std::string_view graphemePrefixFittingBytes(std::string_view s, size_t maxBytes);

}  // namespace nerith::text
