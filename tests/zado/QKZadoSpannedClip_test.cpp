#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "support/ConversionRuns.h"
#include "support/MediaFiles.h"
#include "support/ProcessRunner.h"

// A recording spanned over two chapter files, each encoded on its own (H.264 with B-frames, AAC
// whose edit list hides the encoder's priming, so that the first chapter's last packet lasts 768
// samples), joined as discovery joins them: copied or re-encoded, whole or trimmed across the
// join, it is one movie with the chapters' frames and its sound in place.
using testsupport::Conversion;
using testsupport::decodedFrames;
using testsupport::firstAudible;
using testsupport::hashesIn;
using testsupport::runProcess;
using testsupport::TempTree;

namespace {

constexpr int kChapterFrames = 50;  // 2 s at 25 frames per second
constexpr int kRate = 48000;

// Four seconds of 160×90 video with a sound that is silent until 2.1 s (just after the join) and
// then a 1 kHz tone, as two chapters of 2 s, each encoded on its own.
void makeChapters(TempTree& tree) {
    const std::string picture = "testsrc2=s=160x90:r=25:d=4";
    const std::string sound = "aevalsrc=if(gte(t\\,2.1)\\,0.5*sin(2*PI*1000*(t-2.1))\\,0):s=48000:d=4";
    const char* names[] = {"span/GOPR0001.MP4", "span/GP010001.MP4"};
    for (int chapter = 0; chapter < 2; ++chapter) {
        const std::string first = std::to_string(chapter * kChapterFrames);
        const std::string last = std::to_string((chapter + 1) * kChapterFrames);
        const std::string firstSample = std::to_string(chapter * 2 * kRate);
        const std::string lastSample = std::to_string((chapter + 1) * 2 * kRate);
        testsupport::makeMedia(
            tree, {"-f", "lavfi", "-i", picture + ",trim=start_frame=" + first + ":end_frame=" + last + ",setpts=PTS-STARTPTS",
                   "-f", "lavfi", "-i",
                   sound + ",atrim=start_sample=" + firstSample + ":end_sample=" + lastSample + ",asetpts=PTS-STARTPTS",
                   "-c:v", "libx264", "-g", "12", "-bf", "3", "-pix_fmt", "yuv420p", "-c:a", "aac", names[chapter]});
    }
}

// The pictures of the file's first video stream as 8-bit grey, in presentation order.
std::vector<std::string> greyPictures(const std::string& path) {
    const auto result = runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                                       "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    constexpr size_t kBytes = 160 * 90;
    std::vector<std::string> pictures;
    for (size_t at = 0; at + kBytes <= result.standardOutput.size(); at += kBytes)
        pictures.push_back(result.standardOutput.substr(at, kBytes));
    return pictures;
}

// The index of the source picture that the picture is closest to.
size_t closestPicture(const std::string& picture, const std::vector<std::string>& sources) {
    size_t closest = 0;
    long best = std::numeric_limits<long>::max();
    for (size_t i = 0; i < sources.size(); ++i) {
        long difference = 0;
        for (size_t b = 0; b < picture.size() && b < sources[i].size(); ++b)
            difference += std::labs(long(static_cast<unsigned char>(picture[b])) - static_cast<unsigned char>(sources[i][b]));
        if (difference < best) best = difference, closest = i;
    }
    return closest;
}

struct SoundPacket {
    int64_t pts;
    int64_t duration;
};

// The file's first audio stream's packets, in its time base, in file order.
std::vector<SoundPacket> soundPackets(const std::string& path) {
    const auto result = runProcess("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                        "packet=pts,duration", "-of", "csv=p=0", path});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    std::vector<SoundPacket> packets;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        SoundPacket packet{};
        if (std::sscanf(line.c_str(), "%ld,%ld", &packet.pts, &packet.duration) == 2) packets.push_back(packet);
    }
    return packets;
}

}  // namespace

// The recording's frames [firstFrame, endFrame), the whole of it or a range across the join.
struct Range {
    int firstFrame;
    int endFrame;
    double start() const { return firstFrame / 25.0; }
};
constexpr Range kRanges[] = {{0, 100}, {40, 70}};

class QKZadoSpannedClip : public testsupport::MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        if (IsSkipped()) return;
        makeChapters(tree);
        for (const char* name : {"GOPR0001.MP4", "GP010001.MP4"})
            chapters.push_back(tree.path(std::string("span/") + name).string());
        // The tone's onset in the second chapter, as ffmpeg decodes it: 0.1 s after its first frame.
        onset = firstAudible(chapters[1]);
        ASSERT_NEAR(onset, 0.1, 0.002);
    }

    // The span as discovery joins it (a timeline of the chapters), converted into QuickTime: copied,
    // or re-encoded to ProRes 422 and linear PCM. Empty when the conversion failed.
    std::string convert(const Range& range, bool reencoded) {
        auto timeline = qkvk::QKVKTimelineClipItem::make();
        for (const auto& chapter : chapters)
            timeline->addSourceClipToTimeline(qkvk::QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(chapter)));
        auto item = testsupport::sourceItem(chapters[0]);
        item->setClipitem(timeline);
        if (range.firstFrame > 0 || range.endFrame < 100) {
            item->setTrimStart(qkvk::QKVKMediaTime::make(range.firstFrame, 25));
            item->setTrimEnd(qkvk::QKVKMediaTime::make(range.endFrame, 25));
        }
        const std::string output = tree.path((reencoded ? "reencoded-" : "copied-") +
                                             std::to_string(range.firstFrame) + ".mov").string();
        Conversion conversion(item, output, 0);
        if (reencoded) {
            conversion.converter->setVideoSettings(
                zado::QKZadoSettingsDictionary{{zado::settingskey::videocodec, int64_t(nerith::fourCharCode("apcn"))}});
            conversion.converter->setAudioSettings(
                zado::QKZadoSettingsDictionary{{zado::settingskey::audiocodec, int64_t(nerith::fourCharCode("lpcm"))}});
        }
        conversion.run();
        if (const auto& error = conversion.converter->error()) {
            ADD_FAILURE() << error->description();
            return {};
        }
        return output;
    }

    // Where the tone after the join lies in an output of the range, as in the chapter.
    double onsetIn(const Range& range) const { return 2.0 + onset - range.start(); }

    std::vector<std::string> chapters;
    double onset = 0;
};

TEST_F(QKZadoSpannedClip, CopyShowsTheChaptersFramesAndTimesItsSoundAsTheyDo) {
    std::vector<std::string> hashes;
    for (const auto& chapter : chapters)
        for (const auto& hash : hashesIn(decodedFrames(chapter), 0, 2)) hashes.push_back(hash);
    ASSERT_EQ(hashes.size(), 100u);
    for (const Range& range : kRanges) {
        SCOPED_TRACE(range.firstFrame);
        const std::string output = convert(range, false);
        if (output.empty()) continue;
        const auto frames = decodedFrames(output);
        std::vector<std::string> shown;
        for (const auto& frame : frames) shown.push_back(frame.hash);
        EXPECT_EQ(shown, std::vector<std::string>(hashes.begin() + range.firstFrame, hashes.begin() + range.endFrame));
        EXPECT_NEAR(frames.empty() ? -1 : frames.front().time, 0.0, 1e-6);

        // Every packet is timed as in its chapter: the second chapter's sound starts at the join,
        // right after the first chapter's short last packet; its priming is left out.
        const auto packets = soundPackets(output);
        const int64_t join = std::llround((2.0 - range.start()) * kRate);
        size_t at = 0;
        while (at < packets.size() && packets[at].pts < join) ++at;
        ASSERT_TRUE(at > 0 && at < packets.size());
        EXPECT_EQ(packets[at].pts, join);
        EXPECT_EQ(packets[at - 1].pts + packets[at - 1].duration, join);
        EXPECT_EQ(packets[at - 1].duration, 768);
        // ffmpeg decodes that packet into a whole frame of 1024 samples, so there the sound after
        // the join plays 256 samples (5.3 ms) late, as when it decodes the two chapters one after
        // the other.
        EXPECT_NEAR(firstAudible(output), onsetIn(range) + 256.0 / kRate, 0.001);
    }
}

TEST_F(QKZadoSpannedClip, ReencodeHoldsTheChaptersFramesWithTheSoundInPlace) {
    std::vector<std::string> sources;
    for (const auto& chapter : chapters)
        for (auto& picture : greyPictures(chapter)) sources.push_back(std::move(picture));
    ASSERT_EQ(sources.size(), 100u);
    for (const Range& range : kRanges) {
        SCOPED_TRACE(range.firstFrame);
        const std::string output = convert(range, true);
        if (output.empty()) continue;
        const auto frames = decodedFrames(output);
        EXPECT_NEAR(frames.empty() ? -1 : frames.front().time, 0.0, 1e-6);
        const auto pictures = greyPictures(output);
        std::vector<size_t> shown, expected;
        for (const auto& picture : pictures) shown.push_back(closestPicture(picture, sources));
        for (int frame = range.firstFrame; frame < range.endFrame; ++frame) expected.push_back(frame);
        EXPECT_EQ(shown, expected);
        // The first chapter's last packet decodes to a whole frame, cut to the packet's 768 samples.
        EXPECT_NEAR(firstAudible(output), onsetIn(range), 0.001);
    }
}
