/*
 * Stores each row as the length of its packed form, a `size_t`, followed by that many bytes, and
 * reads the rows back in the order written. One buffer serves both `Write` and `Next`.
 */
#include "host/data/row_file.h"

#include <cstring>
#include <filesystem>

#include "host/data/row_packing.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

[[noreturn]] void Fail(StringView action) {
    const String cause = errno != 0 ? std::strerror(errno) : "it is cut short";
    throw Error(Format("Cannot {} a temporary file in {}: {}.", action, std::filesystem::temp_directory_path().string(),
                       cause));
}

}  // namespace

RowFile::RowFile() : m_file(OpenNamelessFile()) {}

void RowFile::Write(const Row& row) {
    m_record.clear();
    Packer(m_record).PutRow(row);
    WritePacked(m_record);
}

void RowFile::WritePacked(std::span<const uint8_t> record) {
    const size_t size = record.size();
    if (std::fwrite(&size, sizeof size, 1, m_file.get()) != 1 || std::fwrite(record.data(), size, 1, m_file.get()) != 1)
        Fail("write");
}

void RowFile::Rewind() {
    // The flush brings a failed buffered write to light here, before reading starts on the same
    // stream.
    if (std::fflush(m_file.get()) != 0 || std::fseek(m_file.get(), 0, SEEK_SET) != 0)
        Fail("write");
}

bool RowFile::Next(Row& row) {
    // Cleared so that `Fail` can tell a system error from a record that is cut short, which sets
    // no errno.
    errno = 0;
    size_t size = 0;
    if (std::fread(&size, sizeof size, 1, m_file.get()) != 1 && !std::ferror(m_file.get()))
        return false;
    m_record.resize(size);
    if (std::fread(m_record.data(), size, 1, m_file.get()) != 1)
        Fail("read");
    Unpacker(m_record.data()).TakeRow(row);
    return true;
}

}  // namespace kessaline
