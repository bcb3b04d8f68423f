#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/core/NRTMediaDescription.h"
#include "NerithKit/core/NRTSample.h"
#include "NerithKit/core/NRTTime.h"
#include "NerithKit/metadata_parsing/NRTMetadata.h"

// The abstract movie readers through which the module's converters and thumbnail generator
// read a source movie. The module holds no concrete reader; callers make every call from one
// thread, one at a time, so conformers need no locking for them.
namespace nerith {

// What the caller asks of a reader before reading.
struct NRTMovieReaderContext {
    // The frame size every frame will be scaled to; zero when the caller asks for none.
    // Defaults to the module-wide zero size as it stands when the record is made.
    CGSize preferedFrameSize = CGSize::zero();
    NRTMediaVideoColor preferedColorSpace = NRTMediaVideoColor::unknown();
    // True when single frames are read for thumbnails, false when a whole movie is converted.
    bool isThumbnailing = true;
};

// Thrown by readers. `eof` and `nilSample` mean that a track or interleaved reader has no
// further sample; the others are for concrete readers to use.
class NRTMovieReaderError : public std::exception {
public:
    // Case indexes are fixed by this order.
    enum Case { wrongClipItemType, noVideoTrack, notSupported, nilSample, nilReader, eof };

    explicit NRTMovieReaderError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    const char* what() const noexcept override {
        switch (case_) {
        case wrongClipItemType: return "the clip is of the wrong type for this reader";
        case noVideoTrack: return "the movie has no video track";
        case notSupported: return "the movie is not supported by this reader";
        case nilSample: return "the reader gave no sample";
        case nilReader: return "there is no reader for the movie";
        case eof: return "end of file";
        }
        return "movie reader error";
    }

    friend bool operator==(const NRTMovieReaderError& a, const NRTMovieReaderError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

// One track of a movie, whatever its kind of media.
class NRTMovieTrackReader {
public:
    virtual ~NRTMovieTrackReader() = default;

    // The track's length.
    virtual NRTTime duration() const = 0;
    // Prepares sequential reading from the start of the track; every caller passes 0.
    virtual void startReading(int64_t option) = 0;
};

// A track whose samples carry descriptions of one type.
template <NRTMediaDescription Description>
class NRTMovieTypedTrackReader : public NRTMovieTrackReader {
public:
    using MediaDescriptionType = Description;
    using Sample = std::shared_ptr<NRTSample<Description>>;

    // The sample of the frame at that time; never null (failures are thrown).
    virtual Sample sample(const NRTTime& at) = 0;
    // The next sample of the track; never null. At the end of the track it throws
    // NRTMovieReaderError eof (or nilSample).
    virtual Sample nextSample() = 0;
    virtual Description mediaDescription() const = 0;
};

using NRTMovieVideoTrackReader = NRTMovieTypedTrackReader<NRTVideoMediaDescription>;
using NRTMovieAudioTrackReader = NRTMovieTypedTrackReader<NRTAudioMediaDescription>;

// Delivers a movie's video and audio together, in container order.
class NRTMovieInterleavedTrackReader {
public:
    // A null video sample marks the end of the video. An audio sample names its output track
    // by its description's channelIndex; an NRTSampleNil marks the end of that track.
    using VideoHandler = std::function<void(std::shared_ptr<NRTSample<NRTVideoMediaDescription>>)>;
    using AudioHandler = std::function<void(std::shared_ptr<NRTSample<NRTAudioMediaDescription>>)>;

    virtual ~NRTMovieInterleavedTrackReader() = default;

    // The movie's length.
    virtual NRTTime duration() const = 0;
    // As for a track reader; every caller passes 0.
    virtual void startReading(int64_t option) = 0;
    // Reads the next portion of the container, calling a handler once per sample in it, in
    // container order. An error thrown by a handler ends the call with that error. At the end
    // of the container it throws NRTMovieReaderError eof (or nilSample).
    virtual void readSamples(const VideoHandler& videoHandler, const AudioHandler& audioHandler) = 0;
    // The track readers behind it; video and audio tracks among them are
    // NRTMovieVideoTrackReader and NRTMovieAudioTrackReader objects.
    virtual std::vector<std::shared_ptr<NRTMovieTrackReader>> trackReaders() = 0;
    // Where the container's times may break (transport streams, whose first and last times
    // then tell nothing of their length): the share of the file read so far, from 0 to 1.
    // Empty elsewhere.
    virtual std::optional<double> shareOfFileRead() const { return std::nullopt; }
};

// A movie reader. Its video tracks are NRTMovieVideoTrackReader objects and its audio tracks
// NRTMovieAudioTrackReader objects; a track of any other kind is in neither list.
class NRTMovieReader {
public:
    virtual ~NRTMovieReader() = default;

    virtual void configure(const NRTMovieReaderContext& context) noexcept = 0;
    // Every track of the movie, in the reader's order.
    virtual std::vector<std::shared_ptr<NRTMovieTrackReader>> tracks() const = 0;
    virtual bool isInterleavedReader() const { return false; }
    virtual std::shared_ptr<NRTMovieInterleavedTrackReader> interleavedReader() { return nullptr; }

    // `tracks()` filtered, in order, to the video tracks.
    std::vector<std::shared_ptr<NRTMovieVideoTrackReader>> videoTracks() const {
        return tracksOfKind<NRTMovieVideoTrackReader>();
    }
    // `tracks()` filtered, in order, to the audio tracks.
    std::vector<std::shared_ptr<NRTMovieAudioTrackReader>> audioTracks() const {
        return tracksOfKind<NRTMovieAudioTrackReader>();
    }
    // A reader without tracks is both audio-only and video-only.
    bool isAudioOnlyReader() const { return videoTracks().empty(); }
    bool isVideoOnlyReader() const { return audioTracks().empty(); }

private:
    template <typename Track>
    std::vector<std::shared_ptr<Track>> tracksOfKind() const {
        std::vector<std::shared_ptr<Track>> found;
        for (const std::shared_ptr<NRTMovieTrackReader>& track : tracks())
            if (auto typed = std::dynamic_pointer_cast<Track>(track)) found.push_back(std::move(typed));
        return found;
    }
};

// A movie reader that also offers the clip's metadata derives from this as well.
class NRTMovieMetadataReader {
public:
    virtual ~NRTMovieMetadataReader() = default;
    virtual NRTMetadataCollection readMetadata() = 0;
};

}  // namespace nerith

template <>
struct std::hash<nerith::NRTMovieReaderError> {
    size_t operator()(const nerith::NRTMovieReaderError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
