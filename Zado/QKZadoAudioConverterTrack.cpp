/*
 * Moves audio between movie tracks and the canonical planar float format, in both directions,
 * through ring buffers addressed by frame position. The input half reads samples from the reader
 * track, decodes them, stores them where their time puts them and copies out the stretch a caller
 * asks for. The output half stores incoming blocks, cuts them to the size the encoder works in and
 * writes the result to the writer track. Both need their set-up call before audio can move, and
 * the output needs its format and start time set before that, because set-up uses both.
 */
#include "Zado/QKZadoAudioConverterTrack.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Zado/QKZadoLog.h"
#include "platform/qkvk/QKVKCodecParameters.h"
#include "platform/qkvk/audio/QKVKSoundPlacement.h"

namespace zado {

using nerith::fourCharCode;
using qkvk::QKVKAudioBufferList;
using qkvk::QKVKStreamBasicDescription;

namespace {

// Channel counts and rates beyond these are not audio a track can carry; a ring buffer
// beyond the byte limit would only come from such a description.
constexpr uint32_t kMaxChannels = 64;
constexpr double kMaxSampleRate = 768000;
constexpr double kMaxRingBufferBytes = 256.0 * 1024 * 1024;

// The buffer term counts 4 bytes per channel and frame: 20 seconds of 64 channels at 48000 Hz come
// to 245,760,000 bytes and pass, while 96000 Hz doubles that and fails. With seconds at 0 the term
// vanishes and just the ranges are tested. A NaN rate fails the comparisons.
bool sizableFormat(const QKVKStreamBasicDescription& format, double seconds) {
    return format.channelsPerFrame > 0 && format.channelsPerFrame <= kMaxChannels && format.sampleRate >= 1 &&
           format.sampleRate <= kMaxSampleRate &&
           std::trunc(format.sampleRate * seconds) * format.channelsPerFrame * 4 <= kMaxRingBufferBytes;
}

bool isCompressed(nerith::FourCharCode format) {
    return format != fourCharCode("lpcm");
}

void logFormat(int threshold, const char* title, const QKVKStreamBasicDescription& f) {
    QKZADO_LOG(threshold, "%s", title);
    QKZADO_LOG(threshold, "SampleRate=%f,", f.sampleRate);
    QKZADO_LOG(threshold, "Format=%s,", nerith::fourCharCodeString(f.formatID).c_str());
    QKZADO_LOG(threshold, "FormatFlags=%08X,", f.formatFlags);
    QKZADO_LOG(threshold, "BytesPerPacket=%u,", f.bytesPerPacket);
    QKZADO_LOG(threshold, "FramesPerPacket=%u,", f.framesPerPacket);
    QKZADO_LOG(threshold, "BytesPerFrame=%u,", f.bytesPerFrame);
    QKZADO_LOG(threshold, "BitsPerChannel=%u,", f.bitsPerChannel);
    QKZADO_LOG(threshold, "ChannelsPerFrame=%u", f.channelsPerFrame);
}

// The bytes of an atom of the description's sample description extension, if any.
const std::vector<uint8_t>* extensionAtom(const qkvk::QKVKMediaDescription& description, const std::string& atom,
                                          qkvk::QKVKExtensionAtoms& holder) {
    // The atoms are copied into holder because the returned pointer points into it, so the pointer
    // is good until holder is filled again or goes away.
    auto value = description.getMediaExtension(qkvk::kQKVKSampleDescriptionExtensionAtoms);
    if (!value || !std::holds_alternative<qkvk::QKVKExtensionAtoms>(*value)) return nullptr;
    holder = std::get<qkvk::QKVKExtensionAtoms>(*value);
    const auto found = holder.find(atom);
    return found == holder.end() ? nullptr : &found->second;
}

}  // namespace

QKVKStreamBasicDescription canonicalAudioFormat(double rate, uint32_t channels) {
    // Every channel has its own buffer, so a frame is 4 bytes whatever the channel count; on that
    // ground the code below divides byte sizes by 4 to get frames.
    return {rate, fourCharCode("lpcm"), 0x29, 4, 1, 4, channels, 32};
}

// ---- input ---------------------------------------------------------------------------------

QKZadoAudioConverterTrackInput::QKZadoAudioConverterTrackInput(std::shared_ptr<qkvk::QKVKMovieReaderTrack> track)
    : track_(std::move(track)) {
    auto description = std::dynamic_pointer_cast<const qkvk::QKVKAudioDescription>(track_->trackMediaDescription());
    audioDescription_ = description ? description : std::make_shared<qkvk::QKVKAudioDescription>();
    channelCount_ = audioDescription_->asbd.channelsPerFrame;
}

bool QKZadoAudioConverterTrackInput::setUpAUGraph(const QKVKStreamBasicDescription& canonical) {
    canonical_ = canonical;
    canonical_.channelsPerFrame = channelCount_;
    const QKVKStreamBasicDescription& source = audioDescription_->asbd;
    // The canonical format is tested for the 20 seconds of ring buffer allocated below, the source
    // for its ranges alone, as its rate is a divisor in positionOf and lengthOf.
    if (!sizableFormat(canonical_, 20) || !sizableFormat(source, 0)) {
        QKZADO_LOG(5, "Can not decode this format");
        return false;
    }
    if (isCompressed(source.formatID) && !qkvk::canDecodeAudio(*audioDescription_)) {
        QKZADO_LOG(5, "Can not decode this format");
        return false;
    }
    // ALAC decodes only with its set-up bytes.
    qkvk::QKVKExtensionAtoms atoms;
    const auto* alac = extensionAtom(*audioDescription_, "alac", atoms);
    const auto* parameters =
        audioDescription_->codecParameters ? &audioDescription_->codecParameters->parameters() : nullptr;
    if (source.formatID == fourCharCode("alac") && !alac && !parameters) {
        QKZADO_LOG(3, "error no magic cookie for alac");
        return false;
    }
    std::vector<uint8_t> cookie;
    // Copy before the next lookup: it refills atoms, which alac points into.
    if (alac) cookie = *alac;
    // An esds atom replaces the alac bytes when both exist. The four bytes skipped match the four
    // that the output half puts before its encoder's cookie.
    if (const auto* esds = extensionAtom(*audioDescription_, "esds", atoms); esds && esds->size() > 4)
        cookie.assign(esds->begin() + 4, esds->end());
    qkvk::QKVKAudioConverterFailure failure;
    decoder_ = qkvk::QKVKAudioDecoder::make(source, parameters, cookie, canonical_, failure);
    if (!decoder_) {
        QKZADO_LOG(3, "AudioConverter Input err %i %s", failure.status, failure.reason.c_str());
        logFormat(7, "source format:", source);
        logFormat(7, "dest format:", canonical_);
        QKZADO_LOG(3, "Could not start audio converter");
    }
    // At 48000 Hz the ring holds 960,000 frames per channel and the decode buffer 480,000, so even
    // a full decode buffer leaves half the ring for frames not yet read.
    ringBuffer_.allocate(channelCount_, 4, static_cast<uint32_t>(std::trunc(canonical_.sampleRate * 20)));
    decompBuffer_ = QKVKAudioBufferList::allocate(channelCount_,
                                                  static_cast<uint32_t>(std::trunc(canonical_.sampleRate * 10)) * 4);
    // Reading starts over from the beginning of the track. timelineStart_ is left alone, so a
    // start given before set-up still holds.
    writeSampleLocation_ = readSampleLocation_ = 0;
    endOfTrack_ = false;
    waiting_ = {};
    track_->seekToTime(qkvk::QKVKMediaTime::zero());
    return true;
}

// With a time scale of 48000, a pts of 48000 and no priming, the sound begins at 1.0 s; for a
// timeline start of 0.5 s and a canonical rate of 48000 that is position 24000. Sound from before
// the timeline start gets a negative position.
std::optional<int64_t> QKZadoAudioConverterTrackInput::positionOf(const qkvk::QKVKTrackSample& next) {
    const qkvk::QKVKMediaDescription& description = *next.description;
    if (description.timeScale <= 0) return std::nullopt;
    // Decoding drops the priming frames the demuxer marks: the sound begins after them.
    const double begins = double(description.pts) / description.timeScale +
                          double(qkvk::primingFramesOf(*next.sample)) / audioDescription_->asbd.sampleRate;
    if (!timelineStart_) timelineStart_ = begins;
    return std::llround((begins - *timelineStart_) * canonical_.sampleRate);
}

double QKZadoAudioConverterTrackInput::lengthOf(const qkvk::QKVKTrackSample& next) const {
    return double(next.description->sampleDuration) * canonical_.sampleRate / audioDescription_->asbd.sampleRate;
}

// A millisecond clock at 48000 Hz gives 48 frames, a clock of 44100 gives 2 (1.09 rounded up). The
// time scale must be above 0, which positionOf has checked by the time this is called.
int64_t QKZadoAudioConverterTrackInput::tickFrames(const qkvk::QKVKMediaDescription& description) const {
    return static_cast<int64_t>(std::ceil(canonical_.sampleRate / description.timeScale));
}

int64_t QKZadoAudioConverterTrackInput::statedFrames(const qkvk::QKVKTrackSample& next) const {
    const qkvk::QKVKMediaDescription& description = *next.description;
    return description.timeScale >= audioDescription_->asbd.sampleRate ? description.sampleDuration : 0;
}

// Decodes whole samples until the write position reaches the end of the request, then copies out
// what is there. A request for 1024 frames at 4096 decodes until 5120 or beyond; the surplus stays
// in the ring for the next call.
void QKZadoAudioConverterTrackInput::refillBufferQueue(QKVKAudioBufferList& list, int64_t startTime,
                                                       int64_t sampleCount) {
    while (writeSampleLocation_ < startTime + sampleCount && !endOfTrack_ && decoder_) {
        if (!waiting_.sample) waiting_ = track_->nextSample();
        const bool end = !waiting_.sample || waiting_.sample->isNil() || !waiting_.description;
        if (!end) {
            // A sample after a stretch that could not be decoded waits until it is due; the
            // stretch reads as silence.
            const auto position = positionOf(waiting_);
            if (position) {
                // If the write position is 48000 and soundBlockStart answers 96000, the position
                // jumps there and the loop condition is tested again. A request that ends at 49024
                // is then met, so the loop stops with the sample still in waiting_, to be decoded
                // once a request reaches past 96000.
                const int64_t start =
                    qkvk::soundBlockStart(writeSampleLocation_, *position, std::llround(lengthOf(waiting_)),
                                          tickFrames(*waiting_.description));
                if (start != writeSampleLocation_) {
                    writeSampleLocation_ = start;
                    continue;
                }
            }
        }
        // Emptying waiting_ makes the next turn read a new sample. This must follow the placement
        // above, whose early continue relies on the sample still being there.
        const qkvk::QKVKTrackSample next = std::exchange(waiting_, {});
        if (end) {
            QKZADO_LOG(7, "audio EOF");
            endOfTrack_ = true;
        }
        decompBuffer_.reset();
        uint32_t frames = 0;
        // The end drains what the decoder and its resampler still hold.
        const int status =
            end                     ? decoder_->decode(std::span<const uint8_t>(), decompBuffer_, frames)
            : next.sample->packet() ? decoder_->decode(*next.sample->packet(), statedFrames(next), decompBuffer_, frames)
                                    : decoder_->decode(std::span<const uint8_t>(next.sample->getSamplePtr(),
                                                                                next.sample->getSampleLength()),
                                                       decompBuffer_, frames);
        // A decoding error does not end the track: frames that did come out are stored, and a
        // sample that gave none is passed over, its time being filled when the next sample is
        // placed.
        if (status != 0)
            QKZADO_LOG(3, "(QKZadoAudioConverterTrackInput) AudioConverterFillComplexBuffer output err %i", status);
        if (frames == 0) continue;
        QKZADO_LOG(11, "store %lld (%u)", static_cast<long long>(writeSampleLocation_), frames);
        // The write position moves on after a successful store alone, so a failure has to leave
        // the loop; the request is then served from what was stored before.
        if (const int stored = ringBuffer_.store(decompBuffer_, frames, writeSampleLocation_); stored != 0) {
            QKZADO_LOG(3, "ring buffer store error %i", stored);
            break;
        }
        writeSampleLocation_ += frames;
    }
    // The frames on hand are held between 0 and the request: with 5000 written, a request for 1024
    // at 4096 gets 904, and one that starts beyond 5000 gets none.
    const auto frames = static_cast<uint32_t>(std::min(std::max<int64_t>(writeSampleLocation_ - startTime, 0), sampleCount));
    if (const int fetched = ringBuffer_.fetch(list, frames, startTime); fetched != 0) {
        QKZADO_LOG(3, "ringbuffer fetch err = %i (%lld, %lld)", fetched, static_cast<long long>(readSampleLocation_),
                   static_cast<long long>(writeSampleLocation_));
        // Callers read the byte sizes to learn how much they got, so a failed fetch has to report
        // 0 in every buffer.
        for (size_t i = 0; i < list.count(); ++i) list[i].dataByteSize = 0;
        return;
    }
    QKZADO_LOG(11, "read %lld (%lld, %lld)", static_cast<long long>(startTime), static_cast<long long>(readSampleLocation_),
               static_cast<long long>(writeSampleLocation_));
    if (list.count() > 0) readSampleLocation_ += list[0].dataByteSize / 4;
}

// ---- output --------------------------------------------------------------------------------

QKZadoAudioConverterTrackOutput::QKZadoAudioConverterTrackOutput(std::shared_ptr<qkvk::QKVKMovieWriterTrack> track)
    : track_(std::move(track)), outputFormat_(std::make_shared<qkvk::QKVKAudioDescription>()) {}

bool QKZadoAudioConverterTrackOutput::setupWithCanonicalFormat(const QKVKStreamBasicDescription& canonical) {
    canonical_ = canonical;
    const QKVKStreamBasicDescription& output = outputFormat_->asbd;
    if (!sizableFormat(canonical_, 20) || !sizableFormat(output, 2)) {
        QKZADO_LOG(3, "AudioConverter Output err %i %s", -50, "unusable stream description");
        return false;
    }
    qkvk::QKVKAudioConverterFailure failure;
    encoder_ = qkvk::QKVKAudioEncoder::make(canonical_, output, failure);
    if (!encoder_) {
        QKZADO_LOG(3, "AudioConverter Output err %i %s", failure.status, failure.reason.c_str());
        logFormat(9, "source format:", canonical_);
        logFormat(9, "dest format:", output);
        return false;
    }
    // The encoder's first packet holds its priming: the track starts that much earlier, and the
    // container's edit list hides it again.
    currentPts_ -= encoder_->primingFrames();
    if (output.formatID == fourCharCode("aac ")) {
        if (const auto cookie = encoder_->magicCookie(); !cookie.empty()) {
            qkvk::QKVKExtensionAtoms atoms;
            // Called for its effect on atoms, not for its result: the atoms already in the
            // description are loaded so that adding esds keeps them.
            extensionAtom(*outputFormat_, "", atoms);
            std::vector<uint8_t> esds(4, 0);
            esds.insert(esds.end(), cookie.begin(), cookie.end());
            atoms["esds"] = std::move(esds);
            outputFormat_->setValueForMediaExtension(std::move(atoms), qkvk::kQKVKSampleDescriptionExtensionAtoms);
        }
    }
    // Room for two seconds in whichever of the two formats takes more bytes. From 48000 Hz to a
    // format with bytesPerFrame 0 this is 384,000 bytes, or 96,000 canonical frames.
    const auto maxOutputBufferSize = static_cast<uint32_t>(
        std::trunc(std::max(2 * output.sampleRate * output.bytesPerFrame, 2 * canonical_.sampleRate * 4)));
    ringBuffer_.allocate(canonical_.channelsPerFrame, 4, static_cast<uint32_t>(std::trunc(canonical_.sampleRate * 20)));
    readbackBuffer_ = QKVKAudioBufferList::allocate(canonical_.channelsPerFrame, maxOutputBufferSize);
    writeSampleLocation_ = readSampleLocation_ = 0;
    return true;
}

bool QKZadoAudioConverterTrackOutput::writeEncoded(std::span<const uint8_t> bytes, uint32_t frames) {
    // A fixed frame size is what marks PCM here. Its bytes just collect until flushPCMBlock writes
    // them; compressed packets go to the track below, one sample for each call.
    if (outputFormat_->asbd.bytesPerFrame > 0) {
        // Linear PCM: the block's packets become one sample.
        pcmBlock_.insert(pcmBlock_.end(), bytes.begin(), bytes.end());
        pcmBlockFrames_ += frames;
        return true;
    }
    auto description = std::make_shared<qkvk::QKVKAudioDescription>(*outputFormat_);
    description->timeScale = static_cast<int32_t>(std::trunc(outputFormat_->asbd.sampleRate));
    description->pts = description->dts = currentPts_;
    // An encoder that states no frame count is taken to have delivered a full packet.
    description->sampleDuration = frames != 0 ? frames : outputFormat_->asbd.framesPerPacket;
    auto sample = qkvk::QKVKSampleData::sampleWithPtr(bytes.data(), bytes.size(), true);
    if (!sample || !track_->writeSample(*sample, *description)) return false;
    currentPts_ += description->sampleDuration;
    return true;
}

bool QKZadoAudioConverterTrackOutput::writeBufferList(const QKVKAudioBufferList* list, bool forceOutput) {
    if (list && list->count() > 0) {
        const uint32_t frames = (*list)[0].dataByteSize / 4;
        if (const int stored = ringBuffer_.store(*list, frames, writeSampleLocation_); stored != 0) {
            QKZADO_LOG(3, "ring buffer store error %i", stored);
            return false;
        }
        writeSampleLocation_ += frames;
    }
    const QKVKStreamBasicDescription& output = outputFormat_->asbd;
    const double outputRate = output.sampleRate;
    const double canonicalRate = canonical_.sampleRate;
    // The block is sized in output frames, then converted to canonical ones: packets of 1024 at
    // 44100 Hz from 48000 Hz input take trunc(48000 × 1024 / 44100) = 1114 frames. At least 1 is
    // required, since a threshold of 0 would keep the loop below running on an empty ring.
    double block = output.bytesPerFrame > 0 ? std::trunc(outputRate) : output.framesPerPacket;
    if (outputRate != canonicalRate && outputRate > 0) block = std::trunc(canonicalRate * block / outputRate);
    const int64_t blockFrames = std::max<int64_t>(static_cast<int64_t>(block), 1);
    const int64_t threshold = forceOutput ? 1 : blockFrames;
    const auto sink = [this](std::span<const uint8_t> bytes, uint32_t frames) { return writeEncoded(bytes, frames); };
    const auto flushPCMBlock = [this] {
        if (pcmBlock_.empty()) return true;
        auto description = std::make_shared<qkvk::QKVKAudioDescription>(*outputFormat_);
        description->timeScale = static_cast<int32_t>(std::trunc(outputFormat_->asbd.sampleRate));
        description->pts = description->dts = currentPts_;
        description->sampleDuration = pcmBlockFrames_;
        auto sample = qkvk::QKVKSampleData::sampleWithPtr(pcmBlock_.data(), pcmBlock_.size(), true);
        const bool written = sample && track_->writeSample(*sample, *description);
        currentPts_ += pcmBlockFrames_;
        pcmBlock_.clear();
        pcmBlockFrames_ = 0;
        return written;
    };
    while (writeSampleLocation_ - readSampleLocation_ >= threshold) {
        if (!encoder_) return false;
        const auto frames = static_cast<uint32_t>(
            std::min<int64_t>({blockFrames, writeSampleLocation_ - readSampleLocation_,
                               int64_t(readbackBuffer_.capacity() / 4)}));
        readbackBuffer_.reset();
        if (const int fetched = ringBuffer_.fetch(readbackBuffer_, frames, readSampleLocation_); fetched != 0) {
            QKZADO_LOG(3, "ringbuffer fetch err = %i (%lld, %lld)", fetched,
                       static_cast<long long>(readSampleLocation_), static_cast<long long>(writeSampleLocation_));
            return false;
        }
        // The frames count as read before they are encoded, so a failed encode is not tried again
        // with the same frames.
        readSampleLocation_ += frames;
        if (const int status = encoder_->encode(readbackBuffer_, frames, sink); status != 0) {
            QKZADO_LOG(3, "(audioChannelConverter) AudioConverterFillComplexBuffer output err %i", status);
            return false;
        }
        if (!flushPCMBlock()) return false;
    }
    // The encoder is drained just for a forced call without a list, the way finishWriting ends the
    // track. PCM that comes out of the drain becomes a last sample of its own.
    if (forceOutput && !list && encoder_) {
        if (const int status = encoder_->finish(sink); status != 0) {
            QKZADO_LOG(3, "(audioChannelConverter) AudioConverterFillComplexBuffer output err %i", status);
            return false;
        }
        return flushPCMBlock();
    }
    return true;
}

void QKZadoAudioConverterTrackOutput::finishWriting() {
    if (finished_) return;
    // Set first, so that a second call does nothing. The tail must reach the track before the
    // track itself is finished, and the track is finished even when writing the tail failed.
    finished_ = true;
    writeBufferList(nullptr, true);
    track_->finishWriting();
}

}  // namespace zado
