/*
 * Resolves the text of one scalar to a typed value by trying rules in a fixed order, the first
 * match winning. typedYAMLScalar drives it: coreInteger checks and parses in one step, while
 * floats are first matched by matchesCoreFloat and then converted by parseCoreFloat. The separate
 * match is needed because std::from_chars also accepts words such as "inf" and "nan", which the
 * core schema leaves as strings without their leading dot.
 */
#include "NerithKit/conversion/YAMLScalar.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace nerith {

namespace {

// Compares exactly, so a mixed spelling such as "nULL" matches nothing and ends as a string.
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> spellings) {
    for (std::string_view spelling : spellings)
        if (text == spelling) return true;
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text after an optional leading sign, and whether the sign was "-".
std::string_view withoutSign(std::string_view text, bool& negative) {
    negative = !text.empty() && text.front() == '-';
    // Removes one sign at most: "--5" leaves "-5", whose remaining minus then fails the digit
    // tests.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    return text;
}

// Digits of `base` only, parsed whole into signed 64 bits (with the sign applied before the
// range check, so that the most negative value fits).
std::optional<int64_t> parseInteger(std::string_view digits, int base, bool negative) {
    if (digits.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // The end check refuses a partly read text: "0o78" stops at the 8 and so is no integer.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<int64_t>(magnitude);
    }
    // The negative range reaches one further than the positive. A magnitude of 9223372036854775808
    // is answered directly, because negating it as an int64_t would overflow.
    if (magnitude > maxPositive + 1) return std::nullopt;
    return magnitude == maxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

// [-+]? [0-9]+ | 0o[0-7]+ | 0x[0-9a-fA-F]+
std::optional<int64_t> coreInteger(std::string_view text) {
    // The prefixed forms take no sign: "-0x10" falls through to the decimal rule, fails at the x
    // and ends as a string. A leading zero alone means nothing, so "010" is 10.
    if (text.starts_with("0o")) return parseInteger(text.substr(2), 8, false);
    if (text.starts_with("0x")) return parseInteger(text.substr(2), 16, false);
    bool negative = false;
    const std::string_view digits = withoutSign(text, negative);
    for (char c : digits)
        if (!isDigit(c)) return std::nullopt;
    return parseInteger(digits, 10, negative);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool matchesCoreFloat(std::string_view text) {
    bool negative = false;
    std::string_view rest = withoutSign(text, negative);
    size_t i = 0;
    const auto digitsFrom = [&](size_t from) {
        size_t end = from;
        while (end < rest.size() && isDigit(rest[end])) ++end;
        return end - from;
    };
    const size_t integerDigits = digitsFrom(i);
    i += integerDigits;
    size_t fractionDigits = 0;
    if (i < rest.size() && rest[i] == '.') {
        fractionDigits = digitsFrom(i + 1);
        i += 1 + fractionDigits;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and ".e5"
    // do not.
    if (integerDigits == 0 && fractionDigits == 0) return false;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
        const size_t exponentDigits = digitsFrom(i);
        if (exponentDigits == 0) return false;
        i += exponentDigits;
    }
    return i == rest.size();
}

// A text that matches the core float pattern; a value beyond the double range becomes an
// infinity, one too small for it a zero, each with the text's sign.
double parseCoreFloat(std::string_view text) {
    bool negative = false;
    const std::string_view unsignedText = withoutSign(text, negative);
    double value = 0;
    // std::from_chars takes no leading plus, which is why the sign is removed first and put back
    // at the end.
    const auto [end, error] = std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(), value);
    (void)end;
    // Overflow and underflow arrive as the same error with value left unset, so the exponent's
    // sign decides: "1e400" becomes infinity, "1e-400" zero.
    if (error == std::errc::result_out_of_range) {
        const size_t exponent = unsignedText.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < unsignedText.size() &&
                          unsignedText[exponent + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

}  // namespace

YAMLScalarValue typedYAMLScalar(std::string_view text, bool plain) {
    if (!plain) return std::string(text);
    if (isOneOf(text, {"", "~", "null", "Null", "NULL"})) return nullptr;
    if (isOneOf(text, {"true", "True", "TRUE"})) return true;
    if (isOneOf(text, {"false", "False", "FALSE"})) return false;
    // Integers go before floats because "600" fits both patterns. 9223372036854775808 fails here
    // on range and is taken as a double by the next rule.
    if (const std::optional<int64_t> integer = coreInteger(text)) return *integer;
    if (matchesCoreFloat(text)) return parseCoreFloat(text);
    if (isOneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return std::numeric_limits<double>::infinity();
    if (isOneOf(text, {"-.inf", "-.Inf", "-.INF"})) return -std::numeric_limits<double>::infinity();
    if (isOneOf(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
    return std::string(text);
}

}  // namespace nerith
