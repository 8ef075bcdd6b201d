/*
 * Keeps fixed-size records in a nameless temporary file through stdio, and turns each failed
 * transfer into an Error. Records are written first, then read in sequence after Rewind or by
 * position with ReadAt.
 */
#include "platform/external_sort.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

[[noreturn]] void Fail(StringView action) {
    const String cause = errno != 0 ? std::strerror(errno) : "it is cut short";
    throw Error(Format("Cannot {} a temporary file of sorted records: {}.", action, cause));
}

}  // namespace

RecordFile::RecordFile() : m_file(OpenNamelessFile()) {}

RecordFile::~RecordFile() = default;

void RecordFile::Write(const void* records, size_t size, size_t count) {
    // Cleared so that Fail reports no stale cause; a short read that leaves it 0 becomes "it is
    // cut short".
    errno = 0;
    if (std::fwrite(records, size, count, m_file.get()) != count)
        Fail("write");
}

void RecordFile::Rewind() {
    errno = 0;
    if (std::fflush(m_file.get()) != 0 || std::fseek(m_file.get(), 0, SEEK_SET) != 0)
        Fail("write");
}

size_t RecordFile::Read(void* records, size_t size, size_t count) {
    errno = 0;
    const size_t read = std::fread(records, size, count, m_file.get());
    // Asking for more records than remain throws, so callers must track how many are left.
    if (read != count)
        Fail("read");
    return read;
}

void RecordFile::ReadAt(void* records, size_t size, size_t count, int64_t at) {
    errno = 0;
    // pread bypasses the stream's buffer, so pending writes must reach the file first.
    if (std::fflush(m_file.get()) != 0)
        Fail("write");
    const auto bytes = static_cast<ssize_t>(size * count);
    if (pread(fileno(m_file.get()), records, static_cast<size_t>(bytes), static_cast<off_t>(at * size)) != bytes)
        Fail("read");
}

void FailAddingToReadSort() {
    throw Error("Records cannot be added to a sort that has been read.", E_UNEXPECTED);
}

}  // namespace kessaline
