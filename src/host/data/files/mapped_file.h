#pragma once

#include "platform/string.h"

namespace kessaline {

/// A file's bytes, mapped to be read. Its pages are read from the file as they are touched, and `Release` lets those
/// of a part that is done with go, so that a file read through in its order holds little memory however large it is.
class MappedFile {
public:
    /// Empty where the file cannot be opened or is empty.
    explicit MappedFile(const String& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// Lets the pages of [from, to) go, and those that reading it brought in below it: the kernel maps the pages of
    /// the file around one that is read too. They are read from the file again if they are needed again, since the
    /// mapping is only read. Pieces released in their order leave only the part of the file that is being read.
    void Release(const char* from, const char* to) const;

    const char* Begin() const { return m_data; }
    const char* End() const { return m_data + (m_data ? m_size : 0); }
    size_t Size() const { return m_data ? m_size : 0; }
    StringView Text() const { return {Begin(), Size()}; }

private:
    const char* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace kessaline
