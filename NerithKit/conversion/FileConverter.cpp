#include "NerithKit/conversion/FileConverter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <exception>
#include <string>

#include "NerithKit/conversion/ChannelConverters.h"
#include "NerithKit/core/DecimalText.h"
#include "NerithKit/utils/NRTLog.h"

namespace nerith {

FileConverter::FileConverter(std::shared_ptr<NRTMovieReader> reader, std::shared_ptr<NRTMovieWriter> writer,
                             TranscodePreset preset)
    : reader_(std::move(reader)), writer_(std::move(writer)), preset_(std::move(preset)) {
    NRTMovieWriterContext writerContext;
    writerContext.enableFastStart = preset_.fastStart.value_or(false);
    writerContext.compressionTargetBitrate = preset_.targetBitrate;
    writer_->configure(writerContext);

    std::shared_ptr<NRTMovieInterleavedTrackReader> interleaved =
        reader_->isInterleavedReader() ? reader_->interleavedReader() : nullptr;
    // An output size no frame can have is refused before any track, file or frame is made.
    for (const std::shared_ptr<NRTMovieTrackReader>& track : interleaved ? interleaved->trackReaders() : reader_->tracks())
        if (auto video = std::dynamic_pointer_cast<NRTMovieVideoTrackReader>(track))
            if (const std::optional<CGSize> target = outputFrameSize(preset_, video->mediaDescription()))
                if ((refusal_ = outputSizeRefusal(*target))) return;

    if (interleaved) addInterleavedConverter(std::move(interleaved));
    else addTrackConverters();

    if (preferedFrameSize_) {
        NRTMovieReaderContext readerContext;
        readerContext.preferedFrameSize = *preferedFrameSize_;
        readerContext.preferedColorSpace = NRTMediaVideoColor::unknown();
        readerContext.isThumbnailing = false;
        reader_->configure(readerContext);
    }
}

NRTVideoMediaDescription FileConverter::outputVideoDescription(const NRTVideoMediaDescription& source) {
    NRTVideoMediaDescription output(source.timing, NRTCodec(preset_.codec), source.encodedSize, source.displaySize,
                                    0, source.colorspace);
    if (const std::optional<CGSize> target = outputFrameSize(preset_, source)) {
        output.encodedSize = *target;
        output.displaySize = *target;
        if (target->width > 0 && target->height > 0) preferedFrameSize_ = *target;
    }
    return output;
}

void FileConverter::addInterleavedConverter(std::shared_ptr<NRTMovieInterleavedTrackReader> interleaved) {
    std::vector<std::shared_ptr<NRTMovieTrackWriter>> writerTracks;
    for (const std::shared_ptr<NRTMovieTrackReader>& track : interleaved->trackReaders()) {
        if (auto video = std::dynamic_pointer_cast<NRTMovieVideoTrackReader>(track)) {
            writerTracks.push_back(writer_->addVideoTrack(outputVideoDescription(video->mediaDescription())));
        } else if (auto audio = std::dynamic_pointer_cast<NRTMovieAudioTrackReader>(track)) {
            writerTracks.push_back(writer_->addAudioTrack(audio->mediaDescription()));
        }
    }
    channelConverters_.push_back(std::make_shared<InterleavedChannelConverter>(std::move(interleaved), writerTracks));
}

void FileConverter::addTrackConverters() {
    for (std::shared_ptr<NRTMovieVideoTrackReader>& video : reader_->videoTracks()) {
        auto writerTrack = writer_->addVideoTrack(outputVideoDescription(video->mediaDescription()));
        channelConverters_.push_back(std::make_shared<VideoChannelConverter>(std::move(video), std::move(writerTrack)));
    }
    for (std::shared_ptr<NRTMovieAudioTrackReader>& audio : reader_->audioTracks()) {
        auto writerTrack = writer_->addAudioTrack(audio->mediaDescription());
        channelConverters_.push_back(std::make_shared<AudioChannelConverter>(std::move(audio), std::move(writerTrack)));
    }
}

namespace {

// A converter more than this far ahead (seconds of media) of the slowest one sits out its
// rounds until that one comes near, so that the tracks lie side by side in the output file
// (a converter reads a video frame or a block of sound a round, rarely of one length) and
// what the writer holds to interleave them stays small.
constexpr double kPaceWindowSeconds = 0.5;

// The media time of the slowest converter still reading; infinity when none tells one.
double slowestOpenSeconds(const std::vector<std::shared_ptr<ChannelConverter>>& converters) {
    double slowest = std::numeric_limits<double>::infinity();
    for (const std::shared_ptr<ChannelConverter>& converter : converters)
        if (!converter->endOfFile() && !std::isnan(converter->mediaSeconds()))
            slowest = std::min(slowest, converter->mediaSeconds());
    return slowest;
}

std::string reasonOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void FileConverter::process() {
    if (refusal_) throw ConversionError(*refusal_);
    try {
        convert();
    } catch (...) {
        // What a failed conversion wrote is no movie: the writer undoes it, and the error says so.
        const std::optional<std::string> undone = writer_->cancelWriting();
        if (!undone) throw;
        std::throw_with_nested(ConversionError(reasonOf(std::current_exception()) + "; " + *undone));
    }
}

void FileConverter::convert() {
    for (const std::shared_ptr<ChannelConverter>& converter : channelConverters_) converter->start();

    auto* metadataWriter = dynamic_cast<NRTMovieMetadataWriter*>(writer_.get());
    auto* metadataReader = dynamic_cast<NRTMovieMetadataReader*>(reader_.get());
    if (metadataWriter && metadataReader) {
        std::optional<NRTMetadataCollection> metadata;
        // A clip whose metadata cannot be read is converted without it.
        try {
            metadata = metadataReader->readMetadata();
        } catch (...) {
        }
        if (metadata) metadataWriter->writeMetadata(*metadata);
    }

    const auto started = std::chrono::steady_clock::now();
    int64_t rounds = 0;
    // A converter is finished in the round its source ends: what its encoders still hold then
    // goes into the file beside the other tracks' packets of that time, not at the very end.
    std::vector<bool> finished(channelConverters_.size(), false);
    for (;;) {
        const double slowest = slowestOpenSeconds(channelConverters_);
        for (const std::shared_ptr<ChannelConverter>& converter : channelConverters_)
            if (!converter->endOfFile() && !(converter->mediaSeconds() > slowest + kPaceWindowSeconds))
                converter->processSample(preset_);
        ++rounds;
        for (size_t i = 0; i < channelConverters_.size(); ++i)
            if (channelConverters_[i]->endOfFile() && !finished[i]) {
                channelConverters_[i]->finish();
                finished[i] = true;
            }
        if (progressCallback && !channelConverters_.empty()) progressCallback(channelConverters_.front()->progress());
        if (std::all_of(finished.begin(), finished.end(), [](bool done) { return done; })) break;
    }
    if (progressCallback) progressCallback(1.0);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    logger().error("finished (" + std::to_string(rounds) + ") frames, elapsed time " +
                   shortestDecimalText(elapsed.count()) + ")");
    logger().info("finalize");
    writer_->finalize();
}

}  // namespace nerith
