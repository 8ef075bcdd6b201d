/*
 * Loads the tool library, reads its class list in the constructor, then answers lookups from that
 * list and makes objects through the library's entry points. Each entry point is looked up by name
 * at the call that uses it. Nothing changes the lists after construction, so a pointer from `Find`
 * holds as long as the registry.
 */
#include "platform/class_registry.h"

#include <algorithm>
#include <new>

#include <dlfcn.h>

#include "platform/error.h"
#include "platform/module_path.h"

namespace kessaline {

namespace {

constexpr char c_libraryName[] = "libkessaline.so";

// Tests for lack of memory first, since that status is a failure too and would otherwise become an
// `Error`.
void Check(HRESULT status, const Guid& classId) {
    if (status == E_OUTOFMEMORY)
        throw std::bad_alloc();
    if (Failed(status)) {
        throw Error(Format("Cannot create an object of the class {} (status {:#010x}).", classId.Text(),
                           static_cast<uint32_t>(status)),
                    status);
    }
}

}  // namespace

template <class Function>
Function* ClassRegistry::EntryPoint(const char* name) const {
    void* address = dlsym(m_library, name);
    if (!address)
        throw Error(Format("The tool library has no entry point {}. Install Kessaline again.", name));
    return reinterpret_cast<Function*>(address);
}

const ClassRegistry& ClassRegistry::Process() {
    // Made once even when threads race here; if the constructor throws, the next call tries again.
    static const ClassRegistry registry(ModulePath(c_libraryName).replace_filename(c_libraryName));
    return registry;
}

ClassRegistry::ClassRegistry(const std::filesystem::path& library) : m_library(dlopen(library.c_str(), RTLD_LAZY)) {
    if (!m_library)
        throw Error(Format("Cannot load the tool library: {}.", LoaderFailure()));
    const auto describe = EntryPoint<decltype(kavoDllDescribeClass)>("kavoDllDescribeClass");
    HRESULT status = S_OK;
    // The number of classes so far is the next index to ask for; a success other than `S_OK` ends
    // the list normally.
    for (ClassDescription description; (status = describe(m_classes.size(), &description)) == S_OK;) {
        m_classes.push_back(description);
        // A class that is no tool still adds an empty name, so that one index serves both lists.
        m_toolNames.push_back(description.IsTool() ? description.ToolName() : String());
    }
    // A list cut short would make the tools after it unknown.
    if (status == E_OUTOFMEMORY)
        throw std::bad_alloc();
    if (Failed(status))
        throw Error(
            Format("The tool library cannot list its classes (status {:#010x}).", static_cast<uint32_t>(status)),
            status);
}

const ClassDescription* ClassRegistry::Find(StringView name) const {
    for (size_t i = 0; i < m_classes.size(); ++i) {
        // Without the test for emptiness, an empty `name` would match a class that is no tool.
        if (EqualsNoCase(m_classes[i].className, name) ||
            (!m_toolNames[i].empty() && EqualsNoCase(m_toolNames[i], name)))
            return &m_classes[i];
    }
    return nullptr;
}

Ref<IClassFactory> ClassRegistry::ClassObject(const Guid& classId) const {
    const auto getClassObject = EntryPoint<decltype(DllGetClassObject)>("DllGetClassObject");
    void* factory = nullptr;
    Check(getClassObject(classId, IClassFactory::c_iid, &factory), classId);
    return Ref<IClassFactory>::Adopt(static_cast<IClassFactory*>(factory));
}

IUnknown* ClassRegistry::CreateInstance(const Guid& classId, const Guid& iid) const {
    void* object = nullptr;
    // The factory lives until this statement ends; the new object's reference passes to the caller
    // in a raw pointer.
    Check(ClassObject(classId)->CreateInstance(nullptr, iid, &object), classId);
    return static_cast<IUnknown*>(object);
}

bool ClassRegistry::CanUnloadNow() const {
    return EntryPoint<decltype(DllCanUnloadNow)>("DllCanUnloadNow")() == S_OK;
}

HRESULT ClassRegistry::RegisterServer() const {
    return EntryPoint<decltype(kavoDllRegisterServer)>("kavoDllRegisterServer")();
}

HRESULT ClassRegistry::UnregisterServer() const {
    return EntryPoint<decltype(kavoDllUnregisterServer)>("kavoDllUnregisterServer")();
}

}  // namespace kessaline
