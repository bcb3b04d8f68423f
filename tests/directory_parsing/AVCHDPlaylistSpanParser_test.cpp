/*
 * Tests the playlist parser from the inside out: the bounded reads of Parser, then parseMPLData on
 * bytes, parseMPL on files and parsePlaylist on whole trees. The input is built by the playlist
 * writer, bent in one detail per case, and the resulting spans are compared as text such as "[]
 * [00000 00001]". A playlist with bad content raises Failure, while one that cannot be read raises
 * a system error; parsePlaylist turns both into a printed line and goes on. The last test ties the
 * seed files of the fuzz target to fuzzSeeds().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>

#include "NerithKit/directory_parsing/AVCHDPlaylistSpanParser.h"
#include "directory_parsing/AVCHDPlaylistWriter.h"
#include "support/MemoryTree.h"
#include "support/TempTree.h"

using avchdtest::cardPlaylist;
using avchdtest::Playlist;
using avchdtest::playlistBytes;
using nerith::AVCHDPlaylistSpanParser;
using nerith::FileURL;

namespace {

using Parser = AVCHDPlaylistSpanParser::Parser;

// The result only views the string, which must outlive each use of it.
std::span<const uint8_t> asBytes(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Spans as text: "[] [00000 00001] [00002]", each URL by its last component.
std::string describe(const std::vector<AVCHDPlaylistSpanParser::Span>& spans) {
    // No spans give an empty text, while one empty span gives "[]", so the two stay distinct in
    // the comparisons.
    std::string out;
    for (const auto& span : spans) {
        if (!out.empty()) out += ' ';
        out += '[';
        for (size_t i = 0; i < span.size(); ++i) out += (i ? " " : "") + std::string(span[i].lastPathComponent());
        out += ']';
    }
    return out;
}

// This path is never opened here: parseMPLData gets the bytes separately and uses the path to work
// out where the streams lie.
const FileURL kPlaylist = FileURL::fromAbsolutePath("/Volumes/CARD/PRIVATE/AVCHD/BDMV/PLAYLIST/00000.MPL");

// The spans of playlist bytes, or "invalidMPLFile".
std::string read(const std::string& bytes) {
    // Only Failure is turned into text. Another exception leaves the function and fails the test.
    try {
        return describe(AVCHDPlaylistSpanParser::parseMPLData(asBytes(bytes), kPlaylist));
    } catch (const AVCHDPlaylistSpanParser::Failure& failure) {
        EXPECT_EQ(failure.error(), AVCHDPlaylistSpanParser::AVCHDError::invalidMPLFile);
        return failure.what();
    }
}

// An item takes 22 bytes, two for the length and 20 for the body, so the items start at 68, 90 and
// 112 and the playlist ends at 134. The substr cuts below rely on this layout.
std::string threeClips() { return cardPlaylist({{"00000M2TS", 1}, {"00001M2TS", 6}, {"00002M2TS", 1}}); }

// The seed corpus of the fuzz target: small valid and broken playlists.
std::vector<std::pair<std::string, std::string>> fuzzSeeds() {
    // A change to these playlists or to the writer changes the bytes, and the committed seed files
    // must then be written anew for the last test to pass.
    Playlist longItem{{{"00000M2TS", 1, 0x90}, {"00001M2TS", 6}}};
    Playlist cutShort{{{"00000M2TS", 1}, {"00001M2TS", 1, 4}}};
    Playlist oldMarker{{{"00000M2TS", 6}}, "0100"};
    Playlist noItems{{}, "MPLS", 0};
    // Claims three items but holds one, so the count leads past the end of the bytes.
    Playlist missingItems{{{"00000M2TS", 1}}, "MPLS", 3};
    // The literal is split after the two NULs because an octal escape takes up to three digits and
    // would otherwise swallow the zeros of "007". The length 8 is given since a plain literal
    // would end at the first NUL.
    Playlist badText{{{"\x80\x81M2TS", 1}, {"../x", 6}, {std::string("\0\0" "007MTS", 8), 6}}};
    return {
        {"three_items.mpl", threeClips()},
        {"long_item.mpl", playlistBytes(longItem)},
        {"cut_short.mpl", playlistBytes(cutShort)},
        {"old_marker.mpl", playlistBytes(oldMarker)},
        {"no_items.mpl", playlistBytes(noItems)},
        {"missing_items.mpl", playlistBytes(missingItems)},
        {"bad_texts.mpl", playlistBytes(badText)},
        {"wrong_marker.mpl", "MPLX" + threeClips().substr(4)},
        {"header_only.mpl", threeClips().substr(0, 65)},
    };
}

}  // namespace

TEST(AVCHDPlaylistSpanParser, ParserReadsBigEndianWithinBounds) {
    const std::string bytes("\x4D\x50\x4C\x53\x01\x02\x03", 7);
    Parser parser(asBytes(bytes));
    EXPECT_EQ(parser.parseBE<uint32_t>(), 0x4D504C53u);
    EXPECT_EQ(parser.parseBE<uint32_t>(), std::nullopt);  // three left: nothing consumed
    EXPECT_EQ(parser.parseBE<uint16_t>(), 0x0102u);
    EXPECT_EQ(parser.parseBE<uint8_t>(), 0x03u);
    EXPECT_TRUE(parser.atEnd());
    EXPECT_EQ(parser.parseBE<uint8_t>(), std::nullopt);

    // The second argument is the offset to start from: offset 5 leaves the bytes 02 03, read as
    // 0x0203. An offset at or beyond the end, even 1000 for seven bytes, gives a parser that is
    // already at its end.
    EXPECT_EQ(Parser(asBytes(bytes), 5).parseBE<uint16_t>(), 0x0203u);
    EXPECT_TRUE(Parser(asBytes(bytes), 7).atEnd());
    EXPECT_TRUE(Parser(asBytes(bytes), 1000).atEnd());
}

TEST(AVCHDPlaylistSpanParser, ParserStrings) {
    struct Case {
        std::string bytes;
        std::optional<std::string> text;
        size_t consumed;
    };
    // Texts with a NUL inside need an explicit length, or the string would stop short of the ten
    // bytes that parseString(10) asks for.
    const Case cases[] = {
        {std::string("00001M2TS\0", 10), "00001M2TS", 10},
        {std::string("\0" "0001M2TS\0", 10), "0001M2TS", 10},  // leading NUL skipped
        {std::string("AB\0CD\0\0\0\0\0", 10), "AB", 10},        // cut at the first NUL
        {std::string(10, '\0'), std::nullopt, 10},
        {"0000\x80M2TS\x01", std::nullopt, 10},  // not ASCII, still consumed
        {"short", std::nullopt, 0},              // too few bytes: nothing consumed
    };
    for (const Case& c : cases) {
        Parser parser(asBytes(c.bytes));
        EXPECT_EQ(parser.parseString(10), c.text) << c.bytes;
        // A failed read of five bytes must leave the parser short of its end, while an unusable
        // ten-byte text must still be passed over, so that the reads after it stay aligned.
        EXPECT_EQ(parser.atEnd(), c.consumed == c.bytes.size()) << c.bytes;
    }
}

TEST(AVCHDPlaylistSpanParser, SpansOfPlaylistBytes) {
    Playlist longItem{{{"00000M2TS", 1, 0x90}, {"00001M2TS", 6}}};
    Playlist cutShort{{{"00000M2TS", 1}, {"00001M2TS", 1, 4}}};
    // The item now holds 06 00 00 00 after its length. A ten-byte text does not fit, so nothing is
    // consumed for it and 06 is read as the connection: the item joins the span of 00000 and adds
    // no name.
    cutShort.items.back().clipText = std::string(1, '\x06');  // the byte after the length byte joins
    // An unusable text adds no name, but its item still counts as a connection. The first one
    // joins the empty opening span; 00001 opens the next, and 00002 joins that one across three
    // texts that are skipped: one with a slash, "..", and "M2TS", of which nothing is left once
    // the suffix is removed.
    Playlist badTexts{{{"0000\x80M2TS", 6}, {"00001M2TS", 1}, {"a/b", 6}, {"..", 6}, {"M2TS", 6}, {"00002MTS", 6}}};
    // Removing "MTS" from "MMTSTS" leaves "MTS", which is not searched again. "AM2TSMTS" becomes
    // "AM2TS" and then "A".
    Playlist splitNames{{{"MMTSTS", 1}, {"AM2TSMTS", 6}}};

    // Parsing starts with one open span. A first item with connection 1 opens another and leaves
    // "[]" in front, while a first item with 6 fills the open one. The cut at 65 leaves one byte
    // of the two-byte count, the cut at 69 one byte of the first item's length.
    const std::pair<std::string, std::string> cases[] = {
        {threeClips(), "[] [00000 00001] [00002]"},
        {cardPlaylist({{"00000M2TS", 6}, {"00001M2TS", 6}}), "[00000 00001]"},
        {playlistBytes({{{"00000M2TS", 6}}, "0100"}), "[00000]"},
        {playlistBytes(longItem), "[] [00000 00001]"},  // 0x90 puts the next item 146 bytes on
        {playlistBytes(cutShort), "[] [00000]"},
        {playlistBytes(badTexts), "[] [00001 00002]"},
        {playlistBytes(splitNames), "[] [MTS A]"},  // plain replacements, "MTS" first
        {"MPLX" + threeClips().substr(4), "invalidMPLFile"},
        {"0101" + threeClips().substr(4), "invalidMPLFile"},
        {"MPL", "invalidMPLFile"},
        {threeClips().substr(0, 65), "invalidMPLFile"},
        {playlistBytes({{}, "MPLS", 0}), "invalidMPLFile"},
        {playlistBytes({{{"00000M2TS", 6}}, "MPLS", 2}), "invalidMPLFile"},  // second item past the end
        {threeClips().substr(0, 69), "invalidMPLFile"},
    };
    for (const auto& [bytes, spans] : cases) EXPECT_EQ(read(bytes), spans) << spans;
}

TEST(AVCHDPlaylistSpanParser, StreamFilesLieBesideThePlaylistFolder) {
    // The temporary bytes are gone after this statement, and the spans are used beyond it.
    auto spans = AVCHDPlaylistSpanParser::parseMPLData(asBytes(threeClips()), kPlaylist);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[2], (AVCHDPlaylistSpanParser::Span{
                            FileURL::fromAbsolutePath("/Volumes/CARD/PRIVATE/AVCHD/BDMV/STREAM/00002")}));
}

TEST(AVCHDPlaylistSpanParser, ReadsOnlyRegularFilesOfBoundedSize) {
    testsupport::TempTree tree;
    const auto url = [&](std::string_view relative) { return FileURL::fromAbsolutePath(tree.path(relative).string()); };
    tree.writeFile("BDMV/PLAYLIST/00000.MPL", threeClips());
    EXPECT_EQ(describe(AVCHDPlaylistSpanParser::parseMPL(url("BDMV/PLAYLIST/00000.MPL"))), "[] [00000 00001] [00002]");

    // Exactly the maximum size is accepted and one byte more is refused. The zero padding adds no
    // spans, because the item count decides how many items are read.
    std::string largest = threeClips();
    largest.resize(AVCHDPlaylistSpanParser::maxPlaylistSize, '\0');
    tree.writeFile("BDMV/PLAYLIST/00001.MPL", largest);
    EXPECT_EQ(AVCHDPlaylistSpanParser::parseMPL(url("BDMV/PLAYLIST/00001.MPL")).size(), 3u);
    tree.writeFile("BDMV/PLAYLIST/00001.MPL", largest + '\0');
    EXPECT_THROW(AVCHDPlaylistSpanParser::parseMPL(url("BDMV/PLAYLIST/00001.MPL")), AVCHDPlaylistSpanParser::Failure);

    // Caught by hand to check the error code and that the message names the file, which
    // EXPECT_THROW cannot do.
    try {
        AVCHDPlaylistSpanParser::parseMPL(url("BDMV/PLAYLIST/missing.MPL"));
        ADD_FAILURE() << "a missing playlist was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("missing.MPL"), std::string::npos);
    }

    // A FIFO named like a playlist must not stall discovery; a folder is no playlist either.
    ASSERT_EQ(::mkfifo(tree.path("BDMV/PLAYLIST/00002.MPL").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here. std::system_error derives from std::runtime_error, so either kind of
    // refusal passes.
    EXPECT_THROW(AVCHDPlaylistSpanParser::parseMPL(url("BDMV/PLAYLIST/00002.MPL")), std::runtime_error);
    tree.makeFolder("BDMV/PLAYLIST/00003.MPL");
    const FileURL folder = FileURL::fromAbsolutePath(tree.path("BDMV/PLAYLIST/00003.MPL").string() + "/");
    EXPECT_THROW(AVCHDPlaylistSpanParser::parseMPL(folder), std::runtime_error);
}

TEST(AVCHDPlaylistSpanParser, PlaylistsOfTrees) {
    testsupport::TempTree tree;
    const std::string root = tree.root().string() + "/";
    tree.writeFile("A/BDMV/PLAYLIST/00000.MPL", threeClips());
    tree.writeFile("B/BDMV/PLAYLIST/00000.mpl", cardPlaylist({{"00009M2TS", 6}}));
    // Neither this text nor the next is a valid playlist, so reading one of them would print a
    // line and break the check for empty output. The lower-case folder and the extension .MPLS
    // rule them out, while .mpl in B is accepted.
    tree.writeFile("C/BDMV/playlist/00000.MPL", "not read at all");
    tree.writeFile("D/PLAYLIST/00000.MPLS", "not read either");

    const auto spansOf = [&](const std::vector<std::string>& paths, std::string& printed) {
        const nerith::FileRepresentation trees[] = {testsupport::memoryTree(root, paths)};
        testing::internal::CaptureStdout();
        auto spans = describe(AVCHDPlaylistSpanParser::parsePlaylist(trees));
        printed = testing::internal::GetCapturedStdout();
        return spans;
    };
    const std::vector<std::string> good = {"A/BDMV/PLAYLIST/00000.MPL", "B/BDMV/PLAYLIST/00000.mpl",
                                           "C/BDMV/playlist/00000.MPL", "D/PLAYLIST/00000.MPLS"};
    std::string printed;
    EXPECT_EQ(spansOf(good, printed), "[] [00000 00001] [00002] [00009]");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(spansOf({}, printed), "");

    // A resource-fork companion is no playlist; a broken playlist loses only its own spans
    // and its line names it.
    tree.writeFile("B/BDMV/PLAYLIST/._00000.MPL", std::string(4096, '\0'));
    tree.writeFile("A/BDMV/PLAYLIST/00001.MPL", std::string(4096, '\0'));
    std::vector<std::string> withBroken = good;
    // Placed between two good playlists, so [00009] in the result shows that reading goes on after
    // the broken one.
    withBroken.insert(withBroken.begin() + 1, "A/BDMV/PLAYLIST/00001.MPL");
    withBroken.push_back("B/BDMV/PLAYLIST/._00000.MPL");
    EXPECT_EQ(spansOf(withBroken, printed), "[] [00000 00001] [00002] [00009]");
    EXPECT_EQ(printed, "The playlist \"" + root + "A/BDMV/PLAYLIST/00001.MPL\" is not a valid playlist (invalidMPLFile)\n");

    // A playlist that cannot be read prints its error, control characters escaped.
    EXPECT_EQ(spansOf({"A/BDMV/PLAYLIST/0\n1.MPL"}, printed), "");
    EXPECT_EQ(printed, "The playlist \"" + root +
                           "A/BDMV/PLAYLIST/0\\n1.MPL\" could not be read: No such file or directory\n");
}

TEST(AVCHDPlaylistSpanParser, FuzzSeedCorpusComesFromTheWriter) {
    // KVOX_WRITE_FUZZ_SEEDS=1 writes the seeds anew; otherwise the committed ones must match.
    const std::filesystem::path folder = std::filesystem::path(KVOX_SOURCE_DIR) / "fuzz/corpus/avchd_playlist_fuzz";
    // Only the variable's presence counts: a value of 0 writes the seeds too. In that mode nothing
    // is compared.
    const bool write = std::getenv("KVOX_WRITE_FUZZ_SEEDS") != nullptr;
    for (const auto& [name, bytes] : fuzzSeeds()) {
        if (write) {
            std::ofstream(folder / name, std::ios::binary) << bytes;
            continue;
        }
        // A missing seed file reads as empty and fails the comparison, as no seed is empty. Binary
        // mode keeps the bytes unchanged on platforms that translate line ends.
        std::ifstream in(folder / name, std::ios::binary);
        std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(committed, bytes) << name;
    }
}
