/*
 * Pairs one clip with a source clip item and a movie reader, and copies the reader's basic facts
 * into the item. The item is made first because the reader is opened on the item's trimmed clip.
 */
#include "OrbiskMediaEngine/ClipOpening.h"

#include "OrbiskMediaEngine/ReportLines.h"

namespace kvox {

std::optional<OpenedClip> openClip(const std::shared_ptr<qkvk::QKVKClipItem>& clip, qkvk::QKVKReadingUse use) {
    OpenedClip opened{zado::QKZadoSourceClipItem::make(), nullptr, {}};
    opened.item->setClipitem(clip);
    opened.reader = qkvk::QKVKMovieReader::movieReaderForSourceClip(opened.item->trimmedClipItem(), use);
    opened.clipText = report::clipText(opened.item->clipURL());
    // Tested before the item's error, so a clip without tracks gets this one line even when it
    // carries a fatal error too.
    if (!opened.reader || opened.reader->tracks().empty()) {
        report::error(opened.clipText, "no tracks found");
        return std::nullopt;
    }
    // An error of another domain stays on the item and the clip is still returned.
    if (std::optional<qkvk::QKVKError> error = opened.item->error(); error && error->domain == qkvk::kQKZadoClipFatal) {
        report::error(opened.clipText, error->localizedDescription);
        return std::nullopt;
    }
    return opened;
}

void takeReaderBasics(zado::QKZadoSourceClipItem& item, const qkvk::QKVKMovieReader& reader) {
    if (!reader.metadata()) return;
    item.setMetadata(reader.metadata());
    item.setMovieDuration(reader.movieDuration());
    // Without a video track, or with a description of another type, both sizes keep the values
    // they had.
    if (auto track = reader.findTrackOfType(nerith::fourCharCode("vide"))) {
        if (auto video = std::dynamic_pointer_cast<const qkvk::QKVKVideoDescription>(track->trackMediaDescription())) {
            item.encodedSize = video->encodedSize;
            item.displaySize = video->displaySize;
        }
    }
}

}  // namespace kvox
