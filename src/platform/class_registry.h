#pragma once

#include <filesystem>

#include "platform/entry_points.h"

namespace kessaline {

/// The classes of the tool library, reached only through its entry points. The runner, the tests and a tool that runs
/// another tool all create objects here. It needs no registration, never changes, and serves any thread.
class ClassRegistry {
public:
    /// The registry of libkessaline.so, which lies beside the host's own libraries and is loaded on first use.
    static const ClassRegistry& Process();

    /// Loads a library for the rest of the process; throws when it cannot be loaded.
    explicit ClassRegistry(const std::filesystem::path& library);

    /// In the order of the object map.
    std::span<const ClassDescription> Classes() const { return m_classes; }
    /// The tool name of each of `Classes`, empty for a class that is no tool.
    std::span<const String> ToolNames() const { return m_toolNames; }
    /// By class name ("GPExplode") or registered tool name ("MultipartToSinglepart"), in any case; null for neither.
    const ClassDescription* Find(StringView name) const;

    /// Throws when there is no such class.
    Ref<IClassFactory> ClassObject(const Guid& classId) const;
    /// The interface `iid` of a new object, with its one reference; throws when it cannot be had.
    [[nodiscard]] IUnknown* CreateInstance(const Guid& classId, const Guid& iid) const;

    /// Whether no object of the library is alive.
    bool CanUnloadNow() const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;

private:
    template <class Function>
    Function* EntryPoint(const char* name) const;

    void* m_library;
    std::vector<ClassDescription> m_classes;
    /// Made once, since a run looks names up several times.
    StringArray m_toolNames;
};

/// A new object of one of the library's classes; throws when there is no such class or it lacks the interface.
template <class Interface>
Ref<Interface> AfCreateInstance(const Guid& classId) {
    IUnknown* object = ClassRegistry::Process().CreateInstance(classId, Interface::c_iid);
    return Ref<Interface>::Adopt(static_cast<Interface*>(object));
}

}  // namespace kessaline
