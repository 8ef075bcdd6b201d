/*
 * Living faults form a stack linked through m_outer, which Check walks from the newest outwards,
 * counting the operation on those of its kind until one throws.
 */
#include "host/data/fault_injection.h"

#include "platform/error.h"

namespace kessaline {
namespace {

std::atomic<InjectedFault*> armedFault = nullptr;

}  // namespace

InjectedFault::InjectedFault(DataOperation operation, int64_t nth)
    : m_operation(operation), m_nth(nth), m_outer(armedFault.exchange(this)) {}

InjectedFault::~InjectedFault() {
    // Faults must end in the reverse order of their making, or this would drop newer ones still
    // alive.
    armedFault = m_outer;
}

void InjectedFault::Check(DataOperation operation) {
    for (InjectedFault* fault = armedFault.load(std::memory_order_acquire); fault; fault = fault->m_outer) {
        // Equality makes a fault throw only once: with nth 2, the second matching operation throws
        // and the third passes.
        if (fault->m_operation == operation && ++fault->m_seen == fault->m_nth)
            throw Error(
                Format("A {} was made to fail for a test.", operation == DataOperation::Read ? "read" : "write"));
    }
}

}  // namespace kessaline
