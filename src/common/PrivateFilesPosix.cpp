#include "common/PrivateFiles.h"

#include <atomic>
#include <sys/stat.h>

namespace pelmo {
namespace {

// Written once by keepNewFilesPrivate, before any thread runs; -1 until then.
std::atomic<int> g_startingMask{-1};

} // namespace

void keepNewFilesPrivate() {
    const mode_t starting = ::umask(S_IRWXG | S_IRWXO);
    int unset = -1;
    g_startingMask.compare_exchange_strong(unset, static_cast<int>(starting));
}

std::optional<unsigned> startingFileCreationMask() {
    const int mask = g_startingMask.load();
    if (mask < 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(mask);
}

} // namespace pelmo
