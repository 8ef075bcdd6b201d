#include "tools/topology/topology_parameters.h"

#include "platform/error.h"
#include "tools/topology/messages.h"

namespace kessaline {

topology::Topology OpenTopology(const ParameterValues& values, int index) {
    const String& path = values.Path(index);
    return OnFailure(msg::CannotOpenTopology(path), [&] { return topology::Topology::Open(path); });
}

int MemberClassId(const topology::Topology& topology, StringView path) {
    const topology::TopologyMember* member = topology.MemberNamed(GPCatalogPath(path).GetFile());
    if (!member)
        throw Error(msg::RuleClassNotMember(path));
    return member->classId;
}

}  // namespace kessaline
