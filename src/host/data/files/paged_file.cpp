/*
 * Splits reads and writes that cross a page boundary into pieces, and moves pages between memory
 * and the file. A page's number modulo 32 picks its slot, so offsets 1 MiB apart compete for one
 * slot, and loading the second first saves the other if it is dirty. `m_size` includes bytes not
 * yet flushed, so it can run ahead of the file.
 */
#include "host/data/files/paged_file.h"

#include <cstring>

namespace kessaline {

PagedFile::PagedFile(std::filesystem::path path, File::Mode mode)
    : m_file(std::move(path), mode), m_size(m_file.Stamp().size) {}

StringView PagedFile::ReadAcross(uint64_t offset, size_t size) {
    if (offset > m_size || size > m_size - offset)
        throw DamagedFileError(Path(), "it ends too early");
    m_joined.clear();
    while (m_joined.size() < size) {
        const uint64_t at = offset + m_joined.size();
        m_joined.append(PageAt(at).bytes.get() + at % c_pageSize,
                        std::min(size - m_joined.size(), c_pageSize - at % c_pageSize));
    }
    return m_joined;
}

void PagedFile::WriteAcross(uint64_t offset, StringView bytes) {
    while (!bytes.empty()) {
        const size_t count = std::min(bytes.size(), c_pageSize - offset % c_pageSize);
        Page& page = PageAt(offset);
        std::memcpy(page.bytes.get() + offset % c_pageSize, bytes.data(), count);
        page.dirty = true;
        offset += count;
        bytes.remove_prefix(count);
        // Grows piece by piece, because `Load` computes `m_size - start` unsigned and needs the
        // next page to start no later than the end.
        m_size = std::max(m_size, offset);
    }
}

void PagedFile::Flush() {
    for (Page& page : m_pages)
        Save(page);
}

void PagedFile::Resize(uint64_t size) {
    // Saving clips a page at `m_size`, so it has to come before the size changes.
    Flush();
    m_file.Resize(size);
    m_size = size;
    for (Page& page : m_pages)
        page.start.reset();
}

PagedFile::Page& PagedFile::Load(Page& page, uint64_t offset) {
    const uint64_t start = offset - offset % c_pageSize;
    Save(page);
    // Forgotten before the read, so that a read that throws leaves no slot claiming bytes it
    // lacks.
    page.start.reset();
    if (!page.bytes)
        page.bytes = std::make_unique_for_overwrite<char[]>(c_pageSize);
    m_file.ReadAt(start, page.bytes.get(), std::min(c_pageSize, m_size - start));
    page.start = start;
    return page;
}

void PagedFile::Save(Page& page) {
    if (page.dirty)
        m_file.WriteAt(*page.start, {page.bytes.get(), std::min(c_pageSize, m_size - *page.start)});
    page.dirty = false;
}

}  // namespace kessaline
