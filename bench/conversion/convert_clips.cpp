// Converts movie files with the media module's file converter under a YAML preset, one after
// the other, through the FFmpeg movie reader and writer. With --decode-only it only reads
// every sample at the preset's frame size, to show what decoding and scaling cost.
//
// Usage: convert_clips [--decode-only] PRESET.yaml OUT_DIR CLIP...
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "NerithKit/conversion/ChannelConverter.h"
#include "NerithKit/conversion/FileConverter.h"
#include "platform/movieio/MovieFileReader.h"
#include "platform/movieio/MovieFileWriter.h"

using namespace nerith;

namespace {

// Reads each track to its end one after the other and discards the samples. The frame size is
// configured before any track starts, and only when the preset yields one for the first video
// track.
void readAll(movieio::MovieFileReader& reader, const TranscodePreset& preset) {
    if (auto video = reader.videoTracks(); !video.empty()) {
        if (auto size = outputFrameSize(preset, video[0]->mediaDescription())) {
            NRTMovieReaderContext context;
            context.preferedFrameSize = *size;
            context.isThumbnailing = false;
            reader.configure(context);
        }
    }
    for (const auto& track : reader.tracks()) {
        track->startReading(0);
        try {
            // These loops have no exit of their own: the reader's exception ends them, and reading
            // goes on with the next track. A video track therefore never gets as far as the audio
            // cast.
            if (auto video = std::dynamic_pointer_cast<NRTMovieVideoTrackReader>(track))
                for (;;) video->nextSample();
            if (auto audio = std::dynamic_pointer_cast<NRTMovieAudioTrackReader>(track))
                for (;;) audio->nextSample();
        } catch (const NRTMovieReaderError&) {
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool decodeOnly = argc > 1 && std::strcmp(argv[1], "--decode-only") == 0;
    if (decodeOnly) ++first;
    // Three arguments must remain after the flag: preset, folder and at least one clip. With
    // --decode-only and one clip, argc is 5 and first is 2, which leaves exactly 3. The folder is
    // required even when nothing is written.
    if (argc - first < 3) {
        std::fprintf(stderr, "usage: convert_clips [--decode-only] PRESET.yaml OUT_DIR CLIP...\n");
        return 2;
    }
    const auto presetURL = FileURL::fromUserPath(argv[first]);
    const auto preset = presetURL ? TranscodePreset::withContentsOf(*presetURL) : std::nullopt;
    if (!preset) return 2;
    const std::filesystem::path out = argv[first + 1];
    for (int i = first + 2; i < argc; ++i) {
        std::string error;
        auto reader = movieio::openMovieFile(argv[i], error);
        if (!reader) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (decodeOnly) {
            readAll(*reader, *preset);
            continue;
        }
        // The stem drops the folders and the last extension, so /in/A001.mxf becomes A001.mov
        // under a preset whose extension is mov.
        const auto name = std::filesystem::path(argv[i]).stem().string() + "." + std::string(fileExtension(preset->format));
        auto writer = std::make_shared<movieio::MovieFileWriter>((out / name).string(), preset->format);
        try {
            // A failure arrives as an exception and ends the whole run with status 1; the clips
            // after it are not converted.
            FileConverter(reader, writer, *preset).process();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s: %s\n", argv[i], failure.what());
            return 1;
        }
    }
    return 0;
}
