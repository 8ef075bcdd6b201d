#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "host/data/files/file.h"

namespace kessaline {

/// A file behind a small cache, so that records can be read and written one at a time, in any order, at little cost.
/// What is written reaches the file at `Flush` at the latest; the destructor drops it.
class PagedFile {
public:
    PagedFile() = default;
    PagedFile(std::filesystem::path path, File::Mode mode);

    const File& GetFile() const { return m_file; }
    const std::filesystem::path& Path() const { return m_file.Path(); }
    void MovedTo(std::filesystem::path path) { m_file.MovedTo(std::move(path)); }
    uint64_t Size() const { return m_size; }

    /// The bytes stay valid until the next call. Reading past the end means that the file is damaged.
    StringView Read(uint64_t offset, size_t size) {
        // Most records lie within a page that is at hand; drivers read and write them a few bytes at a time.
        if (offset <= m_size && size <= m_size - offset && offset % c_pageSize + size <= c_pageSize)
            return {PageAt(offset).bytes.get() + offset % c_pageSize, size};
        return ReadAcross(offset, size);
    }
    /// `offset` may be at most the size.
    void Write(uint64_t offset, StringView bytes) {
        if (bytes.empty() || offset % c_pageSize + bytes.size() > c_pageSize)
            return WriteAcross(offset, bytes);
        Page& page = PageAt(offset);
        std::memcpy(page.bytes.get() + offset % c_pageSize, bytes.data(), bytes.size());
        page.dirty = true;
        m_size = std::max(m_size, offset + bytes.size());
    }
    void Append(StringView bytes) { Write(m_size, bytes); }
    void Flush();
    /// Cuts the file, or fills it up with zeros.
    void Resize(uint64_t size);

private:
    static constexpr size_t c_pageSize = 32 << 10;

    struct Page {
        std::unique_ptr<char[]> bytes;
        std::optional<uint64_t> start;
        bool dirty = false;
    };

    Page& PageAt(uint64_t offset) {
        Page& page = m_pages[offset / c_pageSize % m_pages.size()];
        return page.start == offset - offset % c_pageSize ? page : Load(page, offset);
    }
    /// Makes `page` that which holds `offset`.
    Page& Load(Page& page, uint64_t offset);
    /// Also past the end, which throws.
    StringView ReadAcross(uint64_t offset, size_t size);
    void WriteAcross(uint64_t offset, StringView bytes);
    void Save(Page& page);

    File m_file;
    uint64_t m_size = 0;
    std::array<Page, 32> m_pages;
    String m_joined;
};

}  // namespace kessaline
