#include "platform/qkvk/writing/QKVKMuxer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "platform/dispatch/Dispatch.h"
#include "platform/logging/NRTLogging.h"
#include "platform/qkvk/QKVKFFmpegLogging.h"
#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/writing/QKVKHeldPicture.h"
#include "platform/qkvk/writing/QKVKOutputFile.h"
#include "platform/qkvk/writing/QKVKPresentationEnd.h"
#include "platform/qkvk/writing/QKVKTimeOrder.h"

namespace qkvk {

namespace {

const char* muxerName(QKVKContainer container) {
    switch (container) {
        case QKVKContainer::quickTime: return "mov";
        case QKVKContainer::mxf: return "mxf";
        case QKVKContainer::mpeg4: return "mp4";
    }
    return "mov";
}

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool isPCM(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && std::string_view(descriptor->name).starts_with("pcm_");
}

std::string codecName(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor ? descriptor->long_name : "this codec";
}

constexpr double kNever = -std::numeric_limits<double>::infinity();
using TimePoint = QKVKMuxerClock::TimePoint;

class SteadyClock final : public QKVKMuxerClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              std::optional<TimePoint> deadline) override {
        if (deadline)
            condition.wait_until(lock, *deadline);
        else
            condition.wait(lock);
    }
};

struct StreamState {
    bool setUp = false;
    bool ended = false;
    // Paced writers: the media time (seconds) of the latest packet offered, kNever before the
    // first; and of the packet the stream's writer waits with, NaN when it does not wait.
    double position = kNever;
    double waitingAt = std::numeric_limits<double>::quiet_NaN();
    // When it was declared, offered its latest packet or stopped waiting.
    TimePoint movedAt;
    QKVKStreamSetup setup;
    AVStream* stream = nullptr;
    // Rewrites the packets on the way, when the container wants another form.
    AVBSFContext* filter = nullptr;
    // What the packets written present, in the stream's time base.
    QKVKPresentedSpan presented;
    // The decode time of the packet written last, in the stream's time base.
    int64_t lastDts = AV_NOPTS_VALUE;
    // The parts of its media the stream shows, when it shows it in several (the stream's
    // setup time base).
    std::vector<QKVKWrittenEdit> edits;
    // MXF video: what shows its last picture on.
    QKVKHeldPicture held;
};

// MXF wants H.264 and HEVC with their parameter sets in the stream (start codes), while
// QuickTime and MPEG-4 sources carry them in the sample description. AAC without a decoder
// configuration comes from transport streams with an ADTS header on every frame: QuickTime and
// MPEG-4 want the bare frames and the configuration (built from the first header) in "esds".
const char* filterNameFor(QKVKContainer container, const AVCodecParameters& parameters) {
    if (container != QKVKContainer::mxf && parameters.codec_id == AV_CODEC_ID_AAC && parameters.extradata_size == 0)
        return "aac_adtstoasc";
    const bool lengthPrefixed = parameters.extradata_size > 0 && parameters.extradata[0] == 1;
    if (container != QKVKContainer::mxf || !lengthPrefixed) return nullptr;
    if (parameters.codec_id == AV_CODEC_ID_H264) return "h264_mp4toannexb";
    if (parameters.codec_id == AV_CODEC_ID_HEVC) return "hevc_mp4toannexb";
    return nullptr;
}

// A bitstream filter set up for the stream's parameters; null when it cannot be made.
AVBSFContext* makeFilter(const char* name, const QKVKStreamSetup& setup) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
    AVBSFContext* context = nullptr;
    if (!filter || av_bsf_alloc(filter, &context) < 0) return nullptr;
    context->time_base_in = setup.timeBase;
    if (avcodec_parameters_copy(context->par_in, &setup.parameters->parameters()) < 0 || av_bsf_init(context) < 0)
        av_bsf_free(&context);
    return context;
}

struct HeldPacket {
    int stream;
    AVPacket* packet;
};

// The source's codec tag is kept when the container knows it for the same codec (as a copy
// keeps a ProRes flavour); otherwise the muxer picks its own.
uint32_t codecTagFor(const AVOutputFormat& format, const AVCodecParameters& parameters) {
    unsigned int tag = 0;
    if (!format.codec_tag || av_codec_get_id(format.codec_tag, parameters.codec_tag) == parameters.codec_id ||
        !av_codec_get_tag2(format.codec_tag, parameters.codec_id, &tag))
        return parameters.codec_tag;
    return 0;
}

// A ProRes stream copied from a file that was not analysed knows its flavour only by its tag;
// MXF needs it as the profile.
void fillProResProfile(AVCodecParameters& parameters) {
    if (parameters.codec_id != AV_CODEC_ID_PRORES || parameters.profile != FF_PROFILE_UNKNOWN) return;
    switch (parameters.codec_tag) {
        case MKTAG('a', 'p', 'c', 'o'): parameters.profile = FF_PROFILE_PRORES_PROXY; break;
        case MKTAG('a', 'p', 'c', 's'): parameters.profile = FF_PROFILE_PRORES_LT; break;
        case MKTAG('a', 'p', 'c', 'n'): parameters.profile = FF_PROFILE_PRORES_STANDARD; break;
        case MKTAG('a', 'p', 'c', 'h'): parameters.profile = FF_PROFILE_PRORES_HQ; break;
        case MKTAG('a', 'p', '4', 'h'): parameters.profile = FF_PROFILE_PRORES_4444; break;
        case MKTAG('a', 'p', '4', 'x'): parameters.profile = FF_PROFILE_PRORES_XQ; break;
        default: break;
    }
}

}  // namespace

// Packets wait in the inbox while another thread writes, or for the header; past this many
// bytes a writer waits for its turn instead, so that memory stays bounded.
constexpr int64_t kInboxLimitBytes = 64 << 20;

// Paced writers: how far (seconds of media) a stream may run ahead of the slowest open stream,
// and how near it must come again before a waiting writer goes on, so that it then writes a
// run of packets rather than one at a time. FFmpeg's interleaving puts what lies within the
// window in time order.
constexpr double kPaceWindowSeconds = 1.0;
constexpr double kPaceResumeSeconds = 0.5;
// A stream that offered no packet for this long (a stuck source that never ends) no longer
// counts for pacing, until it offers one again: it never holds the others for ever. Before its
// first packet a stream has longer, as an encoder may take seconds to return its first one.
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr auto kFirstPacketStallLimit = std::chrono::seconds(10);

struct QKVKMuxer::State {
    // Held while the format context, the streams' filters or the file are used; taken before
    // `mutex` when both are needed. Only one thread writes at a time: the others leave their
    // packets in the inbox for it rather than sleep on the lock, which with a writer per track
    // cost more than the writing.
    std::mutex writing;
    // Guards the rest, briefly.
    std::mutex mutex;
    std::unique_ptr<QKVKOutputFile> file;
    AVFormatContext* context = nullptr;
    QKVKMuxerOptions options;
    std::shared_ptr<QKVKMuxerClock> clock;
    std::vector<StreamState> streams;
    // Packets that came before the header, and their bytes.
    std::vector<HeldPacket> held;
    int64_t heldBytes = 0;
    // Paced writers wait on `paced` (with `mutex`).
    std::condition_variable paced;
    int pacedWaiters = 0;
    // Those that wait with no stall to time their wait by: any move may let them go on.
    int untimedWaiters = 0;
    // The media time of the earliest packet offered.
    double firstPacket = std::numeric_limits<double>::infinity();
    // Packets waiting for the writing thread, in the order they came; `batch` is the last batch
    // taken from it, kept for its capacity, and `spare` the blank packets to reuse.
    std::vector<HeldPacket> inbox;
    std::vector<HeldPacket> batch;
    std::vector<AVPacket*> spare;
    int64_t inboxBytes = 0;
    bool headerWritten = false;
    bool finished = false;
    bool abandoned = false;
    std::optional<std::string> error;
    std::optional<std::string> finishResult;

    ~State() {
        for (HeldPacket& held : held) av_packet_free(&held.packet);
        for (HeldPacket& waiting : inbox) av_packet_free(&waiting.packet);
        for (AVPacket*& blank : spare) av_packet_free(&blank);
        for (StreamState& stream : streams) av_bsf_free(&stream.filter);
        if (context) {
            QKVKOutputFile::closeContext(context->pb);
            context->pb = nullptr;
            avformat_free_context(context);
        }
    }

    // With `mutex` held.
    std::optional<std::string> fail(std::string message) {
        if (!error) {
            error = std::move(message);
            paced.notify_all();
        }
        return error;
    }

    bool readyForHeader() const {
        bool any = false;
        for (const StreamState& stream : streams) {
            if (!stream.setUp && !stream.ended) return false;
            any = any || stream.setUp;
        }
        return any;
    }

    std::optional<std::string> writeHeader() {
        av_dict_free(&context->metadata);
        for (const auto& [key, value] : options.metadata) av_dict_set(&context->metadata, key.c_str(), value.c_str(), 0);
        bool timecodeSet = false;
        for (StreamState& state : streams) {
            if (!state.setUp) continue;
            const AVCodecParameters* parameters = &state.setup.parameters->parameters();
            if (const char* filterName = filterNameFor(options.container, *parameters)) {
                state.filter = makeFilter(filterName, state.setup);
                if (!state.filter) return fail("The stream cannot be converted for this movie format.");
                parameters = state.filter->par_out;
            }
            AVStream* stream = avformat_new_stream(context, nullptr);
            if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
                return fail("The output stream could not be made.");
            fillProResProfile(*stream->codecpar);
            stream->codecpar->codec_tag = codecTagFor(*context->oformat, *stream->codecpar);
            stream->time_base = state.setup.timeBase;
            const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            if (video && state.setup.frameRate.num > 0) {
                stream->avg_frame_rate = stream->r_frame_rate = state.setup.frameRate;
                // MXF counts video in edit units of one frame.
                if (options.container == QKVKContainer::mxf) stream->time_base = av_inv_q(state.setup.frameRate);
            }
            if (video && state.setup.displayMatrix && options.container != QKVKContainer::mxf) {
                uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(QKVKDisplayMatrix));
                if (!matrix) return fail("Out of memory.");
                std::memcpy(matrix, state.setup.displayMatrix->data(), sizeof(QKVKDisplayMatrix));
            }
            if (video && !timecodeSet && options.timecode && state.setup.frameRate.num > 0) {
                av_dict_set(&stream->metadata, "timecode", options.timecode->c_str(), 0);
                timecodeSet = true;
            }
            state.stream = stream;
        }
        AVDictionary* muxerOptions = nullptr;
        if (options.container != QKVKContainer::mxf) {
            std::string flags = "+use_metadata_tags";
            if (options.fastStart) flags += "+faststart";
            av_dict_set(&muxerOptions, "movflags", flags.c_str(), 0);
        }
        const int written = avformat_write_header(context, &muxerOptions);
        av_dict_free(&muxerOptions);
        if (written < 0) return fail("The movie header could not be written: " + ffmpegError(written));
        headerWritten = true;
        std::vector<HeldPacket> waiting;
        waiting.swap(held);
        heldBytes = 0;
        std::optional<std::string> result;
        for (HeldPacket& packet : waiting) {
            if (!result) result = send(packet.stream, packet.packet);
            av_packet_free(&packet.packet);
        }
        return result ? fail(*result) : std::nullopt;
    }

    // Writes the packet (null: flushes the stream's filter); the reason when it fails. Needs
    // `writing` only.
    std::optional<std::string> send(int index, AVPacket* packet) {
        StreamState& state = streams[static_cast<size_t>(index)];
        if (!state.stream) return std::nullopt;
        if (!state.filter) return packet ? mux(state, packet) : std::nullopt;
        if (const int sent = av_bsf_send_packet(state.filter, packet); sent < 0)
            return "A sample could not be converted: " + ffmpegError(sent);
        AVPacket* filtered = av_packet_alloc();
        if (!filtered) return "Out of memory.";
        std::optional<std::string> result;
        while (!result && av_bsf_receive_packet(state.filter, filtered) >= 0) result = mux(state, filtered);
        av_packet_free(&filtered);
        return result;
    }

    std::optional<std::string> mux(StreamState& state, AVPacket* packet) {
        packet->stream_index = state.stream->index;
        av_packet_rescale_ts(packet, state.setup.timeBase, state.stream->time_base);
        return muxTimed(state, packet);
    }

    // Writes a packet timed in the stream's time base.
    std::optional<std::string> muxTimed(StreamState& state, AVPacket* packet) {
        keepDecodeOrder(state, *packet);
        state.presented.add(*packet);
        if (options.container == QKVKContainer::mxf && state.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            if (auto failed = state.held.note(*packet)) return failed;
        const int written = av_interleaved_write_frame(context, packet);
        if (written < 0) return "A sample could not be written: " + ffmpegError(written);
        return std::nullopt;
    }

    // A damaged source time (a repeated one, a decode time past the presentation time) or a
    // rounding to a coarser time base would make the muxer refuse the packet and with it the
    // movie: the decode time advances by at least a tick, and no frame is shown before it is
    // decoded.
    static void keepDecodeOrder(StreamState& state, AVPacket& packet) {
        if (packet.dts == AV_NOPTS_VALUE) return;
        const bool shownFirst = packet.pts != AV_NOPTS_VALUE && packet.pts < packet.dts;
        packet.dts = followingOn(state.lastDts, shownFirst ? packet.pts : packet.dts, 1);
        if (packet.pts != AV_NOPTS_VALUE) packet.pts = std::max(packet.pts, packet.dts);
        state.lastDts = packet.dts;
    }

    // Writes the inbox's packets until it is empty; needs `writing`, takes `mutex` itself.
    void writeInbox() {
        for (;;) {
            bool skip = false;
            {
                std::lock_guard lock(mutex);
                if (inbox.empty()) return;
                batch.swap(inbox);
                inboxBytes = 0;
                skip = error.has_value();
            }
            std::optional<std::string> result;
            for (HeldPacket& waiting : batch) {
                if (!skip && !result) result = send(waiting.stream, waiting.packet);
                av_packet_unref(waiting.packet);
            }
            std::lock_guard lock(mutex);
            if (result) fail(*result);
            for (HeldPacket& written : batch) spare.push_back(written.packet);
            batch.clear();
        }
    }

    // Writes the inbox unless another thread is writing, which then writes it; waits for that
    // thread when the inbox is full. The first error, if any.
    std::optional<std::string> writeInboxOrLeaveIt() {
        for (;;) {
            std::unique_lock turn(writing, std::try_to_lock);
            if (!turn.owns_lock()) {
                {
                    std::lock_guard lock(mutex);
                    if (inboxBytes <= kInboxLimitBytes) return error;
                }
                turn.lock();
            }
            writeInbox();
            turn.unlock();
            // A packet that came between the writer's last look and its unlock found it busy.
            std::lock_guard lock(mutex);
            if (inbox.empty()) return error;
        }
    }

    // Both locks held: writes what waits, as a stream ends or the movie finishes.
    void writeInboxHoldingBoth() {
        std::optional<std::string> result;
        for (HeldPacket& waiting : inbox) {
            if (!error && !result) result = send(waiting.stream, waiting.packet);
            av_packet_unref(waiting.packet);
            spare.push_back(waiting.packet);
        }
        inbox.clear();
        inboxBytes = 0;
        if (result) fail(*result);
    }

    // Paced writers, with `mutex` held. Whether the stream holds back the others: it is open,
    // and it moved within the stall limit or waits for them itself.
    static bool counts(const StreamState& stream, TimePoint now) {
        return !stream.ended && (!std::isnan(stream.waitingAt) || now < stallsAt(stream));
    }

    static TimePoint stallsAt(const StreamState& stream) {
        return stream.movedAt + (stream.position == kNever ? kFirstPacketStallLimit : kStallLimit);
    }

    // The media time of the slowest counting stream but `index`; one that has offered nothing
    // yet counts as at the movie's first packet, so the others go on for a window while it
    // starts. Infinity when there is no other.
    double slowestBut(size_t index, TimePoint now) const {
        double slowest = std::numeric_limits<double>::infinity();
        for (size_t other = 0; other < streams.size(); ++other)
            if (other != index && counts(streams[other], now))
                slowest = std::min(slowest, streams[other].position == kNever ? firstPacket : streams[other].position);
        return slowest;
    }

    // Past the bound, packets held for the header hold their writers back until the header is
    // written, however long a stream it waits for takes to come (or to end): stalling frees a
    // stream from pacing, never the memory from its bound.
    bool headerHoldsBack() const { return !headerWritten && heldBytes > kInboxLimitBytes; }

    bool mayWrite(size_t index, double at, double window, TimePoint now) const {
        return !headerHoldsBack() && at <= slowestBut(index, now) + window;
    }

    // When the next counting stream that does not wait would stall; none when none can.
    std::optional<TimePoint> nextStall(TimePoint now) const {
        std::optional<TimePoint> next;
        for (const StreamState& stream : streams)
            if (counts(stream, now) && std::isnan(stream.waitingAt))
                next = next ? std::min(*next, stallsAt(stream)) : stallsAt(stream);
        return next;
    }

    // Something moved: wakes the waiting writers when one of them may go on or must stop.
    void moved() {
        if (pacedWaiters == 0) return;
        if (untimedWaiters > 0) {
            paced.notify_all();
            return;
        }
        const TimePoint now = clock->now();
        for (size_t index = 0; index < streams.size(); ++index) {
            const double at = streams[index].waitingAt;
            if (!std::isnan(at) && (finished || streams[index].ended || mayWrite(index, at, kPaceResumeSeconds, now))) {
                paced.notify_all();
                return;
            }
        }
    }

    // Notes the stream's packet time (or, without a packet, the time before which it has none)
    // and waits while the stream runs too far ahead of the others (or too much waits for the
    // header), until it may go on, the stream or the movie closes, or the streams it waits for
    // stall. A stream without a packet never waits before the header is written: it holds
    // nothing, and the streams it would wait for may wait for the header. The pool is told,
    // since the stream it waits for may need a worker to move.
    enum class Offer { packet, none };
    void pace(std::unique_lock<std::mutex>& lock, size_t index, double at, Offer offer) {
        StreamState& stream = streams[index];
        stream.position = std::max(stream.position, at);
        stream.movedAt = clock->now();
        if (offer == Offer::packet) firstPacket = std::min(firstPacket, at);
        moved();
        if ((offer == Offer::none && !headerWritten) || mayWrite(index, at, kPaceWindowSeconds, stream.movedAt)) return;
        platform::dispatch::BlockingScope blocking;
        stream.waitingAt = at;
        ++pacedWaiters;
        for (;;) {
            const TimePoint now = clock->now();
            if (error || finished || stream.ended || mayWrite(index, at, kPaceResumeSeconds, now)) break;
            const std::optional<TimePoint> stall = nextStall(now);
            untimedWaiters += stall ? 0 : 1;
            clock->wait(paced, lock, stall);
            untimedWaiters -= stall ? 0 : 1;
        }
        --pacedWaiters;
        stream.waitingAt = std::numeric_limits<double>::quiet_NaN();
        stream.movedAt = clock->now();
        // The stream may stall from now on, which no wait was timed by: the others look again.
        if (pacedWaiters > 0) paced.notify_all();
    }

    // The streams whose hidden packets reach past their shown ones; the QuickTime
    // muxer numbers its tracks from 1 in stream order.
    std::vector<QKVKTrackPresentation> presentations() const {
        std::vector<QKVKTrackPresentation> tracks;
        for (const StreamState& state : streams)
            if (state.stream && state.stream->time_base.num == 1 &&
                (state.presented.endsWithHiddenPackets() || !state.edits.empty())) {
                std::vector<QKVKWrittenEdit> edits;
                for (QKVKWrittenEdit edit : state.edits) {
                    for (int64_t* time : {&edit.start, &edit.end, &edit.mediaStart})
                        *time = av_rescale_q(*time, state.setup.timeBase, state.stream->time_base);
                    edits.push_back(edit);
                }
                tracks.push_back({static_cast<uint32_t>(state.stream->index + 1), state.stream->time_base.den,
                                  state.presented, std::move(edits), state.presented.firstDts.value_or(0)});
            }
        return tracks;
    }

    std::optional<std::string> headerIfReady() {
        if (headerWritten || !readyForHeader()) return std::nullopt;
        return writeHeader();
    }

    // MXF holds the sound only as far as the picture goes: a picture that ends first would cut
    // the sound there. Each video stream shows its last picture on, frame by frame, up to where
    // the longest sound ends. Before the trailer, with `writing` held.
    std::optional<std::string> holdPictureToSoundEnd() {
        double soundEnd = 0;
        for (const StreamState& state : streams)
            if (state.stream && state.stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && state.presented.end)
                soundEnd = std::max(soundEnd, double(*state.presented.end) * av_q2d(state.stream->time_base));
        for (StreamState& state : streams) {
            if (!state.stream || state.stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !state.presented.end)
                continue;
            const AVRational base = state.stream->time_base;
            const auto end = static_cast<int64_t>(std::ceil(soundEnd / av_q2d(base) - 1e-6));
            if (*state.presented.end >= end) continue;
            // A frame in the stream's ticks (one where the rate is known: MXF counts in frames).
            const int64_t frame = state.setup.frameRate.num > 0
                                      ? std::max<int64_t>(av_rescale_q(1, av_inv_q(state.setup.frameRate), base), 1)
                                      : 1;
            std::optional<std::string> writeFailed;
            const auto sink = [&](AVPacket* packet) {
                packet->stream_index = state.stream->index;
                if (packet->duration <= 0) packet->duration = frame;
                writeFailed = muxTimed(state, packet);
                return writeFailed;
            };
            const auto failed = state.held.showOn(*state.stream->codecpar, base, *state.presented.end, end, frame, sink);
            if (writeFailed) return writeFailed;
            // A picture that cannot be shown on leaves the movie as long as the picture.
            if (failed && platform::NRTLogging::logLevel() >= 3)
                platform::NRTLogging::log("QKVKMuxer.cpp", __LINE__, "finish",
                                          "%s The MXF movie ends with its picture, %.3f s before its sound ends.",
                                          failed->c_str(), double(end - *state.presented.end) * av_q2d(base));
        }
        return std::nullopt;
    }

    // MXF holds the picture only as far as every stream has samples for it: sound that ends
    // first would cut the picture there. Each sound stream's end is filled with silence up to
    // where the picture ends (MXF sound is signed PCM, whose silence is zeros, and has no
    // filter). Before the trailer, with `writing` held.
    std::optional<std::string> padSoundToPictureEnd() {
        double pictureEnd = 0;
        for (const StreamState& state : streams)
            if (state.stream && state.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && state.presented.end)
                pictureEnd = std::max(pictureEnd, double(*state.presented.end) * av_q2d(state.stream->time_base));
        for (size_t index = 0; index < streams.size(); ++index) {
            const StreamState& state = streams[index];
            if (!state.stream || state.stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !state.presented.end)
                continue;
            const AVCodecParameters& parameters = *state.stream->codecpar;
            const int frameBytes = av_get_bits_per_sample(parameters.codec_id) / 8 * parameters.ch_layout.nb_channels;
            if (frameBytes <= 0 || parameters.sample_rate <= 0) continue;
            const AVRational sampleTime{1, parameters.sample_rate};
            const int64_t end = std::llround(pictureEnd * parameters.sample_rate);
            for (int64_t at = av_rescale_q(*state.presented.end, state.stream->time_base, sampleTime); at < end;) {
                // A tenth of a second a packet.
                const auto frames = static_cast<int>(std::min<int64_t>(end - at, parameters.sample_rate / 10 + 1));
                QKVKPacketPointer silence = newPacket();
                if (!silence || av_new_packet(silence.get(), frames * frameBytes) < 0) return "Out of memory.";
                std::memset(silence->data, 0, static_cast<size_t>(silence->size));
                silence->pts = silence->dts = av_rescale_q(at, sampleTime, state.setup.timeBase);
                silence->duration = av_rescale_q(at + frames, sampleTime, state.setup.timeBase) - silence->pts;
                silence->flags |= AV_PKT_FLAG_KEY;
                if (auto failed = send(static_cast<int>(index), silence.get())) return failed;
                at += frames;
            }
        }
        return std::nullopt;
    }
};

QKVKMuxer::QKVKMuxer(std::unique_ptr<State> state) : state_(std::move(state)) {}

QKVKMuxer::~QKVKMuxer() { finish(); }

QKVKMade<QKVKMuxer> QKVKMuxer::create(const std::string& path, QKVKMuxerOptions options) {
    quietFFmpegLogging();
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->clock = state->options.clock ? state->options.clock : std::make_shared<SteadyClock>();
    if (avformat_alloc_output_context2(&state->context, nullptr, muxerName(state->options.container), path.c_str()) <
            0 ||
        !state->context)
        return {nullptr, "The movie format is not available."};
    auto file = QKVKOutputFile::create(path);
    if (!file.value) return {nullptr, file.error};
    state->file = std::move(file.value);
    state->context->pb = state->file->openContext(true);
    if (!state->context->pb) return {nullptr, "The movie file could not be opened for writing."};
    state->context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A file is written when the I/O buffer is full, not after every packet (FFmpeg's default
    // for a custom context): one write call per packet would dominate a rewrap.
    state->context->flush_packets = 0;
    // Reading back (fast start) goes through the same file, never through its name.
    state->context->opaque = state->file.get();
    state->context->io_open = [](AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
        *pb = static_cast<QKVKOutputFile*>(s->opaque)->openContext((flags & AVIO_FLAG_WRITE) != 0);
        return *pb ? 0 : AVERROR(ENOMEM);
    };
    state->context->io_close2 = [](AVFormatContext*, AVIOContext* pb) {
        QKVKOutputFile::closeContext(pb);
        return 0;
    };
    return {std::unique_ptr<QKVKMuxer>(new QKVKMuxer(std::move(state))), {}};
}

std::optional<std::string> QKVKMuxer::refusal(QKVKContainer container, const AVCodecParameters& parameters) {
    const AVCodecID codec = parameters.codec_id;
    if (container == QKVKContainer::mpeg4) {
        if (isPCM(codec)) return "Linear PCM audio cannot be written to an MPEG-4 file.";
        if (codec == AV_CODEC_ID_PRORES) return "ProRes video cannot be written to an MPEG-4 file.";
    }
    if (container == QKVKContainer::mxf && parameters.codec_type == AVMEDIA_TYPE_AUDIO) {
        if (codec != AV_CODEC_ID_PCM_S16LE && codec != AV_CODEC_ID_PCM_S24LE)
            return codec == AV_CODEC_ID_AAC ? "AAC audio cannot be written to an MXF file."
                                            : "MXF files carry only 16- or 24-bit linear PCM audio.";
        if (parameters.sample_rate != 48000) return "MXF files carry only 48000 Hz audio.";
    }
    const AVOutputFormat* format = av_guess_format(muxerName(container), nullptr, nullptr);
    if (codec == AV_CODEC_ID_NONE || (format && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 0))
        return codecName(codec) + " cannot be written to this movie format.";
    return std::nullopt;
}

void QKVKMuxer::setMetadata(std::vector<std::pair<std::string, std::string>> metadata) {
    std::lock_guard lock(state_->mutex);
    state_->options.metadata = std::move(metadata);
}

void QKVKMuxer::setTimecode(std::optional<std::string> timecode) {
    std::lock_guard lock(state_->mutex);
    state_->options.timecode = std::move(timecode);
}

int QKVKMuxer::declareStream() {
    std::lock_guard lock(state_->mutex);
    if (state_->headerWritten || state_->finished) return -1;
    state_->streams.emplace_back().movedAt = state_->clock->now();
    return static_cast<int>(state_->streams.size()) - 1;
}

std::optional<std::string> QKVKMuxer::setUpStream(int stream, const QKVKStreamSetup& setup) {
    std::scoped_lock lock(state_->writing, state_->mutex);
    State& state = *state_;
    if (state.error) return state.error;
    if (stream < 0 || static_cast<size_t>(stream) >= state.streams.size() || state.headerWritten)
        return "The stream cannot be set up now.";
    StreamState& target = state.streams[static_cast<size_t>(stream)];
    if (target.setUp || target.ended) return "The stream cannot be set up now.";
    if (!setup.parameters || setup.timeBase.num <= 0 || setup.timeBase.den <= 0)
        return state.fail("The stream has no codec or no time base.");
    if (auto refused = refusal(state.options.container, setup.parameters->parameters()))
        return state.fail(*refused);
    target.setup = setup;
    target.setUp = true;
    auto result = state.headerIfReady();
    state.moved();
    return result;
}

std::optional<std::string> QKVKMuxer::writePacket(int stream, AVPacket* packet) {
    State& state = *state_;
    // The packet may point into the caller's memory, which is not ours to keep.
    if (!packet->buf && av_packet_make_refcounted(packet) < 0) {
        std::lock_guard lock(state.mutex);
        return state.fail("Out of memory.");
    }
    {
        std::unique_lock lock(state.mutex);
        if (state.error) return state.error;
        if (stream < 0 || static_cast<size_t>(stream) >= state.streams.size() ||
            !state.streams[static_cast<size_t>(stream)].setUp || state.streams[static_cast<size_t>(stream)].ended)
            return "The stream does not take samples now.";
        const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (state.options.pacedWriters && time != AV_NOPTS_VALUE) {
            const StreamState& target = state.streams[static_cast<size_t>(stream)];
            state.pace(lock, static_cast<size_t>(stream), static_cast<double>(time) * av_q2d(target.setup.timeBase),
                       State::Offer::packet);
            // The stream or the movie may have closed while the writer waited.
            if (state.error) return state.error;
            if (target.ended || state.finished) return "The stream does not take samples now.";
        }
        AVPacket* waiting = state.spare.empty() ? av_packet_alloc() : state.spare.back();
        if (!waiting) return state.fail("Out of memory.");
        if (!state.spare.empty()) state.spare.pop_back();
        av_packet_move_ref(waiting, packet);
        if (!state.headerWritten) {
            state.heldBytes += waiting->size;
            state.held.push_back({stream, waiting});
            return std::nullopt;
        }
        state.inboxBytes += waiting->size;
        state.inbox.push_back({stream, waiting});
    }
    return state.writeInboxOrLeaveIt();
}

void QKVKMuxer::noPacketsBefore(int stream, int64_t time, AVRational timeBase) {
    std::unique_lock lock(state_->mutex);
    State& state = *state_;
    if (!state.options.pacedWriters || state.error || state.finished || stream < 0 ||
        static_cast<size_t>(stream) >= state.streams.size() || state.streams[static_cast<size_t>(stream)].ended ||
        time == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0)
        return;
    state.pace(lock, static_cast<size_t>(stream), static_cast<double>(time) * av_q2d(timeBase), State::Offer::none);
}

void QKVKMuxer::endStream(int stream) {
    std::scoped_lock lock(state_->writing, state_->mutex);
    State& state = *state_;
    if (stream < 0 || static_cast<size_t>(stream) >= state.streams.size()) return;
    state.writeInboxHoldingBoth();
    state.streams[static_cast<size_t>(stream)].ended = true;
    if (!state.error) state.headerIfReady();
    state.moved();
}

void QKVKMuxer::setEdits(int stream, std::vector<QKVKWrittenEdit> edits) {
    std::scoped_lock lock(state_->writing, state_->mutex);
    if (stream >= 0 && static_cast<size_t>(stream) < state_->streams.size())
        state_->streams[static_cast<size_t>(stream)].edits = std::move(edits);
}

std::optional<std::string> QKVKMuxer::finish() {
    std::scoped_lock lock(state_->writing, state_->mutex);
    State& state = *state_;
    if (state.finished) return state.finishResult;
    state.finished = true;
    state.writeInboxHoldingBoth();
    for (StreamState& stream : state.streams) stream.ended = true;
    state.moved();
    if (!state.error && !state.headerWritten) {
        if (state.readyForHeader())
            state.writeHeader();
        else
            state.fail("The movie has no samples.");
    }
    if (state.headerWritten) {
        for (size_t i = 0; i < state.streams.size() && !state.error; ++i)
            if (state.streams[i].filter)
                if (auto failed = state.send(static_cast<int>(i), nullptr)) state.fail(*failed);
        // The ends go after every packet the filters gave.
        if (!state.error && state.options.container == QKVKContainer::mxf) {
            if (auto failed = state.holdPictureToSoundEnd()) state.fail(*failed);
            if (auto failed = state.padSoundToPictureEnd()) state.fail(*failed);
        }
        const int trailer = av_write_trailer(state.context);
        if (trailer < 0) state.fail("The movie could not be completed: " + ffmpegError(trailer));
    }
    AVIOContext* pb = state.context->pb;
    if (pb) {
        avio_flush(pb);
        if (pb->error < 0) state.fail("The movie file could not be written: " + ffmpegError(pb->error));
        QKVKOutputFile::closeContext(pb);
        state.context->pb = nullptr;
    }
    if (!state.error && state.headerWritten && state.options.container != QKVKContainer::mxf)
        if (auto failed = endPresentationsAtShownPackets(*state.file, state.presentations())) state.fail(*failed);
    if (!state.file->close()) state.fail("The movie file could not be closed.");
    if (!state.headerWritten) state.file->remove();
    state.finishResult = state.error;
    return state.finishResult;
}

std::optional<std::string> QKVKMuxer::abandon() {
    std::scoped_lock lock(state_->writing, state_->mutex);
    State& state = *state_;
    // Only a movie whose finish succeeded is complete and stays. One whose finish failed (its
    // trailer or the header's rewrite not written) cannot be played and goes like an unfinished
    // one; finish already removed a file that never got its header.
    if (state.finished) {
        if (!state.abandoned && !state.finishResult) return "The movie was finished.";
        return state.file->remove();
    }
    state.fail("The movie was abandoned.");
    state.finished = state.abandoned = true;
    state.finishResult = state.error;
    if (AVIOContext* pb = state.context->pb) {
        QKVKOutputFile::closeContext(pb);
        state.context->pb = nullptr;
    }
    state.file->close();
    return state.file->remove();
}

bool QKVKMuxer::writesFileAt(const std::string& path) const {
    std::lock_guard lock(state_->writing);
    return state_->file && state_->file->isNamedBy(path);
}

}  // namespace qkvk
