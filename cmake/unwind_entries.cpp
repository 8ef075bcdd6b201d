// unwind_entries FILE: drops from the search table of a linked library's or program's unwind entries those that cover
// no code, in place, and then lets the file's pages go from the system's cache.
//
// g++ leaves an empty entry for the cold part of a function when it ends up with no code, at the address where the
// next cold part begins, and the linker may keep it in the search table. Among entries that start at the same
// address the runtime's binary search takes the last, so that where the empty one falls after the real one a throw
// from that code finds no handler and ends the process. Which of the two comes first is up to the layout, and so
// changes with the code: with no empty entries the table is sound whatever the layout.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int32_t ReadInt(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteInt(uint8_t* at, int32_t value) {
    std::memcpy(at, &value, sizeof value);
}

/// The file's bytes mapped for writing, so that a change is a change of the file.
class MappedFile {
public:
    explicit MappedFile(const char* path) {
        const int file = open(path, O_RDWR);
        struct stat status {};
        if (file < 0 || fstat(file, &status) != 0) {
            error_ = errno;
            if (file >= 0)
                close(file);
            return;
        }
        size_ = static_cast<size_t>(status.st_size);
        void* bytes = size_ ? mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0) : MAP_FAILED;
        error_ = size_ ? errno : EINVAL;
        close(file);
        if (bytes != MAP_FAILED)
            bytes_ = static_cast<uint8_t*>(bytes);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (bytes_)
            munmap(bytes_, size_);
    }

    std::span<uint8_t> Bytes() const { return bytes_ ? std::span(bytes_, size_) : std::span<uint8_t>(); }
    /// Why the file could not be mapped.
    int Error() const { return error_; }

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    int error_ = 0;
};

/// The bytes of the file that are loaded at `address`, at least `length` of them, or null.
uint8_t* Loaded(std::span<uint8_t> file, std::span<const Elf64_Phdr> segments, uint64_t address, uint64_t length) {
    for (const Elf64_Phdr& segment : segments)
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz &&
            segment.p_filesz - (address - segment.p_vaddr) >= length &&
            segment.p_offset + (address - segment.p_vaddr) + length <= file.size())
            return file.data() + segment.p_offset + (address - segment.p_vaddr);
    return nullptr;
}

/// Drops the empty entries; returns how many, or -1 with a message where the file is not one it can read.
int DropEmptyEntries(std::span<uint8_t> file, const char* path) {
    auto refuse = [path](const char* why) {
        std::fprintf(stderr, "unwind_entries: %s: %s\n", path, why);
        return -1;
    };
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64 || file[EI_DATA] != ELFDATA2LSB)
        return refuse("not a 64-bit little-endian ELF file");
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > file.size() ||
        (file.size() - header.e_phoff) / sizeof(Elf64_Phdr) < header.e_phnum)
        return refuse("its program headers lie outside it");
    std::span<const Elf64_Phdr> segments(reinterpret_cast<const Elf64_Phdr*>(file.data() + header.e_phoff),
                                         header.e_phnum);
    const Elf64_Phdr* table_segment = nullptr;
    for (const Elf64_Phdr& segment : segments)
        if (segment.p_type == PT_GNU_EH_FRAME)
            table_segment = &segment;
    if (!table_segment)
        return 0;
    const uint64_t table_address = table_segment->p_vaddr;
    uint8_t* const table = Loaded(file, segments, table_address, table_segment->p_filesz);
    // Version 1, a 4-byte count (0x03) and pairs of 4-byte signed offsets from the table's start (0x3b), as the
    // linkers write it.
    if (!table || table_segment->p_filesz < 12 || table[0] != 1 || table[2] != 0x03 || table[3] != 0x3b)
        return refuse("its search table of unwind entries is not of the form expected");
    const int32_t count = ReadInt(table + 8);
    if (count < 0 || static_cast<uint64_t>(count) > (table_segment->p_filesz - 12) / 8)
        return refuse("its search table of unwind entries is longer than its segment");

    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t start = ReadInt(table + 12 + 8 * i);
        const int32_t entry = ReadInt(table + 16 + 8 * i);
        // An entry begins with its length, the offset of its common part, a 4-byte offset from where it stands to
        // the code it covers, and the code's 4-byte length: it is dropped only where it reads so, consistently
        // with the table.
        const uint8_t* fields = Loaded(file, segments, table_address + entry, 16);
        const bool empty = fields && static_cast<int64_t>(entry) + 8 + ReadInt(fields + 8) == start &&
                           ReadInt(fields) >= 12 && ReadInt(fields + 12) == 0;
        if (empty)
            continue;
        WriteInt(table + 12 + 8 * kept, start);
        WriteInt(table + 16 + 8 * kept, entry);
        ++kept;
    }
    WriteInt(table + 8, kept);
    std::memset(table + 12 + 8 * kept, 0, 8 * static_cast<size_t>(count - kept));
    return count - kept;
}

/// Writes the file's pages out and drops them from the system's cache. The linker and this tool leave them there in
/// large blocks, which the system maps whole into every process that touches one of their pages: a run of the command
/// right after a build held 27 MB for its help where 15 once the pages were read back as the runs need them.
void LetPagesGo(const char* path) {
    const int file = open(path, O_RDONLY);
    if (file < 0)
        return;
    if (fdatasync(file) == 0)
        posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    close(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: unwind_entries FILE\n");
        return 2;
    }
    int dropped = 0;
    {
        MappedFile file(argv[1]);
        if (file.Bytes().empty()) {
            std::fprintf(stderr, "unwind_entries: %s: %s\n", argv[1], std::strerror(file.Error()));
            return 1;
        }
        dropped = DropEmptyEntries(file.Bytes(), argv[1]);
    }
    LetPagesGo(argv[1]);
    return dropped < 0 ? 1 : 0;
}
