/*
 * Maps a whole file read-only and gives its pages back as a reader moves on. A failed open, an
 * empty file or a failed mapping leaves the data pointer null, which the destructor checks before
 * unmapping.
 */
#include "host/data/files/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kessaline {

MappedFile::MappedFile(const String& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && status.st_size > 0) {
        m_size = static_cast<size_t>(status.st_size);
        void* start = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        // MAP_FAILED is not null, so it becomes null here for the later checks.
        m_data = start == MAP_FAILED ? nullptr : static_cast<const char*>(start);
        if (m_data)
            ::madvise(const_cast<char*>(m_data), m_size, MADV_SEQUENTIAL);
    }
    ::close(descriptor);
}

MappedFile::~MappedFile() {
    if (m_data)
        ::munmap(const_cast<char*>(m_data), m_size);
}

void MappedFile::Release(const char* from, const char* to) const {
    constexpr uintptr_t c_mappedAround = 64 << 10;
    if (!from || to <= from)
        return;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(m_data);
    const uintptr_t low = reinterpret_cast<uintptr_t>(from);
    // With 4096-byte pages, a piece from offset 100000 to 200000 releases 32768 to 196608: the
    // page that holds the end stays, since the next piece may begin in it.
    const uintptr_t first = (low - begin > c_mappedAround ? low - c_mappedAround : begin) & ~(page - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace kessaline
