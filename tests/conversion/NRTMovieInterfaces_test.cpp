/*
 * Checks how movie readers and writers sort their tracks by kind, what fresh reader and writer
 * contexts hold, and how the error types compare and hash. The fakes supply just enough behaviour
 * for the interfaces to run: tracks go into a plain vector, and the lookups under test pick from
 * it. Track lists are compared as vectors of shared pointers, so a match means the same objects in
 * the same order, not merely equal descriptions. No media is read or written.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "NerithKit/conversion/NRTMovieReader.h"
#include "NerithKit/conversion/NRTMovieWriter.h"

using namespace nerith;

namespace {

// A description of neither video nor audio.
struct TextDescription {
    NRTMediaTimingDescription timing;
};

// The description type alone decides the kind of track, so one template yields video, audio and
// unclassified tracks for the same reader.
template <typename Description>
class FakeTrackReader final : public NRTMovieTypedTrackReader<Description> {
public:
    explicit FakeTrackReader(Description description) : description_(description) {}
    NRTTime duration() const override { return NRTTime(10, 1); }
    void startReading(int64_t) override {}
    typename NRTMovieTypedTrackReader<Description>::Sample sample(const NRTTime&) override { return nextSample(); }
    typename NRTMovieTypedTrackReader<Description>::Sample nextSample() override {
        // Behaves as a track already at its end: each request throws eof, and sample() ends up
        // here too because it forwards to this method.
        throw NRTMovieReaderError(NRTMovieReaderError::eof);
    }
    Description mediaDescription() const override { return description_; }

private:
    Description description_;
};

// Implements neither interleaving requirement.
class FakeReader final : public NRTMovieReader {
public:
    explicit FakeReader(std::vector<std::shared_ptr<NRTMovieTrackReader>> tracks) : tracks_(std::move(tracks)) {}
    void configure(const NRTMovieReaderContext&) noexcept override {}
    std::vector<std::shared_ptr<NRTMovieTrackReader>> tracks() const override { return tracks_; }

private:
    std::vector<std::shared_ptr<NRTMovieTrackReader>> tracks_;
};

template <typename Description>
class FakeTrackWriter final : public NRTMovieTypedTrackWriter<Description> {
public:
    void append(const std::shared_ptr<NRTSample<Description>>&) override {}
    void finishWriting() override {}
};

class FakeWriter final : public NRTMovieWriter {
public:
    std::vector<std::shared_ptr<NRTMovieTrackWriter>> tracks() const override { return tracks_; }
    void configure(const NRTMovieWriterContext&) noexcept override {}
    std::shared_ptr<NRTMovieVideoTrackWriter> addVideoTrack(const NRTVideoMediaDescription&) noexcept override {
        return add(std::make_shared<FakeTrackWriter<NRTVideoMediaDescription>>());
    }
    std::shared_ptr<NRTMovieAudioTrackWriter> addAudioTrack(const NRTAudioMediaDescription&) noexcept override {
        return add(std::make_shared<FakeTrackWriter<NRTAudioMediaDescription>>());
    }
    void finalize() override {}

    // Public so that a test can append a track that is neither video nor audio, which the two add
    // methods can't create.
    std::vector<std::shared_ptr<NRTMovieTrackWriter>> tracks_;

private:
    // Track is deduced as the concrete fake type, and the add methods convert the result to the
    // interface pointer. The stored pointer and the returned one share one object, which is what
    // lets the tests compare the lists with the values handed back.
    template <typename Track>
    std::shared_ptr<Track> add(std::shared_ptr<Track> track) {
        tracks_.push_back(track);
        return track;
    }
};

NRTVideoMediaDescription videoDescription() {
    return NRTVideoMediaDescription({}, NRTCodecFourCC::avc1, {1920, 1080}, {1920, 1080}, 0,
                                    NRTMediaVideoColor::unknown());
}

}  // namespace

TEST(NRTMovieReader, TrackListsByKind) {
    const auto video1 = std::make_shared<FakeTrackReader<NRTVideoMediaDescription>>(videoDescription());
    const auto video2 = std::make_shared<FakeTrackReader<NRTVideoMediaDescription>>(videoDescription());
    const auto audio = std::make_shared<FakeTrackReader<NRTAudioMediaDescription>>(NRTAudioMediaDescription{});
    const auto text = std::make_shared<FakeTrackReader<TextDescription>>(TextDescription{});

    // The text track sits between the others to show that it lands in neither list and that video1
    // still comes before video2. One audio track beside the videos is enough to make both "only"
    // checks false.
    const FakeReader mixed({video1, text, audio, video2});
    EXPECT_EQ(mixed.videoTracks(), (std::vector<std::shared_ptr<NRTMovieVideoTrackReader>>{video1, video2}));
    EXPECT_EQ(mixed.audioTracks(), (std::vector<std::shared_ptr<NRTMovieAudioTrackReader>>{audio}));
    EXPECT_FALSE(mixed.isAudioOnlyReader());
    EXPECT_FALSE(mixed.isVideoOnlyReader());

    // A track of neither kind doesn't spoil the answer: video plus text still counts as video
    // only.
    const FakeReader videoOnly({video1, text});
    EXPECT_TRUE(videoOnly.isVideoOnlyReader());
    EXPECT_FALSE(videoOnly.isAudioOnlyReader());

    // With no tracks, nothing contradicts either claim, so both checks are true at once. Callers
    // can't treat them as mutually exclusive.
    FakeReader empty({});
    EXPECT_TRUE(empty.isVideoOnlyReader());
    EXPECT_TRUE(empty.isAudioOnlyReader());
    EXPECT_FALSE(empty.isInterleavedReader());
    EXPECT_EQ(empty.interleavedReader(), nullptr);
}

TEST(NRTMovieWriter, TrackListsByKind) {
    FakeWriter writer;
    // Audio is added before video, so each lookup has to select by kind and not by position.
    const auto audio = writer.addAudioTrack({});
    const auto video = writer.addVideoTrack(videoDescription());
    writer.tracks_.push_back(std::make_shared<FakeTrackWriter<TextDescription>>());
    EXPECT_EQ(writer.videoTracks(), (std::vector<std::shared_ptr<NRTMovieVideoTrackWriter>>{video}));
    EXPECT_EQ(writer.audioTracks(), (std::vector<std::shared_ptr<NRTMovieAudioTrackWriter>>{audio}));
}

TEST(NRTMovieContexts, Defaults) {
    const NRTMovieWriterContext writerContext;
    EXPECT_FALSE(writerContext.enableFastStart);
    EXPECT_EQ(writerContext.compressionTargetBitrate, std::nullopt);

    const NRTMovieReaderContext before;
    EXPECT_TRUE(before.preferedFrameSize.isZero());
    EXPECT_EQ(before.preferedColorSpace.colorPrimaries, NRTColorPrimaries::unknown);
    EXPECT_EQ(before.preferedColorSpace.colorTransfer, NRTColorTransfer::unknown);
    EXPECT_EQ(before.preferedColorSpace.colorMatrix, NRTColorMatrix::unknown);
    EXPECT_EQ(before.preferedColorSpace.codingRange.kind, NRTColorCodingRange::Kind::unknown);
    EXPECT_TRUE(before.isThumbnailing);

    // The module-wide zero size is read when the record is made.
    const CGSize saved = CGSize::zero();
    // zero() gives access to the shared value itself, so this assignment changes it for the whole
    // process. The saved copy goes back right after the context is built, before the checks, so
    // that later tests see the usual zero.
    CGSize::zero() = {320, 180};
    const NRTMovieReaderContext changed;
    CGSize::zero() = saved;
    EXPECT_EQ(changed.preferedFrameSize.width, 320);
    EXPECT_EQ(changed.preferedFrameSize.height, 180);
}

TEST(NRTMovieErrors, CasesCompareAndHashByCase) {
    // Pins the numeric values of two cases, so reordering or inserting cases ahead of them makes
    // this fail.
    EXPECT_EQ(static_cast<int>(NRTMovieReaderError::eof), 5);
    EXPECT_EQ(static_cast<int>(NRTMovieWriterError::nilSample), 3);
    EXPECT_EQ(NRTMovieReaderError(NRTMovieReaderError::eof), NRTMovieReaderError(NRTMovieReaderError::eof));
    EXPECT_FALSE(NRTMovieReaderError(NRTMovieReaderError::eof) == NRTMovieReaderError(NRTMovieReaderError::nilSample));
    // The same case is inserted twice. The set ends with one element only if equal errors also
    // produce equal hashes.
    const std::unordered_set<NRTMovieWriterError> errors = {NRTMovieWriterError(NRTMovieWriterError::notSupported),
                                                            NRTMovieWriterError(NRTMovieWriterError::notSupported)};
    EXPECT_EQ(errors.size(), 1u);
}
