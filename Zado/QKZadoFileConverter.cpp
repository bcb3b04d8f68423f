#include "Zado/QKZadoFileConverter.h"

#include <cstdio>

namespace zado {

std::shared_ptr<QKZadoFileConverter> QKZadoFileConverter::make() {
    return std::shared_ptr<QKZadoFileConverter>(new QKZadoFileConverter());
}

QKZadoFileConverter::QKZadoFileConverter() {
    char label[80];
    std::snprintf(label, sizeof label, "<QKZadoFileConverter: %p> serialization queue", static_cast<void*>(this));
    serializationQueue_ = platform::dispatch::SerialQueue::make(label);
}

void QKZadoFileConverter::setSourceClip(const std::shared_ptr<QKZadoSourceClipItem>& item) {
    sourceClip_ = item ? item->copy() : nullptr;
}

void QKZadoFileConverter::setDestinationURL(std::optional<nerith::FileURL> url) {
    destinationURL_ = std::move(url);
    if (destinationURL_) setProgressLabelStringIfUnset(std::string(destinationURL_->lastPathComponent()));
}

void QKZadoFileConverter::setMetadata(const std::shared_ptr<const qkvk::QKMetadataContainer>& metadata) {
    metadata_ = metadata ? metadata->copy() : nullptr;
}

}  // namespace zado
