#pragma once

#include <cstdint>

// The executable's own version, stored where a reader can find it without running the program:
// a record with the layout of Windows' fixed file information (VS_FIXEDFILEINFO), so the same four
// numbers mean the same thing on every platform, placed on ELF platforms in its own section.
// Only this header and the platform folder know how the record is placed.

namespace pelmo {

inline constexpr std::uint32_t kVersionRecordSignature = 0xFEEF04BDu;
inline constexpr const char* kVersionRecordSection = ".pelmo_version";

/// Same field order and sizes as VS_FIXEDFILEINFO; all fields in the file's byte order.
struct VersionRecord {
    std::uint32_t signature;
    std::uint32_t structVersion;
    std::uint32_t fileVersionMS; ///< major << 16 | minor
    std::uint32_t fileVersionLS; ///< release << 16 | build
    std::uint32_t productVersionMS;
    std::uint32_t productVersionLS;
    std::uint32_t fileFlagsMask;
    std::uint32_t fileFlags;
    std::uint32_t fileOS;
    std::uint32_t fileType;
    std::uint32_t fileSubtype;
    std::uint32_t fileDateMS;
    std::uint32_t fileDateLS;
};
static_assert(sizeof(VersionRecord) == 52, "must match the fixed file information layout");

/// A record for version major.minor.release.build; each number is kept to its low 16 bits.
constexpr VersionRecord makeVersionRecord(unsigned major, unsigned minor, unsigned release, unsigned build) {
    const std::uint32_t ms = (major & 0xFFFFu) << 16 | (minor & 0xFFFFu);
    const std::uint32_t ls = (release & 0xFFFFu) << 16 | (build & 0xFFFFu);
    return VersionRecord{kVersionRecordSignature, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0, 0x00040004u, 1, 0, 0, 0};
}

} // namespace pelmo

#if defined(__has_attribute)
#if __has_attribute(retain)
#define PELMO_VERSION_RECORD_RETAIN __attribute__((retain))
#endif
#endif
#ifndef PELMO_VERSION_RECORD_RETAIN
#define PELMO_VERSION_RECORD_RETAIN
#endif

/// Embeds the executable's version record. Use once per executable, at namespace scope of one
/// source file linked directly into it (not through a static library, whose unreferenced objects
/// the linker drops). `used` and `retain` keep the otherwise unreferenced object through
/// optimisation and --gc-sections.
#define PELMO_EMBED_VERSION_RECORD(major, minor, release, build)                                                       \
    extern "C" __attribute__((used, section(".pelmo_version"), aligned(4)))                                            \
    PELMO_VERSION_RECORD_RETAIN const ::pelmo::VersionRecord pelmo_version_record =                                    \
        ::pelmo::makeVersionRecord(major, minor, release, build)
