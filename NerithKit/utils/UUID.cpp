/*
 * Creates random UUIDs and converts between their 16 bytes and the 36-character text. Parsing and
 * formatting both take the high half of a byte first and agree on where the hyphens stand, so
 * formatted text parses back to the same value.
 */
#include "NerithKit/utils/UUID.h"

#include <random>

namespace nerith {

namespace {

constexpr size_t kTextLength = 36;

// Groups of 8, 4, 4 and 4 digits, each followed by a hyphen, put the hyphens at 8, 13, 18 and 23.
bool isHyphenPosition(size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

std::optional<uint8_t> hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

UUID UUID::random() {
    std::random_device device;
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = device();
        // One 32-bit word fills four bytes, lowest byte first.
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    // The high half is replaced and the low half stays random: 0xAB becomes 0x4B. Below, only the
    // top two bits are fixed, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != kTextLength) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    size_t digit = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const std::optional<uint8_t> value = hexDigitValue(text[i]);
        if (!value) return std::nullopt;
        // For "4f" the first digit sets 0x40 and the second adds 0x0f. The length and hyphen
        // checks leave exactly 32 digits, so the index stays below 16.
        bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] | (*value << (digit % 2 == 0 ? 4 : 0)));
        ++digit;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kTextLength);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Two digits per byte: byte 4 starts after 8 digits, where the first hyphen belongs.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kDigits[bytes_[i] >> 4]);
        text.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return text;
}

}  // namespace nerith
