#pragma once

#include <cstddef>

namespace pelmo {

/// A zeroed block of memory of its own, for the matcher's buffers of several megabytes. Taken
/// straight from the system and offered for transparent huge pages: on first touch a fresh
/// buffer costs one page fault per 2 MiB instead of one per 4 KiB, which on a virtual machine
/// can cost more than the transforms that fill it. The start is aligned to at least 64 bytes.
/// Throws std::bad_alloc when the system has no memory to give.
class ZeroedPages {
public:
    ZeroedPages() = default;
    explicit ZeroedPages(std::size_t bytes);
    ~ZeroedPages();
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;

    template <typename T>
    T* as() const {
        return static_cast<T*>(m_data);
    }
    std::size_t size() const { return m_size; }

private:
    void release() noexcept;

    void* m_data = nullptr;
    std::size_t m_size = 0;   ///< bytes asked for
    std::size_t m_mapped = 0; ///< bytes mapped from m_data on
};

} // namespace pelmo
