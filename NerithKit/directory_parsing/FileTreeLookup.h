#pragma once

#include "NerithKit/directory_parsing/FileRepresentation.h"

namespace nerith {

// The node of the tree that stands for the URL, found as findRepForURL finds it (only the
// folders on the URL's path are entered, first match in child order) but without building
// a URL per visited node: the vetoes ask this for every reported clip. The tree's URLs are
// taken as the scan makes them, already standardized; the searched URL is standardized once.
const FileRepresentation* findNodeForURL(const FileRepresentation& root, const FileURL& url);

}  // namespace nerith
