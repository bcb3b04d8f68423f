/*
 * Copies the parsed command line into a KVOX driver, with its paths resolved to file URLs, and
 * runs it in this process. processClips comes last because it works from the fields set before it.
 */
#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/NRTLog.h"
#include "OrbiskMediaEngine/KVOX.h"
#include "OrbiskMediaEngine/MediaRuns.h"

namespace kvox {

void performMediaRuns(const KVOXCommandLine& command) {
    // An option that was not given stays empty and is not resolved at all.
    const auto url = [](const std::optional<std::string>& path) -> std::optional<nerith::FileURL> {
        if (!path) return std::nullopt;
        return KVOXCommandLine::resolvedPath(*path);
    };
    KVOX driver;
    driver.sourceURLs = command.sourceURLs();
    driver.destinationURL = url(command.destFile);
    if (command.metadataDestination) {
        // A metadata file that has no place cannot be written: the run's own error, up front.
        driver.outputMetadataURL = nerith::FileURL::fromUserPath(*command.metadataDestination);
        // The report does not end the run: processClips still starts, with outputMetadataURL
        // empty.
        if (!driver.outputMetadataURL) {
            nerith::printLine("ERROR: can't write metadata JSON.");
            nerith::logger().error("can't write metadata JSON: " + *command.metadataDestination + ": " +
                                   std::string(KVOXCommandLine::kUnresolvablePath));
        }
    }
    driver.applyLUT = url(command.applyLUT);
    driver.generateThumbs = command.generateThumbs;
    driver.thumbSize = command.thumbSize;
    driver.thumbCount = command.thumbCount;
    driver.thumbOffset = command.thumbOffset;
    driver.rec709Thumbs = command.rec709;
    driver.processClips();
}

}  // namespace kvox
