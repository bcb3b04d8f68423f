/*
 * Pulls sound from the input tracks, brings it to one canonical planar float format and writes it
 * to the output tracks. make() wires up the tracks and finds where the sound begins,
 * prerollConversion() fixes formats and buffers, and startWithCompletionHandler() queues the first
 * cycle. Each processSamples() call fills the shared canonical buffer, mixes or strips it, writes
 * it and queues the next call. Cycles and tear-down run on one serial queue, so the buffers and
 * the position need no lock. The end, an error and a cancel all leave through sendTearDown().
 */
#include "Zado/QKZadoAudioChannelConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Zado/QKZadoLog.h"

namespace zado {

using qkvk::QKVKAudioBufferList;
using qkvk::QKVKError;

namespace {

const QKVKError kCannotDecode{qkvk::kQKZadoClipFatal, -5, "Can not decode this format"};
const QKVKError kCannotWrite{qkvk::kQKZadoClipFatal, -5, "Error writing to output movie."};

// The positions a single track is mixed down from. Six and eight channels without positions
// (MXF, many cameras) are taken in the usual 5.1 and 7.1 order; other unlabelled counts
// alternate left and right.
qkvk::QKVKAudioChannelLayout mixdownSourceLayout(const qkvk::QKVKAudioDescription& track) {
    auto layout = qkvk::QKVKAudioChannelLayout::fromLayout(track.channelLayout);
    const uint32_t channels = track.asbd.channelsPerFrame;
    // A mask of 0 means the layout names no positions; a track that does name them keeps its own
    // layout, even with 6 or 8 channels.
    if (qkvk::ffmpegChannelMask(track.channelLayout) == 0 && (channels == 6 || channels == 8))
        return qkvk::QKVKAudioChannelLayout::forChannelCount(channels, true);
    return layout;
}

}  // namespace

std::shared_ptr<QKZadoAudioChannelConverter> QKZadoAudioChannelConverter::make(
    const std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>>& inputTracks,
    const std::vector<std::shared_ptr<qkvk::QKVKMovieWriterTrack>>& outputTracks) {
    // The constructor is private, so make_shared cannot be used. The object must still live in a
    // shared_ptr, because the queued blocks take weak_from_this().
    std::shared_ptr<QKZadoAudioChannelConverter> converter(new QKZadoAudioChannelConverter());
    double earliest = std::numeric_limits<double>::infinity();
    for (const auto& track : inputTracks) {
        track->seekToTime(qkvk::QKVKMediaTime::zero());
        track->retrieveNextSample([&](auto sample, auto description) {
            // A track without a first sample leaves the earliest time as it is. Its sound starts
            // after the priming frames that decoding drops.
            if (!description || description->timeScale <= 0) return;
            const auto* audio = dynamic_cast<const qkvk::QKVKAudioDescription*>(description.get());
            // Example: pts 0 with 2112 priming frames at 48000 Hz starts at 0.044 s. Beside a
            // track whose pts is 24000 at time scale 48000, that is 0.5 s, the earliest stays
            // 0.044.
            double start = double(description->pts) / description->timeScale;
            if (sample && audio && audio->asbd.sampleRate >= 1)
                start += double(qkvk::primingFramesOf(*sample)) / audio->asbd.sampleRate;
            earliest = std::min(earliest, start);
        });
        converter->inputSources_.push_back(std::make_unique<QKZadoAudioConverterTrackInput>(track));
    }
    // Still infinite when no track gave a usable first sample; the timeline then begins at 0.
    converter->earliestSeconds_ = std::isfinite(earliest) ? earliest : 0;
    for (const auto& track : outputTracks)
        converter->outputDests_.push_back(std::make_unique<QKZadoAudioConverterTrackOutput>(track));
    char label[96];
    std::snprintf(label, sizeof label, "<QKZadoAudioChannelConverter: %p> serialization queue",
                  static_cast<void*>(converter.get()));
    converter->queue_ = platform::dispatch::SerialQueue::make(label);
    return converter;
}

// Call it after the output format, retiming factor and drop mask are set, since formats and buffer
// sizes are derived from them here. The first input's sample rate becomes the canonical rate for
// all inputs; the output format's own rate stands in only when there are no inputs.
void QKZadoAudioChannelConverter::prerollConversion() {
    if (!outputFormat_) outputFormat_ = std::make_shared<qkvk::QKVKAudioDescription>();
    uint32_t channels = 0;
    for (const auto& input : inputSources_) channels += input->channelCount();
    double rate = outputFormat_->asbd.sampleRate;
    if (!inputSources_.empty()) rate = inputSources_.front()->audioDescription()->asbd.sampleRate;
    canonical_ = canonicalAudioFormat(rate, channels);
    for (const auto& input : inputSources_) {
        // Every input counts from where the earliest one's sound begins: tracks keep their offsets.
        input->setTimelineStart(earliestSeconds_);
        if (!input->setUpAUGraph(canonical_)) {
            // The tear-down is only queued here, ahead of any later start on the same serial
            // queue. The start block then finds hasBeenTornDown_ set and delivers the stored
            // error.
            sendTearDown(kCannotDecode);
            return;
        }
    }
    // Done after the inputs are set up, so they still deliver at the source rate and only the
    // declared rate changes. With 48000 Hz and a factor of 25/24 the same samples are declared as
    // 46080 Hz and last 25/24 as long.
    if (audioRetimingScaleFactor_ != 0) canonical_.sampleRate = std::round(rate / audioRetimingScaleFactor_);

    const bool mixdown = outputFormat_->mediaExtensionFlag(qkvk::kQKVKMixdownAudioExtension);
    if (mixdown) {
        outputFormat_->channelLayout = {qkvk::QKVKChannelLayout::kStereo, 0};
        // Copied after the retiming, so both sides of the mapper have the same rate and differ
        // only in channel count.
        auto stereo = canonical_;
        stereo.channelsPerFrame = 2;
        const auto sourceLayout = inputSources_.size() == 1
                                      ? mixdownSourceLayout(*inputSources_.front()->audioDescription())
                                      : qkvk::QKVKAudioChannelLayout::forChannelCount(channels, false);
        channelMapper_ = std::make_unique<qkvk::QKVKChannelMapper>(
            canonical_, stereo, sourceLayout, qkvk::QKVKAudioChannelLayout::fromLayout(outputFormat_->channelLayout));
        if (const int status = channelMapper_->openMixer(rate); status != 0)
            QKZADO_LOG(3, "error opening downmixer (%i)", status);
        if (const int status = channelMapper_->configureDownmix(); status != 0) {
            QKZADO_LOG(3, "error configuring downmixer (%i)", status);
            channelMapper_->resetMixer(1.0f);
        }
        if (channelMapper_->sourceLayout().numberChannels == 0 || channelMapper_->destinationLayout().numberChannels == 0)
            QKZADO_LOG(3, "can't downmix layouts");
        channelMapper_->printMatrix(stderr);
    }

    if (outputDests_.size() < 2) {
        auto format = canonical_;
        // The count must match what processSamples() passes on, so the same mask rule is used in
        // both places: 8 channels with the mask 0,0,1,1 give 6, as channels beyond the mask's end
        // are kept. A mixdown ignores the mask.
        if (mixdown) format.channelsPerFrame = 2;
        // Channels planned for stripping never reach the output.
        if (!mixdown && dropChannelHintMask_)
            for (size_t i = 0; i < dropChannelHintMask_->size() && i < channels; ++i)
                if ((*dropChannelHintMask_)[i] == 1) --format.channelsPerFrame;
        for (const auto& output : outputDests_) {
            output->setOutputFormat(outputFormat_);
            output->setCurrentPts(outputFrames(earliestSeconds_, *outputFormat_));
            output->setupWithCanonicalFormat(format);
        }
    } else {
        auto mono = canonical_;
        mono.channelsPerFrame = 1;
        for (const auto& output : outputDests_) {
            // Each output gets a format object of its own, so the mono layout does not alter the
            // shared outputFormat_.
            auto format = std::make_shared<qkvk::QKVKAudioDescription>();
            format->asbd = outputFormat_->asbd;
            format->channelLayout = {qkvk::QKVKChannelLayout::kMono, 0};
            output->setOutputFormat(format);
            output->setCurrentPts(outputFrames(earliestSeconds_, *format));
            output->setupWithCanonicalFormat(mono);
        }
    }
    // Bytes per channel at 4 bytes a sample: 48000 Hz gives 192000 bytes, one second of sound. At
    // 8000 Hz the floor of 32768 applies, which is 8192 frames.
    maxOutputBufferSize_ = static_cast<uint32_t>(std::max(4 * rate, 32768.0));
    canonicalBuffer_ = QKVKAudioBufferList::allocate(channels, maxOutputBufferSize_);
    if (channelMapper_) mixDownBuffer_ = QKVKAudioBufferList::allocate(2, maxOutputBufferSize_);
}

int64_t QKZadoAudioChannelConverter::outputFrames(double seconds, const qkvk::QKVKAudioDescription& format) const {
    const double scale = audioRetimingScaleFactor_ != 0 ? audioRetimingScaleFactor_ : 1.0;
    // The start time is stretched by the same factor as the sound: 0.5 s with a factor of 25/24 at
    // 48000 Hz is frame 25000.
    return std::llround(seconds * scale * format.asbd.sampleRate);
}

void QKZadoAudioChannelConverter::startWithCompletionHandler(CompletionHandler completion) {
    setCompletionHandler(std::move(completion));
    // A weak reference, so that queued work does not keep a released converter alive; the block
    // then does nothing.
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Torn down before the start: the completion still comes, once.
        if (self->hasBeenTornDown_)
            self->callCompletionHandlerIfNecessary(self->tearDownError_);
        else
            self->processSamples();
    });
}

void QKZadoAudioChannelConverter::scheduleNextCycle() {
    // Each cycle is a block of its own instead of a turn in a loop, which lets a queued cancel or
    // resume run between two cycles.
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->processSamples();
    });
}

void QKZadoAudioChannelConverter::resume() {
    // A pause ends the chain of cycles, as processSamples() then returns without queuing another.
    // Resuming has to start it again, and is ignored when not paused, because an extra call would
    // begin a second chain.
    if (!paused_ || finished_) return;
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->paused_ = false;
            self->processSamples();
        }
    });
}

void QKZadoAudioChannelConverter::processSamples() {
    if (finished_ || paused_) return;
    canonicalBuffer_.reset();
    // Without a mapper a cycle asks for the whole buffer, for example 192000 / 4 = 48000 frames.
    const int64_t framesAsked = channelMapper_ ? 1024 : maxOutputBufferSize_ / 4;
    // The sound lasts as long as the longest input: an input that has ended, or ends within
    // this cycle, is silence for the rest of it. It ends when no input delivers.
    uint32_t frames = 0;
    size_t offset = 0;
    for (const auto& input : inputSources_) {
        const uint32_t count = input->channelCount();
        auto view = QKVKAudioBufferList::view(canonicalBuffer_, offset, count);
        input->refillBufferQueue(view, seekPts_, framesAsked);
        for (size_t i = 0; i < view.count(); ++i) {
            // Copies the entry back from the view, so that the canonical list carries the size
            // this input delivered.
            canonicalBuffer_[offset + i] = view[i];
            frames = std::max(frames, view[i].dataByteSize / 4);
        }
        offset += count;
    }
    if (frames == 0) {
        sendTearDown(std::nullopt);
        return;
    }
    for (size_t i = 0; i < canonicalBuffer_.count(); ++i) {
        auto& buffer = canonicalBuffer_[i];
        // Example: one input delivers 1024 frames and another 300. Samples 300 to 1023 of the
        // second are zeroed and both end up 4096 bytes long. As frames is the maximum over all
        // channels, the range is never negative.
        std::fill(buffer.floats() + buffer.dataByteSize / 4, buffer.floats() + frames, 0.0f);
        buffer.dataByteSize = frames * 4;
    }
    // Counts source frames from the timeline start, and is the position the inputs are asked for
    // in the next cycle.
    seekPts_ += frames;

    const QKVKAudioBufferList* toWrite = &canonicalBuffer_;
    // Declared outside the branch below because toWrite may point to it until the write is done.
    QKVKAudioBufferList kept;
    bool write = true;
    if (channelMapper_) {
        if (const int status = channelMapper_->mix(canonicalBuffer_, mixDownBuffer_, frames); status != 0)
            QKZADO_LOG(3, "error mixing down samples (%i)", status);
        toWrite = &mixDownBuffer_;
    } else if (dropChannelHintMask_) {
        const auto& mask = *dropChannelHintMask_;
        std::vector<size_t> keptChannels;
        for (size_t i = 0; i < canonicalBuffer_.count(); ++i) {
            const bool drop = i < mask.size() && mask[i] == 1;
            if (!drop) {
                keptChannels.push_back(i);
                continue;
            }
            const float* samples = canonicalBuffer_[i].floats();
            for (uint32_t f = 0; f < canonicalBuffer_[i].dataByteSize / 4; ++f) {
                // One sample that is not zero disproves the plan to strip this channel. The run
                // ends with the retry code before this cycle is written, though earlier cycles
                // have already gone to the outputs.
                if (samples[f] != 0.0f) {
                    QKZADO_LOG(5, "found audio in a track we were planning to strip");
                    sendTearDown(QKVKError{kQKZadoUserSilentDomain, kQKZadoRetryCode, ""});
                    return;
                }
            }
        }
        if (keptChannels.empty()) {
            // With every channel stripped there is nothing to write, yet the cycles go on to the
            // end of the input, so each channel is still checked for sound.
            write = false;
        } else {
            kept = QKVKAudioBufferList::view(canonicalBuffer_, keptChannels);
            toWrite = &kept;
        }
    }
    if (write) {
        if (!writeToOutputs(*toWrite)) {
            sendTearDown(kCannotWrite);
            return;
        }
        // Reports seconds of retimed sound since the timeline start, not a fraction: 48000 source
        // frames at a canonical 46080 Hz give about 1.04.
        if (auto progress = progressHandler(); progress && canonical_.sampleRate >= 1)
            progress(static_cast<float>(double(seekPts_) / std::trunc(canonical_.sampleRate)));
    }
    scheduleNextCycle();
}

bool QKZadoAudioChannelConverter::writeToOutputs(const QKVKAudioBufferList& list) {
    if (outputDests_.size() == 1) return outputDests_.front()->writeBufferList(list);
    // Channel i of the list, as it stands after any mixing or stripping, goes to output i; the
    // loop ends with the shorter of the two. Without outputs nothing is written and the result is
    // true.
    for (size_t i = 0; i < outputDests_.size() && i < list.count(); ++i) {
        auto one = QKVKAudioBufferList::view(list, i, 1);
        if (!outputDests_[i]->writeBufferList(one)) return false;
    }
    return true;
}

void QKZadoAudioChannelConverter::sendTearDown(std::optional<QKVKError> error) {
    // Queued even when called from a cycle, so the completion handler runs after that cycle has
    // returned. Of several tear-downs the first one wins and its error is kept; a cancel or a
    // normal end carries none.
    queue_->async([weak = weak_from_this(), error = std::move(error)] {
        auto self = weak.lock();
        if (!self || self->hasBeenTornDown_) return;
        self->hasBeenTornDown_ = true;
        self->finished_ = true;
        self->tearDownError_ = error;
        // The outputs are finished before the handler is called, so it can count on that having
        // been done.
        for (const auto& output : self->outputDests_) output->finishWriting();
        QKZADO_LOG(7, "transcode finished, call completion handler");
        self->callCompletionHandlerIfNecessary(error);
    });
}

}  // namespace zado
