// The parts of the thumbnail generator that need no media: clip segments and image times,
// thumbnail sizes, the trilinear LUT, the bounded runner, the .cube reader and JPEG files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "NerithKit/utils/Concurrency.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/thumbnails/QKVKBoundedRunner.h"
#include "platform/qkvk/thumbnails/QKVKClipSegments.h"
#include "platform/qkvk/thumbnails/QKVKFrameConverter.h"
#include "platform/qkvk/thumbnails/QKVKJPEGEncoder.h"
#include "platform/qkvk/thumbnails/QKVKLutParserCube.h"
#include "platform/qkvk/thumbnails/QKVKTrilinearLUT.h"
#include "tests/support/JPEGDecoding.h"
#include "tests/support/TempTree.h"

namespace {

using namespace qkvk;
using nerith::FileURL;
using testsupport::decodeJPEG;

// Checks the thumbnail code with inputs small enough that the expected results can be worked out
// by hand. The helpers build joined clips, a lookup of pretend file lengths, colour tables and a
// patterned picture. The clip tests turn a clip and that lookup into segments of file, start and
// length, and then map a clip time to a place in one of those files. The later tests cover picture
// geometry, colour tables, queued work and file formats. Times are counted in microseconds, and
// the only thing the tests share is a constant table of lengths.
constexpr int64_t kSecond = 1'000'000;

FileURL at(const std::string& path) { return FileURL::fromAbsolutePath(path); }

// Files of known lengths; any other file cannot be read.
QKVKFileDuration lengths(std::map<std::string, int64_t> files) {
    // The map is captured by copy, so the returned function stays usable after this call ends, as
    // kFiles needs. An unlisted path gives nullopt, which keeps "cannot be read" apart from a
    // length of zero.
    return [files](const FileURL& url) -> std::optional<int64_t> {
        const auto found = files.find(url.path());
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
}

// The first path is the clip's own URL and the rest become its joins, so the files play in the
// order they are passed. The result is the base class pointer, which lets a test add it to a
// timeline like a plain clip.
std::shared_ptr<QKVKClipItem> span(const std::string& first, std::vector<std::string> rest) {
    auto clip = QKVKMuxedClipItem::clipItemWithURL(at(first));
    std::vector<FileURL> joins;
    for (const auto& path : rest) joins.push_back(at(path));
    clip->setJoinURLs(joins);
    return clip;
}

// The three lengths differ, so a swapped or repeated file changes the expected numbers. Played one
// after another they last 6 seconds.
const auto kFiles = lengths({{"/a.mov", 2 * kSecond}, {"/b.mov", 3 * kSecond}, {"/c.mov", 1 * kSecond}});

TEST(QKVKClipSegments, SpanPlaysItsFilesInOrder) {
    const auto segments = clipSegments(*span("/a.mov", {"/b.mov"}), kFiles);
    ASSERT_TRUE(segments);
    // Each start is an offset within its own file, so the second file starts at 0 and not at 2
    // seconds.
    EXPECT_EQ(*segments,
              (std::vector<QKVKClipSegment>{{at("/a.mov"), 0, 2 * kSecond}, {at("/b.mov"), 0, 3 * kSecond}}));
    // One unreadable member fails the whole clip. Skipping it would shift the files after it to
    // wrong times.
    EXPECT_FALSE(clipSegments(*span("/a.mov", {"/missing.mov"}), kFiles));
}

TEST(QKVKClipSegments, EachDistinctFileIsReadOnce) {
    // A playlist joining one stream to itself many times.
    std::map<std::string, int> reads;
    // Wraps kFiles and counts the lookups per path, so repeated reads show up without touching a
    // disk.
    const QKVKFileDuration counted = [&](const FileURL& url) {
        ++reads[url.path()];
        return kFiles(url);
    };
    // With the clip's own URL this makes 65,535 plays of the first file, and the last join brings
    // the list to 65,536 segments.
    std::vector<std::string> joins(65'534, "/a.mov");
    joins.push_back("/b.mov");
    const auto segments = clipSegments(*span("/a.mov", joins), counted);
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->size(), 65'536u);
    // Repeats still get a segment each; only the length lookup is shared between them.
    EXPECT_EQ(reads, (std::map<std::string, int>{{"/a.mov", 1}, {"/b.mov", 1}}));
    EXPECT_EQ(totalLength(*segments), 65'535 * 2 * kSecond + 3 * kSecond);
}

TEST(QKVKClipSegments, LengthsClaimedByFilesNeverOverflow) {
    // Six chapters each claiming a quarter of the largest time: the total stops at the largest.
    const int64_t huge = INT64_MAX / 4 + 1;
    // Each length is 2^61, so three chapters fit below INT64_MAX while four add up to 2^63, one
    // more than it can hold. A plain sum would overflow at the fourth.
    const auto files = lengths({{"/c1.mp4", huge}, {"/c2.mp4", huge}, {"/c3.mp4", huge}, {"/c4.mp4", huge},
                                {"/c5.mp4", huge}, {"/c6.mp4", huge}});
    const auto clip = span("/c1.mp4", {"/c2.mp4", "/c3.mp4", "/c4.mp4", "/c5.mp4", "/c6.mp4"});
    const auto segments = clipSegments(*clip, files);
    ASSERT_TRUE(segments);
    EXPECT_EQ(totalLength(*segments), INT64_MAX);
    const auto last = locate(*segments, INT64_MAX);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->segment, 3u);  // the first four already reach the largest time
    auto timeline = QKVKTimelineClipItem::make();
    timeline->addSourceClipToTimeline(clip);
    // A start of one second shortens the first chapter but does not remove it. The fifth would
    // begin at 2^63, which no int64_t time can reach, so four segments remain.
    timeline->setTrimStart(QKVKMediaTime::make(1, 1));
    EXPECT_EQ(clipSegments(*timeline, files)->size(), 4u);  // chapters past the largest time are unreachable
}

TEST(QKVKClipSegments, TrimsCutTheTimelineAcrossMembers) {
    auto timeline = QKVKTimelineClipItem::make();
    timeline->addSourceClipToTimeline(span("/a.mov", {"/b.mov"}));
    timeline->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(at("/c.mov")));
    // Both trims are positions on the joined timeline, where the files cover 0-2, 2-5 and 5-6
    // seconds. Cutting from 1.5 to 5.5 keeps the last half second of the first, the whole of the
    // second and the first half second of the third.
    timeline->setTrimStart(QKVKMediaTime::make(1500, 1000));
    timeline->setTrimEnd(QKVKMediaTime::make(5500, 1000));
    auto segments = clipSegments(*timeline, kFiles);
    ASSERT_TRUE(segments);
    EXPECT_EQ(*segments, (std::vector<QKVKClipSegment>{{at("/a.mov"), kSecond / 2 * 3, kSecond / 2},
                                                        {at("/b.mov"), 0, 3 * kSecond},
                                                        {at("/c.mov"), 0, kSecond / 2}}));

    // Trims beyond the movie are clamped; a start past the end leaves nothing.
    timeline->setTrimStart(QKVKMediaTime::make(-5, 1));
    timeline->setTrimEnd(QKVKMediaTime::make(100, 1));
    EXPECT_EQ(totalLength(*clipSegments(*timeline, kFiles)), 6 * kSecond);
    // The result is a present but empty list, unlike the nullopt given when a file cannot be read.
    timeline->setTrimStart(QKVKMediaTime::make(7, 1));
    EXPECT_TRUE(clipSegments(*timeline, kFiles)->empty());
}

TEST(QKVKClipSegments, NestedTimelineKeepsItsOwnTrim) {
    auto inner = QKVKTimelineClipItem::make();
    inner->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(at("/b.mov")));
    // No end is set, so the inner timeline runs to the end of its 3 second file and adds 1 second,
    // starting 2 seconds into that file. The outer timeline must keep this offset and place the
    // next clip directly after it.
    inner->setTrimStart(QKVKMediaTime::make(2, 1));
    auto outer = QKVKTimelineClipItem::make();
    outer->addSourceClipToTimeline(inner);
    outer->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(at("/c.mov")));
    EXPECT_EQ(*clipSegments(*outer, kFiles),
              (std::vector<QKVKClipSegment>{{at("/b.mov"), 2 * kSecond, kSecond}, {at("/c.mov"), 0, kSecond}}));
}

TEST(QKVKClipSegments, RawAndEmptyClipsAreNotDecodable) {
    EXPECT_TRUE(isDecodableClip(*QKVKClipItem::clipItemWithURL(at("/a.mov"))));
    EXPECT_FALSE(isDecodableClip(*QKVKR3DClipItem::clipItemWithURL(at("/A001.R3D"))));
    EXPECT_FALSE(isDecodableClip(*QKVKTimelineClipItem::make()));
    // A single raw member rules out the whole timeline, even when the other member could be
    // decoded alone.
    auto mixed = QKVKTimelineClipItem::make();
    mixed->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(at("/a.mov")));
    mixed->addSourceClipToTimeline(QKVKBRAWClipItem::clipItemWithURL(at("/b.braw")));
    EXPECT_FALSE(isDecodableClip(*mixed));
}

TEST(QKVKClipSegments, LocateFindsTheFileAndClampsIntoTheClip) {
    const std::vector<QKVKClipSegment> segments{{at("/a.mov"), kSecond, 2 * kSecond}, {at("/b.mov"), 0, 3 * kSecond}};
    struct Case {
        int64_t time;
        size_t segment;
        int64_t fileTime;
    };
    // The first segment begins 1 second into its file, so clip time 0 maps to file time 1 second.
    // Segments exclude their end: at exactly 2 seconds the second file takes over at 0. Times
    // outside the clip move to its first or last microsecond, so INT64_MAX gives 3 seconds minus 1
    // in the second file.
    for (const Case& c : std::vector<Case>{{0, 0, kSecond},
                                           {2 * kSecond - 1, 0, 3 * kSecond - 1},
                                           {2 * kSecond, 1, 0},
                                           {-7, 0, kSecond},
                                           {INT64_MAX, 1, 3 * kSecond - 1}}) {
        const auto position = locate(segments, c.time);
        ASSERT_TRUE(position) << c.time;
        EXPECT_EQ(position->segment, c.segment) << c.time;
        EXPECT_EQ(position->fileTime, c.fileTime) << c.time;
    }
    // With no segments there is nothing to clamp to, so the result is empty.
    EXPECT_FALSE(locate({}, 0));
    // A file of unknown length shows its start.
    EXPECT_EQ(locate({{at("/a.mov"), 0, 0}}, kSecond)->fileTime, 0);
}

TEST(QKVKClipSegments, CoverageTakesTheMiddleOfEqualParts) {
    std::vector<int64_t> times;
    for (int32_t i = 0; i < 4; ++i) times.push_back(coverageTime(4 * kSecond, 4, i));
    // Four seconds in four parts gives one second each, with the middles at 0.5, 1.5, 2.5 and 3.5.
    // No image falls on the very start or end of the clip.
    EXPECT_EQ(times, (std::vector<int64_t>{kSecond / 2, kSecond * 3 / 2, kSecond * 5 / 2, kSecond * 7 / 2}));
    EXPECT_EQ(coverageTime(3 * kSecond, 1, 0), kSecond * 3 / 2);
    // No overflow for the largest counts and lengths.
    EXPECT_EQ(coverageTime(INT64_MAX, INT32_MAX, INT32_MAX - 1), INT64_MAX - INT64_MAX / (2 * int64_t(INT32_MAX)) - 1);
}

TEST(QKVKThumbnailSize, FitsTheLongestSideWithoutEnlarging) {
    struct Case {
        double width, height;
        int max;
        std::optional<QKVKImageSize> size;
    };
    // One scale serves both sides: 320 / 1920 is 1/6, which turns 1080 into 180. Widths are
    // doubles because pixel aspect ratios can make them fractional; 720 * 64 / 45 comes to 1024. A
    // zero side or a zero limit gives no size at all.
    for (const Case& c : std::vector<Case>{
             {1920, 1080, 320, QKVKImageSize{320, 180}},
             {640, 180, 320, QKVKImageSize{320, 90}},     // anamorphic 320x180 with SAR 2
             {1080, 1920, 320, QKVKImageSize{180, 320}},  // portrait
             {200, 100, 320, QKVKImageSize{200, 100}},    // never enlarged
             {720 * 64.0 / 45, 576, 320, QKVKImageSize{320, 180}},
             {5000, 1, 100, QKVKImageSize{100, 1}},       // never a side of 0
             {0, 100, 320, std::nullopt},
             {100, 100, 0, std::nullopt},
         }) {
        EXPECT_EQ(thumbnailSize(c.width, c.height, c.max), c.size) << c.width << "x" << c.height;
    }
}

// Calls map once per grid point with inputs spread from 0 to 1. Red changes fastest and blue
// slowest, so the entry for r, g, b sits at r + size * (g + size * b). A size of 1 divides 0 by 0,
// so map must then ignore its inputs.
nerith::LUT table(int size, const std::function<nerith::RGBTuple(double, double, double)>& map) {
    nerith::LUT lut;
    lut.type = {nerith::LUTDimensions::LUT_3D_SIZE, size};
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r)
                lut.lutContents.push_back(map(r / double(size - 1), g / double(size - 1), b / double(size - 1)));
    return lut;
}

// Packs three bytes per pixel with no padding between rows. Red rises across, green rises down and
// blue follows the diagonal, so swapped channels or axes become visible.
QKVKImage gradient(int width, int height) {
    QKVKImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.pixels.data() + (size_t(y) * width + x) * 3;
            // The max keeps a picture one pixel wide from dividing by zero; the next line does the
            // same for the height.
            p[0] = uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, height - 1));
            // The cast wraps at 256, so blue drops sharply instead of rising smoothly: x + y = 36
            // gives 252 and 37 gives 3.
            p[2] = uint8_t((x + y) * 7);
        }
    return image;
}

TEST(QKVKFrameConverter, QuarterTurnsCounterclockwise) {
    // A 3 x 2 picture with pixels numbered 0-5 row by row (the number in the red byte).
    QKVKImage image{3, 2, {}};
    for (uint8_t i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {i, 0, 0});
    struct Case {
        int degrees;
        int width, height;
        std::vector<uint8_t> order;
    };
    // At 90 degrees the right column, 2 and 5, becomes the top row, and the sides swap. An angle
    // that is not a quarter turn leaves the picture as it was.
    for (const Case& c : std::vector<Case>{{0, 3, 2, {0, 1, 2, 3, 4, 5}},
                                           {90, 2, 3, {2, 5, 1, 4, 0, 3}},
                                           {180, 3, 2, {5, 4, 3, 2, 1, 0}},
                                           {270, 2, 3, {3, 0, 4, 1, 5, 2}},
                                           {45, 3, 2, {0, 1, 2, 3, 4, 5}}}) {
        const QKVKImage turned = rotatedCounterclockwise(image, c.degrees);
        EXPECT_EQ(turned.width, c.width) << c.degrees;
        EXPECT_EQ(turned.height, c.height) << c.degrees;
        std::vector<uint8_t> order;
        for (size_t i = 0; i < turned.pixels.size(); i += 3) order.push_back(turned.pixels[i]);
        EXPECT_EQ(order, c.order) << c.degrees;
    }
}

TEST(QKVKTrilinearLUT, IdentityKeepsAndSwapInterpolates) {
    const QKVKImage original = gradient(40, 30);
    QKVKImage image = original;
    QKVKTrilinearLUT::make(table(17, [](double r, double g, double b) { return nerith::RGBTuple{r, g, b}; }))
        ->apply(image);
    EXPECT_EQ(image.pixels, original.pixels);

    // A channel swap on the smallest grid is exact at every level between the entries.
    QKVKTrilinearLUT::make(table(2, [](double r, double g, double b) { return nerith::RGBTuple{b, r, g}; }))
        ->apply(image);
    // The identity pass left the picture unchanged, so the swapped result can be compared with the
    // original. The table returns blue, red, green, hence red is checked against the old blue.
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        ASSERT_EQ(image.pixels[i], original.pixels[i + 2]);
        ASSERT_EQ(image.pixels[i + 1], original.pixels[i]);
        ASSERT_EQ(image.pixels[i + 2], original.pixels[i + 1]);
    }
}

TEST(QKVKTrilinearLUT, ClampsOutputsAndRefusesBadTables) {
    QKVKImage image = gradient(8, 8);
    // The red entries are -1, 1 and 3, green is below the range throughout and blue is far too
    // large for an integer. Values have to be clamped before they become bytes, as converting them
    // directly would be undefined.
    QKVKTrilinearLUT::make(table(3, [](double r, double, double) { return nerith::RGBTuple{r * 4 - 1, -3, 1e300}; }))
        ->apply(image);
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        EXPECT_EQ(image.pixels[i + 1], 0);
        EXPECT_EQ(image.pixels[i + 2], 255);
    }
    EXPECT_EQ(image.pixels[0], 0);  // red 0 maps to -1

    // Each of these tables breaks a single rule: 26 entries instead of 27, a 1D type, a NaN entry,
    // and a grid of one point, which has no neighbours to interpolate between.
    nerith::LUT shortTable = table(3, [](double, double, double) { return nerith::RGBTuple{}; });
    shortTable.lutContents.pop_back();
    nerith::LUT oneD = table(2, [](double, double, double) { return nerith::RGBTuple{}; });
    oneD.type.type = nerith::LUTDimensions::LUT_1D_SIZE;
    nerith::LUT notANumber = table(2, [](double, double, double) { return nerith::RGBTuple{NAN, 0, 0}; });
    EXPECT_FALSE(QKVKTrilinearLUT::make(shortTable));
    EXPECT_FALSE(QKVKTrilinearLUT::make(oneD));
    EXPECT_FALSE(QKVKTrilinearLUT::make(notANumber));
    EXPECT_FALSE(QKVKTrilinearLUT::make(table(1, [](double, double, double) { return nerith::RGBTuple{}; })));
}

TEST(QKVKBoundedRunner, StartsNoMoreDrainersThanTheLimitAndKeepsOrder) {
    platform::dispatch::MainQueue queue;
    QKVKBoundedRunner runner(queue, 2);
    std::vector<int> ran;
    // The index is captured by value because the work runs only when the queue is drained, after
    // the loop has ended.
    for (int i = 0; i < 5; ++i) runner.run([&ran, i] { ran.push_back(i); });
    // Two drainers are queued for five pieces of work; the other pieces wait in the runner until a
    // drainer takes them.
    EXPECT_EQ(queue.pendingCount(), 2u);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    // Once idle, new work starts a drainer again.
    runner.run([&ran] { ran.push_back(5); });
    // The limit is a ceiling: one piece of work starts one drainer, not two.
    EXPECT_EQ(queue.pendingCount(), 1u);
    queue.drain();
    EXPECT_EQ(ran.back(), 5);
}

TEST(QKVKBoundedRunner, DecodersFollowTheProcessorsTheProcessMayUse) {
    // Compares with the live count instead of a fixed number, so the test holds on machines of
    // different sizes.
    EXPECT_EQ(QKVKBoundedRunner::decoders().limit(), nerith::availableProcessorCount());
}

TEST(QKVKBoundedRunner, WorkThatThrowsDoesNotStopTheRunner) {
    platform::dispatch::MainQueue queue;
    QKVKBoundedRunner runner(queue, 1);
    int ran = 0;
    runner.run([] { throw std::runtime_error("broken"); });
    runner.run([&ran] { ++ran; });
    // One drainer handles both pieces, so the exception has to be caught around each piece for the
    // second to run.
    queue.drain();
    EXPECT_EQ(ran, 1);
    // With a limit of 1, a drainer still counted as running after the exception would block this
    // work for good.
    runner.run([&ran] { ++ran; });
    queue.drain();
    EXPECT_EQ(ran, 2);
}

TEST(QKVKLutParserCube, OnlyValid3DTablesCount) {
    testsupport::TempTree tree;
    std::string red = "TITLE \"red\"\nLUT_3D_SIZE 2\n";
    // A 3D table of size 2 needs 2 * 2 * 2 = 8 rows; the short table below stops at 7.
    for (int i = 0; i < 8; ++i) red += "1.0 0.0 0.0\n";
    std::string oneD = "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
    std::string shortTable = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 7; ++i) shortTable += "0 0 0\n";
    const QKVKLutParserCube parser;
    const auto parsed = parser.parseLutAtURL(FileURL::fromAbsolutePath(tree.writeFile("red.cube", red)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type.size, 2);
    EXPECT_EQ(parsed->lutContents.size(), 8u);
    EXPECT_EQ(parsed->lutContents[7], (nerith::RGBTuple{1, 0, 0}));

    // The 1D table is well formed but of the wrong kind. The last case holds the same text that
    // was accepted above, so only its file extension can cause the refusal.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"oned.cube", oneD}, {"short.cube", shortTable}, {"text.cube", "hello\n"}, {"red.txt", red}}) {
        EXPECT_FALSE(parser.parseLutAtURL(FileURL::fromAbsolutePath(tree.writeFile(name, text)))) << name;
    }
    EXPECT_FALSE(parser.parseLutAtURL(FileURL::fromAbsolutePath(tree.path("missing.cube"))));
}

TEST(QKVKJPEGEncoder, RoundTripKeepsSizeAndPicture) {
    // Neither side is a multiple of 8, so the encoder must fill partial blocks at the right and
    // bottom edges without changing the reported size.
    const QKVKImage image = gradient(37, 21);
    const auto data = encodeJPEG(image, kThumbnailJPEGQuality);
    ASSERT_TRUE(data);
    ASSERT_GE(data->size(), 4u);
    // FF D8 is the marker that opens a JPEG file.
    EXPECT_EQ((*data)[0], 0xFF);
    EXPECT_EQ((*data)[1], 0xD8);
    const auto decoded = decodeJPEG(*data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 37);
    EXPECT_EQ(decoded->height, 21);
    EXPECT_EQ(decoded->components, 3);
    EXPECT_FALSE(decoded->progressive);
    EXPECT_EQ(decoded->lumaSampling, 11);  // 4:4:4
    double error = 0;
    // JPEG is lossy, so the test averages the difference per byte and allows fewer than 8 levels
    // out of 255 instead of asking for equal pixels.
    for (size_t i = 0; i < image.pixels.size(); ++i) error += std::abs(int(image.pixels[i]) - int(decoded->pixels[i]));
    EXPECT_LT(error / image.pixels.size(), 8.0);
    // A higher quality costs more bytes.
    EXPECT_GT(encodeJPEG(image, 95)->size(), data->size());
}

TEST(QKVKJPEGEncoder, RefusesMalformedImages) {
    QKVKImage shortBuffer = gradient(10, 10);
    // Leaves 299 bytes where 10 x 10 pixels need 300; encoding it would read past the end of the
    // buffer.
    shortBuffer.pixels.pop_back();
    EXPECT_FALSE(encodeJPEG(shortBuffer, 60));
    EXPECT_FALSE(encodeJPEG(QKVKImage{}, 60));
    // The buffer has the right size, so the width alone is refused: JPEG stores each side in 16
    // bits, at most 65,535.
    EXPECT_FALSE(encodeJPEG(QKVKImage{70000, 1, std::vector<uint8_t>(70000 * 3)}, 60));
    // The smallest real picture still has to pass, so the checks above cannot simply refuse small
    // sizes.
    EXPECT_TRUE(encodeJPEG(gradient(1, 1), 60));
}

}  // namespace
