/*
 * Keeps the attribute domains of a workspace: looks them up by name, adds, alters, deletes and
 * copies them, and guards them with locks. Names are compared without regard to case, and
 * RequireDomain is the common gate that returns a stored domain or throws with a hint. A domain
 * whose definition cannot be read takes up its name all the same, so the methods that add or
 * delete ask for such ones separately. Locks have two levels, a map in this process and then one
 * across processes: edits share them through HoldDomains, while LockDomain takes one alone.
 * AlterDomain and DeleteDomain do not call LockDomain themselves.
 */
#include <map>
#include <mutex>
#include <thread>

#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/messages.h"
#include "host/data/read_notices.h"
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
        // A table that names the domain but is not being edited does not end the search when
        // `edited` is set; the loop goes on to the next one.
        if (std::optional<String> use = UseOf(*table, entry.name, domain);
            use && (!edited || table->IsBeingEditedAnywhere()))
            return use;
    }
    return std::nullopt;
}

/// The locks of domains held in this process, by workspace and name: -1 for a change, else the number of edits.
std::mutex g_heldDomainsMutex;
// A free domain has no entry: UnlockHere erases one whose count reaches 0, so under the mutex the
// mere presence of a key means that it is held.
std::map<String, int> g_heldDomains;

/// Takes the locks of `keys` in this process; the index of the first that is held otherwise.
std::optional<size_t> TryLockHere(const StringArray& keys, bool exclusive) {
    const std::scoped_lock lock(g_heldDomainsMutex);
    // All keys are checked before one is taken, so a refusal leaves nothing to undo. A change is
    // refused by any entry, an edit only by -1: with a count of 2, another edit makes it 3, while
    // a change has to wait for the entry to go.
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto held = g_heldDomains.find(keys[i]);
        if (held != g_heldDomains.end() && (exclusive || held->second < 0))
            return i;
    }
    for (const String& key : keys) {
        // A new key starts at 0 here, so its first edit makes it 1. A key given twice for edits
        // counts twice, and is counted down twice on release.
        int& holders = g_heldDomains[key];
        holders = exclusive ? -1 : holders + 1;
    }
    return std::nullopt;
}

// Must be given the same keys and mode that TryLockHere took, since the count does not tell whose
// it is.
void UnlockHere(const StringArray& keys, bool exclusive) {
    const std::scoped_lock lock(g_heldDomainsMutex);
    for (const String& key : keys) {
        const auto held = g_heldDomains.find(key);
        // For a change the test stops at `exclusive`, so the -1 is not counted down; for edits the
        // last one out, going from 1 to 0, removes the entry.
        if (exclusive || --held->second == 0)
            g_heldDomains.erase(held);
    }
}

}  // namespace

/// Takes the locks of the domains `names`, in this process and across processes; the first domain that another holds
/// otherwise.
std::optional<String> AttributeDomains::TryLock(const StringArray& names, bool exclusive, std::shared_ptr<void>& held) {
    const auto& workspace = dynamic_cast<Workspace&>(*this);
    StringArray keys;
    // The path keeps domains of the same name in two workspaces apart, and the folded case gives
    // "Status" and "STATUS" one key. The line break parts path from name.
    for (const String& name : names)
        keys.push_back(workspace.Path() + '\n' + FoldCase(name));
    if (const std::optional<size_t> refused = TryLockHere(keys, exclusive))
        return names[*refused];
    // A shared_ptr runs its deleter even for a null pointer, so this one is a guard: when the lock
    // across processes is refused below, leaving the method releases the keys taken here.
    std::shared_ptr<void> here(nullptr, [keys, exclusive](void*) { UnlockHere(keys, exclusive); });
    NameLocks across = LockAcrossProcesses(names, exclusive);
    if (across.refused)
        return across.refused;
    // The deleter does nothing itself; what it captures keeps both locks until the last copy of
    // `held` is gone. On a refusal `held` is left as it was.
    held = std::shared_ptr<void>(nullptr, [here = std::move(here), across = std::move(across.held)](void*) {});
    return std::nullopt;
}

std::shared_ptr<void> AttributeDomains::LockDomain(StringView name) {
    const AttributeDomain stored = RequireDomain(name);
    auto& workspace = dynamic_cast<Workspace&>(*this);
    const String shown = workspace.Path() + '/' + stored.name;
    // Comes before the lock so that the message can name the table and field in the way. The lock
    // then catches what this search does not see, such as another change of the same domain.
    if (const std::optional<String> user = FirstUser(workspace, stored.name, true))
        throw Error(msg::CannotLockSchema(shown).With(Format("It is used by {}, which is being edited.", *user)),
                    E_FAIL);
    std::shared_ptr<void> held;
    if (TryLock({stored.name}, true, held))
        throw Error(
            msg::CannotLockSchema(shown).With("Another change of the domain, or an edit of a table that uses it, is "
                                              "under way."),
            E_FAIL);
    return held;
}

// The locks last as long as the caller keeps the returned pointer; without names there is nothing
// to hold and it is null. `edited` serves only the message.
std::shared_ptr<void> AttributeDomains::HoldDomains(const StringArray& names, StringView edited) {
    if (names.empty())
        return nullptr;
    std::shared_ptr<void> held;
    // Whether to wait is settled once, before the first try. Waiting has no time limit: it ends
    // when TryLock gets all names or throws.
    for (const bool wait = WaitingForLocks::Active();;) {
        const std::optional<String> refused = TryLock(names, false, held);
        if (!refused)
            return held;
        if (!wait)
            throw Error(msg::CannotLockSchema(edited).With(Format("Its domain {} is being changed.", *refused)),
                        E_FAIL);
        // Nothing is held during the pause, since a refused TryLock gives back what it took; two
        // edits that want the same domains therefore cannot block each other while they wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

StringArray DomainsUsed(const TableSchema& schema) {
    StringArray names;
    // The first spelling met is the one kept, and fields come before subtypes: "Status" on a field
    // and "STATUS" in a subtype give just "Status".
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

// None does not prove that the name is free, as a domain that cannot be read is not found here
// either.
std::optional<AttributeDomain> AttributeDomains::FindDomain(StringView name) {
    for (AttributeDomain& domain : ReadDomains()) {
        if (EqualsNoCase(domain.name, name))
            return std::move(domain);
    }
    return std::nullopt;
}

StringArray AttributeDomains::UnreadableDomainNames() {
    StringArray names;
    for (const auto& [stored, why] : UnreadableDomains())
        names.push_back(stored);
    return names;
}

AttributeDomain AttributeDomains::RequireDomain(StringView name) {
    if (auto domain = FindDomain(name))
        return std::move(*domain);
    // Asked before the name is reported as not found, so that the user learns why a domain that is
    // there cannot be used.
    for (const auto& [stored, why] : UnreadableDomains()) {
        if (EqualsNoCase(stored, name))
            throw Error(Format("{} Delete it with Delete Domain and create it anew, or mend its definition.", why),
                        E_INVALIDARG);
    }
    StringArray names = DomainNames();
    std::ranges::sort(names);
    const auto match = ClosestMatch(name, names);
    // AddDomain tells a free name from an unreadable domain by the id of this message, so the two
    // cases must keep different ids.
    throw Error(msg::DomainNotFound(name).With(match           ? Format("Did you mean {}?", *match)
                                               : names.empty() ? "It has none yet: CreateDomain makes one."
                                                               : Format("Its domains are {}.", Join(names, ", "))),
                E_INVALIDARG);
}

void AttributeDomains::AddDomain(const AttributeDomain& domain) {
    if (Trim(domain.name).empty())
        throw Error(msg::DomainNeedsName(), E_INVALIDARG);
    if (FindDomain(domain.name))
        throw Error(msg::DomainExists(domain.name), E_ALREADY_EXISTS);
    // Nor is one that cannot be read written over; Create Domain's validation says the same.
    try {
        // Called only for what it throws: DomainNotFound is the wanted outcome and is passed over,
        // any other error means that the name is taken.
        RequireDomain(domain.name);
    } catch (const Error& unreadable) {
        if (unreadable.GetMessage().id != msg::DomainNotFound.id)
            throw Error(msg::DomainExists(domain.name).With(unreadable.what()), E_ALREADY_EXISTS);
    }
    domain.Check();
    // Stands after the checks and right before the write, so a fault injected here meets only a
    // domain that would have been written.
    InjectedFault::Check(DataOperation::Write);
    // A domain that names its owner is written as it stands, not copied with all its codes.
    if (!domain.owner.empty())
        return WriteDomain(domain, true);
    AttributeDomain owned = domain;
    owned.owner = CurrentLogin();
    WriteDomain(owned, true);
}

// Returns the names it added, spelled as the schema has them. A domain that the target has already
// is kept, with a notice if its rule differs; one that the source cannot find is passed over.
StringArray AttributeDomains::CarryDomains(const TableSchema& schema, AttributeDomains& source) {
    StringArray added;
    if (&source == this)
        return added;
    for (const String& name : DomainsUsed(schema)) {
        const std::optional<AttributeDomain> domain = source.FindDomain(name);
        if (const std::optional<AttributeDomain> own = FindDomain(name)) {
            if (domain && !own->SameRule(*domain))
                ReadNotices::PostToRun(
                    {0, Format("The domain {} that the copied fields name is held by the target already, under another "
                               "rule than the source's: the copy's fields take the target's, which values of the "
                               "source may break. Copy into a workspace without a domain {}, or give one "
                               "of the two another name, to keep the source's rule.",
                               own->name, own->name)});
            continue;
        }
        if (domain) {
            // A domain that states its owner keeps that owner in the target; the current login is
            // filled in only where it is empty.
            AddDomain(*domain);
            added.push_back(name);
        }
    }
    return added;
}

void AttributeDomains::AlterDomain(const AttributeDomain& domain) {
    const AttributeDomain stored = RequireDomain(domain.name);
    if (stored.type != domain.type || stored.fieldType != domain.fieldType)
        throw Error(Format("The type of the domain {} cannot change.", stored.name), E_INVALIDARG);
    AttributeDomain altered = domain;
    // The stored spelling wins: altering "STATUS" where "Status" is stored writes "Status", so a
    // change cannot rename by case.
    altered.name = stored.name;
    altered.Check();
    InjectedFault::Check(DataOperation::Write);
    WriteDomain(altered, false);
}

void AttributeDomains::DeleteDomain(StringView name) {
    String stored;
    // Has to come before RequireDomain, which throws for a domain that cannot be read and would
    // make it impossible to delete.
    for (const auto& [unreadable, why] : UnreadableDomains()) {
        if (EqualsNoCase(unreadable, name))
            stored = unreadable;
    }
    // One that cannot be read keeps the edits of the tables that use it from going on, the removal of it from their
    // fields too: deleting it is how that ends, and a domain made anew under its name is theirs again.
    const bool unreadable = !stored.empty();
    if (!unreadable)
        stored = RequireDomain(name).name;
    // A store that is no Workspace has no tables to search, so there the check for users is
    // skipped, where the cast in TryLock would throw.
    if (auto* workspace = dynamic_cast<Workspace*>(this)) {
        const auto user = FirstUser(*workspace, stored);
        if (user && !unreadable)
            throw Error(Format("The domain {} cannot be deleted while {} uses it. Remove it from the field first.",
                               stored, *user),
                        E_INVALIDARG);
        // Reached with a user only for an unreadable domain, as a readable one in use has thrown
        // above.
        if (user)
            ReadNotices::PostToRun({0, Format("The domain {} is deleted while {} still names it, as others may: a "
                                              "domain created anew under that name holds for them again.",
                                              stored, *user)});
    }
    InjectedFault::Check(DataOperation::Write);
    RemoveDomain(stored);
}

}  // namespace kessaline
