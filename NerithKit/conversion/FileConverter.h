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
// converters advanced in rounds until every source has ended, tracks finished, output
// finalised. Every reader, writer, converter and callback call runs on that thread.
class FileConverter {
public:
    using ProgressCallback = std::function<void(double)>;

    // Never throws for the reader or writer: neither is read or written before process().
    FileConverter(std::shared_ptr<NRTMovieReader> reader, std::shared_ptr<NRTMovieWriter> writer,
                  TranscodePreset preset);

    // Runs the conversion; throws the first error that ends it (after which the output is
    // not finalised and the callback is not told 1.0).
    void process();

    // Receives the first converter's progress after every round and 1.0 at the end.
    ProgressCallback progressCallback;

    const std::vector<std::shared_ptr<ChannelConverter>>& channelConverters() const { return channelConverters_; }

private:
    NRTVideoMediaDescription outputVideoDescription(const NRTVideoMediaDescription& source);
    bool addInterleavedConverter();
    void addTrackConverters();

    std::shared_ptr<NRTMovieReader> reader_;
    std::shared_ptr<NRTMovieWriter> writer_;
    TranscodePreset preset_;
    // The output frame size offered to the reader: that of the last video track with a box.
    std::optional<CGSize> preferedFrameSize_;
    std::vector<std::shared_ptr<ChannelConverter>> channelConverters_;
};

}  // namespace nerith
