/*
 * Decodes an in-memory JPEG into packed RGB rows with libjpeg. DecodeJpeg owns the picture and
 * DecodeInto fills it. A fatal libjpeg error goes through JpegErrorExit, which jumps back into
 * DecodeInto, so the caller gets nullopt instead of libjpeg's default process exit.
 */
#include "platform/Jpeg.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

namespace {

struct JpegErrorManager {
    // Must stay the first member: cinfo->err points here, and JpegErrorExit casts that pointer to
    // the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
void JpegMessage(j_common_ptr) {}  // warnings stay quiet

// The libjpeg part, with only plain data in its frame so that the error
// jump leaves nothing half-destroyed; `out` lives in the caller's frame.
bool DecodeInto(const unsigned char* data, size_t size, RgbPicture& out) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegMessage;
    // A libjpeg error lands here with 1. `out` may be partly filled by then; DecodeJpeg discards
    // it.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // Checked before the pixel buffer is allocated, which caps it at 8192 * 8192 * 3 = 201,326,592
    // bytes.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width == 0 ||
        cinfo.image_height == 0 || cinfo.image_width > kMaxJpegSide ||
        cinfo.image_height > kMaxJpegSide) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    // A picture 5 pixels wide has 15-byte rows, so row 2 starts at byte 30.
    const size_t stride = size_t{3} * cinfo.output_width;
    out.rgb.assign(stride * cinfo.output_height, '\0');
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the next
    // row.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(out.rgb.data() + stride * cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

std::optional<RgbPicture> DecodeJpeg(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    RgbPicture picture;
    if (!DecodeInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), picture))
        return std::nullopt;
    return picture;
}
