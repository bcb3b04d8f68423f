// Converts every media file named on the command line into FOLDER through the transcoding
// engine's file converter, one after the other: "copy" rewraps video and audio into .mov,
// "pcm24" copies the video and converts the audio to 48 kHz 24-bit linear PCM. Prints one
// line per file with its status and error, if any.
//   convert_clips copy|pcm24 FOLDER FILE...
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "Zado/QKZadoFileConverter.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace {

struct Finished : zado::QKZadoConverterDelegate {
    bool done = false;
    void fileConverterFinishedWriting(zado::QKZadoFileConverter&) override { done = true; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "copy") != 0 && std::strcmp(argv[1], "pcm24") != 0)) {
        std::fprintf(stderr, "usage: convert_clips copy|pcm24 FOLDER FILE...\n");
        return 64;
    }
    const bool pcm = std::strcmp(argv[1], "pcm24") == 0;
    const std::string folder = argv[2];
    // The engine's defaults, whatever the user stored: 24-bit PCM, audio consolidated.
    const auto defaults = std::make_shared<platform::UserDefaults>(platform::UserDefaults::fromFile("/nonexistent"));
    for (int i = 3; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string name = path.substr(path.rfind('/') + 1);
        auto item = zado::QKZadoSourceClipItem::make();
        const auto clip = qkvk::QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(path));
        item->setClipitem(clip);
        // The clip's metadata (its start timecode among it), as the batch builder reads it.
        if (const auto reader = qkvk::QKVKMovieReader::movieReaderForSourceClip(clip); reader && reader->metadata())
            item->setMetadata(reader->metadata()->copy());
        auto converter = zado::QKZadoFileConverter::make();
        converter->setMetadata(item->metadata());
        auto delegate = std::make_shared<Finished>();
        converter->setSourceClip(item);
        converter->setDestinationURL(
            nerith::FileURL::fromAbsolutePath(folder + "/" + name.substr(0, name.rfind('.')) + ".mov"));
        converter->setOutputType(0);
        converter->setUserDefaults(defaults);
        if (pcm)
            converter->setAudioSettings(zado::QKZadoSettingsDictionary{
                {zado::settingskey::audiocodec, int64_t(nerith::fourCharCode("lpcm"))}});
        converter->setDelegate(delegate);
        converter->start();
        while (!delegate->done)
            if (platform::dispatch::mainQueue().drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto error = converter->error();
        std::printf("%s %d %s\n", path.c_str(), converter->status(), error ? error->description().c_str() : "");
    }
    return 0;
}
