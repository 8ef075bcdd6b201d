#include "platform/entry_points.h"

#include <atomic>

#include "platform/debug_output.h"
#include "platform/module_path.h"
#include "server/module/class_lookup.h"
#include "server/module/registration.h"

namespace kessaline {

namespace {

std::atomic<bool> ModuleShuttingDown = false;

struct ShutdownGuard {
    ~ShutdownGuard() { ModuleShuttingDown = true; }
};

/// Runs `request` on the lookup, which is built on first use. While the library's static objects are being destroyed
/// there is no lookup any more, and the answer is `duringShutdown`.
template <class Request>
HRESULT WithLookup(HRESULT duringShutdown, Request request) {
    if (ModuleShuttingDown)
        return duringShutdown;
    try {
        static const ClassObjectLookup lookup(InitComObjectMap());
        static const ShutdownGuard guard;  // made after the lookup and its factories, so it goes before them
        return request(lookup);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

[[gnu::constructor]] void OnLoad() {
    OutputDebugString("Kessaline.DLL Initializing!\n");
}

[[gnu::destructor]] void OnUnload() {
    OutputDebugString("Kessaline.DLL Terminating!\n");
}

}  // namespace

HRESULT DllGetClassObject(const Guid& classId, const Guid& iid, void** object) {
    return WithLookup(CLASS_E_CLASSNOTAVAILABLE,
                      [&](const ClassObjectLookup& lookup) { return lookup.GetClassObject(classId, iid, object); });
}

HRESULT DllCanUnloadNow() {
    return WithLookup(S_OK, [](const ClassObjectLookup& lookup) { return lookup.CanUnloadNow(); });
}

HRESULT kavoDllDescribeClass(size_t index, ClassDescription* description) {
    return WithLookup(S_FALSE,
                      [&](const ClassObjectLookup& lookup) { return lookup.DescribeClass(index, description); });
}

HRESULT kavoDllRegisterServer() {
    return WithLookup(SELFREG_E_CLASS, [](const ClassObjectLookup& lookup) {
        return RegisterServer(lookup.Rows(), ModulePath(&ModuleShuttingDown).string());
    });
}

HRESULT kavoDllUnregisterServer() {
    return WithLookup(SELFREG_E_CLASS, [](const ClassObjectLookup& lookup) { return UnregisterServer(lookup.Rows()); });
}

HRESULT DllRegisterServer() {
    return S_OK;
}

HRESULT DllUnregisterServer() {
    return S_OK;
}

}  // namespace kessaline
