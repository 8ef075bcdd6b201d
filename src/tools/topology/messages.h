#pragma once

#include "engines/topology/messages.h"

/// The messages of the topology tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> CannotOpenTopology{228, "Cannot open the topology {}."};
inline constexpr MessageTemplate<1> TopologyNameInvalid{
    173, "The name \"{}\" is not allowed for a topology here. Use letters, digits and underscores."};
inline constexpr MessageTemplate<1> CannotCreateTopology{205, "Cannot create the topology {}."};
inline constexpr MessageTemplate<0> CreatingTopology{86024, "Creating the topology..."};
inline constexpr MessageTemplate<0> RemovingClassFromTopology{86047, "Removing the feature class from the topology..."};
inline constexpr MessageTemplate<0> SettingClusterTolerance{86050, "Setting the cluster tolerance..."};
inline constexpr MessageTemplate<1> SubtypeNotFound{
    1757, "{} has no subtype of that name. Leave the subtype empty to mean the whole feature class."};

}  // namespace kessaline::msg
