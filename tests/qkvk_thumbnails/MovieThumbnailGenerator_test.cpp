// The thumbnail generator on small movies made with the ffmpeg tool: image times and order,
// sizes, colour options, spans and trims, and damaged files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/thumbnails/QKVKMovieThumbnailGenerator.h"
#include "tests/support/FakeMediaLayer.h"
#include "tests/support/FifoRelease.h"
#include "tests/support/HangLimit.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/MediaOnDemand.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TempTree.h"

namespace {

using namespace qkvk;
using nerith::FileURL;
using Generator = QKVKMovieThumbnailGenerator;

// What one generation delivered, in the order of the calls.
struct Delivery {
    // One entry per call of the image handler, empty where the call brought no picture.
    std::vector<std::optional<QKVKImage>> images;
    // A count and not a flag, so that a second completion shows up in the tests.
    int completions = 0;
    std::optional<QKVKError> error;
    bool imageAfterCompletion = false;
};

// Records a generation's calls; finished once the generation has let go of its handlers.
class Recorder {
public:
    void image(std::optional<QKVKImage> image) {
        std::lock_guard guard(lock_);
        // Once set it stays set, so one late image is enough to be noticed whatever follows it.
        delivery_.imageAfterCompletion = delivery_.imageAfterCompletion || delivery_.completions > 0;
        delivery_.images.push_back(std::move(image));
    }
    void complete(std::optional<QKVKError> error) {
        std::lock_guard guard(lock_);
        ++delivery_.completions;
        delivery_.error = std::move(error);
    }
    // Called from the token's destructor, while the token still holds the recorder, so the lock
    // and the condition outlive this call.
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        done_.notify_all();
    }
    // The delivery once released; empty when the generation is still holding on after the
    // wait (a hang).
    std::optional<Delivery> wait() {
        std::unique_lock guard(lock_);
        // The predicate covers a release that came before the wait began, and spurious wake-ups;
        // only the time limit leads to the empty result.
        if (!done_.wait_for(guard, testsupport::kHangLimit, [&] { return released_; })) return std::nullopt;
        // A copy made under the lock, so the caller can read it without locking.
        return delivery_;
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    Delivery delivery_;
    bool released_ = false;
};

// Held by the handlers: its end tells the recorder that no call can follow.
struct ReleaseToken {
    explicit ReleaseToken(std::shared_ptr<Recorder> r) : recorder(std::move(r)) {}
    // A copy would release the recorder once more, and too early. The handlers share one token
    // through a shared_ptr instead.
    ReleaseToken(const ReleaseToken&) = delete;
    ReleaseToken& operator=(const ReleaseToken&) = delete;
    ~ReleaseToken() { recorder->release(); }
    // Shared, so a generation that outlasts a timed-out wait still has a recorder to write to.
    std::shared_ptr<Recorder> recorder;
};

// Starts one generation, lets the generator go (the caller hands it over) and waits until the
// generation is over.
Delivery generate(std::shared_ptr<Generator>&& generator,
                  const std::function<void(Generator&, Generator::ImageHandler)>& request) {
    auto recorder = std::make_shared<Recorder>();
    auto token = std::make_shared<ReleaseToken>(recorder);
    // The completion handler is in place before the request, so even a generation that ends at
    // once is recorded.
    generator->setThumbsComplete(
        [token](std::optional<QKVKError> error) { token->recorder->complete(std::move(error)); });
    request(*generator, [token](std::optional<QKVKImage> image) { token->recorder->image(std::move(image)); });
    // The parameter is an rvalue reference, so this empties the caller's own pointer. A caller
    // that wants to go on must make a new generator.
    generator.reset();
    // The local reference has to go before the wait. While it lives the token cannot end, and each
    // wait would run into the time limit.
    token.reset();
    auto delivery = recorder->wait();
    if (!delivery) {
        ADD_FAILURE() << "the generation did not end";
        // An empty delivery has no completion and no image, so the caller's own checks can go on
        // without touching missing data.
        return {};
    }
    return *delivery;
}

// Gives a request for `generate`, which supplies the generator and the handler later; the time is
// kept by value.
auto atTime(QKVKMediaTime time) {
    return [time](Generator& generator, Generator::ImageHandler handler) {
        generator.generateImageForTime(time, std::move(handler));
    };
}

auto coverage(int32_t count) {
    return [count](Generator& generator, Generator::ImageHandler handler) {
        generator.generateImagesWithTotalCoverageCount(count, std::move(handler));
    };
}

enum class Colour { red, green, blue, other };

// The colour of the picture's centre.
Colour colourOf(const QKVKImage& image) {
    const uint8_t* p = image.pixel(image.width / 2, image.height / 2);
    // The wide limits leave room for the small shifts of lossy coding and of the conversion from
    // Y'CbCr. A blend of two colours falls between them and counts as other.
    const auto high = [](uint8_t v) { return v > 200; };
    const auto low = [](uint8_t v) { return v < 50; };
    if (high(p[0]) && low(p[1]) && low(p[2])) return Colour::red;
    if (low(p[0]) && high(p[1]) && low(p[2])) return Colour::green;
    if (low(p[0]) && low(p[1]) && high(p[2])) return Colour::blue;
    return Colour::other;
}

std::vector<Colour> coloursOf(const Delivery& delivery) {
    std::vector<Colour> colours;
    // A missing image becomes `other` and is not skipped, so the list keeps its length and a gap
    // cannot pass for the expected colours.
    for (const auto& image : delivery.images) colours.push_back(image ? colourOf(*image) : Colour::other);
    return colours;
}

// The test movies are shared by the whole suite through a static member, so a file that several
// tests use is made once.
class QKVKThumbnailGeneration : public ::testing::Test {
protected:
    // The media's recipes; each file is made when a test first asks for it.
    static void SetUpTestSuite() {
        testsupport::useSourceTreeMetadataLookup();
        // Leaves `media_` null, which SetUp takes as the sign to skip each test.
        if (!std::filesystem::exists("/usr/bin/ffmpeg")) return;
        media_ = std::make_unique<testsupport::MediaOnDemand>();
        testsupport::MediaOnDemand& media = *media_;
        const std::string h264[] = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10"};
        // Puts the common encoder options after the recipe's own, giving H.264 with a key frame at
        // least every ten frames.
        const auto video = [&](const std::string& name, std::vector<std::string> arguments) {
            arguments.insert(arguments.end(), std::begin(h264), std::end(h264));
            media.add(name, std::move(arguments));
        };
        video("testsrc.mp4", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=3"});
        // Pixels twice as wide as high: 320x180 stored samples are meant to be shown as 640x180.
        video("anamorphic.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-vf", "setsar=2"});
        // One second each of red, green and blue.
        video("colours.mp4", {"-filter_complex",
                              "color=c=red:s=320x180:r=25:d=1[a];color=c=lime:s=320x180:r=25:d=1[b];"
                              "color=c=blue:s=320x180:r=25:d=1[c];[a][b][c]concat=n=3:v=1:a=0"});
        // Frame n has the grey level 16 + 2n, with a key frame every ten frames, or only one
        // key frame and reordered frames.
        const std::string numbered = "nullsrc=s=64x64:r=25:d=3,format=yuv420p,geq=lum='16+2*N':cb=128:cr=128";
        // With 75 frames, a limit of 250 never forces a second key frame. The very low crf keeps
        // the grey levels close enough to tell neighbouring frames, two levels apart, from each
        // other.
        for (const char* keys : {"10", "250"})
            media.add(std::string("frames_") + keys + ".mp4", {"-f", "lavfi", "-i", numbered, "-c:v", "libx264", "-crf",
                                                              "1", "-pix_fmt", "yuv420p", "-g", keys, "-bf", "3"});
        video("red.mp4", {"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=2"});
        video("blue.mp4", {"-f", "lavfi", "-i", "color=c=blue:s=320x180:r=25:d=2"});
        // Green in Rec. 709 Y'CbCr, labelled as Rec. 601.
        video("green709.mp4", {"-f", "lavfi", "-i", "color=c=lime:s=320x180:r=25:d=1", "-vf",
                               "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "smpte170m"});
        // The index is moved to the front, so the first half of this file can still be opened.
        // testsrc.mp4 keeps its index at the end and loses it when cut.
        video("faststart.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-movflags", "+faststart"});
        video("stream.ts", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-f", "mpegts"});
        media.add("tone.wav", {"-f", "lavfi", "-i", "sine=d=1"});
        // White in linear light, for the Rec. 709 conversion.
        video("white_linear.mp4", {"-f", "lavfi", "-i", "color=c=white:s=320x180:r=25:d=1", "-color_trc", "linear"});
        // Red on the left, blue on the right, with a display matrix of a quarter turn.
        video("halves.mp4",
              {"-filter_complex", "color=c=red:s=160x180:r=25:d=1[a];color=c=blue:s=160x180:r=25:d=1[b];[a][b]hstack"});
        // Made from another movie, so this is a function that first asks for halves.mp4. Copying
        // the stream leaves the coded picture as it was and adds only the rotation.
        media.add("turned.mp4", [](testsupport::MediaOnDemand& media, const std::filesystem::path&) {
            testsupport::makeMedia(media.tree(), {"-i", media.path("halves.mp4").string(), "-c", "copy",
                                                  "-metadata:s:v:0", "rotate=90", "turned.mp4"});
        });
        // Interlaced MPEG-2 whose two fields differ: white lines in the first, black in the second.
        const std::string stripes = "nullsrc=s=128x96:r=25:d=0.4,format=yuv420p,"
                                    "geq=lum='if(mod(Y\\,2)\\,16\\,235)':cb=128:cr=128";
        media.add("fields.m2t", {"-f", "lavfi", "-i", stripes, "-c:v", "mpeg2video", "-q:v", "2", "-flags", "+ilme+ildct",
                                 "-top", "1", "-f", "mpegts"});
        // Transport streams that start at a non-zero time and have no index: red for one
        // second, then blue. AVCHD style (192-byte packets, one key frame for the whole
        // stream) and HDV style (MPEG-2, short groups of pictures).
        const std::string redThenBlue =
            "color=c=red:s=320x180:r=25:d=1[a];color=c=blue:s=320x180:r=25:d=1[b];[a][b]concat=n=2:v=1:a=0";
        // A scene cut threshold of 0 keeps the encoder from adding a key frame where red turns to
        // blue, so the blue frames can only be reached by decoding from the start.
        media.add("colours.MTS", {"-filter_complex", redThenBlue, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "250",
                                  "-bf", "3", "-sc_threshold", "0", "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
        media.add("colours.m2t", {"-filter_complex", redThenBlue, "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f",
                                  "mpegts"});
        for (const std::string name : {"testsrc.mp4", "faststart.mp4", "stream.ts"}) {
            // The name is captured by value because the recipe runs later, after the loop has
            // ended.
            media.add("cut_" + name, [name](testsupport::MediaOnDemand& media, const std::filesystem::path&) {
                const std::string whole = media.tree().readFile(media.path(name).filename().string());
                // Keeps the first half of the bytes, which is not the same as half of the playing
                // time.
                media.tree().writeFile("cut_" + name, whole.substr(0, whole.size() / 2));
            });
        }
        media.add("text.mp4", [](testsupport::MediaOnDemand& media, const std::filesystem::path&) {
            media.tree().writeFile("text.mp4", "not a movie at all\n");
        });
    }
    // Ends the media here rather than at program exit, when other statics may already be gone.
    static void TearDownTestSuite() { media_.reset(); }

    void SetUp() override {
        if (!media_) GTEST_SKIP() << "the ffmpeg tool is needed to make test movies";
    }

    // Asks for the path, which makes the file when it has a recipe. Names without one, such as
    // missing.mp4, are passed here too, for tests that need a file that does not exist.
    static FileURL url(const std::string& name) { return FileURL::fromAbsolutePath(media_->path(name).string()); }

    // A generator the way the thumbnail run makes one: on the clip's own reader.
    static std::shared_ptr<Generator> generatorFor(const std::shared_ptr<QKVKClipItem>& clip) {
        // The reader and the generator get the same clip, so a trim or a joined file set on it
        // reaches both.
        return Generator::initWithMovieReader(QKVKMovieReader::movieReaderForSourceClip(clip), clip);
    }
    static std::shared_ptr<Generator> generatorFor(const std::string& name) {
        return generatorFor(QKVKClipItem::clipItemWithURL(url(name)));
    }

    static std::unique_ptr<testsupport::MediaOnDemand> media_;
};

std::unique_ptr<testsupport::MediaOnDemand> QKVKThumbnailGeneration::media_;

TEST_F(QKVKThumbnailGeneration, OneImageAtTimeZeroIsTheFirstFrame) {
    const Delivery delivery = generate(generatorFor("colours.mp4"), atTime(QKVKMediaTime::zero()));
    EXPECT_EQ(delivery.completions, 1);
    EXPECT_FALSE(delivery.error);
    // The size is asserted, not just expected, because the lines below index the list.
    ASSERT_EQ(delivery.images.size(), 1u);
    ASSERT_TRUE(delivery.images[0]);
    EXPECT_EQ(delivery.images[0]->width, 320);
    EXPECT_EQ(delivery.images[0]->height, 180);
    EXPECT_TRUE(delivery.images[0]->isWellFormed());
    EXPECT_EQ(colourOf(*delivery.images[0]), Colour::red);
}

TEST_F(QKVKThumbnailGeneration, TimesPickTheFrameShownThen) {
    struct Case {
        QKVKMediaTime time;
        Colour colour;
    };
    // The colours change at 1 s and 2 s. Exactly 2 s is already blue, so a frame is shown from its
    // own start. Times outside the movie give its first or last frame instead of an error.
    for (const Case& c : std::vector<Case>{{QKVKMediaTime::make(1500, 1000), Colour::green},
                                           {QKVKMediaTime::make(2, 1), Colour::blue},
                                           {QKVKMediaTime::make(99, 1), Colour::blue},  // clamped to the end
                                           {QKVKMediaTime::positiveInfinity(), Colour::blue},
                                           {QKVKMediaTime::make(-3, 1), Colour::red}}) {
        const Delivery delivery = generate(generatorFor("colours.mp4"), atTime(c.time));
        ASSERT_EQ(delivery.images.size(), 1u) << c.time.value;
        ASSERT_TRUE(delivery.images[0]) << c.time.value;
        EXPECT_EQ(colourOf(*delivery.images[0]), c.colour) << c.time.value;
    }
    // An indefinite time cannot be clamped to anything: it ends with an error and no image, yet
    // still with one completion.
    const Delivery indefinite = generate(generatorFor("colours.mp4"), atTime(QKVKMediaTime::indefinite()));
    EXPECT_TRUE(indefinite.images.empty());
    EXPECT_EQ(indefinite.completions, 1);
    ASSERT_TRUE(indefinite.error);
    EXPECT_EQ(indefinite.error->code, kQKVKThumbnailInvalidTime);
}

TEST_F(QKVKThumbnailGeneration, TransportStreamsShowTheFrameOfTheirOwnTimeline) {
    for (const char* file : {"colours.MTS", "colours.m2t"}) {
        struct Case {
            int64_t milliseconds;
            Colour colour;
        };
        // The streams' own timestamps start above zero, so time 0 must mean their first frame. 0.9
        // s and 1.1 s lie on either side of the change at 1 s, which catches a seek that lands a
        // few frames off.
        for (const Case& c : std::vector<Case>{{0, Colour::red}, {900, Colour::red}, {1100, Colour::blue}}) {
            const Delivery one = generate(generatorFor(file), atTime(QKVKMediaTime::make(c.milliseconds, 1000)));
            EXPECT_EQ(coloursOf(one), std::vector<Colour>{c.colour}) << file << " at " << c.milliseconds;
        }
        // Four images over two seconds fall at 0.25, 0.75, 1.25 and 1.75 s, the middle of each
        // quarter.
        const Delivery four = generate(generatorFor(file), coverage(4));
        EXPECT_EQ(coloursOf(four), (std::vector<Colour>{Colour::red, Colour::red, Colour::blue, Colour::blue}))
            << file;
        // The message is read only when there is an error, since the text is built only for a
        // failed check but must not touch an empty optional.
        EXPECT_FALSE(four.error) << file << ": " << (four.error ? four.error->localizedDescription : "");
    }
}

TEST_F(QKVKThumbnailGeneration, CoverageImagesArriveInTimeOrder) {
    // Three images fall in the middle of each third, at 0.5, 1.5 and 2.5 s, well away from the
    // colour changes.
    const Delivery delivery = generate(generatorFor("colours.mp4"), coverage(3));
    EXPECT_EQ(coloursOf(delivery), (std::vector<Colour>{Colour::red, Colour::green, Colour::blue}));
    EXPECT_EQ(delivery.completions, 1);
    EXPECT_FALSE(delivery.error);
    EXPECT_FALSE(delivery.imageAfterCompletion);

    // Six images over three seconds: two per colour.
    EXPECT_EQ(coloursOf(generate(generatorFor("colours.mp4"), coverage(6))),
              (std::vector<Colour>{Colour::red, Colour::red, Colour::green, Colour::green, Colour::blue,
                                   Colour::blue}));
    // A count of zero is a valid request: it completes once, with neither images nor an error.
    const Delivery none = generate(generatorFor("colours.mp4"), coverage(0));
    EXPECT_TRUE(none.images.empty());
    EXPECT_EQ(none.completions, 1);
    EXPECT_FALSE(none.error);
}

TEST_F(QKVKThumbnailGeneration, EveryImageIsTheFrameShownAtItsTime) {
    // 300 images over 75 frames: image i at (2i + 1) / 200 s shows frame (2i + 1) / 8. Most
    // share a frame with a neighbour, and many are reached by decoding on from the last.
    for (const char* file : {"frames_10.mp4", "frames_250.mp4"}) {
        // The first file has a key frame every ten frames and the second just one, so the same
        // times are reached both by seeking and by long decoding through reordered frames.
        const Delivery delivery = generate(generatorFor(file), coverage(300));
        ASSERT_EQ(delivery.images.size(), 300u) << file;
        EXPECT_FALSE(delivery.error) << file;
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(delivery.images[i]) << file << " image " << i;
            const int grey = delivery.images[i]->pixel(32, 32)[0];
            // Undoes the conversion to full range: luma is 16 + grey * 219 / 255, and the frame
            // number is (luma - 16) / 2. Frame 37 has luma 90 and grey 86, and 86 * 219 / 510 =
            // 36.9 rounds back to 37, the frame of image 150 (301 / 8). One grey level is about
            // 0.43 of a frame, so an error of one level still finds the right frame.
            ASSERT_EQ(std::lround(grey * 219 / 510.0), (2 * i + 1) / 8) << file << " image " << i;
        }
    }
}

TEST_F(QKVKThumbnailGeneration, ImagesFitTheMaximumDimensionAndKeepTheDisplayAspect) {
    struct Case {
        std::string file;
        int32_t maxDimension;  // 0: the default
        int width, height;
    };
    // The larger side is brought down to the limit and the other follows: 360 * 100 / 640 = 56.25
    // gives 56. The anamorphic movie counts as 640x180, so the default limit of 320 halves it to
    // 320x90.
    for (const Case& c : std::vector<Case>{{"testsrc.mp4", 0, 320, 180},
                                           {"testsrc.mp4", 100, 100, 56},
                                           {"testsrc.mp4", 2000, 640, 360},  // never enlarged
                                           {"anamorphic.mp4", 0, 320, 90},
                                           {"anamorphic.mp4", 1000, 640, 180}}) {
        auto generator = generatorFor(c.file);
        ASSERT_TRUE(generator);
        // For 0 the setter is not called at all, so the case really tests the generator's own
        // default.
        if (c.maxDimension > 0) generator->setMaxThumbDimension(c.maxDimension);
        const Delivery delivery = generate(std::move(generator), coverage(4));
        ASSERT_EQ(delivery.images.size(), 4u) << c.file;
        for (const auto& image : delivery.images) {
            ASSERT_TRUE(image) << c.file;
            EXPECT_EQ(image->width, c.width) << c.file << " max " << c.maxDimension;
            EXPECT_EQ(image->height, c.height) << c.file << " max " << c.maxDimension;
        }
        EXPECT_FALSE(delivery.error);
    }
}

TEST_F(QKVKThumbnailGeneration, LutColoursEveryPixel) {
    nerith::LUT red;
    red.type = {nerith::LUTDimensions::LUT_3D_SIZE, 2};
    // A table of size 2 has 2 * 2 * 2 = 8 entries. With all of them pure red, any input colour
    // comes out red, however the table is interpolated.
    red.lutContents.assign(8, nerith::RGBTuple{1, 0, 0});
    auto generator = generatorFor("testsrc.mp4");
    generator->setLut(red);
    const Delivery delivery = generate(std::move(generator), coverage(2));
    ASSERT_EQ(delivery.images.size(), 2u);
    for (const auto& image : delivery.images) {
        ASSERT_TRUE(image);
        // Three bytes a pixel. The check is exact, so the table has to be applied after the lossy
        // decoding and cover the picture's edges as well.
        for (size_t i = 0; i < image->pixels.size(); i += 3) {
            ASSERT_EQ(image->pixels[i], 255);
            ASSERT_EQ(image->pixels[i + 1], 0);
            ASSERT_EQ(image->pixels[i + 2], 0);
        }
    }
    // Clearing the LUT gives the picture back.
    generator = generatorFor("colours.mp4");
    // The LUT is set and then taken away on the same generator, so this tests the clearing and not
    // just a generator that never had one.
    generator->setLut(red);
    generator->setLut(std::nullopt);
    EXPECT_EQ(coloursOf(generate(std::move(generator), coverage(3))),
              (std::vector<Colour>{Colour::red, Colour::green, Colour::blue}));
}

TEST_F(QKVKThumbnailGeneration, Rec709OptionReadsTheFrameWithTheRec709Matrix) {
    auto generator = generatorFor("green709.mp4");
    // In the video standards' numbering, 1 stands for Rec. 709 in each of the three fields.
    generator->setColorPrimaries(1);
    generator->setColorTransfer(1);
    generator->setColorMatrix(1);
    const Delivery rec709 = generate(std::move(generator), atTime(QKVKMediaTime::zero()));
    ASSERT_EQ(rec709.images.size(), 1u);
    ASSERT_TRUE(rec709.images[0]);
    const uint8_t* p = rec709.images[0]->pixel(160, 90);
    // Pure green should come back as (0, 255, 0); the margins allow for lossy coding and rounding.
    EXPECT_LE(p[0], 6);
    EXPECT_GE(p[1], 245);
    EXPECT_LE(p[2], 6);

    // Without the option the stream's own (wrong) label decides: Rec. 601 gives (18, 255, 7).
    const Delivery own = generate(generatorFor("green709.mp4"), atTime(QKVKMediaTime::zero()));
    ASSERT_EQ(own.images.size(), 1u);
    ASSERT_TRUE(own.images[0]);
    // The limit of 12 lies between the 6 allowed above and the 18 that Rec. 601 gives, so the two
    // readings cannot both pass with the same picture.
    EXPECT_GE(own.images[0]->pixel(160, 90)[0], 12);
}

TEST_F(QKVKThumbnailGeneration, Rec709OptionTurnsSceneLightIntoARec709Picture) {
    // Linear 1.0 is tone-mapped to 0.5, which the Rec. 709 curve writes as about 0.7055 (180).
    const auto centre = [&](bool rec709) {
        auto generator = generatorFor("white_linear.mp4");
        // Without the three setters the generator follows the stream's own labels, which gives the
        // picture to compare with.
        if (rec709) {
            generator->setColorPrimaries(1);
            generator->setColorTransfer(1);
            generator->setColorMatrix(1);
        }
        const Delivery delivery = generate(std::move(generator), atTime(QKVKMediaTime::zero()));
        // An ASSERT cannot be used in a lambda that returns a value. Should the list be empty,
        // `at` below throws instead of reading past its end.
        EXPECT_EQ(delivery.images.size(), 1u);
        const uint8_t* p = delivery.images.at(0)->pixel(160, 90);
        // The values are copied out because `p` points into the delivery, which ends with this
        // call.
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // The curve gives 1.099 * 0.5^0.45 - 0.099 = 0.7055, and 0.7055 * 255 = 179.9.
    for (int v : centre(true)) EXPECT_NEAR(v, 180, 2);
    // With the stream's own labels, white must stay white and not be darkened by the tone mapping.
    for (int v : centre(false)) EXPECT_GE(v, 250);
}

TEST_F(QKVKThumbnailGeneration, DisplayMatrixTurnsTheImage) {
    // As FFmpeg shows it: turned a quarter counterclockwise, so the left half ends at the bottom.
    const Delivery delivery = generate(generatorFor("turned.mp4"), coverage(2));
    ASSERT_EQ(delivery.images.size(), 2u);
    for (const auto& image : delivery.images) {
        ASSERT_TRUE(image);
        // The two 160x180 halves make a 320x180 picture, so a quarter turn swaps the sides. A
        // generator that only swapped the size would still fail the colour checks below.
        EXPECT_EQ(image->width, 180);
        EXPECT_EQ(image->height, 320);
        // colourOf looks only at the centre, so the three bytes of one pixel are wrapped as a 1x1
        // image. Rows 40 and 280 are the middle of the upper part, where the right half ends up,
        // and nearly that of the lower part.
        EXPECT_EQ(colourOf(QKVKImage{1, 1, {image->pixel(90, 40), image->pixel(90, 40) + 3}}), Colour::blue);
        EXPECT_EQ(colourOf(QKVKImage{1, 1, {image->pixel(90, 280), image->pixel(90, 280) + 3}}), Colour::red);
    }
}

TEST_F(QKVKThumbnailGeneration, InterlacedFramesShowNoCombs) {
    auto generator = generatorFor("fields.m2t");
    // Far above the movie's 128x96, so the picture is not scaled down. Scaling would blend the
    // lines and hide the combs; the height check below makes sure of it.
    generator->setMaxThumbDimension(1000);
    const Delivery delivery = generate(std::move(generator), coverage(2));
    ASSERT_EQ(delivery.images.size(), 2u);
    for (const auto& image : delivery.images) {
        ASSERT_TRUE(image);
        ASSERT_EQ(image->height, 96);
        // With both fields woven together, neighbouring rows would be nearly 255 apart. The rows
        // near the top and bottom edges are left out.
        for (int y = 20; y < 76; ++y)
            ASSERT_NEAR(image->pixel(64, y)[0], image->pixel(64, y + 1)[0], 24) << "row " << y;
    }
}

TEST_F(QKVKThumbnailGeneration, SpanGivesImagesFromEachFile) {
    auto clip = QKVKMuxedClipItem::clipItemWithURL(url("red.mp4"));
    clip->setJoinURLs({url("blue.mp4")});
    // Two files of two seconds make a span of four, with images at 0.5, 1.5, 2.5 and 3.5 s, so two
    // fall in each file.
    const Delivery delivery = generate(generatorFor(clip), coverage(4));
    EXPECT_EQ(coloursOf(delivery), (std::vector<Colour>{Colour::red, Colour::red, Colour::blue, Colour::blue}));
    EXPECT_FALSE(delivery.error);
}

TEST_F(QKVKThumbnailGeneration, TrimmedTimelineGivesImagesOnlyFromItsRange) {
    struct Case {
        int64_t startMs, endMs;
        std::vector<Colour> colours;
    };
    // Two images lie at a quarter and three quarters of the range: 1.5 and 2.5 s for the first
    // case, 1.25 and 1.75 s for the second. An image taken from outside the trim would bring in
    // another colour.
    for (const Case& c : std::vector<Case>{{1000, 3000, {Colour::green, Colour::blue}},
                                           {1000, 2000, {Colour::green, Colour::green}},
                                           {0, 1000, {Colour::red, Colour::red}}}) {
        auto timeline = QKVKTimelineClipItem::make();
        timeline->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(url("colours.mp4")));
        timeline->setTrimStart(QKVKMediaTime::make(c.startMs, 1000));
        timeline->setTrimEnd(QKVKMediaTime::make(c.endMs, 1000));
        // A new generator is made for each request, as `generate` uses up the one it gets.
        EXPECT_EQ(coloursOf(generate(generatorFor(timeline), coverage(2))), c.colours) << c.startMs;
        // Time zero is the trim start.
        EXPECT_EQ(coloursOf(generate(generatorFor(timeline), atTime(QKVKMediaTime::zero()))),
                  std::vector<Colour>{c.colours.front()})
            << c.startMs;
    }
}

TEST_F(QKVKThumbnailGeneration, NoGeneratorForRawAudioOrMissingReaders) {
    // The RAW file has no recipe and is never made; no generator is expected for it in any case.
    EXPECT_FALSE(generatorFor(QKVKR3DClipItem::clipItemWithURL(url("A001_C001.R3D"))));
    EXPECT_FALSE(generatorFor(QKVKAudioClipItem::clipItemWithURL(url("tone.wav"))));
    EXPECT_FALSE(generatorFor("missing.mp4"));
    EXPECT_FALSE(Generator::initWithMovieReader(nullptr, QKVKClipItem::clipItemWithURL(url("testsrc.mp4"))));
    // A RAW clip behind a reader that claims video still gets none.
    const auto video = testsupport::FakeMovie()
                           .video(nerith::fourCharCode("avc1"), 320, 180, 25, 1, 50)
                           .duration(2, 1)
                           .reader();
    EXPECT_FALSE(Generator::initWithMovieReader(video, QKVKBRAWClipItem::clipItemWithURL(url("A001.braw"))));
    // The same reader with an ordinary clip works, which shows that the refusal above comes from
    // the kind of clip.
    EXPECT_TRUE(Generator::initWithMovieReader(video, QKVKClipItem::clipItemWithURL(url("testsrc.mp4"))));
}

TEST_F(QKVKThumbnailGeneration, DamagedFilesEndWithOneCompletion) {
    // The readers of damaged files may fail, so the generators stand on a described reader.
    const auto video = testsupport::FakeMovie()
                           .video(nerith::fourCharCode("avc1"), 320, 180, 25, 1, 100)
                           .duration(4, 1)
                           .reader();
    struct Case {
        std::string file;
        bool opens;
    };
    // The described reader claims four seconds of video for every file, so the outcome depends on
    // what happens when the generation opens the file itself.
    for (const Case& c : std::vector<Case>{{"text.mp4", false},
                                           {"cut_testsrc.mp4", false},  // its index was at the end
                                           {"cut_faststart.mp4", true},
                                           {"cut_stream.ts", true},
                                           {"missing.mp4", false}}) {
        auto generator = Generator::initWithMovieReader(video, QKVKClipItem::clipItemWithURL(url(c.file)));
        // Making the generator succeeds even for a missing file; the failure is reported through
        // the completion.
        ASSERT_TRUE(generator);
        const Delivery delivery = generate(std::move(generator), coverage(4));
        EXPECT_EQ(delivery.completions, 1) << c.file;
        EXPECT_FALSE(delivery.imageAfterCompletion) << c.file;
        if (!c.opens) {
            EXPECT_TRUE(delivery.images.empty()) << c.file;
            ASSERT_TRUE(delivery.error) << c.file;
            EXPECT_EQ(delivery.error->code, kQKVKThumbnailCannotOpen) << c.file;
            continue;
        }
        // Once a file opens, each requested image gets its call, with an empty image where the
        // data is gone. The count therefore stays at four even for a cut file.
        ASSERT_EQ(delivery.images.size(), 4u) << c.file;
        EXPECT_TRUE(delivery.images[0]) << c.file;
        const bool missing = std::any_of(delivery.images.begin(), delivery.images.end(), [](auto& i) { return !i; });
        // The error must be there when an image is missing and absent when none is. How many
        // survive the cut is left open.
        EXPECT_EQ(delivery.error.has_value(), missing) << c.file;
    }
    // A damaged member of a span ends its clip the same way.
    auto clip = QKVKMuxedClipItem::clipItemWithURL(url("red.mp4"));
    // The first file is intact, so the error can only come from the joined one.
    clip->setJoinURLs({url("text.mp4")});
    const Delivery span = generate(Generator::initWithMovieReader(video, clip), coverage(2));
    EXPECT_EQ(span.completions, 1);
    EXPECT_TRUE(span.error);

    // A FIFO is refused at once instead of waiting for a writer.
    testsupport::TempTree tree;
    // Opening a FIFO to read normally blocks until something opens it to write. The guard ends
    // such a wait after five seconds, so a blocked open shows as a failed check and not as a hang.
    testsupport::FifoRelease fifo(tree.path("pipe.mp4"), std::chrono::seconds(5));
    const auto pipeClip = QKVKClipItem::clipItemWithURL(FileURL::fromAbsolutePath(tree.path("pipe.mp4").string()));
    const Delivery piped = generate(Generator::initWithMovieReader(video, pipeClip), coverage(2));
    ASSERT_TRUE(piped.error);
    EXPECT_EQ(piped.error->code, kQKVKThumbnailCannotOpen);
    EXPECT_FALSE(fifo.released()) << "opening blocked on the FIFO";
}

TEST_F(QKVKThumbnailGeneration, ManyClipsAtOnceEachCompleteOnce) {
    std::vector<std::shared_ptr<Recorder>> recorders;
    // The generations are started in one loop and waited for in another, so they can run side by
    // side. `generate` would finish each before the next began.
    for (int i = 0; i < 12; ++i) {
        auto recorder = std::make_shared<Recorder>();
        auto token = std::make_shared<ReleaseToken>(recorder);
        auto generator = generatorFor(i % 2 ? "colours.mp4" : "testsrc.mp4");
        // The generator and the local token end with each round of the loop, so from then on only
        // the handlers keep the token alive and a generation has to last without its caller.
        generator->setThumbsComplete([token](std::optional<QKVKError> e) { token->recorder->complete(std::move(e)); });
        generator->generateImagesWithTotalCoverageCount(
            3, [token](auto image) { token->recorder->image(std::move(image)); });
        recorders.push_back(recorder);
    }
    for (size_t i = 0; i < recorders.size(); ++i) {
        const auto delivery = recorders[i]->wait();
        // An empty result means that this generation was still holding its handlers at the time
        // limit.
        ASSERT_TRUE(delivery) << i;
        EXPECT_EQ(delivery->completions, 1) << i;
        EXPECT_EQ(delivery->images.size(), 3u) << i;
        EXPECT_FALSE(delivery->error) << i;
        // Only the odd ones use the movie with known colours. A mix-up between generations would
        // show here as wrong colours or a wrong order.
        if (i % 2) {
            EXPECT_EQ(coloursOf(*delivery), (std::vector<Colour>{Colour::red, Colour::green, Colour::blue}));
        }
    }
}

}  // namespace
