#include <cstring>
#include <fstream>
#include <regex>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <link.h>

#include "platform/string.h"

// The C++ runtime's own lookup of a code address in the unwind tables: the one that a throw makes for every frame.
struct UnwindBases {
    void* text;
    void* data;
    void* function;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, UnwindBases* bases);

namespace kessaline {
namespace {

const std::filesystem::path c_libraries =
    std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib";

struct Unfound {
    String library;
    std::vector<String> functions;
};

int32_t ReadInt(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

struct Entry {
    const uint8_t* start;
    int32_t length;
    const uint8_t* fde;
};

String Name(const uint8_t* code, uintptr_t base) {
    Dl_info symbol{};
    dladdr(code, &symbol);
    return symbol.dli_sname && symbol.dli_saddr == code
               ? String(symbol.dli_sname)
               : Format("the code at offset {:#x}", static_cast<int64_t>(reinterpret_cast<uintptr_t>(code) - base));
}

/// Looks each function that a loaded library's search table lists up as a throw would, and gathers those whose entry
/// the lookup does not find: a throw from any of them, or through it, would end the process instead of being caught.
/// Gathers too those that an entry covering no code lies in: which of the two a lookup finds depends on the order of
/// the entries, which the layout decides, so that the next change of the code may hide them.
int Check(dl_phdr_info* info, size_t, void* data) {
    auto& unfound = *static_cast<std::vector<Unfound>*>(data);
    const bool program = *info->dlpi_name == '\0';
    const std::filesystem::path library =
        program ? std::filesystem::canonical("/proc/self/exe") : std::filesystem::weakly_canonical(info->dlpi_name);
    if (!program && library.parent_path() != c_libraries)
        return 0;
    const uint8_t* table = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_GNU_EH_FRAME)
            table = reinterpret_cast<const uint8_t*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    Unfound& entry = unfound.emplace_back(Unfound{library.filename().string(), {}});
    // Version 1, a 4-byte count (0x03), and pairs of 4-byte signed offsets from the table's start (0x3b), sorted by
    // the start of the code that each entry covers, as the linkers write it.
    if (!table || table[0] != 1 || table[2] != 0x03 || table[3] != 0x3b) {
        entry.functions.push_back("(no search table of the form expected)");
        return 0;
    }
    const int32_t count = ReadInt(table + 8);
    std::vector<Entry> covering, empty;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* start = table + ReadInt(table + 12 + 8 * i);
        const uint8_t* fde = table + ReadInt(table + 16 + 8 * i);
        // Each entry's start and length, which the compilers write as a 4-byte offset from where it is and a length.
        if (fde + 8 + ReadInt(fde + 8) != start) {
            entry.functions.push_back(Format("(entry {} does not start where the table says)", i));
            continue;
        }
        const int32_t length = ReadInt(fde + 12);
        (length == 0 ? empty : covering).push_back(Entry{start, length, fde});
    }
    for (const Entry& function : covering) {
        UnwindBases bases{};
        if (_Unwind_Find_FDE(const_cast<uint8_t*>(function.start), &bases) != function.fde)
            entry.functions.push_back(Name(function.start, info->dlpi_addr));
    }
    // The table is sorted by start, so the entry that could cover an empty one's start is the last to start at or
    // before it.
    for (const Entry& nothing : empty) {
        auto after = std::ranges::upper_bound(covering, nothing.start, {}, &Entry::start);
        if (after != covering.begin() && nothing.start < std::prev(after)->start + std::prev(after)->length)
            entry.functions.push_back(Name(std::prev(after)->start, info->dlpi_addr) + " (behind an empty entry)");
    }
    if (entry.functions.empty())
        unfound.pop_back();
    return 0;
}

/// Loads every library of the build, as the runs that need them do.
void LoadEveryLibrary() {
    int loaded = 0;
    for (const auto& file : std::filesystem::directory_iterator(c_libraries))
        if (file.path().extension() == ".so")
            loaded += dlopen(file.path().c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr;
    ASSERT_GT(loaded, 10);
}

TEST(UnwindTables, AThrowFindsEveryFunctionOfTheLibraries) {
    ASSERT_NO_FATAL_FAILURE(LoadEveryLibrary());
    std::vector<Unfound> unfound;
    dl_iterate_phdr(Check, &unfound);
    for (const Unfound& library : unfound)
        ADD_FAILURE()
            << library.library << ": a throw from or through " << testing::PrintToString(library.functions)
            << " would end the process, or may as the code changes: its search table lists an entry that covers no"
               " code at an address of theirs";
}

/// The most bytes of its own thread variables that a library may have: every thread of every run, the task
/// library's workers among them, gets a copy of those of the libraries that the program stands on as it starts, and
/// one of each library loaded later as it first uses them. Larger tables belong to the threads that use them.
constexpr size_t c_mostBytes = 4096;

struct Library {
    String name;
    size_t bytes;
};

int Gather(dl_phdr_info* info, size_t, void* data) {
    auto& libraries = *static_cast<std::vector<Library>*>(data);
    const std::filesystem::path library = *info->dlpi_name == '\0' ? std::filesystem::canonical("/proc/self/exe")
                                                                   : std::filesystem::weakly_canonical(info->dlpi_name);
    if (library.parent_path() != c_libraries)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_TLS)
            libraries.push_back({library.filename().string(), info->dlpi_phdr[i].p_memsz});
    return 0;
}

TEST(ThreadVariables, EveryLibraryGivesEachThreadFewBytesOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(LoadEveryLibrary());
    std::vector<Library> libraries;
    dl_iterate_phdr(Gather, &libraries);
    ASSERT_FALSE(libraries.empty());
    for (const Library& library : libraries)
        EXPECT_LE(library.bytes, c_mostBytes) << library.name << " gives every thread " << library.bytes
                                              << " bytes of thread variables as the thread starts or first uses it";
}

/// A linked library's or program's file, with its sections by name.
class LinkedFile {
public:
    explicit LinkedFile(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(file), {});
        if (m_bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(m_bytes.data(), ELFMAG, SELFMAG) != 0)
            throw std::runtime_error(path.string() + " is no ELF file");
        const auto& header = At<Elf64_Ehdr>(0);
        for (int i = 0; i < header.e_shnum; ++i)
            m_sections.push_back(At<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr)));
    }

    const Elf64_Shdr* Section(std::string_view name) const {
        const Elf64_Shdr& names = m_sections[At<Elf64_Ehdr>(0).e_shstrndx];
        for (const Elf64_Shdr& section : m_sections)
            if (name == &m_bytes[names.sh_offset + section.sh_name])
                return &section;
        return nullptr;
    }

    template <class Entry>
    std::span<const Entry> Entries(const Elf64_Shdr* section) const {
        if (!section || section->sh_type == SHT_NOBITS)
            return {};
        return {reinterpret_cast<const Entry*>(&m_bytes[section->sh_offset]), section->sh_size / sizeof(Entry)};
    }

    /// The names of a symbol table that the file defines, with their values.
    std::vector<std::pair<String, const Elf64_Sym*>> Defined(std::string_view table, std::string_view strings) const {
        std::vector<std::pair<String, const Elf64_Sym*>> defined;
        const Elf64_Shdr* names = Section(strings);
        for (const Elf64_Sym& symbol : Entries<Elf64_Sym>(Section(table)))
            if (symbol.st_shndx != SHN_UNDEF && symbol.st_name != 0)
                defined.emplace_back(&m_bytes[names->sh_offset + symbol.st_name], &symbol);
        return defined;
    }

    /// The names that the file takes from other libraries.
    std::set<String> Undefined() const {
        std::set<String> undefined;
        const Elf64_Shdr* names = Section(".dynstr");
        for (const Elf64_Sym& symbol : Entries<Elf64_Sym>(Section(".dynsym")))
            if (symbol.st_shndx == SHN_UNDEF && symbol.st_name != 0)
                undefined.emplace(&m_bytes[names->sh_offset + symbol.st_name]);
        return undefined;
    }

    /// The names of the libraries that the file needs, in the order that the loader opens them.
    std::vector<String> Needed() const {
        std::vector<String> needed;
        const Elf64_Shdr* names = Section(".dynstr");
        for (const Elf64_Dyn& entry : Entries<Elf64_Dyn>(Section(".dynamic")))
            if (entry.d_tag == DT_NEEDED)
                needed.emplace_back(&m_bytes[names->sh_offset + entry.d_un.d_val]);
        return needed;
    }

    const std::vector<Elf64_Shdr>& Sections() const { return m_sections; }

private:
    template <class Type>
    const Type& At(size_t offset) const {
        return *reinterpret_cast<const Type*>(&m_bytes[offset]);
    }

    std::vector<char> m_bytes;
    std::vector<Elf64_Shdr> m_sections;
};

std::vector<std::filesystem::path> LinkedFiles() {
    std::vector<std::filesystem::path> files{std::filesystem::canonical("/proc/self/exe"),
                                             c_libraries.parent_path() / "libexec" / "kessaline"};
    for (const auto& file : std::filesystem::directory_iterator(c_libraries))
        if (file.path().extension() == ".so")
            files.push_back(file.path());
    return files;
}

// A relocation that only adds the load address takes 24 bytes where it stands alone, and 8 bytes cover up to 63 of
// them packed; the loader reads them all at every start.
TEST(LinkedLibraries, PackTheRelocationsThatOnlyAddTheLoadAddress) {
    for (const auto& path : LinkedFiles()) {
        const LinkedFile file(path);
        const auto relocations = file.Entries<Elf64_Rela>(file.Section(".rela.dyn"));
        const auto alone = std::ranges::count_if(
            relocations, [](const Elf64_Rela& each) { return ELF64_R_TYPE(each.r_info) == R_X86_64_RELATIVE; });
        EXPECT_EQ(alone, 0) << path.filename() << " has " << alone << " relocations of the load address unpacked";
        EXPECT_NE(file.Section(".relr.dyn"), nullptr) << path.filename() << " packs no relocations";
    }
}

// Every run of a tool loads each library of ours that the tool library needs, and each library brings pages of its
// own beyond the code that the run executes: its table of names, its relocated data, the partly used pages at the ends
// of its segments. A layer that the tool library alone links is a part of it; one stands apart where a module loaded
// on first use or the command links it too.
TEST(LinkedLibraries, NoLayerStandsApartThatTheToolLibraryAloneNeeds) {
    const std::filesystem::path tools = c_libraries / "libkessaline.so";
    std::set<String> neededByOthers;
    for (const auto& path : LinkedFiles())
        if (path != tools && path != std::filesystem::canonical("/proc/self/exe"))
            for (const String& library : LinkedFile(path).Needed())
                neededByOthers.insert(library);
    std::vector<String> apart;
    for (const String& library : LinkedFile(tools).Needed())
        if (library.starts_with("libkessaline_") && !neededByOthers.contains(library))
            apart.push_back(library);
    EXPECT_THAT(apart, testing::IsEmpty()) << "the tool library alone needs them";
}

// Hosts reach the tools only through the entry points; every other name the library binds to itself as it is linked,
// and a table of them would only be read by the loader at every start.
TEST(LinkedLibraries, TheToolLibraryExportsItsEntryPointsAlone) {
    const LinkedFile file(c_libraries / "libkessaline.so");
    std::set<String> exported;
    for (const auto& [name, symbol] : file.Defined(".dynsym", ".dynstr"))
        exported.insert(name);
    EXPECT_THAT(exported, testing::UnorderedElementsAre("DllGetClassObject", "DllCanUnloadNow", "kavoDllDescribeClass",
                                                        "kavoDllRegisterServer", "kavoDllUnregisterServer",
                                                        "DllRegisterServer", "DllUnregisterServer"));
}

/// A name as the source spells it, without the words that the compiler puts ahead of a vtable's, a type
/// description's or a thunk's.
String Demangled(const String& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    String demangled = status == 0 ? String(text.get()) : name;
    // Those of a class's own tables, as if they were its members.
    for (const char* prefix : {"vtable for ", "typeinfo name for ", "typeinfo for ", "VTT for "})
        if (demangled.starts_with(prefix))
            return demangled.substr(std::strlen(prefix)) + "::";
    for (const char* prefix : {"non-virtual thunk to ", "virtual thunk to ", "guard variable for "})
        if (demangled.starts_with(prefix))
            return demangled.substr(std::strlen(prefix));
    return demangled;
}

/// A demangled name up to its parameters, without the tags of the library's versions of a type.
String Qualified(const String& name) {
    String qualified;
    int depth = 0;
    for (const char c : name) {
        if (c == '(' && depth == 0)
            break;
        depth += c == '<' ? 1 : c == '>' ? -1 : 0;
        qualified += c;
    }
    for (size_t tag; (tag = qualified.find("[abi:")) != String::npos;)
        qualified.erase(tag, qualified.find(']', tag) + 1 - tag);
    return qualified;
}

/// The classes that a name lies in, from the outermost: each scope whose name begins with a capital, as the
/// names of classes do and those of namespaces do not.
std::vector<String> Classes(const String& qualified) {
    std::vector<String> classes;
    int depth = 0;
    for (size_t i = 0; i + 1 < qualified.size(); ++i) {
        depth += qualified[i] == '<' ? 1 : qualified[i] == '>' ? -1 : 0;
        if (depth == 0 && qualified.compare(i, 2, "::") == 0) {
            const size_t start = qualified.rfind("::", i - 1);
            const char first = qualified[start == String::npos ? 0 : start + 2];
            if (std::isupper(static_cast<unsigned char>(first)))
                classes.push_back(qualified.substr(0, i));
        }
    }
    return classes;
}

// The loader reads the data layer's table of names as it binds each reference of the other libraries to it: the
// layer exports what another library, the command or a test program takes alone, each class whole and each function
// with its overloads (src/host/data/exports.map).
TEST(LinkedLibraries, TheDataLayerExportsOnlyWhatOthersTake) {
    const std::filesystem::path data = c_libraries / "libkessaline_data.so";
    const std::filesystem::path build = c_libraries.parent_path();
    std::vector<std::filesystem::path> users = LinkedFiles();
    for (const std::filesystem::path& folder : {build, build / "tests"})
        for (const auto& file : std::filesystem::directory_iterator(folder))
            if (file.is_regular_file() &&
                (file.status().permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none)
                users.push_back(file.path());
    // Each test program that the tests run must be there to say what it takes.
    std::ifstream tests(build / "tests" / "CTestTestfile.cmake");
    const String listed(std::istreambuf_iterator<char>(tests), {});
    const std::regex c_program(R"re(/tests/(test_\w+))re");
    for (auto match = std::sregex_iterator(listed.begin(), listed.end(), c_program); match != std::sregex_iterator();
         ++match)
        if (!std::filesystem::exists(build / "tests" / (*match)[1].str()))
            GTEST_SKIP() << (*match)[1].str() << " is not built, and may take names of the data layer";
    std::set<String> taken, functions, classes;
    for (const std::filesystem::path& user : users) {
        if (user == data)
            continue;
        std::unique_ptr<LinkedFile> file;
        try {
            file = std::make_unique<LinkedFile>(user);
        } catch (const std::runtime_error&) {
            continue;
        }
        for (const String& name : file->Undefined()) {
            taken.insert(name);
            const String qualified = Qualified(Demangled(name));
            functions.insert(qualified);
            for (const String& each : Classes(qualified))
                classes.insert(each);
        }
    }
    std::vector<String> untaken;
    for (const auto& [name, symbol] : LinkedFile(data).Defined(".dynsym", ".dynstr")) {
        const String qualified = Qualified(Demangled(name));
        const std::vector<String> within = Classes(qualified);
        // A name of C stands in for a library's own, which other libraries take by it.
        if (!name.starts_with("_Z"))
            continue;
        if (!taken.contains(name) && !functions.contains(qualified) &&
            std::ranges::none_of(within, [&](const String& each) { return classes.contains(each); }))
            untaken.push_back(Demangled(name));
    }
    // The fuzz target, built with the sanitizers alone, takes a few names that no other program does.
    EXPECT_LE(untaken.size(), 16U) << "the data layer exports names that nothing takes: "
                                   << testing::PrintToString(untaken);
}

/// A function's name without the prefix of a thunk that adjusts `this` for it, which lies beside the function in the
/// function's own section: the two go where either is listed.
String WithoutThunk(const String& name) {
    static const std::regex c_thunk("^_ZT(h|v)n?[0-9]+_(n?[0-9]+_)?");
    return std::regex_replace(name, c_thunk, "_Z");
}

// A page of code that a run touches comes with the 64 KiB around it: the functions that typical runs execute lie
// together at the start of the code of the tool library and of each layer that every run stands on, ahead of every
// function that none of them executes.
TEST(LinkedLibraries, LayTheFunctionsThatRunsExecuteAheadOfTheRest) {
    std::set<String> listed, beside;
    std::ifstream order(KESSALINE_CODE_ORDER);
    for (String name; std::getline(order, name);) {
        listed.insert(name);
        beside.insert(WithoutThunk(name));
    }
    ASSERT_GT(listed.size(), 1000U);
    for (const char* library : {"libkessaline_platform.so", "libkessaline_geometry.so", "libkessaline_data.so",
                                "libkessaline_framework.so", "libkessaline_gdal_formats.so", "libkessaline.so"}) {
        const std::filesystem::path path = c_libraries / library;
        const LinkedFile file(path);
        const Elf64_Shdr* text = file.Section(".text");
        ASSERT_NE(text, nullptr) << path.filename();
        const auto index = static_cast<size_t>(text - file.Sections().data());
        uint64_t lastListed = 0, firstOther = UINT64_MAX;
        String other;
        std::set<uint64_t> listedAt;
        const auto functions = file.Defined(".symtab", ".strtab");
        // A function of several versions for the processors is named at its resolver, which the loader runs.
        for (const auto& [name, symbol] : functions)
            if (symbol->st_shndx == index && listed.contains(name) &&
                (ELF64_ST_TYPE(symbol->st_info) == STT_FUNC || ELF64_ST_TYPE(symbol->st_info) == STT_GNU_IFUNC)) {
                lastListed = std::max(lastListed, symbol->st_value);
                listedAt.insert(symbol->st_value);
            }
        ASSERT_FALSE(listedAt.empty()) << path.filename() << " holds no function that typical runs execute";
        for (const auto& [name, symbol] : functions)
            if (symbol->st_shndx == index && ELF64_ST_TYPE(symbol->st_info) == STT_FUNC && symbol->st_size > 0 &&
                !beside.contains(WithoutThunk(name)) && !listedAt.contains(symbol->st_value) &&
                symbol->st_value < firstOther) {
                firstOther = symbol->st_value;
                other = name;
            }
        EXPECT_LT(lastListed, firstOther)
            << path.filename() << " lays " << other << ", which no typical run executes, among those that they do";
    }
}

}  // namespace
}  // namespace kessaline
