// load_order LIBRARY OUTPUT: writes into OUTPUT, one a line, the names of the libraries that LIBRARY stands on and
// that a program does not load by itself, each after those that it needs.
//
// A library opened with its whole tree has every name of every library in the tree looked up along one list of them
// all, in the order of their distance from the root, so that a library deep in the tree probes up to a hundred others
// for each of its own names. `LoadModuleEntry` opens the libraries of this list one by one first, each of which then
// finds its own names and those of the libraries below it among a few.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

/// What the dynamic section of a library's file says: its own name and those of the libraries it needs.
struct Dependencies {
    std::string name;
    std::vector<std::string> needed;
};

/// A file's bytes, mapped for reading while it lives, or none where it cannot be read.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (file >= 0 && fstat(file, &status) == 0 && status.st_size > 0) {
            void* const bytes = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, file, 0);
            if (bytes != MAP_FAILED)
                m_bytes = {static_cast<const unsigned char*>(bytes), static_cast<size_t>(status.st_size)};
        }
        if (file >= 0)
            close(file);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (!m_bytes.empty())
            munmap(const_cast<unsigned char*>(m_bytes.data()), m_bytes.size());
    }

    std::span<const unsigned char> Bytes() const { return m_bytes; }

private:
    std::span<const unsigned char> m_bytes;
};

/// The section of `file` that `index` names, where it lies within the file.
const Elf64_Shdr* SectionAt(std::span<const unsigned char> file, const Elf64_Ehdr& header, size_t index) {
    if (index >= header.e_shnum)
        return nullptr;
    const auto* section = reinterpret_cast<const Elf64_Shdr*>(file.data() + header.e_shoff) + index;
    return section->sh_offset <= file.size() && section->sh_size <= file.size() - section->sh_offset ? section
                                                                                                      : nullptr;
}

/// The entries of the dynamic section of a 64-bit ELF file, or nothing where it has none that can be read.
std::optional<Dependencies> ReadDependencies(std::span<const unsigned char> file) {
    Elf64_Ehdr header;
    if (file.size() < sizeof header || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 || file[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    std::memcpy(&header, file.data(), sizeof header);
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > file.size() ||
        (file.size() - header.e_shoff) / sizeof(Elf64_Shdr) < header.e_shnum)
        return std::nullopt;
    for (size_t index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr* const dynamic = SectionAt(file, header, index);
        if (!dynamic || dynamic->sh_type != SHT_DYNAMIC)
            continue;
        const Elf64_Shdr* const strings = SectionAt(file, header, dynamic->sh_link);
        if (!strings)
            return std::nullopt;
        const auto text = [&](uint64_t offset) {
            const char* const first = reinterpret_cast<const char*>(file.data() + strings->sh_offset);
            return offset < strings->sh_size ? std::string(first + offset, strnlen(first + offset, strings->sh_size - offset))
                                             : std::string();
        };
        Dependencies result;
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic->sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file.data() + dynamic->sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED)
                result.needed.push_back(text(entry.d_un.d_val));
            else if (entry.d_tag == DT_SONAME)
                result.name = text(entry.d_un.d_val);
        }
        return result;
    }
    return std::nullopt;
}

std::optional<Dependencies> ReadDependencies(const std::string& path) {
    const MappedFile file(path);
    return ReadDependencies(file.Bytes());
}

/// The paths of the libraries that the process holds, the program's own entry and the kernel's left out.
std::vector<std::string> LoadedLibraries() {
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &paths);
    return paths;
}

std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: load_order LIBRARY OUTPUT\n");
        return 2;
    }
    const std::vector<std::string> before = LoadedLibraries();
    if (!dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL)) {
        std::fprintf(stderr, "load_order: %s\n", dlerror());
        return 1;
    }
    // Each library by the names that those needing it may give: its own, and that of its file.
    std::map<std::string, std::string> pathOf;
    std::map<std::string, Dependencies> byPath;
    for (const std::string& path : LoadedLibraries()) {
        std::optional<Dependencies> dependencies = ReadDependencies(path);
        if (!dependencies) {
            std::fprintf(stderr, "load_order: %s: its dynamic section cannot be read\n", path.c_str());
            return 1;
        }
        pathOf.emplace(FileName(path), path);
        if (!dependencies->name.empty())
            pathOf.emplace(dependencies->name, path);
        byPath[path] = std::move(*dependencies);
    }
    const std::optional<Dependencies> root = ReadDependencies(argv[1]);
    if (!root) {
        std::fprintf(stderr, "load_order: %s: its dynamic section cannot be read\n", argv[1]);
        return 1;
    }
    std::vector<std::string> order;
    std::set<std::string> visited(before.begin(), before.end());
    const auto visit = [&](const auto& self, const std::string& name) -> void {
        const auto found = pathOf.find(name);
        if (found == pathOf.end() || !visited.insert(found->second).second)
            return;
        for (const std::string& needed : byPath[found->second].needed)
            self(self, needed);
        order.push_back(name);
    };
    for (const std::string& needed : root->needed)
        visit(visit, needed);
    std::ofstream output(argv[2], std::ios::trunc);
    for (const std::string& name : order)
        output << name << '\n';
    output.close();
    if (!output) {
        std::fprintf(stderr, "load_order: %s cannot be written\n", argv[2]);
        return 1;
    }
    // Without the finalisers of the libraries it loaded, and of a sanitizer's leak check of them.
    std::fflush(nullptr);
    _exit(0);
}
