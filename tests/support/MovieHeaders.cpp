/*
 * Walks the nested size-and-type atoms of a QuickTime or MPEG-4 file to collect its durations,
 * timescales and edit lists, checks that they agree, and can rewrite one edit list. Reading goes
 * from the top-level atoms on disk to the movie atom's payload in memory, then to the movie header
 * and each track. A failed read travels up as a string in the variant until the test helper turns
 * it into a test failure. Offsets in the reading path count from the start of the movie payload,
 * while the rewriting path uses offsets into the whole file.
 */
#include "support/MovieHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "support/TempTree.h"

namespace testsupport {

namespace {

// A bounded view of the movie atom's bytes, read big-endian.
struct Bytes {
    const std::vector<uint8_t>& data;

    // Compares by subtraction so that a large offset cannot wrap around. With 12 bytes of data, at
    // = 10 and width = 4 fail because only 2 bytes remain.
    bool has(size_t at, size_t width) const { return at <= data.size() && width <= data.size() - at; }
    // Does no bounds check of its own, so callers compare with has() or an atom's end first. The
    // bytes 00 00 01 02 give 258; widths up to 8 fit the result.
    uint64_t read(size_t at, size_t width) const {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) value = value << 8 | data[at + i];
        return value;
    }
};

// Both positions are offsets into the same Bytes the atom was found in: payload is just past the
// header, end is one past the last byte.
struct Atom {
    std::string type;
    size_t payload = 0;
    size_t end = 0;
};

// Lists the sibling atoms between the two offsets without entering them. The walk stops at the
// first size that does not fit and returns what came before, so damage shows up later as a missing
// atom.
std::vector<Atom> atomsIn(const Bytes& bytes, size_t from, size_t to) {
    std::vector<Atom> atoms;
    while (from + 8 <= to) {
        uint64_t size = bytes.read(from, 4);
        size_t header = 8;
        // A size of 1 announces a 64-bit size after the type. If the range has no room for it,
        // size stays 1 and the check below ends the walk.
        if (size == 1 && from + 16 <= to) {
            size = bytes.read(from + 8, 8);
            header = 16;
        } else if (size == 0) {
            // Zero means that the atom reaches to the end of the enclosing range.
            size = to - from;
        }
        // A size below the header length could keep the walk from advancing, and one beyond the
        // range would reach outside the parent.
        if (size < header || size > to - from) break;
        atoms.push_back({std::string(bytes.data.begin() + long(from + 4), bytes.data.begin() + long(from + 8)),
                         from + header, from + size});
        from += size;
    }
    return atoms;
}

// Looks at direct children only and takes the first of that type in file order.
std::optional<Atom> child(const Bytes& bytes, const Atom& parent, const std::string& type) {
    for (const Atom& atom : atomsIn(bytes, parent.payload, parent.end))
        if (atom.type == type) return atom;
    return std::nullopt;
}

// The atom at the path of types under parent.
std::optional<Atom> descend(const Bytes& bytes, Atom parent, std::initializer_list<const char*> path) {
    // Each step searches only inside the atom found by the step before; one missing type ends the
    // search.
    for (const char* type : path) {
        const auto next = child(bytes, parent, type);
        if (!next) return std::nullopt;
        parent = *next;
    }
    return parent;
}

// A field of a versioned atom that is `width1` bytes wide at `offset1` in version 1 and 4
// bytes wide at `offset0` in version 0.
std::optional<uint64_t> versioned(const Bytes& bytes, const Atom& atom, size_t offset0, size_t offset1, size_t width1) {
    if (!bytes.has(atom.payload, 1)) return std::nullopt;
    const bool wide = bytes.read(atom.payload, 1) == 1;
    // Version 1 widens the two times before these fields from 4 to 8 bytes each, which moves the
    // fields by 8: a media header's timescale goes from offset 12 to 20. A version other than 1 is
    // read with the version 0 layout.
    const size_t at = atom.payload + (wide ? offset1 : offset0);
    const size_t width = wide ? width1 : 4;
    // Tested against the atom's own end, so that a short atom does not yield bytes of its
    // neighbour.
    if (at + width > atom.end) return std::nullopt;
    return bytes.read(at, width);
}

std::variant<TrackHeaders, std::string> readTrack(const Bytes& bytes, const Atom& trak) {
    TrackHeaders track;
    const auto tkhd = descend(bytes, trak, {"tkhd"});
    const auto mdhd = descend(bytes, trak, {"mdia", "mdhd"});
    const auto hdlr = descend(bytes, trak, {"mdia", "hdlr"});
    const auto stts = descend(bytes, trak, {"mdia", "minf", "stbl", "stts"});
    if (!tkhd || !mdhd || !hdlr || !stts) return "a track lacks tkhd, mdhd, hdlr or stts";
    const auto id = versioned(bytes, *tkhd, 12, 20, 4);
    const auto duration = versioned(bytes, *tkhd, 20, 28, 8);
    const auto scale = versioned(bytes, *mdhd, 12, 20, 4);
    const auto mediaDuration = versioned(bytes, *mdhd, 16, 24, 8);
    if (!id || !duration || !scale || !mediaDuration || !bytes.has(hdlr->payload + 8, 4))
        return "a track header or media header is cut short";
    track.trackID = static_cast<uint32_t>(*id);
    track.duration = *duration;
    track.mediaTimeScale = static_cast<uint32_t>(*scale);
    track.mediaDuration = *mediaDuration;
    track.handler.assign(bytes.data.begin() + long(hdlr->payload + 8), bytes.data.begin() + long(hdlr->payload + 12));

    if (!bytes.has(stts->payload, 8)) return "a time-to-sample table is cut short";
    const uint64_t runs = bytes.read(stts->payload + 4, 4);
    // The reads in the loop are unchecked, so the count is bounded here first. A 24-byte payload
    // has room for (24 - 8) / 8 = 2 runs.
    if (runs > (stts->end - stts->payload - 8) / 8) return "a time-to-sample table holds fewer runs than it counts";
    // A run is a sample count and the duration of each of those samples: 10 samples of 1001 ticks
    // add 10010.
    for (uint64_t run = 0; run < runs; ++run)
        track.sampleDurations += bytes.read(stts->payload + 8 + run * 8, 4) * bytes.read(stts->payload + 12 + run * 8, 4);

    // The edit list is optional. One with no entries still sets hasEditList, which makes the
    // consistency check expect a track duration of 0.
    if (const auto elst = descend(bytes, trak, {"edts", "elst"})) {
        track.hasEditList = true;
        if (!bytes.has(elst->payload, 8)) return "an edit list is cut short";
        const bool wide = bytes.read(elst->payload, 1) == 1;
        const size_t width = wide ? 8 : 4;
        // Duration and media time at the version's width, then a 4-byte rate: 12 bytes in version
        // 0, 20 in version 1.
        const size_t entry = 2 * width + 4;
        const uint64_t count = bytes.read(elst->payload + 4, 4);
        if (count > (elst->end - elst->payload - 8) / entry) return "an edit list holds fewer edits than it counts";
        for (uint64_t i = 0; i < count; ++i) {
            const size_t at = elst->payload + 8 + i * entry;
            const uint64_t time = bytes.read(at + width, width);
            // The 32-bit value must pass through int32_t to keep its sign: 0xFFFFFFFF becomes -1
            // rather than 4294967295.
            const int64_t mediaTime = wide ? static_cast<int64_t>(time) : static_cast<int32_t>(time);
            track.edits.push_back({bytes.read(at, width), mediaTime});
        }
    }
    return track;
}

// Takes the payload without the atom's header, which is why the movie starts at offset 0. The
// first unreadable track makes the whole result an error.
std::variant<MovieHeaders, std::string> parseMovie(const std::vector<uint8_t>& moov) {
    const Bytes bytes{moov};
    const Atom movie{"moov", 0, moov.size()};
    const auto mvhd = child(bytes, movie, "mvhd");
    const auto scale = mvhd ? versioned(bytes, *mvhd, 12, 20, 4) : std::nullopt;
    const auto duration = mvhd ? versioned(bytes, *mvhd, 16, 24, 8) : std::nullopt;
    if (!scale || !duration) return "the movie header is missing or cut short";
    MovieHeaders headers{static_cast<uint32_t>(*scale), *duration, {}};
    for (const Atom& atom : atomsIn(bytes, 0, moov.size())) {
        if (atom.type != "trak") continue;
        auto track = readTrack(bytes, atom);
        if (const auto* reason = std::get_if<std::string>(&track)) return *reason;
        headers.tracks.push_back(std::get<TrackHeaders>(track));
    }
    return headers;
}

// At the end of the file get() yields 0xFF bytes and sets the stream's failure state, so the
// caller tests the stream before it uses the value.
uint64_t readBig(std::istream& in, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<uint8_t>(in.get());
    return value;
}

}  // namespace

std::variant<MovieHeaders, std::string> readMovieHeaders(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    for (uint64_t at = 0; at + 8 <= fileSize;) {
        // Seeking from atom to atom skips large media data without loading it.
        in.seekg(static_cast<std::streamoff>(at));
        uint64_t size = readBig(in, 4);
        const uint64_t type = readBig(in, 4);
        uint64_t header = 8;
        if (size == 1) {
            size = readBig(in, 8);
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (!in || size < header || size > fileSize - at) break;
        if (type == 0x6d6f6f76) {  // "moov"
            std::vector<uint8_t> moov(size - header);
            in.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(moov.size()));
            if (!in) return "the movie atom of " + path + " cannot be read";
            return parseMovie(moov);
        }
        at += size;
    }
    return path + " holds no movie atom";
}

void expectConsistentMovieHeaders(const std::string& path) {
    SCOPED_TRACE("movie headers of " + path);
    const auto read = readMovieHeaders(path);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << *reason;
        return;
    }
    const MovieHeaders& movie = std::get<MovieHeaders>(read);
    uint64_t longest = 0;
    for (const TrackHeaders& track : movie.tracks) {
        SCOPED_TRACE("track " + std::to_string(track.trackID) + " (" + track.handler + ")");
        longest = std::max(longest, track.duration);
        // These checks do not end the function, so one bad track does not hide the results of the
        // next.
        EXPECT_GE(track.mediaDuration, track.sampleDurations) << "the media ends before its samples";
        if (track.hasEditList) {
            uint64_t edits = 0;
            for (const auto& edit : track.edits) edits += edit.duration;
            EXPECT_EQ(track.duration, edits) << "the track does not last as long as its edits";
        } else if (track.mediaTimeScale > 0) {
            // Without edits the track presents its media once; the two timescales round apart
            // by less than a tick.
            const double media = double(track.mediaDuration) * movie.timeScale / track.mediaTimeScale;
            // For example, 96000 media ticks at 48000 per second in a movie of 600 ticks per
            // second come to 96000 * 600 / 48000 = 1200.
            EXPECT_NEAR(double(track.duration), media, 1.0) << "the track does not last as long as its media";
        }
    }
    EXPECT_EQ(movie.duration, longest) << "the movie does not last as long as its longest track";
}

// The file is written only at the very end, so a failed assertion leaves it untouched.
void replaceEditList(const std::string& path, size_t trackIndex, const std::vector<TrackHeaders::Edit>& edits) {
    std::vector<uint8_t> data = fileBytes(path);
    const Bytes bytes{data};
    const auto top = atomsIn(bytes, 0, data.size());
    // With the movie atom last, the media data before it stays where the chunk offsets point,
    // however the edit list's size changes.
    ASSERT_TRUE(!top.empty() && top.back().type == "moov") << "the movie atom is not last in " << path;
    const Atom moov = top.back();
    std::vector<Atom> tracks;
    for (const Atom& atom : atomsIn(bytes, moov.payload, moov.end))
        if (atom.type == "trak") tracks.push_back(atom);
    ASSERT_LT(trackIndex, tracks.size());
    const Atom trak = tracks[trackIndex];
    const auto edts = child(bytes, trak, "edts");
    const auto elst = edts ? child(bytes, *edts, "elst") : std::nullopt;
    ASSERT_TRUE(elst) << "the track has no edit list";
    std::vector<uint8_t> box;
    const auto put = [&](uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) box.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    // Version 1 (64-bit fields) where a duration needs it.
    const bool wide = std::any_of(edits.begin(), edits.end(), [](const auto& edit) { return edit.duration > UINT32_MAX; });
    const int width = wide ? 8 : 4;
    // The 16 bytes are the atom's size and type, version and flags, and entry count. Two version 0
    // edits give 16 + 12 * 2 = 40.
    put(16 + (2 * width + 4) * edits.size(), 4);
    box.insert(box.end(), {'e', 'l', 's', 't', static_cast<uint8_t>(wide ? 1 : 0), 0, 0, 0});
    put(edits.size(), 4);
    for (const auto& edit : edits) {
        put(edit.duration, width);
        put(wide ? static_cast<uint64_t>(edit.mediaTime) : static_cast<uint32_t>(static_cast<int32_t>(edit.mediaTime)), width);
        put(0x00010000, 4);
    }
    const size_t start = elst->payload - 8;
    // Negative when the new list is shorter. The conversion to uint64_t below then wraps, and the
    // addition subtracts as intended.
    const int64_t growth = static_cast<int64_t>(box.size()) - static_cast<int64_t>(elst->end - start);
    data.erase(data.begin() + long(start), data.begin() + long(elst->end));
    data.insert(data.begin() + long(start), box.begin(), box.end());
    // The atoms that hold the edit list (all with 32-bit sizes) grow with it.
    for (const size_t at : {moov.payload - 8, trak.payload - 8, edts->payload - 8}) {
        // The view refers to data itself and so sees the spliced bytes. These three headers lie
        // before the edit list, so their offsets are still right.
        const uint64_t size = bytes.read(at, 4) + static_cast<uint64_t>(growth);
        for (int i = 0; i < 4; ++i) data[at + size_t(i)] = static_cast<uint8_t>(size >> (8 * (3 - i)));
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data.data()),
                                                                   std::streamsize(data.size()));
}

}  // namespace testsupport
