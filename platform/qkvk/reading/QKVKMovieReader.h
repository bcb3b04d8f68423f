#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/utils/FileURL.h"
#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/QKVKMediaDescription.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "platform/qkvk/QKVKSampleData.h"

namespace qkvk {

class QKVKClipItem;

// What a movie is opened for: its whole content (a conversion, a description), or only its
// picture (thumbnails), which never analyses the file further for sound parameters and leaves
// out, unsaid, sound whose parameters the bounded analysis did not find.
enum class QKVKReadingUse { wholeMovie, pictureOnly };

// One sample read from a track, with its own description (a copy of the track's carrying the
// sample's pts, dts and sampleDuration in the track's timeScale). At the end of the track the
// sample is the null sample and the description is empty.
struct QKVKTrackSample {
    std::shared_ptr<QKVKSampleData> sample;
    std::shared_ptr<QKVKMediaDescription> description;
};

// One track of a movie.
class QKVKMovieReaderTrack {
public:
    virtual ~QKVKMovieReaderTrack() = default;
    // 'vide', 'soun' or 'tmcd'.
    virtual nerith::FourCharCode mediaType() const = 0;
    virtual std::shared_ptr<const QKVKMediaDescription> trackMediaDescription() const = 0;
    virtual int32_t timeScale() const = 0;
    // In timeScale units.
    virtual int64_t duration() const = 0;

    // Sample access, one reader of the track at a time. seekToTime places reading at the
    // sample that holds the time (video: from the key frame before it); false when the
    // track's samples cannot be read. A track without samples reads as ended at once.
    virtual bool seekToTime(const QKVKMediaTime&) { return false; }
    virtual QKVKTrackSample nextSample() { return {QKVKSampleData::nilSample(), nullptr}; }
    // Told on the reading thread, during nextSample, that the track has no sample decoded before
    // a time (in its timeScale, as the samples' dts): what reading a stretch of its file without
    // one showed. A writer that paces its tracks by time moves the track on by it rather than
    // hold the others back for the track's next sample. Set before reading; a track that cannot
    // tell never calls it.
    using NoSampleBefore = std::function<void(const QKVKMediaTime&)>;
    virtual void setNoSampleBeforeHandler(NoSampleBefore) {}
    // The block receives the next sample and its description before the call returns.
    template <typename Block>
    void retrieveNextSample(Block&& block) {
        QKVKTrackSample next = nextSample();
        block(std::move(next.sample), std::move(next.description));
    }
    // The longest run of samples from one key frame to the next; 0 when unknown.
    virtual int64_t maxGOPLengthInSamples() const { return 0; }
    // For a track read from its file front to back where the file's times may break
    // (transport and program streams, whose first and last times then tell nothing of their
    // length): the share of the file the samples read so far reach, from 0 to 1. Empty
    // elsewhere, and before the first sample. Safe to ask from any thread.
    virtual std::optional<double> shareOfFileRead() const { return std::nullopt; }
    // For a track of a file whose times may break: its end on the file's timeline, in
    // timeScale units from the movie's start (the length the file states tells nothing of it:
    // a second recording may repeat the first one's clock). Empty elsewhere.
    virtual std::optional<int64_t> lengthOnTimeline() const { return std::nullopt; }
};

// A movie opened on a clip object: its tracks, duration and metadata.
class QKVKMovieReader {
public:
    virtual ~QKVKMovieReader() = default;

    // Empty: nothing readable.
    virtual std::vector<std::shared_ptr<QKVKMovieReaderTrack>> tracks() const = 0;
    // Empty when the movie has no metadata.
    virtual std::shared_ptr<QKMetadataContainer> metadata() const = 0;
    virtual QKVKMediaTime movieDuration() const = 0;

    std::vector<std::shared_ptr<QKVKMovieReaderTrack>> findTracksOfType(nerith::FourCharCode mediaType) const;
    std::shared_ptr<QKVKMovieReaderTrack> findTrackOfType(nerith::FourCharCode mediaType) const;

    // The reader of a clip object (the clip's openMovieReader); empty when the clip cannot be
    // read, in which case the clip may carry an error.
    static std::shared_ptr<QKVKMovieReader> movieReaderForSourceClip(
        const std::shared_ptr<QKVKClipItem>& clip, QKVKReadingUse use = QKVKReadingUse::wholeMovie);

    // Opens one media file; empty when it cannot be opened.
    using FileOpener = std::function<std::shared_ptr<QKVKMovieReader>(const nerith::FileURL&)>;
    // The opener every clip object uses for its files: FFmpeg's, unless a test set another.
    // Passing an empty function restores FFmpeg's. Set it before readers are opened.
    static void setFileOpener(FileOpener opener);
    static std::shared_ptr<QKVKMovieReader> openFile(const nerith::FileURL& url,
                                                     QKVKReadingUse use = QKVKReadingUse::wholeMovie);
};

// A plain reader over given parts; the composed readers and the fakes build on it.
class QKVKStaticMovieReader : public QKVKMovieReader {
public:
    QKVKStaticMovieReader(std::vector<std::shared_ptr<QKVKMovieReaderTrack>> tracks,
                          std::shared_ptr<QKMetadataContainer> metadata, QKVKMediaTime duration)
        : tracks_(std::move(tracks)), metadata_(std::move(metadata)), duration_(duration) {}

    std::vector<std::shared_ptr<QKVKMovieReaderTrack>> tracks() const override { return tracks_; }
    std::shared_ptr<QKMetadataContainer> metadata() const override { return metadata_; }
    QKVKMediaTime movieDuration() const override { return duration_; }

private:
    std::vector<std::shared_ptr<QKVKMovieReaderTrack>> tracks_;
    std::shared_ptr<QKMetadataContainer> metadata_;
    QKVKMediaTime duration_;
};

// A plain track over given parts.
class QKVKStaticTrack : public QKVKMovieReaderTrack {
public:
    QKVKStaticTrack(nerith::FourCharCode mediaType, std::shared_ptr<const QKVKMediaDescription> description,
                    int32_t timeScale, int64_t duration)
        : mediaType_(mediaType), description_(std::move(description)), timeScale_(timeScale), duration_(duration) {}

    nerith::FourCharCode mediaType() const override { return mediaType_; }
    std::shared_ptr<const QKVKMediaDescription> trackMediaDescription() const override { return description_; }
    int32_t timeScale() const override { return timeScale_; }
    int64_t duration() const override { return duration_; }

private:
    nerith::FourCharCode mediaType_;
    std::shared_ptr<const QKVKMediaDescription> description_;
    int32_t timeScale_;
    int64_t duration_;
};

// Movies played back to back as one: the first movie's tracks, each lengthened by the track
// of the same type and rank in every later movie; the durations added; the first movie's
// metadata. Empty when there is no movie.
std::shared_ptr<QKVKMovieReader> makeSequenceReader(const std::vector<std::shared_ptr<QKVKMovieReader>>& movies);
// A movie with the audio tracks of further files added after its own tracks.
std::shared_ptr<QKVKMovieReader> makeSidecarReader(const std::shared_ptr<QKVKMovieReader>& movie,
                                                   const std::vector<std::shared_ptr<QKVKMovieReader>>& audio);
// A movie restricted to the range from start to end (each clamped into the movie); every track
// is cut to that range of the movie's timeline and lasts the range's length.
std::shared_ptr<QKVKMovieReader> makeTrimmedReader(const std::shared_ptr<QKVKMovieReader>& movie,
                                                   const QKVKMediaTime& start, const QKVKMediaTime& end);

}  // namespace qkvk
