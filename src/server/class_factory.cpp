/*
 * Creates objects through COM's IClassFactory: a derived factory's Construct supplies the object,
 * and CreateInstance settles its outer object and its references before the caller sees it.
 */
#include "server/class_factory.h"

#include <new>

namespace kessaline {

HRESULT ClassFactoryBase::QueryInterface(const Guid& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid != IUnknown::c_iid && iid != IClassFactory::c_iid)
        return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

uint32_t ClassFactoryBase::AddRef() {
    return ++m_references;
}

uint32_t ClassFactoryBase::Release() {
    return --m_references;
}

HRESULT ClassFactoryBase::CreateInstance(IUnknown* outer, const Guid& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // COM lets an outer object ask only for the inner one's IUnknown, through which it then
    // controls it.
    if (outer && iid != IUnknown::c_iid)
        return CLASS_E_NOAGGREGATION;

    Unknown* created = nullptr;
    try {
        created = Construct();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    if (outer)
        created->m_controllingUnknown = outer;

    // On success only the reference given to the caller remains; on failure nobody holds the
    // object, so it is deleted here.
    const HRESULT status = created->InternalQueryInterface(iid, object);
    if (Succeeded(status))
        created->InternalRelease();
    else
        delete created;
    return status;
}

HRESULT ClassFactoryBase::LockServer(bool lock) {
    ModuleLockCount += lock ? 1 : -1;
    return S_OK;
}

}  // namespace kessaline
