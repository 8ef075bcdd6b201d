#pragma once

#include <csignal>
#include <cstdint>

#include <sys/resource.h>

namespace kessaline {

/// While it lives, no file of this process may grow past `limit` bytes, and a write beyond fails with "File too
/// large" rather than ending the process.
class TightDisk {
public:
    explicit TightDisk(uintmax_t limit) : m_previous(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &m_usual);
        const rlimit tight{limit, m_usual.rlim_max};
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    TightDisk(const TightDisk&) = delete;
    TightDisk& operator=(const TightDisk&) = delete;
    ~TightDisk() {
        setrlimit(RLIMIT_FSIZE, &m_usual);
        std::signal(SIGXFSZ, m_previous);
    }

private:
    rlimit m_usual{};
    void (*m_previous)(int);
};

}  // namespace kessaline
