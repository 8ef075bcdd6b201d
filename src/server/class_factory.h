#pragma once

#include "host/framework/toolbox.h"
#include "server/component_class.h"
#include "server/unknown.h"

namespace kessaline {

/// All of a class factory that does not depend on the class. A factory does not count in `ModuleLockCount`.
class ClassFactoryBase : public IClassFactory {
public:
    HRESULT QueryInterface(const Guid& iid, void** object) override;
    uint32_t AddRef() final;
    uint32_t Release() final;

    /// A constructor that throws gives E_OUTOFMEMORY or E_FAIL.
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) final;
    HRESULT LockServer(bool lock) final;

protected:
    virtual ~ClassFactoryBase() = default;

private:
    virtual Unknown* Construct() const = 0;

    std::atomic<uint32_t> m_references = 1;
};

template <class T>
class ClassFactory final : public ClassFactoryBase {
    Unknown* Construct() const override { return new T; }
};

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
const ComponentClass& ClassOf() {
    static const ComponentClass componentClass{DescriptionOf<T>(), MakeRef<ClassFactory<T>>()};
    return componentClass;
}

}  // namespace kessaline
