/*
 * Queries a file's times with a single statx call and turns them, with the file's name, into items
 * of a collection that stays empty if the call fails.
 */
#include "NerithKit/metadata_parsing/NRTFileMetadataReader.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace nerith {
namespace {

NRTDate dateOf(const struct statx_timestamp& stamp) {
    // For example, 978307201 s and 500000000 ns become 1.5 s after the reference date.
    return NRTDate::fromUnixSeconds(static_cast<double>(stamp.tv_sec) + stamp.tv_nsec / 1e9);
}

NRTMetadataItem fileItem(const char* key, NRTMetadataItem::MetadataType value) {
    return NRTMetadataItem(key, "file", std::move(value));
}

}  // namespace

NRTMetadataCollection NRTFileMetadataReader::getMetadataFromURL(const FileURL& url) {
    NRTMetadataCollection collection;
    struct statx attributes {};
    // Flags of 0 follow a symbolic link, so the times are the target's, while the name below comes
    // from the URL.
    if (url.empty() || ::statx(AT_FDCWD, url.path().c_str(), 0, STATX_BTIME | STATX_MTIME, &attributes) != 0)
        return collection;
    // A file system without birth times leaves the creation date out.
    if (attributes.stx_mask & STATX_BTIME) collection.addItem(fileItem("file.creationDate", dateOf(attributes.stx_btime)));
    // A successful call may still lack a requested field; stx_mask tells which were filled in.
    if (attributes.stx_mask & STATX_MTIME)
        collection.addItem(fileItem("file.modificationDate", dateOf(attributes.stx_mtime)));
    collection.addItem(fileItem("file.sourceName", std::string(url.lastPathComponent())));
    return collection;
}

}  // namespace nerith
