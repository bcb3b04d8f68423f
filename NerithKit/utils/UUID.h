#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nerith {

// A 128-bit universally unique identifier.
class UUID {
public:
    explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier.
    static UUID random();
    // The identifier of its standard text form: 32 hexadecimal digits, either case, grouped
    // 8-4-4-4-12 by hyphens; empty for any other text.
    static std::optional<UUID> fromString(std::string_view text);

    const std::array<uint8_t, 16>& bytes() const { return bytes_; }
    // The standard text form in upper case.
    std::string uuidString() const;

    friend bool operator==(const UUID&, const UUID&) = default;

private:
    std::array<uint8_t, 16> bytes_;
};

}  // namespace nerith
