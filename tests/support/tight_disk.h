#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/mount.h>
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

/// A file system of its own at `folder`, of `megabytes`, while it lives: one that really runs full, as a disk does.
/// It needs the right to mount one; without it, `Mounted` is false.
class SmallDisk {
public:
    SmallDisk(std::filesystem::path folder, int megabytes) : m_folder(std::move(folder)) {
        std::filesystem::create_directories(m_folder);
        const std::string size = "size=" + std::to_string(megabytes) + "m";
        m_mounted = mount("tmpfs", m_folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }

    bool Mounted() const { return m_mounted; }
    /// Fills it with a file of its own, "filler", so that `bytes` stay free; a filler that it had is replaced.
    void FillLeaving(uintmax_t bytes) const {
        std::filesystem::remove(m_folder / "filler");
        const uintmax_t free = std::filesystem::space(m_folder).available;
        std::ofstream filler(m_folder / "filler", std::ios::binary);
        const std::string block(1 << 16, '\0');
        for (uintmax_t written = 0; written + bytes < free; written += block.size())
            filler.write(block.data(),
                         static_cast<std::streamsize>(std::min<uintmax_t>(block.size(), free - bytes - written)));
    }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};

}  // namespace kessaline
