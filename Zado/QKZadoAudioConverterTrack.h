#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "platform/qkvk/audio/QKVKAudioConverter.h"
#include "platform/qkvk/audio/QKVKAudioRingBuffer.h"

namespace zado {

// The canonical format of the audio handlers: planar 32-bit float at rate with channels.
qkvk::QKVKStreamBasicDescription canonicalAudioFormat(double rate, uint32_t channels);

// Decodes one reader track into the canonical format and serves it by sample position from a
// ring buffer that decoding fills ahead in whole source samples. Each sample's sound is placed
// by its time: where the track has no sound that could be decoded, silence of that length.
class QKZadoAudioConverterTrackInput {
public:
    explicit QKZadoAudioConverterTrackInput(std::shared_ptr<qkvk::QKVKMovieReaderTrack> track);

    uint32_t channelCount() const { return channelCount_; }
    const std::shared_ptr<const qkvk::QKVKAudioDescription>& audioDescription() const { return audioDescription_; }
    // The track time, in seconds, that position 0 stands for; without one, the time where the
    // track's sound begins.
    void setTimelineStart(double seconds) { timelineStart_ = seconds; }

    // Prepares decoding to the canonical format (its channel count taken from the track); false
    // when the track cannot be decoded or would need absurd buffers.
    bool setUpAUGraph(const qkvk::QKVKStreamBasicDescription& canonical);
    // Fills list (one buffer per channel of the track) with up to sampleCount frames from
    // position startTime, decoding ahead as needed; each buffer's byte size is then the
    // frames delivered × 4, 0 when the track has no more audio.
    void refillBufferQueue(qkvk::QKVKAudioBufferList& list, int64_t startTime, int64_t sampleCount);

private:
    // Where the sample's sound begins, in frames of the canonical rate from the timeline start
    // (which the first sample sets when none was given); none for a sample without a time.
    std::optional<int64_t> positionOf(const qkvk::QKVKTrackSample& next);
    // The sample's stated length in frames of the canonical rate.
    double lengthOf(const qkvk::QKVKTrackSample& next) const;
    // One tick of the sample's clock, in canonical frames (rounded up).
    int64_t tickFrames(const qkvk::QKVKMediaDescription& description) const;
    // The source frames the sample says it lasts, to which its decoded sound is cut (an AAC
    // stream's last packet ends in padding); 0 where its time scale is coarser than a frame, as
    // rounded durations (Matroska's milliseconds) would cut every packet short.
    int64_t statedFrames(const qkvk::QKVKTrackSample& next) const;

    std::shared_ptr<qkvk::QKVKMovieReaderTrack> track_;
    std::shared_ptr<const qkvk::QKVKAudioDescription> audioDescription_;
    uint32_t channelCount_ = 0;
    qkvk::QKVKStreamBasicDescription canonical_;
    std::unique_ptr<qkvk::QKVKAudioDecoder> decoder_;
    qkvk::QKVKAudioBufferList decompBuffer_;
    qkvk::QKVKAudioRingBuffer ringBuffer_;
    int64_t writeSampleLocation_ = 0;
    int64_t readSampleLocation_ = 0;
    bool endOfTrack_ = false;
    std::optional<double> timelineStart_;
    // The sample read next: after a stretch without sound it waits until its time is asked for.
    qkvk::QKVKTrackSample waiting_;
};

// Encodes canonical blocks into the output track's format and writes them to the track:
// linear PCM in blocks of about a second, compressed audio one packet at a time.
class QKZadoAudioConverterTrackOutput {
public:
    explicit QKZadoAudioConverterTrackOutput(std::shared_ptr<qkvk::QKVKMovieWriterTrack> track);

    void setOutputFormat(std::shared_ptr<qkvk::QKVKAudioDescription> format) { outputFormat_ = std::move(format); }
    const std::shared_ptr<qkvk::QKVKAudioDescription>& outputFormat() const { return outputFormat_; }
    // In output sample frames.
    void setCurrentPts(int64_t pts) { currentPts_ = pts; }
    int64_t currentPts() const { return currentPts_; }

    // Prepares encoding from the canonical format; false when no encoder could be made (the
    // output then refuses every block).
    bool setupWithCanonicalFormat(const qkvk::QKVKStreamBasicDescription& canonical);
    bool writeBufferList(const qkvk::QKVKAudioBufferList& list) { return writeBufferList(&list, false); }
    // Stores the list (when given) and writes every complete output block; with forceOutput
    // also the last partial one. True when all went well.
    bool writeBufferList(const qkvk::QKVKAudioBufferList* list, bool forceOutput);
    // Writes out what is left, then finishes the writer track.
    void finishWriting();

private:
    bool writeEncoded(std::span<const uint8_t> bytes, uint32_t frames);

    std::shared_ptr<qkvk::QKVKMovieWriterTrack> track_;
    std::shared_ptr<qkvk::QKVKAudioDescription> outputFormat_;
    std::unique_ptr<qkvk::QKVKAudioEncoder> encoder_;
    qkvk::QKVKStreamBasicDescription canonical_;
    qkvk::QKVKAudioBufferList readbackBuffer_;
    qkvk::QKVKAudioRingBuffer ringBuffer_;
    int64_t currentPts_ = 0;
    int64_t writeSampleLocation_ = 0;
    int64_t readSampleLocation_ = 0;
    std::vector<uint8_t> pcmBlock_;
    uint32_t pcmBlockFrames_ = 0;
    bool finished_ = false;
};

}  // namespace zado
