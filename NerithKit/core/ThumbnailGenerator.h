#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "NerithKit/conversion/NRTMovieReader.h"
#include "NerithKit/core/NRTTime.h"
#include "NerithKit/lut_parsing/LUT.h"
#include "NerithKit/metadata_parsing/NRTMetadata.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

// Renders one frame of a clip into a PNG or JPEG file (chosen by the destination's
// extension), optionally shrunk to a maximum edge, turned into a Rec. 709 picture or passed
// through a 3D LUT. Linear camera RAW is first re-encoded into the camera's own log curve so
// that a camera LUT applies. Synchronous; not shared between threads.
class ThumbnailGenerator {
public:
    ThumbnailGenerator(std::shared_ptr<NRTMovieReader> clipReader, FileURL destination)
        : clipReader_(std::move(clipReader)), destination_(std::move(destination)) {}

    // Renders the frame at `forTime` into the destination. Throws NRTMovieReaderError
    // noVideoTrack without a video track, for a display size of 0 or less when a target size
    // is set, and for a ProRes RAW clip whose camera gamut has no conversion; errors of the
    // reader, the image operations and the writer pass unchanged.
    void thumbnail(const NRTTime& forTime);

    // Convert the frame to a Rec. 709 picture (not consulted while a LUT is set).
    bool applyRec709 = false;
    // Maximum edge length in pixels; none keeps the frame size.
    std::optional<int64_t> targetThumbSize;
    // Ask the reader for frames already near the target size.
    bool scaledReadOptimizations = true;

    // The 3D table applied to every pixel. It is checked here, once: a table that is not 3D
    // (LUTParsingErrors unsupportedType), or whose size is below 1 or does not match its
    // entries (badSize), is refused and the previous table kept.
    void setApplyLUT(std::optional<LUT> lut);
    const std::optional<LUT>& applyLUT() const { return applyLUT_; }

    // The clip's metadata, read once on first need (ProRes RAW only).
    const std::optional<NRTMetadataCollection>& cachedMetaData() const { return cachedMetaData_; }

private:
    struct Camera;
    Camera findCamera(NRTColorPrimaries samplePrimaries);

    std::shared_ptr<NRTMovieReader> clipReader_;
    FileURL destination_;
    std::optional<NRTMetadataCollection> cachedMetaData_;
    std::optional<LUT> applyLUT_;
};

}  // namespace nerith
