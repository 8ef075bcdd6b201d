#include "platform/module_path.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <new>

#include <dlfcn.h>

#include "platform/error.h"

namespace kessaline {

std::filesystem::path ModulePath(const void* address) {
    Dl_info module{};
    if (!dladdr(address, &module))
        throw Error("Cannot tell where Kessaline is installed.");
    return std::filesystem::absolute(module.dli_fname).lexically_normal();
}

std::string LoaderFailure() {
    const char* const said = dlerror();
    std::string text = said ? said : "the library cannot be loaded";
    // Under a limit of the address space, mapping the library's segments fails; the loader then says so, with or
    // without the system's words for the want of memory, whereas a file that may not be mapped names its cause.
    std::string lower = text;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::string_view c_mapping = "failed to map segment from shared object";
    const size_t mapping = lower.find(c_mapping);
    const bool mappingFailed = mapping != std::string::npos && (mapping + c_mapping.size() == lower.size() ||
                                                                lower.find("memory", mapping) != std::string::npos);
    if (mappingFailed || lower.find("cannot allocate memory") != std::string::npos ||
        lower.find("out of memory") != std::string::npos ||
        lower.find("cannot map zero-fill pages") != std::string::npos)
        throw std::bad_alloc();
    return text;
}

namespace {

/// Opens the libraries that the build listed beside `library`, each after those that it needs, so that each finds its
/// names among its own few: opened with its whole tree, a library that lies deep in it, as GEOS in GDAL's, would have
/// each of its names looked up along the hundred libraries in front of it, which took a fifth of the start of every
/// run that reads a raster. A library that cannot be opened by itself is left to the loading of `library`, which
/// reports what is missing.
void OpenDependenciesFirst(const std::filesystem::path& library) {
    std::ifstream list(library.string() + ".load-order");
    for (std::string name; std::getline(list, name);) {
        if (!name.empty() && !dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL))
            dlerror();
    }
}

}  // namespace

void* LoadModuleEntry(std::string_view name, const char* entry, std::string_view what) {
    const std::filesystem::path library =
        ModulePath(reinterpret_cast<const void*>(&LoadModuleEntry)).replace_filename(name);
    OpenDependenciesFirst(library);
    void* const handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    void* const address = handle ? dlsym(handle, entry) : nullptr;
    if (!address)
        throw Error(Format("The support for {} is not installed properly: {}. Install Kessaline again.", what,
                           LoaderFailure()));
    return address;
}

}  // namespace kessaline
