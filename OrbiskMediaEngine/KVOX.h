#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/utils/FileURL.h"
#include "platform/dispatch/Dispatch.h"

namespace qkvk {
class QKVKClipItem;
}
namespace zado {
class QKZadoSourceClipItem;
}

namespace kvox {

// The metadata run's reading of its clips: one source clip item per clip that can be read,
// described from its reader, in clip order. A clip without tracks or with a fatal error gets
// its ERROR line; fatal errors that show only after reading are reported once every clip has
// been read, and their items left out.
std::vector<std::shared_ptr<zado::QKZadoSourceClipItem>> describeClips(
    const std::vector<std::shared_ptr<qkvk::QKVKClipItem>>& clips);

// The run driver of the metadata and thumbnail runs. Copies share one dispatch group.
struct KVOX {
    std::vector<nerith::FileURL> sourceURLs;
    std::optional<nerith::FileURL> destinationURL;
    std::optional<nerith::FileURL> outputMetadataURL;
    bool generateThumbs = true;
    std::optional<int32_t> thumbSize;
    std::optional<int32_t> thumbCount;
    bool rec709Thumbs = false;
    std::optional<float> thumbOffset;
    std::optional<nerith::FileURL> applyLUT;
    std::shared_ptr<platform::dispatch::Group> workInflight = std::make_shared<platform::dispatch::Group>();

    // Starts the crash-report client, runs the work item on the global queue, waits for every
    // piece of work and ends the process with status 0.
    [[noreturn]] void processClips() const;
    // Starts the crash-report client as processClips does.
    void doAppSetup() const;
    // The metadata run: describes every clip of the sources in the -m file.
    void writeMetadata() const;
    // The thumbnail run: requests the JPEG thumbnails of every clip into the -d folder and
    // returns; each clip's generation leaves workInflight when it completes.
    void startThumbGeneration() const;
};

}  // namespace kvox
