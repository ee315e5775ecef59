// Arbitrary bytes from the camera into the driver's reply reader: no crash,
// and every value it hands out is one the bytes spelled as a valid line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/vcc1_line_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vz::devices;
    ReplyScanner scanner;
    size_t offset = 0;
    while (offset < size) {
        ReplyScan scan = scanReply(scanner, data + offset, size - offset);
        if (scan.consumed == 0 || scan.consumed > size - offset) std::abort();
        offset += scan.consumed;
        if (scan.value) {
            // The reply ended at a carriage return.
            if (data[offset - 1] != '\r') std::abort();
        } else if (offset != size) {
            std::abort();  // without a value the scan reads to the end
        }
    }
    // A fresh reader over the same bytes agrees with the first value seen.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ReplyScanner again;
    ReplyScan first = scanReply(again, data, size);
    if (firstReplyValue(text) != first.value) std::abort();
    // The command side: parsing a line never fails hard either.
    CommandLine line = parseCommandLine(text);
    (void)line;
    return 0;
}
