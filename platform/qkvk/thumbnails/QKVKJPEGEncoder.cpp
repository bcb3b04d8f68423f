/*
 * Checks an image, compresses it with libjpeg into memory and hands the bytes back as a vector.
 * libjpeg reports fatal errors through a callback that must not return, so a long jump carries
 * them to the compressing function, which then reports failure. The caller sees a failure as an
 * empty result.
 */
#include "platform/qkvk/thumbnails/QKVKJPEGEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace qkvk {

namespace {

constexpr int kMaxJPEGSide = 65500;

// libjpeg's default error handler ends the process; this one jumps back to the encoder.
struct ErrorManager {
    // Must stay the first member: libjpeg passes back only a pointer to this base, and jumpBack
    // casts it to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Compresses into a malloc'ed buffer; false on a libjpeg error. Holds no C++ objects, so the
// jump out of libjpeg skips no destructor.
bool compress(const QKVKImage& image, int quality, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpBack;
    errors.base.output_message = ignoreMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // The defaults halve the chroma resolution, so this has to follow jpeg_set_defaults; factors
    // of 1 keep colour at full resolution.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    const size_t stride = static_cast<size_t>(image.width) * 3;
    while (info.next_scanline < info.image_height) {
        // libjpeg advances next_scanline itself. At a width of 100 the stride is 300, so row 2
        // starts at byte 600.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodeJPEG(const QKVKImage& image, int quality) {
    if (!image.isWellFormed() || image.width > kMaxJPEGSide || image.height > kMaxJPEGSide) return std::nullopt;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = compress(image, std::clamp(quality, 1, 100), &buffer, &size);
    std::optional<std::vector<uint8_t>> data;
    if (done && buffer && size > 0) data.emplace(buffer, buffer + size);
    std::free(buffer);
    return data;
}

}  // namespace qkvk
