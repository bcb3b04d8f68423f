/*
 * Typed reads of an item's value and the searches of a collection. The reads test the variant's
 * current type and give nothing on a mismatch; the searches pass a predicate to first or filter,
 * which return copies of the items.
 */
#include "NerithKit/metadata_parsing/NRTMetadata.h"

namespace nerith {

std::optional<std::string> NRTMetadataItem::valueAsString() const {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

std::optional<int64_t> NRTMetadataItem::valueAsInt() const {
    if (const auto* number = std::get_if<int64_t>(&value)) return *number;
    return std::nullopt;
}

std::optional<float> NRTMetadataItem::valueAsFloat() const {
    if (const auto* number = std::get_if<float>(&value)) return *number;
    // Large integers lose precision: 16777217 becomes 16777216. A double is not narrowed and gives
    // nothing.
    if (const auto* number = std::get_if<int64_t>(&value)) return static_cast<float>(*number);
    return std::nullopt;
}

void NRTMetadataCollection::appendCollection(const NRTMetadataCollection& other) {
    // Items are added at the end without a duplicate check, so for a shared key findItem still
    // returns the earlier item.
    metadataItems_.insert(metadataItems_.end(), other.metadataItems_.begin(), other.metadataItems_.end());
}

std::optional<NRTMetadataItem> NRTMetadataCollection::findItem(std::string_view key) const {
    return first([&](const NRTMetadataItem& item) { return item.key == key; });
}

std::optional<NRTMetadataItem> NRTMetadataCollection::findItem(std::string_view key, std::string_view keySpace) const {
    return first([&](const NRTMetadataItem& item) { return item.key == key && item.keySpace == keySpace; });
}

std::vector<NRTMetadataItem> NRTMetadataCollection::findItemsWithMasterKey(std::string_view masterKey) const {
    // An item without a master key does not match, even for an empty argument.
    return filter([&](const NRTMetadataItem& item) { return item.masterKey == masterKey; });
}

}  // namespace nerith
