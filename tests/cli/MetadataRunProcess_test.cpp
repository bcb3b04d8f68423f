/*
 * Starts the tool with a metadata destination on real movies, damaged ones and odd files, and
 * checks the JSON it writes and the error lines it prints. The fixture builds one card of media
 * for its whole suite; its tests read from that card and write to a TempTree of their own, and are
 * skipped where the media cannot be made. The test on FIFOs and devices stands outside the fixture
 * because it needs no media. clipsOf evens out the two shapes of the document before clips are
 * counted or looked up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/FifoRelease.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/SharedMedia.h"
#include "tests/support/TempTree.h"

using nlohmann::json;
using testsupport::runKvox;
using testsupport::TempTree;
using ::testing::ElementsAre;

namespace {

// The card is shared by the suite's tests through a static pointer, so a test must not change it:
// a file added there would show up in the clip lists of the others. A null pointer means that no
// media can be made.
class MetadataRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves card_ null, which SetUp then turns into a skip of each test.
        if (!testsupport::canMakeMedia()) return;
        card_ = new testsupport::SharedMedia("metadata-run-card", [](TempTree& card) {
            // Two seconds from timecode 01:00:00:00 give the range 01:00:00:00 - 01:00:02:00 that
            // is checked below.
            testsupport::makeMovie(card, "card/A001.mov", 2, {"-c:v", "prores_ks", "-c:a", "pcm_s16le", "-timecode", "01:00:00:00"});
            testsupport::makeMovie(card, "card/B002.mp4", 1, {"-c:v", "libx264", "-c:a", "aac"});
            // Two recordings of one second each in numbered sibling folders; the run is expected
            // to join them into one clip, 339_0001, of 2 seconds.
            testsupport::makeMovie(card, "card/CLPR/339_0001_01/339_0001_01.MP4", 1, {"-c:v", "libx264", "-c:a", "aac"});
            testsupport::makeMovie(card, "card/CLPR/339_0001_02/339_0001_02.MP4", 1, {"-c:v", "libx264", "-c:a", "aac"});
            // A movie by its extension only, so it is picked up as a clip and then found to have
            // no tracks.
            card.writeFile("card/notes.mov", "this is a text file, not a movie\n");
            const std::string good = card.readFile("card/B002.mp4");
            // The first 200 bytes of a good movie: real media data, but cut off too early to give
            // any track.
            card.writeFile("card/damaged.mov", good.substr(0, 200));
            // Kept in "odd", outside "card", so that runs over the card do not list it. At 25
            // frames a second, 0.4 seconds are 10 frames.
            testsupport::makeMedia(card, {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=0.4", "-pix_fmt", "yuv420p",
                                          "-c:v", "dvvideo", "-f", "dv", "odd/tape.dv"});
        });
    }
    static void TearDownTestSuite() {
        // The pointer is null when the suite was skipped, and deleting null does nothing.
        delete card_;
        card_ = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies may use card_ without a
        // check.
        if (!card_) GTEST_SKIP() << "ffmpeg is needed to make the test media";
    }

    static std::string url(const std::string& relative) {
        return "file://" + card_->path(relative).string();
    }

    static testsupport::SharedMedia* card_;
};

testsupport::SharedMedia* MetadataRun::card_ = nullptr;

// A document with one clip is a bare object; wrapping it lets callers use size() and an index in
// both cases.
json clipsOf(const json& document) { return document.is_array() ? document : json::array({document}); }

}  // namespace

TEST_F(MetadataRun, DescribesGoodClipsAndReportsTheOthers) {
    TempTree out;
    const auto result = runKvox({"-s", card_->path("card").string(), "-m", out.path("meta.json").string()});
    EXPECT_EQ(result.exitStatus, 0);
    // Compared whole, so an extra line for a good clip would fail too. The two bad files are
    // reported, yet the status stays 0 and the good clips are still written.
    EXPECT_EQ(result.standardOutput,
              "ERROR: {\"clip\": \"" + url("card/damaged.mov") + "\", \"errorDescription\": \"no tracks found\"}\n"
              "ERROR: {\"clip\": \"" + url("card/notes.mov") + "\", \"errorDescription\": \"no tracks found\"}\n");

    const json clips = clipsOf(json::parse(out.readFile("meta.json")));
    std::vector<std::string> names;
    for (const json& clip : clips) names.push_back(clip.at("clipName"));
    // Four good files give three entries, because the two 339_0001 parts count as one clip.
    EXPECT_THAT(names, ElementsAre("339_0001", "A001", "B002"));

    const json& span = clips[0];
    EXPECT_EQ(span.at("format"), "MPEG-4");
    // The sum of the two parts, 1 + 1 seconds.
    EXPECT_EQ(span.at("duration").at("seconds"), 2.0);
    const json& prores = clips[1];
    EXPECT_EQ(prores.at("format"), "MOV");
    EXPECT_EQ(prores.at("filePath"), card_->path("card/A001.mov").string());
    EXPECT_EQ(prores.at("timecode").at("string"), "01:00:00:00");
    EXPECT_EQ(prores.at("metaData").at("Timecode Range"), "01:00:00:00 - 01:00:02:00");
    ASSERT_EQ(prores.at("videoTracks").size(), 1u);
    EXPECT_EQ(prores.at("videoTracks")[0].at("encodedSize"), (json{{"width", 320}, {"height", 180}}));
    EXPECT_EQ(prores.at("videoTracks")[0].at("aspectRatio"), "16:9");
    ASSERT_EQ(prores.at("audioTracks").size(), 1u);
    EXPECT_EQ(prores.at("audioTracks")[0].at("sampleRate"), 44100);
    EXPECT_EQ(clips[2].at("format"), "MPEG-4");
}

// A defaults file that is no regular file is no defaults: the run neither fails nor waits.
TEST_F(MetadataRun, DefaultsThatAreNoFileReadAsNone) {
    TempTree defaults;
    // Opening a FIFO for reading waits until something opens it for writing, which nothing here
    // does, and /dev/zero never reaches an end. A run that read either one as a defaults file
    // would hang.
    ASSERT_EQ(::mkfifo(defaults.path("fifo").c_str(), 0600), 0);
    for (const std::string& file : {defaults.makeFolder("folder").string(), defaults.path("fifo").string(),
                                   std::string("/dev/zero")}) {
        // A new tree for each round, so the metadata of an earlier round cannot be taken for this
        // one's.
        TempTree out;
        const auto result = runKvox({"-s", card_->path("card").string(), "-m", out.path("meta.json").string()},
                                    {.environment = {{"KVOX_DEFAULTS", file}}});
        EXPECT_EQ(result.exitStatus, 0) << file << ": " << result.standardError;
        EXPECT_EQ(clipsOf(json::parse(out.readFile("meta.json"))).size(), 3u) << file;
    }
}

// A FIFO or a device named like a clip is reported, never opened for reading.
TEST(MetadataRunOfOddFiles, FIFOAndDeviceClipsNeitherBlockNorRead) {
    TempTree card;
    // Both names end like a movie's, so the folder scan takes them for clips.
    ASSERT_EQ(::mkfifo(card.path("A.mov").c_str(), 0600), 0);
    card.makeSymlink("B.mov", "/dev/zero");
    const auto result = runKvox({"-s", card.root().string(), "-m", card.path("meta.json").string()});
    EXPECT_EQ(result.exitStatus, 0);
    for (const char* clip : {"A.mov", "B.mov"}) {
        // Ends at the key, which leaves the wording of the error open.
        const std::string reported = "\"clip\": \"file://" + card.path(clip).string() + "\", \"errorDescription\"";
        EXPECT_NE(result.standardOutput.find(reported), std::string::npos) << result.standardOutput;
    }
    // When no clip can be used, the file is still written, as an empty array.
    EXPECT_EQ(json::parse(card.readFile("meta.json")), json::array());
}

TEST_F(MetadataRun, OneClipIsAnObjectNoneIsAnEmptyArray) {
    TempTree out;
    // The destination is given without an extension and does not exist as a folder.
    auto result = runKvox({"-s", card_->path("card/A001.mov").string(), "-m", out.path("one.json").string(),
                           "-d", out.path("dest").string()});
    EXPECT_EQ(result.exitStatus, 0);
    const json one = json::parse(out.readFile("one.json"));
    ASSERT_TRUE(one.is_object());
    // The clip's own extension is added to the destination: "dest" becomes "dest.mov".
    EXPECT_EQ(one.at("destinationPath"), out.path("dest").string() + ".mov");

    out.makeFolder("empty");
    result = runKvox({"-s", out.path("empty").string(), "-m", out.path("none.json").string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    // Compared as text, so the file holds these two characters and not even a line end.
    EXPECT_EQ(out.readFile("none.json"), "[]");

    // Even an empty list has to be written, so the missing parent folder is an error although
    // there are no clips.
    result = runKvox({"-s", out.path("empty").string(), "-m", out.path("missing/none.json").string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "ERROR: can't write metadata JSON.\n");
}

TEST_F(MetadataRun, BytesThatAreNotUTF8GiveJSONAStrictParserReads) {
    // A Latin-1 file name and a Latin-1 title tag: each stray byte becomes U+FFFD.
    TempTree tree;
    // The byte E9 is a letter in Latin-1, but in UTF-8 it opens a sequence of three bytes that
    // does not follow here.
    testsupport::makeMovie(tree, "odd/x.mov", 0.2, {"-c:v", "libx264", "-an", "-metadata", "title=caf\xE9"});
    std::filesystem::rename(tree.path("odd/x.mov"), tree.path("odd/caf\xE9.mov"));
    // EF BF BD is U+FFFD written in UTF-8.
    const std::string replaced = "caf\xEF\xBF\xBD";

    auto result = runKvox({"-s", tree.path("odd").string(), "-m", tree.path("meta.json").string()});
    EXPECT_EQ(result.exitStatus, 0);
    const json clip = json::parse(tree.readFile("meta.json"));  // throws on invalid UTF-8
    EXPECT_EQ(clip.at("clipName"), replaced);
    EXPECT_EQ(clip.at("filePath"), tree.path("odd").string() + "/" + replaced + ".mov");
    bool titleFound = false;
    // Only the value is compared, so the test does not depend on the key under which the title is
    // stored.
    for (const auto& [key, value] : clip.at("metaData").items()) titleFound = titleFound || value == replaced;
    EXPECT_TRUE(titleFound) << clip.at("metaData").dump();

    // The clip-preparse list goes through a writer run of its own, so the replacement is checked
    // there as well.
    result = runKvox({"-s", tree.path("odd").string(), "-z", tree.path("clips.json").string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(clipsOf(json::parse(tree.readFile("clips.json")))[0].at("clipName"), replaced);
}

TEST_F(MetadataRun, DVClipsAreDescribedAndAFifoIsOnlyItsClipsError) {
    // The shared card is only read: the FIFO goes beside a copy of its tape.
    TempTree odd, out;
    std::filesystem::copy_file(card_->path("odd/tape.dv"), odd.path("tape.dv"));
    // Bounds the wait to 20 seconds, so that a run stuck on the FIFO fails the check below instead
    // of hanging the suite.
    testsupport::FifoRelease fifo(odd.path("pipe.mov"), std::chrono::seconds(20));
    const auto result = runKvox({"-s", odd.root().string(), "-m", out.path("meta.json").string()});
    EXPECT_FALSE(fifo.released()) << "the run blocked on the FIFO";
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "ERROR: {\"clip\": \"file://" + odd.path("pipe.mov").string() +
                                         "\", \"errorDescription\": \"no tracks found\"}\n");
    const json clips = clipsOf(json::parse(out.readFile("meta.json")));
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].at("clipName"), "tape");
    EXPECT_EQ(clips[0].at("format"), "DV");
    // The 10 frames of the tape at 25 a second: 10 / 25 = 0.4.
    EXPECT_EQ(clips[0].at("duration").at("seconds"), 0.4);
}
