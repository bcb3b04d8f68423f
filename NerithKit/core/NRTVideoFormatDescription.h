#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace nerith {

// The format of a video stream as the media layer needs it to set up an encoder or a muxer:
// codec, coded size and the colour description as extensions (keys and values of
// NRTImageBufferAttachment).
struct NRTVideoFormatDescription {
    uint32_t codecType = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::map<std::string, std::string, std::less<>> extensions;
};

}  // namespace nerith
