/*
 * Runs the command line tool through runKvox on small generated clips and checks what its
 * thumbnail mode prints, which files it leaves and what the images show. The first fixture shares
 * one set of media among its tests, while output goes to a TempTree of the test's own. The second
 * fixture makes clips whose grey level encodes the frame number; framesShown reads the numbers
 * back from the JPEGs, to be compared with frames worked out from the image times. Both leave
 * their static pointer null when media cannot be made, and SetUp then skips the tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <cmath>

#include "tests/support/JPEGDecoding.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/SharedMedia.h"
#include "tests/support/TempTree.h"

using testsupport::runKvox;
using testsupport::TempTree;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace {

// Holds the suite's media in a static pointer that SetUpTestSuite fills once. The helpers path and
// clipURL dereference it unchecked, so they may be called only after SetUp has let the test
// through.
class ThumbnailRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::canMakeMedia()) return;
        media_ = new testsupport::SharedMedia("thumbnail-run-card", [](TempTree& card) {
            // TrimOffsets relies on the lengths: with -o 1 the clip made with 4 can be trimmed and
            // the one made with 1 cannot.
            testsupport::makeMovie(card, "card/A001.mov", 4, {"-c:v", "libx264", "-c:a", "aac"});
            testsupport::makeMovie(card, "short/S001.mov", 1, {"-c:v", "libx264", "-c:a", "aac"});
            testsupport::makeMovie(card, "twins/a/TAKE.mov", 1, {"-c:v", "libx264"});
            testsupport::makeMovie(card, "twins/b/TAKE.mov", 1, {"-c:v", "libx264"});
            testsupport::makeMedia(card, {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=0.4", "-pix_fmt", "yuv420p",
                                          "-c:v", "dvvideo", "-f", "dv", "dv/tape.dv"});
            std::string red = "LUT_3D_SIZE 2\n";
            // A cube of size 2 has 2 x 2 x 2 = 8 entries; with 1 0 0 in all of them, every input
            // colour, interpolated or not, comes out pure red.
            for (int i = 0; i < 8; ++i) red += "1 0 0\n";
            card.writeFile("red.cube", red);
            // One row of two numbers where eight rows of three are due, so parsing fails.
            card.writeFile("broken.cube", "LUT_3D_SIZE 2\n0 0\n");
        });
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so no test reaches the null
        // media_.
        if (!media_) GTEST_SKIP() << "ffmpeg is needed to make the test media";
    }

    static std::string path(const char* relative) { return media_->path(relative).string(); }
    static std::string clipURL(const char* relative) { return "file://" + path(relative); }

    static std::vector<std::string> filesIn(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }


    static testsupport::SharedMedia* media_;
};

testsupport::SharedMedia* ThumbnailRun::media_ = nullptr;

}  // namespace

TEST_F(ThumbnailRun, OneImageByDefaultAndCountedImagesWithProgress) {
    TempTree out;
    auto result = runKvox({"-s", path("card"), "-t", "-d", out.root().string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "STATUS: {\"clip\": \"" + clipURL("card/A001.mov") +
                                         "\", \"action\": \"thumbnail\", \"destination\": \"file://" +
                                         out.path("A001_0.jpg").string() + "\", \"progress\": \"1.0\"}\n");

    // The folder has to exist first: the tool does not create a missing destination, as
    // DestinationsAndNames checks.
    out.makeFolder("four");
    result = runKvox({"-s", path("card"), "-t", "-d", out.path("four").string(), "-c", "4", "-x", "100"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(filesIn(out.path("four")),
              (std::vector<std::string>{"A001_0.jpg", "A001_1.jpg", "A001_2.jpg", "A001_3.jpg"}));
    for (const char* progress : {"\"0.25\"", "\"0.5\"", "\"0.75\"", "\"1.0\""}) {
        EXPECT_THAT(result.standardOutput, HasSubstr("\"progress\": " + std::string(progress)));
    }
    auto image = testsupport::decodeJPEG(testsupport::fileBytes(out.path("four/A001_0.jpg")));
    ASSERT_TRUE(image);
    EXPECT_EQ(std::max(image->width, image->height), 100);
}

TEST_F(ThumbnailRun, TrimOffsets) {
    TempTree out;
    // A clip too short for the offset is not an error: the exit status stays 0, a warning is
    // printed and the image is still made.
    auto result = runKvox({"-s", path("short"), "-t", "-d", out.root().string(), "-o", "1"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.standardOutput,
                HasSubstr("Warning: {\"clip\": \"" + clipURL("short/S001.mov") +
                          "\", \"action\": \"thumbnail\", \"warning\": \"ignoring trim offsets, the clip is too short\"}\n"));
    EXPECT_EQ(filesIn(out.root()), std::vector<std::string>{"S001_0.jpg"});

    result = runKvox({"-s", path("card"), "-t", "-d", out.root().string(), "-o", "1", "-c", "2"});
    EXPECT_THAT(result.standardOutput, ::testing::Not(HasSubstr("Warning:")));
    EXPECT_THAT(filesIn(out.root()), UnorderedElementsAre("S001_0.jpg", "A001_0.jpg", "A001_1.jpg"));
}

TEST_F(ThumbnailRun, LUTs) {
    TempTree out;
    auto result = runKvox({"-s", path("card"), "-t", "-d", out.root().string(), "-a", path("red.cube")});
    EXPECT_EQ(result.exitStatus, 0);
    auto image = testsupport::decodeJPEG(testsupport::fileBytes(out.path("A001_0.jpg")));
    ASSERT_TRUE(image);
    // Address of the centre pixel: the rows above it times the width, plus half a row, times 3
    // bytes for red, green and blue. The size_t cast does the multiplication in the wider type.
    const uint8_t* centre = image->pixels.data() + (size_t(image->height / 2) * image->width + image->width / 2) * 3;
    EXPECT_GT(centre[0], 240);
    EXPECT_LT(centre[1], 20);
    EXPECT_LT(centre[2], 20);

    out.makeFolder("broken");
    result = runKvox({"-s", path("card"), "-t", "-d", out.path("broken").string(), "-a", path("broken.cube")});
    EXPECT_THAT(result.standardOutput,
                HasSubstr("WARNING: {\"clip\": \"" + clipURL("card/A001.mov") +
                          "\", \"action\": \"thumbnail\", \"warning\": \"Error parsing LUT: Unknown error.\" }\n"));
    EXPECT_EQ(filesIn(out.path("broken")), std::vector<std::string>{"A001_0.jpg"});
}

TEST_F(ThumbnailRun, DestinationsAndNames) {
    TempTree out;
    // Without -d nothing is made and nothing is said.
    auto result = runKvox({"-s", path("card"), "-t"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");

    result = runKvox({"-s", path("card"), "-t", "-d", out.path("missing").string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.standardOutput, ::testing::StartsWith("WARNING: {\"clip\": \"" + clipURL("card/A001.mov") +
                                                             "\", \"action\": \"thumbnail\", \"warning\": \"could not write "));
    EXPECT_FALSE(std::filesystem::exists(out.path("missing")));

    // Two clips of one name never share a file; a planted symbolic link is left alone.
    out.makeFolder("twins");
    out.writeFile("victim.txt", "keep me");
    // The planted link holds the first name both clips want, so they have to move on to (1) and
    // (2). Were the link followed, a JPEG would overwrite victim.txt.
    out.makeSymlink("twins/TAKE_0.jpg", out.path("victim.txt"));
    result = runKvox({"-s", path("twins"), "-t", "-d", out.path("twins").string()});
    EXPECT_EQ(result.exitStatus, 0);
    // In the sorted list the numbered names come first, since an opening bracket sorts before a
    // full stop.
    EXPECT_EQ(filesIn(out.path("twins")), (std::vector<std::string>{"TAKE_0(1).jpg", "TAKE_0(2).jpg", "TAKE_0.jpg"}));
    EXPECT_EQ(out.readFile("victim.txt"), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(out.path("twins/TAKE_0.jpg")));
}

// Also the image at time 0 of the default run: reading from the file's first byte, the DV
// demuxer numbers the frames on from where its analysis stopped.
TEST_F(ThumbnailRun, DVClipsGetThumbnails) {
    // Each pair holds the extra options and the sorted file names they should give.
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{}, {"tape_0.jpg"}}, {{"-c", "2"}, {"tape_0.jpg", "tape_1.jpg"}}};
    for (const auto& [options, files] : cases) {
        SCOPED_TRACE(options.empty() ? "without -c" : "-c " + options[1]);
        TempTree out;
        std::vector<std::string> arguments = {"-s", path("dv"), "-t", "-d", out.root().string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto result = runKvox(arguments);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_THAT(result.standardOutput, Not(HasSubstr("could not be decoded")));
        EXPECT_EQ(filesIn(out.root()), files);
        const auto image = testsupport::decodeJPEG(testsupport::fileBytes(out.path("tape_0.jpg")));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 320);
    }
}

namespace {

// A card whose clips show a frame counter: frame n of each clip is grey with the video level
// 16 + 6n, so that a thumbnail tells which frame it shows. The steady clips (3.7 s at 10 fps)
// cover the decoding paths: H.264 with B-frames in one long group of pictures and in short
// ones, intra-only ProRes, and transport streams (H.264 in M2TS, MPEG-2) without an index.
// The gapped clips have a variable frame rate, as phones and dropped frames give: frames 0-11
// at 25 fps, then nothing for 1.64 s (frame 12 at 2.08 s, 2.6 s in all), in H.264 with
// B-frames and in MPEG-2 in a transport stream. Their packet durations say 0.04 s throughout,
// so only the frames' own times tell that frame 11 stays on screen through the gap.
class ThumbnailRunFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::canMakeMedia()) return;
        card_ = new TempTree();
        // 3.7 s at 10 fps makes frames 0 to 36, so the brightest level is 16 + 6 x 36 = 232, still
        // within the video range that ends at 235. Chroma 128 is neutral, which makes red, green
        // and blue equal.
        const std::vector<std::string> counter = {
            "-f", "lavfi", "-i", "nullsrc=s=160x90:r=10:d=3.7,format=yuv420p,geq=lum='16+6*N':cb=128:cr=128"};
        // The quality settings are close to lossless, so that a level stays nearer to its own
        // frame's value than to the next one, 6 levels away.
        const std::vector<std::vector<std::string>> clips = {
            {"-c:v", "libx264", "-crf", "1", "-pix_fmt", "yuv420p", "-g", "250", "-bf", "3", "LONG.mp4"},
            {"-c:v", "libx264", "-crf", "1", "-pix_fmt", "yuv420p", "-g", "12", "-bf", "2", "SHORT.mov"},
            {"-c:v", "prores_ks", "-profile:v", "0", "PRORES.mov"},
            {"-c:v", "libx264", "-crf", "1", "-pix_fmt", "yuv420p", "-g", "12", "-bf", "2", "-f", "mpegts",
             "-mpegts_m2ts_mode", "1", "STREAM.MTS"},
            {"-c:v", "mpeg2video", "-q:v", "1", "-g", "12", "-bf", "2", "-f", "mpegts", "TAPE.m2t"}};
        // From N = 12 on, setpts adds 40 frame times: frame 12 moves from 0.48 s to (12 + 40) / 25
        // = 2.08 s. With -fps_mode vfr the gap stays a gap; a constant rate would fill it with
        // repeated frames.
        const std::vector<std::string> gappedCounter = {
            "-f", "lavfi", "-i",
            "nullsrc=s=160x90:r=25:d=1,format=yuv420p,geq=lum='16+6*N':cb=128:cr=128,"
            "setpts='(N+40*gte(N\\,12))/(25*TB)'",
            "-fps_mode", "vfr"};
        const std::vector<std::vector<std::string>> gappedClips = {
            {"-c:v", "libx264", "-crf", "1", "-pix_fmt", "yuv420p", "-g", "250", "-bf", "2", "GAPPED.mp4"},
            {"-c:v", "mpeg2video", "-q:v", "1", "-g", "250", "-bf", "2", "-f", "mpegts", "GAPTAPE.m2t"}};
        // Source arguments go first and codec arguments after them, with the file name last,
        // because ffmpeg applies options to the file that follows them.
        for (const auto& [source, codecs] : {std::pair(counter, clips), std::pair(gappedCounter, gappedClips)}) {
            for (const auto& codec : codecs) {
                std::vector<std::string> arguments = source;
                arguments.insert(arguments.end(), codec.begin(), codec.end());
                testsupport::makeMedia(*card_, arguments);
            }
        }
    }
    static void TearDownTestSuite() {
        delete card_;
        card_ = nullptr;
    }
    void SetUp() override {
        if (!card_) GTEST_SKIP() << "ffmpeg is needed to make the test media";
    }

    // The frame each thumbnail file shows, by file name.
    static std::map<std::string, int> framesShown(const std::filesystem::path& folder) {
        std::map<std::string, int> frames;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto image = testsupport::decodeJPEG(testsupport::fileBytes(entry.path()));
            if (!image) {
                // The formula below gives no negative number, so -1 cannot be taken for a frame,
                // and an undecodable file shows up as a mismatch under its own name.
                frames[entry.path().filename().string()] = -1;
                continue;
            }
            // Grey has equal channels, so red alone will do. For frame 18 the level is 124, red is
            // (124 - 16) x 255 / 219 = 126, and 126 x 219 / 255 / 6 = 18.04 rounds to 18. One
            // frame is a step of about 7 in red, so an error of 3 is rounded away.
            const uint8_t red = image->pixels[(size_t(image->height / 2) * image->width + image->width / 2) * 3];
            // Full-range RGB of the video level 16 + 6n.
            frames[entry.path().filename().string()] = static_cast<int>(std::lround(red * 219.0 / 255.0 / 6.0));
        }
        return frames;
    }

    static TempTree* card_;
};

TempTree* ThumbnailRunFrames::card_ = nullptr;

}  // namespace

TEST_F(ThumbnailRunFrames, EveryClipShowsTheFramesOfItsImageTimes) {
    struct Case {
        std::vector<std::string> options;
        // Without -c the image at time zero; with -c N image i at (i + 0.5) / N of the clip.
        // The frames on screen then in the steady clips and in the gapped ones.
        std::vector<int> steady;
        std::vector<int> gapped;
    };
    // Worked for -c 8 and image 1, at 1.5 / 8 = 0.1875 of the clip: in the steady clips 0.1875 x
    // 3.7 = 0.69 s shows frame 6; in the gapped ones 0.1875 x 2.6 = 0.49 s lies between the start
    // of frame 11 at 0.44 s and frame 12 at 2.08 s. Image 6 of the gapped clips is at 2.11 s, just
    // inside frame 12.
    const std::vector<Case> cases = {{{}, {0}, {0}},
                                     {{"-c", "1"}, {18}, {11}},
                                     {{"-c", "8"}, {2, 6, 11, 16, 20, 25, 30, 34}, {4, 11, 11, 11, 11, 11, 12, 20}}};
    for (const Case& c : cases) {
        TempTree out;
        std::vector<std::string> arguments = {"-s", card_->root().string(), "-t", "-d", out.root().string(),
                                              "-x", "64"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto result = runKvox(arguments);
        ASSERT_EQ(result.exitStatus, 0);
        std::map<std::string, int> expected;
        const auto expect = [&](const char* clip, const std::vector<int>& frames) {
            for (size_t i = 0; i < frames.size(); ++i)
                expected[std::string(clip) + "_" + std::to_string(i) + ".jpg"] = frames[i];
        };
        for (const char* clip : {"LONG", "SHORT", "PRORES", "STREAM", "TAPE"}) expect(clip, c.steady);
        for (const char* clip : {"GAPPED", "GAPTAPE"}) expect(clip, c.gapped);
        // Comparing whole maps also catches missing and surplus files; with -c 8 there are 7 x 8 =
        // 56 entries.
        EXPECT_EQ(framesShown(out.root()), expected) << (c.options.empty() ? "without -c" : "-c " + c.options[1]);
    }
}
