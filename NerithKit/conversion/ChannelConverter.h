#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "NerithKit/conversion/TranscodePreset.h"
#include "NerithKit/core/NRTMediaDescription.h"
#include "NerithKit/core/NRTSampleWrapper.h"

namespace nerith {

// Carries the samples of one part of a source movie into the output movie, one step per
// call, so that a file converter can advance all parts of a movie together in rounds.
// Every call comes from one thread, one at a time.
class ChannelConverter {
public:
    virtual ~ChannelConverter() = default;

    // Prepares reading.
    virtual void start() = 0;
    // Moves one step of samples. The end of the source (NRTMovieReaderError eof or
    // nilSample) sets endOfFile and returns normally; every other error is thrown on.
    virtual void processSample(const TranscodePreset& preset) = 0;
    // Ends the output tracks this converter writes; the first error is thrown.
    virtual void finish() = 0;
    // The fraction of the source handled so far.
    virtual double progress() const = 0;
    virtual bool endOfFile() const = 0;
    // The presentation time (seconds) of the latest sample handed to the writer; NaN before
    // the first and for a converter that does not tell. A file converter paces by it.
    virtual double mediaSeconds() const { return std::numeric_limits<double>::quiet_NaN(); }

    // A video frame ready for an encoder: fitted into the preset's box (ConversionError for a
    // size outputSizeRefusal names, before any pixel is made for it), linear camera RAW
    // of the source track's codec turned into its display encoding (PQ for ProRes RAW,
    // S-Log3 for Sony RAW and X-OCN), then converted to 8-bit 4:2:0 planar ('y420').
    static std::shared_ptr<NRTVideoSample> postProcessSample(std::shared_ptr<NRTVideoSample> sample,
                                                             const TranscodePreset& preset,
                                                             const NRTVideoMediaDescription& sourceTrackDescription);
};

// The frame size the preset asks for, given a source description: the display size (the
// encoded size when either display side is 0 or less) fitted into the preset's box, aspect
// kept, each side rounded down to an even number. None when the preset has no box.
std::optional<CGSize> outputFrameSize(const TranscodePreset& preset, const NRTVideoMediaDescription& source);

// The largest output frame side, the same bound as the engine's transcode service.
inline constexpr double kLargestOutputSide = 16384;

// Why frames of a fitted output size cannot be made: a side below 2 pixels (a box with a zero
// side) or beyond kLargestOutputSide. None when the size can be made.
std::optional<std::string> outputSizeRefusal(const CGSize& size);

// A conversion refused or given up by the module itself, with its reason.
struct ConversionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Seconds of a sample's presentation time; NaN when its time scale is 0 or less.
double presentationSeconds(const NRTMediaTimingDescription& timing);

// `seconds` / `duration` as progress, never below 0 or past 1 (media past an expected length
// that fell short is still the conversion's last part); `previous` when the ratio is not a
// finite number (a time scale of 0 or less, an invalid or zero duration), so progress never
// becomes NaN.
double progressAt(double seconds, double duration, double previous);

}  // namespace nerith
