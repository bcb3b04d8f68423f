#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

// Arithmetic on values that come from files: overflow, division by zero and conversions of
// non-finite or out-of-range floating-point values give an empty result, never undefined
// behaviour.
namespace nerith::checked {

template <typename T>
std::optional<T> add(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// The sum, or the representable value nearest to it when it overflows: for totals (such as
// durations added up) that must stay ordered rather than wrap.
template <typename T>
T saturatingAdd(T a, T b) {
    return add(a, b).value_or(b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min());
}

template <typename T>
std::optional<T> sub(T a, T b) {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <typename T>
std::optional<T> mul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <typename T>
std::optional<T> div(T a, T b) {
    if (b == 0) return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
        if (a == std::numeric_limits<T>::min() && b == -1) return std::nullopt;
    }
    return a / b;
}

// Converts a floating-point value to an integer type, truncating toward zero.
template <typename Int, typename Float>
std::optional<Int> toInteger(Float value) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (!std::isfinite(value)) return std::nullopt;
    const Float t = std::trunc(value);
    // Compare against powers of two, which floating point represents exactly.
    const Float lower = std::is_signed_v<Int> ? -std::ldexp(Float(1), std::numeric_limits<Int>::digits) : Float(0);
    const Float upper = std::ldexp(Float(1), std::numeric_limits<Int>::digits);
    if (t < lower || t >= upper) return std::nullopt;
    return static_cast<Int>(t);
}

// Converts between integer types when the value fits.
template <typename To, typename From>
std::optional<To> narrow(From value) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    if (!std::in_range<To>(value)) return std::nullopt;
    return static_cast<To>(value);
}

}  // namespace nerith::checked
