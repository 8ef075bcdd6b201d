#pragma once

#include <string>

#include "platform/unknown.h"

namespace kessaline {

/// What the tool library tells about one of its classes. The texts live as long as the library is loaded.
struct ClassDescription {
    Guid classId;
    StringView className;
    StringView title;    ///< empty unless the class is a tool
    StringView toolbox;  ///< likewise

    bool IsTool() const { return !title.empty(); }
    /// The name under which a tool is registered: its title without blanks and hyphens.
    String ToolName() const {
        String name(title);
        std::erase_if(name, [](char each) { return each == ' ' || each == '-'; });
        return name;
    }
};

/// The functions that libkessaline.so exports by name. A host looks them up; it does not link to them.
extern "C" {

/// The class factory of a class; CLASS_E_CLASSNOTAVAILABLE when the library has no such class or is being unloaded.
HRESULT DllGetClassObject(const Guid& classId, const Guid& iid, void** object);
/// S_OK when no object of the library is alive and no factory is locked, else S_FALSE.
HRESULT DllCanUnloadNow();
/// Describes the classes in the order of the object map; S_FALSE once `index` is past the last.
HRESULT kavoDllDescribeClass(size_t index, ClassDescription* description);

/// Record every class in the user's settings, and remove those records again.
HRESULT kavoDllRegisterServer();
HRESULT kavoDllUnregisterServer();
/// These two succeed and change nothing, so that a generic registration tool leaves the settings alone.
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}

}  // namespace kessaline
