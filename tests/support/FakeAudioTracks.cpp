/*
 * Builds in-memory tracks and descriptions for writer tests and reads back what a fake writer
 * track received. pcmTrack makes interleaved 16-bit sound from a function of channel and frame,
 * and pcmChannel separates one channel again, so a test can compare the output with the same
 * function.
 */
#include "support/FakeAudioTracks.h"

#include <cmath>
#include <cstring>

#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace testsupport {

using nerith::fourCharCode;

std::shared_ptr<FakeSampleTrack> pcmTrack(double rate, uint32_t channels, int count, uint32_t framesEach,
                                          float (*value)(uint32_t, int64_t), int64_t startFrame,
                                          const std::set<int>& missing) {
    auto description = std::make_shared<qkvk::QKVKAudioDescription>();
    description->mediaType = fourCharCode("soun");
    description->timeScale = static_cast<int32_t>(rate);
    description->sampleDuration = framesEach;
    // Each frame takes two bytes per channel, 4 for stereo, matching the int16_t values pushed
    // below.
    description->asbd = {rate, fourCharCode("lpcm"), 12, 2 * channels, 1, 2 * channels, channels, 16};
    description->channelLayout = {qkvk::QKVKChannelLayout::kDiscreteInOrder | channels, 0};
    std::vector<qkvk::QKVKTrackSample> samples;
    std::vector<int16_t> pcm;
    for (int i = 0; i < count; ++i) {
        // A missing packet leaves a gap and the later ones keep their times: with 1024 frames each
        // and packet 1 missing from 3, the starts are 0 and 2048 while the track still lasts 3072.
        if (missing.count(i)) continue;
        const int64_t start = startFrame + int64_t(i) * framesEach;
        pcm.clear();
        // The function gets the absolute frame, so the signal runs on smoothly across packets. Its
        // values must stay within -1 to 1 to fit 16 bits.
        for (uint32_t f = 0; f < framesEach; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                pcm.push_back(static_cast<int16_t>(std::lround(value(c, start + f) * 32767)));
        // Every sample needs its own copy, or all would share the last start time.
        auto timed = std::make_shared<qkvk::QKVKAudioDescription>(*description);
        timed->pts = timed->dts = start;
        samples.push_back({qkvk::QKVKSampleData::sampleWithPtr(pcm.data(), pcm.size() * 2, true), timed});
    }
    return std::make_shared<FakeSampleTrack>(description->mediaType, description, description->timeScale,
                                             int64_t(count) * framesEach, std::move(samples));
}

std::shared_ptr<qkvk::QKVKVideoDescription> videoDescription(const char* codec) {
    auto description = std::make_shared<qkvk::QKVKVideoDescription>();
    description->mediaType = fourCharCode("vide");
    description->codec = fourCharCode(codec);
    description->timeScale = 24000;
    // 1001 units of 1/24000 second are one frame, about 23.976 a second.
    description->sampleDuration = 1001;
    description->framerate = fourCharCode("f239");
    description->encodedSize = description->displaySize = {64, 48};
    return description;
}

std::vector<int16_t> pcmChannel(const FakeWriterTrack& track, uint32_t channel, uint32_t channels) {
    std::vector<int16_t> out;
    for (const auto& written : track.samples()) {
        // An incomplete frame at the end is dropped. The channel count must not be 0.
        const size_t frames = written.bytes.size() / (2 * channels);
        for (size_t f = 0; f < frames; ++f) {
            int16_t v;
            // For channel 1 of stereo, frame 3 is at byte (3 * 2 + 1) * 2 = 14. Copying the bytes
            // avoids any need for alignment.
            std::memcpy(&v, &written.bytes[(f * channels + channel) * 2], 2);
            out.push_back(v);
        }
    }
    return out;
}

}  // namespace testsupport
