/*
 * Setup and drawing are split: make loads and sizes the face, cuts the text at its timecode tokens
 * and lays each piece out as a run of glyph pointers and pen positions. For each picture, draw
 * lays out the timecode the same way, adds up the widths to place the line, darkens the box and
 * blends the glyphs over it. Both go through one glyph cache in the layout, which draw may still
 * extend when a timecode brings a new character. The face must have its pixel size before the
 * first glyph is rendered, as cached bitmaps are not rendered again.
 */
#include "platform/qkvk/transcode/QKVKTextOverlay.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qkvk {
namespace {

// Code points of UTF-8 text; a malformed byte becomes U+FFFD.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length; a stray continuation byte (0x80
        // to 0xBF) matches no case and gives 0.
        const int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            points.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes.
        // For C3 A9, 0xC3 gives 3, then 3 << 6 | 0x29 is U+00E9.
        char32_t point = length == 1 ? byte : byte & (0x3F >> (length - 1));
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next >> 6) == 2;
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(valid ? point : 0xFFFD);
        // After a bad sequence only the lead byte is skipped, so a valid character right behind it
        // is still read.
        i += valid ? length : 1;
    }
    return points;
}

// The text cut to the limit, never inside a UTF-8 sequence.
std::string_view capped(std::string_view text) {
    if (text.size() <= kQKVKOverlayTextLimit) return text;
    // The byte at end is the first one cut off; while it is a continuation byte, the cut moves
    // back to the start of its character, which is then dropped whole.
    size_t end = kQKVKOverlayTextLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void blend(uint8_t* pixel, uint8_t value, unsigned coverage) {
    // Coverage 0 keeps the pixel and 255 replaces it. A channel of 100 under white at 128 becomes
    // (100 * 127 + 255 * 128) / 255 = 177.
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((pixel[c] * (255 - coverage) + value * coverage) / 255);
}

// A rendered glyph: its coverage bitmap, placed against the pen, and the pen's advance.
struct Glyph {
    // Left counts from the pen to the bitmap's first column, top from the baseline up to its first
    // row.
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    long advance = 0;
    std::vector<uint8_t> coverage;
};

// A glyph placed on the line: the glyph and its pen position from the start of its run.
struct Placed {
    const Glyph* glyph;
    long x;
};

// Text between timecode slots, laid out from its own start.
struct Run {
    std::vector<Placed> glyphs;
    long width = 0;
};

}  // namespace

// Owns the FreeType handles and the glyphs that the runs point to, so the runs are valid only as
// long as this object.
struct QKVKTextOverlay::Layout {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int width = 0;
    int height = 0;
    QKVKOverlay::Position position = QKVKOverlay::Position::bottom;
    long margin = 0;
    long ascender = 0;
    long lineHeight = 0;
    // How far a glyph's bitmap may reach before its pen position or past its advance.
    long reach = 0;
    // Rendered once per code point; node storage keeps the placed pointers valid.
    std::unordered_map<char32_t, Glyph> glyphs;
    // Text runs with a timecode slot between each two.
    std::vector<Run> runs;

    // The face goes before the library it came from. Either may be null when make gives up early.
    ~Layout() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // The code point's glyph, rendered the first time; none when the font cannot load it.
    const Glyph* glyph(char32_t point) {
        if (const auto found = glyphs.find(point); found != glyphs.end()) return &found->second;
        if (FT_Load_Char(face, point, FT_LOAD_RENDER) != 0) return nullptr;
        // The slot belongs to the face and is overwritten by the next load, hence the copy.
        // FreeType's advance is in 1/64 pixel, and the shift leaves whole pixels.
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        Glyph made{slot->bitmap_left, slot->bitmap_top, static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows),
                   slot->advance.x >> 6, {}};
        made.coverage.resize(size_t(made.width) * made.rows);
        // Rows are copied one at a time because the bitmap's pitch can be larger than its width;
        // the cached copy has no padding.
        for (int y = 0; y < made.rows; ++y)
            std::copy_n(bitmap.buffer + static_cast<long>(y) * bitmap.pitch, made.width,
                        made.coverage.begin() + static_cast<long>(y) * made.width);
        return &glyphs.emplace(point, std::move(made)).first->second;
    }

    // A code point without a glyph takes no space. Positions are running sums of advances, which
    // gives drawRun the ascending order its binary search relies on.
    Run layOut(std::string_view text) {
        Run run;
        for (const char32_t point : codePoints(text)) {
            const Glyph* drawn = glyph(point);
            if (!drawn) continue;
            run.glyphs.push_back({drawn, run.width});
            run.width += drawn->advance;
        }
        return run;
    }

    // Draws the run's glyphs that reach into the picture, the run starting at penX.
    void drawRun(QKVKImage& image, const Run& run, long penX, long top) const {
        // With penX at -1000 and a reach of 100, glyphs placed before 900 are skipped without
        // being looked at one by one.
        const auto first = std::lower_bound(run.glyphs.begin(), run.glyphs.end(), -penX - reach,
                                            [](const Placed& placed, long x) { return placed.x < x; });
        for (auto it = first; it != run.glyphs.end() && penX + it->x - reach < width; ++it) {
            const Glyph& glyph = *it->glyph;
            const long originX = penX + it->x + glyph.left;
            const long originY = top + ascender - glyph.top;
            // Clipping is done in the bitmap's own coordinates: in a picture 100 wide, a 10-wide
            // glyph at 95 draws columns 0 to 4, and one at -3 starts at column 3. A glyph wholly
            // outside gives an empty range.
            const long x0 = std::max(0L, -originX), x1 = std::min<long>(glyph.width, width - originX);
            const long y0 = std::max(0L, -originY), y1 = std::min<long>(glyph.rows, height - originY);
            for (long gy = y0; gy < y1; ++gy) {
                const uint8_t* coverage = glyph.coverage.data() + gy * glyph.width;
                uint8_t* row = &image.pixels[size_t(originY + gy) * width * 3];
                for (long gx = x0; gx < x1; ++gx)
                    if (coverage[gx]) blend(row + (originX + gx) * 3, 255, coverage[gx]);
            }
        }
    }
};

std::unique_ptr<QKVKTextOverlay> QKVKTextOverlay::make(const QKVKOverlay& overlay, int width, int height,
                                                       bool timecodeSlots, std::string& error,
                                                       const std::string& fontPath) {
    auto layout = std::make_unique<Layout>();
    if (FT_Init_FreeType(&layout->library) != 0) {
        error = "Cannot start the font engine.";
        return nullptr;
    }
    if (FT_New_Face(layout->library, fontPath.c_str(), 0, &layout->face) != 0) {
        error = "Cannot load the overlay font " + fontPath + ".";
        return nullptr;
    }
    layout->width = std::max(width, 0);
    layout->height = std::max(height, 0);
    layout->position = overlay.position;
    // A size that is not finite falls back to 0.05 of the height, which is 54 pixels at 1080;
    // small pictures still get at least 8.
    const double share = std::isfinite(overlay.fontSize) ? std::clamp(overlay.fontSize, 0.0, 1.0) : 0.05;
    const int pixels = std::max(8, static_cast<int>(std::lround(share * layout->height)));
    if (FT_Set_Pixel_Sizes(layout->face, 0, static_cast<FT_UInt>(pixels)) != 0) {
        error = "Cannot size the overlay font.";
        return nullptr;
    }
    const FT_Size_Metrics& metrics = layout->face->size->metrics;
    layout->ascender = metrics.ascender >> 6;
    // FreeType's descender is normally negative, below the baseline, so subtracting it adds its
    // depth to the line height.
    layout->lineHeight = (metrics.ascender - metrics.descender) >> 6;
    layout->reach = 2L * pixels;
    const double marginShare = std::isfinite(overlay.margin) ? std::clamp(overlay.margin, 0.0, 0.5) : 0.03;
    layout->margin = std::lround(marginShare * layout->height);

    std::string_view text = capped(overlay.text);
    // Each token closes a run, even an empty one, so n tokens give n + 1 runs and draw can tell
    // the slots from the run count alone.
    for (size_t at; timecodeSlots && (at = text.find(kQKVKTimecodeToken)) != std::string_view::npos;) {
        layout->runs.push_back(layout->layOut(text.substr(0, at)));
        text.remove_prefix(at + kQKVKTimecodeToken.size());
    }
    layout->runs.push_back(layout->layOut(text));
    return std::unique_ptr<QKVKTextOverlay>(new QKVKTextOverlay(std::move(layout)));
}

QKVKTextOverlay::QKVKTextOverlay(std::unique_ptr<Layout> layout) : layout_(std::move(layout)) {}
QKVKTextOverlay::~QKVKTextOverlay() = default;

void QKVKTextOverlay::draw(QKVKImage& image, std::string_view timecode) {
    Layout& layout = *layout_;
    if (!image.isWellFormed() || image.width != layout.width || image.height != layout.height) return;
    // The timecode is laid out once per picture and the same run serves every slot.
    const Run slot = layout.runs.size() > 1 ? layout.layOut(timecode) : Run{};
    long width = 0;
    for (const Run& run : layout.runs) width += run.width;
    width += slot.width * static_cast<long>(layout.runs.size() - 1);
    if (width == 0) return;

    using P = QKVKOverlay::Position;
    const P position = layout.position;
    const int column = position == P::topLeft || position == P::left || position == P::bottomLeft      ? 0
                       : position == P::topRight || position == P::right || position == P::bottomRight ? 2
                                                                                                       : 1;
    const int row = position == P::topLeft || position == P::top || position == P::topRight            ? 0
                    : position == P::bottomLeft || position == P::bottom || position == P::bottomRight ? 2
                                                                                                       : 1;
    // Text wider than the picture gets a negative start when centred: 3000 in 1920 starts at -540,
    // and both ends are cut.
    const long left = column == 0 ? layout.margin
                      : column == 2 ? layout.width - layout.margin - width
                                    : (layout.width - width) / 2;
    const long top = row == 0 ? layout.margin
                     : row == 2 ? layout.height - layout.margin - layout.lineHeight
                                : (layout.height - layout.lineHeight) / 2;

    // A half-dark box keeps the text readable on light pictures; only its part inside the
    // picture is drawn.
    const long pad = std::max(1L, layout.lineHeight / 8);
    const long boxX0 = std::max(0L, left - pad), boxX1 = std::min<long>(layout.width, left + width + pad);
    const long boxY0 = std::max(0L, top - pad), boxY1 = std::min<long>(layout.height, top + layout.lineHeight + pad);
    // The box has to come before the glyphs, or it would darken them too.
    for (long y = boxY0; y < boxY1; ++y)
        for (long x = boxX0; x < boxX1; ++x) blend(&image.pixels[(size_t(y) * layout.width + x) * 3], 0, 128);

    // The pen advances by the same widths that were summed for placement, so the line ends where
    // the box expects it.
    long penX = left;
    for (size_t i = 0; i < layout.runs.size(); ++i) {
        if (i > 0) {
            layout.drawRun(image, slot, penX, top);
            penX += slot.width;
        }
        layout.drawRun(image, layout.runs[i], penX, top);
        penX += layout.runs[i].width;
    }
}

}  // namespace qkvk
