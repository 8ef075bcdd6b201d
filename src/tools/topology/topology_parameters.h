#pragma once

#include "engines/topology/topology.h"
#include "host/framework/parameter_values.h"

/// What the topology tools share.
namespace kessaline {

/// The topology that a parameter names; throws `msg::CannotOpenTopology` when it cannot be opened.
topology::Topology OpenTopology(const ParameterValues& values, int index);

/// The class id of a member that a path or a layer names.
int MemberClassId(const topology::Topology& topology, StringView path);

}  // namespace kessaline
