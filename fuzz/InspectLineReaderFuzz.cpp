// pelmo-inspect's reader on arbitrary bytes: lines, log lines, values and every layer below
// them, then both reports and the outline drawing. Nothing may crash, hang or grow unbounded.
#include "HumanReport.h"
#include "InputScanner.h"
#include "ItemDecoder.h"
#include "JsonReport.h"
#include "LineReader.h"
#include "PictureExport.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {
// Small, so that inputs of a few kilobytes reach lines and values past the limit too; the
// longest seed line fits.
constexpr std::size_t kMaxLineBytes = 2048;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelmo::inspect;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    LineReader reader(in, kMaxLineBytes);
    InputScanner scanner(reader, kMaxLineBytes);
    static const QImage capture = [] {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    }();
    while (const auto raw = scanner.next()) {
        const Inspection item = decodeItem(*raw);
        const QString human = humanReport(item, {});
        const QByteArray json = jsonReport(item, {});
        const QImage marked = PictureExport::marked(capture, item);
        if (human.isEmpty() || json.isEmpty() || marked.size() != capture.size()) {
            __builtin_trap(); // every item has a heading, an object and a full-size copy
        }
    }
    return 0;
}
