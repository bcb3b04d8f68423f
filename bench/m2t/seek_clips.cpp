// What the transport-stream benchmark times, one run per process:
//   seek_clips copy FOLDER FILE [FROM TO]   rewraps FILE into FOLDER through the engine's file
//                                           converter, only FROM-TO seconds when given
//   seek_clips frame FILE SECONDS           the module's frame of FILE at SECONDS
// Exits 1 when the conversion fails or no frame comes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Zado/QKZadoFileConverter.h"
#include "platform/movieio/MovieFileReader.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace {

struct Finished : zado::QKZadoConverterDelegate {
    // A plain bool without a lock, so the callback has to arrive on the thread that polls it in
    // copy.
    bool done = false;
    void fileConverterFinishedWriting(zado::QKZadoFileConverter&) override { done = true; }
};

// Runs one conversion from start to finish and turns the converter's error into the exit status: 0
// without one, 1 with one.
int copy(const std::string& folder, const std::string& path, const char* from, const char* to) {
    const auto defaults = std::make_shared<platform::UserDefaults>(platform::UserDefaults::fromFile("/nonexistent"));
    auto item = zado::QKZadoSourceClipItem::make();
    const auto clip = qkvk::QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(path));
    item->setClipitem(clip);
    if (const auto reader = qkvk::QKVKMovieReader::movieReaderForSourceClip(clip); reader && reader->metadata())
        item->setMetadata(reader->metadata()->copy());
    // The trim needs both ends. Times are whole seconds put on a 25 per second scale: "10" becomes
    // 250/25, while "2.5" is cut to 2 and becomes 50/25.
    if (from && to) {
        item->setTrimStart(qkvk::QKVKMediaTime::make(std::atoll(from) * 25, 25));
        item->setTrimEnd(qkvk::QKVKMediaTime::make(std::atoll(to) * 25, 25));
    }
    auto converter = zado::QKZadoFileConverter::make();
    converter->setMetadata(item->metadata());
    auto delegate = std::make_shared<Finished>();
    converter->setSourceClip(item);
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the name.
    // /in/a.b.m2ts ends up as a.b.mov, since only the last extension goes.
    const std::string name = path.substr(path.rfind('/') + 1);
    converter->setDestinationURL(
        nerith::FileURL::fromAbsolutePath(folder + "/" + name.substr(0, name.rfind('.')) + ".mov"));
    converter->setOutputType(0);
    converter->setUserDefaults(defaults);
    converter->setDelegate(delegate);
    converter->start();
    // No run loop serves the main queue here, so this thread drains it until the delegate reports
    // the end, sleeping 1 ms whenever there was nothing to run.
    while (!delegate->done)
        if (platform::dispatch::mainQueue().drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (const auto error = converter->error()) {
        std::fprintf(stderr, "%s\n", error->description().c_str());
        return 1;
    }
    return 0;
}

int frame(const std::string& path, double seconds) {
    std::string error;
    const auto reader = movieio::openMovieFile(path, error);
    if (!reader || reader->videoTracks().empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Rounded to the nearest millisecond: 12.3456 seconds becomes 12346/1000.
    const auto sample = reader->videoTracks().at(0)->sample(nerith::NRTTime(std::llround(seconds * 1000), 1000));
    return sample ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // FROM without TO makes argc 5, so both are passed as null and the whole file is copied.
    if (argc >= 4 && std::strcmp(argv[1], "copy") == 0)
        return copy(argv[2], argv[3], argc >= 6 ? argv[4] : nullptr, argc >= 6 ? argv[5] : nullptr);
    if (argc == 4 && std::strcmp(argv[1], "frame") == 0) return frame(argv[2], std::atof(argv[3]));
    std::fprintf(stderr, "usage: seek_clips copy FOLDER FILE [FROM TO] | seek_clips frame FILE SECONDS\n");
    return 64;
}
