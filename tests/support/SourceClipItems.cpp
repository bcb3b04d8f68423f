/*
 * Assembles a source clip item for tests from a path, metadata entries and two sizes, wrapping the
 * path in a clip object and the entries in a fresh container.
 */
#include "support/SourceClipItems.h"

#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/reading/QKVKClipItem.h"

namespace testsupport {

std::shared_ptr<zado::QKZadoSourceClipItem> makeSourceClipItem(const std::string& path,
                                                               std::vector<qkvk::QKMetadataItem> entries,
                                                               nerith::CGSize encoded, nerith::CGSize display) {
    auto item = zado::QKZadoSourceClipItem::make();
    item->setClipitem(qkvk::QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(path)));
    auto metadata = qkvk::makeMetadataContainer();
    // The vector is this function's own copy, so its entries can be moved out.
    for (auto& entry : entries) metadata->addValue(std::move(entry));
    item->setMetadata(metadata);
    item->encodedSize = encoded;
    item->displaySize = display;
    return item;
}

}  // namespace testsupport
