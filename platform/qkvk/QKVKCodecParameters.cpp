/*
 * Deep-copies FFmpeg codec parameters into an immutable shared holder, which frees them when its
 * last owner lets go.
 */
#include "platform/qkvk/QKVKCodecParameters.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace qkvk {

std::shared_ptr<const QKVKCodecParameters> QKVKCodecParameters::copyOf(const AVCodecParameters& source) {
    AVCodecParameters* copy = avcodec_parameters_alloc();
    // FFmpeg's free call accepts a null pointer, so both failures share one exit.
    if (!copy || avcodec_parameters_copy(copy, &source) < 0) {
        avcodec_parameters_free(&copy);
        return nullptr;
    }
    return std::shared_ptr<const QKVKCodecParameters>(new QKVKCodecParameters(copy));
}

QKVKCodecParameters::~QKVKCodecParameters() { avcodec_parameters_free(&parameters_); }

}  // namespace qkvk
