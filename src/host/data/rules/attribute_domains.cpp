#include "host/data/fault_injection.h"
#include "host/data/workspace.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// The first table whose fields name the domain, of their own or in a subtype, and the field; none when none does.
std::optional<String> FirstUser(Workspace& workspace, StringView domain) {
    for (const DatasetEntry& entry : workspace.List()) {
        if (entry.kind != &DatasetKind::Table && entry.kind != &DatasetKind::FeatureClass)
            continue;
        const TablePtr table = workspace.OpenTable(entry.name);
        for (const Field& field : table->GetFields()) {
            if (EqualsNoCase(field.domain, domain))
                return Format("the field {} of {}", field.name, entry.name);
        }
        for (const Subtype& subtype : table->Schema().subtypes.subtypes) {
            for (const auto& [field, own] : subtype.fields) {
                if (EqualsNoCase(own.domain, domain))
                    return Format("the field {} of {} in its subtype {}", field, entry.name, subtype.name);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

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
