#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "platform/qkvk/QKMetadataContainer.h"

namespace testsupport {

// A source clip item for the clip object of the file at `path`, holding the metadata entries
// and the sizes given; nothing is read from disk.
std::shared_ptr<zado::QKZadoSourceClipItem> makeSourceClipItem(const std::string& path,
                                                               std::vector<qkvk::QKMetadataItem> entries = {},
                                                               nerith::CGSize encoded = {1920, 1080},
                                                               nerith::CGSize display = {1920, 1080});

}  // namespace testsupport
