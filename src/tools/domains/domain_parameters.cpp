/*
 * Opens the workspace that a parameter names, finds and locks the domains in it, and turns texts
 * of parameters into typed values. Validation goes through the forms that swallow errors or turn
 * them into messages on a parameter, so a half-filled dialog does not fail. A run goes through
 * Open, Require, ReadValue and ReadBound, which throw.
 */
#include "tools/domains/domain_parameters.h"

#include "host/data/catalog.h"
#include "platform/error.h"
#include "tools/domains/messages.h"

namespace kessaline {

DomainWorkspace DomainWorkspace::Open(const ParameterValues& values, int index) {
    const WorkspacePtr workspace = OpenWorkspace(values.Path(index));
    auto* domains = workspace->Offers<AttributeDomains>();
    if (!domains)
        throw Error(msg::HoldsNoRules(workspace->Path()), E_FAIL);
    // The domains are a bare pointer got from the workspace, so the two are handed on together.
    return {workspace, domains};
}

std::optional<DomainWorkspace> DomainWorkspace::TryOpen(const ParameterValues& values, int index) {
    // Without an element there is nothing to open, so no attempt is made. A workspace that opens
    // but holds no domains also ends as none, through the error that Open throws.
    if (!values.Element(index))
        return std::nullopt;
    try {
        return Open(values, index);
    } catch (const Error&) {
        return std::nullopt;
    }
}

AttributeDomain DomainWorkspace::Require(StringView name, std::optional<DomainType> type) const {
    AttributeDomain domain = domains->RequireDomain(name);
    // Without a type asked for, both comparisons are false and a domain of either type passes.
    if (type == DomainType::CodedValue && domain.type != DomainType::CodedValue)
        throw Error(msg::NotCodedValueDomain(domain.name), E_FAIL);
    if (type == DomainType::Range && domain.type != DomainType::Range)
        throw Error(msg::NotRangeDomain(domain.name), E_FAIL);
    return domain;
}

std::shared_ptr<void> DomainWorkspace::LockForChange(const Environment& environment,
                                                     const AttributeDomain& domain) const {
    // Null means that the setting is off, not that the lock was refused, so callers need not test
    // it.
    return environment.SchemaLocks() ? domains->LockDomain(domain.name) : nullptr;
}

StringArray DomainNamesOf(const ParameterValues& values, int workspace, std::optional<DomainType> type,
                          bool unreadableToo) {
    StringArray names;
    if (const auto opened = DomainWorkspace::TryOpen(values, workspace)) {
        try {
            for (const AttributeDomain& domain : opened->domains->Domains()) {
                if (!type || domain.type == *type)
                    names.push_back(domain.name);
            }
            // These are added whatever the type asked for, as the filter above sees only domains
            // that were read. Should this call throw, the names gathered so far are still
            // returned.
            if (unreadableToo)
                std::ranges::move(opened->domains->UnreadableDomainNames(), std::back_inserter(names));
        } catch (const Error&) {
            // A workspace that cannot be read offers nothing; running the tool tells why.
        }
    }
    return names;
}

void OfferDomainNames(Validation& validation, int workspace, int domain, std::optional<DomainType> type) {
    validation.SetDomain(domain, Domain::Suggestions(DomainNamesOf(validation, workspace, type)));
}

std::optional<Message> UnreadableDomain(const ParameterValues& values, int workspace, StringView name) {
    const auto opened = DomainWorkspace::TryOpen(values, workspace);
    try {
        // Called only for the error it throws, whose message tells what is wrong; the domain
        // itself is dropped.
        if (opened && FindNoCase(opened->domains->UnreadableDomainNames(), name))
            opened->domains->RequireDomain(name);
    } catch (const Error& unreadable) {
        // A domain that is not found is no unreadable one, so that error counts as no finding.
        if (unreadable.GetMessage().id != msg::DomainNotFound.id)
            return unreadable.GetMessage();
    }
    return std::nullopt;
}

bool RefuseUnreadableDomain(Validation& validation, int workspace, int domain) {
    if (!validation.Has(domain))
        return false;
    const auto why = UnreadableDomain(validation, workspace, validation.Text(domain));
    if (why)
        validation.SetBadParameter(domain, *why);
    return why.has_value();
}

String EntryCode(StringView entry) {
    const size_t colon = entry.find(':');
    // "3: Residential" has its colon at 1 and gives "3"; ":x" has it at 0 and comes back whole, as
    // does a text without a colon. Spaces are not trimmed.
    return String(colon != StringView::npos && colon > 0 ? entry.substr(0, colon) : entry);
}

StringArray CodeEntries(const AttributeDomain& domain) {
    StringArray entries;
    for (const CodedValue& code : domain.codes)
        entries.push_back(Format("{}: {}", code.code.ToText(), code.name));
    return entries;
}

namespace {

/// What a value of the type is written as.
StringView WhatToGive(FieldType type) {
    switch (type) {
        case FieldType::SmallInteger:
        case FieldType::Integer: return "Give a whole number.";
        case FieldType::Single:
        case FieldType::Double: return "Give a number, with a point before its decimals.";
        case FieldType::Date: return "Give a date, such as 2024-05-31.";
        default: return "";
    }
}

}  // namespace

void CheckValueForType(Validation& validation, int index, FieldType type) {
    // A parameter without a value is not flagged here.
    if (validation.Has(index) && !ValueOfText(validation.Text(index), type))
        validation.SetBadParameter(
            index, msg::DomainValueNotOfType(validation.Text(index), ValueTypeName(type)).With(WhatToGive(type)));
}

Variant ReadValue(StringView text, FieldType type, const MessageTemplate<2>& message) {
    if (auto value = ValueOfText(text, type))
        return std::move(*value);
    throw Error(message(text, ValueTypeName(type)).With(WhatToGive(type)), E_INVALIDARG);
}

Variant ReadBound(StringView text, FieldType type, const MessageTemplate<2>& message) {
    if (auto value = ValueOfText(text, type))
        return std::move(*value);
    // Unlike in ReadValue, the second argument of the message is a whole phrase on what is wrong,
    // not the bare type name, so the two take differently worded messages.
    throw Error(message(text, Format("cannot be read as a {}", ValueTypeName(type))).With(WhatToGive(type)),
                E_INVALIDARG);
}

}  // namespace kessaline
