#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Zado/QKZadoSourceClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace kvox {

// A clip of a run with its source clip item and the movie reader opened on it.
struct OpenedClip {
    std::shared_ptr<zado::QKZadoSourceClipItem> item;
    std::shared_ptr<qkvk::QKVKMovieReader> reader;
    std::string clipText;  // the clip as report lines name it
};

// The first steps of both runs for one clip: a source clip item over the clip object and a
// reader on it. A clip without readable tracks, or carrying a fatal error, gets its ERROR
// line and no result.
std::optional<OpenedClip> openClip(const std::shared_ptr<qkvk::QKVKClipItem>& clip, qkvk::QKVKReadingUse use);

// Gives the item the reader's metadata and movie duration and the first video track's
// encoded and display sizes; nothing when the reader has no metadata.
void takeReaderBasics(zado::QKZadoSourceClipItem& item, const qkvk::QKVKMovieReader& reader);

}  // namespace kvox
