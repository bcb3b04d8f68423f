#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nerith {

// The process-wide sink for the plain lines and report lines on standard output. Each line
// is written whole with its line feed in one call under a lock, so lines from different
// threads never mix and a reader of a pipe sees each line as soon as it is printed.
void printLine(std::string_view line);

// While it lives, the lines that its thread prints go to `divert` instead of standard output.
// Work done on helper threads records its lines this way and prints them later, in order.
class LineRedirect {
public:
    explicit LineRedirect(std::function<void(std::string_view)> divert);
    ~LineRedirect();
    LineRedirect(const LineRedirect&) = delete;
    LineRedirect& operator=(const LineRedirect&) = delete;

private:
    friend void printLine(std::string_view line);
    std::function<void(std::string_view)> divert_;
    LineRedirect* outer_;
};

// Escapes a value for the inside of a JSON string: quote, backslash and control characters;
// bytes that are not UTF-8 become U+FFFD. Ordinary text passes unchanged.
std::string jsonEscaped(std::string_view value);

}  // namespace nerith
