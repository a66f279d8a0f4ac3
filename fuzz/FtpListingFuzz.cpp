// A file server's folder listing, in both forms the client reads, and the name check that stands
// between a listed name and a path in the download folder: a name that passes joins the folder
// as one entry directly inside it.
#include "FuzzInput.h"
#include "chat/FtpListing.h"

#include <QDir>

namespace {

using namespace pelmo;

void checkNames(const std::vector<FtpEntry>& entries) {
    static const QString folder = QStringLiteral("/srv/Down Load");
    for (const FtpEntry& entry : entries) {
        if (!isBareFileName(entry.name)) {
            continue;
        }
        const QString path = QDir::cleanPath(folder + u'/' + entry.name);
        if (path != folder + u'/' + entry.name || path.lastIndexOf(u'/') != folder.size()) {
            fuzz::broken("a bare file name stays directly inside the download folder");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString listing = fuzz::utf8Text(fuzz::bytesOf(data, size));
    checkNames(parseMlsdListing(listing));
    checkNames(parseListListing(listing));
    return 0;
}
