#pragma once
// Shared by the fuzz targets: the input as text, a choice of layer from its first byte, and the
// stop for a broken invariant (a trap, so that libFuzzer records the input as a crash).

#include "common/TextCodec.h"
#include "common/ZlibStream.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace pelmo::fuzz {

/// The input's first byte picks one of `layers` ways in (0 for an empty input); the rest is the
/// payload. Lets one target reach inner layers directly instead of through valid outer ones.
struct LayeredInput {
    unsigned layer = 0;
    std::string_view payload;
};

inline LayeredInput splitLayer(const std::uint8_t* data, std::size_t size, unsigned layers) {
    if (size == 0) {
        return {};
    }
    return {static_cast<unsigned>(data[0]) % layers,
            std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline QString utf8Text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

/// A packed text as EncodeText writes it, but at the fastest zlib level: the decoders do not
/// depend on the level, and level 9 would take most of the time of each run.
inline QString packText(const QString& text) {
    return QString::fromLatin1(base64WithLineBreaks(zlibCompress(text.toUtf8(), 1)));
}

/// Stops the run on a broken invariant, naming it.
[[noreturn]] inline void broken(const char* invariant) {
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    __builtin_trap();
}

} // namespace pelmo::fuzz
