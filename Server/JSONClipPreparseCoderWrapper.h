#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/directory_parsing/ClipItem.h"
#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/reading/QKVKClipItem.h"

namespace kvox {

// The media framework's clip object for a discovered clip, of the class that matches its
// kind, named after the clip and with its primary URL as user source URL; empty for DV and
// non-video clips and for clips the framework refuses.
std::shared_ptr<qkvk::QKVKClipItem> asQKVKClipItem(const nerith::ClipItem& clip);

// The clip list of the metadata and thumbnail runs.
struct JSONClipPreparseCoderWrapper {
    // Spans are found unless the user default "disableSpanDetection" is true.
    static std::vector<std::shared_ptr<qkvk::QKVKClipItem>> cliplistForURLs(const std::vector<nerith::FileURL>& sources);
    // Discovers the clips of all sources together (every option, or none without findSpans)
    // and bridges them, in discovery order. Each object's user source URL is the first source
    // whose path is a prefix of the clip's path, else the clip's own URL.
    static std::vector<std::shared_ptr<qkvk::QKVKClipItem>> cliplistForURLs(const std::vector<nerith::FileURL>& sources,
                                                                             bool findSpans);
};

}  // namespace kvox
