#pragma once

#include <memory>

#include "Zado/QKZadoSettingsDictionary.h"
#include "platform/qkvk/transcode/QKVKTranscodeClient.h"

namespace zado {

// The engine's transcode client: the media layer's client set up from a video settings
// dictionary, which also gives the output video description of the first input description.
class QKZadoTranscodeClient : public qkvk::QKVKTranscodeClient {
public:
    explicit QKZadoTranscodeClient(QKZadoSettingsDictionary outputSettings);

    const QKZadoSettingsDictionary& outputSettingsDictionary() const { return dictionary_; }

    // Sets the output format from the first sample's description, then queues the sample.
    void enqueueOneSampleForTranscode(std::shared_ptr<qkvk::QKVKSampleData> sample,
                                      std::shared_ptr<const qkvk::QKVKVideoDescription> format) override;

    // The output description for an input description: codec, sizes, time scale and
    // frame-rate code from the settings, the rest from the input.
    std::shared_ptr<qkvk::QKVKVideoDescription> makeOutputFormatFromInputFormat(
        const qkvk::QKVKVideoDescription& input) const;

    // What the service reads of a video settings dictionary: codec, decoder choice, scale
    // factor, "fxoptions" filters and overlays, "h264Options". Values of the wrong kind are
    // left out.
    static qkvk::QKVKTranscodeSettings transcodeSettings(const QKZadoSettingsDictionary& dictionary);

private:
    QKZadoSettingsDictionary dictionary_;
};

}  // namespace zado
