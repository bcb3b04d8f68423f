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
        atoms.push_back({static_cast<uint32_t>(readBig(bytes, from + 4, 4)), from + header, from + size});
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

// A track's atoms that hold its presented length.
struct Track {
    uint32_t id = 0;
    std::optional<Field> duration;  // the track header's, in the movie's timescale
    std::optional<Field> lastEdit;  // the last edit's, in the movie's timescale
    std::vector<uint32_t> timecodeTracks;
};

Track readTrack(const std::vector<uint8_t>& bytes, const Atom& trak) {
    Track track;
    const auto atoms = atomsIn(bytes, trak.payload, trak.end);
    if (const Atom* tkhd = find(atoms, code("tkhd"))) {
        track.duration = durationField(bytes, *tkhd, 20, 28);
        if (const auto id = durationField(bytes, *tkhd, 12, 20)) track.id = static_cast<uint32_t>(readBig(bytes, id->at, 4));
    }
    if (const Atom* edts = find(atoms, code("edts"))) {
        const auto edits = atomsIn(bytes, edts->payload, edts->end);
        if (const Atom* elst = find(edits, code("elst")); elst && elst->payload + 8 <= elst->end) {
            const bool wide = bytes[elst->payload] == 1;
            const uint64_t count = readBig(bytes, elst->payload + 4, 4);
            const size_t entry = wide ? 20 : 12;
            if (count > 0 && count <= (elst->end - elst->payload - 8) / entry)
                track.lastEdit = Field{elst->payload + 8 + (count - 1) * entry, wide ? 8 : 4};
        }
    }
    if (const Atom* tref = find(atoms, code("tref")))
        for (const Atom& reference : atomsIn(bytes, tref->payload, tref->end))
            if (reference.type == code("tmcd"))
                for (size_t at = reference.payload; at + 4 <= reference.end; at += 4)
                    track.timecodeTracks.push_back(static_cast<uint32_t>(readBig(bytes, at, 4)));
    return track;
}

void shorten(std::vector<uint8_t>& bytes, const std::optional<Field>& field, int64_t by) {
    if (!field || by <= 0) return;
    const uint64_t value = readBig(bytes, field->at, field->width);
    writeBig(bytes, field->at, field->width, value > uint64_t(by) ? value - uint64_t(by) : 0);
}

}  // namespace

void QKVKPresentedSpan::add(const AVPacket& packet) {
    if (packet.pts == AV_NOPTS_VALUE) return;
    const int64_t packetEnd = packet.pts + std::max<int64_t>(packet.duration, 0);
    if (!firstPts) firstPts = packet.pts;
    end = std::max(end.value_or(packetEnd), packetEnd);
    if (!(packet.flags & AV_PKT_FLAG_DISCARD)) shownEnd = std::max(shownEnd.value_or(packetEnd), packetEnd);
}

void endPresentationsAtShownPackets(std::vector<uint8_t>& moov, const std::vector<QKVKTrackPresentation>& presentations) {
    const auto atoms = atomsIn(moov, 0, moov.size());
    const Atom* mvhd = find(atoms, code("mvhd"));
    const auto movieScaleField = mvhd ? durationField(moov, *mvhd, 12, 20) : std::nullopt;
    if (!movieScaleField) return;
    const int64_t movieScale = static_cast<int64_t>(readBig(moov, movieScaleField->at, 4));
    std::vector<Track> tracks;
    for (const Atom& atom : atoms)
        if (atom.type == code("trak")) tracks.push_back(readTrack(moov, atom));
    const auto trackWithID = [&tracks](uint32_t id) -> Track* {
        const auto found = std::find_if(tracks.begin(), tracks.end(), [id](const Track& track) { return track.id == id; });
        return found != tracks.end() ? &*found : nullptr;
    };

    for (const QKVKTrackPresentation& presentation : presentations) {
        const QKVKPresentedSpan& span = presentation.span;
        Track* track = trackWithID(presentation.trackID);
        if (!track || !span.endsWithHiddenPackets() || presentation.timeScale <= 0 || movieScale <= 0) continue;
        // As the muxer counts them: the edit from the first packet's time, the track from 0;
        // both rounded up to the movie's timescale.
        const auto movieTicks = [&](int64_t ticks) {
            return av_rescale_rnd(ticks, movieScale, presentation.timeScale, AV_ROUND_UP);
        };
        const int64_t first = *span.firstPts;
        const int64_t editCut = movieTicks(*span.end - first) - movieTicks(*span.shownEnd - first);
        const int64_t trackCut = movieTicks(*span.end) - movieTicks(*span.shownEnd);
        shorten(moov, track->lastEdit, editCut);
        shorten(moov, track->duration, trackCut);
        if (!track->duration) continue;
        const uint64_t duration = readBig(moov, track->duration->at, track->duration->width);
        for (const uint32_t id : track->timecodeTracks)
            if (Track* timecode = trackWithID(id))
                for (const auto& field : {timecode->lastEdit, timecode->duration})
                    if (field) writeBig(moov, field->at, field->width, duration);
    }
    // The movie lasts as long as its longest track.
    uint64_t longest = 0;
    for (const Track& track : tracks)
        if (track.duration) longest = std::max(longest, readBig(moov, track.duration->at, track.duration->width));
    if (const auto duration = durationField(moov, *mvhd, 16, 24)) writeBig(moov, duration->at, duration->width, longest);
}

std::optional<std::string> endPresentationsAtShownPackets(QKVKOutputFile& file,
                                                          const std::vector<QKVKTrackPresentation>& tracks) {
    if (tracks.empty()) return std::nullopt;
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
        endPresentationsAtShownPackets(payload, tracks);
        std::unique_ptr<AVIOContext, decltype(closer)> writer(file.openContext(true), closer);
        if (!writer) return "Out of memory.";
        if (avio_seek(writer.get(), at + header, SEEK_SET) < 0) return "The movie header could not be written.";
        avio_write(writer.get(), payload.data(), length);
        avio_flush(writer.get());
        if (writer->error < 0) return "The movie header could not be written.";
        break;
    }
    return std::nullopt;
}

}  // namespace qkvk
