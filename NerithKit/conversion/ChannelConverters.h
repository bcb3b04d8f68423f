#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/conversion/ChannelConverter.h"
#include "NerithKit/conversion/NRTMovieReader.h"
#include "NerithKit/conversion/NRTMovieWriter.h"

namespace nerith {

// The progress and end state the converters below keep. Like every field of a converter,
// both can be read and set.
class ChannelConverterState : public ChannelConverter {
public:
    double progress() const override { return progress_; }
    void setProgress(double progress) { progress_ = progress; }
    bool endOfFile() const override { return endOfFile_; }
    void setEndOfFile(bool endOfFile) { endOfFile_ = endOfFile; }
    double mediaSeconds() const override { return mediaSeconds_; }

protected:
    double progress_ = 0;
    bool endOfFile_ = false;
    double mediaSeconds_ = std::numeric_limits<double>::quiet_NaN();
};

// One track reader into one track writer.
template <typename Reader, typename Writer>
class SingleTrackChannelConverter : public ChannelConverterState {
public:
    SingleTrackChannelConverter(std::shared_ptr<Reader> readerTrack, std::shared_ptr<Writer> writerTrack)
        : readerTrack_(std::move(readerTrack)), writerTrack_(std::move(writerTrack)) {}

    void start() override { readerTrack_->startReading(0); }
    void finish() override { writerTrack_->finishWriting(); }

    const std::shared_ptr<Reader>& readerTrack() const { return readerTrack_; }
    void setReaderTrack(std::shared_ptr<Reader> track) { readerTrack_ = std::move(track); }
    const std::shared_ptr<Writer>& writerTrack() const { return writerTrack_; }
    void setWriterTrack(std::shared_ptr<Writer> track) { writerTrack_ = std::move(track); }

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
    void setVideoDescription(std::optional<NRTVideoMediaDescription> description) {
        videoDescription_ = std::move(description);
    }
    void start() override;
    void finish() override;
    void processSample(const TranscodePreset& preset) override;

    const std::shared_ptr<NRTMovieInterleavedTrackReader>& readerTrack() const { return readerTrack_; }
    void setReaderTrack(std::shared_ptr<NRTMovieInterleavedTrackReader> track) { readerTrack_ = std::move(track); }
    bool videoTrackEOF() const { return videoTrackEOF_; }
    void setVideoTrackEOF(bool ended) { videoTrackEOF_ = ended; }
    // Entry i belongs to writerAudioTracks()[i]; an audio sample's channelIndex addresses both
    // (a sample or marker whose index is outside either list is dropped).
    const std::vector<bool>& audioTracksEOF() const { return audioTracksEOF_; }
    void setAudioTracksEOF(std::vector<bool> ended) { audioTracksEOF_ = std::move(ended); }
    const std::shared_ptr<NRTMovieVideoTrackWriter>& writerVideoTrack() const { return writerVideoTrack_; }
    void setWriterVideoTrack(std::shared_ptr<NRTMovieVideoTrackWriter> track) { writerVideoTrack_ = std::move(track); }
    const std::vector<std::shared_ptr<NRTMovieAudioTrackWriter>>& writerAudioTracks() const { return writerAudioTracks_; }
    void setWriterAudioTracks(std::vector<std::shared_ptr<NRTMovieAudioTrackWriter>> tracks) {
        writerAudioTracks_ = std::move(tracks);
    }

private:
    std::optional<NRTVideoMediaDescription> videoDescription_;
    std::shared_ptr<NRTMovieInterleavedTrackReader> readerTrack_;
    bool videoTrackEOF_;
    std::vector<bool> audioTracksEOF_;
    std::shared_ptr<NRTMovieVideoTrackWriter> writerVideoTrack_;
    std::vector<std::shared_ptr<NRTMovieAudioTrackWriter>> writerAudioTracks_;
};

}  // namespace nerith
