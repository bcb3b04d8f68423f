// End-to-end checks of the FFmpeg media layer on small files made with the ffmpeg tool: what
// the readers report must agree with ffprobe on the same files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"
#include "tests/support/FakeMediaLayer.h"
#include "tests/support/FifoRelease.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/MediaOnDemand.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TestRows.h"
#include "tests/support/TempTree.h"

namespace {

using namespace qkvk;
using nerith::FileURL;
using nerith::fourCharCode;
using nlohmann::json;

// Track types are asked for by these four-character codes, and the timecode tracks of QuickTime
// files come under a third one, "tmcd".
constexpr nerith::FourCharCode kVideo = fourCharCode("vide");
constexpr nerith::FourCharCode kSound = fourCharCode("soun");

// This source names no frame rate, so a recipe appends its own, as in ":r=25". Picture and tone
// both last one second, and the tests that join files count on that: two joined members must come
// to about 2.0 s.
const std::string kTestVideo = "testsrc2=s=320x180:d=1";
const std::string kTone = "sine=f=440:d=1:sample_rate=48000";

// Fixture shared by the plain tests and, through MediaCorpusFile, the parameterized ones. The
// files are held in a static member, so tests of one suite reuse what an earlier one made. A test
// must therefore not change a corpus file; those that need odd files of their own use a separate
// TempTree.
class MediaCorpus : public ::testing::Test {
protected:
    // The corpus's recipes; each file is made when a test first asks for it.
    static void SetUpTestSuite() {
        testsupport::useSourceTreeMetadataLookup();
        // Without both tools the corpus pointer stays null, which is the signal SetUp uses to skip
        // each test instead of letting it fail.
        if (!std::filesystem::exists("/usr/bin/ffmpeg") || !std::filesystem::exists("/usr/bin/ffprobe")) return;
        corpus_ = std::make_unique<testsupport::MediaOnDemand>();
        testsupport::MediaOnDemand& media = *corpus_;
        // 24000/1001 is about 23.976 frames per second. It is kept as a fraction so that the exact
        // frame duration, 1001 ticks at a time scale of 24000, can be checked later.
        const std::string rate2398 = kTestVideo + ":r=24000/1001";
        const std::string rate25 = kTestVideo + ":r=25";
        const std::string rate2997 = "testsrc2=s=320x180:d=2:r=30000/1001";
        // Profile 2 of prores_ks is the standard 422 flavour, expected later as "apcn". The
        // use_metadata_tags flag has the mov muxer write tags under the keys given here, which a
        // key such as reel_name needs in order to survive. MetadataCollectionsFromContainerTags
        // reads these tags back.
        media.add("prores2398.mov", {"-f",
                                     "lavfi",
                                     "-i",
                                     rate2398,
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     kTone,
                                     "-c:v",
                                     "prores_ks",
                                     "-profile:v",
                                     "2",
                                     "-c:a",
                                     "pcm_s24le",
                                     "-timecode",
                                     "01:00:00:00",
                                     "-movflags",
                                     "use_metadata_tags",
                                     "-metadata",
                                     "make=Kestrel",
                                     "-metadata",
                                     "model=K1",
                                     "-metadata",
                                     "reel_name=R001",
                                     "-metadata",
                                     "creation_time=2024-05-01T10:20:30Z"});
        media.add("h264_25.mov", {"-f", "lavfi", "-i", rate25, "-f", "lavfi", "-i", kTone, "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-timecode", "10:00:00:00"});
        // The semicolon asks for drop-frame counting. The start lies two frames before the full
        // hour, so that StartTimecodesOfEachFormat can step across a tenth minute.
        media.add("h264_2997df.mov",
                  {"-f", "lavfi", "-i", rate2997, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-timecode", "00:59:59;28"});
        media.add("plain.mp4", {"-f", "lavfi", "-i", rate25, "-f", "lavfi", "-i", kTone, "-c:v", "libx264", "-pix_fmt",
                                "yuv420p", "-c:a", "aac"});
        // The streams of plain.mp4 are copied without encoding, so the two files differ in the
        // rotation and not in their pictures. Asking for the path of plain.mp4 inside the recipe
        // makes that file first if no test has used it yet.
        media.add("rotated.mp4", [](testsupport::MediaOnDemand& media, const std::filesystem::path&) {
            testsupport::makeMedia(media.tree(), {"-i", media.path("plain.mp4").string(), "-c", "copy",
                                                  "-metadata:s:v:0", "rotate=90", "rotated.mp4"});
        });
        media.add("op1a.mxf", {"-f", "lavfi", "-i", rate25, "-f", "lavfi", "-i", kTone, "-c:v", "mpeg2video", "-c:a",
                               "pcm_s16le", "-timecode", "02:00:00:00"});
        // An OP-Atom file holds a single essence track, which is why the picture and each sound
        // channel get files of their own and the reader has to put them together as sidecars.
        media.add("atom_v.mxf",
                  {"-f", "lavfi", "-i", rate25, "-c:v", "mpeg2video", "-timecode", "03:00:00:00", "-f", "mxf_opatom"});
        // The audio edit rate of 25 matches the 25 frames per second of atom_v.mxf.
        for (const char* name : {"atom_a1.mxf", "atom_a2.mxf"})
            media.add(name, {"-f", "lavfi", "-i", kTone, "-c:a", "pcm_s24le", "-f", "mxf_opatom", "-mxf_audio_edit_rate",
                             "25"});
        // The M2TS mode writes 192-byte packets, a 4-byte prefix before each 188-byte transport
        // packet, as AVCHD cameras do. Both files come from one recipe, so a span of the two must
        // last exactly twice as long as one.
        for (const char* name : {"00000.MTS", "00001.MTS"})
            media.add(name, {"-f", "lavfi", "-i", kTestVideo + ":r=30000/1001", "-f", "lavfi", "-i", kTone, "-c:v",
                             "libx264", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
        // The picture is stored as 240x180 but flagged 16:9, so its pixels are not square: 180 *
        // 16 / 9 gives a display width of 320. A transport stream has no timecode track; the
        // MPEG-2 encoder puts the start timecode into the video stream itself.
        media.add("hdv.m2t", {"-f", "lavfi", "-i", "testsrc2=s=240x180:d=1:r=25", "-f", "lavfi", "-i", kTone, "-c:v",
                              "mpeg2video", "-aspect", "16:9", "-timecode", "04:00:00:00", "-c:a", "mp2", "-f", "mpegts"});
        // The DV encoder takes only fixed picture formats. 720x576 at 25 frames per second in
        // yuv420p is one of them, the PAL one, so size, rate and pixel format must change
        // together.
        media.add("clip.dv", {"-f",        "lavfi",       "-i",   "testsrc2=s=720x576:r=25:d=1",
                              "-f",        "lavfi",       "-i",   kTone,
                              "-pix_fmt",  "yuv420p",     "-c:v", "dvvideo",
                              "-c:a",      "pcm_s16le",   "-ac",  "2",
                              "-timecode", "05:00:00:00", "-f",   "dv"});
        // The tone is mono; "-ac 2" makes it stereo, which gives the channel layout and the frame
        // size checks something other than one channel to look at.
        media.add("sound.wav", {"-f", "lavfi", "-i", kTone, "-c:a", "pcm_s16le", "-ac", "2"});
        media.add("sound.aiff", {"-f", "lavfi", "-i", "sine=d=2:sample_rate=44100", "-c:a", "pcm_s16be"});
        // The mov muxer writes its index, the moov atom, after the media data by default. The
        // first half of the file therefore has media but no index, and no track can be described
        // from it.
        media.add("truncated.mov", [](testsupport::MediaOnDemand& media, const std::filesystem::path&) {
            const std::string whole = media.tree().readFile(media.path("h264_25.mov").filename().string());
            media.tree().writeFile("truncated.mov", whole.substr(0, whole.size() / 2));
        });
        media.add("text.mov", [](testsupport::MediaOnDemand& media, const std::filesystem::path&) {
            media.tree().writeFile("text.mov", "hello, I am not a movie\n");
        });
        // Eight MiB of zero bytes contain no 0x47 sync byte, so a file with a transport stream's
        // extension offers no packet to lock on to, however far it is searched.
        media.add("zeros.m2t", [](testsupport::MediaOnDemand& media, const std::filesystem::path&) {
            media.tree().writeFile("zeros.m2t", std::string(8 << 20, '\0'));
        });
    }
    static void TearDownTestSuite() { corpus_.reset(); }

    void SetUp() override {
        if (!corpus_) GTEST_SKIP() << "ffmpeg and ffprobe are needed for the media corpus";
    }

    // The file is made here if it has a recipe and no test has asked for it before. Tests also
    // pass names without a recipe, absent.mov and missing.mxf, and rely on getting a path at which
    // there is no file.
    static FileURL url(const std::string& name) { return FileURL::fromAbsolutePath(corpus_->path(name).string()); }

    // Durations, sample rates and frame rates arrive as JSON strings, while widths, heights and
    // channel counts are numbers, so callers convert each accordingly. Output that is not JSON
    // makes the parser throw, which fails the test.
    static json probe(const std::string& name) {
        const auto result = testsupport::runProcess(
            "/usr/bin/ffprobe", {"-v", "error", "-of", "json", "-show_format", "-show_streams", corpus_->path(name)});
        return json::parse(result.standardOutput);
    }

    // Returns null when the file can't be read. The clip item is made here and not handed out, so
    // a test that wants to look at the clip's error has to build the clip itself.
    static std::shared_ptr<QKVKMovieReader> open(const std::string& name) {
        return QKVKMovieReader::movieReaderForSourceClip(QKVKClipItem::clipItemWithURL(url(name)));
    }

    // An empty string means that the file has no timecode, so a test can compare the result
    // directly in both cases.
    static std::string timecodeText(const QKVKMovieReader& reader) {
        const auto best = reader.metadata()->getBestValueForCommonKey("timecode");
        return best ? best->valueAsString() : "";
    }

    static inline std::unique_ptr<testsupport::MediaOnDemand> corpus_;
};

// A track's duration counts ticks of its own time scale, so tracks can be compared with each other
// or with ffprobe only after this division.
double seconds(const QKVKMovieReaderTrack& track) { return static_cast<double>(track.duration()) / track.timeScale(); }

// Reads a rate in ffprobe's form of two numbers with a slash between them: "30000/1001" gives
// about 29.97 and "25/1" gives 25. The slash must be there.
double rational(const std::string& text) {
    const auto slash = text.find('/');
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// Only regular files are opened, and a FIFO, also behind a link, is refused without waiting
// for a writer: the clip gets its error and the other clips are unaffected.
TEST_F(MediaCorpus, OnlyRegularFilesAreOpened) {
    testsupport::TempTree tree;
    testsupport::FifoRelease fifo(tree.path("pipe.mov"), std::chrono::seconds(5));
    tree.makeSymlink("link.MTS", tree.path("pipe.mov"));
    tree.makeFolder("folder.mp4");
    // A FIFO, a link to it and a folder, each under a movie's extension, so the name alone can't
    // be what turns them away.
    for (const char* name : {"pipe.mov", "link.MTS", "folder.mp4"}) {
        const auto clip = QKVKClipItem::clipItemWithURL(FileURL::fromAbsolutePath(tree.path(name).string()));
        EXPECT_FALSE(QKVKMovieReader::movieReaderForSourceClip(clip)) << name;
        ASSERT_TRUE(clip->error()) << name;
        EXPECT_EQ(clip->error()->code, -11) << name;
    }
    // A FIFO as a sidecar audio file is left out like any unreadable sidecar.
    const auto atom = QKVKMXFClipItem::clipItemWithURL(url("atom_v.mxf"));
    // The FIFO comes before the good sidecar on purpose: if it blocked or ended the loop over the
    // sidecars, atom_a1.mxf would not be reached and the count of sound tracks below would be 0
    // instead of 1.
    atom->setSidecarURLs({FileURL::fromAbsolutePath(tree.path("pipe.mov").string()), url("atom_a1.mxf")});
    const auto withSidecars = QKVKMovieReader::movieReaderForSourceClip(atom);
    ASSERT_TRUE(withSidecars);
    EXPECT_EQ(withSidecars->findTracksOfType(kSound).size(), 1u);
    // A refusal that waits for a writer would still end in a refusal once the FIFO is released, so
    // the checks above could pass. This one tells a prompt refusal from a late one.
    EXPECT_FALSE(fifo.released()) << "opening blocked on the FIFO";
    EXPECT_TRUE(open("plain.mp4"));
}

// Every file of the corpus against ffprobe: tracks, sizes, codes, rates and durations.
class MediaCorpusFile : public MediaCorpus, public testing::WithParamInterface<const char*> {};

// Tracks and ffprobe's streams are compared by position, so the reader must keep the container's
// stream order as well as report the right values.
TEST_P(MediaCorpusFile, ReaderAgreesWithFFprobe) {
    const std::string name = GetParam();
    const auto reader = open(name);
    ASSERT_TRUE(reader);
    const json probed = probe(name);
    std::vector<json> expected;
    // Of the data streams only QuickTime timecode tracks are expected from the reader; others are
    // dropped from the list before the counts are compared. The default value covers streams for
    // which ffprobe gives no tag.
    for (const json& stream : probed["streams"])
        if (stream["codec_type"] != "data" || stream.value("codec_tag_string", "") == "tmcd")
            expected.push_back(stream);
    const auto tracks = reader->tracks();
    ASSERT_EQ(tracks.size(), expected.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        const json& stream = expected[i];
        const QKVKMovieReaderTrack& track = *tracks[i];
        // ffprobe leaves the duration out for streams where it knows none; the movie's duration is
        // still checked at the end.
        if (stream.contains("duration")) {
            EXPECT_NEAR(seconds(track), std::stod(stream["duration"].get<std::string>()), 0.002);
        }
        if (stream["codec_type"] == "video") {
            ASSERT_EQ(track.mediaType(), kVideo);
            const auto video = std::dynamic_pointer_cast<const QKVKVideoDescription>(track.trackMediaDescription());
            ASSERT_TRUE(video);
            EXPECT_EQ(video->encodedSize.width, stream["width"].get<int>());
            EXPECT_EQ(video->encodedSize.height, stream["height"].get<int>());
            const std::string tag = stream["codec_tag_string"];
            // ffprobe prints bytes of a tag that aren't printable as numbers in brackets, so a
            // stream without a real four-character code shows as a longer text such as
            // "[0][0][0][0]". Only tags of exactly four characters can be compared with the
            // reader's code.
            if (tag.size() == 4) {
                EXPECT_EQ(NSStringFromFourCC(video->codec), tag);
            }
            // One frame's length must be the inverse of the average rate: for prores2398.mov 1001
            // / 24000 on the left and 1 / (24000 / 1001) on the right. The tolerance leaves room
            // for rounding in the division, not for a rounded frame rate such as 23.98.
            EXPECT_NEAR(static_cast<double>(video->sampleDuration) / track.timeScale(),
                        1.0 / rational(stream["avg_frame_rate"]), 1e-9);
            EXPECT_NE(video->framerate, 0u);
        } else if (stream["codec_type"] == "audio") {
            ASSERT_EQ(track.mediaType(), kSound);
            const auto audio = std::dynamic_pointer_cast<const QKVKAudioDescription>(track.trackMediaDescription());
            ASSERT_TRUE(audio);
            EXPECT_EQ(audio->asbd.sampleRate, std::stod(stream["sample_rate"].get<std::string>()));
            EXPECT_EQ(audio->asbd.channelsPerFrame, stream["channels"].get<uint32_t>());
            EXPECT_NE(audio->asbd.formatID, 0u);
        } else {
            EXPECT_EQ(track.mediaType(), fourCharCode("tmcd"));
        }
    }
    // The tolerance is wider than the 2 ms allowed for a track, yet still half a frame at 25
    // frames per second (0.04 s), so a frame too many or too few is noticed.
    EXPECT_NEAR(reader->movieDuration().seconds(), std::stod(probed["format"]["duration"].get<std::string>()),
                0.02);
}

// Left out are files that repeat a listed recipe (atom_a2.mxf, 00001.MTS), the rotated copy of
// plain.mp4, and those made to be unreadable.
INSTANTIATE_TEST_SUITE_P(Files, MediaCorpusFile,
                         testing::Values("prores2398.mov", "h264_25.mov", "h264_2997df.mov", "plain.mp4", "op1a.mxf",
                                         "atom_v.mxf", "atom_a1.mxf", "00000.MTS", "hdv.m2t", "clip.dv", "sound.wav",
                                         "sound.aiff"),
                         testsupport::RowNamed());

TEST_F(MediaCorpus, StartTimecodesOfEachFormat) {
    struct Case {
        const char* file;
        const char* timecode;
        const char* rate;
    };
    // The rate is the timecode's own code and need not equal the picture's: the drop-frame file
    // gives "f30i" here, while the video of 00000.MTS, also at 30000/1001, is described as "f299".
    for (const Case& c : {Case{"prores2398.mov", "01:00:00:00", "f239"}, Case{"h264_25.mov", "10:00:00:00", "f25p"},
                          Case{"h264_2997df.mov", "00:59:59;28", "f30i"}, Case{"op1a.mxf", "02:00:00:00", "f25p"},
                          Case{"atom_v.mxf", "03:00:00:00", "f25p"}, Case{"hdv.m2t", "04:00:00:00", "f25p"},
                          Case{"clip.dv", "05:00:00:00", "f25p"}}) {
        SCOPED_TRACE(c.file);
        const auto reader = open(c.file);
        ASSERT_TRUE(reader);
        const auto best = reader->metadata()->getBestValueForCommonKey("timecode");
        ASSERT_TRUE(best);
        // The metadata value must hold a timecode description and not a text that looks like one,
        // since the frame rate and the frame arithmetic below depend on it.
        const auto* timecode = std::get_if<QKVKTimeCodeDescription>(&best->metadataValue());
        ASSERT_TRUE(timecode);
        EXPECT_EQ(timecode->timecodeString(), c.timecode);
        EXPECT_EQ(NSStringFromFourCC(timecode->framerate()), c.rate);
    }
    // Drop-frame counting: no frame numbers are skipped at a tenth minute.
    const auto dropFrame = open("h264_2997df.mov")->metadata()->getBestValueForCommonKey("timecode");
    ASSERT_TRUE(dropFrame);
    // Two frames on from 00:59:59;28 are ;29 and then the full hour at ;00. At a minute not
    // divisible by ten, drop-frame counting would skip ;00 and ;01 and the same step would end at
    // ;02.
    EXPECT_EQ(std::get<QKVKTimeCodeDescription>(dropFrame->metadataValue()).timecodeOffset(2).timecodeString(),
              "01:00:00;00");
    // This file was made without a timecode, and the reader must not invent one such as
    // 00:00:00:00.
    EXPECT_EQ(timecodeText(*open("plain.mp4")), "");
}

TEST_F(MediaCorpus, MetadataCollectionsFromContainerTags) {
    const auto metadata = open("prores2398.mov")->metadata();
    ASSERT_TRUE(metadata);
    // The tag written as reel_name is found under the common key "reel", so this also covers the
    // mapping from container keys to common ones.
    for (const auto& [common, value] : {std::pair{"reel", "R001"}, {"make", "Kestrel"}, {"model", "K1"}}) {
        const auto best = metadata->getBestValueForCommonKey(common);
        ASSERT_TRUE(best) << common;
        EXPECT_EQ(best->valueAsString(), value);
    }
    // The second argument limits the search to the container's own key space, because the streams
    // carry the same date too.
    const auto created = metadata->getBestValueForCommonKey("creationdate", "format");
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->isDateTimeType());
    // 2024-05-01T10:20:30Z in seconds since 1970; a date read as local time would be off by the
    // zone's whole offset.
    EXPECT_DOUBLE_EQ(created->dateValue()->unixSeconds(), 1714558830.0);
    // The video, audio and timecode streams repeat the creation date in their own key space.
    const auto collection = metadata->getCollectionForCommonKey("creationdate");
    ASSERT_TRUE(collection);
    EXPECT_GE(collection->metadataItems.size(), 2u);
    // Several streams may state the timecode, and equal values must not count as a conflict.
    EXPECT_FALSE(metadata->getCollectionForCommonKey("timecode")->inConflict());

    // FFmpeg writes the "rotate" tag 90 as a counterclockwise quarter turn: clockwise, 270.
    const auto rotation = open("rotated.mp4")->metadata()->getBestValueForCommonKey("rotation");
    ASSERT_TRUE(rotation);
    // The comparison covers the type as well as the number: the rotation has to be stored as a
    // 64-bit integer, so 270 as text or as a floating-point value would fail.
    EXPECT_EQ(rotation->metadataValue(), QKMetadataValue(int64_t{270}));
    // An unrotated file has no rotation entry at all, which differs from an entry of 0.
    EXPECT_FALSE(open("plain.mp4")->metadata()->getCollectionForCommonKey("rotation"));
}

TEST_F(MediaCorpus, DescriptionsOfCodecsAndAudio) {
    const auto prores = open("prores2398.mov");
    const auto video =
        std::dynamic_pointer_cast<const QKVKVideoDescription>(prores->findTrackOfType(kVideo)->trackMediaDescription());
    EXPECT_EQ(NSStringFromFourCC(video->codec), "apcn");
    EXPECT_EQ(QKVKMediaDescriptionUtils::codecNameForFourCC(video->codec), "Apple ProRes 422");
    EXPECT_EQ(prores->findTrackOfType(kVideo)->timeScale(), 24000);
    EXPECT_EQ(video->sampleDuration, 1001);

    const auto m2t = std::dynamic_pointer_cast<const QKVKVideoDescription>(
        open("hdv.m2t")->findTrackOfType(kVideo)->trackMediaDescription());
    // Transport streams carry no four-character codes, so the reader has to supply one from the
    // codec; the same goes for "avc1" of the MTS file below.
    EXPECT_EQ(NSStringFromFourCC(m2t->codec), "mp2v");
    EXPECT_EQ(m2t->encodedSize.width, 240);
    // Width is scaled from 240 to 320 by the 4:3 pixel shape while the height stays at 180, so
    // encoded and display sizes must be kept apart.
    EXPECT_EQ(m2t->displaySize.width, 320);
    EXPECT_EQ(m2t->displaySize.height, 180);

    const auto dv = std::dynamic_pointer_cast<const QKVKVideoDescription>(
        open("clip.dv")->findTrackOfType(kVideo)->trackMediaDescription());
    EXPECT_EQ(NSStringFromFourCC(dv->codec), "dvcp");
    EXPECT_EQ(QKVKMediaDescriptionUtils::codecNameForFourCC(dv->codec), "DV PAL");
    // 576 lines at 4:3 give 576 * 4 / 3 = 768, against 720 stored pixels per line.
    EXPECT_EQ(dv->displaySize.width, 768);

    const auto mts = std::dynamic_pointer_cast<const QKVKVideoDescription>(
        open("00000.MTS")->findTrackOfType(kVideo)->trackMediaDescription());
    EXPECT_EQ(NSStringFromFourCC(mts->codec), "avc1");
    EXPECT_EQ(NSStringFromFourCC(mts->framerate), "f299");

    // The reader is a temporary and is gone when this returns; the shared pointer keeps the
    // description alive. The file named must have a sound track, as the result of the search is
    // used unchecked.
    auto audioOf = [&](const std::string& name) {
        return std::dynamic_pointer_cast<const QKVKAudioDescription>(
            open(name)->findTrackOfType(kSound)->trackMediaDescription());
    };
    const auto wav = audioOf("sound.wav");
    EXPECT_EQ(wav->channelLayout.layoutTag, QKVKChannelLayout::kStereo);
    EXPECT_EQ(QKVKMediaDescriptionUtils::descriptionForASBD(wav->asbd),
              "Linear PCM, 16-bit little-endian signed integer, 2 channels, 48000 Hz");
    // Two channels of 16 bits each: 2 * 2 = 4 bytes per frame.
    EXPECT_EQ(wav->asbd.bytesPerFrame, 4u);
    EXPECT_EQ(QKVKMediaDescriptionUtils::descriptionForASBD(audioOf("sound.aiff")->asbd),
              "Linear PCM, 16-bit big-endian signed integer, 1 channel, 44100 Hz");
    EXPECT_EQ(QKVKMediaDescriptionUtils::descriptionForASBD(audioOf("plain.mp4")->asbd), "AAC, 1 channel, 48000 Hz");
}

TEST_F(MediaCorpus, SpanPlaysItsFilesBackToBack) {
    const auto single = open("00000.MTS");
    // The clip's own file comes first in the span, and the join URLs follow it.
    auto span = QKVKMTSClipItem::clipItemWithURL(url("00000.MTS"));
    span->setJoinURLs({url("00001.MTS")});
    const auto joined = QKVKMovieReader::movieReaderForSourceClip(span);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->tracks().size(), single->tracks().size());
    EXPECT_NEAR(joined->movieDuration().seconds(), 2 * single->movieDuration().seconds(), 1e-6);
    // In ticks the sum must be exact, track by track; the comparison in seconds above allows for
    // rounding.
    for (size_t i = 0; i < single->tracks().size(); ++i)
        EXPECT_EQ(joined->tracks()[i]->duration(), 2 * single->tracks()[i]->duration());
}

TEST_F(MediaCorpus, OPAtomVideoTakesItsSidecarAudio) {
    auto clip = QKVKMXFClipItem::clipItemWithURL(url("atom_v.mxf"));
    // The last sidecar doesn't exist. It is passed over, leaving two sound tracks and no error on
    // the clip, whereas an unreadable member of a span makes the whole clip fail.
    clip->setSidecarURLs({url("atom_a1.mxf"), url("atom_a2.mxf"), url("missing.mxf")});
    const auto reader = QKVKMovieReader::movieReaderForSourceClip(clip);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->findTracksOfType(kVideo).size(), 1u);
    EXPECT_EQ(reader->findTracksOfType(kSound).size(), 2u);
    EXPECT_EQ(timecodeText(*reader), "03:00:00:00");
    EXPECT_FALSE(clip->error());
}

TEST_F(MediaCorpus, TimelineJoinsMembersAndAppliesTrims) {
    auto timeline = QKVKTimelineClipItem::make();
    timeline->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(url("h264_25.mov")));
    timeline->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(url("plain.mp4")));
    // A timeline goes by the URL of its first member, and the timecode checked below is the first
    // member's as well.
    EXPECT_EQ(timeline->clipURL(), url("h264_25.mov"));
    const auto whole = QKVKMovieReader::movieReaderForSourceClip(timeline);
    ASSERT_TRUE(whole);
    EXPECT_NEAR(whole->movieDuration().seconds(), 2.0, 0.01);
    EXPECT_EQ(timecodeText(*whole), "10:00:00:00");

    // Both trims are times on the joined timeline, not amounts to cut off: from 0.5 s to 1.5 s
    // leaves 1.0 s. The range crosses the join at about 1 s, so part of each member is used. They
    // take effect in a reader opened after they are set.
    timeline->setTrimStart(QKVKMediaTime::make(1, 2));
    timeline->setTrimEnd(QKVKMediaTime::make(3, 2));
    const auto trimmed = QKVKMovieReader::movieReaderForSourceClip(timeline);
    EXPECT_NEAR(trimmed->movieDuration().seconds(), 1.0, 1e-9);
    EXPECT_NEAR(seconds(*trimmed->findTrackOfType(kVideo)), 1.0, 1e-9);
}

TEST_F(MediaCorpus, UnreadableFilesGiveNoReaderAndAFatalClipError) {
    // Four ways to fail: a movie without its index, text under a movie's name, no file at all, and
    // a stream without a single packet. The caller sees one and the same error for them.
    for (const std::string name : {"truncated.mov", "text.mov", "absent.mov", "zeros.m2t"}) {
        SCOPED_TRACE(name);
        auto clip = QKVKClipItem::clipItemWithURL(url(name));
        EXPECT_FALSE(QKVKMovieReader::movieReaderForSourceClip(clip));
        ASSERT_TRUE(clip->error());
        EXPECT_EQ(clip->error()->domain, "QKZadoClipFatal");
        EXPECT_EQ(clip->error()->code, -11);
    }
    // A missing span member makes the whole span unreadable.
    auto span = QKVKM2TClipItem::clipItemWithURL(url("hdv.m2t"));
    // The first member is readable and the second exists but holds plain text, so the failure can
    // only come from the joined file; the error is still set on the span's clip.
    span->setJoinURLs({url("text.mov")});
    EXPECT_FALSE(QKVKMovieReader::movieReaderForSourceClip(span));
    EXPECT_EQ(span->error()->domain, "QKZadoClipFatal");
}

TEST_F(MediaCorpus, CameraRawClipsHaveNoTracks) {
    // The essence is never handed to FFmpeg, whatever the file holds.
    const auto r3d = QKVKR3DClipItem::clipItemWithURL(url("h264_25.mov"));
    const auto reader = QKVKMovieReader::movieReaderForSourceClip(r3d);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->tracks().empty());
    EXPECT_FALSE(r3d->error());
}

}  // namespace
