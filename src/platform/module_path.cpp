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

}  // namespace kessaline
