#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "Zado/QKZadoFileConverter.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "support/ConversionRuns.h"
#include "support/MediaFiles.h"
#include "support/SharedMedia.h"
#include "support/SourceClipItems.h"
#include "support/TestRows.h"

// Conversions of clips as phones record them: frames of 1/30 s at a time scale of 600 with one
// frame dropped each second (an average of 29 fps), a timecode track at 30 fps, AAC sound and
// a quarter-turn matrix; and a picture that starts after its sound.
using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::firstAudible;
using testsupport::seconds;
using testsupport::streamsOfType;

namespace {

// The 36 bytes of the first track header's matrix (the video's, as ffmpeg orders tracks).
size_t firstTrackMatrix(const std::string& movie) {
    const size_t header = movie.find("tkhd");
    // Version 0: flags, two dates, track ID, reserved, duration, reserved, layer, group, volume.
    return header == std::string::npos || movie[header + 4] != 0 ? std::string::npos : header + 44;
}

// How a phone clip is made: the frame each second that is dropped, a jitter of a tick less on
// every other frame (frames of 19 and 21/600 s), its length, the sound's rate and the time of a
// click in a quiet tone.
struct PhoneSource {
    const char* rate = "30";
    int dropped = 15;  // -1: none
    int jitter = 0;
    int seconds = 3;
    int sampleRate = 48000;
    double click() const { return seconds - 0.8; }
};

// 320×180 video with B-frames at a time scale of 600, its sound and a timecode track at 30 fps.
// FFmpeg 5.1 writes a matrix only on a copy, which cuts the last reordered frame to one tick:
// the matrix of such a copy is written into the original instead.
void makePhoneClip(testsupport::TempTree& tree, const std::string& name, const PhoneSource& source = {}) {
    const std::string video = "select='not(eq(mod(n\\,30)\\," + std::to_string(source.dropped) +
                              "))',settb=1/600,setpts=PTS-" + std::to_string(source.jitter) + "*mod(N\\,2)";
    const std::string click = std::to_string(source.click());
    const std::string sound = "aevalsrc=0.05*sin(2*PI*440*t)+if(between(t\\," + click + "\\," + click +
                              "+0.01)\\,0.8*sin(2*PI*1000*(t-" + click + "))\\,0):s=" +
                              std::to_string(source.sampleRate) + ":d=" + std::to_string(source.seconds);
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i",
                                  "testsrc2=s=320x180:r=" + std::string(source.rate) + ":d=" + std::to_string(source.seconds),
                                  "-f", "lavfi", "-i", sound, "-vf", video, "-fps_mode", "vfr", "-enc_time_base:v",
                                  "1/600", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                  "-video_track_timescale", "600", "-timecode", "01:00:00:00", name});
    testsupport::makeMedia(tree, {"-i", tree.path(name).string(), "-map", "0:v", "-c", "copy", "-metadata:s:v:0",
                                  "rotate=90", "turned.mov"});
    std::string movie = tree.readFile(name);
    const std::string turned = tree.readFile("turned.mov");
    const size_t at = firstTrackMatrix(movie), from = firstTrackMatrix(turned);
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(from, std::string::npos);
    movie.replace(at, 36, turned.substr(from, 36));
    tree.writeFile(name, movie);
}

// A source clip item that takes its metadata (the start timecode among it) from the file, as a
// conversion run gives it.
std::shared_ptr<QKZadoSourceClipItem> itemReadFrom(const std::filesystem::path& path) {
    auto item = testsupport::makeSourceClipItem(path.string());
    const auto reader = qkvk::QKVKMovieReader::movieReaderForSourceClip(item->clipitem());
    if (!reader) {
        ADD_FAILURE() << "no reader for " << path;
        return item;
    }
    item->setMetadata(reader->metadata());
    item->setMovieDuration(reader->movieDuration());
    return item;
}

Conversion converted(std::shared_ptr<QKZadoSourceClipItem> item, const std::string& output, const char* codec,
                     nerith::FourCharCode framerate = 0) {
    Conversion conversion(std::move(item), output, 0);
    QKZadoSettingsDictionary video;
    if (codec) video.insert_or_assign(settingskey::videocodec, int64_t(fourCharCode(codec)));
    if (framerate) video.insert_or_assign(settingskey::framerate, int64_t(framerate));
    if (!video.empty()) conversion.converter->setVideoSettings(video);
    conversion.run();
    return conversion;
}

double rational(const std::string& text) {
    const auto slash = text.find('/');
    const double den = std::stod(text.substr(slash + 1));
    return den == 0 ? 0 : std::stod(text.substr(0, slash)) / den;
}

// The quarter turn ffprobe reads from a stream's display matrix; 0 without one.
int rotationOf(const nlohmann::json& stream) {
    const auto list = stream.find("side_data_list");
    return list == stream.end() || list->empty() ? 0 : (*list)[0].value("rotation", 0);
}

// Where the first video stream ends, in seconds: its start plus its duration, which the
// sample table gives with the last frame's own duration.
double videoEnd(const std::string& path) {
    const auto video = streamsOfType(testsupport::probeMedia(path), "video");
    return video.empty() ? 0 : seconds(video[0], "start_time") + seconds(video[0]);
}

// The phone clips the conversions start from, by name.
const std::pair<const char*, PhoneSource> kPhoneSources[] = {
    {"phone.mov", {}},
    {"held.mov", {.dropped = 1}},  // the first frame lasts two
    {"jittered.mov", {.jitter = 1, .seconds = 4, .sampleRate = 44100}},
    {"ntsc.mov", {.rate = "30000/1001", .dropped = -1}},
};

// A conversion of one of the phone clips and what its output shows.
struct PhoneConversion {
    const char* name;
    const char* source;
    const char* codec;  // none: the video is copied
    nerith::FourCharCode framerate;
    double timecodeRate;
    const char* timecode;  // the same frame count at the output's rate
    double scale;          // output time ÷ source time
};

void PrintTo(const PhoneConversion& conversion, std::ostream* out) { *out << conversion.name; }

const PhoneConversion kPhoneConversions[] = {
    {"copied", "phone.mov", nullptr, 0, 30, "01:00:00:00", 1.0},
    {"ProRes", "phone.mov", "apcn", 0, 30, "01:00:00:00", 1.0},
    {"ProRes, first frame held", "held.mov", "apcn", 0, 30, "01:00:00:00", 1.0},
    {"ProRes at 50 fps, first frame held", "held.mov", "apcn", fourCharCode("f50p"), 50, "00:36:00:00", 0.6},
    {"jittered, copied", "jittered.mov", nullptr, 0, 30, "01:00:00:00", 1.0},
    {"jittered, ProRes", "jittered.mov", "apcn", 0, 30, "01:00:00:00", 1.0},
    {"jittered, ProRes at 25 fps", "jittered.mov", "apcn", fourCharCode("f25p"), 25, "01:12:00:00", 1.2},
    // FFmpeg counts the timecode track of 29.97 fps at 600 in 20 ticks: its own rate, 30.
    {"29.97 at 600, copied", "ntsc.mov", nullptr, 0, 30, "01:00:00:00", 1.0},
    {"29.97 at 600, ProRes", "ntsc.mov", "apcn", 0, 30, "01:00:00:00", 1.0},
};

}  // namespace

class QKZadoPhoneClip : public testsupport::MediaTest {};

class QKZadoPhoneClipConversion : public QKZadoPhoneClip, public testing::WithParamInterface<PhoneConversion> {};

// Copies, re-encodes and conforms keep the timecode track, the matrix, the picture's end and the
// sound in sync, on frames of exactly 1/30 s and on a phone's jittered ones.
TEST_P(QKZadoPhoneClipConversion, KeepsTheTimecodeTrackTheMatrixTheLastFrameAndTheSync) {
    const PhoneConversion& c = GetParam();
    const PhoneSource source = std::find_if(std::begin(kPhoneSources), std::end(kPhoneSources), [&](const auto& s) {
                                   return s.first == std::string(c.source);
                               })->second;
    // Made once per run for the conversions of the clip.
    const testsupport::SharedMedia clip(std::string("phone-clip-") + c.source,
                                        [&](testsupport::TempTree& made) { makePhoneClip(made, c.source, source); });
    ASSERT_FALSE(HasFailure());
    {
        const auto video = streamsOfType(testsupport::probeMedia(clip.path(c.source).string()), "video");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(rotationOf(video[0]), 90);
        ASSERT_NEAR(firstAudible(clip.path(c.source).string()), source.click(), 0.001);
    }
    const std::string output = tree.path(std::string(c.name) + ".mov").string();
    const Conversion conversion = converted(itemReadFrom(clip.path(c.source)), output, c.codec, c.framerate);
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto probe = testsupport::probeMedia(output);
    const auto video = streamsOfType(probe, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(rotationOf(video[0]), 90);
    const auto data = streamsOfType(probe, "data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]["codec_tag_string"], "tmcd");
    EXPECT_EQ(data[0].value("tags", nlohmann::json::object()).value("timecode", ""), c.timecode);
    EXPECT_NEAR(rational(data[0]["avg_frame_rate"]), c.timecodeRate, 1e-9);
    // The picture and the sound end where the source's do (within a jittered frame's tick
    // and a tick of the output); the click stays with its picture.
    const std::string from = clip.path(c.source).string();
    const double sound = seconds(streamsOfType(testsupport::probeMedia(from), "audio").at(0));
    EXPECT_NEAR(videoEnd(output), videoEnd(from) * c.scale, 2.0 / 600);
    EXPECT_NEAR(seconds(streamsOfType(probe, "audio").at(0)), sound * c.scale, 2.0 / 600);
    EXPECT_NEAR(firstAudible(output), source.click() * c.scale, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Conversions, QKZadoPhoneClipConversion, testing::ValuesIn(kPhoneConversions),
                         testsupport::RowNamed());

TEST_F(QKZadoPhoneClip, APictureAfterItsSoundKeepsItsPlaceAtItsRateAndAtANewOne) {
    // 25 fps video that starts 0.48 s into a sound whose tone starts with it.
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-f", "lavfi", "-i",
                                  "aevalsrc=if(gte(t\\,0.48)\\,0.5*sin(2*PI*1000*(t-0.48))\\,0):s=48000:d=2.48",
                                  "-filter_complex", "[0:v]setpts=PTS+0.48/TB[v]", "-map", "[v]", "-map", "1:a",
                                  "-fps_mode", "passthrough",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "late.mov"});
    const std::string source = tree.path("late.mov").string();
    ASSERT_NEAR(firstAudible(source), 0.0, 1.0 / 1000);
    struct Case {
        const char* name;
        nerith::FourCharCode framerate;
        double scale;  // output time ÷ source time
    };
    for (const Case& c : {Case{"at 25 fps", 0, 1.0}, Case{"at 50 fps", fourCharCode("f50p"), 0.5}}) {
        SCOPED_TRACE(c.name);
        const std::string output = tree.path(std::string(c.name) + ".mov").string();
        const Conversion conversion = converted(testsupport::sourceItem(source), output, "avc1", c.framerate);
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto probe = testsupport::probeMedia(output);
        const auto video = streamsOfType(probe, "video");
        const auto audio = streamsOfType(probe, "audio");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_NEAR(seconds(video[0], "start_time") - seconds(audio[0], "start_time"), 0.48 * c.scale, 0.001);
        // The tone starts with the first picture.
        EXPECT_NEAR(firstAudible(output), 0.0, 1.0 / 1000);
    }
}
