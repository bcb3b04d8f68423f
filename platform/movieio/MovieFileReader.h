#pragma once

#include <memory>
#include <string>

#include "NerithKit/conversion/NRTMovieReader.h"

// The media module's movie reader over FFmpeg: opens a movie file and offers its video and
// audio streams as the module's track readers (and, for MPEG transport and program streams, as
// one interleaved reader). Video is decoded to 8-bit 4:2:0 planar frames ('y420'), scaled at
// decode time to the preferred frame size a caller configured; audio to planar 32-bit float
// blocks at the stream's rate, timed in sample frames.
namespace movieio {

class MovieFileReader;

// The reader of a regular file (never a FIFO or device); null with `error` set when the file
// cannot be opened or holds no stream FFmpeg can decode.
std::shared_ptr<MovieFileReader> openMovieFile(const std::string& path, std::string& error);

class MovieFileReader final : public nerith::NRTMovieReader, public nerith::NRTMovieMetadataReader {
public:
    struct Shared;
    explicit MovieFileReader(std::shared_ptr<Shared> shared);

    // Applies to frames decoded after the call.
    void configure(const nerith::NRTMovieReaderContext& context) noexcept override;
    // Video tracks first, then audio tracks, each in stream order.
    std::vector<std::shared_ptr<nerith::NRTMovieTrackReader>> tracks() const override;
    // True for containers whose streams are best read together (MPEG transport streams).
    bool isInterleavedReader() const override;
    std::shared_ptr<nerith::NRTMovieInterleavedTrackReader> interleavedReader() override;
    // The container's tags as string items in the key space "container".
    nerith::NRTMetadataCollection readMetadata() override;

private:
    std::shared_ptr<Shared> shared_;
    std::vector<std::shared_ptr<nerith::NRTMovieTrackReader>> tracks_;
};

}  // namespace movieio
