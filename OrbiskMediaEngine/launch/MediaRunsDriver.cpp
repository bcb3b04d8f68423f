#include "OrbiskMediaEngine/KVOX.h"
#include "OrbiskMediaEngine/MediaRuns.h"

namespace kvox {

void performMediaRuns(const KVOXCommandLine& command) {
    const auto url = [](const std::optional<std::string>& path) -> std::optional<nerith::FileURL> {
        if (!path) return std::nullopt;
        return nerith::FileURL::fromUserPath(*path);
    };
    KVOX driver;
    driver.sourceURLs = command.sourceURLs();
    driver.destinationURL = url(command.destFile);
    driver.outputMetadataURL = url(command.metadataDestination);
    driver.applyLUT = url(command.applyLUT);
    driver.generateThumbs = command.generateThumbs;
    driver.thumbSize = command.thumbSize;
    driver.thumbCount = command.thumbCount;
    driver.thumbOffset = command.thumbOffset;
    driver.rec709Thumbs = command.rec709;
    driver.processClips();
}

}  // namespace kvox
