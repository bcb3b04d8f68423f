#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "NerithKit/conversion/ChannelConverter.h"
#include "NerithKit/conversion/NRTMovieReader.h"
#include "NerithKit/conversion/NRTMovieWriter.h"
#include "NerithKit/conversion/TranscodePreset.h"

namespace nerith {

// Converts one source movie into one output movie under a preset. Made once (output tracks
// created, one channel converter per source track or one for an interleaved reader, reader
// and writer configured), then processed once on the caller's thread: metadata copied,
// converters advanced in rounds until every source has ended (each converter finished in the
// round its source ends), output finalised. Every reader, writer, converter and callback call
// runs on that thread.
class FileConverter {
public:
    using ProgressCallback = std::function<void(double)>;

    // Never throws for the reader or writer: neither is read or written before process().
    FileConverter(std::shared_ptr<NRTMovieReader> reader, std::shared_ptr<NRTMovieWriter> writer,
                  TranscodePreset preset);

    // Runs the conversion; throws the first error that ends it (after which the output is
    // not finalised and the callback is not told 1.0). An output size the preset cannot give
    // (outputSizeRefusal) is a ConversionError before anything is read, made or written.
    // After a failure the writer is asked to cancel; when it removed what it wrote, the error
    // is a ConversionError that says so, with the original error nested in it.
    void process();

    // Receives the first converter's progress after every round and 1.0 at the end.
    ProgressCallback progressCallback;

    const std::shared_ptr<NRTMovieReader>& reader() const { return reader_; }
    const std::shared_ptr<NRTMovieWriter>& writer() const { return writer_; }
    const TranscodePreset& preset() const { return preset_; }
    const std::vector<std::shared_ptr<ChannelConverter>>& channelConverters() const { return channelConverters_; }

private:
    NRTVideoMediaDescription outputVideoDescription(const NRTVideoMediaDescription& source);
    void addInterleavedConverter(std::shared_ptr<NRTMovieInterleavedTrackReader> interleaved);
    void addTrackConverters();
    void convert();

    std::shared_ptr<NRTMovieReader> reader_;
    std::shared_ptr<NRTMovieWriter> writer_;
    TranscodePreset preset_;
    // The output frame size offered to the reader: that of the last video track with a box.
    std::optional<CGSize> preferedFrameSize_;
    std::vector<std::shared_ptr<ChannelConverter>> channelConverters_;
    // Why the preset cannot be given for this source; process() fails with it at once.
    std::optional<std::string> refusal_;
};

}  // namespace nerith
