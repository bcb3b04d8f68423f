#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/JPEGDecoding.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TempTree.h"

using testsupport::runKvox;
using testsupport::TempTree;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace {

class ThumbnailRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::canMakeMedia()) return;
        media_ = new TempTree();
        testsupport::makeMovie(*media_, "card/A001.mov", 4, {"-c:v", "libx264", "-c:a", "aac"});
        testsupport::makeMovie(*media_, "short/S001.mov", 1, {"-c:v", "libx264", "-c:a", "aac"});
        testsupport::makeMovie(*media_, "twins/a/TAKE.mov", 1, {"-c:v", "libx264"});
        testsupport::makeMovie(*media_, "twins/b/TAKE.mov", 1, {"-c:v", "libx264"});
        testsupport::makeMedia(*media_, {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=0.4", "-pix_fmt", "yuv420p",
                                         "-c:v", "dvvideo", "-f", "dv", "dv/tape.dv"});
        std::string red = "LUT_3D_SIZE 2\n";
        for (int i = 0; i < 8; ++i) red += "1 0 0\n";
        media_->writeFile("red.cube", red);
        media_->writeFile("broken.cube", "LUT_3D_SIZE 2\n0 0\n");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    void SetUp() override {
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

    static std::vector<uint8_t> bytesOf(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static TempTree* media_;
};

TempTree* ThumbnailRun::media_ = nullptr;

}  // namespace

TEST_F(ThumbnailRun, OneImageByDefaultAndCountedImagesWithProgress) {
    TempTree out;
    auto result = runKvox({"-s", path("card"), "-t", "-d", out.root().string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "STATUS: {\"clip\": \"" + clipURL("card/A001.mov") +
                                         "\", \"action\": \"thumbnail\", \"destination\": \"file://" +
                                         out.path("A001_0.jpg").string() + "\", \"progress\": \"1.0\"}\n");

    out.makeFolder("four");
    result = runKvox({"-s", path("card"), "-t", "-d", out.path("four").string(), "-c", "4", "-x", "100"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(filesIn(out.path("four")),
              (std::vector<std::string>{"A001_0.jpg", "A001_1.jpg", "A001_2.jpg", "A001_3.jpg"}));
    for (const char* progress : {"\"0.25\"", "\"0.5\"", "\"0.75\"", "\"1.0\""}) {
        EXPECT_THAT(result.standardOutput, HasSubstr("\"progress\": " + std::string(progress)));
    }
    auto image = testsupport::decodeJPEG(bytesOf(out.path("four/A001_0.jpg")));
    ASSERT_TRUE(image);
    EXPECT_EQ(std::max(image->width, image->height), 100);
}

TEST_F(ThumbnailRun, TrimOffsets) {
    TempTree out;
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
    auto image = testsupport::decodeJPEG(bytesOf(out.path("A001_0.jpg")));
    ASSERT_TRUE(image);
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
    out.makeSymlink("twins/TAKE_0.jpg", out.path("victim.txt"));
    result = runKvox({"-s", path("twins"), "-t", "-d", out.path("twins").string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(filesIn(out.path("twins")), (std::vector<std::string>{"TAKE_0(1).jpg", "TAKE_0(2).jpg", "TAKE_0.jpg"}));
    EXPECT_EQ(out.readFile("victim.txt"), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(out.path("twins/TAKE_0.jpg")));
}

TEST_F(ThumbnailRun, DVClipsGetThumbnails) {
    TempTree out;
    const auto result = runKvox({"-s", path("dv"), "-t", "-d", out.root().string(), "-c", "2"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(filesIn(out.root()), (std::vector<std::string>{"tape_0.jpg", "tape_1.jpg"}));
    const auto image = testsupport::decodeJPEG(bytesOf(out.path("tape_0.jpg")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 320);
}
