#pragma once

#include <atomic>

#include "platform/unknown.h"

namespace kessaline {

/// Every object answers this: which class it is of.
class IClassID : public IUnknown {
public:
    static constexpr Guid c_iid = "9F9650F1-5F49-4041-BA0F-D10BAFF1D7BC"_guid;

    virtual HRESULT GetClassID(Guid* classId) = 0;
    /// "kavoGeoprocessing.GPAddField.1"; REGDB_E_CLASSNOTREG unless the library has been registered.
    virtual HRESULT GetProgID(String* progId) = 0;
};

/// Answered by the objects that name an error source (see `UnknownErrorBase`).
class ISupportErrorInfo : public IUnknown {
public:
    static constexpr Guid c_iid = "DF0B3D60-548F-101B-8E65-08002B2BD119"_guid;

    virtual HRESULT InterfaceSupportsErrorInfo(const Guid& iid) = 0;
};

/// The live objects of the library plus the locks on its factories; it may be unloaded while this is not above zero.
extern std::atomic<int32_t> ModuleLockCount;

/// A class that supports error information overrides these.
class UnknownErrorBase {
public:
    /// The name under which the class reports errors.
    virtual std::optional<StringView> SupportsErrorInfo() const { return std::nullopt; }
    virtual std::optional<StringView> GetErrorHelpFile() const { return std::nullopt; }

protected:
    ~UnknownErrorBase() = default;
};

class Unknown;

/// The identity of an object: its one `IUnknown` that never forwards to an object that aggregates it.
class IKAVOInternalUnknown final : public IUnknown {
public:
    explicit IKAVOInternalUnknown(Unknown& owner) : m_owner(owner) {}

    HRESULT QueryInterface(const Guid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

private:
    Unknown& m_owner;
};

/// The base of every object of the library: its reference count, its identity and the interfaces that all objects
/// share. A new object has one reference, which belongs to its creator. Classes derive from it through `Component`.
class Unknown : public UnknownErrorBase {
public:
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    /// Answers `IUnknown`, and `IClassID` and `ISupportErrorInfo` with a new tear-off that keeps this object alive.
    virtual HRESULT InternalQueryInterface(const Guid& iid, void** object);
    uint32_t InternalAddRef() { return ++m_references; }
    uint32_t InternalRelease();

    virtual StringView GetClassNameW() const { return "Unknown"; }
    /// The null identifier for a class that no factory creates.
    virtual Guid GetClassID() const { return {}; }

protected:
    Unknown();
    virtual ~Unknown();

    /// Runs when the last reference goes, while the object is still whole.
    virtual void FinalRelease() {}

    /// The object that aggregates this one, else its own identity.
    IUnknown& ControllingUnknown() const { return *m_controllingUnknown; }

private:
    friend class ClassFactoryBase;

    IKAVOInternalUnknown m_identity{*this};
    IUnknown* m_controllingUnknown = &m_identity;
    std::atomic<uint32_t> m_references = 1;
};

/// What a class that is not a tool declares as `static constexpr ClassInfo c_info`.
struct ClassInfo {
    StringView className;
    Guid classId;
};

/// Makes `Derived` a component that answers the interfaces of `Bases`. A base is an interface, or a class that
/// implements one and inherits its `c_iid`. `Derived::c_info` gives the `className` and the `classId`.
template <class Derived, class... Bases>
class Component : public Unknown, public Bases... {
public:
    HRESULT QueryInterface(const Guid& iid, void** object) final {
        return ControllingUnknown().QueryInterface(iid, object);
    }
    uint32_t AddRef() final { return ControllingUnknown().AddRef(); }
    uint32_t Release() final { return ControllingUnknown().Release(); }

    HRESULT InternalQueryInterface(const Guid& iid, void** object) override {
        if (object && (Answer<Bases>(iid, *object) || ...))
            return S_OK;
        return Unknown::InternalQueryInterface(iid, object);
    }

    StringView GetClassNameW() const final { return Derived::c_info.className; }
    Guid GetClassID() const final { return Derived::c_info.classId; }

protected:
    Component() = default;
    /// For a single base whose constructor takes arguments.
    template <class... Arguments>
    explicit Component(const Arguments&... arguments) : Bases(arguments...)... {}

private:
    template <class Base>
    bool Answer(const Guid& iid, void*& object) {
        if (iid != Base::c_iid)
            return false;
        object = static_cast<IUnknown*>(static_cast<Base*>(this));
        AddRef();
        return true;
    }
};

}  // namespace kessaline
