#pragma once

#include <unordered_map>

#include "server/module/object_map.h"

namespace kessaline {

/// A class factory that keeps objects of its own implements this, to let go of them when the host wants to unload.
class IModuleUnloadNotify : public IUnknown {
public:
    static constexpr Guid c_iid = "932AB930-A190-11D1-8467-0000F875B9C6"_guid;

    virtual HRESULT NotifyUnload() = 0;
};

/// The object map with its index by class identifier. It never changes, so any thread may read it.
class ClassObjectLookup {
public:
    explicit ClassObjectLookup(std::vector<ObjectMapRow> rows);

    std::span<const ObjectMapRow> Rows() const { return m_rows; }

    HRESULT GetClassObject(const Guid& classId, const Guid& iid, void** object) const;
    /// Category rows are not counted.
    HRESULT DescribeClass(size_t index, ClassDescription* description) const;
    /// Notifies the factories that asked for it, then answers from `ModuleLockCount`.
    HRESULT CanUnloadNow() const;

private:
    /// Identifiers are random, so their first word is hash enough.
    struct FirstWord {
        size_t operator()(const Guid& id) const;
    };
    using ClassObjectHashTable = std::unordered_map<Guid, IClassFactory*, FirstWord>;

    std::vector<ObjectMapRow> m_rows;
    std::vector<ClassDescription> m_classes;
    ClassObjectHashTable m_factories;
};

}  // namespace kessaline
