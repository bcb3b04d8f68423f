#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"

// Owning handles of the FFmpeg objects the movie reader and writer use.
namespace movieio {

using InputFormat = qkvk::MediaFileContext;  // opened with qkvk::openMediaFile
using CodecContext = qkvk::QKVKCodecPointer;
using Frame = qkvk::QKVKFramePointer;
using Packet = qkvk::QKVKPacketPointer;
using Scaler = qkvk::QKVKScalerPointer;
using Resampler = qkvk::QKVKResamplerPointer;

using qkvk::newFrame;
using qkvk::newPacket;

}  // namespace movieio
