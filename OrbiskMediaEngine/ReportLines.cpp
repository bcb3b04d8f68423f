/*
 * Builds each report line from a leading word and a record of quoted fields, and hands it to
 * printLine in one call. Callers pass plain text, usually the clip's from clipText; text escaped
 * beforehand would be escaped twice.
 */
#include "OrbiskMediaEngine/ReportLines.h"

#include "NerithKit/utils/LineSink.h"

namespace kvox::report {
namespace {

// Adds the surrounding quotes as well, so the line templates below must not put their own around a
// value.
std::string quoted(std::string_view value) { return "\"" + nerith::jsonEscaped(value) + "\""; }

}  // namespace

std::string clipText(const std::optional<nerith::FileURL>& clipURL) {
    return clipURL ? clipURL->absoluteString() : std::string();
}

void error(std::string_view clip, std::string_view errorDescription) {
    nerith::printLine("ERROR: {\"clip\": " + quoted(clip) + ", \"errorDescription\": " + quoted(errorDescription) + "}");
}

void trimWarning(std::string_view clip) {
    // The warning text is fixed and already valid inside the quotes, so only the clip needs
    // quoted.
    nerith::printLine("Warning: {\"clip\": " + quoted(clip) +
                      ", \"action\": \"thumbnail\", \"warning\": \"ignoring trim offsets, the clip is too short\"}");
}

void thumbnailWarning(std::string_view clip, std::string_view warning) {
    nerith::printLine("WARNING: {\"clip\": " + quoted(clip) + ", \"action\": \"thumbnail\", \"warning\": " +
                      quoted(warning) + " }");
}

void thumbnailStatus(std::string_view clip, std::string_view destination, std::string_view progress) {
    nerith::printLine("STATUS: {\"clip\": " + quoted(clip) + ", \"action\": \"thumbnail\", \"destination\": " +
                      quoted(destination) + ", \"progress\": " + quoted(progress) + "}");
}

}  // namespace kvox::report
