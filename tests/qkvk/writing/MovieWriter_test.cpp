// The movie writer on small generated clips: every sample of a clip (plain, spanned, trimmed,
// with sidecar audio) read and written back unchanged into each output type, checked with
// ffprobe; refused combinations; files never written over or through links.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "tests/support/FakeMediaLayer.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/MediaOnDemand.h"
#include "tests/support/MovieHeaders.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TempTree.h"

namespace {

using namespace qkvk;
using nerith::FileURL;
using nerith::fourCharCode;
using nlohmann::json;
using testsupport::makeMedia;
using testsupport::probeMedia;

// With at most 10 frames from one key frame to the next, the 50 frames of a 2 s clip fall into
// groups of 10, the length that ReaderTracksKnowTheirLongestGroupOfPictures expects.
const std::vector<std::string> kH264AAC = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-c:a", "aac"};
// ProRes codes each frame by itself, so its longest group is 1 frame and a trim can start at any
// frame. PCM has no codec frames to round to, which lets the composed clips be checked to the
// exact audio sample.
const std::vector<std::string> kProResPCM = {"-c:v", "prores_ks", "-profile:v", "0", "-c:a", "pcm_s24le"};

// Sources shared by the tests, each made when a test first asks for it: 2 s at 25 fps, 48 kHz
// mono tone.
class MovieWriter : public ::testing::Test {
protected:
    // Runs once for the whole suite. Without the tools it returns with sources_ still null, and
    // SetUp turns that into a skip of each test.
    static void SetUpTestSuite() {
        if (!testsupport::canMakeMedia() || !std::filesystem::exists("/usr/bin/ffprobe")) return;
        sources_ = std::make_unique<testsupport::MediaOnDemand>();
        addSource("h264.mov", 2, kH264AAC);
        addSource("prores.mov", 2, kProResPCM);
        addSource("part2.mov", 1, kProResPCM);
        // Has no video: it serves as the second audio track of the sidecar clip and, by itself, as
        // the audio-only clip of the timecode test.
        sources_->add("sidecar.wav", {"-f", "lavfi", "-i", "sine=f=1000:d=2:sample_rate=48000", "-c:a", "pcm_s16le"});
        addSource("h264-pcm.mov", 2, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"});
        // Two B-frames in a row make the decode order differ from the presentation order, so a
        // copy that mixed up the two times would show in the frame count, start or duration.
        addSource("reordered.mts", 2, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-c:a", "ac3"});
        addSource("long-gop.mxf", 2, {"-c:v", "mpeg2video", "-bf", "2", "-c:a", "pcm_s16le"});
    }
    static void TearDownTestSuite() { sources_.reset(); }

    // A skip raised here keeps the test body from running, so source() can use sources_ without
    // checking it.
    void SetUp() override {
        if (!sources_) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }

    // Registers a clip of test pattern and tone. ffmpeg applies options to the file named after
    // them, so the codec options have to follow both inputs to count for the output. With seconds
    // = 2 the clip has 2 × 25 = 50 frames and 2 × 48000 = 96000 audio samples.
    static void addSource(const std::string& name, int seconds, const std::vector<std::string>& codec) {
        const std::string d = std::to_string(seconds);
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=" + d,
                                              "-f", "lavfi", "-i", "sine=f=440:d=" + d + ":sample_rate=48000"};
        arguments.insert(arguments.end(), codec.begin(), codec.end());
        sources_->add(name, std::move(arguments));
    }

    static FileURL source(const std::string& name) { return FileURL::fromAbsolutePath(sources_->path(name).string()); }
    // googletest makes a new fixture object for each test and outputs_ belongs to it, so two tests
    // may use the same file name; within one test the names must differ, as the writer refuses an
    // existing file.
    std::string output(const std::string& name) const { return outputs_.path(name).string(); }

    // Copies every video and audio sample of the clip, each track on its own thread, with a
    // timecode track; false when the writer refused something.
    static bool copyClip(const std::shared_ptr<QKVKClipItem>& clip, QKVKMovieWriter& writer,
                         std::optional<QKVKTimeCodeDescription> timecode = std::nullopt) {
        // A missing reader gives false as well, so a caller that expects a refusal has to look at
        // the writer's firstError() to know that the writer was the cause.
        auto reader = QKVKMovieReader::movieReaderForSourceClip(clip);
        if (!reader) return false;
        std::vector<std::pair<std::shared_ptr<QKVKMovieReaderTrack>, std::shared_ptr<QKVKMovieWriterTrack>>> pairs;
        // The writer's tracks are all asked for here, before the first thread starts and thus
        // before any sample is written. The source's own timecode tracks are left out: the copy
        // gets a timecode only from the argument.
        for (const auto& track : reader->tracks())
            if (track->mediaType() != fourCharCode("tmcd"))
                pairs.emplace_back(track, writer.newMovieTrackOfType(track->mediaType()));
        // The timecode track gets a description and nothing else: no sample is written to it and
        // it is not finished here. A writer that returns no such track is accepted, and the copy
        // goes on without it.
        if (timecode)
            if (auto track = writer.newMovieTrackOfType(fourCharCode("tmcd"))) track->setTrackMediaDescription(*timecode);
        // Several track threads may clear this flag. It only goes from true to false, so the order
        // in which they do it does not matter.
        std::atomic<bool> written = true;
        std::vector<std::thread> threads;
        // Structured bindings cannot be captured portably in C++17, hence the named copies; being
        // shared pointers, they also keep both tracks alive in the thread. The flag can be
        // captured by reference because the threads are joined before the function returns.
        for (auto& [in, out] : pairs)
            threads.emplace_back([&written, in = in, out = out] {
                // The result is not looked at: when the seek fails because the file is gone, the
                // first nextSample() comes without a description and the loop ends there.
                in->seekToTime(QKVKMediaTime::zero());
                for (;;) {
                    QKVKTrackSample next = in->nextSample();
                    // A missing description marks the end of the track, so it is tested before the
                    // sample and the description are dereferenced.
                    if (!next.description) break;
                    // A refusal ends this track alone; the other threads copy on to their own end.
                    if (!out->writeSample(*next.sample, *next.description)) {
                        written = false;
                        break;
                    }
                }
                // Also reached after a refusal, so each copied track has been finished by the time
                // the threads are joined and finishMovie() runs.
                out->finishWriting();
            });
        for (auto& thread : threads) thread.join();
        // finishMovie() stands first so that it runs even after a failed write; the other way
        // round, && would skip it and leave the movie unfinished.
        return writer.finishMovie() && written;
    }

    // Keeps ffprobe's stream order, so index 0 is the first stream of its type in the file.
    // Timecode tracks do not turn up under "video" or "audio", as ffprobe reports them as data
    // streams.
    static std::vector<json> streamsOfType(const json& probed, const std::string& type) {
        std::vector<json> found;
        for (const json& stream : probed["streams"])
            if (stream["codec_type"] == type) found.push_back(stream);
        return found;
    }

    // ffprobe's JSON gives durations as decimal strings, such as "2.000000", not as numbers.
    static double seconds(const json& stream) { return std::stod(stream["duration"].get<std::string>()); }

    // Null when the tools are missing. The files behind it are shared by the whole suite, so a
    // test must not change or remove them; one that needs to works on a copy, as the test with the
    // removed file does.
    static inline std::unique_ptr<testsupport::MediaOnDemand> sources_;
    testsupport::TempTree outputs_;
};

// One copy to make and what ffprobe should call its streams. The extension goes into the file name
// and also decides whether the movie header check is run.
struct PassthroughCase {
    const char* source;
    int32_t outputType;
    const char* extension;
    const char* videoCodec;
    const char* audioCodec;
};

TEST_F(MovieWriter, PassthroughCopiesEverySampleIntoEachOutputType) {
    const PassthroughCase cases[] = {
        {"h264.mov", kQKVKOutputQuickTime, "mov", "h264", "aac"},
        {"h264.mov", kQKVKOutputMPEG4, "mp4", "h264", "aac"},
        {"prores.mov", kQKVKOutputQuickTime, "mov", "prores", "pcm_s24le"},
        {"prores.mov", kQKVKOutputMXF, "mxf", "prores", "pcm_s24le"},
        {"prores.mov", kQKVKOutputMXFAlternate, "mxf", "prores", "pcm_s24le"},
        {"h264-pcm.mov", kQKVKOutputMXF, "mxf", "h264", "pcm_s16le"},
    };
    const auto tc = QKVKTimeCodeDescription::timecodeWithString("10:00:00:12", fourCharCode("f25p"));
    for (const PassthroughCase& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to type " + std::to_string(c.outputType));
        // The type is part of the name because two rows copy prores.mov to an "mxf" file; with
        // equal names the second writer would be refused for the existing file.
        const std::string path = output("out" + std::to_string(c.outputType) + c.source + "." + c.extension);
        auto writer = QKVKMovieWriter::writerOfType(c.outputType, path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(copyClip(QKVKClipItem::clipItemWithURL(source(c.source)), *writer, tc))
            << writer->firstError().value_or("");
        // MXF is not built from movie atoms, so this check is for the QuickTime and MPEG-4 outputs
        // only.
        if (std::string(c.extension) != "mxf") testsupport::expectConsistentMovieHeaders(path);
        const json probed = probeMedia(path);
        const auto video = streamsOfType(probed, "video");
        const auto audio = streamsOfType(probed, "audio");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(video[0]["codec_name"], c.videoCodec);
        EXPECT_EQ(audio[0]["codec_name"], c.audioCodec);
        EXPECT_EQ(video[0]["width"], 160);
        // 0.04 s is one frame at 25 fps. The 0.03 s allowed for audio is 1440 samples at 48 kHz, a
        // little more than one AAC frame of 1024.
        EXPECT_NEAR(seconds(video[0]), 2.0, 0.04);
        EXPECT_NEAR(seconds(audio[0]), 2.0, 0.03);
        EXPECT_EQ(audio[0]["sample_rate"], "48000");
        // ffprobe shows the timecode of a QuickTime or MPEG-4 file on the video stream and that of
        // an MXF file on the format, so the place to look depends on the output type.
        const json& tags = c.outputType == kQKVKOutputQuickTime || c.outputType == kQKVKOutputMPEG4
                               ? video[0]["tags"]
                               : probed["format"]["tags"];
        // value() falls back to an empty string, so a missing tag fails the comparison instead of
        // throwing.
        EXPECT_EQ(tags.value("timecode", ""), "10:00:00:12");
    }
}

// Transport streams start late and MXF states no decode times until analysed: the copies
// still start at 0 with every frame in place.
TEST_F(MovieWriter, ReorderedVideoFromOtherContainersKeepsItsTiming) {
    for (const char* name : {"reordered.mts", "long-gop.mxf"}) {
        SCOPED_TRACE(name);
        const std::string path = output(std::string(name) + ".mov");
        auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(copyClip(QKVKClipItem::clipItemWithURL(source(name)), *writer)) << writer->firstError().value_or("");
        testsupport::expectConsistentMovieHeaders(path);
        const json probed = probeMedia(path);
        const auto video = streamsOfType(probed, "video");
        const auto audio = streamsOfType(probed, "audio");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        // 2 s at 25 fps; ffprobe gives the count as a string. A frame lost at either end or
        // dropped in reordering would change it.
        EXPECT_EQ(video[0]["nb_frames"], "50");
        EXPECT_NEAR(seconds(video[0]), 2.0, 0.04);
        // Within one frame of 0, so neither the late start of the transport stream nor a longer
        // delay from reordering may be carried into the copy.
        EXPECT_NEAR(std::stod(video[0]["start_time"].get<std::string>()), 0.0, 0.04);
        EXPECT_NEAR(std::stod(audio[0]["start_time"].get<std::string>()), 0.0, 0.04);
    }
}

// Checks a refusal at two points: refusalForOutputType() names the reason from the track
// description alone, and a writer that could be created for the type still fails the copy and
// keeps an error.
TEST_F(MovieWriter, ContainersRefuseWhatTheyCannotCarryBeforeWriting) {
    struct Refusal {
        const char* source;
        int32_t outputType;
        const char* message;
    };
    const Refusal refusals[] = {
        {"prores.mov", kQKVKOutputMPEG4, "ProRes video cannot be written to an MPEG-4 file."},
        {"h264.mov", kQKVKOutputMXF, "AAC audio cannot be written to an MXF file."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.source);
        auto reader = QKVKMovieReader::movieReaderForSourceClip(QKVKClipItem::clipItemWithURL(source(r.source)));
        ASSERT_TRUE(reader);
        std::vector<std::string> reasons;
        for (const auto& track : reader->tracks())
            if (auto reason = refusalForOutputType(r.outputType, *track->trackMediaDescription()))
                reasons.push_back(*reason);
        // Only one track of each source is at fault: H.264 does go into MXF and AAC into MPEG-4.
        // The message is therefore searched for among the reasons, wherever its track stands.
        EXPECT_NE(std::find(reasons.begin(), reasons.end(), r.message), reasons.end());

        // "refused-prores.mov" is opened as MPEG-4: the type argument decides the container here,
        // not the extension.
        auto writer = QKVKMovieWriter::writerOfType(r.outputType, output(std::string("refused-") + r.source));
        ASSERT_TRUE(writer);
        EXPECT_FALSE(copyClip(QKVKClipItem::clipItemWithURL(source(r.source)), *writer));
        // copyClip() also returns false when there is no reader; the stored error shows that it
        // was the writer that refused.
        EXPECT_TRUE(writer->firstError());
    }
    // Linear PCM is refused in MPEG-4 whatever its source.
    QKVKAudioDescription pcm;
    pcm.mediaType = fourCharCode("soun");
    // Two channels of 24 bits take 2 × 3 = 6 bytes a frame, and a PCM packet is one frame, so both
    // sizes are 6.
    pcm.asbd = {48000, fourCharCode("lpcm"), 12, 6, 1, 6, 2, 24};
    EXPECT_EQ(refusalForOutputType(kQKVKOutputMPEG4, pcm), "Linear PCM audio cannot be written to an MPEG-4 file.");
    EXPECT_EQ(refusalForOutputType(kQKVKOutputQuickTime, pcm), std::nullopt);
    // The description that QuickTime has just accepted is refused once it has no channels; the
    // test asks for a reason but does not fix its wording.
    pcm.asbd.channelsPerFrame = 0;
    EXPECT_TRUE(refusalForOutputType(kQKVKOutputQuickTime, pcm));
}

TEST_F(MovieWriter, SpannedTrimmedAndSidecarClipsAreWrittenAsTheReaderSeesThem) {
    // Spanned: 2 s + 1 s become one 3 s movie.
    auto spanned = QKVKClipItem::clipItemWithURL(source("prores.mov"));
    spanned->setJoinURLs({source("part2.mov")});
    // Trimmed: 0.4 s to 1.2 s of the 2 s clip.
    auto timeline = QKVKTimelineClipItem::make();
    timeline->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(source("prores.mov")));
    // Both trims are positions in the clip, not lengths to cut off: 400/1000 to 1200/1000 leaves
    // 1.2 − 0.4 = 0.8 s, which is 0.8 × 25 = 20 frames.
    timeline->setTrimStart(QKVKMediaTime::make(400, 1000));
    timeline->setTrimEnd(QKVKMediaTime::make(1200, 1000));
    // Sidecar: the clip's tone plus a second audio file.
    auto sidecar = QKVKClipItem::clipItemWithURL(source("prores.mov"));
    sidecar->setSidecarURLs({source("sidecar.wav")});

    // A composed clip and the size its movie should have. videoFrames is seconds × 25, so 75 for
    // the spanned 3 s; audioTracks is 2 only where a sidecar adds a track to the clip's own.
    struct Composed {
        const char* name;
        std::shared_ptr<QKVKClipItem> clip;
        double seconds;
        int videoFrames;
        size_t audioTracks;
    };
    const Composed cases[] = {{"spanned", spanned, 3.0, 75, 1}, {"trimmed", timeline, 0.8, 20, 1},
                              {"sidecar", sidecar, 2.0, 50, 2}};
    for (const Composed& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = output(std::string(c.name) + ".mov");
        auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(copyClip(c.clip, *writer)) << writer->firstError().value_or("");
        testsupport::expectConsistentMovieHeaders(path);
        const json probed = probeMedia(path);
        const auto video = streamsOfType(probed, "video");
        const auto audio = streamsOfType(probed, "audio");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), c.audioTracks);
        EXPECT_EQ(std::stoi(video[0]["nb_frames"].get<std::string>()), c.videoFrames);
        EXPECT_NEAR(seconds(video[0]), c.seconds, 0.04);
        // Linear PCM is cut to the exact sample.
        EXPECT_EQ(std::stol(audio[0]["duration_ts"].dump()), std::lround(c.seconds * 48000));
    }
}

TEST_F(MovieWriter, CompressedAudioCarriesItsDecoderConfiguration) {
    auto reader = QKVKMovieReader::movieReaderForSourceClip(QKVKClipItem::clipItemWithURL(source("h264.mov")));
    ASSERT_TRUE(reader);
    const auto atoms = reader->findTrackOfType(fourCharCode("soun"))
                           ->trackMediaDescription()
                           ->getMediaExtension(kQKVKSampleDescriptionExtensionAtoms);
    ASSERT_TRUE(atoms);
    const auto& esds = std::get<QKVKExtensionAtoms>(*atoms).at("esds");
    // Makes sure that there is something after the first four bytes, and that the range compared
    // next lies inside the vector.
    ASSERT_GT(esds.size(), 4u);
    // An esds atom's content opens with one version byte and three flag bytes, all zero. Finding
    // them first shows that the extension holds the content with this prefix but without the
    // atom's size and type.
    EXPECT_EQ(std::vector<uint8_t>(esds.begin(), esds.begin() + 4), std::vector<uint8_t>(4, 0));
}

TEST_F(MovieWriter, ReaderTracksKnowTheirLongestGroupOfPictures) {
    // The 10 comes from the -g 10 in kH264AAC and has to change with it; the 1 holds for any
    // ProRes clip.
    const std::pair<const char*, int64_t> cases[] = {{"h264.mov", 10}, {"prores.mov", 1}};
    for (const auto& [name, gop] : cases) {
        auto reader = QKVKMovieReader::movieReaderForSourceClip(QKVKClipItem::clipItemWithURL(source(name)));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->findTrackOfType(fourCharCode("vide"))->maxGOPLengthInSamples(), gop) << name;
    }
}

TEST_F(MovieWriter, TracksOfAFileGoneSinceItWasDescribedEndAtOnce) {
    const std::string path = output("gone.mov");
    // A copy, because the shared source must stay for the other tests.
    std::filesystem::copy_file(sources_->path("prores.mov"), path);
    auto reader = QKVKMovieReader::movieReaderForSourceClip(
        QKVKClipItem::clipItemWithURL(FileURL::fromAbsolutePath(path)));
    ASSERT_TRUE(reader);
    // Removed only after the reader exists, so the tracks are already described and the loss shows
    // when samples are asked for.
    std::filesystem::remove(path);
    auto track = reader->findTrackOfType(fourCharCode("vide"));
    EXPECT_FALSE(track->seekToTime(QKVKMediaTime::zero()));
    const QKVKTrackSample next = track->nextSample();
    // Even at the end next.sample points to an object, one that is nil; the missing description is
    // what loops such as copyClip() stop on.
    EXPECT_TRUE(next.sample->isNil());
    EXPECT_FALSE(next.description);
}

TEST_F(MovieWriter, MetadataReachesTheFileWithoutATimecodeTag) {
    auto metadata = makeMetadataContainer();
    metadata->addValue(QKMetadataItem("make", std::string("format"), std::string("Acme")));
    metadata->addValue(QKMetadataItem("reel", std::string("format"), std::string("A001")));
    // Goes in like the other two items but must not come out as a format tag. No timecode is
    // passed to copyClip(), so a tag found below could only come from this item.
    metadata->addValue(QKMetadataItem("timecode", std::string("format"), std::string("01:00:00:00")));
    const std::string path = output("metadata.mov");
    auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, path);
    ASSERT_TRUE(writer);
    // Has to come before copyClip(), which finishes the movie before it returns.
    writer->setMetadata(metadata);
    ASSERT_TRUE(copyClip(QKVKClipItem::clipItemWithURL(source("prores.mov")), *writer));
    const json tags = probeMedia(path)["format"]["tags"];
    EXPECT_EQ(tags.value("make", ""), "Acme");
    EXPECT_EQ(tags.value("reel", ""), "A001");
    EXPECT_FALSE(tags.contains("timecode"));
}

TEST_F(MovieWriter, WithoutVideoNoTimecodeTrackIsWritten) {
    const std::string path = output("audio-only.mov");
    auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(copyClip(QKVKClipItem::clipItemWithURL(source("sidecar.wav")), *writer,
                         QKVKTimeCodeDescription::timecodeWithString("01:00:00:00", fourCharCode("f25p"))));
    testsupport::expectConsistentMovieHeaders(path);
    const json probed = probeMedia(path);
    // Counts the streams of every type, so a timecode track, which streamsOfType() would pass
    // over, is noticed too.
    ASSERT_EQ(probed["streams"].size(), 1u);
    EXPECT_EQ(probed["streams"][0]["codec_name"], "pcm_s16le");
}

TEST_F(MovieWriter, NeverWritesOverAFileOrThroughALink) {
    const std::string existing = output("existing.mov");
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // writer is tried on it.
    std::ofstream(existing) << "keep";
    const std::string target = output("target.mov");
    // The target does not exist, so this link dangles. exists() follows links and would call the
    // path free, while an ordinary open for writing would create the target through it.
    std::filesystem::create_symlink(target, output("link.mov"));
    std::filesystem::create_symlink(existing, output("link-to-existing.mov"));

    EXPECT_FALSE(QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, existing));
    EXPECT_FALSE(QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, output("link.mov")));
    EXPECT_FALSE(QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, output("link-to-existing.mov")));
    // A type number that no writer knows gives no writer either, even though the path is free.
    EXPECT_FALSE(QKVKMovieWriter::writerOfType(7, output("unknown-type.mov")));
    EXPECT_FALSE(std::filesystem::exists(target));
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(MovieWriter, AMovieWithoutSamplesFailsToFinish) {
    auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, output("empty.mov"));
    ASSERT_TRUE(writer);
    auto track = writer->newMovieTrackOfType(fourCharCode("vide"));
    ASSERT_TRUE(track);
    track->finishWriting();
    EXPECT_FALSE(writer->finishMovie());
    EXPECT_EQ(writer->firstError(), "The movie has no samples.");
    // After finishMovie() a sample is turned down with false, even on a movie that failed to
    // finish.
    EXPECT_FALSE(track->writeSample(*QKVKSampleData::sampleWithPtr("x", 1, true), QKVKMediaDescription()));
}

}  // namespace

TEST_F(MovieWriter, ChannelLayoutTagsReachTheFileAsTheirPositions) {
    struct Case {
        uint32_t tag;
        // Set only in the row whose tag says to use the bitmap: 0x3f has six bits set, one for
        // each of the six channels of 5.1.
        uint64_t bitmap;
        uint32_t channels;
        const char* layout;  // ffprobe's name; empty: no positions
    };
    const Case cases[] = {
        {QKVKChannelLayout::kMono, 0, 1, "mono"},
        {QKVKChannelLayout::kStereo, 0, 2, "stereo"},
        {0x00960003, 0, 3, "3.0"},             // AC3_3_0
        {0x006C0004, 0, 4, "quad"},            // Quadraphonic
        {0x00750005, 0, 5, "5.0(side)"},       // MPEG_5_0_A
        {0x00790006, 0, 6, "5.1(side)"},       // MPEG_5_1_A
        {0x007D0007, 0, 7, "6.1"},             // MPEG_6_1_A
        {0x007E0008, 0, 8, "7.1(wide-side)"},  // MPEG_7_1_A
        {QKVKChannelLayout::kUseChannelBitmap, 0x3f, 6, "5.1"},
        {QKVKChannelLayout::kDiscreteInOrder | 6, 0, 6, ""},
        {0xFFFF0009, 0, 9, ""},  // unknown, 9 channels
        {0, 0, 4, "4.0"},        // no layout: the usual one for the count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Tag and channel count together keep the names apart, since the writer will not reuse a
        // file of an earlier row.
        const std::string path = output("layout-" + std::to_string(c.tag) + "-" + std::to_string(c.channels) + ".mov");
        auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, path);
        ASSERT_TRUE(writer);
        auto track = writer->newMovieTrackOfType(fourCharCode("soun"));
        QKVKAudioDescription pcm;
        pcm.mediaType = fourCharCode("soun");
        // 16-bit samples take 2 bytes a channel, so six channels make 12 bytes a frame and, with
        // one frame to a packet, 12 bytes a packet.
        pcm.asbd = {48000, fourCharCode("lpcm"), 12, 2 * c.channels, 1, 2 * c.channels, c.channels, 16};
        pcm.channelLayout = {c.tag, c.bitmap};
        pcm.timeScale = 48000;
        pcm.sampleDuration = 480;
        // 480 frames, 10 ms at 48 kHz: for six channels 480 × 12 = 5760 bytes. The size must agree
        // with the description above.
        const std::vector<uint8_t> silence(480 * pcm.asbd.bytesPerFrame, 0);
        auto sample = QKVKSampleData::sampleWithPtr(silence.data(), silence.size(), true);
        ASSERT_TRUE(track->writeSample(*sample, pcm)) << writer->firstError().value_or("");
        // The track is not finished first: finishMovie() has to cope with a track that is still
        // open.
        ASSERT_TRUE(writer->finishMovie()) << writer->firstError().value_or("");
        const auto audio = streamsOfType(probeMedia(path), "audio");
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio[0]["channels"], c.channels);
        // ffprobe may leave the key out when channels have no positions; the empty default makes
        // that equal to the rows with an empty layout.
        EXPECT_EQ(audio[0].value("channel_layout", std::string()), c.layout);
    }
}

TEST_F(MovieWriter, TransportStreamAACGetsItsConfigurationFromTheFrameHeader) {
    // Holds the source, which only this test uses; the copies go to outputs_. The sine source is
    // mono, so -ac 2 is what makes the two channels checked below.
    testsupport::TempTree tree;
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-f", "lavfi", "-i",
                     "sine=f=440:d=1:sample_rate=48000", "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast",
                     "-c:a", "aac", "-f", "mpegts", "adts.mts"});
    for (const auto& [type, name] : {std::pair{kQKVKOutputQuickTime, "adts.mov"}, std::pair{kQKVKOutputMPEG4, "adts.mp4"}}) {
        SCOPED_TRACE(name);
        auto writer = QKVKMovieWriter::writerOfType(type, output(name));
        ASSERT_TRUE(writer);
        ASSERT_TRUE(copyClip(QKVKClipItem::clipItemWithURL(FileURL::fromAbsolutePath(tree.path("adts.mts").string())),
                             *writer))
            << writer->firstError().value_or("");
        const auto audio = streamsOfType(probeMedia(output(name)), "audio");
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio[0]["codec_name"], "aac");
        EXPECT_EQ(audio[0]["channels"], 2);
        // 0.05 s is 2400 samples, a little over two AAC frames of 1024, which leaves room for the
        // encoder's delay and padding.
        EXPECT_NEAR(seconds(audio[0]), 1.0, 0.05);
        // Every frame decodes: no ADTS header is left in the samples.
        const auto decoded = testsupport::runProcess(
            "/usr/bin/ffmpeg", {"-v", "error", "-i", output(name), "-map", "0:a", "-f", "null", "-"});
        // The exit status is not enough, as ffmpeg can report a damaged frame and still exit with
        // 0. With -v error it prints nothing else, so the error output must be empty as well.
        EXPECT_EQ(decoded.exitStatus, 0);
        EXPECT_EQ(decoded.standardError, "");
    }
}
