#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/conversion/ChannelConverter.h"
#include "NerithKit/conversion/NRTMovieReader.h"
#include "NerithKit/conversion/NRTMovieWriter.h"

namespace nerith {

// The progress and end state the converters below keep.
class ChannelConverterState : public ChannelConverter {
public:
    double progress() const override { return progress_; }
    bool endOfFile() const override { return endOfFile_; }

protected:
    double progress_ = 0;
    bool endOfFile_ = false;
};

// One track reader into one track writer.
template <typename Reader, typename Writer>
class SingleTrackChannelConverter : public ChannelConverterState {
public:
    SingleTrackChannelConverter(std::shared_ptr<Reader> readerTrack, std::shared_ptr<Writer> writerTrack)
        : readerTrack_(std::move(readerTrack)), writerTrack_(std::move(writerTrack)) {}

    void start() override { readerTrack_->startReading(0); }
    void finish() override { writerTrack_->finishWriting(); }

protected:
    std::shared_ptr<Reader> readerTrack_;
    std::shared_ptr<Writer> writerTrack_;
};

// One video track into one video track writer, every frame through postProcessSample.
// Progress is the presentation time of the last frame read over the track's duration.
class VideoChannelConverter final
    : public SingleTrackChannelConverter<NRTMovieVideoTrackReader, NRTMovieVideoTrackWriter> {
public:
    using SingleTrackChannelConverter::SingleTrackChannelConverter;
    void processSample(const TranscodePreset& preset) override;
};

// One audio track into one audio track writer, samples passed on unchanged. Progress stays 0.
class AudioChannelConverter final
    : public SingleTrackChannelConverter<NRTMovieAudioTrackReader, NRTMovieAudioTrackWriter> {
public:
    using SingleTrackChannelConverter::SingleTrackChannelConverter;
    void processSample(const TranscodePreset& preset) override;
};

// An interleaved reader's video and audio into the first video track writer given and every
// audio track writer given, an audio sample going to the writer at its description's
// channelIndex. It ends when the video and every audio track have delivered their end
// markers within one portion, or when the reader reports its end.
class InterleavedChannelConverter final : public ChannelConverterState {
public:
    InterleavedChannelConverter(std::shared_ptr<NRTMovieInterleavedTrackReader> readerTrack,
                                const std::vector<std::shared_ptr<NRTMovieTrackWriter>>& writerTracks);

    // The description of the first video track behind the reader; none before start().
    const std::optional<NRTVideoMediaDescription>& videoDescription() const { return videoDescription_; }
    void start() override;
    void finish() override;
    void processSample(const TranscodePreset& preset) override;

private:
    std::optional<NRTVideoMediaDescription> videoDescription_;
    std::shared_ptr<NRTMovieInterleavedTrackReader> readerTrack_;
    bool videoTrackEOF_;
    std::vector<bool> audioTracksEOF_;
    std::shared_ptr<NRTMovieVideoTrackWriter> writerVideoTrack_;
    std::vector<std::shared_ptr<NRTMovieAudioTrackWriter>> writerAudioTracks_;
};

}  // namespace nerith
