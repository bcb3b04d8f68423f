/*
 * Decodes a JPEG from memory with libjpeg, turning the library's fatal errors into an empty result
 * by a long jump back into decodeJPEG.
 */
#include "tests/support/JPEGDecoding.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace testsupport {
namespace {

// base must stay the first member: the error handler gets a pointer to it and casts that to the
// whole struct.
struct JumpingErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

}  // namespace

std::optional<DecodedJPEG> decodeJPEG(const std::vector<uint8_t>& data) {
    DecodedJPEG result;
    jpeg_decompress_struct info;
    JumpingErrors errors;
    info.err = jpeg_std_error(&errors.base);
    // libjpeg's default handler would end the process.
    errors.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JumpingErrors*>(c->err)->jump, 1); };
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // Set after the header is read, since jpeg_read_header chooses the default colour space.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    result.width = static_cast<int>(info.output_width);
    result.height = static_cast<int>(info.output_height);
    result.components = info.output_components;
    result.progressive = info.progressive_mode;
    // Factors 2 and 2, usual for 4:2:0, give 22; 2 and 1 give 21.
    result.lumaSampling = info.comp_info[0].h_samp_factor * 10 + info.comp_info[0].v_samp_factor;
    result.pixels.resize(size_t(result.width) * result.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = result.pixels.data() + size_t(info.output_scanline) * result.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return result;
}

}  // namespace testsupport
