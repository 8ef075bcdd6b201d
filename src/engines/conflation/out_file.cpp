/*
 * Opens, locks and empties a file, then appends text to it through a plain file descriptor.
 */
#include "engines/conflation/out_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kessaline::conflation {

COutFile::COutFile(const std::filesystem::path& path) {
    m_file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_file < 0)
        return;
    // Locking comes before emptying, so a file that another object holds keeps its contents;
    // O_TRUNC in the open call would wipe it first.
    if (::flock(m_file, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(m_file, 0) != 0) {
        ::close(m_file);
        m_file = -1;
    }
}

COutFile::~COutFile() {
    if (m_file >= 0)
        ::close(m_file);
}

void COutFile::Write(StringView text) {
    if (m_file < 0)
        return;
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        // One call may take only part of the text, so the loop goes on from the first byte left.
        const ssize_t written = ::write(m_file, data, left);
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace kessaline::conflation
