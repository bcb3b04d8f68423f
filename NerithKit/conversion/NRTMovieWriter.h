#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NerithKit/core/NRTMediaDescription.h"
#include "NerithKit/core/NRTSample.h"
#include "NerithKit/metadata_parsing/NRTMetadata.h"

// The abstract movie writers through which the module's converters write an output movie.
// The module holds no concrete writer; callers make every call from one thread, one at a
// time, so conformers need no locking for them.
namespace nerith {

// What the caller asks of a writer before any track is added.
struct NRTMovieWriterContext {
    // Place the movie's index at the front of the file.
    bool enableFastStart = false;
    // Target bit rate of the video encoder; none leaves it to the writer.
    std::optional<int64_t> compressionTargetBitrate;
};

// Thrown by writers; every case is for concrete writers to use.
class NRTMovieWriterError : public std::exception {
public:
    // Case indexes are fixed by this order.
    enum Case { wrongClipItemType, noVideoTrack, notSupported, nilSample };

    explicit NRTMovieWriterError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    const char* what() const noexcept override {
        switch (case_) {
        case wrongClipItemType: return "the clip is of the wrong type for this writer";
        case noVideoTrack: return "the movie has no video track";
        case notSupported: return "the output is not supported by this writer";
        case nilSample: return "the writer was given no sample";
        }
        return "movie writer error";
    }

    friend bool operator==(const NRTMovieWriterError& a, const NRTMovieWriterError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

// One track of an output movie, whatever its kind of media.
class NRTMovieTrackWriter {
public:
    virtual ~NRTMovieTrackWriter() = default;
    // Ends the track.
    virtual void finishWriting() = 0;
};

// A track that takes samples of one description type. A writer may be handed samples whose
// pixel format differs from the track's description (converters deliver 8-bit 4:2:0 planar
// frames for an encoded track); encoding between the two is the writer's task.
template <NRTMediaDescription Description>
class NRTMovieTypedTrackWriter : public NRTMovieTrackWriter {
public:
    using MediaDescriptionType = Description;
    virtual void append(const std::shared_ptr<NRTSample<Description>>& sample) = 0;
};

using NRTMovieVideoTrackWriter = NRTMovieTypedTrackWriter<NRTVideoMediaDescription>;
using NRTMovieAudioTrackWriter = NRTMovieTypedTrackWriter<NRTAudioMediaDescription>;

// An output movie: configured once, then given its tracks, then samples through the track
// writers; every track writer is finished before finalize() is called once.
class NRTMovieWriter {
public:
    virtual ~NRTMovieWriter() = default;

    // The tracks added so far, in order.
    virtual std::vector<std::shared_ptr<NRTMovieTrackWriter>> tracks() const = 0;
    virtual void configure(const NRTMovieWriterContext& context) noexcept = 0;
    virtual std::shared_ptr<NRTMovieVideoTrackWriter> addVideoTrack(const NRTVideoMediaDescription& description) noexcept = 0;
    virtual std::shared_ptr<NRTMovieAudioTrackWriter> addAudioTrack(const NRTAudioMediaDescription& description) noexcept = 0;
    // Completes the movie file.
    virtual void finalize() = 0;
    // Gives up the output of a failed conversion. A writer that made a file removes it (only a
    // file it created itself) and says what it did, for the caller's error; none when there
    // was nothing to undo.
    virtual std::optional<std::string> cancelWriting() noexcept { return std::nullopt; }

    // `tracks()` filtered, in order, to the video tracks.
    std::vector<std::shared_ptr<NRTMovieVideoTrackWriter>> videoTracks() const {
        return tracksOfKind<NRTMovieVideoTrackWriter>();
    }
    // `tracks()` filtered, in order, to the audio tracks.
    std::vector<std::shared_ptr<NRTMovieAudioTrackWriter>> audioTracks() const {
        return tracksOfKind<NRTMovieAudioTrackWriter>();
    }

private:
    template <typename Track>
    std::vector<std::shared_ptr<Track>> tracksOfKind() const {
        std::vector<std::shared_ptr<Track>> found;
        for (const std::shared_ptr<NRTMovieTrackWriter>& track : tracks())
            if (auto typed = std::dynamic_pointer_cast<Track>(track)) found.push_back(std::move(typed));
        return found;
    }
};

// A movie writer that also stores metadata in its output derives from this as well.
class NRTMovieMetadataWriter {
public:
    virtual ~NRTMovieMetadataWriter() = default;
    virtual void writeMetadata(const NRTMetadataCollection& metadata) = 0;
};

}  // namespace nerith

template <>
struct std::hash<nerith::NRTMovieWriterError> {
    size_t operator()(const nerith::NRTMovieWriterError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
