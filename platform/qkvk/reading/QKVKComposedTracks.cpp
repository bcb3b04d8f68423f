#include "platform/qkvk/reading/QKVKComposedTracks.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "NerithKit/utils/CheckedMath.h"

namespace qkvk {

namespace {

int64_t ticksIn(int64_t value, int32_t from, int32_t to) {
    return valueInTimescale(QKVKMediaTime::make(value, from), to).value_or(0);
}

bool isSound(const QKVKMediaDescription& description) {
    return description.mediaType == nerith::fourCharCode("soun");
}

// The sample's length in ticks of its description's timeScale.
int64_t ticksOf(const QKVKMediaDescription& description) {
    const auto* audio = dynamic_cast<const QKVKAudioDescription*>(&description);
    if (!audio) return description.sampleDuration;
    if (audio->asbd.sampleRate < 1) return 0;
    return static_cast<int64_t>(static_cast<double>(description.sampleDuration) * description.timeScale /
                                audio->asbd.sampleRate);
}

class JoinedTrack : public QKVKStaticTrack {
public:
    JoinedTrack(std::vector<std::shared_ptr<QKVKMovieReaderTrack>> parts, int64_t duration)
        : QKVKStaticTrack(parts.front()->mediaType(), parts.front()->trackMediaDescription(),
                          parts.front()->timeScale(), duration),
          parts_(std::move(parts)) {
        // Durations come from the files: their sum stays at the largest time instead of wrapping.
        int64_t offset = 0;
        for (const auto& part : parts_) {
            offsets_.push_back(offset);
            offset = nerith::checked::saturatingAdd(offset, ticksIn(part->duration(), part->timeScale(), timeScale()));
        }
    }

    bool seekToTime(const QKVKMediaTime& time) override {
        std::lock_guard lock(mutex_);
        const int64_t target = std::max<int64_t>(valueInTimescale(time, timeScale()).value_or(0), 0);
        current_ = 0;
        lastSoundDts_.reset();
        while (current_ + 1 < parts_.size() && offsets_[current_ + 1] <= target) ++current_;
        auto& part = *parts_[current_];
        return part.seekToTime(QKVKMediaTime::make(ticksIn(target - offsets_[current_], timeScale(), part.timeScale()),
                                                   part.timeScale()));
    }

    QKVKTrackSample nextSample() override {
        std::lock_guard lock(mutex_);
        while (current_ < parts_.size()) {
            auto& part = *parts_[current_];
            QKVKTrackSample next = part.nextSample();
            if (next.description && next.sample && !next.sample->isNil()) {
                auto& description = *next.description;
                const int32_t from = description.timeScale > 0 ? description.timeScale : part.timeScale();
                const int64_t offset = offsets_[current_];
                const bool sound = isSound(description);
                // Sound of a later part that ends before the part's start (an encoder's priming, which
                // the file's edit list hides) is decoded for the sound after it, never shown.
                if (sound && current_ > 0 && nerith::checked::saturatingAdd(description.pts, ticksOf(description)) <= 0)
                    description.decodeOnly = true;
                description.pts = nerith::checked::saturatingAdd(ticksIn(description.pts, from, timeScale()), offset);
                description.dts = nerith::checked::saturatingAdd(ticksIn(description.dts, from, timeScale()), offset);
                if (!sound) {
                    description.sampleDuration = ticksIn(description.sampleDuration, from, timeScale());
                    description.editOffset = ticksIn(description.editOffset, from, timeScale());
                }
                description.timeScale = timeScale();
                // Hidden priming lies under the end of the part before: it is decoded after that part
                // and keeps its own presentation time.
                if (sound && lastSoundDts_ && description.dts <= *lastSoundDts_) {
                    description.dts = *lastSoundDts_ + 1;
                    if (!description.decodeOnly) description.pts = std::max(description.pts, description.dts);
                }
                if (sound) lastSoundDts_ = description.dts;
                return next;
            }
            if (++current_ < parts_.size()) parts_[current_]->seekToTime(QKVKMediaTime::zero());
        }
        return {QKVKSampleData::nilSample(), nullptr};
    }

    int64_t maxGOPLengthInSamples() const override {
        int64_t longest = 0;
        for (const auto& part : parts_) longest = std::max(longest, part->maxGOPLengthInSamples());
        return longest;
    }

    // Each part tells of its stretches without samples at its place in the joined track.
    void setNoSampleBeforeHandler(NoSampleBefore handler) override {
        for (size_t i = 0; i < parts_.size(); ++i) {
            NoSampleBefore told;
            if (handler)
                told = [handler, offset = offsets_[i], scale = timeScale()](const QKVKMediaTime& time) {
                    handler(QKVKMediaTime::make(
                        nerith::checked::saturatingAdd(ticksIn(time.value, time.timescale, scale), offset), scale));
                };
            parts_[i]->setNoSampleBeforeHandler(std::move(told));
        }
    }

private:
    std::vector<std::shared_ptr<QKVKMovieReaderTrack>> parts_;
    std::vector<int64_t> offsets_;
    std::mutex mutex_;
    size_t current_ = 0;
    // The decode time of the last sound sample returned since the seek.
    std::optional<int64_t> lastSoundDts_;
};

class TrimmedTrack : public QKVKStaticTrack {
public:
    TrimmedTrack(std::shared_ptr<QKVKMovieReaderTrack> track, int64_t from, int64_t to)
        : QKVKStaticTrack(track->mediaType(), track->trackMediaDescription(), track->timeScale(), to - from),
          track_(std::move(track)),
          from_(from),
          to_(to) {}

    bool seekToTime(const QKVKMediaTime& time) override {
        std::lock_guard lock(mutex_);
        return seek(time);
    }

    // The track's stretches without samples, rebased as its samples are.
    void setNoSampleBeforeHandler(NoSampleBefore handler) override {
        NoSampleBefore told;
        if (handler)
            told = [handler, from = from_, scale = timeScale()](const QKVKMediaTime& time) {
                handler(QKVKMediaTime::make(ticksIn(time.value, time.timescale, scale) - from, scale));
            };
        track_->setNoSampleBeforeHandler(std::move(told));
    }

    QKVKTrackSample nextSample() override {
        std::lock_guard lock(mutex_);
        if (!sought_) seek(QKVKMediaTime::zero());
        while (!ended_) {
            if (!ready_.empty()) return rebased(popReady());
            QKVKTrackSample next = track_->nextSample();
            if (!next.description || !next.sample || next.sample->isNil()) break;
            auto& description = *next.description;
            const int64_t length = ticksOf(description);
            if (description.dts >= to_ || (isSound(description) && description.pts >= to_)) break;
            if (isSound(description)) {
                // Audio before the start is left out, but for the packets from the last key
                // packet on when the range's first is none: a decoder cannot begin there (DVD
                // LPCM coded in pairs of frames that a packet splits).
                if (nerith::checked::saturatingAdd(description.pts, length) <= start_) {
                    if (next.sample->isKeyFrame()) held_.clear();
                    held_.push_back(std::move(next));
                    continue;
                }
                if (!std::exchange(started_, true) && !next.sample->isKeyFrame())
                    std::move(held_.begin(), held_.end(), std::back_inserter(ready_));
                held_.clear();
                cutPCM(next, length);
                if (!next.sample) continue;
                if (ready_.empty()) return rebased(std::move(next));
                ready_.push_back(std::move(next));
                continue;
            }
            // Video outside the range is decoded for the frames that refer to it, never shown. It
            // waits for the next frame of the range: before the first one, from the last key frame
            // on; after it, frames shown later (B-frames) may refer to it. What no frame of the
            // range follows is left out.
            if (description.pts < start_ || description.pts >= to_) {
                description.decodeOnly = true;
                if (!started_ && next.sample->isKeyFrame()) held_.clear();
                held_.push_back(std::move(next));
                continue;
            }
            // A key frame shown after the range's start that opens the range in decode order may
            // be followed by frames of the range shown before it (an open group's leading
            // pictures) that refer to the frames held before it. A player that began decoding at
            // it would lose them: in the copy it is no key frame, and decoding begins before it.
            if (!started_ && !held_.empty() && next.sample->isKeyFrame() && description.pts > start_)
                if (auto plain = QKVKSampleData::notKeyFrame(*next.sample)) next.sample = std::move(plain);
            // The range may end within the frame.
            if (length > 0 && description.pts > to_ - length) description.sampleDuration = to_ - description.pts;
            started_ = true;
            std::move(held_.begin(), held_.end(), std::back_inserter(ready_));
            held_.clear();
            ready_.push_back(std::move(next));
        }
        ended_ = true;
        held_.clear();
        ready_.clear();
        return {QKVKSampleData::nilSample(), nullptr};
    }

    int64_t maxGOPLengthInSamples() const override { return track_->maxGOPLengthInSamples(); }

private:
    QKVKTrackSample popReady() {
        QKVKTrackSample first = std::move(ready_.front());
        ready_.pop_front();
        return first;
    }

    QKVKTrackSample rebased(QKVKTrackSample next) const {
        next.description->pts -= from_;
        next.description->dts -= from_;
        return next;
    }

    bool seek(const QKVKMediaTime& time) {
        sought_ = true;
        ended_ = false;
        started_ = false;
        held_.clear();
        ready_.clear();
        const int64_t target = std::clamp<int64_t>(valueInTimescale(time, timeScale()).value_or(0), 0, to_ - from_);
        start_ = from_ + target;
        return track_->seekToTime(QKVKMediaTime::make(start_, timeScale()));
    }

    // Interleaved PCM that overlaps the range's edges keeps only the frames inside it.
    void cutPCM(QKVKTrackSample& next, int64_t length) const {
        auto& description = *next.description;
        const auto* audio = dynamic_cast<const QKVKAudioDescription*>(&description);
        if (!audio || audio->asbd.formatID != nerith::fourCharCode("lpcm") || audio->asbd.bytesPerFrame == 0 ||
            (audio->asbd.formatFlags & QKVKStreamBasicDescription::kIsNonInterleaved) || length <= 0 ||
            description.sampleDuration <= 0)
            return;
        const int64_t frames = description.sampleDuration;
        const int64_t headTicks = std::max<int64_t>(start_ - description.pts, 0);
        const int64_t tailTicks = std::max<int64_t>(nerith::checked::saturatingAdd(description.pts, length) - to_, 0);
        if (headTicks == 0 && tailTicks == 0) return;
        const int64_t head = std::min(frames, headTicks * frames / length);
        const int64_t tail = std::min(frames - head, tailTicks * frames / length);
        const int64_t bytesPerFrame = audio->asbd.bytesPerFrame;
        const size_t available = next.sample->getSampleLength() / static_cast<size_t>(bytesPerFrame);
        const int64_t kept = std::min<int64_t>(frames - head - tail, static_cast<int64_t>(available) - head);
        if (kept <= 0) {
            next.sample = nullptr;
            return;
        }
        next.sample = QKVKSampleData::sampleWithPtr(next.sample->getSamplePtr() + head * bytesPerFrame,
                                                    static_cast<size_t>(kept * bytesPerFrame), true);
        description.pts += head * length / frames;
        description.dts = description.pts;
        description.sampleDuration = kept;
    }

    std::shared_ptr<QKVKMovieReaderTrack> track_;
    int64_t from_;
    int64_t to_;
    std::mutex mutex_;
    int64_t start_ = 0;
    bool sought_ = false;
    bool ended_ = false;
    // Video outside the range that a later frame of the range may need (sound: that a decoder
    // needs to begin), and samples ready to be returned in decode order.
    std::vector<QKVKTrackSample> held_;
    std::deque<QKVKTrackSample> ready_;
    // A frame of the range was read.
    bool started_ = false;
};

}  // namespace

std::shared_ptr<QKVKMovieReaderTrack> makeJoinedTrack(std::vector<std::shared_ptr<QKVKMovieReaderTrack>> parts,
                                                      int64_t duration) {
    if (parts.empty()) return nullptr;
    return std::make_shared<JoinedTrack>(std::move(parts), duration);
}

std::shared_ptr<QKVKMovieReaderTrack> makeTrimmedTrack(std::shared_ptr<QKVKMovieReaderTrack> track, int64_t from,
                                                       int64_t to) {
    return std::make_shared<TrimmedTrack>(std::move(track), from, std::max(from, to));
}

}  // namespace qkvk
