/*
 * Encodes 8-bit pixels as PNG or JPEG and replaces the destination file with the result. The PNG
 * is put together by hand from stored, uncompressed deflate blocks, with zlib supplying only the
 * checksums; the JPEG comes from libjpeg, which compresses into a growing vector. Both encoders
 * finish in memory before a file is opened, because opening truncates the old content and a failed
 * encoding should leave it alone. The file helpers report failure through errno, which their
 * callers read straight afterwards. libjpeg errors leave by a long jump, so the order of the
 * set-up steps in compressJPEG matters.
 */
#include "NerithKit/core/NRTImageIO.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <zlib.h>

#include "NerithKit/utils/CheckedMath.h"
#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/NRTLog.h"

namespace nerith {

const char* NRTImageEncoderError::what() const noexcept {
    switch (case_) {
    case invalidPixelCount: return "the pixel count differs from width times height";
    case unsupportedSize: return "the image size cannot be written in this file format";
    case encodingFailed: return "the image could not be encoded";
    }
    return "image encoder error";
}

namespace {

// ---- files ----

// Opens for a plain write that replaces the content: no symbolic link is followed, and only a
// regular file is accepted (O_NONBLOCK keeps a FIFO without reader from blocking the open).
int openForReplacing(const std::string& path) {
    // Without a reader, a FIFO makes this open fail at once. The mode 0644 applies only to a newly
    // created file and is narrowed by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat status;
    const bool statted = ::fstat(fd, &status) == 0;
    if (!statted || !S_ISREG(status.st_mode)) {
        // The reason is saved before close, which may overwrite errno: fstat's own error, EISDIR
        // for a folder, EINVAL for other kinds such as a device.
        const int error = !statted ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Writes everything and closes the file; on failure sets errno and returns false.
bool writeAndClose(int fd, std::span<const uint8_t> bytes) {
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than offered, so the loop moves on by what was accepted; a
        // call interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // A delayed write error may surface only at close, so its result counts as part of the write.
    return ::close(fd) == 0;
}

// ---- PNG ----

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Appends the chunk's length and type, lets `fillData` append exactly `length` bytes, then
// appends the CRC-32 over type and data.
template <typename F>
void appendChunk(std::vector<uint8_t>& out, const char (&type)[5], uint32_t length, F&& fillData) {
    appendBigEndian32(out, length);
    // Kept as an index, not a pointer, since appending may reallocate the vector.
    const size_t typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    fillData();
    // The length field lies before typeStart and so stays out of the checksum, as PNG requires.
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), out.data() + typeStart, static_cast<uInt>(out.size() - typeStart));
    appendBigEndian32(out, static_cast<uint32_t>(crc));
}

// ---- JPEG ----

struct JumpingErrors {
    // Must stay the first member: error_exit receives a pointer to it and casts that back to
    // JumpingErrors.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// A libjpeg destination that collects the compressed bytes in a vector.
struct VectorDestination {
    // Must stay the first member, as the callbacks cast libjpeg's `dest` pointer back to
    // VectorDestination.
    jpeg_destination_mgr base;
    std::vector<uint8_t> bytes;

    // Doubles the buffer after its full part; false when memory runs out.
    bool grow() noexcept {
        // libjpeg asks for space only when the buffer is full, so the whole vector counts as used:
        // 0 bytes become 65,536, then 131,072. Exceptions are turned into false here because they
        // must not pass through libjpeg's C frames.
        const size_t used = bytes.size();
        try {
            bytes.resize(used == 0 ? 65536 : used * 2);
        } catch (...) {
            return false;
        }
        // Resizing may have moved the bytes, so the write position is worked out anew.
        base.next_output_byte = bytes.data() + used;
        base.free_in_buffer = bytes.size() - used;
        return true;
    }
};

struct Compression {
    jpeg_compress_struct info;
    JumpingErrors errors;
    VectorDestination destination;
};

int libjpegQuality(NRTJPEGQuality quality) {
    switch (quality) {
    case NRTJPEGQuality::low: return 50;  // libjpeg's scale factor 100: the tables as they stand
    // libjpeg scales the tables by 200 - 2 × quality percent from 50 upwards: 75 gives 50 percent,
    // 90 gives 20.
    case NRTJPEGQuality::medium: return 75;
    case NRTJPEGQuality::high: return 90;
    }
    return 50;
}

constexpr char kJPEGComment[] = "NerithKit image writer";

// The compressed file in memory, or nothing when libjpeg reports an error.
std::optional<std::vector<uint8_t>> compressJPEG(NRTJPEGQuality quality, int64_t rowStride, int64_t width,
                                                 int64_t height, int components, const uint8_t* pixels) {
    // Held on the heap so that nothing libjpeg touches lives in this frame's registers across
    // the long jump.
    const std::unique_ptr<Compression> c = std::make_unique<Compression>();
    jpeg_compress_struct* const info = &c->info;
    // Fills in the default handlers, so the two replacements below have to come after it.
    info->err = jpeg_std_error(&c->errors.base);
    c->errors.base.error_exit = [](j_common_ptr common) {
        char message[JMSG_LENGTH_MAX];
        (*common->err->format_message)(common, message);
        logger().error(std::string("JPEG encoding failed: ") + message);
        // The default handler would exit the process. The temporary log string is already
        // destroyed at this point, since a long jump must not skip C++ destructors.
        std::longjmp(reinterpret_cast<JumpingErrors*>(common->err)->jump, 1);
    };
    c->errors.base.output_message = [](j_common_ptr) {};
    // Has to be armed before jpeg_create_compress, which can itself report an error. After a jump,
    // control returns here with a nonzero value.
    if (setjmp(c->errors.jump)) {
        jpeg_destroy_compress(info);
        return std::nullopt;
    }
    // Clears the struct except for the error handler, so `dest` and the image fields can be set
    // only afterwards.
    jpeg_create_compress(info);

    c->destination.base.init_destination = [](j_compress_ptr compress) {
        if (!reinterpret_cast<VectorDestination*>(compress->dest)->grow()) ERREXIT1(compress, JERR_OUT_OF_MEMORY, 0);
    };
    c->destination.base.empty_output_buffer = [](j_compress_ptr compress) -> boolean {
        if (!reinterpret_cast<VectorDestination*>(compress->dest)->grow()) ERREXIT1(compress, JERR_OUT_OF_MEMORY, 0);
        return TRUE;
    };
    c->destination.base.term_destination = [](j_compress_ptr compress) {
        auto* destination = reinterpret_cast<VectorDestination*>(compress->dest);
        // Cuts off the unused tail: of 131,072 bytes with 31,072 free, 100,000 remain.
        destination->bytes.resize(destination->bytes.size() - destination->base.free_in_buffer);
    };
    info->dest = &c->destination.base;

    info->image_width = static_cast<JDIMENSION>(width);
    info->image_height = static_cast<JDIMENSION>(height);
    info->input_components = components;
    // The defaults below are derived from the input colour space, so it must be set first. The
    // extended RGBX layout skips the fourth byte.
    info->in_color_space = components == 4 ? JCS_EXT_RGBX : JCS_RGB;
    jpeg_set_defaults(info);
    jpeg_set_colorspace(info, JCS_YCbCr);
    jpeg_set_quality(info, libjpegQuality(quality), TRUE);
    // The colour space call gives luma 2×2 sampling, which would halve the chroma; setting every
    // factor to 1 afterwards keeps it at full resolution.
    for (int i = 0; i < info->num_components; ++i) {
        info->comp_info[i].h_samp_factor = 1;
        info->comp_info[i].v_samp_factor = 1;
    }
    info->optimize_coding = FALSE;
    info->dct_method = JDCT_ISLOW;

    jpeg_start_compress(info, TRUE);
    // Markers belong between the start of compression and the first scanline. The length leaves
    // out the terminating zero.
    jpeg_write_marker(info, JPEG_COM, reinterpret_cast<const JOCTET*>(kJPEGComment), sizeof kJPEGComment - 1);
    while (info->next_scanline < info->image_height) {
        // libjpeg's interface wants a non-const row but only reads it; each write advances
        // next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<int64_t>(info->next_scanline) * rowStride);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    jpeg_destroy_compress(info);
    return std::move(c->destination.bytes);
}

}  // namespace

std::vector<uint8_t> uncompressedPNGFromARGB(std::span<const uint32_t> pixels, int64_t width, int64_t height) {
    if (width < 1 || height < 1) throw NRTImageEncoderError(NRTImageEncoderError::unsupportedSize);
    // The checked product keeps an overflow from matching the pixel count by accident.
    const std::optional<int64_t> count = checked::mul(width, height);
    if (!count || static_cast<uint64_t>(*count) != pixels.size())
        throw NRTImageEncoderError(NRTImageEncoderError::invalidPixelCount);
    if (width > kNRTMaxPNGWidth) throw NRTImageEncoderError(NRTImageEncoderError::unsupportedSize);

    const int64_t rowLength = width * 4 + 1;
    constexpr int64_t kZlibFraming = 2 + 4, kBlockHeader = 5, kMaxChunkLength = 0x7FFFFFFF;
    // Dividing avoids an overflow in the product below. At the largest width a row takes 65,533 +
    // 5 bytes, which allows 32,766 rows.
    if (height > (kMaxChunkLength - kZlibFraming) / (rowLength + kBlockHeader))
        throw NRTImageEncoderError(NRTImageEncoderError::unsupportedSize);
    const int64_t dataLength = kZlibFraming + height * (rowLength + kBlockHeader);

    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out;
    // Signature, IHDR, IEND and the IDAT frame add 57 bytes, so 64 spare bytes prevent any
    // reallocation.
    out.reserve(static_cast<size_t>(dataLength) + 64);
    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));

    appendChunk(out, "IHDR", 13, [&] {
        appendBigEndian32(out, static_cast<uint32_t>(width));
        appendBigEndian32(out, static_cast<uint32_t>(height));
        const uint8_t rest[] = {8, 6, 0, 0, 0};  // depth 8, RGBA, deflate, no filter, no interlace
        out.insert(out.end(), std::begin(rest), std::end(rest));
    });

    appendChunk(out, "IDAT", static_cast<uint32_t>(dataLength), [&] {
        out.push_back(0x78);
        out.push_back(0x01);
        uLong adler = ::adler32(0L, Z_NULL, 0);
        const auto length = static_cast<uint16_t>(rowLength);
        // A stored block repeats its length inverted, both in little-endian order, unlike PNG's
        // own fields. For a width of 2 the length is 9, written as 09 00 F6 FF.
        const auto complement = static_cast<uint16_t>(~length);
        for (int64_t y = 0; y < height; ++y) {
            out.push_back(y == height - 1 ? 1 : 0);  // BFINAL on the last row, BTYPE stored
            out.push_back(static_cast<uint8_t>(length));
            out.push_back(static_cast<uint8_t>(length >> 8));
            out.push_back(static_cast<uint8_t>(complement));
            out.push_back(static_cast<uint8_t>(complement >> 8));
            const size_t rowStart = out.size();
            out.push_back(0);  // filter type none
            for (const uint32_t argb : pixels.subspan(static_cast<size_t>(y * width), static_cast<size_t>(width))) {
                // PNG wants red, green, blue, alpha: 0xFF102030 becomes 10 20 30 FF.
                out.push_back(static_cast<uint8_t>(argb >> 16));
                out.push_back(static_cast<uint8_t>(argb >> 8));
                out.push_back(static_cast<uint8_t>(argb));
                out.push_back(static_cast<uint8_t>(argb >> 24));
            }
            // Adler-32 covers the uncompressed data, so it takes in the filter byte and the pixels
            // but not the 5-byte block header.
            adler = ::adler32(adler, out.data() + rowStart, static_cast<uInt>(rowLength));
        }
        appendBigEndian32(out, static_cast<uint32_t>(adler));
    });

    appendChunk(out, "IEND", 0, [] {});
    return out;
}

bool writeJPEGFile(const std::string& path, NRTJPEGQuality quality, int64_t rowStride, int64_t width,
                   int64_t height, int components, const uint8_t* pixels) {
    constexpr int64_t kMaxDimension = JPEG_MAX_DIMENSION;
    // These limits come first so that the stride check below cannot overflow and the later casts
    // to libjpeg's dimension type lose nothing.
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension || !pixels) return false;
    if ((components != 3 && components != 4) || rowStride < width * components) return false;

    const std::optional<std::vector<uint8_t>> file = compressJPEG(quality, rowStride, width, height, components, pixels);
    if (!file) return false;

    const int fd = openForReplacing(path);
    if (fd < 0) {
        printLine("Could not open file for writing.");
        return false;
    }
    if (!writeAndClose(fd, *file)) {
        logger().error("Could not write JPEG file " + path + ": " + std::system_category().message(errno));
        return false;
    }
    return true;
}

void writeImageFile(const FileURL& url, std::span<const uint8_t> bytes) {
    const int fd = openForReplacing(url.path());
    // Both helpers leave errno describing the first failure, and the exception carries it on.
    if (fd < 0 || !writeAndClose(fd, bytes)) throw std::system_error(errno, std::generic_category(), url.path());
}

}  // namespace nerith
