/*
 * Sends finished lines to standard output, or to a callback when the current thread has one
 * installed, and escapes text for JSON strings. A LineRedirect puts itself at the head of a
 * per-thread chain when built and puts the previous head back when destroyed, so redirects nest
 * and must end in reverse order on the thread that made them. printLine checks that head first and
 * reaches the shared lock only when there is none.
 */
#include "NerithKit/utils/LineSink.h"

#include <mutex>
#include <string>
#include <unistd.h>

#include "NerithKit/utils/FileUtils.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

thread_local LineRedirect* activeRedirect = nullptr;

}  // namespace

LineRedirect::LineRedirect(std::function<void(std::string_view)> divert)
    : divert_(std::move(divert)), outer_(activeRedirect) {
    activeRedirect = this;
}

LineRedirect::~LineRedirect() { activeRedirect = outer_; }

void printLine(std::string_view line) {
    if (activeRedirect) {
        // Only the innermost redirect gets the line, and it gets it without a line feed.
        activeRedirect->divert_(line);
        return;
    }
    static std::mutex lock;
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');

    // The line is complete before the lock is taken, so threads wait for each other only during
    // the write.
    std::lock_guard guard(lock);
    writeAll(STDOUT_FILENO, whole);  // a reader that went away loses the line, nothing else
}

std::string jsonEscaped(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char ch = value[i];
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            // Bytes that are not UTF-8 become U+FFFD: a report line stays valid JSON text.
            const text::UTF8Sequence sequence = text::utf8SequenceAt(value, i);
            if (sequence.wellFormed) {
                out.append(value, i, sequence.length);
            } else {
                out += text::kReplacementCharacter;
            }
            // The loop's own ++i takes the last step: a three-byte sequence adds 2 here and 1
            // there.
            i += sequence.length - 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

}  // namespace nerith
