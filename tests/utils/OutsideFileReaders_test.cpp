/*
 * Puts different kinds of object at the path where a reader of outside files looks, and checks
 * that the regular file alone yields a value. The table from readers() holds, for each reader, the
 * path, content its parser accepts, its cap, and a lambda that turns that parser's way of failing
 * (an exception, an empty list or an empty optional) into nullopt. The test walks readers and
 * kinds, builds a fresh tree for each pair and calls the lambda. Covering another reader takes one
 * more row and, unless it needs a new kind, no change to the test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "NerithKit/conversion/TranscodePreset.h"
#include "NerithKit/directory_parsing/AVCHDPlaylistSpanParser.h"
#include "NerithKit/directory_parsing/PanasonicXMLSpanParser.h"
#include "NerithKit/lut_parsing/LUTParserCube3D.h"
#include "NerithKit/metadata_parsing/MetadataLookupHelper.h"
#include "Zado/DesktopServices/QKBellcastDefaults.h"
#include "Zado/QKZadoBatchPreset.h"
#include "directory_parsing/AVCHDPlaylistWriter.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/UserDefaults.h"
#include "support/TempTree.h"

using nerith::FileURL;
using testsupport::TempTree;

namespace {

FileURL urlIn(const TempTree& tree, std::string_view relative) {
    return FileURL::fromAbsolutePath(tree.path(relative).string());
}

// One reader of outside files: where it looks in the tree, a file it reads, its size cap and
// what it made of the file (nothing for "no file" or its read error).
struct Reader {
    const char* name;
    const char* relative;
    std::string content;
    size_t maxBytes;
    std::function<std::optional<std::string>(const TempTree&)> read;
};

std::vector<Reader> readers() {
    // Size 2 calls for 2 x 2 x 2 = 8 rows, the first column changing fastest, so this is a
    // complete table.
    const std::string cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    return {
        {"clip XML", "CARD/CONTENTS/CLIP/0001AB.XML",
         "<P2Main><ClipContent><ClipName>0001AB</ClipName><Relation><Connection><Top><ClipName>0001AB</ClipName>"
         "</Top><Next><ClipName>0002CD</ClipName></Next></Connection></Relation></ClipContent></P2Main>",
         nerith::PanasonicXMLSpanParser::maxClipFileBytes,
         [](const TempTree& tree) -> std::optional<std::string> {
             // The parser is handed the card's root, not the XML file, so the path in this row has
             // to match the folder layout it looks for.
             const auto card = nerith::FileRepresentation::wrapFileURL(*FileURL::fromUserPath(tree.root().string()));
             const auto spans = nerith::PanasonicXMLSpanParser::parsePanasonicCLIPFolder({&card, 1});
             if (spans.empty()) return std::nullopt;
             return spans.front().front();
         }},
        {"playlist", "BDMV/PLAYLIST/00000.MPL", avchdtest::cardPlaylist({{"00000M2TS", 1}, {"00001M2TS", 6}}),
         nerith::AVCHDPlaylistSpanParser::maxPlaylistSize,
         [](const TempTree& tree) -> std::optional<std::string> {
             try {
                 const FileURL playlist = urlIn(tree, "BDMV/PLAYLIST/00000.MPL");
                 // Only success matters to the test; the size merely gives the optional a value.
                 return std::to_string(nerith::AVCHDPlaylistSpanParser::parseMPL(playlist).size());
             } catch (const std::exception&) {
                 return std::nullopt;
             }
         }},
        {"lookup table", "table.cube", cube, nerith::LUTParserCube3D::kMaxFileBytes,
         [](const TempTree& tree) -> std::optional<std::string> {
             try {
                 return std::to_string(nerith::LUTParserCube3D::parse(urlIn(tree, "table.cube")).type.size);
             } catch (const std::exception&) {
                 return std::nullopt;
             }
         }},
        {"metadata lookup", "trimora.metadatalookup",
         R"([{"displayString": "Make", "key": "make", "keyspace": "format", "readOnly": true,
              "type": "string", "hidden": false}])",
         nerith::MetadataLookupHelper::maxTableBytes,
         [](const TempTree& tree) {
             // What the constructor prints is captured and dropped to keep it out of the test log.
             // The capture has to end before the next one starts, because gtest allows one at a
             // time.
             testing::internal::CaptureStdout();
             const nerith::MetadataLookupHelper helper(urlIn(tree, "trimora.metadatalookup"));
             testing::internal::GetCapturedStdout();
             return helper.displayString("make");
         }},
        {"bundle information", "App/Contents/Info.json", R"({"bundleIdentifier": "com.example.app"})",
         platform::Bundle::maxInfoFileBytes,
         [](const TempTree& tree) { return platform::Bundle::open(urlIn(tree, "App/"))->bundleIdentifier(); }},
        {"user defaults", "defaults.json", R"({"name": "kept"})", platform::UserDefaults::maxFileBytes,
         [](const TempTree& tree) {
             return platform::UserDefaults::fromFile(tree.path("defaults.json").string()).stringForKey("name");
         }},
        {"announcement defaults", "defaults.json", R"({"BellcastDismissedUUIDs": ["kept"]})",
         platform::UserDefaults::maxFileBytes,
         [](const TempTree& tree) -> std::optional<std::string> {
             // dismissedUUIDs takes no path and finds its file through this variable, which is
             // removed again right after the call so that later rows do not see it.
             setenv("KVOX_DEFAULTS", tree.path("defaults.json").c_str(), 1);
             const std::vector<std::string> dismissed = zado::bellcast_defaults::dismissedUUIDs();
             unsetenv("KVOX_DEFAULTS");
             if (dismissed.empty()) return std::nullopt;
             return dismissed.front();
         }},
        {"transcode preset", "preset.yaml", "name: Proxy\ncodec: h264\nformat: mov\n",
         nerith::TranscodePreset::maxFileBytes,
         [](const TempTree& tree) -> std::optional<std::string> {
             const auto preset = nerith::TranscodePreset::withContentsOf(urlIn(tree, "preset.yaml"));
             if (!preset) return std::nullopt;
             return preset->name;
         }},
        {"batch preset", "batch.trpreset", R"({"presetName": "Dailies"})", size_t(256) << 20,
         [](const TempTree& tree) -> std::optional<std::string> {
             // The cap of this row is written out as 256 << 20, that is 268,435,456 bytes. It has
             // to follow the reader's own limit: if that limit grew, the oversized file would be
             // accepted and the case would fail.
             const auto preset = zado::QKZadoBatchPreset::presetFromURL(urlIn(tree, "batch.trpreset"));
             if (!preset) return std::nullopt;
             return preset->presetName;
         }},
    };
}

// Valid content made one byte larger than the cap: padded with spaces (which every format
// here allows at the end) where that is cheap, else extended with a hole.
void writeOversized(TempTree& tree, const Reader& reader) {
    // Up to 16 MiB (16,777,216 bytes) the padded file is built in memory. Beyond that only the end
    // of the file is moved, and the added part reads as zero bytes.
    if (reader.maxBytes <= (size_t(16) << 20)) {
        // With a cap of 100 and 30 bytes of content, 100 + 1 - 30 = 71 spaces make 101 bytes.
        // Content longer than the cap plus one would make the unsigned subtraction wrap.
        tree.writeFile(reader.relative, reader.content + std::string(reader.maxBytes + 1 - reader.content.size(), ' '));
    } else {
        std::filesystem::resize_file(tree.writeFile(reader.relative, reader.content), reader.maxBytes + 1);
    }
}

}  // namespace

// Every reader of outside files takes a folder, a FIFO, a device or a file over its cap for
// no file (or its read error), without blocking; a regular file of the same content reads.
TEST(OutsideFileReaders, ReadOnlySmallRegularFiles) {
    const char* kinds[] = {"regular", "folder", "FIFO", "/dev/zero", "oversized"};
    for (const Reader& reader : readers()) {
        // The std::string makes the comparisons below compare text; with const char* they would
        // compare pointers.
        for (const std::string kind : kinds) {
            TempTree tree;
            // Only the parent folders are made here, since the last part of the path must be free
            // for whichever kind follows.
            std::filesystem::create_directories(tree.path(reader.relative).parent_path());
            if (kind == "regular") tree.writeFile(reader.relative, reader.content);
            if (kind == "folder") tree.makeFolder(reader.relative);
            if (kind == "FIFO") {
                // Nobody opens the FIFO for writing, so a reader that used a plain blocking open
                // would hang here instead of failing.
                ASSERT_EQ(::mkfifo(tree.path(reader.relative).c_str(), 0600), 0);
            }
            // The device never ends and its stat size is 0, so a check of the size alone would let
            // it through.
            if (kind == "/dev/zero") tree.makeSymlink(reader.relative, "/dev/zero");
            if (kind == "oversized") writeOversized(tree, reader);

            const std::optional<std::string> read = reader.read(tree);
            // The regular case guards the others: it proves that the content parses, so a refusal
            // comes from the kind of file.
            if (kind == "regular") EXPECT_TRUE(read) << reader.name;
            else EXPECT_EQ(read, std::nullopt) << reader.name << ", " << kind;
        }
    }
}
