#pragma once

#include <optional>

#include "NerithKit/utils/FileURL.h"

namespace nerith {

// The media module's resource bundle "Nerith_NerithKit.bundle", looked for once, in order,
// in the executable's resource folders "Resources/" and "../share/kvox/", then beside the
// executable. Empty when no candidate holds it; callers take their own error path then.
const std::optional<FileURL>& moduleResourceBundle();

// The candidate folders for a given executable folder, in search order.
std::optional<FileURL> findResourceBundle(const FileURL& executableFolder);

}  // namespace nerith
