#pragma once

#include "host/data/run_facts.h"
#include "host/framework/function_base.h"

namespace kessaline {

/// One call of a tool, from texts to outputs: what the runner, the tests and a tool that runs another all do.
class ToolCall {
public:
    /// Creates the tool, by its registered or its class name, through the class registry. Throws, with a suggestion,
    /// when there is none.
    ToolCall(StringView tool, Environment environment);
    ToolCall(Ref<IGPFunction2> tool, Environment environment);

    const ToolInfo& Info() const { return m_tool->Info(); }
    const ParameterList& Parameters() const { return m_parameters; }

    /// Both mark the values as the user's; nothing and "#" leave the default. They throw when there is no such
    /// parameter, or it has been given already. `SetInOrder` skips the derived parameters.
    void SetInOrder(std::span<const String> values);
    void Set(StringView name, StringView text);

    /// The whole cycle, in which the tool fills its defaults. Adds the findings to `messages` and returns whether no
    /// error stands. What waits for a server meanwhile hears the cancel of `tracker`, which ends the cycle.
    bool Validate(GPMessages& messages, ITrackCancel* tracker = nullptr);
    /// Whether the last `Validate` was ended by a cancel.
    bool Cancelled() const { return m_cancelled; }
    HRESULT Execute(ITrackCancel* tracker, GPMessages& messages);

    /// The name and text of each output parameter that has a value.
    std::vector<std::pair<String, String>> Outputs() const;

private:
    void Give(Parameter& parameter, StringView text);

    Ref<IGPFunction2> m_tool;
    Environment m_environment;
    ParameterList m_parameters;
    /// What the validation learnt of the files that the call names, which its execution asks again.
    RunFacts m_facts;
    bool m_cancelled = false;
};

}  // namespace kessaline
