/*
 * Plays scripted samples out of memory and records what a converter does with them. The readers
 * give their slots or portions in order and then throw, and a stored exception pointer lets a test
 * place a failure at an exact call. The writers keep the samples that were accepted and log calls
 * as strings in the event list that FakeMovieWriter passes on to its tracks, so the order across
 * tracks can be checked as one sequence. No locks are taken, so a test must not read the records
 * while another thread still uses the fakes.
 */
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "NerithKit/conversion/NRTMovieReader.h"
#include "NerithKit/conversion/NRTMovieWriter.h"

// In-memory movie readers and writers for the module's converters and thumbnail generator.
// Every call of interest is appended to one shared event list, so tests can check order.
// (Their own namespace keeps them apart from the media layer's fakes of the same names.)
namespace testsupport::nrt {

using VideoSample = std::shared_ptr<nerith::NRTSample<nerith::NRTVideoMediaDescription>>;
using AudioSample = std::shared_ptr<nerith::NRTSample<nerith::NRTAudioMediaDescription>>;
using Events = std::shared_ptr<std::vector<std::string>>;

// A float RGBA frame ("RGfA", full range) of one colour, at `pts` of `timeScale`.
inline VideoSample floatFrame(double width, double height, float value, int64_t pts = 0, int64_t timeScale = 25,
                              nerith::NRTMediaVideoColor color = {nerith::NRTColorPrimaries::ituR709_2,
                                                                  nerith::NRTColorTransfer::ituR709_2,
                                                                  nerith::NRTColorMatrix::ituR_709_2,
                                                                  nerith::NRTColorCodingRange::full()}) {
    // Any fraction in the sizes is dropped here. A 2 by 2 frame has 4 pixels, 16 floats and 64
    // bytes, with no padding at the row ends.
    const auto pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<float> floats(pixels * 4, value);
    // Sets each pixel's alpha, at indexes 3, 7, 11 and so on, to 1, so that value applies to the
    // colour channels alone.
    for (size_t i = 3; i < floats.size(); i += 4) floats[i] = 1.0f;
    std::vector<uint8_t> bytes(floats.size() * sizeof(float));
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    return std::make_shared<nerith::NRTSampleData<nerith::NRTVideoMediaDescription>>(
        std::move(bytes),
        nerith::NRTVideoMediaDescription({pts, pts, 1, timeScale}, nerith::NRTCodecFourCC::uncompressedRGBAfloat,
                                         {width, height}, {width, height}, 0, color));
}

// A video track description of `codec` and size.
inline nerith::NRTVideoMediaDescription videoTrackDescription(
    double width, double height, nerith::NRTCodecFourCC codec = nerith::NRTCodecFourCC::avc1,
    nerith::NRTMediaVideoColor color = nerith::NRTMediaVideoColor::unknown()) {
    return nerith::NRTVideoMediaDescription({0, 0, 1, 25}, codec, {width, height}, {width, height}, 0, color);
}

inline AudioSample audioBlock(int64_t channelIndex, uint8_t byte = 1) {
    nerith::NRTAudioMediaDescription description;
    description.channelIndex = channelIndex;
    return std::make_shared<nerith::NRTSampleData<nerith::NRTAudioMediaDescription>>(std::vector<uint8_t>{byte},
                                                                                     description);
}

// The nil sample carries the channel index too, so the receiver can tell which channel has ended.
inline AudioSample audioEnd(int64_t channelIndex) {
    nerith::NRTAudioMediaDescription description;
    description.channelIndex = channelIndex;
    return std::make_shared<nerith::NRTSampleNil<nerith::NRTAudioMediaDescription>>(description);
}

// Reads its samples in order; then throws `end` (eof unless set otherwise). A sample slot
// holding an exception pointer throws it instead.
template <typename Description>
class FakeTrackReader final : public nerith::NRTMovieTypedTrackReader<Description> {
public:
    using Sample = std::shared_ptr<nerith::NRTSample<Description>>;
    using Slot = std::variant<Sample, std::exception_ptr>;

    FakeTrackReader(Description description, std::vector<Slot> samples, nerith::NRTTime duration = nerith::NRTTime(1, 1))
        : description_(std::move(description)), samples_(std::move(samples)), duration_(duration) {}

    nerith::NRTTime duration() const override { return duration_; }
    void startReading(int64_t option) override { startedWith = option; }
    // Gives the first slot whatever the time, and does not move nextSample along. There must be at
    // least one slot.
    Sample sample(const nerith::NRTTime& at) override {
        requestedTimes.push_back(at);
        return take(samples_.front());
    }
    Sample nextSample() override {
        // next_ stays at the end, so later calls throw again.
        if (next_ == samples_.size()) throw nerith::NRTMovieReaderError(end);
        // The index moves on before take can throw, so the call after a failed one gets the
        // following slot: with a sample, an error and a sample, the second call throws and the
        // third gives the last sample.
        return take(samples_[next_++]);
    }
    Description mediaDescription() const override { return description_; }

    // Empty until startReading is called, then the option of the latest call.
    std::optional<int64_t> startedWith;
    std::vector<nerith::NRTTime> requestedTimes;
    nerith::NRTMovieReaderError::Case end = nerith::NRTMovieReaderError::eof;

private:
    static Sample take(const Slot& slot) {
        if (const auto* error = std::get_if<std::exception_ptr>(&slot)) std::rethrow_exception(*error);
        return std::get<Sample>(slot);
    }

    Description description_;
    std::vector<Slot> samples_;
    size_t next_ = 0;
    nerith::NRTTime duration_;
};

using FakeVideoTrackReader = FakeTrackReader<nerith::NRTVideoMediaDescription>;
using FakeAudioTrackReader = FakeTrackReader<nerith::NRTAudioMediaDescription>;

// One portion of an interleaved container: the samples handed to the handlers, in order.
using Portion = std::vector<std::variant<VideoSample, AudioSample>>;

class FakeInterleavedReader final : public nerith::NRTMovieInterleavedTrackReader {
public:
    FakeInterleavedReader(std::vector<std::shared_ptr<nerith::NRTMovieTrackReader>> tracks, std::deque<Portion> portions,
                          nerith::NRTTime duration = nerith::NRTTime(1, 1))
        : tracks_(std::move(tracks)), portions_(std::move(portions)), duration_(duration) {}

    nerith::NRTTime duration() const override { return duration_; }
    void startReading(int64_t option) override { startedWith = option; }
    void readSamples(const VideoHandler& onVideo, const AudioHandler& onAudio) override {
        // The end comes only when no portion is left; an empty portion returns normally without
        // calling a handler.
        if (portions_.empty()) throw nerith::NRTMovieReaderError(nerith::NRTMovieReaderError::eof);
        // Taken off the queue before the handlers run, so a handler that throws loses the rest of
        // this portion and the next call goes on with the following one.
        const Portion portion = std::move(portions_.front());
        portions_.pop_front();
        for (const auto& sample : portion) {
            if (const auto* video = std::get_if<VideoSample>(&sample)) onVideo(*video);
            else onAudio(std::get<AudioSample>(sample));
        }
    }
    std::vector<std::shared_ptr<nerith::NRTMovieTrackReader>> trackReaders() override { return tracks_; }

    std::optional<int64_t> startedWith;

private:
    std::vector<std::shared_ptr<nerith::NRTMovieTrackReader>> tracks_;
    std::deque<Portion> portions_;
    nerith::NRTTime duration_;
};

// Not final, unlike the other readers here, because the metadata reader below extends it.
class FakeMovieReader : public nerith::NRTMovieReader {
public:
    explicit FakeMovieReader(std::vector<std::shared_ptr<nerith::NRTMovieTrackReader>> tracks = {})
        : tracks_(std::move(tracks)) {}

    void configure(const nerith::NRTMovieReaderContext& context) noexcept override { contexts.push_back(context); }
    std::vector<std::shared_ptr<nerith::NRTMovieTrackReader>> tracks() const override { return tracks_; }
    bool isInterleavedReader() const override { return interleaved.has_value(); }
    // Null both when interleaved is unset and when it holds null. isInterleavedReader tells the
    // two apart, so a test can have a reader that claims to be interleaved but gives nothing.
    std::shared_ptr<nerith::NRTMovieInterleavedTrackReader> interleavedReader() override {
        return interleaved.value_or(nullptr);
    }

    std::vector<nerith::NRTMovieReaderContext> contexts;
    // Set: the reader says it is interleaved and gives this (possibly null) reader.
    std::optional<std::shared_ptr<nerith::NRTMovieInterleavedTrackReader>> interleaved;

private:
    std::vector<std::shared_ptr<nerith::NRTMovieTrackReader>> tracks_;
};

// A reader that also offers metadata: the collection, or the error set.
class FakeMetadataMovieReader final : public FakeMovieReader, public nerith::NRTMovieMetadataReader {
public:
    using FakeMovieReader::FakeMovieReader;
    nerith::NRTMetadataCollection readMetadata() override {
        // Counted before the error is thrown, so failed reads are included.
        ++metadataReads;
        if (readError) std::rethrow_exception(readError);
        return metadata;
    }

    nerith::NRTMetadataCollection metadata;
    std::exception_ptr readError;
    int metadataReads = 0;
};

// Records the samples appended; an error set for an append or the finish is thrown there.
template <typename Description>
class FakeTrackWriter final : public nerith::NRTMovieTypedTrackWriter<Description> {
public:
    FakeTrackWriter(Description description, std::string name, Events events)
        : description(std::move(description)), name_(std::move(name)), events_(std::move(events)) {}

    void append(const std::shared_ptr<nerith::NRTSample<Description>>& sample) override {
        // Logged before the error check: a failed append shows in the events but not in appended.
        events_->push_back("append " + name_);
        if (appendError) std::rethrow_exception(appendError);
        appended.push_back(sample);
    }
    void finishWriting() override {
        events_->push_back("finish " + name_);
        if (finishError) std::rethrow_exception(finishError);
    }

    Description description;
    std::vector<std::shared_ptr<nerith::NRTSample<Description>>> appended;
    // Stays set once thrown, so later appends fail too unless the test clears it.
    std::exception_ptr appendError;
    std::exception_ptr finishError;

private:
    std::string name_;
    Events events_;
};

using FakeVideoTrackWriter = FakeTrackWriter<nerith::NRTVideoMediaDescription>;
using FakeAudioTrackWriter = FakeTrackWriter<nerith::NRTAudioMediaDescription>;

// Names its tracks "video0", "audio1", ... by kind and position.
class FakeMovieWriter : public nerith::NRTMovieWriter {
public:
    // By default the writer has a list of its own; pass one in to log several writers, or other
    // steps of a test, in a single sequence.
    explicit FakeMovieWriter(Events events = std::make_shared<std::vector<std::string>>()) : events(std::move(events)) {}

    std::vector<std::shared_ptr<nerith::NRTMovieTrackWriter>> tracks() const override { return tracks_; }
    void configure(const nerith::NRTMovieWriterContext& context) noexcept override { contexts.push_back(context); }
    std::shared_ptr<nerith::NRTMovieVideoTrackWriter> addVideoTrack(
        const nerith::NRTVideoMediaDescription& description) noexcept override {
        // The number is the position among all tracks, taken before this one is added: a video
        // track and then two audio tracks are named video0, audio1 and audio2.
        return add(std::make_shared<FakeVideoTrackWriter>(description, "video" + std::to_string(tracks_.size()), events));
    }
    std::shared_ptr<nerith::NRTMovieAudioTrackWriter> addAudioTrack(
        const nerith::NRTAudioMediaDescription& description) noexcept override {
        return add(std::make_shared<FakeAudioTrackWriter>(description, "audio" + std::to_string(tracks_.size()), events));
    }
    // Does not finish the tracks, so the log shows whether the caller finished them before this.
    void finalize() override {
        events->push_back("finalize");
        if (finalizeError) std::rethrow_exception(finalizeError);
    }

    // Throws std::out_of_range when there is no track at index, and gives null when the track
    // there is of another type.
    template <typename Track>
    std::shared_ptr<Track> track(size_t index) const {
        return std::dynamic_pointer_cast<Track>(tracks_.at(index));
    }

    Events events;
    std::vector<nerith::NRTMovieWriterContext> contexts;
    std::exception_ptr finalizeError;

private:
    // Stores the track as its base type but returns it as given, so the caller's pointer and the
    // list share one object.
    template <typename Track>
    std::shared_ptr<Track> add(std::shared_ptr<Track> track) {
        tracks_.push_back(track);
        return track;
    }

    std::vector<std::shared_ptr<nerith::NRTMovieTrackWriter>> tracks_;
};

// A writer that also stores metadata: records it, or throws the error set.
class FakeMetadataMovieWriter final : public FakeMovieWriter, public nerith::NRTMovieMetadataWriter {
public:
    using FakeMovieWriter::FakeMovieWriter;
    void writeMetadata(const nerith::NRTMetadataCollection& metadata) override {
        // A failed write logs its event but leaves written as it was; a later success replaces an
        // earlier value.
        events->push_back("metadata");
        if (writeError) std::rethrow_exception(writeError);
        written = metadata;
    }

    // Empty until a write succeeds, which tells no write from a write of an empty collection.
    std::optional<nerith::NRTMetadataCollection> written;
    std::exception_ptr writeError;
};

}  // namespace testsupport::nrt
