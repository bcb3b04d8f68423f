/*
 * Runs the metadata and thumbnail work over the source files and ends the process when it is done.
 * processClips queues one work item that writes the metadata first and then starts the thumbnails,
 * while the calling thread waits on workInflight. For metadata, each clip is opened and described,
 * items with a fatal error are dropped, and the rest go through a batch builder whose file
 * converters are written as JSON. Work that must finish before the exit has to enter workInflight
 * while the work item still holds it.
 */
#include "OrbiskMediaEngine/KVOX.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "NerithKit/utils/CheckedMath.h"
#include "OrbiskMediaEngine/ClipOpening.h"
#include "OrbiskMediaEngine/ReportLines.h"
#include "Server/JSONClipPreparseCoderWrapper.h"
#include "Server/JSONMetadataCoderWrapper.h"
#include "Zado/QKZadoBatchBuilder.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "platform/crash/CrashReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace kvox {
namespace {

using zado::QKZadoSourceClipItem;
using zado::QKZadoTrackDictionary;

constexpr nerith::FourCharCode kVideo = nerith::fourCharCode("vide");
constexpr nerith::FourCharCode kSound = nerith::fourCharCode("soun");

// to_chars without a precision gives the shortest text that reads back as the same double, so
// 1920.0 becomes "1920" and 23.976 stays "23.976". It writes no terminating null, which is why the
// string is built up to result.ptr.
std::string numberText(double value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A size as the platform writes one: "{1920, 1080}".
std::string sizeText(const nerith::CGSize& size) {
    return "{" + numberText(size.width) + ", " + numberText(size.height) + "}";
}

QKZadoTrackDictionary videoDictionary(const qkvk::QKVKMovieReaderTrack& track, const qkvk::QKVKVideoDescription& video) {
    QKZadoTrackDictionary dictionary;
    // A zero codec leaves out both keys; a codec without a known name gets only "fourCC".
    if (video.codec != 0) {
        dictionary["fourCC"] = qkvk::NSStringFromFourCC(video.codec);
        if (auto name = qkvk::QKVKMediaDescriptionUtils::codecNameForFourCC(video.codec)) dictionary["codec"] = *name;
    }
    dictionary["sampleDuration"] = video.sampleDuration;
    dictionary["timescale"] = int64_t{track.timeScale()};
    dictionary["duration"] = track.duration();
    dictionary["encodedSize"] = sizeText(video.encodedSize);
    dictionary["displaySize"] = sizeText(video.displaySize);
    return dictionary;
}

QKZadoTrackDictionary audioDictionary(const qkvk::QKVKMovieReaderTrack& track, const qkvk::QKVKAudioDescription& audio) {
    QKZadoTrackDictionary dictionary;
    if (audio.asbd.formatID != 0) dictionary["fourCC"] = qkvk::NSStringFromFourCC(audio.asbd.formatID);
    // The text is made from the whole stream description, so it is looked up even when a zero
    // format ID left out "fourCC".
    if (auto codec = qkvk::QKVKMediaDescriptionUtils::descriptionForASBD(audio.asbd)) dictionary["codec"] = *codec;
    dictionary["timescale"] = int64_t{track.timeScale()};
    dictionary["duration"] = track.duration();
    // A rate that does not convert to int64_t leaves the key out.
    if (auto rate = nerith::checked::toInteger<int64_t>(audio.asbd.sampleRate)) dictionary["samplerate"] = *rate;
    return dictionary;
}

// Fills the item from the reader: its basics and one dictionary per video and audio track.
void describe(QKZadoSourceClipItem& item, const qkvk::QKVKMovieReader& reader) {
    takeReaderBasics(item, reader);
    for (const auto& track : reader.findTracksOfType(kVideo)) {
        // The cast gives null when the description is of another type. Such a track is skipped, so
        // the list can be shorter than the number of tracks found.
        auto video = std::dynamic_pointer_cast<const qkvk::QKVKVideoDescription>(track->trackMediaDescription());
        if (video) item.videoTracksMetadata.push_back(videoDictionary(*track, *video));
    }
    for (const auto& track : reader.findTracksOfType(kSound)) {
        auto audio = std::dynamic_pointer_cast<const qkvk::QKVKAudioDescription>(track->trackMediaDescription());
        if (audio) item.audioTracksMetadata.push_back(audioDictionary(*track, *audio));
    }
}

bool isFatal(const std::optional<qkvk::QKVKError>& error) {
    return error && error->domain == qkvk::kQKZadoClipFatal;
}

}  // namespace

void KVOX::doAppSetup() const {
    platform::CrashReporter::Options options;
    options.endpoint = platform::UserDefaults::standard().stringForKey("crashReportEndpoint");
    options.enableAppHangTracking = false;
    platform::CrashReporter::start(options);
}

void KVOX::processClips() const {
    doAppSetup();
    // Entered before the work is queued; otherwise the wait below could find the group empty and
    // end the process before the work has begun.
    workInflight->enter();
    // The work item keeps its own copy of the settings. The copy holds the same group through its
    // shared_ptr, so the leave in the work item pairs with the enter above.
    const KVOX work = *this;
    platform::dispatch::globalQueue().async([work] {
        if (work.outputMetadataURL) work.writeMetadata();
        // Thumbnails may still be in progress when this returns, so each clip's generation has to
        // hold the group by itself past the leave below.
        if (work.generateThumbs) work.startThumbGeneration();
        work.workInflight->leave();
    });
    workInflight->wait();
    std::fflush(stdout);
    std::exit(EXIT_SUCCESS);
}

std::vector<std::shared_ptr<QKZadoSourceClipItem>> describeClips(
    const std::vector<std::shared_ptr<qkvk::QKVKClipItem>>& clips) {
    std::vector<std::shared_ptr<QKZadoSourceClipItem>> items;
    for (const auto& clip : clips) {
        std::optional<OpenedClip> opened = openClip(clip, qkvk::QKVKReadingUse::wholeMovie);
        // openClip has already printed the ERROR line for this clip.
        if (!opened) continue;
        // An item whose reader has no metadata stays in the list without a description.
        if (opened->reader->metadata()) describe(*opened->item, *opened->reader);
        items.push_back(std::move(opened->item));
    }

    // Clips whose fatal error shows only once every clip has been read.
    std::vector<std::shared_ptr<QKZadoSourceClipItem>> fatal;
    // Collected before anything is erased: the shared pointers in this list keep the items alive
    // for the report lines below.
    std::copy_if(items.begin(), items.end(), std::back_inserter(fatal),
                 [](const auto& item) { return isFatal(item->error()); });
    // Compares the items themselves, not the pointers, so an item that equals a fatal one is
    // dropped along with it.
    std::erase_if(items, [&](const auto& item) {
        return std::any_of(fatal.begin(), fatal.end(), [&](const auto& bad) { return *bad == *item; });
    });
    // Reading the error without a test relies on isFatal having found one on each of these items.
    for (const auto& item : fatal) report::error(report::clipText(item->clipURL()), item->error()->description());
    return items;
}

void KVOX::writeMetadata() const {
    if (!outputMetadataURL) return;
    const auto clips = JSONClipPreparseCoderWrapper::cliplistForURLs(sourceURLs);
    // Balanced by the leave at the end. The early return above comes before this enter, so it
    // leaves the count unchanged.
    workInflight->enter();
    const std::vector<std::shared_ptr<QKZadoSourceClipItem>> items = describeClips(clips);

    zado::QKZadoBatchSettings settings;
    settings.destinationFolderURL = destinationURL;
    zado::QKZadoBatchBuilder builder;
    builder.setBatchSettings(settings);
    builder.setSourceClips(items);
    JSONMetadataCoderWrapper::writeJSONforConvertersLegacy(builder.arrayOfFileConverters(), *outputMetadataURL, false);
    workInflight->leave();
}

}  // namespace kvox
