#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/QKVKMediaDescription.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "platform/qkvk/QKVKSampleData.h"
#include "platform/qkvk/QKVKTimeCodeDescription.h"

namespace qkvk {

// Output types of a movie writer.
inline constexpr int32_t kQKVKOutputQuickTime = 0;
inline constexpr int32_t kQKVKOutputMXF = 1;
inline constexpr int32_t kQKVKOutputMXFAlternate = 2;
inline constexpr int32_t kQKVKOutputMPEG4 = 3;

// One track of an output movie. Its stream is set up from the first sample's description;
// every track may be written from its own thread.
class QKVKMovieWriterTrack {
public:
    virtual ~QKVKMovieWriterTrack() = default;
    // 'vide', 'soun' or 'tmcd'.
    virtual nerith::FourCharCode mediaType() const = 0;
    // Writes one sample timed by the description (pts, dts and sampleDuration over its
    // timeScale). False when the sample is refused: a track already finished, a description the
    // container cannot carry, a write error (the writer's firstError says why).
    virtual bool writeSample(const QKVKSampleData& sample, const QKVKMediaDescription& description) = 0;
    // The track has no sample decoded before the time (what its source found reading a stretch
    // without one): a writer that paces its tracks by time moves this one on to it, as it
    // would by a sample, rather than hold the others back for the track's next sample. It may
    // wait, as writeSample may, while the track is ahead of the others.
    virtual void noSampleBefore(const QKVKMediaTime&) {}
    // Ends the track; later samples are refused. A second call does nothing.
    virtual void finishWriting() = 0;
    // Timecode tracks: the start timecode, at its frame rate. Other tracks ignore it.
    virtual void setTrackMediaDescription(const QKVKTimeCodeDescription& timecode) = 0;
};

// An output movie file. Tracks are made before the samples come; the file's header is written
// once every track has its first sample or is finished, and finishMovie completes the file.
class QKVKMovieWriter {
public:
    virtual ~QKVKMovieWriter() = default;

    // A new writer that creates the file at path for the output type (kQKVKOutput...); empty
    // for an unknown type, when a file (or a link) already exists there, or when it cannot be
    // created. Output goes through the writer maker a test set, else to FFmpeg's muxers.
    static std::shared_ptr<QKVKMovieWriter> writerOfType(int32_t outputType, const std::string& path);
    using WriterMaker = std::function<std::shared_ptr<QKVKMovieWriter>(int32_t outputType, const std::string& path)>;
    // Passing an empty function restores FFmpeg's writer.
    static void setWriterMaker(WriterMaker maker);

    // The movie's metadata (none: no metadata). Set before the first sample.
    virtual void setMetadata(std::shared_ptr<const QKMetadataContainer> metadata) = 0;
    // 'vide', 'soun' or 'tmcd'; empty for another type or after the header was written.
    virtual std::shared_ptr<QKVKMovieWriterTrack> newMovieTrackOfType(nerith::FourCharCode mediaType) = 0;
    // Finishes every track and completes the file; false when the file could not be completed
    // (also when no track ever received a sample).
    virtual bool finishMovie() = 0;
    // Stops an unfinished movie and removes the file it created, known by its identity: a file
    // put at its name since is left alone. Why nothing was removed, if so. Later samples and
    // finishMovie fail; a movie that finishMovie completed is kept.
    virtual std::optional<std::string> abandonMovie() = 0;
    // Whether path names the file this writer created, by its identity: false once another
    // file took that name (or the file was removed), so that moving it never moves another's.
    virtual bool movieFileIsAt(const std::string& path) const = 0;
    // Why the first sample was refused or the movie could not be finished, whichever came
    // first (what fails after it mostly follows from it); empty when nothing failed.
    virtual std::optional<std::string> firstError() const = 0;
};

// Why an output type cannot carry samples of the description (PCM or ProRes in MPEG-4, AAC in
// MXF, an unknown codec); empty when it can. The writer refuses such a track's first sample.
std::optional<std::string> refusalForOutputType(int32_t outputType, const QKVKMediaDescription& description);

}  // namespace qkvk
