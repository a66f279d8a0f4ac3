// Comma text as the message list of a box carries it: any text reads to a list, and writing that
// list reads back to the same list.
#include "FuzzInput.h"
#include "annotation/CommaText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelmo;
    const QStringList items = readCommaText(fuzz::utf8Text(fuzz::bytesOf(data, size)));
    if (readCommaText(commaTextOf(items)) != items) {
        fuzz::broken("a list read from comma text survives writing and reading");
    }
    return 0;
}
