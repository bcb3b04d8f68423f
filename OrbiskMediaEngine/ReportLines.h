#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "NerithKit/utils/FileURL.h"

// The report lines of the metadata and thumbnail runs. Each is written whole through the
// line sink; every inserted value is escaped as JSON string content so that no file name or
// error text can break or forge a record.
namespace kvox::report {

// <clip> of a line: the clip's URL as absolute URL text ("" for a clip without one).
std::string clipText(const std::optional<nerith::FileURL>& clipURL);

void error(std::string_view clip, std::string_view errorDescription);
void trimWarning(std::string_view clip);
void thumbnailWarning(std::string_view clip, std::string_view warning);
void thumbnailStatus(std::string_view clip, std::string_view destination, std::string_view progress);

}  // namespace kvox::report
