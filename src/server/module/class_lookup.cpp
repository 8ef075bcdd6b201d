/*
 * Answers the module's entry points from one object map: class objects are found through a hash
 * index and descriptions through a list, both filled once in the constructor. Category rows enter
 * neither. After that the object is only read, apart from the calls made on the factories.
 */
#include "server/module/class_lookup.h"

#include <cstring>

#include "server/unknown.h"

namespace kessaline {

size_t ClassObjectLookup::FirstWord::operator()(const Guid& id) const {
    uint32_t word = 0;
    std::memcpy(&word, id.bytes.data(), sizeof word);
    return word;
}

ClassObjectLookup::ClassObjectLookup(std::vector<ObjectMapRow> rows)
    : m_rows(std::move(rows)), m_factories(2 * m_rows.size()) {
    for (const ObjectMapRow& row : m_rows) {
        if (row.IsCategory())
            continue;
        m_classes.push_back(row.description);
        // The index borrows the pointer; the row in `m_rows` keeps the factory alive. Of two rows
        // with one class identifier, `emplace` keeps the first.
        m_factories.emplace(row.description.classId, row.factory.Get());
    }
}

HRESULT ClassObjectLookup::GetClassObject(const Guid& classId, const Guid& iid, void** object) const {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const auto found = m_factories.find(classId);
    return found == m_factories.end() ? CLASS_E_CLASSNOTAVAILABLE : found->second->QueryInterface(iid, object);
}

HRESULT ClassObjectLookup::DescribeClass(size_t index, ClassDescription* description) const {
    if (!description)
        return E_POINTER;
    if (index >= m_classes.size())
        return S_FALSE;
    *description = m_classes[index];
    return S_OK;
}

HRESULT ClassObjectLookup::CanUnloadNow() const {
    for (const ObjectMapRow& row : m_rows) {
        if (!row.notifyUnload)
            continue;
        if (const auto listener = row.factory.As<IModuleUnloadNotify>())
            listener->NotifyUnload();
    }
    // Read after the notifications, so what a factory releases in them can still change the
    // answer.
    return ModuleLockCount > 0 ? S_FALSE : S_OK;
}

}  // namespace kessaline
