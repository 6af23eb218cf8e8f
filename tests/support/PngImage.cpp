/*
 * Decodes a PNG file into tightly packed RGB rows through libpng's simplified API.
 */
#include "tests/support/PngImage.h"

#include <png.h>

#include <cstring>

namespace test_support {

SImage ReadPng(const std::string& path)
{
    SImage out;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    // The size follows from width, height and format, so the format is set first: 4 x 2 RGB takes
    // 24 bytes.
    std::vector<u8> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return out;
    }
    out.width = image.width;
    out.height = image.height;
    out.rgb = std::move(pixels);
    return out;
}

} // namespace test_support
