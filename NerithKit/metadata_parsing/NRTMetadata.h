#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "NerithKit/core/NRTTime.h"
#include "NerithKit/core/NRTTimecode.h"
#include "NerithKit/metadata_parsing/NRTDate.h"

namespace nerith {

// One typed metadata entry: a key, an optional key space, display name and master key.
struct NRTMetadataItem {
    // The element type of an array value.
    enum class ArrayType { uint8, int16, uint16, int32, uint32, float32, float64 };

    struct Array {
        ArrayType type;
        std::vector<uint8_t> bytes;  // the elements' raw bytes
        friend bool operator==(const Array&, const Array&) = default;
    };
    struct Image {
        friend bool operator==(Image, Image) = default;
    };
    struct Empty {
        friend bool operator==(Empty, Empty) = default;
    };
    struct Unknown {
        friend bool operator==(Unknown, Unknown) = default;
    };

    // The typed value; the variant index is the case index: int, float, double, string,
    // timedate, time, timecode, boolean, array, image, empty, unknown.
    using MetadataType = std::variant<int64_t, float, double, std::string, NRTDate, NRTTime, NRTTimecode, bool,
                                      Array, Image, Empty, Unknown>;

    std::string key;
    std::optional<std::string> keySpace;
    std::optional<std::string> displayName;
    std::optional<std::string> masterKey;
    MetadataType value;

    NRTMetadataItem(std::string key, std::optional<std::string> keySpace, MetadataType value)
        : key(std::move(key)), keySpace(std::move(keySpace)), value(std::move(value)) {}

    // Wraps a value by its type: a signed 64-bit integer as int, float, double, a text as
    // string, bool as boolean; every other type (other integer widths, unsigned integers,
    // dates, byte blocks) as unknown.
    template <typename T>
    static MetadataType createWithRawValue(const T& raw) {
        using V = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<V, bool>) {
            return MetadataType(std::in_place_type<bool>, raw);
        } else if constexpr (std::signed_integral<V> && sizeof(V) == sizeof(int64_t)) {
            return MetadataType(std::in_place_type<int64_t>, raw);
        } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
            return MetadataType(std::in_place_type<V>, raw);
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return MetadataType(std::in_place_type<std::string>, std::string_view(raw));
        } else {
            return MetadataType(Unknown{});
        }
    }

    // The text of a string value.
    std::optional<std::string> valueAsString() const;
    // The number of an int value.
    std::optional<int64_t> valueAsInt() const;
    // The number of a float value, or an int value rounded to the nearest float.
    std::optional<float> valueAsFloat() const;

    friend bool operator==(const NRTMetadataItem&, const NRTMetadataItem&) = default;
};

// Metadata items in insertion order; a key may appear more than once. Searches walk the
// items from the first and compare texts exactly. Predicates and transforms may throw: the
// first exception stops the walk and reaches the caller.
class NRTMetadataCollection {
public:
    const std::vector<NRTMetadataItem>& metadataItems() const { return metadataItems_; }

    void addItem(NRTMetadataItem item) { metadataItems_.push_back(std::move(item)); }
    void appendCollection(const NRTMetadataCollection& other);

    std::optional<NRTMetadataItem> findItem(std::string_view key) const;
    // An item without a key space never matches.
    std::optional<NRTMetadataItem> findItem(std::string_view key, std::string_view keySpace) const;
    std::vector<NRTMetadataItem> findItemsWithMasterKey(std::string_view masterKey) const;

    template <std::predicate<const NRTMetadataItem&> P>
    std::optional<NRTMetadataItem> first(P predicate) const {
        for (const NRTMetadataItem& item : metadataItems_)
            if (predicate(item)) return item;
        return std::nullopt;
    }

    template <std::predicate<const NRTMetadataItem&> P>
    std::vector<NRTMetadataItem> filter(P predicate) const {
        std::vector<NRTMetadataItem> result;
        for (const NRTMetadataItem& item : metadataItems_)
            if (predicate(item)) result.push_back(item);
        return result;
    }

    // A transform to items gives a collection, any other transform a list.
    template <std::invocable<const NRTMetadataItem&> F>
    auto map(F transform) const {
        using R = std::invoke_result_t<F, const NRTMetadataItem&>;
        if constexpr (std::is_same_v<std::remove_cvref_t<R>, NRTMetadataItem>) {
            NRTMetadataCollection result;
            for (const NRTMetadataItem& item : metadataItems_) result.addItem(transform(item));
            return result;
        } else {
            std::vector<std::remove_cvref_t<R>> result;
            for (const NRTMetadataItem& item : metadataItems_) result.push_back(transform(item));
            return result;
        }
    }

    // The present results of a transform to optionals: a collection for optional items,
    // else a list.
    template <std::invocable<const NRTMetadataItem&> F>
    auto compactMap(F transform) const {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const NRTMetadataItem&>>;
        using V = typename R::value_type;
        if constexpr (std::is_same_v<V, NRTMetadataItem>) {
            NRTMetadataCollection result;
            for (const NRTMetadataItem& item : metadataItems_)
                if (R r = transform(item)) result.addItem(std::move(*r));
            return result;
        } else {
            std::vector<V> result;
            for (const NRTMetadataItem& item : metadataItems_)
                if (R r = transform(item)) result.push_back(std::move(*r));
            return result;
        }
    }

    template <std::invocable<const NRTMetadataItem&> F>
    void forEach(F body) const {
        for (const NRTMetadataItem& item : metadataItems_) body(item);
    }

    friend bool operator==(const NRTMetadataCollection&, const NRTMetadataCollection&) = default;

private:
    std::vector<NRTMetadataItem> metadataItems_;
};

}  // namespace nerith
