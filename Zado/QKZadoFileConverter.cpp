/*
 * Converts one source clip into one movie: it opens the clip, makes a writer for the destination
 * and gives the tracks handlers that encode, copy or only fail. Control runs from start through
 * beginRun, setUpChannelConverters and startConvertingAsync; each handler's end reaches
 * handlerCompleted, and finishRun closes the movie after the last one. The handler list is worked
 * on in the serialization queue, while errors and delegate calls go to the main queue. A handler
 * may ask for a retry, which discards the output and begins a new run with an override set. A
 * failed run's finished movie takes a partial name.
 */
#include "Zado/QKZadoFileConverter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "NerithKit/utils/UnicodeText.h"
#include "Zado/QKZadoAudioChannelConverter.h"
#include "Zado/QKZadoChannelPassthrough.h"
#include "Zado/QKZadoFailedChannel.h"
#include "Zado/QKZadoFrameRetiming.h"
#include "Zado/QKZadoLog.h"
#include "Zado/QKZadoVideoChannelConverter.h"
#include "platform/clock/QKHostClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/power/QKPowerAssertion.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"
#include "platform/qkvk/transcode/QKVKVideoEncoding.h"

namespace zado {

using nerith::fourCharCode;
using qkvk::QKVKError;

namespace {

const nerith::FourCharCode kVideo = fourCharCode("vide");
const nerith::FourCharCode kSound = fourCharCode("soun");
const nerith::FourCharCode kTimecode = fourCharCode("tmcd");
// Audio codec settings with a path of their own in setUpAudio: "none" leaves out the audio tracks,
// and "aacm" gives AAC mixed down to two channels. A setting of 0 means that no codec was chosen.
const nerith::FourCharCode kCodecNone = fourCharCode("none");
const nerith::FourCharCode kCodecAACMixdown = fourCharCode("aacm");
const nerith::FourCharCode kCodecAAC = fourCharCode("aac ");
// Stands in when the settings name no number of tracks to preserve; setUpAudio then does not
// shorten its list. It is the largest uint32_t, so the cast from integerSetting's int64_t keeps it
// intact.
constexpr uint32_t kAllTracks = 4294967295u;
// Seconds of audio the silence analysis reads.
constexpr int64_t kSilenceAnalysisSeconds = 61;
// Linear PCM output bits when the user stored none and the source has no depth of its own to
// keep: enough for camera audio recorded at 24 bits, which 16 bits would truncate.
constexpr int64_t kDefaultAudioBitDepth = 24;

// Guards videoConverterMaker, which all converters of the process share and which setUpVideo reads
// on a converter's own queue.
std::mutex makerLock;
QKZadoFileConverter::VideoConverterMaker videoConverterMaker;

// Reads a setting that may be stored as an integer, a real or a flag. A real loses its fraction
// (23.9 gives 23) and a flag gives 1 or 0. Missing settings, a missing key or a value of another
// type give absent, so a stored 0 differs from no value only where absent is not 0.
int64_t integerSetting(const std::optional<QKZadoSettingsDictionary>& settings, const char* key, int64_t absent) {
    if (!settings) return absent;
    const auto found = settings->find(key);
    if (found == settings->end()) return absent;
    if (const auto* number = found->second.get<int64_t>()) return *number;
    if (const auto* real = found->second.get<double>()) return static_cast<int64_t>(*real);
    if (const auto* flag = found->second.get<bool>()) return *flag ? 1 : 0;
    return absent;
}

// The error's domain is not the silent one, so handlerCompleted counts the run as failed and shows
// the text, while the other tracks' handlers go on to their own ends.
std::shared_ptr<QKZadoChannelHandler> failedChannel(std::string text) {
    return std::make_shared<QKZadoFailedChannel>(QKVKError{qkvk::kQKZadoClipFatal, -5, std::move(text)});
}

// A handler for a writer track the container refuses: the track is ended at once, so that the
// muxer never waits for it and holds back the other streams' samples.
std::shared_ptr<QKZadoChannelHandler> refusedChannel(qkvk::QKVKMovieWriterTrack& output, std::string text) {
    output.finishWriting();
    return failedChannel(std::move(text));
}

// The reason an output type cannot carry samples of the description, as an error text.
std::optional<std::string> containerRefusal(int32_t outputType, const qkvk::QKVKMediaDescription& description) {
    if (auto reason = qkvk::refusalForOutputType(outputType, description)) return "Output format can not hold this stream: " + *reason;
    return std::nullopt;
}

// The reason the output type cannot carry the video the settings encode, as an error text.
std::optional<std::string> encodedVideoRefusal(int32_t outputType, const QKZadoSettingsDictionary& settings,
                                               const qkvk::QKVKVideoDescription& source) {
    // Asks the encoder's own settings client for the format it would produce, so the check judges
    // what will be written and not the source's codec.
    auto output = QKZadoTranscodeClient(settings).makeOutputFormatFromInputFormat(source);
    output->codecParameters = qkvk::encodedStreamParameters(output->codec);
    // A codec without known stream parameters cannot be judged here and counts as not refused.
    return output->codecParameters ? containerRefusal(outputType, *output) : std::nullopt;
}

// The share of a run done: of the source file read where its times may break (its first and
// last times then tell nothing of its length: two recordings joined whose clock restarts span
// half their length), else the media seconds handled over the clip's duration; empty without
// either. Never past 1: what passes the expected length is still the run's last part.
std::optional<double> progressShare(double seconds, double duration, std::optional<double> shareRead) {
    if (shareRead) return std::clamp(*shareRead, 0.0, 1.0);
    const double share = seconds / duration;
    // For example 30 seconds of a 120 second clip give 0.25. The negated comparison also catches a
    // duration that is not a number, and a division by zero never reaches the clamp.
    if (!(duration > 0) || !std::isfinite(share)) return std::nullopt;
    return std::clamp(share, 0.0, 1.0);
}

// Moves from to to only when nothing exists at to; false (errno EEXIST) otherwise.
bool moveWithoutReplacing(const std::string& from, const std::string& to) {
    // The kernel tests for the target and moves in one step, so no file can slip in between as it
    // could with a separate test before a plain rename. A file system without this flag makes the
    // call fail with another errno than EEXIST.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The partial name "base (partial)suffix.ext", its base cut on a character boundary so that
// the name fits a file name's 255 bytes.
std::string partialName(std::string_view base, std::string_view extension, const std::string& suffix) {
    const std::string tail = " (partial)" + suffix + (extension.empty() ? "" : "." + std::string(extension));
    // With the extension "mov" and no suffix the tail " (partial).mov" takes 14 bytes, which
    // leaves 241 for the base. A tail that fills the name by itself leaves 0, which keeps the
    // unsigned subtraction from wrapping round.
    const size_t room = tail.size() < NAME_MAX ? NAME_MAX - tail.size() : 0;
    return std::string(nerith::text::graphemePrefixFittingBytes(base, room)) + tail;
}

}  // namespace

// The state of one run, held by its handlers' completion blocks and by finishRun. The flags are
// atomic because handlers may complete on different threads. A retry gets a fresh Run with cleared
// flags; what must outlast the run is kept in the converter's override members. It has its own
// list of handlers, so an index stays valid whatever happens to channelHandlers_.
struct QKZadoFileConverter::Run {
    std::vector<std::shared_ptr<QKZadoChannelHandler>> handlers;
    std::shared_ptr<QKZadoChannelHandler> videoConverter;
    platform::dispatch::Group group;
    std::atomic<bool> failed = false;
    std::atomic<bool> keepAudio = false;
    std::atomic<bool> forceDecoder = false;
};

std::shared_ptr<QKZadoFileConverter> QKZadoFileConverter::make() {
    return std::shared_ptr<QKZadoFileConverter>(new QKZadoFileConverter());
}

QKZadoFileConverter::QKZadoFileConverter() {
    char label[80];
    std::snprintf(label, sizeof label, "<QKZadoFileConverter: %p> serialization queue", static_cast<void*>(this));
    serializationQueue_ = platform::dispatch::SerialQueue::make(label);
}

void QKZadoFileConverter::setSourceClip(const std::shared_ptr<QKZadoSourceClipItem>& item) {
    // The copy keeps later changes to the caller's item out of a conversion that reads the clip on
    // another queue.
    sourceClip_ = item ? item->copy() : nullptr;
}

void QKZadoFileConverter::setDestinationURL(std::optional<nerith::FileURL> url) {
    // Also called by renameToPartial, so after a failed run the URL names the file where it now
    // lies. The label is set only if there is none, so that rename does not change it.
    destinationURL_ = std::move(url);
    if (destinationURL_) setProgressLabelStringIfUnset(std::string(destinationURL_->lastPathComponent()));
}

void QKZadoFileConverter::setMetadata(const std::shared_ptr<const qkvk::QKMetadataContainer>& metadata) {
    // A copy of its own, because setUpChannelConverters may remove the timecode key from it and
    // the caller's container must not lose it.
    metadata_ = metadata ? metadata->copy() : nullptr;
}

// Replaces how video handlers are made for all converters, from their next video set-up on. An
// empty maker brings back the built-in converter.
void QKZadoFileConverter::setVideoConverterMaker(VideoConverterMaker maker) {
    std::lock_guard guard(makerLock);
    videoConverterMaker = std::move(maker);
}

// Blocks posted to a queue hold this pointer, which keeps the converter alive until they have run.
// The converter must already be owned by a shared_ptr, so this cannot be used in the constructor.
std::shared_ptr<QKZadoFileConverter> QKZadoFileConverter::self() {
    return std::static_pointer_cast<QKZadoFileConverter>(shared_from_this());
}

// ---- lifecycle -----------------------------------------------------------------------------

void QKZadoFileConverter::start() {
    // Progress above zero means that a run is under way or over, so a second start only resumes
    // its handlers and never opens the output again.
    if (progress() > 0.0f) {
        resume();
        return;
    }
    // Cleared here and not in beginRun: a retry also goes through beginRun and must still see a
    // cancel made during the run before it.
    cancelled_ = false;
    beginRun(false);
}

void QKZadoFileConverter::beginRun(bool retry) {
    setStatus(QKZadoItemStatusConverting);
    // A retry finds the assertion of the first run still held and keeps it; convertingDidFinish
    // releases it once, at the very end.
    if (assertionID_ == 0)
        assertionID_ = platform::power::createPowerAssertion(platform::power::kPreventUserIdleSystemSleep,
                                                             platform::power::kAssertionLevelOn, "Converting Files");
    serializationQueue_->async([self = self(), retry] {
        // A cancel that came while the failed run ended stops its retry before it begins.
        if (retry && self->cancelled_) {
            // Set again because beginRun has just put the status to converting over the cancel's
            // own. convertingDidFinish looks at the status and would otherwise report a normal
            // finish.
            self->setStatus(QKZadoItemStatusCancelled);
            self->movieReader_ = nullptr;
            self->channelHandlers_.clear();
            self->videoConverter_ = nullptr;
            self->convertingDidFinish();
            return;
        }
        if (self->setUpChannelConverters()) {
            self->startTime_ = platform::clock::hostTime();
            self->startConvertingAsync();
        } else {
            // The set-up has already posted its error to the main queue, and convertingDidFinish
            // posts there after it, so the error is in place when the end is handled.
            self->convertingDidFinish();
        }
    });
}

void QKZadoFileConverter::pause() {
    // The status changes at once, but the handlers are reached through the queue, because set-up
    // fills and clears their list there. A pause during set-up therefore waits its turn;
    // startConvertingAsync looks at the status to cover that time.
    setStatus(QKZadoItemStatusPaused);
    serializationQueue_->async([self = self()] {
        for (const auto& handler : self->channelHandlers_) handler->pause();
    });
}

void QKZadoFileConverter::resume() {
    // At a progress of 1 the status is left alone, so resuming a finished converter does not make
    // it look busy again.
    const float value = progress();
    if (value > 0.0f && value < 1.0f)
        setStatus(QKZadoItemStatusConverting);
    else if (value == 0.0f)
        setStatus(QKZadoItemStatusNotStarted);
    serializationQueue_->async([self = self()] {
        for (const auto& handler : self->channelHandlers_) handler->resume();
    });
}

void QKZadoFileConverter::cancel() {
    // Set before the handlers are told, so that finishRun sees it when they end and does not begin
    // a retry. The handlers are cancelled on the queue, after any set-up that is still running.
    cancelled_ = true;
    setStatus(QKZadoItemStatusCancelled);
    serializationQueue_->async([self = self()] {
        for (const auto& handler : self->channelHandlers_) handler->cancel();
    });
}

void QKZadoFileConverter::setErrorAsync(QKVKError error) {
    platform::dispatch::mainQueue().async([self = self(), error = std::move(error)] { self->setError(error); });
}

// ---- set-up --------------------------------------------------------------------------------

bool QKZadoFileConverter::setUpChannelConverters() {
    // A retry comes through here too, so the handlers of the run before are dropped first.
    channelHandlers_.clear();
    videoConverter_ = nullptr;
    auto reader = sourceClip_ ? qkvk::QKVKMovieReader::movieReaderForSourceClip(sourceClip_->trimmedClipItem()) : nullptr;
    const qkvk::QKVKMediaTime duration = reader ? reader->movieDuration() : qkvk::QKVKMediaTime::zero();
    // The whole movie as the reader sees it, zero if it did not open. setUpVideo stretches or
    // shortens this duration when the frame rate changes, and progressBlock divides by it.
    timeRange_ = {qkvk::QKVKMediaTime::zero(), duration};
    if (!reader) {
        setErrorAsync({qkvk::kQKZadoClipFatal, qkvk::kQKZadoClipCannotOpen, "Could not open movie file"});
        return false;
    }
    movieReader_ = reader;
    // Video the container cannot hold once encoded is refused before the output file is made.
    const auto video = reader->findTrackOfType(kVideo);
    const auto videoDescription =
        video ? std::dynamic_pointer_cast<const qkvk::QKVKVideoDescription>(video->trackMediaDescription()) : nullptr;
    // The same test as in setUpVideo: only settings that name a codec lead to encoding. Video that
    // is copied is checked there instead.
    if (videoDescription && videoSettings_ && !videoSettings_->empty() &&
        integerSetting(videoSettings_, settingskey::videocodec, 0) != 0)
        if (auto refusal = encodedVideoRefusal(outputType_, *videoSettings_, *videoDescription)) {
            setErrorAsync({qkvk::kQKZadoClipFatal, -5, *refusal});
            return false;
        }

    std::shared_ptr<qkvk::QKVKMovieWriter> writer;
    if (destinationURL_) {
        std::error_code ignored;
        // The error is ignored because a folder that is still missing shows itself when the writer
        // cannot be made, which is reported below. Without a destination the writer stays null and
        // ends in the same error.
        std::filesystem::create_directories(destinationURL_->deletingLastPathComponent().path(), ignored);
        writer = qkvk::QKVKMovieWriter::writerOfType(outputType_, destinationURL_->path());
    }
    // A trimmed clip starts elsewhere than its source's timecode says; the timecode track
    // carries the trimmed start instead.
    if (writer && metadata_ && sourceClip_->trimEnabled()) metadata_->clearCommonKey("timecode");
    if (writer) writer->setMetadata(metadata_);
    if (!writer) {
        setErrorAsync({"QKZadoBatchFatal", -11, "Could not create output file."});
        return false;
    }
    movieWriter_ = writer;

    const auto audioTracks = reader->findTracksOfType(kSound);
    const auto videoTrack = reader->findTrackOfType(kVideo);
    // Each of these calls adds its tracks to the writer, so this is also the order in which the
    // output's tracks are created: video, sound, timecode. From here on a track that cannot be
    // handled no longer stops the set-up; it gets a failing handler instead.
    if (videoTrack) setUpVideo(videoTrack);
    setUpAudio(audioTracks, videoTrack);
    setUpTimecode(videoTrack);
    return true;
}

QKZadoChannelHandler::ProgressHandler QKZadoFileConverter::progressBlock(
    std::shared_ptr<const qkvk::QKVKMovieReaderTrack> track) {
    // The converter owns the handlers and they own this block, so a strong pointer would keep all
    // of them alive for ever.
    std::weak_ptr<QKZadoFileConverter> weak = self();
    return [weak, track = std::move(track)](float seconds) {
        // Read on the handler's thread at the moment of the report, so that the share belongs to
        // these seconds and not to the later time when the main queue gets to the block.
        const std::optional<double> shareRead = track->shareOfFileRead();
        platform::dispatch::mainQueue().async([weak, seconds, shareRead] {
            auto self = weak.lock();
            if (!self) return;
            const auto share = progressShare(seconds, self->timeRange_.duration.seconds(), shareRead);
            // A clip without duration has no share to report.
            if (!share) return;
            const auto value = static_cast<float>(*share);
            self->setProgress(value);
            if (auto delegate = self->delegate()) delegate->fileConverter(*self, value);
        });
    };
}

// Chooses one of four handlers: a failing one without an output track, an encoder when the
// settings name a codec, a refused one when the container cannot hold the source's video, and
// otherwise a plain copy. The encoder is also noted in videoConverter_, which is how
// handlerCompleted knows a video handler's request for a retry.
void QKZadoFileConverter::setUpVideo(const std::shared_ptr<qkvk::QKVKMovieReaderTrack>& track) {
    auto output = movieWriter_->newMovieTrackOfType(kVideo);
    const auto framerate = static_cast<nerith::FourCharCode>(integerSetting(videoSettings_, settingskey::framerate, 0));
    const auto description = std::dynamic_pointer_cast<const qkvk::QKVKVideoDescription>(track->trackMediaDescription());
    std::shared_ptr<QKZadoChannelHandler> handler;
    if (!output) {
        handler = failedChannel("Error writing to output movie.");
    } else if (videoSettings_ && !videoSettings_->empty() && integerSetting(videoSettings_, settingskey::videocodec, 0) != 0) {
        auto amended = *videoSettings_;
        // Set by finishRun after the encoder asked for a retry, so that the second run decodes the
        // other way.
        if (overrideForceFFMpegDecomp_) amended.insert_or_assign("com.halvornmedia.zado.input.forceFFmpeg", true);
        if (static_cast<int64_t>(sourceClip_->rotation()) != 0)
            amended.insert_or_assign("com.halvornmedia.zado.input.cliprotation", sourceClip_->rotation());
        const auto found = amended.find(settingskey::encodedFrameSize);
        const auto* target = found == amended.end() ? nullptr : found->second.get<nerith::CGSize>();
        const nerith::CGSize source = sourceClip_->encodedSize;
        if (integerSetting(videoSettings_, settingskey::scalingQuality, 0) == 1 && source.width != 0 &&
            source.height != 0 && target && target->width != 0 && target->height != 0 &&
            !amended.count("com.halvornmedia.zado.output.scaleFactor")) {
            // Finds the largest power of two by which the source can be divided without getting
            // smaller than the target on either side. From 4096 by 2160 to 1280 by 720, across is
            // 3 (3.2 rounded down) and down is 3, so the factor 3 becomes a power of 2. A source
            // smaller than the target on one side gives 0 and sets no factor.
            const auto across = static_cast<int64_t>(std::floor(static_cast<float>(source.width) / static_cast<float>(target->width)));
            const auto down = static_cast<int64_t>(std::floor(static_cast<float>(source.height) / static_cast<float>(target->height)));
            int64_t factor = std::min(across, down);
            if (factor > 0) {
                int64_t power = 1;
                while (power * 2 <= factor) power *= 2;
                amended.insert_or_assign("com.halvornmedia.zado.output.scaleFactor", power);
            }
        }
        // The amended settings stay with the converter. A retry therefore finds the scale factor
        // already there and does not work it out again.
        videoSettings_ = amended;
        VideoConverterMaker maker;
        {
            // The maker is copied under the lock and called outside it, so a slow maker holds up
            // no other converter, and one that sets a new maker does not deadlock.
            std::lock_guard guard(makerLock);
            maker = videoConverterMaker;
        }
        handler = maker ? maker(track, output, amended, framerate)
                        : QKZadoVideoChannelConverter::makeForSettings(track, output, amended, framerate);
        if (handler)
            videoConverter_ = handler;
        else
            handler = failedChannel("Video encoding is not available");
    } else if (auto refusal = description && description->codecParameters ? containerRefusal(outputType_, *description)
                                                                           : std::nullopt) {
        handler = refusedChannel(*output, *refusal);
    } else {
        auto passthrough = QKZadoChannelPassthrough::make(track, output);
        // Must come before the preroll, which startConvertingAsync does after all tracks are set
        // up.
        if (videoSettings_ && framerate != 0) passthrough->setFramerateAdjustment(framerate);
        handler = passthrough;
    }
    if (videoSettings_ && framerate != 0 && description) {
        QKZadoFrameRetiming retiming(framerate);
        qkvk::QKVKVideoDescription retimed = *description;
        // The changed description is thrown away; the call is made so that retiming has seen the
        // source's video before framerateScale is read.
        retiming.retimeVideoDescription(retimed);
        const auto& duration = timeRange_.duration;
        // Only the value is scaled and the timescale stays: a value of 1000 at a scale of 1.25
        // becomes 1250, rounded to the nearest unit. Progress is then measured against the retimed
        // length.
        timeRange_.duration = qkvk::QKVKMediaTime::make(
            static_cast<int64_t>(std::llround(double(duration.value) * retiming.framerateScale())), duration.timescale);
    }
    handler->setProgressHandler(progressBlock(track));
    channelHandlers_.push_back(handler);
}


namespace {

// A track that goes to the output, with one flag per channel, 1 for a channel found silent and 0
// for one with sound. The flags are empty when the track was not analysed.
struct KeptTrack {
    std::shared_ptr<qkvk::QKVKMovieReaderTrack> track;
    std::vector<int> flags;
};

std::shared_ptr<const qkvk::QKVKAudioDescription> audioDescriptionOf(const qkvk::QKVKMovieReaderTrack& track) {
    auto description = std::dynamic_pointer_cast<const qkvk::QKVKAudioDescription>(track.trackMediaDescription());
    // A track without an audio description gets a default one, so callers can read its fields
    // without a test for null.
    return description ? description : std::make_shared<qkvk::QKVKAudioDescription>();
}

uint32_t channelsOf(const qkvk::QKVKMovieReaderTrack& track) { return audioDescriptionOf(track)->asbd.channelsPerFrame; }

uint32_t onesIn(const std::vector<int>& flags) {
    return static_cast<uint32_t>(std::count(flags.begin(), flags.end(), 1));
}

}  // namespace

// Works in two steps. The first chooses the tracks to keep, setting wholly silent ones aside when
// stripping is on. The second either joins the kept tracks into one output track or gives each its
// own, copied where nothing has to change and converted otherwise.
void QKZadoFileConverter::setUpAudio(const std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>>& tracks,
                                     const std::shared_ptr<qkvk::QKVKMovieReaderTrack>& videoTrack) {
    const auto codec = static_cast<nerith::FourCharCode>(integerSetting(audioSettings_, settingskey::audiocodec, 0));
    const bool strip = integerSetting(audioSettings_, settingskey::stripSilentTracks, 0) != 0;
    const auto preserve = static_cast<uint32_t>(integerSetting(audioSettings_, settingskey::preserveFirstAudioTracks, kAllTracks));

    std::vector<KeptTrack> kept;
    // After a retry for sound in a dropped track the override turns the analysis off, so the
    // second run keeps the tracks whole and cannot ask for the same retry again. A mixdown is not
    // analysed, as its output has two channels whatever the input.
    const bool analyse = !overrideDropAudioSetting_ && strip && codec != kCodecAACMixdown;
    for (const auto& track : tracks) {
        if (codec == kCodecNone) continue;
        if (!analyse) {
            kept.push_back({track, {}});
            continue;
        }
        auto flags = isAudioTrackEmptyMask(track);
        if (onesIn(flags) == flags.size()) {
            QKZADO_LOG(7, "found empty audio channel");
            // Reads the whole track without writing; sound anywhere in it asks for a retry.
            auto check = QKZadoAudioChannelConverter::make({track}, {});
            // The mask is what lets handlerCompleted tell this handler's retry as a wish to keep
            // the sound.
            check->setDropChannelHintMask(flags);
            const auto& asbd = audioDescriptionOf(*track)->asbd;
            auto format = std::make_shared<qkvk::QKVKAudioDescription>();
            format->asbd = {asbd.sampleRate, fourCharCode("lpcm"), 9, 4 * asbd.channelsPerFrame, 1,
                            4 * asbd.channelsPerFrame, asbd.channelsPerFrame, 32};
            check->setOutputFormat(format);
            channelHandlers_.push_back(check);
            continue;
        }
        if (onesIn(flags) > 0) {
            std::string text = "(";
            for (size_t i = 0; i < flags.size(); ++i) text += (i ? ", " : "") + std::to_string(flags[i]);
            QKZADO_LOG(7, "We have some empty tracks (but not all): %s", (text + ")").c_str());
        }
        kept.push_back({track, std::move(flags)});
    }
    // Counts the tracks left after stripping: with 2 to preserve and 5 kept, the first 2 stay. The
    // size test matters because resize would otherwise add entries without a track.
    if (preserve != 0 && preserve != kAllTracks && kept.size() >= preserve) kept.resize(preserve);

    const auto framerate = static_cast<nerith::FourCharCode>(integerSetting(videoSettings_, settingskey::framerate, 0));
    const platform::UserDefaults& defaults = userDefaults_ ? *userDefaults_ : platform::UserDefaults::standard();
    // Output types 1 and 2 are MXF.
    const bool mxf = outputType_ == 1 || outputType_ == 2;
    // MXF joins its sound even when no codec is set. Types 0 and 3 join it only when a codec is
    // chosen, since without one each track may be copied as it is. The user default turns joining
    // off for all of them.
    const bool consolidate =
        (mxf || ((outputType_ == 0 || outputType_ == 3) && codec != 0)) &&
        !defaults.boolForKey("disableAudioConsolidation");
    std::optional<int64_t> storedBits = defaults.integerForKey("audioBitDepth");
    // Another stored number, such as 20 or 0, counts as none stored.
    if (storedBits != 16 && storedBits != 24 && storedBits != 32) storedBits.reset();
    // Linear PCM is written in the stored depth; else QuickTime keeps the deepest of its
    // sources' integer PCM, which loses nothing and adds nothing, and MXF, as deliveries expect
    // it, and sound without such a depth get the default.
    const auto bitsFor = [&](const std::vector<KeptTrack>& inputs) {
        // Without a stored depth, QuickTime sources of 16 and 24 bits give 24, and a single 16 bit
        // source stays at 16. One input without an integer PCM depth is enough to give the default
        // for the whole output track.
        if (storedBits) return *storedBits;
        std::optional<uint32_t> deepest;
        for (const auto& input : inputs) {
            const auto depth = qkvk::integerPCMDepth(*audioDescriptionOf(*input.track));
            if (!depth || mxf) return kDefaultAudioBitDepth;
            deepest = std::max(deepest.value_or(*depth), *depth);
        }
        return deepest ? int64_t(*deepest) : kDefaultAudioBitDepth;
    };

    const auto outputDescription = [&](uint32_t channels, const std::vector<KeptTrack>& inputs) {
        auto format = std::make_shared<qkvk::QKVKAudioDescription>();
        format->mediaType = kSound;
        if (codec == kCodecAACMixdown) {
            format->asbd = {48000, kCodecAAC, 0, 0, 1024, 0, 2, 0};
            format->channelLayout = {qkvk::QKVKChannelLayout::kStereo, 0};
            format->setValueForMediaExtension(true, qkvk::kQKVKMixdownAudioExtension);
            return format;
        }
        if (codec == kCodecAAC) {
            format->asbd = {48000, kCodecAAC, 0, 0, 1024, 0, channels, 0};
        } else {
            const int64_t bits = bitsFor(inputs);
            // The size of one sample of all channels together: 6 channels at 24 bits take 18
            // bytes. The stored and default depths are whole bytes, so nothing is lost in the
            // division for them.
            const auto bytes = static_cast<uint32_t>(bits * channels / 8);
            format->asbd = {48000, fourCharCode("lpcm"), 12, bytes, 1, bytes, channels, static_cast<uint32_t>(bits)};
        }
        // One track keeps its own layout, unless stripping changed its channel count.
        const auto& only = inputs.size() == 1 ? audioDescriptionOf(*inputs.front().track) : nullptr;
        if (only && only->asbd.channelsPerFrame == channels && only->channelLayout.layoutTag != 0)
            format->channelLayout = only->channelLayout;
        else
            format->channelLayout = {getLayoutForChannelCount(static_cast<int32_t>(channels)), 0};
        return format;
    };
    // Makes one output track fed by all the inputs. channels is the number left after the silent
    // ones are taken off, and must agree with the mask built below. A missing or refused output
    // track becomes a failing handler, so the run ends with an error while the other tracks are
    // still written.
    const auto addConverter = [&](const std::vector<KeptTrack>& inputs, uint32_t channels) {
        auto output = movieWriter_->newMovieTrackOfType(kSound);
        auto format = outputDescription(channels, inputs);
        if (!output) {
            channelHandlers_.push_back(failedChannel("Error writing to output movie."));
            return;
        }
        if (auto refusal = containerRefusal(outputType_, *format)) {
            channelHandlers_.push_back(refusedChannel(*output, *refusal));
            return;
        }
        std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>> inputTracks;
        std::vector<int> mask;
        bool hasFlags = false;
        for (const auto& input : inputs) {
            inputTracks.push_back(input.track);
            hasFlags = hasFlags || !input.flags.empty();
        }
        // One flag per input channel: a track without flags keeps all its channels.
        for (const auto& input : inputs) {
            if (input.flags.size() == channelsOf(*input.track))
                mask.insert(mask.end(), input.flags.begin(), input.flags.end());
            else
                mask.insert(mask.end(), channelsOf(*input.track), 0);
        }
        auto converter = QKZadoAudioChannelConverter::make(inputTracks, {output});
        // The mask follows the order of the input tracks: a stereo track flagged 0, 1 and a mono
        // track without flags give 0, 1, 0. Without flags no mask is set, and handlerCompleted
        // then takes no retry from this converter as a request to keep sound.
        if (hasFlags) converter->setDropChannelHintMask(mask);
        if (mxf) converter->startAtMovieZero();
        if (framerate != 0) {
            QKZadoFrameRetiming retiming(framerate);
            if (auto video = videoTrack ? std::dynamic_pointer_cast<const qkvk::QKVKVideoDescription>(
                                              videoTrack->trackMediaDescription())
                                        : nullptr) {
                qkvk::QKVKVideoDescription retimed = *video;
                retiming.retimeVideoDescription(retimed);
            }
            // The sound is scaled by the video's factor, so that both keep the same length when
            // the frame rate changes.
            converter->setAudioRetimingScaleFactor(retiming.framerateScale());
        }
        converter->setOutputFormat(format);
        channelHandlers_.push_back(converter);
    };

    if (consolidate) {
        if (kept.empty()) return;
        uint32_t channels = 0;
        // A stereo track with one silent channel and a mono track with sound give 1 + 1 = 2
        // channels.
        for (const auto& track : kept) channels += channelsOf(*track.track) - onesIn(track.flags);
        addConverter(kept, channels);
        return;
    }
    for (const auto& track : kept) {
        const auto description = audioDescriptionOf(*track.track);
        const auto format = description->asbd.formatID;
        // Sound QuickTime cannot hold as it is (DVD LPCM, whose packets carry headers) is
        // copied as linear PCM.
        const bool holdable = !description->codecParameters || !containerRefusal(outputType_, *description);
        // Copying needs all of these: no retiming, output type 0, no codec asked for or the one
        // the source already has, and a container that can hold it. If one fails, the track goes
        // through a converter.
        if (framerate == 0 && outputType_ == 0 && (codec == 0 || codec == format) && holdable) {
            auto output = movieWriter_->newMovieTrackOfType(kSound);
            if (!output)
                channelHandlers_.push_back(failedChannel("Error writing to output movie."));
            else
                channelHandlers_.push_back(QKZadoChannelPassthrough::make(track.track, output));
            continue;
        }
        addConverter({track}, channelsOf(*track.track) - onesIn(track.flags));
    }
}

void QKZadoFileConverter::setUpTimecode(const std::shared_ptr<qkvk::QKVKMovieReaderTrack>& videoTrack) {
    // The start comes from the clip, while its rate and scale are cleared and taken from the video
    // track, so that they match the pictures being written. A frame rate in the settings overrides
    // both, as the output then runs at that rate. With neither source of a rate no timecode track
    // is made.
    auto timecode = sourceClip_->startTimecode();
    timecode.setTimeScale(0);
    timecode.setFramerate(0);
    if (videoTrack) {
        timecode.setTimeScale(videoTrack->timeScale());
        if (auto video = std::dynamic_pointer_cast<const qkvk::QKVKVideoDescription>(videoTrack->trackMediaDescription()))
            timecode.setFramerate(video->framerate);
    }
    const auto framerate = static_cast<nerith::FourCharCode>(integerSetting(videoSettings_, settingskey::framerate, 0));
    if (videoSettings_ && framerate != 0) {
        timecode.setFramerate(framerate);
        timecode.setTimeScale(qkvk::QKVKVideoFormatMatrix::defaultTimeScaleForVideoFramerate(framerate));
    }
    // A timecode without a rate cannot be counted.
    if (timecode.framerate() == 0 || timecode.timeScale() <= 0) return;
    if (auto track = movieWriter_->newMovieTrackOfType(kTimecode)) track->setTrackMediaDescription(timecode);
}

// Decodes the start of a track and gives one flag per channel. Flags begin at 1, and the first
// sample that is not exactly zero turns a channel's flag to 0 for good, so even faint noise counts
// as sound. Silence here says nothing about the rest of the track, which is why setUpAudio has a
// wholly silent one read to its end during the run.
std::vector<int> QKZadoFileConverter::isAudioTrackEmptyMask(const std::shared_ptr<qkvk::QKVKMovieReaderTrack>& track) {
    QKZadoAudioConverterTrackInput input(track);
    const uint32_t channels = input.channelCount();
    const double rate = input.audioDescription()->asbd.sampleRate;
    auto list = qkvk::QKVKAudioBufferList::allocate(channels, 32768);
    if (channels == 0 || !input.setUpAUGraph(canonicalAudioFormat(rate, channels))) {
        QKZADO_LOG(5, "Can not decode this format for empty track stripping");
        return {};
    }
    std::vector<int> flags(channels, 1);
    // Seconds are counted by the sample rate, whatever the track's time scale.
    const auto samplesPerSecond = std::max<int64_t>(static_cast<int64_t>(rate), 1);
    for (int64_t position = 0;;) {
        list.reset();
        // Each channel has its own buffer of 4-byte floats, so 8192 samples fill the 32768 bytes
        // allocated above. An empty first buffer means the track has ended.
        input.refillBufferQueue(list, position, 8192);
        const uint32_t bytes = list[0].dataByteSize;
        if (bytes == 0) return flags;
        for (uint32_t c = 0; c < channels; ++c) {
            const float* samples = list[c].floats();
            // Stops at the first sound, and skips channels already known to have some.
            for (uint32_t f = 0; f < list[c].dataByteSize / 4 && flags[c]; ++f)
                if (samples[f] != 0.0f) flags[c] = 0;
        }
        position += bytes / 4;
        // At 48000 samples a second the limit is 2928000 samples. Full passes of 8192 reach it
        // after the 358th, at 2932736. The rate was raised to at least 1 above, so the division
        // cannot fail.
        if (position / samplesPerSecond >= kSilenceAnalysisSeconds) return flags;
    }
}

// The low 16 bits of each tag repeat the channel count, as in 0x00790006 for 6. Counts outside 1
// to 8 get a tag that carries only the count: 10 gives 0xFFFF000A.
uint32_t QKZadoFileConverter::getLayoutForChannelCount(int32_t count) {
    switch (count) {
        case 1: return 0x00640001;
        case 2: return 0x00650002;
        case 3: return 0x00960003;
        case 4: return 0x006C0004;
        case 5: return 0x00750005;
        case 6: return 0x00790006;
        case 7: return 0x007D0007;
        case 8: return 0x007E0008;
        default: return 0xFFFF0000u | static_cast<uint32_t>(count);
    }
}

// ---- running -------------------------------------------------------------------------------

void QKZadoFileConverter::startConvertingAsync() {
    // All handlers are prerolled before the first one starts.
    for (const auto& handler : channelHandlers_) handler->prerollConversion();
    auto run = std::make_shared<Run>();
    run->handlers = channelHandlers_;
    run->videoConverter = videoConverter_;
    if (!run->handlers.empty()) {
        // A pause made during set-up has changed the status, but its block still waits behind this
        // one in the queue. Pausing here keeps the handlers from running until then.
        if (status() == QKZadoItemStatusPaused)
            for (const auto& handler : run->handlers) handler->pause();
        for (size_t i = 0; i < run->handlers.size(); ++i) {
            // Entered before the start, because a handler may complete inside the call, as
            // QKZadoFailedChannel does, and handlerCompleted leaves the group.
            run->group.enter();
            run->handlers[i]->startWithCompletionHandler(
                [self = self(), run, i](const std::optional<QKVKError>& error) { self->handlerCompleted(run, i, error); });
        }
    }
    // Registered only after all handlers have entered the group, so finishRun cannot run while
    // some are still being started. It is posted to the serialization queue, where the handler
    // list may be changed.
    run->group.notify(*serializationQueue_, [self = self(), run] { self->finishRun(run); });
}

void QKZadoFileConverter::handlerCompleted(const std::shared_ptr<Run>& run, size_t index,
                                           const std::optional<QKVKError>& error) {
    const auto& handler = run->handlers[index];
    if (error && error->domain != kQKZadoUserSilentDomain) {
        // The first failure is the cause; what fails after it in other tracks mostly follows.
        if (!run->failed.exchange(true)) setErrorAsync(*error);
        QKZADO_LOG(3, "Error returned from sampleBufferChannel (%p): %s", static_cast<void*>(handler.get()),
                   error->localizedDescription.c_str());
    }
    // An error in the silent domain is a message between handler and converter: it neither marks
    // the run as failed nor reaches the user. With the retry code it asks for another run.
    const bool retry = error && error->domain == kQKZadoUserSilentDomain && error->code == kQKZadoRetryCode;
    const auto* audio = dynamic_cast<const QKZadoAudioChannelConverter*>(handler.get());
    if (retry && audio && audio->dropChannelHintMask()) {
        run->keepAudio = true;
        // The output will be thrown away, so the others are stopped rather than left to finish.
        for (const auto& other : run->handlers) other->cancel();
    }
    if (retry && handler == run->videoConverter) {
        run->forceDecoder = true;
        for (const auto& other : run->handlers) other->cancel();
    }
    QKZADO_LOG(7, "notify track %p (%zu)", static_cast<void*>(handler.get()), index);
    // Must come last: once the final handler has left, finishRun may read the flags set above.
    run->group.leave();
}

void QKZadoFileConverter::finishRun(const std::shared_ptr<Run>& run) {
    QKZADO_LOG(7, "cleaning up");
    // A cancelled converter never starts another run.
    const bool repeated = (run->keepAudio || run->forceDecoder) && !cancelled_;
    if (repeated) {
        // If both were asked for, only the sound's override is set now. The next run then meets
        // the decoder's problem again and asks for its own retry.
        if (run->keepAudio)
            overrideDropAudioSetting_ = true;
        else
            overrideForceFFMpegDecomp_ = true;
        // The run's own output makes way for the next run's; a file that took its name since is
        // not the run's and stays.
        if (auto kept = movieWriter_->abandonMovie()) QKZADO_LOG(3, "Output left in place: %s", kept->c_str());
        movieWriter_ = nullptr;
        // Back to zero, since the next run does its work from the beginning.
        setProgress(0.0f);
        beginRun(true);
        return;
    }
    if (!movieWriter_->finishMovie()) {
        const QKVKError error{qkvk::kQKZadoClipFatal, 1, "Error finishing movie."};
        // After a track's failure the finish fails as a consequence: the track's error says why.
        if (!run->failed) setErrorAsync(error);
        QKZADO_LOG(3, "Error writing movie: %s", error.localizedDescription.c_str());
        run->failed = true;
        // A movie that could not be completed cannot be played: it is removed, by the file's
        // identity, rather than kept under a partial name.
        const std::string path = destinationURL_ ? destinationURL_->path() : std::string();
        if (auto kept = movieWriter_->abandonMovie())
            QKZADO_LOG(3, "The unfinished output was left alone: %s", kept->c_str());
        else
            QKZADO_LOG(3, "The unfinished output %s was removed", path.c_str());
    } else if (run->failed) {
        renameToPartial();
    }
    movieReader_ = nullptr;
    movieWriter_ = nullptr;
    channelHandlers_.clear();
    videoConverter_ = nullptr;
    convertingDidFinish();
}

void QKZadoFileConverter::renameToPartial() {
    // Needs movieWriter_, which knows the run's file, so finishRun clears the writer only
    // afterwards.
    if (!destinationURL_) return;
    // Only the run's own file takes the partial name: one put at its name since stays as it is.
    if (!movieWriter_->movieFileIsAt(destinationURL_->path())) {
        QKZADO_LOG(3, "The output was not renamed: %s is no longer the file this conversion created",
                   destinationURL_->path().c_str());
        return;
    }
    const nerith::FileURL folder = destinationURL_->deletingLastPathComponent();
    const std::string base(destinationURL_->lastComponentWithoutExtension());
    const std::string extension(destinationURL_->pathExtension());
    for (int k = 0;; ++k) {
        // The names tried for "clip.mov" are "clip (partial).mov", "clip (partial)-1.mov", "clip
        // (partial)-2.mov" and so on.
        const std::string name = partialName(base, extension, k == 0 ? "" : "-" + std::to_string(k));
        const nerith::FileURL renamed = folder.appendingPathComponent(name, false);
        struct stat existing;
        // lstat does not follow links, so a link whose target is gone also counts as a name in
        // use.
        if (::lstat(renamed.path().c_str(), &existing) == 0) continue;
        // Never replaces a file that appeared in the meantime.
        if (moveWithoutReplacing(destinationURL_->path(), renamed.path())) {
            setDestinationURL(renamed);
            return;
        }
        if (errno == EEXIST) continue;
        // A move that failed otherwise leaves the output, and destinationURL, under its name.
        return;
    }
}

// The last step of every conversion, whether finished, failed or cancelled. It runs on the main
// queue behind the errors posted there earlier, so that error() can be relied on.
void QKZadoFileConverter::convertingDidFinish() {
    platform::dispatch::mainQueue().async([self = self()] {
        if (const uint32_t assertion = self->assertionID_; assertion != 0) {
            platform::power::releasePowerAssertion(assertion);
            self->assertionID_ = 0;
        }
        if (self->status() != QKZadoItemStatusCancelled) {
            // After an error the progress stays where it stopped, though the status still becomes
            // finished; the delegate tells the two apart by the error.
            if (!self->error()) self->setProgress(1.0f);
            self->setStatus(QKZadoItemStatusFinished);
            const double elapsed =
                double(platform::clock::hostTime() - self->startTime_) / platform::clock::hostClockFrequency();
            QKZADO_LOG(7, "finished converting file %s, elapsed time %f sec",
                       self->destinationURL_ ? std::string(self->destinationURL_->lastPathComponent()).c_str() : "",
                       elapsed);
        }
        if (auto delegate = self->delegate()) delegate->fileConverterFinishedWriting(*self);
    });
}

}  // namespace zado
