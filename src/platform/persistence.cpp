/*
 * Copies an object by saving it to a memory stream and loading that into a new instance.
 */
#include "platform/persistence.h"

#include <sstream>

#include "platform/class_registry.h"
#include "platform/error.h"

namespace kessaline {

Ref<IUnknown> CloneObjectViaStream(const Ref<IUnknown>& object) {
    const auto original = object.As<IPersistStream>();
    if (!original)
        throw Error("The object cannot be copied, because it cannot be saved.", E_INVALIDARG);
    std::stringstream stream;
    const auto copy = AfCreateInstance<IPersistStream>(original->PersistedClass());
    // Passing `false` keeps the original marked as changed, since this stream is gone after the
    // copy.
    HRESULT status = original->Save(&stream, false);
    if (Succeeded(status))
        status = copy->Load(&stream);
    if (Failed(status))
        throw Error("The object could not be copied.", status);
    return copy.As<IUnknown>();
}

}  // namespace kessaline
