/*
 * Reads the version record from an ELF executable. readExeVersion opens the file and has
 * ElfFile::readHeader take the class, byte order and section-table position from the ELF header.
 * findSection then scans the section headers for the record's section by name, and the first 16
 * bytes of that section give the version. Every read goes through readAt: an out-of-range or short
 * read returns 0 as the field value and clears the shared m_ok flag, which the callers check.
 * readHeader must succeed before section or findSection are called, because both use the offsets
 * it stores.
 */
#include "capture/platform/ExeVersion.h"
#include "capture/platform/VersionRecord.h"

#include <QFile>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

// The record lives in its own ELF section, found through the section header table. Only the ELF
// header, the section headers and the section-name table are read, each bounds-checked against the
// file size, so a damaged or foreign file gives "no version" instead of a wrong one.

namespace pelmo {
namespace {

// Reserved ELF section indices: 0 as a count means the real count is in section 0, indices from
// 0xFF00 up are reserved, and 0xFFFF as the name-table index means the real index is in section
// 0's link field.
constexpr std::uint16_t kShnUndef = 0;
constexpr std::uint16_t kShnLoreserve = 0xFF00;
constexpr std::uint16_t kShnXindex = 0xFFFF;
// SHT_NOBITS sections take no bytes in the file, so their offset has nothing behind it to read.
constexpr std::uint32_t kShtNobits = 8;
// Far above any real section table; keeps a corrupt count from making us read the whole disk.
constexpr std::uint64_t kMaxSections = 1u << 16;

class ElfFile {
public:
    // The size is taken once here, and fits() checks every later read against it.
    explicit ElfFile(QFile& file) : m_file(file), m_size(static_cast<std::uint64_t>(file.size())) {}

    bool readHeader() {
        std::array<unsigned char, 16> ident{};
        if (!readAt(0, ident.data(), ident.size())) {
            return false;
        }
        if (std::memcmp(ident.data(),
                        "\x7F"
                        "ELF",
                        4) != 0) {
            return false;
        }
        if (ident[4] != 1 && ident[4] != 2) { // ELFCLASS32, ELFCLASS64
            return false;
        }
        if (ident[5] != 1 && ident[5] != 2) { // ELFDATA2LSB, ELFDATA2MSB
            return false;
        }
        m_is64 = ident[4] == 2;
        m_littleEndian = ident[5] == 1;
        if (m_is64) {
            // These are the offsets of e_shoff, e_shentsize, e_shnum and e_shstrndx. The 32-bit
            // header puts them lower because its address fields are 4 bytes wide.
            m_shoff = u64(0x28);
            m_shentsize = u16(0x3A);
            m_shnum = u16(0x3C);
            m_shstrndx = u16(0x3E);
        } else {
            m_shoff = u32(0x20);
            m_shentsize = u16(0x2E);
            m_shnum = u16(0x30);
            m_shstrndx = u16(0x32);
        }
        // 64 and 40 are the standard section-header sizes. A smaller entry size would make
        // neighbouring headers overlap the fields that section() reads.
        if (!m_ok || m_shoff == 0 || m_shentsize < (m_is64 ? 64u : 40u)) {
            return false;
        }
        // Files with many sections keep the real count and name-table index in section 0.
        if (m_shnum == kShnUndef || m_shstrndx == kShnXindex) {
            const Section first = section(0);
            if (m_shnum == kShnUndef) {
                m_shnum = first.size;
            }
            if (m_shstrndx == kShnXindex) {
                m_shstrndx = first.link;
            }
        } else if (m_shstrndx >= kShnLoreserve) {
            return false;
        }
        // The cap keeps findSection's loop bounded, and the index check keeps the name-table
        // lookup inside the table.
        return m_ok && m_shnum > 0 && m_shnum <= kMaxSections && m_shstrndx < m_shnum;
    }

    struct Section {
        std::uint32_t name = 0;
        std::uint32_t type = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t link = 0;
    };

    Section section(std::uint64_t index) {
        // Example: e_shoff 0x1000, entry size 64, index 3 gives at = 0x10C0.
        const std::uint64_t at = m_shoff + index * m_shentsize;
        Section s;
        s.name = u32(at);
        s.type = u32(at + 4);
        if (m_is64) {
            s.offset = u64(at + 0x18);
            s.size = u64(at + 0x20);
            s.link = u32(at + 0x28);
        } else {
            s.offset = u32(at + 0x10);
            s.size = u32(at + 0x14);
            s.link = u32(at + 0x18);
        }
        return s;
    }

    std::optional<Section> findSection(std::string_view wanted) {
        const Section names = section(m_shstrndx);
        if (!m_ok || names.type == kShtNobits || !fits(names.offset, names.size)) {
            return std::nullopt;
        }
        for (std::uint64_t i = 0; i < m_shnum && m_ok; ++i) {
            const Section s = section(i);
            // Skips a name whose start or trailing NUL would fall outside the name table. The test
            // uses subtraction so it cannot overflow. Example: table size 100, s.name 95, a
            // 5-character name needs 6 bytes, and 100 - 95 = 5 < 6, so it is skipped.
            if (s.name >= names.size || wanted.size() + 1 > names.size - s.name) {
                continue;
            }
            std::array<char, 64> name{};
            // A failed read here clears m_ok, which ends the whole scan rather than skipping one
            // entry.
            if (wanted.size() + 1 > name.size() || !readAt(names.offset + s.name, name.data(), wanted.size() + 1)) {
                continue;
            }
            // The NUL check stops a longer name that merely begins with the wanted text from
            // matching.
            if (std::string_view(name.data(), wanted.size()) == wanted && name[wanted.size()] == '\0') {
                return s;
            }
        }
        return std::nullopt;
    }

    bool readAt(std::uint64_t offset, void* into, std::uint64_t length) {
        if (!fits(offset, length) || !m_file.seek(static_cast<qint64>(offset))) {
            m_ok = false;
            return false;
        }
        if (m_file.read(static_cast<char*>(into), static_cast<qint64>(length)) != static_cast<qint64>(length)) {
            m_ok = false;
            return false;
        }
        return true;
    }

    bool fits(std::uint64_t offset, std::uint64_t length) const {
        // Checking the offset first keeps m_size - offset from wrapping around.
        return offset <= m_size && length <= m_size - offset;
    }

    // Decodes 4 bytes already in memory in the file's byte order; readExeVersion uses it on the
    // record head.
    std::uint32_t word(const unsigned char* p) const {
        return m_littleEndian ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                 std::uint32_t{p[3]} << 24)
                              : (std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
                                 std::uint32_t{p[0]} << 24);
    }

private:
    std::uint64_t unsignedAt(std::uint64_t offset, unsigned bytes) {
        std::array<unsigned char, 8> b{};
        if (!readAt(offset, b.data(), bytes)) {
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            // Example: big-endian, 2 bytes {0x12, 0x34}. i=0 shifts by 8 to give 0x1200, i=1
            // shifts by 0, and the result is 0x1234.
            const unsigned shift = m_littleEndian ? 8 * i : 8 * (bytes - 1 - i);
            v |= std::uint64_t{b[i]} << shift;
        }
        return v;
    }
    std::uint16_t u16(std::uint64_t offset) { return static_cast<std::uint16_t>(unsignedAt(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) { return static_cast<std::uint32_t>(unsignedAt(offset, 4)); }
    std::uint64_t u64(std::uint64_t offset) { return unsignedAt(offset, 8); }

    QFile& m_file;
    std::uint64_t m_size;
    bool m_ok = true;
    bool m_is64 = false;
    bool m_littleEndian = true;
    std::uint64_t m_shoff = 0;
    std::uint64_t m_shentsize = 0;
    std::uint64_t m_shnum = 0;
    std::uint64_t m_shstrndx = 0;
};

} // namespace

QString readExeVersion(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    ElfFile elf(file);
    if (!elf.readHeader()) {
        return {};
    }
    const auto section = elf.findSection(kVersionRecordSection);
    if (!section || section->type == kShtNobits) {
        return {};
    }
    // Signature, structure version and the two file-version words: the rest of the record is not
    // needed, so a section cut after them still counts.
    std::array<unsigned char, 16> head{};
    if (section->size < head.size() || !elf.readAt(section->offset, head.data(), head.size())) {
        return {};
    }
    // The signature is compared after decoding in the file's byte order, so a record written in
    // the other byte order is rejected.
    if (elf.word(head.data()) != kVersionRecordSignature) {
        return {};
    }
    const std::uint32_t ms = elf.word(head.data() + 8);
    const std::uint32_t ls = elf.word(head.data() + 12);
    return QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFFu).arg(ls >> 16).arg(ls & 0xFFFFu);
}

} // namespace pelmo
