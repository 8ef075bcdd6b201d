#include "host/expression/python_calculator.h"

#include <dlfcn.h>

#include "host/expression/python/module.h"
#include "platform/error.h"

namespace kessaline {
namespace {

const python::Module& LoadModule() {
    // The module lies beside this library. Its symbols are made global, for Python's own extension modules.
    Dl_info self{};
    dladdr(reinterpret_cast<const void*>(&LoadModule), &self);
    const auto file = std::filesystem::path(self.dli_fname).replace_filename("libkessaline_python.so");
    void* const library = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    const void* const module = library ? dlsym(library, "c_kessalinePythonModule") : nullptr;
    if (!module)
        throw Error(Format("Python cannot be loaded: {}. Install the package libpython3, or use VB.", dlerror()));
    return *static_cast<const python::Module*>(module);
}

const python::Module& Python() {
    static const python::Module& module = LoadModule();
    return module;
}

}  // namespace

std::unique_ptr<PythonCalculator> CompilePython(const Calculation& calculation) {
    return Python().compile(calculation);
}

std::optional<String> CheckPythonCode(StringView codeBlock) {
    return Trim(codeBlock).empty() ? std::nullopt : Python().check(codeBlock);
}

}  // namespace kessaline
