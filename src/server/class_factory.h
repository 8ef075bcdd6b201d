#pragma once

#include "host/framework/toolbox.h"
#include "server/component_class.h"
#include "server/unknown.h"

namespace kessaline {

/// All of a class factory that does not depend on the class. A factory does not count in `ModuleLockCount`; it is
/// constant data of the library (`c_libraryFactory`), and its references count only for those who ask.
class ClassFactoryBase : public IClassFactory {
public:
    HRESULT QueryInterface(const Guid& iid, void** object) override;
    uint32_t AddRef() final;
    uint32_t Release() final;

    /// A constructor that throws gives E_OUTOFMEMORY or E_FAIL.
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) final;
    HRESULT LockServer(bool lock) final;

protected:
    ~ClassFactoryBase() = default;

private:
    virtual Unknown* Construct() const = 0;

    std::atomic<uint32_t> m_references = 1;
};

template <class T>
class ClassFactory final : public ClassFactoryBase {
    Unknown* Construct() const override { return new T; }
};

/// The factory of a class, which lasts as long as the library: it is laid out as the library is loaded, its count of
/// references is never its end, and nothing is left to run for it at exit.
template <class T>
constinit ClassFactory<T> c_libraryFactory;

/// What `T::c_info` says about a class; only that of a tool has a title and a toolbox.
template <class T>
constexpr ClassDescription DescriptionOf() {
    ClassDescription description{.classId = T::c_info.classId, .className = T::c_info.className};
    if constexpr (requires { T::c_info.toolbox; }) {
        description.title = T::c_info.title;
        description.toolbox = InfoOf(T::c_info.toolbox).name;
    }
    return description;
}

template <class T>
constinit const ClassRecord ClassRecordOf<T>::value = {DescriptionOf<T>(), &c_libraryFactory<T>};

/// A class and a reference to its factory.
template <class T>
ComponentClass ClassOf() {
    return {ClassRecordOf<T>::value.description, Ref<IClassFactory>(ClassRecordOf<T>::value.factory)};
}

}  // namespace kessaline
