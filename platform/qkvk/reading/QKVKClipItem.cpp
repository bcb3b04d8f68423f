/*
 * Turns the file lists of a clip into one movie reader. A plain clip opens its files one by one,
 * chains them and then adds separate audio, while a timeline asks each member clip to open itself
 * and trims the chained result. A null reader means failure, and where a particular file or member
 * is to blame the reason is left in the error. Only that error is guarded by a mutex, so URLs,
 * members and trims must be in place before opening starts.
 */
#include "platform/qkvk/reading/QKVKClipItem.h"

#include <unordered_map>

#include "platform/logging/NRTLogging.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace qkvk {

namespace {

QKVKError cannotOpen(const nerith::FileURL& url) {
    return {kQKZadoClipFatal, kQKZadoClipCannotOpen, "The movie \"" + url.path() + "\" could not be opened."};
}

}  // namespace

QKVKClipItem::QKVKClipItem(nerith::FileURL url)
    : clipURL_(url), clipName_(std::string(url.lastComponentWithoutExtension())) {}

std::shared_ptr<QKVKClipItem> QKVKClipItem::clipItemWithURL(const nerith::FileURL& url) {
    return make<QKVKClipItem>(url);
}

std::optional<QKVKError> QKVKClipItem::error() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}

void QKVKClipItem::setError(std::optional<QKVKError> error) {
    {
        // The lock ends with this block, before observers are told: one that calls error() from
        // its callback would otherwise block on a mutex its own thread holds.
        std::lock_guard lock(errorMutex_);
        error_ = std::move(error);
    }
    didChangeValueForKey("error");
}

std::shared_ptr<QKVKMovieReader> QKVKClipItem::openMovieReader(QKVKReadingUse use) {
    const std::optional<nerith::FileURL> primary = clipURL();
    if (!primary) return nullptr;
    std::vector<std::shared_ptr<QKVKMovieReader>> parts;
    std::vector<nerith::FileURL> files{*primary};
    files.insert(files.end(), joinURLs_.begin(), joinURLs_.end());
    // A playlist may name one file many times: each distinct file is opened once.
    std::unordered_map<nerith::FileURL, std::shared_ptr<QKVKMovieReader>> opened;
    for (const nerith::FileURL& file : files) {
        // The reference points into the map, so assigning to it fills the entry. Files A, B, A
        // give three parts from two opens, the first and third being the same reader.
        std::shared_ptr<QKVKMovieReader>& part = opened[file];
        if (!part) part = QKVKMovieReader::openFile(file, use);
        if (!part) {
            setError(cannotOpen(file));
            return nullptr;
        }
        parts.push_back(part);
    }
    auto movie = makeSequenceReader(parts);
    if (sidecarURLs_.empty()) return movie;

    std::vector<std::shared_ptr<QKVKMovieReader>> audio;
    for (const nerith::FileURL& file : sidecarURLs_) {
        if (auto sidecar = QKVKMovieReader::openFile(file, use)) {
            audio.push_back(std::move(sidecar));
        } else if (platform::NRTLogging::logLevel() >= 5) {
            platform::NRTLogging::log("QKVKClipItem.cpp", __LINE__, "", "skipping unreadable audio file %s",
                                      file.path().c_str());
        }
    }
    // The audio list may be empty here, if no sidecar could be opened.
    return makeSidecarReader(movie, audio);
}

std::shared_ptr<QKVKMovieReader> QKVKRAWClipItem::openMovieReader(QKVKReadingUse) {
    // A reader without tracks is not null, so a timeline holding such a clip does not take it for
    // a failure.
    return std::make_shared<QKVKStaticMovieReader>(std::vector<std::shared_ptr<QKVKMovieReaderTrack>>{}, nullptr,
                                                   QKVKMediaTime{});
}

std::optional<nerith::FileURL> QKVKTimelineClipItem::clipURL() const {
    if (sourceClips_.empty()) return std::nullopt;
    return sourceClips_.front()->clipURL();
}

void QKVKTimelineClipItem::addSourceClipToTimeline(std::shared_ptr<QKVKClipItem> clip) {
    // Null clips are dropped here, which lets the other methods dereference members unchecked.
    if (clip) sourceClips_.push_back(std::move(clip));
}

std::shared_ptr<QKVKMovieReader> QKVKTimelineClipItem::openMovieReader(QKVKReadingUse use) {
    std::vector<std::shared_ptr<QKVKMovieReader>> parts;
    for (const auto& member : sourceClips_) {
        auto part = member->openMovieReader(use);
        if (!part) {
            // The member's error is copied up, so callers and observers need to watch only the
            // timeline.
            setError(member->error());
            return nullptr;
        }
        parts.push_back(std::move(part));
    }
    auto movie = makeSequenceReader(parts);
    if (!movie) return nullptr;
    // One numeric trim is enough to go on; the other is then passed as it stands.
    if (!trimStart_.isNumeric() && !trimEnd_.isNumeric()) return movie;
    return makeTrimmedReader(movie, trimStart_, trimEnd_);
}

}  // namespace qkvk
