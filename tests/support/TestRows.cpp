/*
 * Copies the kept characters in one pass, holding each separator back until another kept character
 * follows it.
 */
#include "tests/support/TestRows.h"

namespace testsupport {

std::string rowName(std::string_view words) {
    std::string name;
    bool gap = false;
    for (const char c : words) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) {
            // Leading separators never count, and a trailing gap stays unwritten: "(a, b)" gives
            // "a_b".
            gap = !name.empty();
            continue;
        }
        if (gap) name += '_';
        gap = false;
        name += c;
    }
    return name;
}

}  // namespace testsupport
