// The transcode service on small generated clips: every codec of the menu, encoder options,
// sizes, frame-rate change, LUT, letterbox, burned-in timecode, refused sources and service
// errors. Outputs are written with the movie writer and checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <filesystem>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/QKVKCodecParameters.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "platform/qkvk/transcode/QKVKTranscodeClient.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/MediaOnDemand.h"
#include "tests/support/MovieHeaders.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TempTree.h"
#include "tests/support/TestRows.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using namespace qkvk;
using nerith::FileURL;
using nerith::fourCharCode;
using testsupport::probeMedia;

// Writes what the service returns into an output movie and records how it ended.
class WritingDelegate : public QKVKTranscodeClientDelegate {
public:
    // A null track is allowed: samples are then counted but not written, which suits tests that
    // look at the callbacks alone.
    explicit WritingDelegate(std::shared_ptr<QKVKMovieWriterTrack> track) : track_(std::move(track)) {}

    void returnOneSampleFromTranscode(std::shared_ptr<QKVKSampleData> sample,
                                      std::shared_ptr<QKVKVideoDescription> description) override {
        // The write happens before the lock is taken, so a thread asking for the counts does not
        // wait for file output.
        if (track_ && !track_->writeSample(*sample, *description)) writeFailed_ = true;
        std::lock_guard lock(lock_);
        ++returned_;
        lastDescription_ = description;
    }
    void finalFrameTranscoded() override { end(std::nullopt); }
    void returnedError(const QKVKError& error) override { end(error); }

    // Waits for the end; the error, if any.
    std::optional<QKVKError> wait() {
        std::unique_lock lock(lock_);
        // The predicate covers an end that was reported before this call: done_ is already true
        // and the wait returns at once. There is no time limit, so a client that reports no end
        // would hang the test here.
        ended_.wait(lock, [this] { return done_; });
        return error_;
    }
    int returned() {
        std::lock_guard lock(lock_);
        return returned_;
    }
    std::shared_ptr<QKVKVideoDescription> lastDescription() {
        std::lock_guard lock(lock_);
        return lastDescription_;
    }
    // Read without the lock, so call it after wait() has returned: the end callback takes the lock
    // after the last sample was handled, which makes the flag's final value visible to the waiting
    // thread.
    bool writeFailed() const { return writeFailed_; }
    bool ended() {
        std::lock_guard lock(lock_);
        return done_;
    }

private:
    // Both ways to end come through here. The track is finished before done_ is set, so a caller
    // released from wait() can finish the movie at once.
    void end(std::optional<QKVKError> error) {
        if (track_) track_->finishWriting();
        std::lock_guard lock(lock_);
        done_ = true;
        error_ = std::move(error);
        ended_.notify_all();
    }
    std::shared_ptr<QKVKMovieWriterTrack> track_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    std::optional<QKVKError> error_;
    int returned_ = 0;
    std::shared_ptr<QKVKVideoDescription> lastDescription_;
    bool writeFailed_ = false;
};

// What one run through the client gave. sent counts the samples handed in and returned those
// handed back, so comparing the two shows whether a frame was lost or added on the way.
struct Outcome {
    std::optional<QKVKError> error;
    int sent = 0;
    int returned = 0;
    std::shared_ptr<QKVKVideoDescription> lastDescription;
};

class TranscodeClient : public ::testing::Test {
protected:
    // The sources' recipes; each is made when a test first asks for it.
    static void SetUpTestSuite() {
        // Returning early leaves sources_ null, and SetUp then skips each test of the suite
        // instead of letting it fail for lack of tools.
        if (!testsupport::canMakeMedia() || !std::filesystem::exists("/usr/bin/ffprobe")) return;
        sources_ = std::make_unique<testsupport::MediaOnDemand>();
        // Durations are whole numbers of frames at 25 fps: 0.4 s is ten frames, 0.12 s three and
        // 0.08 s two. The 1280x720 source is there because DNxHD is defined for fixed picture
        // sizes.
        addSource("small.mov", "testsrc2=s=64x64:r=25:d=0.4");
        addSource("dnxhr.mov", "testsrc2=s=256x128:r=25:d=0.12");
        addSource("hd.mov", "testsrc2=s=1280x720:r=25:d=0.08");
        addSource("gop.mov", "testsrc2=s=320x240:r=25:d=2");
        // B-frames: its decoder holds a picture back for reordering until it is flushed.
        sources_->add("reordered.mov", {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=1.6", "-c:v", "libx264", "-preset",
                                        "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p"});
        addSource("white.mov", "color=c=white:s=64x64:r=25:d=0.2");
        addSource("black.mov", "color=c=black:s=128x72:r=25:d=1.2");
        // Already in the encoder's pixel format: frames pass to the encoder uncopied.
        sources_->add("prores.mov",
                      {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=0.4", "-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"});
    }
    static void TearDownTestSuite() { sources_.reset(); }
    void SetUp() override {
        if (!sources_) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }

    static void addSource(const std::string& name, const std::string& pattern) {
        // A key frame at least every five frames gives even the short clips more than one group of
        // pictures once they are longer than that.
        sources_->add(name, {"-f", "lavfi", "-i", pattern, "-c:v", "libx264", "-preset", "ultrafast", "-g", "5",
                             "-pix_fmt", "yuv420p"});
    }

    // Sends every sample of the source's video through a client and writes what comes back.
    Outcome transcode(const std::string& sourceName, const QKVKTranscodeSettings& settings,
                      const std::function<void(QKVKVideoDescription&)>& shapeOutput, const std::string& outputName) {
        auto reader = QKVKMovieReader::openFile(FileURL::fromAbsolutePath(sources_->path(sourceName).string()));
        EXPECT_TRUE(reader);
        auto track = reader->findTrackOfType(fourCharCode("vide"));
        // Reading starts from the beginning: the seek places the track before the first
        // nextSample() call in the loop below.
        EXPECT_TRUE(track && track->seekToTime(QKVKMediaTime::zero()));
        auto input = std::dynamic_pointer_cast<const QKVKVideoDescription>(track->trackMediaDescription());
        // The output format starts as a copy of the source's, so size, rate and time scale stay as
        // they were unless shapeOutput changes them. The copy also keeps the changes away from the
        // description the client gets as its input.
        auto output = std::make_shared<QKVKVideoDescription>(*input);
        output->codec = settings.codec;
        if (shapeOutput) shapeOutput(*output);
        auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, outputs_.path(outputName).string());
        Outcome outcome;
        if (!writer) {
            outcome.error = QKVKError{"test", 0, "cannot create " + outputName};
            return outcome;
        }
        auto delegate = std::make_shared<WritingDelegate>(writer->newMovieTrackOfType(fourCharCode("vide")));
        {
            // The client lives in this inner block so that it is gone before the movie is finished
            // below. The wait has to come before the closing brace, because a client destroyed
            // early drops the frames it still holds.
            QKVKTranscodeClient client(input, output, settings);
            client.setDelegate(delegate, platform::dispatch::SerialQueue::make("transcode test"));
            for (;;) {
                QKVKTrackSample next = track->nextSample();
                // A nil sample marks the end of the track; it is not sent and not counted.
                if (next.sample->isNil()) break;
                client.enqueueOneSampleForTranscode(next.sample,
                                                    std::dynamic_pointer_cast<QKVKVideoDescription>(next.description));
                ++outcome.sent;
            }
            // The end is reported in answer to the flush. Without it the decoder and encoder would
            // keep their held frames and the wait on the next line would not return.
            client.flushFramesAndFinish();
            outcome.error = delegate->wait();
        }
        EXPECT_FALSE(delegate->writeFailed());
        // The movie is finished and its headers checked after a run without error; after a failure
        // the output is left as it is, since the caller looks at the error.
        if (!outcome.error) {
            EXPECT_TRUE(writer->finishMovie());
            testsupport::expectConsistentMovieHeaders(outputs_.path(outputName).string());
        }
        outcome.returned = delegate->returned();
        outcome.lastDescription = delegate->lastDescription();
        return outcome;
    }

    std::string output(const std::string& name) const { return outputs_.path(name).string(); }

    // One decoded frame of an output as RGB bytes.
    std::string frameRGB(const std::string& name, int frame) const {
        // The backslash keeps the comma inside the select expression; a bare one would end the
        // filter. Frames count from 0, so 25 picks the twenty-sixth. The result is width times
        // height times 3 bytes without row padding, which lets callers index pixels directly.
        const auto result = testsupport::runProcess(
            "/usr/bin/ffmpeg", {"-v", "error", "-i", output(name), "-vf", "select=eq(n\\," + std::to_string(frame) + ")",
                                "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return result.standardOutput;
    }

    // Shared by the whole suite, so a source made for one test serves the later ones too. The
    // outputs below belong to a single test and its own directory.
    static std::unique_ptr<testsupport::MediaOnDemand> sources_;
    testsupport::TempTree outputs_;
};

std::unique_ptr<testsupport::MediaOnDemand> TranscodeClient::sources_;

struct CodecCase {
    const char* codec;
    const char* source;
    const char* codecName;
    const char* profile;  // ffprobe's profile; empty: not checked
    const char* tag;
};

// GoogleTest finds this overload by argument lookup and uses it in failure messages in place of a
// dump of the struct's bytes.
void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.codec << " from " << c.source; }

// One row per run of the test below. Different menu codes may lead to the same stream: dh44 and
// dnx4 both give DNXHR 444 under the tag AVdh, and avc1 and ffmp both give H.264 under avc1 but
// with different profiles. apcn comes twice, the second time from a ProRes source.
const CodecCase kMenuCodecs[] = {
    {"apco", "small.mov", "prores", "Proxy", "apco"},   {"apcs", "small.mov", "prores", "LT", "apcs"},
    {"apcn", "small.mov", "prores", "Standard", "apcn"}, {"apch", "small.mov", "prores", "HQ", "apch"},
    {"ap4h", "small.mov", "prores", "4444", "ap4h"},    {"ap4x", "small.mov", "prores", "XQ", "ap4x"},
    {"dh44", "dnxhr.mov", "dnxhd", "DNXHR 444", "AVdh"}, {"dh10", "dnxhr.mov", "dnxhd", "DNXHR HQX", "AVdh"},
    {"dh08", "dnxhr.mov", "dnxhd", "DNXHR HQ", "AVdh"}, {"dhsq", "dnxhr.mov", "dnxhd", "DNXHR SQ", "AVdh"},
    {"dhlq", "dnxhr.mov", "dnxhd", "DNXHR LB", "AVdh"}, {"dnxL", "hd.mov", "dnxhd", "DNXHD", "AVdn"},
    {"dnxM", "hd.mov", "dnxhd", "DNXHD", "AVdn"},       {"dnxH", "hd.mov", "dnxhd", "DNXHD", "AVdn"},
    {"dnxX", "hd.mov", "dnxhd", "DNXHD", "AVdn"},       {"dnx4", "dnxhr.mov", "dnxhd", "DNXHR 444", "AVdh"},
    {"avc1", "small.mov", "h264", "High", "avc1"},      {"ffmp", "small.mov", "h264", "High 10", "avc1"},
    {"hvc1", "small.mov", "hevc", "Main", "hvc1"},      {"apcn", "prores.mov", "prores", "Standard", "apcn"},
};

class TranscodeClientMenuCodec : public TranscodeClient, public testing::WithParamInterface<CodecCase> {};

TEST_P(TranscodeClientMenuCodec, EncodesTheSourceInTheCodec) {
    const CodecCase& c = GetParam();
    QKVKTranscodeSettings settings;
    settings.codec = fourCharCode(c.codec);
    const std::string name = std::string(c.codec) + ".mov";
    const Outcome outcome = transcode(c.source, settings, nullptr, name);
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription;
    // One picture out for each sample in, including those that came out during the flush.
    EXPECT_EQ(outcome.returned, outcome.sent);
    const auto probe = probeMedia(output(name));
    const auto& stream = probe["streams"][0];
    // The source is probed as well, so the expected width, frame count and duration come from the
    // clip itself and need no change when its recipe does.
    const auto source = probeMedia(sources_->path(c.source).string())["streams"][0];
    EXPECT_EQ(stream["codec_name"], c.codecName);
    EXPECT_EQ(stream["profile"], c.profile);
    EXPECT_EQ(stream["codec_tag_string"], c.tag);
    EXPECT_EQ(stream["width"], source["width"]);
    EXPECT_EQ(stream["nb_frames"], source["nb_frames"]);
    EXPECT_EQ(stream["r_frame_rate"], "25/1");
    // The tolerance of 0.04 s is one frame at 25 fps.
    EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), std::stod(source["duration"].get<std::string>()),
                0.04);
}

INSTANTIATE_TEST_SUITE_P(Menu, TranscodeClientMenuCodec, testing::ValuesIn(kMenuCodecs),
                         [](const testing::TestParamInfo<CodecCase>& info) {
                             // The source is part of the name because test names must be unique
                             // and apcn has two rows.
                             return testsupport::rowName(std::string(info.param.codec) + " from " + info.param.source);
                         });

TEST_F(TranscodeClient, H264OptionsReachTheStream) {
    QKVKTranscodeSettings settings;
    settings.codec = fourCharCode("avc1");
    // At 25 fps, 0.4 seconds between key frames is 0.4 * 25 = 10 frames, the keyint looked for
    // below. The 400000 is the bit rate that the probe is compared with.
    settings.h264Options = QKVKH264Options{400000, 0.4, 2, 1};
    const Outcome outcome = transcode("gop.mov", settings, nullptr, "options.mov");
    ASSERT_FALSE(outcome.error);
    const auto probe = probeMedia(output("options.mov"));
    const auto& stream = probe["streams"][0];
    EXPECT_EQ(stream["profile"], "Main");
    // Rate control on a two-second clip hits its target loosely, so anything from 260000 to 540000
    // bits per second passes.
    EXPECT_NEAR(std::stod(stream["bit_rate"].get<std::string>()), 400000, 400000 * 0.35);
    // x264 records its settings in the stream: CAVLC and a key frame every 10 frames at 25 fps.
    const testsupport::TempTree& tree = outputs_;
    const std::string bytes = tree.readFile("options.mov");
    EXPECT_NE(bytes.find("cabac=0"), std::string::npos);
    // The space after the number is part of the search; without it keyint=100 or keyint=105 would
    // match too.
    EXPECT_NE(bytes.find("keyint=10 "), std::string::npos);
}

TEST_F(TranscodeClient, SizesAndFrameRateComeFromTheOutputFormat) {
    QKVKTranscodeSettings settings;
    settings.codec = fourCharCode("apcn");
    const Outcome outcome = transcode(
        "small.mov", settings,
        [](QKVKVideoDescription& output) {
            // Width and height are scaled by different factors, 64 to 32 and 64 to 48, so an
            // output that kept the source's shape or swapped the two sides would fail.
            output.encodedSize = {32, 48};
            output.displaySize = {0, 0};
            output.framerate = fourCharCode("f30p");
            // With 30000 units per second a frame at 30 fps lasts 30000 / 30 = 1000 units, a whole
            // number.
            output.timeScale = 30000;
        },
        "resized.mov");
    ASSERT_FALSE(outcome.error);
    const auto stream = probeMedia(output("resized.mov"))["streams"][0];
    EXPECT_EQ(stream["width"], 32);
    EXPECT_EQ(stream["height"], 48);
    EXPECT_EQ(stream["r_frame_rate"], "30/1");
    // The same ten frames, now a thirtieth of a second each.
    EXPECT_EQ(stream["nb_frames"], "10");
    // Ten frames at 30 fps last 0.333 s. The tolerance is 0.033 s, so the source's unchanged 0.4 s
    // would fail.
    EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), 10.0 / 30, 1.0 / 30);
    // The description that comes back with the samples must carry the new rate as well, because
    // the writer is given that description with each sample.
    EXPECT_EQ(outcome.lastDescription->framerate, fourCharCode("f30p"));
}

TEST_F(TranscodeClient, LUTMappingEverythingToRedGivesRedFrames) {
    nerith::LUT table;
    table.type = {nerith::LUTDimensions::LUT_3D_SIZE, 2};
    // A cube with two points per axis has 2 * 2 * 2 = 8 entries. With red in all of them,
    // interpolation between any of the points is red too, whatever the input colour.
    table.lutContents.assign(8, nerith::RGBTuple{1, 0, 0});
    QKVKTranscodeSettings settings;
    settings.codec = fourCharCode("apch");
    settings.filters.push_back(QKVKLutFilter{std::make_shared<QKVKLut>(table), {1, 1, 1}});
    settings.filters.push_back(QKVKOutputColorFilter{{1, 1, 1}});
    ASSERT_FALSE(transcode("small.mov", settings, nullptr, "red.mov").error);
    const std::string rgb = frameRGB("red.mov", 3);
    ASSERT_EQ(rgb.size(), 64u * 64 * 3);
    // The first pixel, one near the middle and the last. Offsets must be multiples of three to
    // land on a red byte: 12288 / 2 + 30 = 6174 is pixel 2058, which is row 32, column 10.
    for (size_t at : {size_t(0), rgb.size() / 2 + 30, rgb.size() - 3}) {
        // The limits leave room for the rounding of the conversion to YUV and back and for the
        // loss of the codec.
        EXPECT_GT(uint8_t(rgb[at]), 230);
        EXPECT_LT(uint8_t(rgb[at + 1]), 25);
        EXPECT_LT(uint8_t(rgb[at + 2]), 25);
    }
}

TEST_F(TranscodeClient, ResizeLetterboxesOnBlack) {
    QKVKTranscodeSettings settings;
    settings.codec = fourCharCode("apcn");
    // A 64x32 picture in a 96x64 frame: 16 pixels of bars left and right, 16 above and below.
    settings.filters.push_back(QKVKResizeFilter{{64, 32}, 16, 16});
    ASSERT_FALSE(transcode(
                     "white.mov", settings, [](QKVKVideoDescription& output) { output.encodedSize = {96, 64}; },
                     "letterbox.mov")
                     .error);
    const std::string rgb = frameRGB("letterbox.mov", 0);
    ASSERT_EQ(rgb.size(), 96u * 64 * 3);
    // Reads the green byte of a pixel; black, white and grey have equal channels, so one is enough
    // for the brightness.
    const auto level = [&rgb](int x, int y) { return uint8_t(rgb[(size_t(y) * 96 + x) * 3 + 1]); };
    // One point in each bar: left of column 16, right of column 79, above row 16 and below row 47.
    // They keep clear of the picture's edge, where scaling and compression blur the step.
    for (const auto& [x, y] : {std::pair{4, 32}, {91, 32}, {48, 4}, {48, 60}}) EXPECT_LT(level(x, y), 30) << x << "," << y;
    // Two points near opposite corners of the picture and one in its centre. Column 20 and row 20
    // lie four pixels inside the edge at 16, so a picture that is shifted or too small shows up
    // here.
    for (const auto& [x, y] : {std::pair{20, 20}, {48, 32}, {75, 44}}) EXPECT_GT(level(x, y), 220) << x << "," << y;
}

TEST_F(TranscodeClient, OverlayBurnsInARunningTimecode) {
    QKVKTranscodeSettings settings;
    settings.codec = fourCharCode("apcn");
    settings.overlays.push_back(QKVKOverlay{"TC {{TIMECODE}}", QKVKOverlay::Position::center, 0.25, 0.02});
    // The count starts at 01:00:00:00 and runs at 25 frames per second, so frame 25 reads
    // 01:00:01:00. The black source has 1.2 * 25 = 30 frames, enough to contain it.
    settings.timecode = QKVKTimeCodeDescription::timecodeWithHours(1, 0, 0, 0, fourCharCode("f25p"));
    ASSERT_FALSE(transcode("black.mov", settings, nullptr, "timecode.mov").error);
    const std::string first = frameRGB("timecode.mov", 0);
    const std::string second = frameRGB("timecode.mov", 25);
    ASSERT_EQ(first.size(), 128u * 72 * 3);
    ASSERT_EQ(second.size(), first.size());
    int lit = 0, differing = 0;
    for (size_t i = 0; i < first.size(); i += 3) {
        lit += uint8_t(first[i]) > 128;
        // The source is plain black throughout, so a large difference between the two frames can
        // come from the text alone; the threshold of 64 passes over coding noise.
        differing += std::abs(int(uint8_t(first[i])) - int(uint8_t(second[i]))) > 64;
    }
    EXPECT_GT(lit, 50);        // the text stands on the black picture
    EXPECT_GT(differing, 10);  // 01:00:00:00 and 01:00:01:00 differ where the seconds stand
}

TEST_F(TranscodeClient, ClientLetGoWithoutAFlushReportsNoEndAndDrainsNothing) {
    auto reader = QKVKMovieReader::openFile(FileURL::fromAbsolutePath(sources_->path("reordered.mov").string()));
    ASSERT_TRUE(reader);
    auto track = reader->findTrackOfType(fourCharCode("vide"));
    ASSERT_TRUE(track && track->seekToTime(QKVKMediaTime::zero()));
    auto input = std::dynamic_pointer_cast<const QKVKVideoDescription>(track->trackMediaDescription());
    QKVKTranscodeSettings settings;
    settings.codec = fourCharCode("apcn");
    auto delegate = std::make_shared<WritingDelegate>(nullptr);
    auto queue = platform::dispatch::SerialQueue::make("let go test");
    {
        QKVKTranscodeClient client(input, input, settings);
        client.setDelegate(delegate, queue);
        // The clip has 1.6 * 25 = 40 frames, so thirty samples can be read without reaching its
        // end. The block then closes and destroys the client with no flush sent.
        for (int i = 0; i < 30; ++i) {
            QKVKTrackSample next = track->nextSample();
            ASSERT_FALSE(next.sample->isNil());
            client.enqueueOneSampleForTranscode(next.sample, std::dynamic_pointer_cast<QKVKVideoDescription>(next.description));
        }
    }
    // Whatever the client queued before it went has run once this marker runs.
    std::promise<void> drained;
    // The queue is serial and runs its work in order, so callbacks queued earlier are finished
    // when the marker runs. Checking the counts without it would race with them.
    queue->async([&drained] { drained.set_value(); });
    drained.get_future().wait();
    // The stages stopped as after a failure: what the decoder and the encoder still held was
    // dropped, not flushed out to the delegate.
    EXPECT_LT(delegate->returned(), 30);
    EXPECT_FALSE(delegate->ended());
}

TEST_F(TranscodeClient, RefusesSourcesThatWouldOverflowAndReportsServiceErrors) {
    auto parameters = avcodec_parameters_alloc();
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = 64;
    parameters->height = 64;
    // Each copy must stand on its own: the width is changed after this one is taken, and the
    // original is freed before either copy is used.
    auto valid = QKVKCodecParameters::copyOf(*parameters);
    // 2^30 columns by 64 rows are 2^36 pixels, too many for a 32-bit count.
    parameters->width = 1 << 30;
    auto huge = QKVKCodecParameters::copyOf(*parameters);
    avcodec_parameters_free(&parameters);
    const auto describe = [](std::shared_ptr<const QKVKCodecParameters> p, int32_t timeScale, int64_t duration) {
        auto description = std::make_shared<QKVKVideoDescription>();
        description->codecParameters = std::move(p);
        description->timeScale = timeScale;
        description->sampleDuration = duration;
        return description;
    };
    // Each row but the last breaks one property of an otherwise valid description. The last is
    // valid throughout, so its error has to come from decoding the samples. An empty output size
    // leaves both sides at zero.
    struct Case {
        const char* what;
        std::shared_ptr<QKVKVideoDescription> input;
        nerith::CGSize outputSize;
    } cases[] = {
        {"no time scale", describe(valid, 0, 1), {}},
        {"negative duration", describe(valid, 25, -1), {}},
        {"huge frame", describe(huge, 25, 1), {}},
        {"huge output", describe(valid, 25, 1), {1e12, 64}},
        {"undecodable samples", describe(valid, 25, 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything but the size follows the input, so a bad time scale or duration is present on
        // both sides of the client.
        auto output = std::make_shared<QKVKVideoDescription>(*c.input);
        output->encodedSize = c.outputSize;
        QKVKTranscodeSettings settings;
        settings.codec = fourCharCode("avc1");
        auto delegate = std::make_shared<WritingDelegate>(nullptr);
        QKVKTranscodeClient client(c.input, output, settings);
        client.setDelegate(delegate, platform::dispatch::SerialQueue::make("refusal test"));
        const std::string garbage(200, '\xff');
        // Samples keep coming whether or not the source has been refused already; the client has
        // to take them, and the flush after them, and still report an error instead of a normal
        // end.
        for (int i = 0; i < 20; ++i)
            client.enqueueOneSampleForTranscode(QKVKSampleData::sampleWithPtr(garbage.data(), garbage.size(), true),
                                                c.input);
        client.flushFramesAndFinish();
        const auto error = delegate->wait();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kQKVKTranscodeErrorDomain);
        // The wording is left open; the domain and the presence of a message are what callers can
        // rely on.
        EXPECT_FALSE(error->localizedDescription.empty());
    }
}

TEST(TranscodeClientService, NamesItsDecoderAndWhatTheFallbackCanDecode) {
    QKVKTranscodeSettings settings;
    settings.codec = fourCharCode("hvc1");
    // No descriptions are needed to ask these questions, since no sample is sent.
    QKVKTranscodeClient platformClient(nullptr, nullptr, settings);
    EXPECT_EQ(platformClient.decodeService(), kQKVKTranscodePlatformService);
    EXPECT_TRUE(platformClient.isOutputFormatLongGOP());
    // The settings are changed after the first client was built and then serve the second, so the
    // order of these lines matters for what each client is asked.
    settings.forceFFmpeg = true;
    settings.codec = fourCharCode("apch");
    QKVKTranscodeClient fallbackClient(nullptr, nullptr, settings);
    EXPECT_EQ(fallbackClient.decodeService(), "video.tarvik.QKVKTranscodeFFmpeg");
    EXPECT_FALSE(fallbackClient.isOutputFormatLongGOP());
    EXPECT_TRUE(QKVKTranscodeClient::shouldTryFFMpegFallback(fourCharCode("avc1")));
    EXPECT_TRUE(QKVKTranscodeClient::shouldTryFFMpegFallback(fourCharCode("apch")));
    EXPECT_FALSE(QKVKTranscodeClient::shouldTryFFMpegFallback(fourCharCode("r3d ")));
    // Zero stands for no codec at all, which the fallback must turn down as it does an unsupported
    // one.
    EXPECT_FALSE(QKVKTranscodeClient::shouldTryFFMpegFallback(0));
}

TEST(TranscodeClientService, FlushWithoutSamplesEndsAtOnce) {
    auto delegate = std::make_shared<WritingDelegate>(nullptr);
    QKVKTranscodeClient client(nullptr, nullptr, {});
    client.setDelegate(delegate, platform::dispatch::SerialQueue::make("empty test"));
    client.flushFramesAndFinish();
    // wait() returns an empty optional for a normal end, so false here means that the end came and
    // carried no error. Null descriptions are not reported as a fault when there is nothing to
    // decode.
    EXPECT_FALSE(delegate->wait());
    EXPECT_EQ(delegate->returned(), 0);
}

}  // namespace
