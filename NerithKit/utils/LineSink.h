#pragma once

#include <string>
#include <string_view>

namespace nerith {

// The process-wide sink for the plain lines and report lines on standard output. Each line
// is written whole with its line feed in one call under a lock, so lines from different
// threads never mix and a reader of a pipe sees each line as soon as it is printed.
void printLine(std::string_view line);

// Escapes a value for the inside of a JSON string: quote, backslash and control characters.
// Ordinary text passes unchanged.
std::string jsonEscaped(std::string_view value);

}  // namespace nerith
