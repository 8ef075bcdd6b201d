/*
 * Keeps the reference counts of the library's objects and answers the interfaces they share.
 * `IKAVOInternalUnknown` has no count of its own: its three calls go to the `Internal` methods of
 * its owner. The rarer interfaces are answered with a new tear-off, which counts its own
 * references but holds a single one on the owner, so the owner outlives it. The constructor and
 * destructor of `Unknown` keep `ModuleLockCount` in step with the live objects.
 */
#include "server/unknown.h"

#include <new>

#include "platform/error.h"
#include "platform/settings.h"

namespace kessaline {

std::atomic<int32_t> ModuleLockCount = 0;

namespace {

/// An interface that is seldom asked for, and so lives in a small object of its own that holds its owner.
template <class Interface>
class TearOff : public Interface {
public:
    explicit TearOff(Unknown& owner) : m_owner(owner) { m_owner.InternalAddRef(); }
    virtual ~TearOff() { m_owner.InternalRelease(); }

    // The owner answers, so asking a tear-off for `IUnknown` gives the owner's identity, and
    // asking it for its own interface makes another tear-off.
    HRESULT QueryInterface(const Guid& iid, void** object) final { return m_owner.InternalQueryInterface(iid, object); }
    uint32_t AddRef() final { return ++m_references; }
    uint32_t Release() final {
        const uint32_t left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    Unknown& m_owner;

private:
    // The first reference is the caller's, which is why `CreateTearOff` adds none.
    std::atomic<uint32_t> m_references = 1;
};

class ErrorInfoImpl final : public TearOff<ISupportErrorInfo> {
public:
    using TearOff::TearOff;

    HRESULT InterfaceSupportsErrorInfo(const Guid&) override { return S_OK; }
};

class ClassIDImpl final : public TearOff<IClassID> {
public:
    using TearOff::TearOff;

    HRESULT GetClassID(Guid* classId) override {
        if (!classId)
            return E_POINTER;
        *classId = m_owner.GetClassID();
        return S_OK;
    }

    HRESULT GetProgID(String* progId) override {
        if (!progId)
            return E_POINTER;
        try {
            const auto registered = ProgIDFromCLSID(Settings::Read(Settings::Root::Classes), m_owner.GetClassID());
            if (!registered)
                return REGDB_E_CLASSNOTREG;
            *progId = *registered;
            return S_OK;
        } catch (const std::exception&) {
            return E_FAIL;
        }
    }
};

template <class Implementation>
HRESULT CreateTearOff(Unknown& owner, void*& object) {
    object = static_cast<IUnknown*>(new (std::nothrow) Implementation(owner));
    return object ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT IKAVOInternalUnknown::QueryInterface(const Guid& iid, void** object) {
    return m_owner.InternalQueryInterface(iid, object);
}

uint32_t IKAVOInternalUnknown::AddRef() {
    return m_owner.InternalAddRef();
}

uint32_t IKAVOInternalUnknown::Release() {
    return m_owner.InternalRelease();
}

Unknown::Unknown() {
    ++ModuleLockCount;
}

Unknown::~Unknown() {
    --ModuleLockCount;
}

HRESULT Unknown::InternalQueryInterface(const Guid& iid, void** object) {
    if (!object)
        return E_POINTER;
    if (iid == IUnknown::c_iid) {
        *object = static_cast<IUnknown*>(&m_identity);
        // The reference is counted on this object, since `m_identity` is a member that lives and
        // dies with it.
        InternalAddRef();
        return S_OK;
    }
    if (iid == ISupportErrorInfo::c_iid && SupportsErrorInfo())
        return CreateTearOff<ErrorInfoImpl>(*this, *object);
    if (iid == IClassID::c_iid)
        return CreateTearOff<ClassIDImpl>(*this, *object);
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t Unknown::InternalRelease() {
    const uint32_t left = --m_references;
    if (left == 0) {
        // Must come before `delete`: from `~Unknown` a virtual call would no longer reach the
        // override of a derived class.
        FinalRelease();
        delete this;
    }
    // Returns the local copy, because `m_references` is gone once the object is deleted.
    return left;
}

}  // namespace kessaline
