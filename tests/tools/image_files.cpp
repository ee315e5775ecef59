/*
 * Brings pictures from PNG files, 24-bit BMP files and captured frames into one form, an RgbImage
 * with its pixels row by row from the top, so that tests can compare them. The two file readers
 * return nothing for a file they cannot read; drawnFrame() instead draws the frame into a memory
 * DC and reads every pixel back.
 */
#include "tests/tools/image_files.h"

#include <png.h>

#include <fstream>
#include <iterator>

namespace vz_tool_test {

std::optional<RgbImage> readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // Set between the two calls: the first fills in the file's own format, the second converts to
    // the one asked for here. The buffer size below depends on it too.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    RgbImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    for (size_t i = 0; i + 2 < buffer.size(); i += 3) {
        // Red 255, green 128 and blue 0 become 0xFF8000.
        out.pixels.push_back(uint32_t{buffer[i]} << 16 | uint32_t{buffer[i + 1]} << 8 |
                             buffer[i + 2]);
    }
    return out;
}

// A file that cannot be opened gives an empty vector, which readBmp24() turns down by its size.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<RgbImage> readBmp24(const std::string& path) {
    const std::vector<uint8_t> file = readBytes(path);
    // Little-endian, with no bounds check, so it is called only after the test for 54 bytes, the
    // length of both headers.
    auto u32 = [&](size_t at) {
        return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
               uint32_t{file[at + 3]} << 24;
    };
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(file[at] | file[at + 1] << 8); };
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    // Takes only a 40-byte info header, one plane, 24 bits per pixel and no compression.
    if (u32(2) != file.size() || u32(14) != 40 || u16(26) != 1 || u16(28) != 24 || u32(30) != 0) {
        return std::nullopt;
    }
    RgbImage out;
    out.width = static_cast<int>(u32(18));
    out.height = static_cast<int>(u32(22));
    const size_t offset = u32(10);
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, stored as 16.
    const size_t rowBytes = (static_cast<size_t>(out.width) * 3 + 3) & ~size_t{3};
    // A negative height, which marks a top-down BMP, is turned down here, before it can enter the
    // size calculation.
    if (out.width <= 0 || out.height <= 0 || offset + rowBytes * out.height > file.size()) {
        return std::nullopt;
    }
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int row = 0; row < out.height; ++row) {
        // The file stores the bottom row first.
        const int y = out.height - 1 - row;
        for (int x = 0; x < out.width; ++x) {
            const size_t at = offset + row * rowBytes + static_cast<size_t>(x) * 3;
            // The bytes come as blue, green, red.
            out.pixels[static_cast<size_t>(y) * out.width + x] =
                uint32_t{file[at + 2]} << 16 | uint32_t{file[at + 1]} << 8 | file[at];
        }
    }
    return out;
}

RgbImage drawnFrame(const CaptureFormat& format, const std::vector<uint8_t>& frame) {
    RgbImage out;
    out.width = VZ_FRAME_WIDTH(format.sizeIndex);
    out.height = VZ_FRAME_HEIGHT(format.sizeIndex);
    HDC dc = VzCreateMemoryDC(out.width, out.height);
    // Only the pointer is passed, without a length: the frame must be complete for its format.
    VZDRAW(dc, &format, frame.data());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            out.pixels.push_back(static_cast<uint32_t>(VzDCGetPixel(dc, x, y)));
        }
    }
    VzDeleteDC(dc);
    return out;
}

}  // namespace vz_tool_test
