#include "platform/module_path.h"

#include <dlfcn.h>

#include "platform/error.h"

namespace kessaline {

std::filesystem::path ModulePath(const void* address) {
    Dl_info module{};
    if (!dladdr(address, &module))
        throw Error("Cannot tell where Kessaline is installed.");
    return std::filesystem::absolute(module.dli_fname).lexically_normal();
}

void* LoadModuleEntry(std::string_view name, const char* entry, std::string_view what) {
    const std::filesystem::path library =
        ModulePath(reinterpret_cast<const void*>(&LoadModuleEntry)).replace_filename(name);
    void* const handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    void* const address = handle ? dlsym(handle, entry) : nullptr;
    if (!address)
        throw Error(
            Format("The support for {} is not installed properly: {}. Install Kessaline again.", what, dlerror()));
    return address;
}

}  // namespace kessaline
