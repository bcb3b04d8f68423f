// The video channel converter and the engine's transcode client: in-flight limits and
// throttling over fakes, the output description and settings the client derives, the
// decoder retry with a service that fails on purpose, and real conversions with cancel.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "Zado/QKZadoFileConverter.h"
#include "Zado/QKZadoVideoChannelConverter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "tests/support/FakeAudioTracks.h"
#include "tests/support/FakeMediaLayer.h"
#include "tests/support/HangLimit.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/SourceClipItems.h"
#include "tests/support/TempTree.h"

namespace {

using namespace zado;
using nerith::fourCharCode;
using qkvk::QKVKError;
using testsupport::FakeSampleTrack;
using testsupport::FakeWriterTrack;

// The converter's end, waited for from the test's thread.
struct Completion {
    // Guards the fields below: the handler may run on the converter's queue while the test's
    // thread waits.
    std::mutex lock;
    std::condition_variable done;
    // Kept beside the count so that wait() has a plain condition to test; the count lets a test
    // show that the handler did not run a second time.
    bool called = false;
    int calls = 0;
    std::optional<QKVKError> error;

    // The handler captures this object by pointer, so the Completion must outlive the last call
    // the converter can make. It notifies while still holding the lock, so a waiting test cannot
    // return and destroy the condition variable in the middle of the notification.
    QKZadoChannelHandler::CompletionHandler handler() {
        return [this](const std::optional<QKVKError>& e) {
            std::lock_guard guard(lock);
            called = true;
            ++calls;
            error = e;
            done.notify_all();
        };
    }
    // Returns false when the hang limit passes without a call, so callers assert on the result
    // before they read the error. The predicate covers a handler that ran before the wait began,
    // as well as spurious wakeups.
    bool wait() {
        std::unique_lock guard(lock);
        return done.wait_for(guard, testsupport::kHangLimit, [this] { return called; });
    }
};

// Waits (briefly polling) until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
    // The condition runs on the caller's thread, possibly many times, so it must take any lock it
    // needs itself and bear being repeated. It is tested before the clock, so one that already
    // holds returns true without a sleep.
    const auto limit = std::chrono::steady_clock::now() + testsupport::kHangLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A client that keeps every sample (a service that never answers) or fails at once.
class FakeClient : public QKZadoTranscodeClient {
public:
    // In hold mode samples are only counted, so they stay in flight for good. In fail mode the
    // first sample brings one error and later ones are counted without an answer.
    enum class Mode { hold, fail };
    FakeClient(QKZadoSettingsDictionary settings, Mode mode) : QKZadoTranscodeClient(std::move(settings)), mode_(mode) {}
    // Set by the test after the converter is made. It is weak because a strong pointer would form
    // a cycle with a converter that holds its client, and neither would be freed.
    std::weak_ptr<QKZadoVideoChannelConverter> converter;
    // Atomic because the test's thread reads it while the converter may still be sending from
    // another thread.
    std::atomic<int> received{0};

    void enqueueOneSampleForTranscode(std::shared_ptr<qkvk::QKVKSampleData>,
                                      std::shared_ptr<const qkvk::QKVKVideoDescription>) override {
        ++received;
        // The count is raised first, so the value 1 marks the first sample and the error is
        // reported once per client. It is posted to the converter's serialization queue instead of
        // being raised inside this call, as an answer from a real service would arrive later. The
        // block holds a strong pointer, so the converter lives until the error is delivered.
        if (mode_ == Mode::fail && received == 1)
            if (auto target = converter.lock())
                target->serializationQueue()->async([target] {
                    target->returnedError(QKVKError{"video.tarvik.QKVKTranscodeError", -1, "decoder failed"});
                });
    }

private:
    Mode mode_;
};

// Holds the codec alone; tests add other keys with insert_or_assign, so a key that is missing is
// really absent and not set to zero.
QKZadoSettingsDictionary codecSettings(const char* codec) {
    return {{settingskey::videocodec, int64_t(fourCharCode(codec))}};
}

// The last argument is the longest GOP the track reports, one of the inputs to the in-flight
// limit. Tests that do not depend on it pass 0.
std::shared_ptr<FakeSampleTrack> videoTrack(const char* codec, int samples, int64_t maxGOP) {
    return FakeSampleTrack::evenlyTimed(testsupport::videoDescription(codec), samples, 16, maxGOP);
}

// Reads the limit straight after construction. Nothing is started, so one sample is enough and the
// converter needs no output track.
TEST(QKZadoVideoChannelConverter, InFlightLimitFollowsGOPOutputAndSourceCodec) {
    struct Case {
        const char* source;
        int64_t maxGOP;
        const char* output;  // nullptr: no transcoder
        uint64_t limit;
    };
    // The avc1 rows fit the larger of 50 and the GOP length plus one: 12 gives 13 and so 50, 119
    // gives 120, and 300 gives 301 even without a transcoder. For -2 the unsigned value is 2^64 -
    // 2, and one more is UINT64_MAX. The raw sources get 2, or 15 when the output is one of the
    // codecs that hold frames back, since a limit of 2 could leave such an encoder waiting for
    // input that never comes.
    const Case cases[] = {
        {"avc1", 12, "apcn", 50},
        {"avc1", 119, "apcn", 120},
        {"apch", 0, "avc1", 501},
        {"apch", 0, "hvc1", 501},
        {"apch", 0, "ffmp", 501},
        {"avc1", -2, "apcn", UINT64_MAX},  // an unknown length read unsigned
        {"avc1", 300, nullptr, 301},
        {"BRAW", 0, "apcn", 2},
        {"r3d ", 0, "avc1", 15},
        {"BRAW", 0, "hvc1", 15},
        {"r3d ", 0, "ffmp", 15},  // H.264 10-bit holds frames back like the others
        {"BRAW", 0, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.maxGOP) + " " + (c.output ? c.output : "-"));
        auto converter = QKZadoVideoChannelConverter::make(videoTrack(c.source, 1, c.maxGOP), nullptr);
        // Without a transcoder there is no output codec to consider, which is what the rows with a
        // null output check.
        if (c.output) converter->setTranscoder(std::make_shared<QKZadoTranscodeClient>(codecSettings(c.output)));
        EXPECT_EQ(converter->inFlightLimit(), c.limit);
    }
}

// The client never answers, so each sample sent stays in flight and the count can only rise. The
// test takes the place of the timer and decides when the converter looks again.
TEST(QKZadoVideoChannelConverter, ThrottlesOnceMoreThanTheLimitIsInFlight) {
    // A GOP of 12 into apcn gives a limit of 50, as in the table above. With 80 samples the track
    // cannot run out before the limit is passed, so a stop at 51 is due to throttling alone.
    auto track = videoTrack("avc1", 80, 12);
    auto converter = QKZadoVideoChannelConverter::make(track, std::make_shared<FakeWriterTrack>(fourCharCode("vide")));
    auto client = std::make_shared<FakeClient>(codecSettings("apcn"), FakeClient::Mode::hold);
    client->converter = converter;
    converter->setTranscoder(client);
    // Guards both vectors, which the delayed runner fills while the test's thread looks at them.
    std::mutex lock;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<platform::dispatch::Work> waiting;
    // Stores the work instead of running it after the delay. The converter therefore stays paused
    // until the test hands the work back, and no real time has to pass.
    converter->setDelayedRunner([&](std::chrono::milliseconds delay, platform::dispatch::Work work) {
        std::lock_guard guard(lock);
        delays.push_back(delay);
        waiting.push_back(std::move(work));
    });
    Completion completion;
    converter->prerollConversion();
    converter->startWithCompletionHandler(completion.handler());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !waiting.empty();
    }));
    // 50 in flight still lets a pass send; 51 makes it wait 50 ms.
    EXPECT_EQ(converter->numberOfSamplesSent(), 51u);
    EXPECT_EQ(client->received, 51);
    EXPECT_EQ(delays.front(), std::chrono::milliseconds(50));
    // Each further step that finds the service stalled waits again.
    for (int step = 0; step < 3; ++step) {
        platform::dispatch::Work next;
        {
            // The list is emptied along with taking the work, so that the wait below sees only a
            // newly requested delay and not the one just used.
            std::lock_guard guard(lock);
            next = std::move(waiting.back());
            waiting.clear();
        }
        // Run on the converter's own queue and with the lock released, because the step asks for
        // another delay and the runner takes the same lock.
        converter->serializationQueue()->async(next);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(lock);
            return !waiting.empty();
        }));
    }
    // One wait from the first stall and one from each of the three steps make 4. The sent count
    // stays at 51, so a retry does not slip another sample through.
    EXPECT_EQ(converter->throttleCount(), 4u);
    EXPECT_EQ(converter->numberOfSamplesSent(), 51u);
    // Cancel has to end the conversion without an error even though the client has answered none
    // of the 51 samples.
    converter->cancel();
    ASSERT_TRUE(completion.wait());
    EXPECT_FALSE(completion.error);
}

// A failure of the service ends in one of two ways. If another decoder is left to try, the
// converter reports the silent error, which asks its owner to start again; otherwise it passes on
// the service's own error.
TEST(QKZadoVideoChannelConverter, ServiceErrorAsksForTheFallbackDecoderOnce) {
    struct Case {
        const char* source;
        bool forceFFmpeg;
        std::optional<QKVKError> expected;
    };
    const QKVKError serviceError{"video.tarvik.QKVKTranscodeError", -1, "decoder failed"};
    // The first row can still fall back. In the second the FFmpeg decoder is already forced, so a
    // second attempt would change nothing and the real error must come out.
    const Case cases[] = {
        {"avc1", false, QKVKError{"com.halvornmedia.usersilent", -1, ""}},
        {"avc1", true, serviceError},
        {"zzzz", false, serviceError},  // no FFmpeg decoder to fall back on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.forceFFmpeg ? " forced" : ""));
        auto output = std::make_shared<FakeWriterTrack>(fourCharCode("vide"));
        auto converter = QKZadoVideoChannelConverter::make(videoTrack(c.source, 10, 0), output);
        auto settings = codecSettings("apcn");
        if (c.forceFFmpeg) settings.insert_or_assign("com.halvornmedia.zado.input.forceFFmpeg", true);
        auto client = std::make_shared<FakeClient>(settings, FakeClient::Mode::fail);
        client->converter = converter;
        converter->setTranscoder(client);
        std::vector<std::chrono::milliseconds> delays;
        // The two-second timer runs at once; the converter waits for it only. The track ends
        // before it, so that the movie's other tracks need not wait for it.
        converter->setDelayedRunner([&](std::chrono::milliseconds delay, platform::dispatch::Work work) {
            // Checked inside the runner because the order matters here: a count read after
            // completion could not tell whether the track ended before or after the timer was set.
            EXPECT_EQ(output->finishCount(), 1);
            delays.push_back(delay);
            // The work goes back through the serialization queue instead of running inside this
            // call, so it starts after the step that asked for the delay, as it would with a real
            // timer.
            converter->serializationQueue()->async(std::move(work));
        });
        Completion completion;
        converter->startWithCompletionHandler(completion.handler());
        ASSERT_TRUE(completion.wait());
        EXPECT_EQ(completion.error, c.expected);
        // Exactly one delay, so the error set a single timer and the ten samples caused no
        // throttling wait.
        EXPECT_EQ(delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});
        // Still 1 after completion: the end of the timer must not finish the output track a second
        // time.
        EXPECT_EQ(output->finishCount(), 1);
        // A late end of the service changes nothing.
        converter->finalFrameTranscoded();
        converter->serializationQueue()->async([] {});
        // Waits until the converter has taken note of the late end. Only then does the call count
        // below show that it did not run the completion handler again.
        EXPECT_TRUE(eventually([&] { return converter->backendFinished(); }));
        EXPECT_EQ(completion.calls, 1);
    }
}

// Follows the silent error one level up: the file converter reacts by building a second video
// converter with the FFmpeg decoder forced. That one fails as well, and its error becomes the
// final result.
TEST(QKZadoVideoChannelConverter, FileConverterRetriesTheDecoderOnceThenFailsWithTheServiceError) {
    testsupport::ScopedFakeWriters writers;
    // Gets one entry for each video converter made, so its length is the number of attempts and
    // its values show which of them forced the decoder.
    std::vector<bool> forced;
    // The maker is shared by all file converters and captures a local by reference, so it has to
    // be taken out again before this test returns.
    QKZadoFileConverter::setVideoConverterMaker([&](auto input, auto output, const QKZadoSettingsDictionary& settings,
                                                    nerith::FourCharCode) {
        // Looks only for the presence of the key, not at its value.
        forced.push_back(settings.count("com.halvornmedia.zado.input.forceFFmpeg") != 0);
        auto converter = QKZadoVideoChannelConverter::make(input, output);
        auto client = std::make_shared<FakeClient>(settings, FakeClient::Mode::fail);
        client->converter = converter;
        converter->setTranscoder(client);
        // Captures the queue and not the converter: the converter keeps this runner, and a strong
        // pointer back would keep it alive for good. The delay is ignored, so the two-second wait
        // does not slow the test.
        converter->setDelayedRunner([queue = converter->serializationQueue()](auto, platform::dispatch::Work work) {
            queue->async(std::move(work));
        });
        return std::shared_ptr<QKZadoChannelHandler>(converter);
    });
    // Counts the end of the whole file conversion, not of a single attempt; the silent error of
    // the first attempt must not show up here as a finish.
    struct Delegate : QKZadoConverterDelegate {
        std::atomic<int> finished{0};
        void fileConverterFinishedWriting(QKZadoFileConverter&) override { ++finished; }
    };
    auto delegate = std::make_shared<Delegate>();
    auto converter = QKZadoFileConverter::make();
    auto item = testsupport::makeSourceClipItem("/card/clip.mov");
    std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>> tracks{videoTrack("avc1", 12, 0)};
    // The duration matches the track's 12 samples at 1001 units each: 12012 / 24000 is 0.5005
    // seconds.
    item->setClipitem(testsupport::FakeClipItem::make(
        "/card/clip.mov",
        std::make_shared<qkvk::QKVKStaticMovieReader>(tracks, nullptr, qkvk::QKVKMediaTime::make(12012, 24000))));
    converter->setSourceClip(item);
    converter->setDestinationURL(nerith::FileURL::fromAbsolutePath("/out/clip.mov"));
    converter->setDelegate(delegate);
    // Reads the defaults from a named path in place of the user's own, so preferences on the
    // machine do not alter the run.
    converter->setUserDefaults(
        std::make_shared<platform::UserDefaults>(platform::UserDefaults::fromFile("/nonexistent")));
    converter->setVideoSettings(codecSettings("apcn"));
    converter->start();
    // The test's thread plays the main thread here. Work sent to the main queue runs only when it
    // is drained, so each poll drains it before looking at the delegate; a plain wait could block
    // for the full limit.
    const bool ended = eventually([&] {
        platform::dispatch::mainQueue().drain();
        return delegate->finished > 0;
    });
    // Restored before the assertion, because a failing ASSERT leaves the test at once and would
    // leave behind a maker that refers to dead locals.
    QKZadoFileConverter::setVideoConverterMaker(nullptr);
    ASSERT_TRUE(ended);
    // The first attempt runs without the key and the second with it; there is no third, since a
    // forced decoder that fails returns the service's error.
    EXPECT_EQ(forced, (std::vector<bool>{false, true}));
    // The override stays set after the end, separate from the settings the test passed in.
    EXPECT_TRUE(converter->overrideForceFFMpegDecomp());
    EXPECT_EQ(converter->error(), (QKVKError{"video.tarvik.QKVKTranscodeError", -1, "decoder failed"}));
}

// Checks which values of the output description come from the settings and which fall back to the
// input.
TEST(QKZadoTranscodeClient, OutputFormatComesFromTheSettingsAndTheInput) {
    qkvk::QKVKVideoDescription input;
    input.codec = fourCharCode("avc1");
    input.encodedSize = {1920, 1080};
    input.displaySize = {1920, 1080};
    input.timeScale = 24000;
    input.framerate = fourCharCode("f24p");
    struct Case {
        const char* what;
        QKZadoSettingsDictionary settings;
        const char* codec;
        nerith::CGSize encoded, display;
        int32_t timeScale;
        const char* framerate;
    };
    // Zero counts as not set for the codec, the rate and the encoded size. The display size
    // follows the encoded one: with no encoded size the input's 1920x1080 stays, but an encoded
    // size given alone leaves the display size at 0x0 and does not borrow the input's. A new rate
    // brings its own time scale, so f30p gives 30000 where the input had 24000.
    const Case cases[] = {
        {"codec 0 and rate 0 keep the input's",
         {{settingskey::videocodec, 0}, {settingskey::framerate, 0}, {settingskey::encodedFrameSize, nerith::CGSize{}}},
         "avc1", {1920, 1080}, {1920, 1080}, 24000, "f24p"},
        {"only the encoded size set", {{settingskey::videocodec, int64_t(fourCharCode("apcn"))},
                                       {settingskey::encodedFrameSize, nerith::CGSize{1280, 720}}},
         "apcn", {1280, 720}, {0, 0}, 24000, "f24p"},
        {"both sizes and a new rate", {{settingskey::encodedFrameSize, nerith::CGSize{960, 540}},
                                        {settingskey::displayFrameSize, nerith::CGSize{1024, 540}},
                                        {settingskey::framerate, int64_t(fourCharCode("f30p"))}},
         "avc1", {960, 540}, {1024, 540}, 30000, "f30p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto output = QKZadoTranscodeClient(c.settings).makeOutputFormatFromInputFormat(input);
        EXPECT_EQ(output->codec, fourCharCode(c.codec));
        EXPECT_EQ(output->encodedSize.width, c.encoded.width);
        EXPECT_EQ(output->encodedSize.height, c.encoded.height);
        EXPECT_EQ(output->displaySize.width, c.display.width);
        EXPECT_EQ(output->displaySize.height, c.display.height);
        EXPECT_EQ(output->timeScale, c.timeScale);
        EXPECT_EQ(output->framerate, fourCharCode(c.framerate));
    }
}

// Checks what must pass through a change of codec untouched, and where the turn of the picture is
// taken from.
TEST(QKZadoTranscodeClient, OutputFormatKeepsColourFieldsAndTurnOfTheInput) {
    qkvk::QKVKVideoDescription input;
    input.codec = fourCharCode("mp2v");
    input.color = {5, 1, 5};
    input.fieldOrder = qkvk::QKVKFieldOrder::bottomFirst;
    const auto phone = qkvk::displayMatrixTurningClockwise(90);
    const auto upsideDown = qkvk::displayMatrixTurningClockwise(180);
    struct Case {
        const char* what;
        std::optional<qkvk::QKVKDisplayMatrix> matrix;
        std::optional<int64_t> clipRotation;
        std::optional<qkvk::QKVKDisplayMatrix> expected;
    };
    // The source's matrix comes first and the clip rotation is used only without one. A rotation
    // of 45 cannot be expressed as a quarter turn, so it gives no matrix at all instead of a
    // rounded one.
    const Case cases[] = {
        {"the source's matrix", phone, std::nullopt, phone},
        {"the source's matrix wins over the setting", phone, 180, phone},
        {"the setting without a matrix", std::nullopt, 180, upsideDown},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"a setting of no quarter turn", std::nullopt, 45, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input is shared by the cases, so the matrix is assigned each time, also when it is
        // empty; otherwise one case's matrix would carry over to the next.
        input.displayMatrix = c.matrix;
        QKZadoSettingsDictionary settings{{settingskey::videocodec, int64_t(fourCharCode("apcn"))}};
        // Stored as a double, unlike the integer codec, and added only when the case has a
        // rotation, so that a missing key is tested and not a zero.
        if (c.clipRotation) settings.insert_or_assign("com.halvornmedia.zado.input.cliprotation", double(*c.clipRotation));
        const auto output = QKZadoTranscodeClient(settings).makeOutputFormatFromInputFormat(input);
        EXPECT_EQ(output->color, input.color);
        EXPECT_EQ(output->fieldOrder, qkvk::QKVKFieldOrder::bottomFirst);
        EXPECT_EQ(output->displayMatrix, c.expected);
    }
    // Reads the angle back from the matrix. 90 and 270 are the useful values, since a wrong
    // direction of turn would swap them, while 180 looks the same both ways.
    EXPECT_EQ(qkvk::clockwiseRotation(phone), 90);
    EXPECT_EQ(qkvk::clockwiseRotation(qkvk::displayMatrixTurningClockwise(270)), 270);
}

// Turns one nested dictionary into typed settings and checks each part, including entries that are
// unknown or incomplete.
TEST(QKZadoTranscodeClient, ReadsFiltersOverlaysAndEncoderOptions) {
    auto lut = std::make_shared<const qkvk::QKVKLut>(nerith::LUT{});
    // 90000 frames at 25 a second are one hour.
    const auto timecode = qkvk::QKVKTimeCodeDescription::timecodeWithFrames(90000, fourCharCode("f25p"));
    const QKZadoSettingsDictionary settings{
        {settingskey::videocodec, int64_t(fourCharCode("avc1"))},
        {"com.halvornmedia.zado.output.scaleFactor", int64_t(4)},
        {"com.halvornmedia.zado.input.forceFFmpeg", true},
        {settingskey::fxoptions,
         QKZadoSettingsDictionary{
             {"filters",
              QKZadoSettingsList{
                  QKZadoSettingsDictionary{{"filtertype", "filter3DLut"}, {"LUTObject", lut},
                                           {"inputColorPrimaries", 9}, {"inputColorTransfer", 14},
                                           {"inputColorMatrix", 9}},
                  QKZadoSettingsDictionary{{"filtertype", "outputColor"}, {"colorMatrix", 1}, {"colorTransfer", 1},
                                           {"colorPrimaries", 1}},
                  QKZadoSettingsDictionary{{"filtertype", "filterResize"}, {"frameSize", nerith::CGSize{1280, 540}},
                                           {"edgeInsets", QKZadoRect{0, 90, 0, 90}}},
                  QKZadoSettingsDictionary{{"filtertype", "somethingElse"}},
              }},
             {"overlayItems", QKZadoSettingsList{QKZadoSettingsDictionary{{"tokenString", "TC {{TIMECODE}}"},
                                                                          {"position", "topRight"},
                                                                          {"fontSize", 0.1}},
                                                 QKZadoSettingsDictionary{{"tokenString", "plain"}}}},
             {"timecode", timecode},
         }},
        {settingskey::h264Options, QKZadoSettingsDictionary{{"targetBitrate", 8000000}, {"keyFrameDuration", 2.0},
                                                            {"encodingProfile", 3}, {"entropyCoding", 2}}},
    };
    // Called without making a client: the reading depends on the dictionary alone.
    const qkvk::QKVKTranscodeSettings read = QKZadoTranscodeClient::transcodeSettings(settings);
    EXPECT_EQ(read.codec, fourCharCode("avc1"));
    EXPECT_EQ(read.scaleFactor, 4);
    EXPECT_TRUE(read.forceFFmpeg);
    // Four filters go in and three come out: the unknown type is dropped without an error and the
    // others keep their order. It is an ASSERT because the lines below index into the list.
    ASSERT_EQ(read.filters.size(), 3u);
    const auto& lutFilter = std::get<qkvk::QKVKLutFilter>(read.filters[0]);
    // Compares pointers, so the filter has to share the very LUT object from the settings and not
    // a copy.
    EXPECT_EQ(lutFilter.lut, lut);
    // The codes are held as primaries, transfer, matrix; the distinct 14 shows that the transfer
    // lands in the middle.
    EXPECT_EQ(lutFilter.inputColor, (qkvk::QKVKColorCodes{9, 14, 9}));
    EXPECT_EQ(std::get<qkvk::QKVKOutputColorFilter>(read.filters[1]).color, (qkvk::QKVKColorCodes{1, 1, 1}));
    const auto& resize = std::get<qkvk::QKVKResizeFilter>(read.filters[2]);
    EXPECT_EQ(resize.frameSize.width, 1280);
    EXPECT_EQ(resize.insetY, 90);
    ASSERT_EQ(read.overlays.size(), 2u);
    EXPECT_EQ(read.overlays[0].position, qkvk::QKVKOverlay::Position::topRight);
    EXPECT_EQ(read.overlays[0].fontSize, 0.1);
    // The second overlay gives only its text, so this is the default position.
    EXPECT_EQ(read.overlays[1].position, qkvk::QKVKOverlay::Position::bottom);
    EXPECT_EQ(read.timecode->frameCount(), 90000);
    ASSERT_TRUE(read.h264Options);
    EXPECT_EQ(read.h264Options->targetBitrate, 8000000);
    EXPECT_EQ(read.h264Options->keyFrameDuration, 2.0);
    EXPECT_EQ(read.h264Options->encodingProfile, 3);
    EXPECT_EQ(read.h264Options->entropyCoding, 2);
    // A scale factor that is not a power of two decodes at full size.
    EXPECT_EQ(QKZadoTranscodeClient::transcodeSettings({{"com.halvornmedia.zado.output.scaleFactor", int64_t(3)}})
                  .scaleFactor,
              1);
}

// Real conversions: a generated clip read from its file, re-encoded through the service and
// written by the movie writer.
class VideoChannelConversion : public ::testing::Test {
protected:
    // A skip in SetUp also skips the test body, so the tests never run without their source file.
    void SetUp() override {
        if (!testsupport::canMakeMedia() || !std::filesystem::exists("/usr/bin/ffprobe"))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        // Two seconds at 25 frames a second give the 50 frames the tests count on, in 64x64 H.264
        // with a GOP of 12.
        testsupport::makeMedia(tree_, {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=2", "-c:v", "libx264", "-preset",
                                       "ultrafast", "-g", "12", "source.mov"});
    }

    // Keeps the writer with the converter, because the test still has to finish the movie after
    // the conversion has ended.
    struct Run {
        std::shared_ptr<QKZadoVideoChannelConverter> converter;
        std::shared_ptr<qkvk::QKVKMovieWriter> writer;
        std::shared_ptr<qkvk::QKVKMovieWriterTrack> track;
    };
    Run makeRun(const QKZadoSettingsDictionary& settings) {
        auto reader = qkvk::QKVKMovieReader::openFile(nerith::FileURL::fromAbsolutePath(tree_.path("source.mov").string()));
        Run run;
        run.writer = qkvk::QKVKMovieWriter::writerOfType(qkvk::kQKVKOutputQuickTime, tree_.path("out.mov").string());
        run.track = run.writer->newMovieTrackOfType(fourCharCode("vide"));
        // The cast is unchecked, so makeForSettings has to return a video channel converter for
        // this track; another handler type would be undefined behaviour here.
        run.converter = std::static_pointer_cast<QKZadoVideoChannelConverter>(QKZadoVideoChannelConverter::makeForSettings(
            reader->findTrackOfType(fourCharCode("vide")), run.track, settings, 0));
        run.converter->prerollConversion();
        return run;
    }
    testsupport::TempTree tree_;
};

// A change of rate retimes the frames and neither drops nor repeats any: 50 go in at 25 a second
// and 50 come out at 30.
TEST_F(VideoChannelConversion, ConvertsTheWholeTrackAndReportsProgress) {
    QKZadoSettingsDictionary settings = codecSettings("apcs");
    settings.insert_or_assign(settingskey::encodedFrameSize, nerith::CGSize{32, 32});
    settings.insert_or_assign(settingskey::displayFrameSize, nerith::CGSize{32, 32});
    settings.insert_or_assign(settingskey::framerate, int64_t(fourCharCode("f30p")));
    Run run = makeRun(settings);
    // Has no lock of its own, so it is read only after the completion has been waited for.
    std::vector<float> progress;
    run.converter->setProgressHandler([&](float seconds) { progress.push_back(seconds); });
    Completion completion;
    run.converter->startWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.wait());
    EXPECT_FALSE(completion.error);
    EXPECT_EQ(run.converter->numberOfSamplesSent(), 50u);
    EXPECT_EQ(run.converter->numberOfSamplesReceived(), 50u);
    // The movie has to be finished before it is probed, because until then the file lacks the
    // index that ffprobe reads.
    ASSERT_TRUE(run.writer->finishMovie());
    const auto stream = testsupport::probeMedia(tree_.path("out.mov").string())["streams"][0];
    EXPECT_EQ(stream["codec_tag_string"], "apcs");
    EXPECT_EQ(stream["width"], 32);
    EXPECT_EQ(stream["r_frame_rate"], "30/1");
    // ffprobe reports the frame count as a string but the width as a number, hence the two kinds
    // of comparison.
    EXPECT_EQ(stream["nb_frames"], "50");
    ASSERT_EQ(progress.size(), 50u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Progress is the time of a sample on the output's scale: the last of 50 frames starts at 49 /
    // 30, about 1.633 seconds, where the source's rate would give 1.96.
    EXPECT_NEAR(progress.back(), 49.0 / 30, 1e-3);
}

TEST_F(VideoChannelConversion, CancelWritesTheSamplesInFlightAndEndsWithoutError) {
    Run run = makeRun(codecSettings("avc1"));
    Completion completion;
    std::atomic<bool> cancelled{false};
    // Cancel from the converter's own queue as soon as the first sample comes back, while
    // later ones are still in the service.
    run.converter->setProgressHandler([&](float) {
        // The handler runs again for samples that come back after the cancel; the exchange lets
        // only the first call through.
        if (!cancelled.exchange(true)) run.converter->cancel();
    });
    run.converter->startWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.wait());
    EXPECT_FALSE(completion.error);
    EXPECT_TRUE(cancelled);
    // How many samples were sent before the cancel depends on timing, so the checks compare with
    // this count and not with a fixed number. Each sample sent must come back and reach the file,
    // so a cancel leaves a shorter but complete movie.
    const uint32_t sent = run.converter->numberOfSamplesSent();
    EXPECT_EQ(run.converter->numberOfSamplesReceived(), sent);
    ASSERT_TRUE(run.writer->finishMovie());
    const auto stream = testsupport::probeMedia(tree_.path("out.mov").string())["streams"][0];
    EXPECT_EQ(stream["nb_frames"], std::to_string(sent));
}

}  // namespace
