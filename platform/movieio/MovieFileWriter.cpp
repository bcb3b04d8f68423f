/*
 * Writes a QuickTime or MPEG-4 movie by encoding planar 4:2:0 frames to H.264 or H.265 and planar
 * float audio to AAC, then passing the packets to one muxer. The writer and its tracks share an
 * Output, which holds that muxer, the first failure and the finalized state. Adding a track
 * creates the file and declares a stream; the track's encoder opens at its first sample, whose
 * timing or format it needs. Each track's finishWriting drains its encoder and ends its stream,
 * and this must come before finalize closes the file. A movie dropped before a successful finalize
 * is cancelled by the writer's destructor.
 */
#include "platform/movieio/MovieFileWriter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
}

#include "NerithKit/core/NRTSampleWrapper.h"
#include "NerithKit/utils/FourCharCode.h"
#include "platform/movieio/FFmpegParts.h"
#include "platform/qkvk/QKVKPixelShape.h"
#include "platform/qkvk/writing/QKVKEncoder.h"
#include "platform/qkvk/writing/QKVKMuxer.h"

namespace movieio {

using namespace nerith;

namespace {

// Lets a unique_ptr release the FIFO through FFmpeg's own function, as it was not made with new.
struct FifoFreer {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

NRTMovieWriterError notSupported() { return NRTMovieWriterError(NRTMovieWriterError::notSupported); }

// Turns the error text that muxer and encoder calls return into an exception; an empty optional
// means success.
void check(const std::optional<std::string>& error) {
    if (error) throw MovieFileWriteError(*error);
}

// Rounds down to an even whole number: 1081 gives 1080, and 2.9 gives 2. Sides below 2, above
// INT32_MAX or not a number give 0, which open() rejects as too small; testing the range first
// keeps the cast to int defined.
int evenSide(double side) { return side >= 2 && side <= INT32_MAX ? static_cast<int>(side) & ~1 : 0; }

// The pixel shape that shows the encoded size at the display size; none for square pixels or
// a display size of 0 or less.
std::optional<AVRational> pixelAspect(const NRTVideoMediaDescription& description) {
    const std::optional<AVRational> sar = qkvk::pixelAspectRatio(description.encodedSize, description.displaySize);
    if (!sar || sar->num == sar->den) return std::nullopt;
    return sar;
}

}  // namespace

// The muxer, made when the first track is added so that the writer's context applies.
struct MovieFileWriter::Output {
    std::string path;
    OutputFormat format;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::unique_ptr<qkvk::QKVKMuxer> muxer;
    // The reason there is no muxer, from a failed creation or a cancel. muxerOrThrow reports it to
    // whichever track writes next.
    std::optional<std::string> error;
    // Set once the file is complete, so that cancel, which the destructor also calls, leaves it in
    // place.
    bool finalized = false;

    // The muxer, made on first need; null with `error` set when the file cannot be made.
    qkvk::QKVKMuxer* make(bool fastStart) {
        // A failed creation is not tried again for a later track, and a movie cancelled while open
        // is not started anew, because both leave `error` set. Later calls return the existing
        // muxer, so the first track's `fastStart` is the one that counts.
        if (!muxer && !error) {
            qkvk::QKVKMuxerOptions options;
            options.container = format == OutputFormat::mp4 ? qkvk::QKVKContainer::mpeg4 : qkvk::QKVKContainer::quickTime;
            options.fastStart = fastStart;
            options.metadata = metadata;
            qkvk::QKVKMade<qkvk::QKVKMuxer> made = qkvk::QKVKMuxer::create(path, std::move(options));
            muxer = std::move(made.value);
            if (!muxer) error = made.error;
        }
        return muxer.get();
    }

    // Closes an unfinished file and removes it when it is still the one the muxer created.
    std::optional<std::string> cancel() {
        // Nothing to undo before the first track is added, after a finished movie or on a second
        // cancel.
        if (!muxer || finalized) return std::nullopt;
        // The muxer knows its file by its descriptor: a file put at the name since is left alone.
        const std::optional<std::string> kept = muxer->abandon();
        muxer.reset();
        // Tracks may outlive the muxer; their next append finds this text through muxerOrThrow.
        error = "The movie was cancelled.";
        if (kept) return "the unfinished output was left alone: " + *kept;
        return "the unfinished output " + path + " was removed";
    }
    // The fallback text covers a writer to which no track was added, where neither a muxer nor an
    // error exists.
    qkvk::QKVKMuxer& muxerOrThrow() {
        if (!muxer) throw MovieFileWriteError(error.value_or("The movie file was not created."));
        return *muxer;
    }
};

namespace {

// Encodes one video track. The encoder waits for the first sample because its time base comes from
// that sample's time scale, while codec and size come from the track's description.
class VideoTrackWriter final : public NRTMovieVideoTrackWriter {
public:
    VideoTrackWriter(std::shared_ptr<MovieFileWriter::Output> output, NRTVideoMediaDescription description,
                     std::optional<int64_t> bitRate)
        : output_(std::move(output)), description_(std::move(description)), bitRate_(bitRate) {
        if (output_->muxer) stream_ = output_->muxer->declareStream();
    }

    void append(const std::shared_ptr<NRTVideoSample>& sample) override {
        if (!sample) throw NRTMovieWriterError(NRTMovieWriterError::nilSample);
        qkvk::QKVKMuxer& muxer = output_->muxerOrThrow();
        const NRTVideoMediaDescription& d = sample->description();
        // The planes are handed over without scaling, so a sample must have exactly the track's
        // size. The second and third strides are tested here because they are dereferenced below.
        if (d.codec != NRTCodecFourCC::uncompressedYCbCr8bit420Planar || d.encodedSize.width != description_.encodedSize.width ||
            d.encodedSize.height != description_.encodedSize.height || !d.rowBytes2 || !d.rowBytes3)
            throw notSupported();
        if (!encoder_) open(muxer, d.timing);

        // The encoder's even size: an odd last column or row is left out.
        Frame frame = newFrame();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = evenSide(d.encodedSize.width);
        frame->height = evenSide(d.encodedSize.height);
        // Later samples may use another time scale than the first. With an encoder time base of
        // 1/600, a pts of 1001 at scale 30000 becomes 20 (20.02 rounded).
        frame->pts = av_rescale_q(d.timing.pts, AVRational{1, static_cast<int>(d.timing.timeScale)}, encoder_->timeBase());
        const int64_t strides[3] = {d.rowBytes, *d.rowBytes2, *d.rowBytes3};
        // The plane pointers are borrowed for the length of this call, so encoding has to happen
        // inside it.
        sample->lockedAccessPlanarReadOnly([&](const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t*,
                                               int64_t, int64_t, int64_t, int64_t) {
            const uint8_t* planes[3] = {p0, p1, p2};
            for (int i = 0; i < 3; ++i) {
                frame->data[i] = const_cast<uint8_t*>(planes[i]);
                frame->linesize[i] = static_cast<int>(strides[i]);
            }
            // The encoder copies a frame that holds no buffer of its own before returning.
            check(encoder_->encode(frame.get(), qkvk::packetsInto(muxer, stream_)));
        });
    }

    void finishWriting() override {
        // A null frame makes the encoder give up the packets it still holds; they must reach the
        // muxer before the stream is ended. A track without samples has no encoder and just ends
        // its stream.
        if (encoder_) check(encoder_->encode(nullptr, qkvk::packetsInto(output_->muxerOrThrow(), stream_)));
        if (output_->muxer) output_->muxer->endStream(stream_);
    }

private:
    void open(qkvk::QKVKMuxer& muxer, const NRTMediaTimingDescription& timing) {
        // The time scale becomes the int denominator of the time base, so it must be positive and
        // fit.
        if (timing.timeScale <= 0 || timing.timeScale > INT32_MAX) throw notSupported();
        qkvk::QKVKEncoderSettings settings;
        const bool hevc = description_.codec == NRTCodecFourCC::h265;
        if (!hevc && description_.codec != NRTCodecFourCC::avc1) throw notSupported();
        settings.codecName = hevc ? "libx265" : "libx264";
        // Errors only: the encoders' summaries would fill the caller's standard error.
        settings.options[hevc ? "x265-params" : "x264-params"] = hevc ? "log-level=error" : "log=0";
        settings.timeBase = {1, static_cast<int>(timing.timeScale)};
        settings.bitRate = bitRate_.value_or(0);
        // 4:2:0 H.264 and H.265 code even sides only: an odd side loses its last pixel.
        settings.width = evenSide(description_.encodedSize.width);
        settings.height = evenSide(description_.encodedSize.height);
        if (settings.width < 2 || settings.height < 2)
            throw MovieFileWriteError("The frame of " + std::to_string(static_cast<int64_t>(description_.encodedSize.width)) +
                                      "x" + std::to_string(static_cast<int64_t>(description_.encodedSize.height)) +
                                      " pixels is too small to encode.");
        settings.pixelFormat = "yuv420p";
        // Non-square pixels (a display size other than the encoded size) keep their shape.
        if (const std::optional<AVRational> sar = pixelAspect(description_))
            settings.options["aspect"] = std::to_string(sar->num) + ":" + std::to_string(sar->den);
        // A scale of 30000 with samples of 1001 gives about 29.97 frames a second, stored as a
        // fraction with terms up to 1 << 20. Without a usable duration the setting keeps its
        // default.
        if (timing.sampleDuration > 0 && timing.sampleDuration <= INT32_MAX)
            settings.frameRate = av_d2q(static_cast<double>(timing.timeScale) / static_cast<double>(timing.sampleDuration), 1 << 20);
        qkvk::QKVKMade<qkvk::QKVKEncoder> made = qkvk::QKVKEncoder::open(settings);
        if (!made.value) throw MovieFileWriteError(made.error);
        encoder_ = std::move(made.value);
        // 'hvc1' as the module names H.265: parameter sets in the sample description only.
        std::shared_ptr<const qkvk::QKVKCodecParameters> parameters = encoder_->codecParameters();
        if (hevc) {
            // The encoder's parameters are shared and const, so the tag is changed on a temporary
            // copy. copyOf must run before that copy is freed.
            AVCodecParameters* tagged = avcodec_parameters_alloc();
            avcodec_parameters_copy(tagged, &parameters->parameters());
            tagged->codec_tag = MKTAG('h', 'v', 'c', '1');
            parameters = qkvk::QKVKCodecParameters::copyOf(*tagged);
            avcodec_parameters_free(&tagged);
        }
        // The stream was declared without a format; this supplies it, and must precede the first
        // packet.
        check(muxer.setUpStream(stream_, {parameters, encoder_->timeBase(), settings.frameRate}));
    }

    // Shared ownership keeps the state valid for a track that outlives the writer.
    std::shared_ptr<MovieFileWriter::Output> output_;
    NRTVideoMediaDescription description_;
    std::optional<int64_t> bitRate_;
    // Stays -1 when the file could not be created; append then throws before using it.
    int stream_ = -1;
    std::unique_ptr<qkvk::QKVKEncoder> encoder_;
};

// Encodes one audio track to AAC. Incoming blocks may have any length while the encoder wants
// fixed frames, so samples pass through a FIFO, and timing is kept by counting sample frames.
class AudioTrackWriter final : public NRTMovieAudioTrackWriter {
public:
    AudioTrackWriter(std::shared_ptr<MovieFileWriter::Output> output, NRTAudioMediaDescription description)
        : output_(std::move(output)), description_(std::move(description)) {
        if (output_->muxer) stream_ = output_->muxer->declareStream();
    }

    void append(const std::shared_ptr<NRTSample<NRTAudioMediaDescription>>& sample) override {
        if (!sample) throw NRTMovieWriterError(NRTMovieWriterError::nilSample);
        qkvk::QKVKMuxer& muxer = output_->muxerOrThrow();
        const NRTAudioMediaDescription& d = sample->description();
        const int channels = static_cast<int>(d.mChannelsPerFrame);
        if (d.mFormatID != fourCharCode("lpcm") || d.mFormatFlags != 0x29 || d.mBitsPerChannel != 32 || channels < 1 ||
            channels > 64 || d.mSampleRate < 1 || d.mSampleRate > 768000)
            throw notSupported();
        // The block's start in sample frames: a pts of 1500 at scale 1000 and 48000 Hz gives
        // 72000. Without a time scale the block simply follows the one before.
        const std::optional<int64_t> start =
            d.timing.timeScale > 0
                ? std::optional(av_rescale(d.timing.pts, static_cast<int64_t>(d.mSampleRate), d.timing.timeScale))
                : std::nullopt;
        if (!encoder_) {
            open(muxer, channels, static_cast<int>(d.mSampleRate));
            // The track starts at its first sample's time; the container's edit list gives the
            // silence before it.
            samplesEncoded_ = start.value_or(0);
        }
        // The FIFO and its plane arrays were sized for the first sample's channel count.
        if (channels != channels_) throw notSupported();
        const int frameSize = encoder_->frameSize() > 0 ? encoder_->frameSize() : 1024;
        // Sound keeps its time: a block that starts after the end of the one before (the source
        // had nothing to give between) comes after silence. A block that overlaps the one before
        // follows it.
        if (start) appendSilence(muxer, *start - (samplesEncoded_ + av_audio_fifo_size(fifo_.get())), frameSize);

        sample->lockedAccessReadOnly([&](const uint8_t* bytes, int64_t length) {
            // Channels lie one after another, 4 bytes a sample: 8192 bytes of stereo are 1024
            // frames, with the second channel at byte 4096.
            const int64_t frames = length / (4 * channels);
            std::vector<void*> planes(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c) planes[static_cast<size_t>(c)] = const_cast<uint8_t*>(bytes) + c * frames * 4;
            // The FIFO copies the samples and grows when needed, so nothing refers to the block
            // after the lock ends.
            if (av_audio_fifo_write(fifo_.get(), planes.data(), static_cast<int>(frames)) < frames)
                throw MovieFileWriteError("The audio could not be buffered.");
        });
        encodeWholeFrames(muxer, frameSize);
    }

    void finishWriting() override {
        if (encoder_) {
            qkvk::QKVKMuxer& muxer = output_->muxerOrThrow();
            // Less than a whole frame can remain here. A short frame is acceptable as the last
            // one, so it goes in just before the drain.
            if (const int rest = av_audio_fifo_size(fifo_.get()); rest > 0) encodeFromFifo(muxer, rest);
            check(encoder_->encode(nullptr, qkvk::packetsInto(muxer, stream_)));
        }
        if (output_->muxer) output_->muxer->endStream(stream_);
    }

private:
    void open(qkvk::QKVKMuxer& muxer, int channels, int sampleRate) {
        qkvk::QKVKEncoderSettings settings;
        settings.codecName = "aac";
        // One tick per sample frame, so samplesEncoded_ serves directly as a pts.
        settings.timeBase = {1, sampleRate};
        settings.sampleRate = sampleRate;
        settings.sampleFormat = "fltp";
        settings.channels = channels;
        qkvk::QKVKMade<qkvk::QKVKEncoder> made = qkvk::QKVKEncoder::open(settings);
        if (!made.value) throw MovieFileWriteError(made.error);
        encoder_ = std::move(made.value);
        channels_ = channels;
        // 4096 is a starting capacity, not a limit. The sample format must match the encoder's
        // "fltp".
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4096));
        if (!fifo_) throw MovieFileWriteError("The audio could not be buffered.");
        check(muxer.setUpStream(stream_, {encoder_->codecParameters(), encoder_->timeBase(), {0, 1}}));
    }

    // Buffers `frames` sample frames of silence (none when 0 or less), encoding as they fill.
    void appendSilence(qkvk::QKVKMuxer& muxer, int64_t frames, int frameSize) {
        // With 4096 frames encoded, 512 buffered and a block starting at 5000, the caller passes
        // 392. An overlap gives a negative count and adds nothing.
        if (frames <= 0) return;
        std::vector<float> zeros(static_cast<size_t>(frameSize));
        // All channels point at the same zeros, which the FIFO only reads.
        std::vector<void*> planes(static_cast<size_t>(channels_), zeros.data());
        // Encoding after each piece keeps the FIFO small however long the gap is: 2500 frames at a
        // frame size of 1024 go in as 1024, 1024 and 452.
        while (frames > 0) {
            const int count = static_cast<int>(std::min<int64_t>(frames, frameSize));
            if (av_audio_fifo_write(fifo_.get(), planes.data(), count) < count)
                throw MovieFileWriteError("The audio could not be buffered.");
            frames -= count;
            encodeWholeFrames(muxer, frameSize);
        }
    }

    void encodeWholeFrames(qkvk::QKVKMuxer& muxer, int frameSize) {
        while (av_audio_fifo_size(fifo_.get()) >= frameSize) encodeFromFifo(muxer, frameSize);
    }

    // Takes `count` frames from the FIFO, which must hold at least that many, and encodes them as
    // one frame.
    void encodeFromFifo(qkvk::QKVKMuxer& muxer, int count) {
        Frame frame = newFrame();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = encoder_->context().sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder_->context().ch_layout);
        // Format, channel layout and sample count must be set before av_frame_get_buffer, which
        // sizes the planes from them.
        frame->nb_samples = count;
        if (av_frame_get_buffer(frame.get(), 0) < 0) throw MovieFileWriteError("The audio could not be buffered.");
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), count);
        // The pts is the position of the frame's first sample, so the counter moves on afterwards.
        frame->pts = samplesEncoded_;
        samplesEncoded_ += count;
        check(encoder_->encode(frame.get(), qkvk::packetsInto(muxer, stream_)));
    }

    std::shared_ptr<MovieFileWriter::Output> output_;
    NRTAudioMediaDescription description_;
    int stream_ = -1;
    int channels_ = 0;
    std::unique_ptr<qkvk::QKVKEncoder> encoder_;
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo_;
    // Track position of the next frame to encode, in sample frames. It begins at the first block's
    // start time and includes inserted silence, so it is not a plain count of encoded samples.
    int64_t samplesEncoded_ = 0;
};

}  // namespace

MovieFileWriter::MovieFileWriter(std::string path, OutputFormat format) : output_(std::make_shared<Output>()) {
    output_->path = std::move(path);
    output_->format = format;
}

// A movie that was never finalised is not left behind.
MovieFileWriter::~MovieFileWriter() { output_->cancel(); }

// Returns a description of what became of the unfinished file, or nothing when there was none to
// cancel or cancelling threw.
std::optional<std::string> MovieFileWriter::cancelWriting() noexcept {
    try {
        return output_->cancel();
    } catch (...) {
        return std::nullopt;
    }
}

// A file that cannot be created is not reported here, as this cannot throw: the track is still
// returned, and its first append throws the stored error.
std::shared_ptr<NRTMovieVideoTrackWriter> MovieFileWriter::addVideoTrack(const NRTVideoMediaDescription& description) noexcept {
    output_->make(context_.enableFastStart);
    auto track = std::make_shared<VideoTrackWriter>(output_, description, context_.compressionTargetBitrate);
    tracks_.push_back(track);
    return track;
}

std::shared_ptr<NRTMovieAudioTrackWriter> MovieFileWriter::addAudioTrack(const NRTAudioMediaDescription& description) noexcept {
    output_->make(context_.enableFastStart);
    auto track = std::make_shared<AudioTrackWriter>(output_, description);
    tracks_.push_back(track);
    return track;
}

// Replaces the tags given earlier. Before the first track they wait in Output until the muxer is
// made; after that they also go straight to the muxer. Items without a string form are left out.
void MovieFileWriter::writeMetadata(const NRTMetadataCollection& metadata) {
    std::vector<std::pair<std::string, std::string>> tags;
    for (const NRTMetadataItem& item : metadata.metadataItems())
        if (std::optional<std::string> text = item.valueAsString()) tags.emplace_back(item.key, std::move(*text));
    output_->metadata = tags;
    if (output_->muxer) output_->muxer->setMetadata(std::move(tags));
}

void MovieFileWriter::finalize() {
    // Throws when no track was added, the movie was cancelled or the file cannot be completed.
    // After a failed finish `finalized` stays false, so the destructor still cancels the movie.
    check(output_->muxerOrThrow().finish());
    output_->finalized = true;
}

}  // namespace movieio
