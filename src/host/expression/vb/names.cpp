/*
 * Gives each variable a slot while the code is compiled, so that running code finds it by index.
 * Names in a function go to a second scope, which exists from BeginFunction to EndFunction.
 * Closing a scope faults on a variable without a value and otherwise yields the count of slots.
 */
#include "host/expression/vb/names.h"

namespace kessaline::vb {

Variable Names::Read(const Token& name) {
    return Resolve(name).variable;
}

Variable Names::Write(const Token& name) {
    Entry& entry = Resolve(name);
    entry.isSet = true;
    return entry.variable;
}

Variable Names::Declare(const Token& name, Conversion convert) {
    Entry& entry = Innermost(name);
    // A declaration counts as giving a value, so a variable that is only declared and read passes
    // Close.
    entry.isSet = true;
    entry.variable.convert = convert;
    return entry.variable;
}

bool Names::IsVariable(const Token& name) const {
    return (m_locals && m_locals->contains(name.key)) || m_globals.contains(name.key);
}

void Names::AddFunction(const Token& name, const Function& function) {
    if (!m_functions.emplace(name.key, &function).second)
        throw Fault{Format("the function {} is defined twice", name.text), name.position};
}

const Function* Names::FindFunction(const Token& name) const {
    const auto found = m_functions.find(name.key);
    return found == m_functions.end() ? nullptr : found->second;
}

size_t Names::EndFunction() {
    return Close(*std::exchange(m_locals, std::nullopt));
}

Names::Entry& Names::Innermost(const Token& name) {
    Scope& scope = m_locals ? *m_locals : m_globals;
    // The size is taken before the insertion and is thus the next free slot: the third name of a
    // scope gets slot 2. A name already there keeps its entry.
    return scope.try_emplace(name.key, Entry{{m_locals.has_value(), scope.size()}, &name}).first->second;
}

Names::Entry& Names::Resolve(const Token& name) {
    const bool isLocal = m_locals && m_locals->contains(name.key);
    const auto global = m_globals.find(name.key);
    // Inside a function, a name that is neither local nor global yet becomes a local one.
    return !isLocal && global != m_globals.end() ? global->second : Innermost(name);
}

size_t Names::Close(const Scope& scope) {
    for (const auto& [key, entry] : scope) {
        if (!entry.isSet) {
            throw Fault{Format("{0} has no value; a field is written [{0}] and a text \"{0}\"", entry.firstUse->text),
                        entry.firstUse->position};
        }
    }
    return scope.size();
}

}  // namespace kessaline::vb
