#pragma once

#include "engines/network/network.h"
#include "engines/topology/topology.h"
#include "host/framework/execution.h"
#include "host/framework/parameter_values.h"
#include "host/framework/validation.h"

/// What the topology tools share.
namespace kessaline {

/// The topology that a parameter names; throws `msg::CannotOpenTopology` when it cannot be opened.
topology::Topology OpenTopology(const ParameterValues& values, int index);

/// The class id of a member that a path or a layer names.
int MemberClassId(const topology::Topology& topology, StringView path);

/// The geometric network that a parameter names; throws `msg::CannotOpenTopology` when it cannot be opened.
network::GeometricNetwork OpenNetwork(const ParameterValues& values, int index);

/// The network that a parameter names while it is validated; none, with the reason on the parameter, when it
/// names none or cannot be opened.
std::optional<network::GeometricNetwork> NetworkToValidate(Validation& validation, int index);

/// Whether an edit, of this process or of another, holds a table of the network.
bool IsBeingEdited(const network::GeometricNetwork& net);

/// Why the network cannot be rebuilt now, or verified and repaired: the connected user owns not all of its classes,
/// they are registered as versioned, or one of its tables is being edited; none when it can.
std::optional<Message> RebuildProblem(const network::GeometricNetwork& net);

/// Tells what joining a network anew left out: the features that take no part, and the edges that lost the flow that
/// they had, which must be set again.
void ReportRebuild(Execution& run, const network::GeometricNetwork& net, std::span<const network::BuildError> errors,
                   size_t flowLost);

/// Why a log cannot be written at the path that a parameter gives; none when it can.
std::optional<Message> LogPathProblem(const ParameterValues& values, int index);

/// The names of a network's edge classes, or of its junction classes, in its order.
StringArray NetworkClassNames(const network::GeometricNetwork& net, bool edges);
/// The names of a class's subtypes, or the class's own name when it has none.
StringArray SubtypeChoices(const network::GeometricNetwork& net, StringView className);
/// Refuses the parameters that name member classes, or entries "<class> : <subtype>" of them, whose definition another
/// program damaged, as `Validation::RequireWholeDefinition` refuses a table: their subtypes, read without it, cannot be
/// told.
void RequireWholeSubtypes(Validation& validation, const network::GeometricNetwork& net,
                          std::initializer_list<int> classes);
/// The code of the subtype of that name, 0 for none.
int SubtypeCodeOf(const network::GeometricNetwork& net, const network::NetworkClass& member, StringView subtype);
/// A network class by name; throws when the network has none.
const network::NetworkClass& NetworkClassNamed(const network::GeometricNetwork& net, StringView name);

/// The bare name of a class as a network or its layers show it: without database and owner.
String BareClassName(StringView name);

}  // namespace kessaline
