/*
 * Measures, cuts, compares and cleans UTF-8 text. Counting and cutting by user-perceived
 * characters rests on one helper that gives cluster boundaries as byte offsets, so the cuts apply
 * directly to the original bytes. Equality and ordering go through NFC, while the scanning
 * functions decode one code point at a time with ICU's macros, where a negative value marks an
 * ill-formed sequence. Functions that return a string_view copy nothing, so the caller must keep
 * the text alive as long as the view is used.
 */
#include "NerithKit/utils/UnicodeText.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace nerith::text {
namespace {

// Byte offsets of the grapheme-cluster boundaries of s, "0" and "s.size()" included.
std::vector<size_t> graphemeBoundaries(std::string_view s) {
    // The list has one entry more than there are clusters: "a", CR LF, "b" gives 0, 1, 3, 4 for
    // three clusters, and an empty text gives just 0. The callers' index arithmetic depends on
    // this.
    std::vector<size_t> bounds;
    if (isASCII(s)) {
        // ASCII clusters are single bytes, except that CR LF is one cluster.
        bounds.push_back(0);
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            bounds.push_back(i + 1);
        }
        return bounds;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A UText over UTF-8 makes the iterator report byte offsets; iterating over a UnicodeString
    // would give UTF-16 offsets, which do not fit the views cut from s.
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status) || !it) {
        utext_close(ut);
        // If ICU cannot supply an iterator, the whole text counts as one cluster, so nothing is
        // cut in the middle of a character. The text is not empty here, because an empty one took
        // the ASCII path.
        bounds = {0, s.size()};
        return bounds;
    }
    it->setText(ut, status);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        bounds.push_back(static_cast<size_t>(b));
    }
    utext_close(ut);
    // The two checks make sure that the list starts at 0 and ends at the size, as the callers
    // expect.
    if (bounds.empty() || bounds.front() != 0) bounds.insert(bounds.begin(), 0);
    if (bounds.back() != s.size()) bounds.push_back(s.size());
    return bounds;
}

}  // namespace

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string repairedUTF8(std::string_view s) {
    if (isASCII(s)) return std::string(s);
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const int64_t length = static_cast<int64_t>(s.size());
    std::string out;
    out.reserve(s.size());
    // There is no step in the loop header because U8_NEXT moves i past the sequence it decodes,
    // well formed or not.
    for (int64_t i = 0; i < length;) {
        const int64_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    return out;
}

std::string nfc(std::string_view s) {
    if (isASCII(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    icu::UnicodeString out = normalizer->normalize(src, status);
    if (U_FAILURE(status)) return std::string(s);
    std::string result;
    out.toUTF8String(result);
    return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // NFC leaves ASCII as it is, so two different ASCII texts cannot be equivalent. Both must be
    // ASCII for this shortcut: the Kelvin sign U+212A normalises to the letter K.
    if (isASCII(a) && isASCII(b)) return false;
    return nfc(a) == nfc(b);
}

int compareNFC(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order.
    if (isASCII(a) && isASCII(b)) return a.compare(b);
    // std::string compares its bytes as unsigned values, which the code point order needs. Only
    // the sign of the result has a meaning.
    return nfc(a).compare(nfc(b));
}

std::string lowercased(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

size_t graphemeCount(std::string_view s) {
    return graphemeBoundaries(s).size() - 1;
}

std::string_view graphemePrefix(std::string_view s, size_t n) {
    // Without a carriage return, each ASCII byte is its own cluster and no boundary list is
    // needed. substr limits n to the size.
    if (isASCII(s) && s.find('\r') == std::string_view::npos) return s.substr(0, n);
    std::vector<size_t> bounds = graphemeBoundaries(s);
    if (n + 1 >= bounds.size()) return s;
    // For "e", a combining acute accent and "x" the boundaries are 0, 3, 4, so n = 1 keeps three
    // bytes: the letter together with its accent.
    return s.substr(0, bounds[n]);
}

std::string_view graphemeSuffix(std::string_view s, size_t n) {
    if (isASCII(s) && s.find('\r') == std::string_view::npos) return n >= s.size() ? s : s.substr(s.size() - n);
    std::vector<size_t> bounds = graphemeBoundaries(s);
    if (n + 1 >= bounds.size()) return s;
    // Counts back from the final boundary: with 0, 3, 4 and n = 1 the cut is at 3, which leaves
    // "x". n = 0 cuts at the size and gives an empty view.
    return s.substr(bounds[bounds.size() - 1 - n]);
}

std::string_view graphemeFromEnd(std::string_view s, size_t n) {
    if (n == 0) return {};
    if (isASCII(s) && s.find('\r') == std::string_view::npos) return n > s.size() ? std::string_view{} : s.substr(s.size() - n, 1);
    std::vector<size_t> bounds = graphemeBoundaries(s);
    size_t count = bounds.size() - 1;
    if (n > count) return {};
    // Cluster count - n lies between two neighbouring boundaries. With 0, 3, 4 and n = 2 it runs
    // from 0 to 3.
    size_t begin = bounds[count - n];
    return s.substr(begin, bounds[count - n + 1] - begin);
}

std::string_view trimmingWhiteSpace(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        // Moves on only after the decoded character proved to be white space, so the first other
        // character, or an ill-formed byte, stays in the result.
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // With begin as the lower limit, the backward step does not go into the part already
        // trimmed. For a text of white space only, the first loop reaches the end and this one
        // does not run.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool isDecimalDigits(std::string_view s) {
    if (isASCII(s)) return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    int32_t i = 0;
    const int32_t length = static_cast<int32_t>(s.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, length, c);
        // The category takes in digits of other scripts, such as the Arabic-Indic three U+0663,
        // but not the superscript two U+00B2. Ill-formed input is no digit either.
        if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return false;
    }
    return true;
}

UTF8Sequence utf8SequenceAt(std::string_view s, size_t at) {
    // A UTF-8 sequence has at most four bytes, so a longer window is not needed. The caller must
    // pass an offset below s.size(), or the subtraction wraps or leaves nothing to decode.
    const int32_t length = static_cast<int32_t>(std::min(s.size() - at, size_t{4}));
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + at), i, length, c);
    // i is now the number of bytes consumed. For E2 82 followed by a letter it is 2 and c is
    // negative: the letter is not swallowed and starts the next sequence.
    return {static_cast<size_t>(i), c >= 0};
}

std::string replacingControlAndFormatCharacters(std::string_view s, char replacement) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) {
            // Tab and line feed are replaced as well, so the result has no line breaks unless the
            // replacement is one.
            out += byte < 0x20 || byte == 0x7f ? replacement : s[i];
            ++i;
            continue;
        }
        const UTF8Sequence sequence = utf8SequenceAt(s, i);
        bool replace = false;
        if (sequence.wellFormed) {
            int32_t j = 0;
            UChar32 c;
            // This macro does no checks of its own and may run only because the sequence was found
            // well formed above.
            U8_NEXT_UNSAFE(reinterpret_cast<const uint8_t*>(s.data() + i), j, c);
            const int8_t type = u_charType(c);
            replace = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
        }
        if (replace) {
            // One replacement stands for the whole character: the three bytes of U+202E become a
            // single char.
            out += replacement;
        } else {
            out.append(s, i, sequence.length);
        }
        i += sequence.length;
    }
    return out;
}

std::string_view graphemePrefixFittingBytes(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    const std::vector<size_t> bounds = graphemeBoundaries(s);
    const auto past = std::upper_bound(bounds.begin(), bounds.end(), maxBytes);
    // The first boundary is 0 and never exceeds maxBytes, so there is always an entry before
    // `past`. With boundaries 0, 3, 4 and maxBytes = 2 that entry is 0, and the result is empty
    // rather than half a cluster.
    return s.substr(0, *std::prev(past));
}

}  // namespace nerith::text
