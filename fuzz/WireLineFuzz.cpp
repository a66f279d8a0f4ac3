// One received wire line, as the read loop hands it over: the JSON reader with its pre-pass for
// raw control characters and lone surrogate escapes, then the field mapping. A line either reads
// or throws WireDecodeError; a record read from it is echoed (version check) and must read back
// to the same record, so the writer is safe for every value the reader can produce.
#include "FuzzInput.h"
#include "protocol/WireCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelmo;
    TQuestion received;
    try {
        received = decodeQuestion(fuzz::bytesOf(data, size));
    } catch (const WireDecodeError&) {
        return 0;
    }
    const std::string echoed = encodeQuestion(received);
    const TQuestion again = decodeQuestion(echoed);
    if (encodeQuestion(again) != echoed) {
        fuzz::broken("an echoed record reads back to the same line");
    }
    return 0;
}
