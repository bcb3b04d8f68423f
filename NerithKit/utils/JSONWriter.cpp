#include "NerithKit/utils/JSONWriter.h"

#include <array>
#include <charconv>
#include <cmath>

#include "NerithKit/utils/UnicodeText.h"

namespace nerith {

void JSONWriter::flush() {
    if (!sink_ || out_.empty()) return;
    sink_(out_);
    out_.clear();
}

void JSONWriter::newline() {
    constexpr size_t kChunk = size_t(1) << 20;
    if (sink_ && out_.size() >= kChunk) flush();
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void JSONWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    newline();
}

void JSONWriter::key(std::string_view name) {
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    newline();
    appendQuoted(out_, name);
    out_ += " : ";
    afterKey_ = true;
}

void JSONWriter::beginObject() {
    beforeValue();
    out_ += '{';
    levels_.push_back({true});
}

void JSONWriter::beginArray() {
    beforeValue();
    out_ += '[';
    levels_.push_back({false});
}

void JSONWriter::endObject() {
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) newline();
    out_ += '}';
}

void JSONWriter::endArray() {
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) newline();
    out_ += ']';
}

void JSONWriter::value(std::string_view text) {
    beforeValue();
    appendQuoted(out_, text);
}

void JSONWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
}

void JSONWriter::value(std::nullptr_t) {
    beforeValue();
    out_ += "null";
}

void JSONWriter::value(int64_t number) {
    beforeValue();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
}

void JSONWriter::value(double number) {
    if (!std::isfinite(number)) throw JSONEncodingError("number is not finite");
    beforeValue();
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
}

void JSONWriter::value(float number) {
    if (!std::isfinite(number)) throw JSONEncodingError("number is not finite");
    beforeValue();
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
}

namespace {

// The ASCII bytes written as they are; every other byte needs a look (an escape, or a check
// that it is part of well-formed UTF-8).
constexpr std::array<bool, 256> kVerbatim = [] {
    std::array<bool, 256> verbatim{};
    for (int c = 0x20; c < 0x80; ++c) verbatim[c] = c != '"' && c != '\\' && c != '/';
    return verbatim;
}();

void appendQuotedWithAnyEscape(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the current run of characters written as they are
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (kVerbatim[c]) continue;
        if (c >= 0x80) {
            // Bytes that are not UTF-8 (a file name, a media tag) become U+FFFD, so that the
            // document stays readable to every JSON parser.
            const text::UTF8Sequence sequence = text::utf8SequenceAt(text, i);
            if (!sequence.wellFormed) {
                out.append(text.data() + run, i - run);
                out += text::kReplacementCharacter;
                run = i + sequence.length;
            }
            i += sequence.length - 1;
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

}  // namespace

void JSONWriter::appendQuoted(std::string& out, std::string_view text) {
    // Most texts are paths and names in ASCII, whose only escape is "\/": those are written in
    // one pass into room made beforehand; any other text takes the general way.
    const size_t start = out.size();
    out.resize(start + 2 * text.size() + 2);
    char* p = out.data() + start;
    *p++ = '"';
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (kVerbatim[c]) {
            *p++ = ch;
        } else if (c == '/') {
            *p++ = '\\';
            *p++ = '/';
        } else {
            out.resize(start);
            appendQuotedWithAnyEscape(out, text);
            return;
        }
    }
    *p++ = '"';
    out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace nerith
