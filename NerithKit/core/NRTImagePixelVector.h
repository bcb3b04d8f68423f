#pragma once

namespace nerith {

// The small lane vectors that pixel algorithms and colour arithmetic exchange: plain values
// kept in registers, instantiated per lane type so that loops carry no dynamic dispatch.
// Four lanes are (red, green, blue, alpha) or (Y, Cb, Cr, alpha); three lanes drop alpha.
template <typename T>
struct Vec3 {
    T x{}, y{}, z{};
    friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};

template <typename T>
struct Vec4 {
    T x{}, y{}, z{}, w{};
    friend constexpr bool operator==(const Vec4&, const Vec4&) = default;
};

using float3 = Vec3<float>;

}  // namespace nerith
