#include "knowledge/ZeroedPages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace pelmo {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Under AddressSanitizer the blocks come from the heap, where the sanitizer checks every access
// at their edges; pages of their own would hide an overrun of the matcher's buffers.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFromHeap = true;
#else
constexpr bool kFromHeap = false;
#endif
#else
constexpr bool kFromHeap = false;
#endif
constexpr std::size_t kHeapAlignment = 64;

std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

} // namespace

ZeroedPages::ZeroedPages(std::size_t bytes) : m_size(bytes) {
    if (bytes == 0) {
        return;
    }
    if (kFromHeap) {
        m_data = std::aligned_alloc(kHeapAlignment, roundUp(bytes, kHeapAlignment));
        if (m_data == nullptr) {
            throw std::bad_alloc();
        }
        std::memset(m_data, 0, bytes);
        return;
    }
    // Mapped with a huge page of slack, so that the block can start on a huge page boundary;
    // the slack before and after is given back at once.
    const std::size_t length = roundUp(bytes, kHugePage);
    void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    char* const base = static_cast<char*>(mapped);
    const std::size_t lead = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    char* const aligned = base + lead;
    if (lead > 0) {
        munmap(base, lead);
    }
    if (kHugePage > lead) {
        munmap(aligned + length, kHugePage - lead);
    }
    m_data = aligned;
    m_mapped = length;
    // Only advice: where huge pages are off the block works with small pages.
    madvise(m_data, m_mapped, MADV_HUGEPAGE);
}

ZeroedPages::~ZeroedPages() { release(); }

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void ZeroedPages::release() noexcept {
    if (m_data == nullptr) {
        return;
    }
    if (kFromHeap) {
        std::free(m_data);
    } else {
        munmap(m_data, m_mapped);
    }
    m_data = nullptr;
}

} // namespace pelmo
