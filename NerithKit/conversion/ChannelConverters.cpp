/*
 * Moves samples from track readers to track writers, one step per call, and records how far the
 * source has got. The single-track converters pull one sample at a time, while the interleaved one
 * receives a portion's samples through two handlers and sorts them onto its writers. Their read
 * steps share one helper that turns the reader's end-of-source exception into endOfFile_. The
 * interleaved converter relies on start() having run first, since video arriving without a track
 * description counts as ended.
 */
#include "NerithKit/conversion/ChannelConverters.h"

#include <algorithm>

namespace nerith {

namespace {

// Runs `step`; the end of a source (eof or nilSample) sets `endOfFile` and is absorbed.
// Returns whether the step ran to its end.
template <typename Step>
bool untilEndOfSource(bool& endOfFile, Step&& step) {
    try {
        step();
        return true;
    } catch (const NRTMovieReaderError& error) {
        // The bare throw passes the original exception on with its type intact, so a noVideoTrack
        // error, for instance, still reaches the caller.
        if (error.errorCase() != NRTMovieReaderError::eof && error.errorCase() != NRTMovieReaderError::nilSample) throw;
        endOfFile = true;
        return false;
    }
}

}  // namespace

void VideoChannelConverter::processSample(const TranscodePreset& preset) {
    double seconds = 0;
    const bool read = untilEndOfSource(endOfFile_, [&] {
        std::shared_ptr<NRTVideoSample> sample = readerTrack_->nextSample();
        // The time is read before the sample is moved away on the next line.
        seconds = presentationSeconds(sample->description().timing);
        writerTrack_->append(postProcessSample(std::move(sample), preset, readerTrack_->mediaDescription()));
    });
    // At the end of the source there is no new time, so the last frame's position and progress
    // stand.
    if (!read) return;
    mediaSeconds_ = seconds;
    progress_ = progressAt(seconds, readerTrack_->duration().asSeconds(), progress_);
}

void AudioChannelConverter::processSample(const TranscodePreset&) {
    untilEndOfSource(endOfFile_, [&] {
        std::shared_ptr<NRTSample<NRTAudioMediaDescription>> sample = readerTrack_->nextSample();
        const double seconds = presentationSeconds(sample->description().timing);
        writerTrack_->append(std::move(sample));
        // Set after append returns, so a failed append leaves the time of the last sample the
        // writer took.
        mediaSeconds_ = seconds;
    });
}

InterleavedChannelConverter::InterleavedChannelConverter(
    std::shared_ptr<NRTMovieInterleavedTrackReader> readerTrack,
    const std::vector<std::shared_ptr<NRTMovieTrackWriter>>& writerTracks)
    : readerTrack_(std::move(readerTrack)) {
    for (const std::shared_ptr<NRTMovieTrackWriter>& track : writerTracks) {
        if (auto video = std::dynamic_pointer_cast<NRTMovieVideoTrackWriter>(track)) {
            // Later video writers match the outer branch too and are passed over.
            if (!writerVideoTrack_) writerVideoTrack_ = std::move(video);
        } else if (auto audio = std::dynamic_pointer_cast<NRTMovieAudioTrackWriter>(track)) {
            writerAudioTracks_.push_back(std::move(audio));
        }
    }
    // Without a video writer no video end marker is waited for, so a movie with sound alone can
    // still finish.
    videoTrackEOF_ = !writerVideoTrack_;
    audioTracksEOF_.assign(writerAudioTracks_.size(), false);
}

void InterleavedChannelConverter::start() {
    readerTrack_->startReading(0);
    for (const std::shared_ptr<NRTMovieTrackReader>& track : readerTrack_->trackReaders()) {
        if (auto video = std::dynamic_pointer_cast<NRTMovieVideoTrackReader>(track)) {
            videoDescription_ = video->mediaDescription();
            break;
        }
    }
}

void InterleavedChannelConverter::finish() {
    if (writerVideoTrack_) writerVideoTrack_->finishWriting();
    for (const std::shared_ptr<NRTMovieAudioTrackWriter>& track : writerAudioTracks_) track->finishWriting();
}

// This step leaves mediaSeconds_ at NaN. The file converter's pacing test compares false with NaN,
// so this converter is not held back.
void InterleavedChannelConverter::processSample(const TranscodePreset& preset) {
    double current = 0;
    const double duration = readerTrack_->duration().asSeconds();
    const auto onVideo = [&](std::shared_ptr<NRTVideoSample> sample) {
        if (!sample || !videoDescription_) {
            videoTrackEOF_ = true;
            return;
        }
        current = presentationSeconds(sample->description().timing);
        if (writerVideoTrack_) writerVideoTrack_->append(postProcessSample(std::move(sample), preset, *videoDescription_));
    };
    const auto onAudio = [&](std::shared_ptr<NRTSample<NRTAudioMediaDescription>> sample) {
        if (!sample) return;
        const int64_t index = sample->description().channelIndex;
        // The lower bound matters because an index of -1 cast to size_t would become a huge
        // position.
        const auto within = [index](const auto& list) { return index >= 0 && index < static_cast<int64_t>(list.size()); };
        if (dynamic_cast<NRTSampleNil<NRTAudioMediaDescription>*>(sample.get())) {
            if (within(audioTracksEOF_)) audioTracksEOF_[static_cast<size_t>(index)] = true;
        } else if (within(writerAudioTracks_) && dynamic_cast<NRTSampleData<NRTAudioMediaDescription>*>(sample.get())) {
            writerAudioTracks_[static_cast<size_t>(index)]->append(sample);
        }
    };
    // The handlers run inside this call, so they can safely refer to the locals above, and an
    // error from scaling or appending comes out through it.
    const bool read = untilEndOfSource(endOfFile_, [&] { readerTrack_->readSamples(onVideo, onAudio); });
    if (!read) return;
    const bool audioEnded = std::all_of(audioTracksEOF_.begin(), audioTracksEOF_.end(), [](bool ended) { return ended; });
    // The flags keep their values between calls, so end markers may arrive in different portions.
    // With no audio writers all_of is true for the empty list, and the video alone decides.
    if (videoTrackEOF_ && audioEnded) {
        endOfFile_ = true;
        // A portion of end markers alone leaves current at 0; the full duration makes the ratio 1
        // instead.
        current = duration;
    }
    // Where the file's times may break, its first and last times tell nothing of its length:
    // the share of the file read stands for the share done.
    const std::optional<double> shareRead = readerTrack_->shareOfFileRead();
    // A share of 0.4 is reported as 0.4 while reading; once everything has ended the time ratio
    // takes over.
    progress_ = shareRead && !endOfFile_ ? *shareRead : progressAt(current, duration, progress_);
}

}  // namespace nerith
