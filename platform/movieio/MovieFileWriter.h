#pragma once

#include <memory>
#include <optional>
#include <string>

#include "NerithKit/conversion/NRTMovieWriter.h"
#include "NerithKit/conversion/TranscodePreset.h"

namespace qkvk {
class QKVKMuxer;
}

// The media module's movie writer over the media layer's encoder and muxer: H.264 and H.265
// video (libx264, libx265) encoded from 8-bit 4:2:0 planar frames, AAC audio from planar
// float blocks, in a QuickTime or MPEG-4 file. Non-square pixels keep their shape (the
// track's display size against its encoded size); an odd side is encoded without its last
// pixel; audio starts at its first sample's time and keeps the time of every later block, with
// silence where the blocks given leave a gap.
namespace movieio {

// A failure of the encoder or the muxer, with FFmpeg's reason.
struct MovieFileWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MovieFileWriter final : public nerith::NRTMovieWriter, public nerith::NRTMovieMetadataWriter {
public:
    // Nothing is created until the first track is added; the file is then created new
    // (never over an existing file, never through a symbolic link).
    MovieFileWriter(std::string path, nerith::OutputFormat format);
    ~MovieFileWriter() override;

    std::vector<std::shared_ptr<nerith::NRTMovieTrackWriter>> tracks() const override { return tracks_; }
    // Takes effect for tracks added afterwards.
    void configure(const nerith::NRTMovieWriterContext& context) noexcept override { context_ = context; }
    // Video tracks take samples of 'y420' at the description's encoded size; a description
    // of another codec than avc1 or hvc1 makes a track whose appends throw notSupported.
    std::shared_ptr<nerith::NRTMovieVideoTrackWriter> addVideoTrack(
        const nerith::NRTVideoMediaDescription& description) noexcept override;
    // Audio tracks take planar 32-bit float blocks ('lpcm', flags 0x29) and are encoded to AAC.
    std::shared_ptr<nerith::NRTMovieAudioTrackWriter> addAudioTrack(
        const nerith::NRTAudioMediaDescription& description) noexcept override;
    // Completes the file; MovieFileWriteError when the muxer failed or no track got a sample.
    void finalize() override;
    // Removes the unfinished file this writer created (never a file that replaced it at the
    // path) and says so; afterwards every write fails. The destructor does the same for a
    // movie that was never finalised.
    std::optional<std::string> cancelWriting() noexcept override;
    // String items become the container's tags; other items are left out.
    void writeMetadata(const nerith::NRTMetadataCollection& metadata) override;

    struct Output;

private:
    std::shared_ptr<Output> output_;
    nerith::NRTMovieWriterContext context_;
    std::vector<std::shared_ptr<nerith::NRTMovieTrackWriter>> tracks_;
};

}  // namespace movieio
