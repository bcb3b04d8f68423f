#include "platform/qkvk/transcode/QKVKTextOverlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qkvk {

struct QKVKTextOverlay::Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Font() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

// Code points of UTF-8 text; a malformed byte becomes U+FFFD.
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            points.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t point = length == 1 ? byte : byte & (0x3F >> (length - 1));
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next >> 6) == 2;
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(valid ? point : 0xFFFD);
        i += valid ? length : 1;
    }
    return points;
}

void blend(uint8_t* pixel, uint8_t value, unsigned coverage) {
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((pixel[c] * (255 - coverage) + value * coverage) / 255);
}

}  // namespace

std::unique_ptr<QKVKTextOverlay> QKVKTextOverlay::open(const std::string& fontPath, std::string& error) {
    auto font = std::make_unique<Font>();
    if (FT_Init_FreeType(&font->library) != 0) {
        error = "Cannot start the font engine.";
        return nullptr;
    }
    if (FT_New_Face(font->library, fontPath.c_str(), 0, &font->face) != 0) {
        error = "Cannot load the overlay font " + fontPath + ".";
        return nullptr;
    }
    return std::unique_ptr<QKVKTextOverlay>(new QKVKTextOverlay(std::move(font)));
}

QKVKTextOverlay::QKVKTextOverlay(std::unique_ptr<Font> font) : font_(std::move(font)) {}
QKVKTextOverlay::~QKVKTextOverlay() = default;

void QKVKTextOverlay::draw(QKVKImage& image, const std::string& text, const QKVKOverlay& placement) {
    if (!image.isWellFormed() || text.empty()) return;
    const double share = std::isfinite(placement.fontSize) ? std::clamp(placement.fontSize, 0.0, 1.0) : 0.05;
    const int pixels = std::max(8, static_cast<int>(std::lround(share * image.height)));
    FT_Face face = font_->face;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) return;
    const std::vector<char32_t> points = codePoints(text);
    long width = 0;
    for (const char32_t point : points)
        if (FT_Load_Char(face, point, FT_LOAD_DEFAULT) == 0) width += face->glyph->advance.x >> 6;
    const long ascender = face->size->metrics.ascender >> 6;
    const long height = (face->size->metrics.ascender - face->size->metrics.descender) >> 6;
    const double marginShare = std::isfinite(placement.margin) ? std::clamp(placement.margin, 0.0, 0.5) : 0.03;
    const long margin = std::lround(marginShare * image.height);
    using P = QKVKOverlay::Position;
    const int column = placement.position == P::topLeft || placement.position == P::left ||
                               placement.position == P::bottomLeft
                           ? 0
                       : placement.position == P::topRight || placement.position == P::right ||
                               placement.position == P::bottomRight
                           ? 2
                           : 1;
    const int row = placement.position == P::topLeft || placement.position == P::top || placement.position == P::topRight
                        ? 0
                    : placement.position == P::bottomLeft || placement.position == P::bottom ||
                            placement.position == P::bottomRight
                        ? 2
                        : 1;
    const long left = column == 0 ? margin : column == 2 ? image.width - margin - width : (image.width - width) / 2;
    const long top = row == 0 ? margin : row == 2 ? image.height - margin - height : (image.height - height) / 2;
    const auto inside = [&image](long x, long y) { return x >= 0 && y >= 0 && x < image.width && y < image.height; };
    // A half-dark box keeps the text readable on light pictures.
    const long pad = std::max(1L, height / 8);
    for (long y = top - pad; y < top + height + pad; ++y)
        for (long x = left - pad; x < left + width + pad; ++x)
            if (inside(x, y)) blend(&image.pixels[(size_t(y) * image.width + x) * 3], 0, 128);
    long penX = left;
    for (const char32_t point : points) {
        if (FT_Load_Char(face, point, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (unsigned gy = 0; gy < bitmap.rows; ++gy) {
            for (unsigned gx = 0; gx < bitmap.width; ++gx) {
                const long x = penX + glyph->bitmap_left + gx;
                const long y = top + ascender - glyph->bitmap_top + gy;
                const unsigned coverage = bitmap.buffer[static_cast<long>(gy) * bitmap.pitch + gx];
                if (coverage && inside(x, y)) blend(&image.pixels[(size_t(y) * image.width + x) * 3], 255, coverage);
            }
        }
        penX += glyph->advance.x >> 6;
    }
}

std::string overlayText(const std::string& text, const std::optional<QKVKTimeCodeDescription>& start, int64_t frame) {
    static const std::string token = "{{TIMECODE}}";
    if (!start) return text;
    std::string result = text;
    const std::string timecode = start->timecodeOffset(frame).timecodeString();
    for (size_t at = result.find(token); at != std::string::npos; at = result.find(token, at + timecode.size()))
        result.replace(at, token.size(), timecode);
    return result;
}

}  // namespace qkvk
