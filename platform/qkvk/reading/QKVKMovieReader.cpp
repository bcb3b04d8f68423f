/*
 * Opens movies and composes new readers from opened ones: several joined end to end, one with
 * further sound tracks, one cut to a range. A composed reader is a QKVKStaticMovieReader over a
 * new track list, with the metadata of the first or only movie. Files count time in their own
 * timescales, so lengths are converted with valueInTimescale before they are added or compared,
 * and each place picks its own fallback for a failed conversion. The file opener is process-wide
 * state, touched only under openerMutex.
 */
#include "platform/qkvk/reading/QKVKMovieReader.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "NerithKit/utils/CheckedMath.h"

#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKComposedTracks.h"
#include "platform/qkvk/reading/QKVKFFmpegMovieFile.h"

namespace qkvk {

namespace {

std::mutex openerMutex;
// Callers hold openerMutex for as long as they use the returned reference.
QKVKMovieReader::FileOpener& fileOpener() {
    static QKVKMovieReader::FileOpener opener;
    return opener;
}

using Tracks = std::vector<std::shared_ptr<QKVKMovieReaderTrack>>;

// The track of the same type and rank among tracks of that type, or none.
std::shared_ptr<QKVKMovieReaderTrack> matchingTrack(const Tracks& tracks, nerith::FourCharCode type, size_t rank) {
    // The rank counts down only on tracks of the right type, as && skips it for others. With rank
    // 1 in video, sound, sound, the first sound track lowers it to 0 and the second is returned.
    for (const auto& track : tracks)
        if (track->mediaType() == type && rank-- == 0) return track;
    return nullptr;
}

// A length that cannot be converted counts as 0, so it adds nothing to a joined track's total.
int64_t durationIn(const QKVKMovieReaderTrack& track, int32_t timescale) {
    return valueInTimescale(QKVKMediaTime::make(track.duration(), track.timeScale()), timescale).value_or(0);
}

}  // namespace

std::vector<std::shared_ptr<QKVKMovieReaderTrack>> QKVKMovieReader::findTracksOfType(
    nerith::FourCharCode mediaType) const {
    Tracks found;
    for (auto& track : tracks())
        if (track->mediaType() == mediaType) found.push_back(track);
    return found;
}

std::shared_ptr<QKVKMovieReaderTrack> QKVKMovieReader::findTrackOfType(nerith::FourCharCode mediaType) const {
    return matchingTrack(tracks(), mediaType, 0);
}

std::shared_ptr<QKVKMovieReader> QKVKMovieReader::movieReaderForSourceClip(const std::shared_ptr<QKVKClipItem>& clip,
                                                                          QKVKReadingUse use) {
    return clip ? clip->openMovieReader(use) : nullptr;
}

void QKVKMovieReader::setFileOpener(FileOpener opener) {
    std::lock_guard lock(openerMutex);
    fileOpener() = std::move(opener);
}

std::shared_ptr<QKVKMovieReader> QKVKMovieReader::openFile(const nerith::FileURL& url, QKVKReadingUse use) {
    // The opener is copied under the lock and called after its release: opening a file may take
    // long, and an opener that itself calls openFile or setFileOpener would otherwise block on the
    // mutex. An opener that was set receives only the URL, not the use.
    FileOpener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = fileOpener();
    }
    return opener ? opener(url) : openFFmpegMovieFile(url, use);
}

std::shared_ptr<QKVKMovieReader> makeSequenceReader(const std::vector<std::shared_ptr<QKVKMovieReader>>& movies) {
    if (movies.empty()) return nullptr;
    // A single movie is handed back as it is, the same object and not a copy.
    if (movies.size() == 1) return movies.front();
    const auto& first = movies.front();
    const Tracks firstTracks = first->tracks();
    Tracks joined;
    for (size_t i = 0; i < firstTracks.size(); ++i) {
        const auto& track = *firstTracks[i];
        // The rank is the number of earlier tracks of the same type in the first movie: in video,
        // sound, sound, the last track has rank 1 and is continued by the second sound track of
        // each later movie. A movie without such a track is skipped with nothing put in its place,
        // and later tracks that match none of the first movie's are left out.
        const size_t rank =
            static_cast<size_t>(std::count_if(firstTracks.begin(), firstTracks.begin() + static_cast<std::ptrdiff_t>(i),
                                              [&](const auto& t) { return t->mediaType() == track.mediaType(); }));
        // Durations come from the files and may claim anything: a track's total stops at the
        // largest value, the movie's becomes unknown.
        int64_t duration = track.duration();
        Tracks parts{firstTracks[i]};
        for (size_t m = 1; m < movies.size(); ++m)
            if (auto later = matchingTrack(movies[m]->tracks(), track.mediaType(), rank)) {
                duration = nerith::checked::saturatingAdd(duration, durationIn(*later, track.timeScale()));
                parts.push_back(std::move(later));
            }
        joined.push_back(makeJoinedTrack(std::move(parts), duration));
    }
    QKVKMediaTime duration = first->movieDuration();
    // The sum stays in the first movie's timescale: 1200 at 600 plus 3000 at 1000 gives 1200 +
    // 1800 = 3000 at 600. The loop stops once the total is not numeric, so a later movie cannot
    // make it known again.
    for (size_t m = 1; m < movies.size() && duration.isNumeric(); ++m) {
        const auto part = valueInTimescale(movies[m]->movieDuration(), duration.timescale);
        const auto sum = part ? nerith::checked::add(duration.value, *part) : std::nullopt;
        duration = sum ? QKVKMediaTime::make(*sum, duration.timescale) : QKVKMediaTime{};
    }
    return std::make_shared<QKVKStaticMovieReader>(std::move(joined), first->metadata(), duration);
}

std::shared_ptr<QKVKMovieReader> makeSidecarReader(const std::shared_ptr<QKVKMovieReader>& movie,
                                                   const std::vector<std::shared_ptr<QKVKMovieReader>>& audio) {
    if (!movie) return nullptr;
    Tracks tracks = movie->tracks();
    const auto sound = nerith::fourCharCode("soun");
    for (const auto& file : audio)
        for (auto& track : file->findTracksOfType(sound)) tracks.push_back(std::move(track));
    // The movie's own duration stays, even where an added sound track is longer.
    return std::make_shared<QKVKStaticMovieReader>(std::move(tracks), movie->metadata(), movie->movieDuration());
}

std::shared_ptr<QKVKMovieReader> makeTrimmedReader(const std::shared_ptr<QKVKMovieReader>& movie,
                                                   const QKVKMediaTime& start, const QKVKMediaTime& end) {
    if (!movie) return nullptr;
    const QKVKMediaTime whole = movie->movieDuration();
    // Without a numeric duration there is no timescale or length to clamp against, so the movie is
    // returned uncut.
    if (!whole.isNumeric()) return movie;
    const int32_t scale = whole.timescale;
    // Where times may break, the tracks' ends on the timeline are the movie's length.
    std::optional<int64_t> timeline;
    for (const auto& track : movie->tracks())
        if (const auto length = track->lengthOnTimeline())
            timeline = std::max(timeline.value_or(0),
                                valueInTimescale(QKVKMediaTime::make(*length, track->timeScale()), scale).value_or(0));
    // A total of at least 0 keeps the bounds of both clamps below in order, which std::clamp
    // requires.
    const int64_t total = std::max<int64_t>(timeline.value_or(whole.value), 0);
    const int64_t from = std::clamp<int64_t>(valueInTimescale(start, scale).value_or(0), 0, total);
    // An end that cannot be converted means the movie's end, and one before the start gives an
    // empty range. With a total of 6000 at 600, a range from 2 s to 20 s becomes 1200 to 6000, and
    // the result lasts 4800.
    const int64_t to = std::clamp<int64_t>(valueInTimescale(end, scale).value_or(total), from, total);

    Tracks trimmed;
    for (const auto& track : movie->tracks()) {
        // Samples are timed from the movie's start, a late track's from its delay: the range is
        // cut in movie time, never against the track's own length, which a delay would shorten.
        const int32_t ts = track->timeScale();
        const int64_t trackFrom = valueInTimescale(QKVKMediaTime::make(from, scale), ts).value_or(0);
        // An end that cannot be converted, or lies before the start, leaves the track an empty
        // range rather than a negative one.
        const int64_t trackTo =
            std::max(trackFrom, valueInTimescale(QKVKMediaTime::make(to, scale), ts).value_or(trackFrom));
        trimmed.push_back(makeTrimmedTrack(track, trackFrom, trackTo));
    }
    return std::make_shared<QKVKStaticMovieReader>(std::move(trimmed), movie->metadata(),
                                                   QKVKMediaTime::make(to - from, scale));
}

}  // namespace qkvk
