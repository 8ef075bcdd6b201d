#include <mutex>
#include <set>

#include "host/data/fault_injection.h"
#include "host/data/workspace.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// How the table names the domain, in a field of its own or of a subtype; none when it does not.
std::optional<String> UseOf(const Table& table, StringView name, StringView domain) {
    for (const Field& field : table.GetFields()) {
        if (EqualsNoCase(field.domain, domain))
            return Format("the field {} of {}", field.name, name);
    }
    for (const Subtype& subtype : table.Schema().subtypes.subtypes) {
        for (const auto& [field, own] : subtype.fields) {
            if (EqualsNoCase(own.domain, domain))
                return Format("the field {} of {} in its subtype {}", field, name, subtype.name);
        }
    }
    return std::nullopt;
}

/// The first table that names the domain, and how; none when none does. With `edited`, only one being edited, here
/// or in another session.
std::optional<String> FirstUser(Workspace& workspace, StringView domain, bool edited = false) {
    for (const DatasetEntry& entry : workspace.List()) {
        if (entry.kind != &DatasetKind::Table && entry.kind != &DatasetKind::FeatureClass)
            continue;
        const TablePtr table = workspace.OpenTable(entry.name);
        if (std::optional<String> use = UseOf(*table, entry.name, domain);
            use && (!edited || table->IsBeingEditedAnywhere()))
            return use;
    }
    return std::nullopt;
}

/// The domains whose locks are held in this process, by workspace and name.
std::mutex g_lockedDomainsMutex;
std::set<String> g_lockedDomains;

}  // namespace

std::shared_ptr<void> AttributeDomains::LockDomain(StringView name) {
    const AttributeDomain stored = RequireDomain(name);
    auto& workspace = dynamic_cast<Workspace&>(*this);
    const String shown = workspace.Path() + '/' + stored.name, key = workspace.Path() + '\n' + FoldCase(stored.name);
    {
        const std::scoped_lock lock(g_lockedDomainsMutex);
        if (!g_lockedDomains.insert(key).second)
            throw Error(msg::CannotLockSchema(shown).With("Another change of the domain is under way."), E_FAIL);
    }
    std::shared_ptr<void> held(nullptr, [key](void*) {
        const std::scoped_lock lock(g_lockedDomainsMutex);
        g_lockedDomains.erase(key);
    });
    if (const std::optional<String> user = FirstUser(workspace, stored.name, true))
        throw Error(msg::CannotLockSchema(shown).With(Format("It is used by {}, which is being edited.", *user)),
                    E_FAIL);
    return held;
}

StringArray DomainsUsed(const TableSchema& schema) {
    StringArray names;
    const auto add = [&](const String& name) {
        if (!name.empty() && !FindNoCase(names, name))
            names.push_back(name);
    };
    for (const Field& field : schema.fields)
        add(field.domain);
    for (const Subtype& subtype : schema.subtypes.subtypes) {
        for (const auto& [field, own] : subtype.fields)
            add(own.domain);
    }
    return names;
}

StringArray AttributeDomains::DomainNames() {
    StringArray names;
    for (const AttributeDomain& domain : ReadDomains())
        names.push_back(domain.name);
    return names;
}

std::optional<AttributeDomain> AttributeDomains::FindDomain(StringView name) {
    for (AttributeDomain& domain : ReadDomains()) {
        if (EqualsNoCase(domain.name, name))
            return std::move(domain);
    }
    return std::nullopt;
}

AttributeDomain AttributeDomains::RequireDomain(StringView name) {
    if (auto domain = FindDomain(name))
        return std::move(*domain);
    throw Error(msg::DomainNotFound(name), E_INVALIDARG);
}

void AttributeDomains::AddDomain(const AttributeDomain& domain) {
    if (Trim(domain.name).empty())
        throw Error(Message{113, "A domain needs a name."}, E_INVALIDARG);
    if (FindDomain(domain.name))
        throw Error(msg::DomainExists(domain.name), E_ALREADY_EXISTS);
    domain.Check();
    AttributeDomain owned = domain;
    if (owned.owner.empty())
        owned.owner = CurrentLogin();
    InjectedFault::Check(DataOperation::Write);
    WriteDomain(owned, true);
}

void AttributeDomains::AlterDomain(const AttributeDomain& domain) {
    const AttributeDomain stored = RequireDomain(domain.name);
    if (stored.type != domain.type || stored.fieldType != domain.fieldType)
        throw Error(Format("The type of the domain {} cannot change.", stored.name), E_INVALIDARG);
    AttributeDomain altered = domain;
    altered.name = stored.name;
    altered.Check();
    InjectedFault::Check(DataOperation::Write);
    WriteDomain(altered, false);
}

void AttributeDomains::DeleteDomain(StringView name) {
    const AttributeDomain stored = RequireDomain(name);
    if (auto* workspace = dynamic_cast<Workspace*>(this)) {
        if (const auto user = FirstUser(*workspace, stored.name))
            throw Error(Format("The domain {} cannot be deleted while {} uses it. Remove it from the field first.",
                               stored.name, *user),
                        E_INVALIDARG);
    }
    InjectedFault::Check(DataOperation::Write);
    RemoveDomain(stored.name);
}

}  // namespace kessaline
