#include "host/expression/python_calculator.h"

#include <dlfcn.h>

#include "host/expression/python/module.h"
#include "platform/error.h"
#include "platform/module_path.h"

namespace kessaline {
namespace {

const python::Module& LoadModule() {
    // The module lies beside Kessaline's libraries, of which the platform's holds `LoadModuleEntry` wherever this code
    // is linked. Its symbols are made global, for Python's own extension modules.
    const auto file =
        ModulePath(reinterpret_cast<const void*>(&LoadModuleEntry)).replace_filename("libkessaline_python.so");
    void* const library = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    const void* const module = library ? dlsym(library, "c_kessalinePythonModule") : nullptr;
    if (!module)
        throw Error(Format("Python cannot be loaded: {}. Install the package libpython3, or use VB.", LoaderFailure()));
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
