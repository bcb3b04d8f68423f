#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Zado/QKZadoFileConverter.h"
#include "Zado/QKZadoSettingsDictionary.h"
#include "Zado/QKZadoSourceClipItem.h"

namespace testsupport {

// A file converter run of one source clip into one output, with a delegate that counts the
// finish calls.
struct Conversion {
    struct Finished : zado::QKZadoConverterDelegate {
        int calls = 0;
        void fileConverterFinishedWriting(zado::QKZadoFileConverter&) override { ++calls; }
    };

    std::shared_ptr<zado::QKZadoFileConverter> converter = zado::QKZadoFileConverter::make();
    std::shared_ptr<Finished> delegate = std::make_shared<Finished>();

    Conversion(std::shared_ptr<zado::QKZadoSourceClipItem> item, const std::string& destination, int32_t outputType);
    // Starts the run and drains the main queue until it finishes, however long that takes; a
    // QuickTime or MPEG-4 output it completes must have durations that hold together.
    void run();
};

// A way a user converts a source: the engine's run with video and sound settings (none: a copy),
// or the media module's file converter re-encoding to H.264.
struct ConversionPath {
    const char* name;
    zado::QKZadoSettingsDictionary video;
    zado::QKZadoSettingsDictionary audio;
    bool module = false;
};

// The engine's copy, its sound converted to linear PCM, its picture re-encoded to ProRes, and the
// module's conversion.
extern const ConversionPath kEveryConversionPath[4];
// Rows of a table of paths print as the path's name.
void PrintTo(const ConversionPath& path, std::ostream* out);

// Converts the input into the output by the path (the module's preset is written into
// `folder`); false, with a failure of the current test, when the run fails.
bool convertByPath(const ConversionPath& path, const std::string& input, const std::string& output,
                   const std::filesystem::path& folder);

// A source clip item of the file with the start timecode given at 25 frames per second.
std::shared_ptr<zado::QKZadoSourceClipItem> sourceItem(const std::filesystem::path& path,
                                                       std::string timecode = "01:00:00:00");

// The streams of ffprobe's JSON whose codec_type is type.
std::vector<nlohmann::json> streamsOfType(const nlohmann::json& probe, const std::string& type);

// A file's picture stream and sound stream in ffprobe's JSON.
struct PictureAndSound {
    nlohmann::json video;
    nlohmann::json audio;
};

// The file's only picture and sound streams as ffprobe shows them; none, with a failure of the
// current test, unless it has exactly one of each.
std::optional<PictureAndSound> pictureAndSound(const std::string& path);

// A duration field of ffprobe's JSON in seconds; 0 when absent.
double seconds(const nlohmann::json& object, const char* key = "duration");

// Seconds from the first video frame (the file's start when it has no video) to the first sample
// of the first audio stream's first channel whose magnitude reaches threshold, as ffmpeg decodes it.
double firstAudible(const std::string& path, double threshold = 0.2);

}  // namespace testsupport
