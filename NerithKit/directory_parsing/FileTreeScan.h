#pragma once

#include "NerithKit/directory_parsing/FileRepresentation.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

// Scans the URL into a file tree as FileRepresentation::wrapFileURL describes it. Folders
// are listed on a few threads at once; the result and the order of the error lines printed
// for unlistable folders (after the scan, in tree order) are those of a scan on one thread.
FileRepresentation scanFileTree(const FileURL& url, bool isAlias);

}  // namespace nerith
