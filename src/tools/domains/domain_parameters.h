#pragma once

#include "host/data/workspace.h"
#include "host/framework/validation.h"

/// What the tools for domains share: the workspace that holds the domains, the lists that they offer, and the reading
/// of codes as values.
namespace kessaline {

/// The domains of the workspace of a parameter; throws 535 when it cannot hold any.
struct DomainWorkspace {
    WorkspacePtr workspace;
    AttributeDomains* domains;

    static DomainWorkspace Open(const ParameterValues& values, int index);
    /// None while the parameter names nothing that can be opened, as happens during validation.
    static std::optional<DomainWorkspace> TryOpen(const ParameterValues& values, int index);

    /// Throws 112 when there is none, 355 or 375 when it is of another type.
    AttributeDomain Require(StringView name, std::optional<DomainType> type = std::nullopt) const;
    /// The exclusive lock of the domain for a change of it, until the result is dropped, unless the environment's
    /// schema-lock setting is off; throws 464 when it is refused.
    [[nodiscard]] std::shared_ptr<void> LockForChange(const Environment& environment,
                                                      const AttributeDomain& domain) const;
};

/// The names of the domains of a workspace parameter, of one type or of all; empty when it has none. Those whose
/// definitions cannot be read, which no other use than deleting them can take, are named only where `unreadableToo`.
StringArray DomainNamesOf(const ParameterValues& values, int workspace, std::optional<DomainType> type,
                          bool unreadableToo = false);
/// Offers those names on another parameter, which still takes others: those fail when the tool runs.
void OfferDomainNames(Validation& validation, int workspace, int domain, std::optional<DomainType> type);
/// Why the domain `name` of a workspace parameter cannot be used, where its definition cannot be read: what is damaged,
/// and how to mend it. None where it can be read, or there is none of that name.
std::optional<Message> UnreadableDomain(const ParameterValues& values, int workspace, StringView name);
/// Refuses the name that the parameter `domain` gives where its definition cannot be read, as the run would; true where
/// it did.
bool RefuseUnreadableDomain(Validation& validation, int workspace, int domain);

/// The text before the first ":" of an entry such as "3: Residential", unless the text starts with it.
String EntryCode(StringView entry);
/// "3: Residential", for each code.
StringArray CodeEntries(const AttributeDomain& domain);

/// Flags a parameter with 378 when its text cannot be read as a value of the type.
void CheckValueForType(Validation& validation, int index, FieldType type);
/// A text of a parameter as a value of the type; throws `message` with the text and the type's name when it cannot.
Variant ReadValue(StringView text, FieldType type, const MessageTemplate<2>& message);
/// A bound of a range as a value of the type; throws `message` with the text and what is wrong with it.
Variant ReadBound(StringView text, FieldType type, const MessageTemplate<2>& message);

}  // namespace kessaline
