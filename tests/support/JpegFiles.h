// JPEG bytes for the tests that feed velfx JPEG files, through libjpeg's defaults (quality 75,
// baseline), independent of velfx's own writer. libjpeg's own error handler ends the process,
// which fails the test loudly enough.
#pragma once

#include "TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

namespace testfiles {

// An RGB JPEG of `rgb`, 3 bytes a pixel, rows back to back.
inline std::string EncodeJpeg(long width, long height, const Bytes& rgb)
{
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const std::size_t at = static_cast<std::size_t>(3 * width) * info.next_scanline;
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(rgb.data() + at)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

}  // namespace testfiles
