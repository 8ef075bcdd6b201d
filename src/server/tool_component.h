#pragma once

#include "host/framework/function_base.h"
#include "host/framework/messages.h"
#include "server/class_factory.h"
#include "server/messages.h"

namespace kessaline {

/// The base of every tool class. `Tool` declares `static constexpr ToolInfo c_info` and overrides the protected
/// operations of `GPFunctionBase`. Tools that share most of their code name a common `Base` that derives from it.
template <class Tool, std::derived_from<GPFunctionBase> Base = GPFunctionBase>
class ToolComponent : public Component<Tool, Base> {
public:
    const ToolInfo& Info() const final { return Tool::c_info; }

protected:
    ToolComponent() = default;
    /// Hands its arguments to the constructor of `Base`.
    template <class... Arguments>
    explicit ToolComponent(const Arguments&... arguments) : Component<Tool, Base>(arguments...) {}
};

}  // namespace kessaline
