// The AVCHD playlist reader over arbitrary bytes: it must answer spans or throw its
// Failure, and never read outside the bytes it is given.
#include <cstddef>
#include <cstdint>

#include "NerithKit/directory_parsing/AVCHDPlaylistSpanParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nerith::AVCHDPlaylistSpanParser;
    static const nerith::FileURL playlist =
        nerith::FileURL::fromAbsolutePath("/Volumes/CARD/PRIVATE/AVCHD/BDMV/PLAYLIST/00000.MPL");
    try {
        AVCHDPlaylistSpanParser::parseMPLData({data, size}, playlist);
    } catch (const AVCHDPlaylistSpanParser::Failure&) {
    }
    return 0;
}
