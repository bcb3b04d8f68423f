/*
 * Reads the text of a .cube file into a LUT. Line ends are normalised first; then one Scanner
 * moves through the text while the try functions each attempt one kind of line and put the
 * position back when it does not fit. Header lines fill a shared Header until none matches, then
 * come the table entries, and after them only line breaks may follow. A mismatch is an ordinary
 * false or empty result, whereas fail() throws parserError and ends the whole parse.
 */
#include "NerithKit/lut_parsing/LUTParserCube3D.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "NerithKit/utils/NRTLog.h"
#include "NerithKit/utils/OutsideFile.h"

namespace nerith {
namespace {

[[noreturn]] void fail() { throw LUTParsingErrors(LUTParsingErrors::Case::parserError); }

// A cursor over the text with the small parsers of the .cube grammar. Each try* parser
// either consumes what it matched or leaves the position where it was.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    bool atEnd() const { return p_ == s_.size(); }
    size_t position() const { return p_; }
    void reset(size_t position) { p_ = position; }
    std::string_view rest() const { return s_.substr(p_); }

    // Horizontal whitespace of Unicode: tab, space, no-break space, ogham space, the
    // en quad to hair space range, narrow no-break, medium mathematical and ideographic space.
    size_t horizontalSpace(size_t i) const {
        // Reading past the end gives 0, so a sequence cut off by the end of the text matches
        // nothing. The result is the length in bytes, 0 for no match.
        auto at = [&](size_t k) { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0u; };
        unsigned c = at(i);
        if (c == ' ' || c == '\t') return 1;
        if (c == 0xC2 && at(i + 1) == 0xA0) return 2;
        if (c == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) return 3;
        // The lower bound matters at the end of the text, where at() gives 0 and would pass the
        // 0x8A test alone.
        if (c == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) <= 0x8A || at(i + 2) == 0xAF) && at(i + 2) >= 0x80) return 3;
        if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) return 3;
        if (c == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) return 3;
        return 0;
    }

    // Vertical whitespace: line feed, carriage return, vertical tab, form feed, next line,
    // line and paragraph separators.
    size_t verticalSpace(size_t i) const {
        auto at = [&](size_t k) { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0u; };
        unsigned c = at(i);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
        if (c == 0xC2 && at(i + 1) == 0x85) return 2;
        if (c == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) return 3;
        return 0;
    }

    // The text up to the next line break (or the end), consumed.
    std::string_view takeUntilLineBreak() {
        const size_t start = p_;
        while (p_ < s_.size() && !verticalSpace(p_)) ++p_;
        return s_.substr(start, p_ - start);
    }

    void blanks() {
        while (size_t n = horizontalSpace(p_)) p_ += n;
    }
    void lineBreaks() {
        while (size_t n = verticalSpace(p_)) p_ += n;
    }

    bool tryLiteral(std::string_view word) {
        if (!rest().starts_with(word)) return false;
        p_ += word.size();
        return true;
    }

    // An optional sign, then a decimal number, a "0x" hexadecimal number, or one of the
    // words "infinity", "inf" and "nan".
    std::optional<double> tryNumber() {
        const size_t start = p_;
        bool negative = false;
        if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) negative = s_[p_++] == '-';
        std::optional<double> value = unsignedNumber();
        if (!value) {
            // The sign may already be consumed, so a lone "-" has to be given back.
            p_ = start;
            return std::nullopt;
        }
        return negative ? -*value : *value;
    }

    std::optional<int64_t> tryInteger() {
        int64_t value = 0;
        const char* begin = s_.data() + p_;
        const char* end = s_.data() + s_.size();
        // from_chars refuses a leading plus sign, so it is stepped over here; p_ itself moves only
        // on success.
        if (begin < end && *begin == '+') ++begin;
        auto [next, error] = std::from_chars(begin, end, value);
        if (error == std::errc::result_out_of_range) fail();
        if (error != std::errc()) return std::nullopt;
        p_ = static_cast<size_t>(next - s_.data());
        return value;
    }

private:
    std::optional<double> unsignedNumber() {
        // The longer word comes first: matching "inf" in "infinity" would leave "inity" behind.
        for (std::string_view word : {"infinity", "inf"}) {
            if (tryLiteral(word)) return HUGE_VAL;
        }
        if (tryLiteral("nan")) return std::nan("");
        const char* end = s_.data() + s_.size();
        double value = 0;
        if (rest().starts_with("0x") || rest().starts_with("0X")) {
            // from_chars takes hexadecimal digits without the prefix, so reading starts two
            // characters on. If no digits follow "0x", nothing is consumed.
            auto [next, error] = std::from_chars(s_.data() + p_ + 2, end, value, std::chars_format::hex);
            if (error == std::errc::invalid_argument) return std::nullopt;
            p_ = static_cast<size_t>(next - s_.data());
            return error == std::errc() ? value : HUGE_VAL;
        }
        const char first = p_ < s_.size() ? s_[p_] : '\0';
        // from_chars would accept a minus sign of its own; this check keeps "--1" from being read
        // as a number after tryNumber has taken the first sign.
        if (!(first >= '0' && first <= '9') && first != '.') return std::nullopt;
        auto [next, error] = std::from_chars(s_.data() + p_, end, value, std::chars_format::general);
        if (error == std::errc::invalid_argument) return std::nullopt;
        p_ = static_cast<size_t>(next - s_.data());
        return error == std::errc() ? value : HUGE_VAL;
    }

    std::string_view s_;
    size_t p_ = 0;
};

struct Header {
    std::optional<std::string> title;
    std::optional<std::string> comments;
    std::optional<LUTSize> size;
};

// A quoted title ends at the next quote, so TITLE "Warm" gives Warm. Without a closing quote the
// rest of the line after the keyword is taken, opening quote included. A later title replaces an
// earlier one.
bool tryTitleLine(Scanner& in, Header& header) {
    const size_t start = in.position();
    in.blanks();
    if (!in.tryLiteral("TITLE") && !in.tryLiteral("BMD_TITLE")) {
        in.reset(start);
        return false;
    }
    const size_t afterKeyword = in.position();
    in.blanks();
    if (in.tryLiteral("\"")) {
        size_t close = in.rest().find('"');
        if (close != std::string_view::npos) {
            header.title = std::string(in.rest().substr(0, close));
            in.reset(in.position() + close + 1);
            in.blanks();
            in.lineBreaks();
            return true;
        }
    }
    in.reset(afterKeyword);
    in.blanks();
    size_t newline = in.rest().find('\n');
    if (newline == std::string_view::npos) {
        in.reset(start);
        return false;
    }
    header.title = std::string(in.rest().substr(0, newline));
    in.reset(in.position() + newline + 1);
    return true;
}

// Returns false for a size keyword without a number, leaving the line to the later try functions,
// but throws for a 3D size above the limit. With several size lines the last one counts.
bool trySizeLine(Scanner& in, Header& header) {
    const size_t start = in.position();
    LUTDimensions type;
    if (in.tryLiteral("LUT_3D_SIZE")) {
        type = LUTDimensions::LUT_3D_SIZE;
    } else if (in.tryLiteral("LUT_1D_SIZE")) {
        type = LUTDimensions::LUT_1D_SIZE;
    } else {
        return false;
    }
    in.blanks();
    std::optional<int64_t> size = in.tryInteger();
    if (!size) {
        in.reset(start);
        return false;
    }
    // A larger 3D table would ask for more memory than any real LUT needs.
    if (type == LUTDimensions::LUT_3D_SIZE && *size > LUTParserCube3D::kMaxSize3D) fail();
    in.lineBreaks();
    header.size = LUTSize{type, *size};
    return true;
}

bool tryCommentLine(Scanner& in, Header& header) {
    const size_t start = in.position();
    in.blanks();
    if (!in.tryLiteral("#")) {
        in.reset(start);
        return false;
    }
    in.blanks();
    std::string text(in.takeUntilLineBreak());
    header.comments = header.comments ? *header.comments + "\n" + text : text;
    in.lineBreaks();
    return true;
}

bool beginsAsDataLine(Scanner& in) {
    const size_t start = in.position();
    in.blanks();
    bool number = in.tryNumber().has_value();
    in.reset(start);
    return number;
}

// Skips lines with a keyword this parser does not know, and empty ones. A line that opens with a
// number is left alone, since it starts the table.
bool tryUnknownLine(Scanner& in) {
    if (beginsAsDataLine(in)) return false;
    size_t newline = in.rest().find('\n');
    if (newline == std::string_view::npos) return false;
    logger().info("Found Unknown Header, Skipping: " + std::string(in.rest().substr(0, newline + 1)));
    in.reset(in.position() + newline + 1);
    return true;
}

// Takes three numbers or nothing: for "0.1 0.2" and a line break the position goes back to where
// it was, so parse finds text left over and fails.
std::optional<RGBTuple> tryDataLine(Scanner& in) {
    const size_t start = in.position();
    double values[3];
    for (double& value : values) {
        in.blanks();
        std::optional<double> number = in.tryNumber();
        if (!number) {
            in.reset(start);
            return std::nullopt;
        }
        // A table entry must be a real colour value.
        if (!std::isfinite(*number)) fail();
        value = *number;
    }
    in.blanks();
    return RGBTuple{values[0], values[1], values[2]};
}

std::string withUnixLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the carriage return of a CR LF pair is dropped; a lone one stays and still counts
        // as a line break in Scanner. Unquoted titles are cut at the line feed, so without this
        // step they would end in a carriage return.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

LUT LUTParserCube3D::parse(std::string_view original) {
    const std::string text = withUnixLineEnds(original);
    Scanner in(text);

    Header header;
    // The order matters: tryUnknownLine accepts nearly any line that does not open with a number,
    // so it comes last. Each success consumes text, so the loop ends.
    while (tryTitleLine(in, header) || trySizeLine(in, header) || tryCommentLine(in, header) || tryUnknownLine(in)) {
    }

    std::vector<RGBTuple> entries;
    if (std::optional<RGBTuple> first = tryDataLine(in)) {
        entries.push_back(*first);
        for (;;) {
            const size_t beforeBreaks = in.position();
            in.lineBreaks();
            std::optional<RGBTuple> next = tryDataLine(in);
            if (!next) {
                in.reset(beforeBreaks);
                break;
            }
            if (entries.size() == kMaxEntries) fail();
            entries.push_back(*next);
        }
    }
    in.lineBreaks();
    // Leftover text, such as a comment after the table, is an error, and so is a missing size
    // line. The entry count is not compared with the size here; LUT::validate does that.
    if (!in.atEnd() || !header.size) fail();
    return LUT{std::move(header.title), std::move(header.comments), *header.size, std::move(entries)};
}

LUT LUTParserCube3D::parse(const FileURL& url) {
    if (url.pathExtension() != "cube") throw LUTParsingErrors(LUTParsingErrors::Case::unsupportedType);
    const OutsideFileContents contents = readOutsideFile(url, kMaxFileBytes);
    if (!contents) {
        // A file over the size limit counts as a parse failure; other read failures keep their
        // system error code and the path.
        if (contents.failure().reason == OutsideFileFailure::Reason::tooLarge) fail();
        throw std::system_error(contents.failure().errorCode(), url.path());
    }

    LUT lut = parse(contents.bytes());
    // An empty quoted title still counts as a title, so the file's name is used only when no title
    // line was read.
    if (!lut.title) lut.title = std::string(url.lastPathComponent());
    return lut;
}

}  // namespace nerith
