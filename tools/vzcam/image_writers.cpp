/*
 * Saves a captured frame in one of three forms, with writeImageFile choosing the writer. The raw
 * form is the frame's bytes unchanged; PNG and BMP first draw the frame onto a memory canvas and
 * take the picture from there. Raw and BMP hand a complete buffer to one shared helper, while for
 * PNG the library writes the file itself.
 */
#include "vzcam/image_writers.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "vzcam/camera_call.h"

namespace vzcam_cli {
namespace {

void writeWholeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so a late write error, such as a full disk, shows in
    // the stream's state here; the destructor would drop it without a word.
    if (out) out.close();
    if (!out) throw ToolFailure("cannot write " + path + ": " + std::strerror(errno));
}

// Shifting makes the order independent of the host: 54 in four bytes is 54, 0, 0, 0.
void putLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void writeRawFile(const std::string& path, const Frame& frame) {
    writeWholeFile(path, frame.bytes.data(), frame.bytes.size());
}

void writePngFile(const std::string& path, const Frame& frame) {
    DrawnFrame drawn(frame);
    // The library answers only -1; the file's own open or write leaves its
    // reason in errno.
    errno = 0;
    const int32_t saved = VzDCSavePNG(drawn.dc(), path.c_str());
    // Copied at once, since building the message below may change errno.
    const int reason = errno;
    if (saved != 0) {
        throw ToolFailure("cannot write " + path + " as PNG" +
                          (reason != 0 ? std::string(": ") + std::strerror(reason) : ""));
    }
}

// A 24-bit BI_RGB bitmap file, bottom-up, rows padded to four bytes.
void writeBmpFile(const std::string& path, const Frame& frame) {
    DrawnFrame drawn(frame);
    const uint32_t width = static_cast<uint32_t>(frame.width());
    const uint32_t height = static_cast<uint32_t>(frame.height());
    // Rounds up to a multiple of four: a width of 5 needs 15 bytes, 15 + 3 = 18, and clearing the
    // low two bits gives 16, so each row ends with one byte of padding.
    const uint32_t rowBytes = (width * 3 + 3) & ~3u;
    const uint32_t pixelOffset = 14 + 40;
    const uint32_t imageBytes = rowBytes * height;
    std::vector<uint8_t> file;
    file.reserve(pixelOffset + imageBytes);
    file.push_back('B');
    file.push_back('M');
    putLittleEndian(file, pixelOffset + imageBytes, 4);
    putLittleEndian(file, 0, 4);
    putLittleEndian(file, pixelOffset, 4);
    putLittleEndian(file, 40, 4);
    putLittleEndian(file, width, 4);
    putLittleEndian(file, height, 4);
    putLittleEndian(file, 1, 2);
    putLittleEndian(file, 24, 2);
    putLittleEndian(file, 0, 4);  // BI_RGB
    putLittleEndian(file, imageBytes, 4);
    putLittleEndian(file, 2835, 4);  // 72 dots per inch
    putLittleEndian(file, 2835, 4);
    putLittleEndian(file, 0, 4);
    putLittleEndian(file, 0, 4);
    for (uint32_t row = 0; row < height; ++row) {
        // A positive height in the header means the bottom row comes first, so file row 0 is read
        // from canvas line height - 1.
        const int32_t y = static_cast<int32_t>(height - 1 - row);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t rgb =
                static_cast<uint32_t>(VzDCGetPixel(drawn.dc(), static_cast<int32_t>(x), y));
            file.push_back(static_cast<uint8_t>(rgb));
            file.push_back(static_cast<uint8_t>(rgb >> 8));
            file.push_back(static_cast<uint8_t>(rgb >> 16));
        }
        file.insert(file.end(), rowBytes - width * 3, 0);
    }
    writeWholeFile(path, file.data(), file.size());
}

void writeImageFile(const std::string& path, ImageFileKind kind, const Frame& frame) {
    switch (kind) {
        case ImageFileKind::Png:
            writePngFile(path, frame);
            return;
        case ImageFileKind::Bmp:
            writeBmpFile(path, frame);
            return;
        case ImageFileKind::Raw:
            writeRawFile(path, frame);
            return;
    }
}

}  // namespace vzcam_cli
