#pragma once

#include <utility>

#include "platform/guid.h"
#include "platform/hresult.h"

namespace kessaline {

/// The root of every component interface. Each interface derives from exactly one other and names itself in `c_iid`.
class IUnknown {
public:
    static constexpr Guid c_iid = "00000000-0000-0000-C000-000000000046"_guid;

    /// Stores the interface `iid` of this object with a reference added, or null with E_NOINTERFACE.
    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    /// Both return the new count; the object goes with its last reference.
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

/// Creates the objects of one class.
class IClassFactory : public IUnknown {
public:
    static constexpr Guid c_iid = "00000001-0000-0000-C000-000000000046"_guid;

    /// With an `outer` object, which aggregates the new one, only `IUnknown` may be asked for.
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
    /// Keeps the library loaded, as a live object would, until the matching call with false.
    virtual HRESULT LockServer(bool lock) = 0;
};

/// Owns one reference to a component, or none.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    /// Adds a reference of its own; see `Adopt` for an object that was just created.
    explicit Ref(T* object) : m_object(object) {
        if (m_object)
            m_object->AddRef();
    }
    Ref(const Ref& other) : Ref(other.m_object) {}
    Ref(Ref&& other) noexcept : m_object(other.Detach()) {}
    template <std::derived_from<T> U>
    Ref(Ref<U> other) : m_object(other.Detach()) {}
    ~Ref() {
        if (m_object)
            m_object->Release();
    }

    Ref& operator=(Ref other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    /// Takes over a reference that the caller holds.
    static Ref Adopt(T* object) {
        Ref ref;
        ref.m_object = object;
        return ref;
    }

    /// Hands the reference over to the caller.
    [[nodiscard]] T* Detach() { return std::exchange(m_object, nullptr); }

    /// Another interface of the same object; null when it has none such.
    template <class U>
    Ref<U> As() const {
        void* other = nullptr;
        if (!m_object || Failed(m_object->QueryInterface(U::c_iid, &other)))
            return nullptr;
        return Ref<U>::Adopt(static_cast<U*>(static_cast<IUnknown*>(other)));
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const Ref&) const = default;

private:
    T* m_object = nullptr;
};

/// Creates a component directly, without its class factory.
template <class T, class... Arguments>
Ref<T> MakeRef(Arguments&&... arguments) {
    return Ref<T>::Adopt(new T(std::forward<Arguments>(arguments)...));
}

}  // namespace kessaline
