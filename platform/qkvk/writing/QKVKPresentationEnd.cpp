#include "platform/qkvk/writing/QKVKPresentationEnd.h"

#include <algorithm>
#include <climits>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "platform/qkvk/writing/QKVKOutputFile.h"

namespace qkvk {

namespace {

uint64_t readBig(const std::vector<uint8_t>& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

void writeBig(std::vector<uint8_t>& bytes, size_t at, int width, uint64_t value) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
}

constexpr uint32_t code(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

// An atom inside a byte range: its type and where its payload lies.
struct Atom {
    size_t start = 0;
    uint32_t type = 0;
    size_t payload = 0;
    size_t end = 0;
};

std::vector<Atom> atomsIn(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    std::vector<Atom> atoms;
    while (from + 8 <= to) {
        uint64_t size = readBig(bytes, from, 4);
        size_t header = 8;
        if (size == 1) {
            if (from + 16 > to) break;
            size = readBig(bytes, from + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = to - from;
        }
        if (size < header || size > to - from) break;
        atoms.push_back({from, static_cast<uint32_t>(readBig(bytes, from + 4, 4)), from + header, from + size});
        from += size;
    }
    return atoms;
}

const Atom* find(const std::vector<Atom>& atoms, uint32_t type) {
    const auto found = std::find_if(atoms.begin(), atoms.end(), [type](const Atom& atom) { return atom.type == type; });
    return found != atoms.end() ? &*found : nullptr;
}

// A duration field of a versioned atom: version 1 holds 64 bits, version 0 32 bits.
struct Field {
    size_t at = 0;
    int width = 0;
};

std::optional<Field> durationField(const std::vector<uint8_t>& bytes, const Atom& atom, size_t offset0, size_t offset1) {
    if (atom.payload >= atom.end) return std::nullopt;
    const bool wide = bytes[atom.payload] == 1;
    const Field field{atom.payload + (wide ? offset1 : offset0), wide ? 8 : 4};
    if (field.at + static_cast<size_t>(field.width) > atom.end) return std::nullopt;
    return field;
}

// A track's fields that hold its lengths, each where the atom holds it; a track is changed only
// when every one of them was found.
struct Track {
    uint32_t id = 0;
    std::optional<Field> duration;       // the track header's, in the movie's timescale
    std::optional<Field> mediaDuration;  // the media header's, in the media's timescale
    int64_t mediaScale = 0;
    // The sum of the time-to-sample table; a table of one sample (a timecode track's) also
    // gives where that sample's duration lies.
    std::optional<uint64_t> sampleDurations;
    std::optional<Field> onlySampleDuration;
    bool editsRead = true;  // false when an edit list does not hold what it counts
    std::vector<Field> edits;  // each edit's duration, in the movie's timescale
    std::vector<int64_t> editMediaTimes;
    std::vector<uint32_t> timecodeTracks;

    bool complete() const { return duration && mediaDuration && mediaScale > 0 && sampleDurations && editsRead; }
};

const Atom* descend(const std::vector<uint8_t>& bytes, const Atom& parent, std::initializer_list<uint32_t> path,
                    std::vector<Atom>& storage) {
    const Atom* atom = &parent;
    for (const uint32_t type : path) {
        storage = atomsIn(bytes, atom->payload, atom->end);
        atom = find(storage, type);
        if (!atom) return nullptr;
    }
    return atom;
}

void readSamples(const std::vector<uint8_t>& bytes, const Atom& stts, Track& track) {
    if (stts.payload + 8 > stts.end) return;
    const uint64_t runs = readBig(bytes, stts.payload + 4, 4);
    if (runs > (stts.end - stts.payload - 8) / 8) return;
    uint64_t sum = 0;
    for (size_t run = 0; run < runs; ++run)
        sum += readBig(bytes, stts.payload + 8 + run * 8, 4) * readBig(bytes, stts.payload + 12 + run * 8, 4);
    track.sampleDurations = sum;
    if (runs == 1 && readBig(bytes, stts.payload + 8, 4) == 1) track.onlySampleDuration = Field{stts.payload + 12, 4};
}

void readEdits(const std::vector<uint8_t>& bytes, const Atom& elst, Track& track) {
    track.editsRead = false;
    if (elst.payload + 8 > elst.end) return;
    const bool wide = bytes[elst.payload] == 1;
    const int width = wide ? 8 : 4;
    const size_t entry = wide ? 20 : 12;
    const uint64_t count = readBig(bytes, elst.payload + 4, 4);
    if (count > (elst.end - elst.payload - 8) / entry) return;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = elst.payload + 8 + i * entry;
        const uint64_t time = readBig(bytes, at + static_cast<size_t>(width), width);
        track.edits.push_back({at, width});
        track.editMediaTimes.push_back(wide ? static_cast<int64_t>(time) : static_cast<int32_t>(time));
    }
    track.editsRead = true;
}

Track readTrack(const std::vector<uint8_t>& bytes, const Atom& trak) {
    Track track;
    std::vector<Atom> storage;
    if (const Atom* tkhd = descend(bytes, trak, {code("tkhd")}, storage)) {
        track.duration = durationField(bytes, *tkhd, 20, 28);
        if (const auto id = durationField(bytes, *tkhd, 12, 20)) track.id = static_cast<uint32_t>(readBig(bytes, id->at, 4));
    }
    if (const Atom* mdhd = descend(bytes, trak, {code("mdia"), code("mdhd")}, storage)) {
        if (const auto scale = durationField(bytes, *mdhd, 12, 20)) {
            track.mediaScale = static_cast<int64_t>(readBig(bytes, scale->at, 4));
            track.mediaDuration = durationField(bytes, *mdhd, 16, 24);
        }
    }
    if (const Atom* stts = descend(bytes, trak, {code("mdia"), code("minf"), code("stbl"), code("stts")}, storage))
        readSamples(bytes, *stts, track);
    if (const Atom* elst = descend(bytes, trak, {code("edts"), code("elst")}, storage)) readEdits(bytes, *elst, track);
    if (const Atom* tref = descend(bytes, trak, {code("tref")}, storage))
        for (const Atom& reference : atomsIn(bytes, tref->payload, tref->end))
            if (reference.type == code("tmcd"))
                for (size_t at = reference.payload; at + 4 <= reference.end; at += 4)
                    track.timecodeTracks.push_back(static_cast<uint32_t>(readBig(bytes, at, 4)));
    return track;
}

uint64_t value(const std::vector<uint8_t>& bytes, const Field& field) { return readBig(bytes, field.at, field.width); }

// Writes the value when the field can hold it.
void put(std::vector<uint8_t>& bytes, const Field& field, uint64_t value) {
    if (field.width == 8 || value <= UINT32_MAX) writeBig(bytes, field.at, field.width, value);
}

uint64_t editsSum(const std::vector<uint8_t>& bytes, const Track& track) {
    uint64_t sum = 0;
    for (const Field& edit : track.edits) sum += value(bytes, edit);
    return sum;
}

// The track's media lasts at least as long as its samples, and the track as long as its edits.
void holdTogether(std::vector<uint8_t>& bytes, const Track& track) {
    if (value(bytes, *track.mediaDuration) < *track.sampleDurations) put(bytes, *track.mediaDuration, *track.sampleDurations);
    if (!track.edits.empty()) put(bytes, *track.duration, editsSum(bytes, track));
}

// A timecode track lasts as long as the track that refers to it: its last edit takes up the
// difference, and its one sample reaches as far as that edit.
void followReferringTrack(std::vector<uint8_t>& bytes, Track& timecode, uint64_t duration, int64_t movieScale) {
    if (timecode.edits.empty()) return;
    const uint64_t others = editsSum(bytes, timecode) - value(bytes, timecode.edits.back());
    if (duration < others) return;
    put(bytes, timecode.edits.back(), duration - others);
    const int64_t lastStart = timecode.editMediaTimes.back();
    if (timecode.onlySampleDuration && lastStart >= 0) {
        const uint64_t reach = static_cast<uint64_t>(lastStart) +
                               static_cast<uint64_t>(av_rescale_rnd(static_cast<int64_t>(duration - others),
                                                                    timecode.mediaScale, movieScale, AV_ROUND_UP));
        if (reach > *timecode.sampleDurations) {
            put(bytes, *timecode.onlySampleDuration, reach);
            timecode.sampleDurations = value(bytes, *timecode.onlySampleDuration);
        }
    }
    holdTogether(bytes, timecode);
}


// Adds `delta` to the size of the atom that starts at `at` (32 or 64 bits, as it is written).
bool growAtom(std::vector<uint8_t>& bytes, size_t at, int64_t delta) {
    const uint64_t size = readBig(bytes, at, 4);
    const size_t field = size == 1 ? at + 8 : at;
    const int width = size == 1 ? 8 : 4;
    const int64_t grown = static_cast<int64_t>(readBig(bytes, field, width)) + delta;
    if (grown < 8 || (width == 4 && grown > int64_t(UINT32_MAX))) return false;
    writeBig(bytes, field, width, static_cast<uint64_t>(grown));
    return true;
}

// The edit list's entries: the empty edits it starts with, then one per written part.
std::vector<uint8_t> editListPayload(const std::vector<std::pair<uint64_t, int64_t>>& entries) {
    bool wide = false;
    for (const auto& [duration, time] : entries) wide = wide || duration > UINT32_MAX || time > INT32_MAX;
    const size_t entry = wide ? 20 : 12;
    std::vector<uint8_t> payload(8 + entries.size() * entry);
    writeBig(payload, 0, 4, wide ? 1u << 24 : 0);
    writeBig(payload, 4, 4, entries.size());
    size_t at = 8;
    for (const auto& [duration, time] : entries) {
        const int width = wide ? 8 : 4;
        writeBig(payload, at, width, duration);
        writeBig(payload, at + static_cast<size_t>(width), width, static_cast<uint64_t>(time));
        writeBig(payload, at + 2 * static_cast<size_t>(width), 4, 0x00010000);  // rate 1
        at += entry;
    }
    return payload;
}

// Replaces the non-empty edits of the presentation's track with its written parts; the atoms
// that hold the edit list grow or shrink with it. False when the track or its list is not found.
bool writeEdits(std::vector<uint8_t>& moov, const QKVKTrackPresentation& presentation, int64_t movieScale) {
    for (const Atom& trak : atomsIn(moov, 0, moov.size())) {
        if (trak.type != code("trak") || readTrack(moov, trak).id != presentation.trackID) continue;
        std::vector<Atom> storage;
        const Atom* edts = descend(moov, trak, {code("edts")}, storage);
        const Atom edtsAtom = edts ? *edts : Atom{};
        const Atom* elst = edts ? descend(moov, edtsAtom, {code("elst")}, storage) : nullptr;
        if (!elst) return false;
        const Atom list = *elst;
        const auto movieTicks = [&](int64_t ticks) {
            return av_rescale_rnd(ticks, movieScale, presentation.timeScale, AV_ROUND_NEAR_INF);
        };
        // In the movie's order (edits may show the media out of its own); nothing is shown
        // before the first part (the muxer's own empty edit ends at the first packet, hidden
        // or not).
        std::vector<QKVKWrittenEdit> parts = presentation.edits;
        // The movie starts at 0: a frame begun before it shows from there.
        for (QKVKWrittenEdit& part : parts)
            if (part.start < 0 && part.end > 0) {
                part.mediaStart -= part.start;
                part.start = 0;
            }
        std::stable_sort(parts.begin(), parts.end(),
                         [](const QKVKWrittenEdit& a, const QKVKWrittenEdit& b) { return a.start < b.start; });
        std::vector<std::pair<uint64_t, int64_t>> entries;
        if (const int64_t empty = movieTicks(parts.front().start); empty > 0)
            entries.emplace_back(static_cast<uint64_t>(empty), -1);
        for (const QKVKWrittenEdit& edit : parts) {
            const int64_t duration = movieTicks(edit.end) - movieTicks(edit.start);
            const int64_t media = edit.mediaStart - presentation.firstDts;
            if (duration <= 0 || media < 0) continue;
            entries.emplace_back(static_cast<uint64_t>(duration), media);
        }
        const std::vector<uint8_t> payload = editListPayload(entries);
        const int64_t delta = static_cast<int64_t>(payload.size()) - static_cast<int64_t>(list.end - list.payload);
        if (!growAtom(moov, trak.start, delta) || !growAtom(moov, edtsAtom.start, delta) ||
            !growAtom(moov, list.start, delta))
            return false;
        moov.erase(moov.begin() + static_cast<std::ptrdiff_t>(list.payload), moov.begin() + static_cast<std::ptrdiff_t>(list.end));
        moov.insert(moov.begin() + static_cast<std::ptrdiff_t>(list.payload), payload.begin(), payload.end());
        return true;
    }
    return false;
}

}  // namespace

void QKVKPresentedSpan::add(const AVPacket& packet) {
    if (packet.pts == AV_NOPTS_VALUE) return;
    const int64_t packetEnd = packet.pts + std::max<int64_t>(packet.duration, 0);
    if (!firstPts) firstPts = packet.pts;
    if (!firstDts && packet.dts != AV_NOPTS_VALUE) firstDts = packet.dts;
    end = std::max(end.value_or(packetEnd), packetEnd);
    if (!(packet.flags & AV_PKT_FLAG_DISCARD)) shownEnd = std::max(shownEnd.value_or(packetEnd), packetEnd);
}

void endPresentationsAtShownPackets(std::vector<uint8_t>& moov, const std::vector<QKVKTrackPresentation>& presentations) {
    const auto movieScaleOf = [&moov]() -> int64_t {
        const auto atoms = atomsIn(moov, 0, moov.size());
        const Atom* mvhd = find(atoms, code("mvhd"));
        const auto field = mvhd ? durationField(moov, *mvhd, 12, 20) : std::nullopt;
        return field ? static_cast<int64_t>(readBig(moov, field->at, 4)) : 0;
    };
    const int64_t movieScale = movieScaleOf();
    if (movieScale <= 0) return;
    // Written parts first: they move the atoms after them.
    std::vector<uint32_t> edited;
    for (const QKVKTrackPresentation& presentation : presentations)
        if (!presentation.edits.empty() && presentation.timeScale > 0 && writeEdits(moov, presentation, movieScale))
            edited.push_back(presentation.trackID);
    const auto atoms = atomsIn(moov, 0, moov.size());
    const Atom* mvhd = find(atoms, code("mvhd"));
    const auto movieDuration = mvhd ? durationField(moov, *mvhd, 16, 24) : std::nullopt;
    if (!movieDuration) return;
    std::vector<Track> tracks;
    for (const Atom& atom : atoms)
        if (atom.type == code("trak")) tracks.push_back(readTrack(moov, atom));
    const auto trackWithID = [&tracks](uint32_t id) -> Track* {
        const auto found = std::find_if(tracks.begin(), tracks.end(), [id](const Track& track) { return track.id == id; });
        return found != tracks.end() && found->complete() ? &*found : nullptr;
    };

    for (const QKVKTrackPresentation& presentation : presentations) {
        const QKVKPresentedSpan& span = presentation.span;
        Track* track = trackWithID(presentation.trackID);
        if (!track || track->edits.empty() || !span.endsWithHiddenPackets() || presentation.timeScale <= 0 ||
            std::find(edited.begin(), edited.end(), presentation.trackID) != edited.end())
            continue;
        // As the muxer counts it: the edit from the first packet's time, rounded up to the
        // movie's timescale.
        const auto movieTicks = [&](int64_t ticks) {
            return av_rescale_rnd(ticks, movieScale, presentation.timeScale, AV_ROUND_UP);
        };
        const uint64_t last = value(moov, track->edits.back());
        // Where the first packet's decode time is known, the last edit lasts from where it
        // starts in the media to the shown end, to the nearest tick: rounding up, or a cut
        // measured from the muxer's own rounded length, would show a sliver of the next frame.
        const int64_t lastStart = track->editMediaTimes.back();
        if (span.firstDts && lastStart >= 0) {
            const int64_t shown = *span.shownEnd - (lastStart + *span.firstDts);
            const int64_t ticks =
                std::max<int64_t>(av_rescale_rnd(shown, movieScale, presentation.timeScale, AV_ROUND_NEAR_INF), 1);
            if (shown > 0 && uint64_t(ticks) < last) put(moov, track->edits.back(), uint64_t(ticks));
            continue;
        }
        const int64_t first = *span.firstPts;
        const int64_t cut = movieTicks(*span.end - first) - movieTicks(*span.shownEnd - first);
        if (cut > 0) put(moov, track->edits.back(), last > uint64_t(cut) ? last - uint64_t(cut) : 0);
    }
    bool changed = false;
    for (Track& track : tracks)
        if (track.complete()) {
            holdTogether(moov, track);
            changed = true;
        }
    for (const Track& track : tracks) {
        if (!track.complete()) continue;
        const uint64_t duration = value(moov, *track.duration);
        for (const uint32_t id : track.timecodeTracks)
            if (Track* timecode = trackWithID(id); timecode && timecode != &track)
                followReferringTrack(moov, *timecode, duration, movieScale);
    }
    // The movie lasts as long as its longest track, when every track's length is known.
    uint64_t longest = 0;
    for (const Track& track : tracks) {
        if (!track.duration) return;
        longest = std::max(longest, value(moov, *track.duration));
    }
    if (changed) put(moov, *movieDuration, longest);
}

std::optional<std::string> endPresentationsAtShownPackets(QKVKOutputFile& file,
                                                          const std::vector<QKVKTrackPresentation>& tracks) {
    const auto closer = [](AVIOContext* context) { QKVKOutputFile::closeContext(context); };
    std::unique_ptr<AVIOContext, decltype(closer)> reader(file.openContext(false), closer);
    if (!reader) return "Out of memory.";
    const int64_t fileSize = avio_size(reader.get());
    // The top-level atoms' headers, up to the movie atom.
    for (int64_t at = 0; at + 8 <= fileSize;) {
        if (avio_seek(reader.get(), at, SEEK_SET) < 0) break;
        int64_t size = avio_rb32(reader.get());
        const uint32_t type = avio_rb32(reader.get());
        int64_t header = 8;
        if (size == 1) {
            size = static_cast<int64_t>(avio_rb64(reader.get()));
            header = 16;
        }
        if (size == 0) size = fileSize - at;
        if (reader->error < 0 || size < header || size > fileSize - at) break;
        if (type != code("moov")) {
            at += size;
            continue;
        }
        if (size - header > INT_MAX) break;
        std::vector<uint8_t> payload(static_cast<size_t>(size - header));
        const int length = static_cast<int>(payload.size());
        if (avio_read(reader.get(), payload.data(), length) != length) return "The movie header could not be read back.";
        const std::vector<uint8_t> read = payload;
        endPresentationsAtShownPackets(payload, tracks);
        // The movie atom can only grow at the file's end (not where it comes before the media):
        // elsewhere the tracks keep the muxer's edits.
        const int64_t grown = header + static_cast<int64_t>(payload.size());
        if (payload.size() != read.size() &&
            (at + size != fileSize || payload.size() < read.size() || (header == 8 && grown > UINT32_MAX))) {
            payload = read;
            auto muxerEdits = tracks;
            for (QKVKTrackPresentation& track : muxerEdits) track.edits.clear();
            endPresentationsAtShownPackets(payload, muxerEdits);
        }
        std::unique_ptr<AVIOContext, decltype(closer)> writer(file.openContext(true), closer);
        if (!writer) return "Out of memory.";
        if (payload.size() != read.size()) {
            if (avio_seek(writer.get(), header == 8 ? at : at + 8, SEEK_SET) < 0)
                return "The movie header could not be written.";
            if (header == 8)
                avio_wb32(writer.get(), static_cast<unsigned>(grown));
            else
                avio_wb64(writer.get(), static_cast<uint64_t>(grown));
        }
        if (avio_seek(writer.get(), at + header, SEEK_SET) < 0) return "The movie header could not be written.";
        avio_write(writer.get(), payload.data(), static_cast<int>(payload.size()));
        avio_flush(writer.get());
        if (writer->error < 0) return "The movie header could not be written.";
        break;
    }
    return std::nullopt;
}

}  // namespace qkvk
