#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace nerith {

// The value of one YAML scalar: null, a boolean, an integer, a floating-point number or a
// string.
using YAMLScalarValue = std::variant<std::nullptr_t, bool, int64_t, double, std::string>;

// Types a scalar's text as the YAML 1.2 core schema resolves it. A quoted or block scalar
// (`plain` false) is always a string. A plain scalar is, by the first rule that matches:
// null ("", "~", null, Null, NULL); a boolean (true, True, TRUE, false, False, FALSE); an
// integer (decimal with an optional sign, "0o" octal or "0x" hexadecimal) that fits signed
// 64 bits; a floating-point number (decimal with optional fraction and exponent, which also
// takes a decimal integer too large for 64 bits, or .inf, -.inf, .nan in their three
// spellings); otherwise a string.
YAMLScalarValue typedYAMLScalar(std::string_view text, bool plain);

}  // namespace nerith
