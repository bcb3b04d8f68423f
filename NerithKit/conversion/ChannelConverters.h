#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/conversion/ChannelConverter.h"
#include "NerithKit/conversion/NRTMovieReader.h"
#include "NerithKit/conversion/NRTMovieWriter.h"

namespace nerith {

// One video track into one video track writer, every frame through postProcessSample.
// Progress is the presentation time of the last frame read over the track's duration.
class VideoChannelConverter final : public ChannelConverter {
public:
    VideoChannelConverter(std::shared_ptr<NRTMovieVideoTrackReader> readerTrack,
                          std::shared_ptr<NRTMovieVideoTrackWriter> writerTrack)
        : readerTrack_(std::move(readerTrack)), writerTrack_(std::move(writerTrack)) {}

    double progress() const override { return progress_; }
    bool endOfFile() const override { return endOfFile_; }
    void start() override;
    void finish() override;
    void processSample(const TranscodePreset& preset) override;

private:
    double progress_ = 0;
    bool endOfFile_ = false;
    std::shared_ptr<NRTMovieVideoTrackReader> readerTrack_;
    std::shared_ptr<NRTMovieVideoTrackWriter> writerTrack_;
};

// One audio track into one audio track writer, samples passed on unchanged. Progress stays 0.
class AudioChannelConverter final : public ChannelConverter {
public:
    AudioChannelConverter(std::shared_ptr<NRTMovieAudioTrackReader> readerTrack,
                          std::shared_ptr<NRTMovieAudioTrackWriter> writerTrack)
        : readerTrack_(std::move(readerTrack)), writerTrack_(std::move(writerTrack)) {}

    double progress() const override { return progress_; }
    bool endOfFile() const override { return endOfFile_; }
    void start() override;
    void finish() override;
    void processSample(const TranscodePreset& preset) override;

private:
    double progress_ = 0;
    bool endOfFile_ = false;
    std::shared_ptr<NRTMovieAudioTrackReader> readerTrack_;
    std::shared_ptr<NRTMovieAudioTrackWriter> writerTrack_;
};

// An interleaved reader's video and audio into the first video track writer given and every
// audio track writer given, an audio sample going to the writer at its description's
// channelIndex. It ends when the video and every audio track have delivered their end
// markers within one portion, or when the reader reports its end.
class InterleavedChannelConverter final : public ChannelConverter {
public:
    InterleavedChannelConverter(std::shared_ptr<NRTMovieInterleavedTrackReader> readerTrack,
                                const std::vector<std::shared_ptr<NRTMovieTrackWriter>>& writerTracks);

    double progress() const override { return progress_; }
    bool endOfFile() const override { return endOfFile_; }
    // The description of the first video track behind the reader; none before start().
    const std::optional<NRTVideoMediaDescription>& videoDescription() const { return videoDescription_; }
    void start() override;
    void finish() override;
    void processSample(const TranscodePreset& preset) override;

private:
    double progress_ = 0;
    bool endOfFile_ = false;
    std::optional<NRTVideoMediaDescription> videoDescription_;
    std::shared_ptr<NRTMovieInterleavedTrackReader> readerTrack_;
    bool videoTrackEOF_;
    std::vector<bool> audioTracksEOF_;
    std::shared_ptr<NRTMovieVideoTrackWriter> writerVideoTrack_;
    std::vector<std::shared_ptr<NRTMovieAudioTrackWriter>> writerAudioTracks_;
};

}  // namespace nerith
