/*
 * Runs conversions for tests and measures what they wrote. Conversion drives the engine's
 * converter to its finish on the calling thread, and convertByPath chooses between that and the
 * media module's converter, turning the errors of both into a test failure and false. The
 * remaining functions read outputs through ffprobe's JSON or decode their sound with ffmpeg, so
 * results are judged by tools outside the code under test.
 */
#include "support/ConversionRuns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <cmath>
#include <thread>

#include "platform/defaults/UserDefaults.h"
#include "NerithKit/conversion/FileConverter.h"
#include "NerithKit/conversion/TranscodePreset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/movieio/MovieFileReader.h"
#include "platform/movieio/MovieFileWriter.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "support/MediaFiles.h"
#include "support/MovieHeaders.h"
#include "support/ProcessRunner.h"
#include "support/SourceClipItems.h"

namespace testsupport {

// The item must not be null, as its metadata is read here. Defaults are loaded from /none, so the
// run does not depend on a user's own settings file. Video and sound settings are left to the
// caller, to be set before run.
Conversion::Conversion(std::shared_ptr<zado::QKZadoSourceClipItem> item, const std::string& destination,
                       int32_t outputType) {
    converter->setSourceClip(item);
    converter->setMetadata(item->metadata());
    converter->setDestinationURL(nerith::FileURL::fromAbsolutePath(destination));
    converter->setOutputType(outputType);
    converter->setDelegate(delegate);
    converter->setUserDefaults(std::make_shared<platform::UserDefaults>(platform::UserDefaults::fromFile("/none")));
}

void Conversion::run() {
    converter->start();
    // No time limit of its own: a case never goes on while its run is still going, and a run
    // that never finishes is a hang, which the test runner's timeout ends.
    while (delegate->calls == 0)
        if (platform::dispatch::mainQueue().drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop stops at the first finish it sees, but one drain may deliver more, and a converter
    // that finished twice would show 2 here.
    EXPECT_EQ(delegate->calls, 1);
    const int32_t type = converter->outputType();
    // Headers are checked only after a run without error. The error itself does not fail the test
    // here, so callers have to look at it.
    if (!converter->error() && (type == qkvk::kQKVKOutputQuickTime || type == qkvk::kQKVKOutputMPEG4))
        expectConsistentMovieHeaders(converter->destinationURL()->path());
}

std::shared_ptr<zado::QKZadoSourceClipItem> sourceItem(const std::filesystem::path& path, std::string timecode) {
    auto item = makeSourceClipItem(path.string());
    item->overrideTimecode =
        qkvk::QKVKTimeCodeDescription::timecodeWithString(timecode, nerith::fourCharCode("f25p"));
    return item;
}

std::vector<nlohmann::json> streamsOfType(const nlohmann::json& probe, const std::string& type) {
    std::vector<nlohmann::json> streams;
    // The probe is const, so [] can't add a missing key and "streams" must be present. A stream
    // without a codec_type compares as empty text and is passed over.
    for (const auto& stream : probe["streams"])
        if (stream.value("codec_type", "") == type) streams.push_back(stream);
    return streams;
}

std::optional<PictureAndSound> pictureAndSound(const std::string& path) {
    const auto probe = probeMedia(path);
    auto video = streamsOfType(probe, "video");
    auto audio = streamsOfType(probe, "audio");
    if (video.size() == 1 && audio.size() == 1) return PictureAndSound{std::move(video[0]), std::move(audio[0])};
    ADD_FAILURE() << path << " holds " << video.size() << " picture and " << audio.size() << " sound streams";
    return std::nullopt;
}

double seconds(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    // ffprobe writes times as text, so "12.480000" gives 12.48 and a JSON number counts as absent.
    // Text that doesn't start with a number makes stod throw.
    return found != object.end() && found->is_string() ? std::stod(found->get<std::string>()) : 0.0;
}

double firstAudible(const std::string& path, double threshold) {
    const auto probe = probeMedia(path);
    const auto video = streamsOfType(probe, "video");
    // Both start times are on the file's own clock, so their difference is how far into the file
    // the picture begins: 1.48 less 1.40 gives 0.08.
    const double videoStart = video.empty() ? 0.0 : seconds(video[0], "start_time") - seconds(probe["format"], "start_time");
    // The pan filter keeps the first channel alone. Setting first_pts to 0 fills a late start of
    // the sound with silence, so a sample's index gives its time in the file; without it a delayed
    // track would seem to start at once.
    const auto decoded = runProcess(
        "/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-v", "error", "-i", path, "-map", "0:a:0", "-af",
                            "pan=mono|c0=c0,aresample=first_pts=0", "-ar", "48000", "-f", "f32le", "-"});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.standardError;
    const auto* samples = reinterpret_cast<const float*>(decoded.standardOutput.data());
    const size_t count = decoded.standardOutput.size() / sizeof(float);
    // Sample 48000 is at 1 second, and with a picture starting at 0.08 the result is 0.92. Sound
    // that leads the picture gives a negative result.
    for (size_t i = 0; i < count; ++i)
        if (std::abs(samples[i]) >= threshold) return double(i) / 48000 - videoStart;
    ADD_FAILURE() << "no audible sample in " << path;
    // As negative results are possible, the recorded failure, not the -1, tells that nothing was
    // audible.
    return -1;
}

const ConversionPath kEveryConversionPath[4] = {
    {"copy", {}, {}},
    {"sound conversion", {}, {{zado::settingskey::audiocodec, int64_t(nerith::fourCharCode("lpcm"))}}},
    {"re-encode", {{zado::settingskey::videocodec, int64_t(nerith::fourCharCode("apcn"))}}, {}},
    {"module", {}, {}, true},
};

void PrintTo(const ConversionPath& path, std::ostream* out) { *out << path.name; }

bool convertByPath(const ConversionPath& path, const std::string& input, const std::string& output,
                   const std::filesystem::path& folder) {
    if (path.module) {
        const auto presetPath = folder / "preset.yaml";
        // The stream is a temporary that closes at the end of this statement, so the preset is
        // fully on disk before the next line reads it.
        std::ofstream(presetPath) << "name: Same\ncodec: h264\nformat: mov\ntargetBitrate: 300000\n";
        const auto preset = nerith::TranscodePreset::withContentsOf(nerith::FileURL::fromAbsolutePath(presetPath.string()));
        std::string error;
        auto reader = movieio::openMovieFile(input, error);
        if (!preset || !reader) {
            ADD_FAILURE() << error;
            return false;
        }
        // The module reports failure by throwing, the engine through error() after its run; both
        // become a failure and false, so callers need not know which path ran.
        try {
            nerith::FileConverter(reader, std::make_shared<movieio::MovieFileWriter>(output, preset->format), *preset)
                .process();
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
            return false;
        }
        return true;
    }
    // Settings have to be in place before run starts the converter. The copy path passes empty
    // ones.
    Conversion conversion(sourceItem(input), output, 0);
    conversion.converter->setVideoSettings(path.video);
    conversion.converter->setAudioSettings(path.audio);
    conversion.run();
    if (conversion.converter->error()) {
        ADD_FAILURE() << conversion.converter->error()->description();
        return false;
    }
    return true;
}

}  // namespace testsupport
