/*
 * Checks what a batch of conversions reports before it starts: faulty naming templates, unusable
 * destination folders, lack of space, sources that cannot be loaded, clashing or overlong output
 * names and rasters unfit for DNxHD. Most tests build a QKZadoBatchBuilder over clip items and
 * settings, run testOutputFiles() and compare errorList() as text; others call the static helpers
 * of QKZadoBatchNameUtilities directly. The fixture's fake volume is shared with each builder it
 * makes, so a test can change the volume between two runs of one builder. The order of the
 * problems is part of what is compared. The last test leaves the fake out and reads a real
 * temporary tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "NerithKit/utils/FourCharCode.h"
#include "Zado/QKZadoBatchBuilder.h"
#include "Zado/QKZadoBatchNameUtilities.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "support/SourceClipItems.h"
#include "support/TempTree.h"

using nerith::CGSize;
using nerith::FileURL;
using nerith::fourCharCode;
using qkvk::QKMetadataItem;
using qkvk::QKMetadataItemString;
using zado::QKZadoBatchBuilder;
using zado::QKZadoBatchNameUtilities;
using zado::QKZadoBatchSettings;
using zado::QKZadoOutputFileError;
using zado::QKZadoOutputFileErrors;
using zado::QKZadoSourceClipItem;
using zado::QKZadoSourceClips;
namespace problem = zado::problem;
namespace problemdetail = zado::problemdetail;

using testsupport::makeSourceClipItem;

namespace {

// A volume whose answers a test sets: folders (paths ending in "/") are reachable unless
// `foldersReachable` is false; files exist when listed with their sizes.
class FakeFileSystem : public platform::FileSystem {
public:
    // The defaults describe a writable volume with 2^40 bytes free, so a test sets only the answer
    // it is about and the other volume checks pass.
    std::optional<platform::FileSystemInfo> info = platform::FileSystemInfo{true, "ext"};
    bool foldersReachable = true;
    std::optional<int64_t> free = int64_t{1} << 40;
    std::map<std::string, int64_t> files;

    // The path is ignored here and in freeBytes: source folders and destinations all lie on the
    // one volume.
    std::optional<platform::FileSystemInfo> fileSystemInfo(const std::string&) const override { return info; }
    bool isReachable(const std::string& path) const override {
        // The trailing slash alone decides which answer applies. A destination written as "/out"
        // would be looked up among the files and found missing, which is why the tests write
        // "/out/".
        return path.ends_with('/') ? foldersReachable : files.contains(path);
    }
    std::optional<int64_t> freeBytes(const std::string&) const override { return free; }
    std::optional<int64_t> fileSize(const std::string& path) const override {
        const auto file = files.find(path);
        // A file that is not listed has no size rather than a size of 0, so the space check can
        // meet a source that cannot be measured.
        return file == files.end() ? std::nullopt : std::optional<int64_t>(file->second);
    }
};

// "headline | detail" of each problem, in order, for readable comparisons.
std::vector<std::string> texts(const QKZadoOutputFileErrors& problems) {
    std::vector<std::string> result;
    // Only domain and description go into the text. Whether a problem is fatal, and its clip and
    // destination, are not compared here, so tests that depend on them check them separately.
    for (const auto& problem : problems) result.push_back(problem->errorDomain + " | " + problem->errorDescription());
    return result;
}

// Builds an expected entry in the same form as texts(); the two separators have to stay alike or
// every comparison fails.
std::string line(const char* domain, const std::string& detail) { return std::string(domain) + " | " + detail; }

class QKZadoPreflightTest : public ::testing::Test {
protected:
    // Empties the main queue after each test, so that blocks queued during one test are not left
    // for the next.
    void TearDown() override { platform::dispatch::mainQueue().drain(); }

    // A builder over the items that asks the fake volume.
    QKZadoBatchBuilder builder(QKZadoSourceClips items, const QKZadoBatchSettings& settings) {
        QKZadoBatchBuilder result;
        result.setSourceClips(std::move(items));
        result.setBatchSettings(settings);
        // The builder gets the shared pointer, not a copy of the volume: answers changed after
        // this call are seen by its next testOutputFiles().
        result.setFileSystem(volume);
        return result;
    }

    // GoogleTest makes a new fixture for each test, so changes to the volume end with the test.
    // Within one test they last, and a loop over cases has to set each answer it depends on every
    // time.
    std::shared_ptr<FakeFileSystem> volume = std::make_shared<FakeFileSystem>();
};

QKZadoBatchSettings settingsWith(std::string naming, std::optional<std::string> destination = std::nullopt) {
    QKZadoBatchSettings settings;
    settings.fileNameTemplate = std::move(naming);
    // Without a destination the setting keeps its default, and the outputs are placed beside their
    // sources.
    if (destination) settings.destinationFolderURL = FileURL::fromAbsolutePath(*destination);
    return settings;
}

}  // namespace

TEST(QKZadoOutputFileErrorTest, DescriptionFillsInSourceAndDestination) {
    // The file name itself contains a placeholder, which shows whether text that was filled in is
    // searched a second time.
    auto clip = makeSourceClipItem("/Volumes/Card/%destination.mov");
    const auto plain = QKZadoOutputFileError::errorWithDescription(
        problemdetail::Destination, problem::OutputExists, false, nullptr, FileURL::fromAbsolutePath("/Volumes/Out/"));
    // The folder was given as "/Volumes/Out/"; the description shows it without the trailing
    // slash.
    EXPECT_EQ(plain->errorDescription(), "Destination: /Volumes/Out");
    EXPECT_FALSE(plain->sourceFile);

    // The source's own text is not searched for placeholders again.
    const auto both = QKZadoOutputFileError::errorWithDescription("%source -> %destination, %destination", "d", true,
                                                                  clip, FileURL::fromAbsolutePath("/Out/x.mov"));
    EXPECT_EQ(both->sourceFile, "/Volumes/Card/%destination.mov");
    EXPECT_EQ(both->errorDescription(), "/Volumes/Card/%destination.mov -> /Out/x.mov, /Out/x.mov");
    EXPECT_EQ(both->clipItem, clip);
    EXPECT_TRUE(both->isFatal);

    // Placeholders without a value stay as they are.
    const auto bare = QKZadoOutputFileError::errorWithDescription(problemdetail::FolderMissing, problem::FolderMissing,
                                                                  true, nullptr, std::nullopt);
    EXPECT_EQ(bare->errorDescription(), problemdetail::FolderMissing);

    // The repeated "Reel" stays in the description: keysDescription joins the keys as they come
    // and does not remove duplicates.
    const auto keys = QKZadoOutputFileError::errorWithDescription(
        QKZadoOutputFileError::keysDescription({"Reel", "Scene", "Reel"}), problem::NameKeysMissing, false, clip,
        std::nullopt);
    EXPECT_EQ(keys->errorDescription(), "Source: /Volumes/Card/%destination.mov, Keys: Reel,Scene,Reel");
    // This test has no fixture and so no TearDown; it empties the main queue itself.
    platform::dispatch::mainQueue().drain();
}

TEST_F(QKZadoPreflightTest, EmptyTemplateStopsAtTheFolderStepOnlyWithADestination) {
    // With no folder to check, the run goes past the template's own problem to the naming step,
    // which reports the empty scheme as well. With a destination the first problem is the only
    // one.
    auto withoutDestination = builder({makeSourceClipItem("/src/a.mov")}, settingsWith(""));
    EXPECT_FALSE(withoutDestination.testOutputFiles());
    EXPECT_EQ(texts(withoutDestination.errorList()),
              (std::vector<std::string>{line(problem::InvalidFilename, problemdetail::TemplateEmpty),
                                        line(problem::EmptyNamingScheme, problemdetail::EmptyNamingScheme)}));

    auto withDestination = builder({makeSourceClipItem("/src/a.mov")}, settingsWith("", "/out/"));
    EXPECT_FALSE(withDestination.testOutputFiles());
    EXPECT_EQ(texts(withDestination.errorList()),
              (std::vector<std::string>{line(problem::InvalidFilename, problemdetail::TemplateEmpty)}));
    EXPECT_EQ(withDestination.errorList()[0]->destination, FileURL::fromAbsolutePath("/out/"));
}

TEST_F(QKZadoPreflightTest, TemplateTextProblems) {
    const struct {
        const char* naming;
        std::vector<const char*> details;
    } cases[] = {
        {"a/b_{{autoincrement}}", {}},
        {"a..b", {problemdetail::TemplateHasDotDot}},
        {"a:b", {problemdetail::TemplateHasColon}},
        {"name/", {problemdetail::TemplateEndsWithSlash}},
        {"..:x/", {problemdetail::TemplateHasDotDot, problemdetail::TemplateHasColon,
                   problemdetail::TemplateEndsWithSlash}},
    };
    // A slash inside a template is accepted and only one at its end is refused. The last template
    // breaks three rules at once and shows that all are reported, in the order dots, colon, slash,
    // rather than just the first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.naming);
        auto batch = builder({makeSourceClipItem("/src/a.mov")}, settingsWith(c.naming, "/out/"));
        // The result is true only when no problem was found, so it has to agree with an empty list
        // of details.
        EXPECT_EQ(batch.testOutputFiles(), c.details.empty());
        std::vector<std::string> expected;
        for (const char* detail : c.details) expected.push_back(line(problem::InvalidFilename, detail));
        EXPECT_EQ(texts(batch.errorList()), expected);
        for (const auto& problem : batch.errorList()) EXPECT_TRUE(problem->isFatal);
    }
}

TEST_F(QKZadoPreflightTest, DestinationFolderProblems) {
    const platform::FileSystemInfo fat{true, "msdos"};
    const platform::FileSystemInfo readOnly{false, "ext"};
    const struct {
        const char* name;
        std::optional<platform::FileSystemInfo> info;
        bool reachable;
        std::vector<std::string> expected;
        bool fatal;
    } cases[] = {
        {"missing", std::nullopt, false,
         {line(problem::FolderMissing, "The destination folder (/out) is missing or is not writeable.")}, true},
        {"not writable", readOnly, true, {line(problem::FolderNotWritable, "Destination: /out")}, true},
        {"FAT32 alone", fat, true, {line(problem::FolderIsFAT32, "Destination: /out")}, false},
        {"not reachable", platform::FileSystemInfo{true, "nfs"}, false,
         {line(problem::FolderMissing, "Destination: /out")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers are set in every round, because the volume keeps what the previous case
        // left. No information about the volume gives the sentence about a missing or unwriteable
        // folder; known information with an unreachable folder gives the same domain with the
        // plain destination text.
        volume->info = c.info;
        volume->foldersReachable = c.reachable;
        auto batch = builder({makeSourceClipItem("/src/a.mov")}, settingsWith("{{autoincrement}}", "/out/"));
        // Even the FAT32 warning, which is not fatal, makes the result false. A caller has to look
        // at isFatal to tell a warning from a problem that stops the batch.
        EXPECT_FALSE(batch.testOutputFiles());
        EXPECT_EQ(texts(batch.errorList()), c.expected);
        EXPECT_EQ(batch.errorList()[0]->isFatal, c.fatal);
        EXPECT_EQ(batch.errorList()[0]->destination, FileURL::fromAbsolutePath("/out/"));
    }

    // A fatal folder problem ends the checks; a warning lets them go on to the names.
    const auto problemsWithMissingKey = [this](std::optional<platform::FileSystemInfo> info) {
        volume->info = info;
        volume->foldersReachable = true;
        // The clip has no value for missingKey, so a NameKeysMissing entry in the list shows that
        // the checks got as far as the names.
        auto batch = builder({makeSourceClipItem("/src/a.mov")}, settingsWith("{{missingKey}}", "/out/"));
        batch.testOutputFiles();
        return texts(batch.errorList());
    };
    EXPECT_EQ(problemsWithMissingKey(readOnly),
              (std::vector<std::string>{line(problem::FolderNotWritable, "Destination: /out")}));
    EXPECT_EQ(problemsWithMissingKey(fat),
              (std::vector<std::string>{line(problem::FolderIsFAT32, "Destination: /out"),
                                        line(problem::NameKeysMissing, "Source: /src/a.mov, Keys: missingKey")}));
}

TEST_F(QKZadoPreflightTest, FreeSpaceCoversTheSourceFiles) {
    volume->files = {{"/src/a.mov", 60}, {"/src/b.mov", 50}};
    // The third source has no listed size and adds nothing to the sum: 60 + 50 = 110 bytes are
    // needed.
    const QKZadoSourceClips items{makeSourceClipItem("/src/a.mov"), makeSourceClipItem("/src/b.mov"), makeSourceClipItem("/src/gone.mov")};
    // One byte short of the 110 needed.
    volume->free = 109;
    EXPECT_FALSE(QKZadoBatchNameUtilities::spaceForFiles(items, FileURL::fromAbsolutePath("/out/"), *volume));
    auto batch = builder(items, settingsWith("{{autoincrement}}", "/out/"));
    EXPECT_FALSE(batch.testOutputFiles());
    EXPECT_EQ(texts(batch.errorList()),
              (std::vector<std::string>{line(problem::FreeSpace, "Destination: /out")}));
    // Exactly enough counts as enough, so the comparison must let equality pass.
    volume->free = 110;
    EXPECT_TRUE(QKZadoBatchNameUtilities::spaceForFiles(items, FileURL::fromAbsolutePath("/out/"), *volume));
    EXPECT_TRUE(batch.testOutputFiles());
    // The same builder ran before and had a problem then; each run starts its list afresh instead
    // of adding to the old one.
    EXPECT_TRUE(batch.errorList().empty());
    // Unknown free space is treated as too little.
    volume->free = std::nullopt;
    EXPECT_FALSE(QKZadoBatchNameUtilities::spaceForFiles(items, FileURL::fromAbsolutePath("/out/"), *volume));
}

TEST_F(QKZadoPreflightTest, UnloadableSourcesAreDroppedAndReportedFirst) {
    auto broken = makeSourceClipItem("/src/broken.mov");
    // The error's domain decides: this one marks the clip as unloadable, while the clip below with
    // an error of another domain stays in the batch.
    broken->clipitem()->setError(qkvk::QKVKError{qkvk::kQKZadoClipFatal, qkvk::kQKZadoClipCannotOpen, "no"});
    auto otherError = makeSourceClipItem("/src/other.mov");
    otherError->clipitem()->setError(qkvk::QKVKError{"SomethingElse", 1, "no"});
    auto good = makeSourceClipItem("/src/good.mov");
    // The colon is there to cause a second problem, which shows that the unloadable source is
    // reported ahead of the template's faults and does not end the checks.
    auto batch = builder({good, broken, otherError}, settingsWith("{{autoincrement}}:"));

    EXPECT_FALSE(batch.testOutputFiles());
    EXPECT_EQ(texts(batch.errorList()),
              (std::vector<std::string>{line(problem::SourceNotLoadable, "Source: /src/broken.mov"),
                                        line(problem::InvalidFilename, problemdetail::TemplateHasColon)}));
    // Not fatal, since the batch can go on with the remaining clips.
    EXPECT_FALSE(batch.errorList()[0]->isFatal);
    // Compared by value, not by pointer, as the problem may hold a copy of the item. The list of
    // remaining clips below is compared with the original items.
    EXPECT_EQ(*batch.errorList()[0]->clipItem, *broken);
    EXPECT_EQ(batch.sourceClips(), (QKZadoSourceClips{good, otherError}));
    // The checks work on copies: the items' own metadata gains no naming entries.
    EXPECT_FALSE(good->metadata()->getBestValueForCommonKey("autoincrement"));
}

TEST_F(QKZadoPreflightTest, OutputNameProblemsInOrder) {
    volume->files = {{"/out/clip.mov", 1}};
    // The first clip has two different values for camera_x, one from "format" and one from
    // "stream", which is a conflict; the second clip has none, so there the same key is missing.
    const QKZadoSourceClips items{
        makeSourceClipItem("/src/A/clip.mov", {QKMetadataItemString("camera_x", "format", "A"),
                                     QKMetadataItemString("camera_x", "stream", "B")}),
        makeSourceClipItem("/src/B/clip.mov"),
    };
    QKZadoBatchSettings settings = settingsWith("clip", "/out/");
    settings.enableOverlayOptions = true;
    // scene_z stands twice and is listed twice when missing. TimeCode has no metadata in either
    // clip, yet it is not reported as a missing key.
    settings.overlayItems = {{{"tokenString", "{{TimeCode}} {{camera_x}} {{scene_z}} {{scene_z}}"}}};
    auto batch = builder(items, settings);
    EXPECT_FALSE(batch.testOutputFiles());
    EXPECT_EQ(texts(batch.errorList()),
              (std::vector<std::string>{
                  line(problem::OverlayKeysInConflict, "Source: /src/A/clip.mov, Keys: camera_x"),
                  line(problem::OverlayKeysMissing, "Source: /src/A/clip.mov, Keys: scene_z,scene_z"),
                  line(problem::OverlayKeysMissing, "Source: /src/B/clip.mov, Keys: camera_x,scene_z,scene_z"),
                  line(problem::SameOutput, "Destination: /out/clip.mov"),
                  line(problem::OutputExists, "Destination: /out/clip.mov"),
                  line(problem::OutputExists, "Destination: /out/clip.mov"),
              }));
    // Both clips lead to /out/clip.mov, but SameOutput is reported once, for the later clip.
    // OutputExists comes once for each of them.
    EXPECT_EQ(*batch.errorList()[3]->clipItem, *items[1]);

    // Keys of the naming template: missing ones, then unresolved conflicts.
    settings.fileNameTemplate = "clip{{missing_y}}{{camera_x}}";
    // The overlay settings are unchanged, so the first three problems are the same as before and
    // only those after them differ.
    batch.setBatchSettings(settings);
    EXPECT_FALSE(batch.testOutputFiles());
    const auto problems = texts(batch.errorList());
    // Has to stop the test on a mismatch: the range below starts at the fourth entry and would be
    // invalid with fewer than three.
    ASSERT_EQ(problems.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(problems.begin() + 3, problems.end()),
              (std::vector<std::string>{
                  line(problem::NameKeysMissing, "Source: /src/A/clip.mov, Keys: missing_y"),
                  line(problem::NameKeysMissing, "Source: /src/B/clip.mov, Keys: missing_y,camera_x"),
                  line(problem::NameKeysInConflict, "Source: /src/A/clip.mov, Keys: camera_x"),
              }));

    // The overlay items still hold their tokens, but without the option neither helper looks at
    // them.
    settings.enableOverlayOptions.reset();
    EXPECT_TRUE(zado::QKZadoBatchBuilder::missingOverridesForOverlays(items, settings).empty());
    EXPECT_TRUE(zado::QKZadoBatchBuilder::insufficientMetadataForOverlays(items, settings).empty());
}

TEST_F(QKZadoPreflightTest, OutputThatIsTheSourceIsFatal) {
    // With no destination the output lies in the source's own folder, so only the names decide.
    // The output ends in .mov here whatever the source's extension, so clip.mxf is not
    // overwritten. "c?p" stands for three characters and cannot match "clip", while "c?ip" can.
    const struct {
        const char* source;
        const char* naming;
        bool overwrites;
    } cases[] = {
        {"/src/clip.mov", "clip", true},
        {"/src/CLIP.MOV", "clip", true},     // ignoring case
        {"/src/c*.mov", "cxyz", true},        // the source's "*" is a wildcard
        {"/src/c?p.mov", "clip", false},      // "?" is one character
        {"/src/c?ip.mov", "clip", true},
        {"/src/clip.mov", "clip2", false},
        {"/src/clip.mxf", "clip", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto problems = QKZadoBatchNameUtilities::outputWillOverwriteSourceForFiles(
            {makeSourceClipItem(c.source)}, c.naming, settingsWith(c.naming));
        ASSERT_EQ(problems.size(), c.overwrites ? 1u : 0u);
        if (c.overwrites) {
            EXPECT_EQ(problems[0]->errorDomain, problem::SourceOverwritten);
            EXPECT_EQ(problems[0]->errorDescription(), std::string("Source: ") + c.source);
            EXPECT_TRUE(problems[0]->isFatal);
        }
    }
}

// Too long: more than 255 UTF-16 units, or more than 255 bytes with the extension.
TEST_F(QKZadoPreflightTest, NamesTooLongForTheFileSystemAreFatal) {
    const auto item = makeSourceClipItem("/src/a.mov");
    // Both strings stay within 255 UTF-16 units, so only their bytes can make them too long. With
    // ".mov", 125 accented letters take 250 + 4 = 254 bytes and fit; one more makes 256. The emoji
    // take 256 bytes even before the extension.
    std::string accented, emoji;
    for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";  // 125 units in 250 bytes
    for (int i = 0; i < 64; ++i) emoji += "\xF0\x9F\x98\x80";  // 128 units in 256 bytes
    // For plain letters the extension sets the limit: 251 + 4 = 255 bytes still fit, 252 + 4 = 256
    // do not. The name of 256 letters is over the limit in units as well.
    const struct {
        std::string name;
        bool tooLong;
    } cases[] = {{std::string(251, 'a'), false}, {std::string(252, 'a'), true}, {std::string(256, 'a'), true},
                 {accented, false}, {accented + "\xC3\xA9", true}, {emoji, true}};
    for (const auto& c : cases) {
        const auto problems =
            QKZadoBatchNameUtilities::outputWillExceedMaxLengthForFiles({item}, c.name, std::nullopt);
        ASSERT_EQ(problems.size(), c.tooLong ? 1u : 0u) << c.name.size();
        if (c.tooLong) {
            EXPECT_EQ(problems[0]->errorDomain, problem::InvalidFilename);
            EXPECT_EQ(problems[0]->errorDescription(),
                      "The file (/src/" + c.name + ".mov) will exceed the maximum supported filename length.");
        }
    }
}

TEST_F(QKZadoPreflightTest, DNxHDNeedsAnHDRasterAndAStandardRate) {
    const uint32_t dnxhd = fourCharCode("AVdn");
    auto hd = makeSourceClipItem("/src/hd.mov", {QKMetadataItemString("outputDimensions", "private", "1920x1080")});
    hd->framerate = fourCharCode("f25p");
    auto odd = makeSourceClipItem("/src/odd.mov", {QKMetadataItemString("outputDimensions", "private", "1000x500")});
    odd->framerate = fourCharCode("f25p");
    // A good raster but no frame rate, so this clip passes only when an output rate is given.
    auto noRate = makeSourceClipItem("/src/norate.mov", {QKMetadataItemString("outputDimensions", "private", "1920x1080")});

    // A rate of 0 means no override: each clip is then judged by its own frame rate.
    const auto flagged = [&](uint32_t overrideRate) {
        std::vector<std::string> sources;
        for (const auto& problem : QKZadoBatchNameUtilities::filesNotCompatibleWithDNxHD({hd, odd, noRate}, dnxhd,
                                                                                         overrideRate)) {
            EXPECT_EQ(problem->errorDomain, problem::DNxHDFormat);
            sources.push_back(problem->errorDescription());
        }
        return sources;
    };
    EXPECT_EQ(flagged(0), (std::vector<std::string>{"This file may fail to convert: /src/odd.mov",
                                                    "This file may fail to convert: /src/norate.mov"}));
    // An output rate applies to every clip, given as a whole frame count or as a rate code.
    const std::vector<std::string> oddOnly{"This file may fail to convert: /src/odd.mov"};
    EXPECT_EQ(flagged(25), oddOnly);
    EXPECT_EQ(flagged(fourCharCode("f25p")), oddOnly);
    // 7 is no rate that DNxHD accepts, and since the override replaces each clip's own rate, even
    // the HD clip at 25 fps is flagged.
    EXPECT_EQ(flagged(7).size(), 3u);

    // In a batch the check runs only for a DNxHD codec, on the naming metadata's dimensions.
    QKZadoBatchSettings settings = settingsWith("{{autoincrement}}");
    // The second clip carries no outputDimensions entry; its 1000x500 comes from the item's own
    // sizes. With no codec set, nothing is reported although that raster is unfit.
    auto batch = builder({hd, makeSourceClipItem("/src/small.mov", {}, {1000, 500}, {1000, 500})}, settings);
    EXPECT_TRUE(batch.testOutputFiles());
    settings.videocodec = dnxhd;
    // Gives small.mov, which has no rate of its own, an accepted one, so that its raster is the
    // only reason left to flag it.
    settings.framerate = 25;
    batch.setBatchSettings(settings);
    EXPECT_FALSE(batch.testOutputFiles());
    EXPECT_EQ(texts(batch.errorList()),
              (std::vector<std::string>{line(problem::DNxHDFormat, "This file may fail to convert: /src/small.mov")}));
}

TEST_F(QKZadoPreflightTest, OutputPathsAndDecimalPlaces) {
    const auto a = makeSourceClipItem("/src/A/a.mov", {QKMetadataItemString("scene", "format", "s1")});
    const auto b = makeSourceClipItem("/src/B/b.mov", {QKMetadataItemString("scene", "format", "s/2")});
    const auto beside = QKZadoBatchNameUtilities::dictionaryOfOutputPathsForSourceClips({a, b}, "x_{{scene}}",
                                                                                        std::nullopt);
    ASSERT_EQ(beside.size(), 2u);
    EXPECT_EQ(beside.at(a).path(), "/src/A/x_s1.mov");
    // The slash in the value "s/2" becomes an underscore; kept as it is, it would split the file
    // name into a folder and a file.
    EXPECT_EQ(beside.at(b).path(), "/src/B/x_s_2.mov");
    const auto inFolder = QKZadoBatchNameUtilities::dictionaryOfOutputPathsForSourceClips(
        {a}, "x", FileURL::fromAbsolutePath("/out/"));
    // A copy of the item finds the entry, so the dictionary orders its keys by the items' content
    // and not by their addresses.
    EXPECT_EQ(inFolder.at(a->copy()).path(), "/out/x.mov");

    // The result is the number of digits in the count: 9 clips need one, 10 need two, 100 need
    // three. An empty list still gives 1.
    for (const auto& [count, places] : std::vector<std::pair<size_t, int>>{{0, 1}, {9, 1}, {10, 2}, {100, 3}}) {
        // The list has the right length but only default entries, so the count is all the function
        // can go by.
        const QKZadoSourceClips items(count);
        EXPECT_EQ(QKZadoBatchNameUtilities::decimalPlacesForSourceItems(items), places) << count;
    }
}

// The running system's volume: a real destination is checked and nothing is created.
TEST_F(QKZadoPreflightTest, RealDestinationFolderIsOnlyRead) {
    testsupport::TempTree tree;
    tree.writeFile("src/clip.mov", "12345");
    // The counter starts at 0, so the first output of "clip_{{autoincrement}}" is this file. It is
    // there only to exist; its content does not matter.
    tree.writeFile("out/clip_0.mov");
    const std::string source = tree.path("src/clip.mov").string();
    // The slash is added because the path from the tree has none and the destination is to be
    // taken as a folder.
    const std::string out = tree.path("out").string() + "/";
    // Made directly and not through builder(), so no fake volume is set and the real one is asked.
    QKZadoBatchBuilder batch;
    batch.setSourceClips({makeSourceClipItem(source)});
    batch.setBatchSettings(settingsWith("clip_{{autoincrement}}", out));
    EXPECT_FALSE(batch.testOutputFiles());
    EXPECT_EQ(texts(batch.errorList()),
              (std::vector<std::string>{line(problem::OutputExists, "Destination: " + out + "clip_0.mov")}));

    // This folder does not exist, and the message is the same one the fake volume causes when it
    // has no information.
    batch.setBatchSettings(settingsWith("new_{{autoincrement}}", tree.path("nowhere").string() + "/"));
    EXPECT_FALSE(batch.testOutputFiles());
    EXPECT_EQ(texts(batch.errorList()),
              (std::vector<std::string>{line(problem::FolderMissing, "The destination folder (" +
                                                                          tree.path("nowhere").string() +
                                                                          ") is missing or is not writeable.")}));
    // Without a destination the outputs go beside the sources, whose folder is checked.
    batch.setBatchSettings(settingsWith("new_{{autoincrement}}"));
    EXPECT_TRUE(batch.testOutputFiles());

    // Lists everything under the root after all three runs, so a file or folder left behind by a
    // check, "nowhere" included, would show up. The set makes the comparison independent of the
    // iterator's unspecified order.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
        entries.insert(entry.path().lexically_relative(tree.root()).string());
    EXPECT_EQ(entries, (std::set<std::string>{"src", "src/clip.mov", "out", "out/clip_0.mov"}));
}
