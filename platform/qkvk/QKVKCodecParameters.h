#pragma once

#include <memory>

struct AVCodecParameters;

namespace qkvk {

// FFmpeg's codec parameters of one stream (codec, profile, size or channel layout, extradata),
// owned and immutable; shared by every sample of a track and by the streams muxed from it.
class QKVKCodecParameters {
public:
    // A copy of the parameters; empty when FFmpeg cannot allocate them.
    static std::shared_ptr<const QKVKCodecParameters> copyOf(const AVCodecParameters& parameters);
    ~QKVKCodecParameters();
    QKVKCodecParameters(const QKVKCodecParameters&) = delete;
    QKVKCodecParameters& operator=(const QKVKCodecParameters&) = delete;

    const AVCodecParameters& parameters() const { return *parameters_; }

private:
    explicit QKVKCodecParameters(AVCodecParameters* parameters) : parameters_(parameters) {}
    AVCodecParameters* parameters_;
};

}  // namespace qkvk
