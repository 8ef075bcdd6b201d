/*
 * Holds a buffer in an anonymous mapping of its own, so that parts of it can go back to the system
 * before the whole is unmapped. Moving hands the mapping on and leaves the source null and empty,
 * so that it is unmapped once.
 */
#include "platform/page_buffer.h"

#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace kessaline {
namespace {

size_t PageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

PageBuffer::PageBuffer(size_t bytes) : m_size(bytes) {
    // mmap refuses a length of zero, so an empty buffer keeps a null pointer.
    if (bytes == 0)
        return;
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(data);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        this->~PageBuffer();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

PageBuffer::~PageBuffer() {
    if (m_data)
        munmap(m_data, m_size);
}

void PageBuffer::Release(size_t offset, size_t bytes) {
    if (!m_data || offset >= m_size)
        return;
    const size_t page = PageSize();
    // Rounds inwards: with pages of 4096 bytes, offset 100 and 10000 bytes give back only 4096 to
    // 8192.
    const size_t first = (offset + page - 1) / page * page;
    // The mapping's last page is the buffer's alone, to its end.
    const size_t end = bytes >= m_size - offset ? (m_size + page - 1) / page * page : (offset + bytes) / page * page;
    if (first < end)
        madvise(m_data + first, end - first, MADV_DONTNEED);
}

void PageBuffer::PreferLargePages() {
    if (m_data)
        madvise(m_data, m_size, MADV_HUGEPAGE);
}

}  // namespace kessaline
