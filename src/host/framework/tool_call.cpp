#include "host/framework/tool_call.h"

#include <algorithm>

#include "host/data/edit_session.h"
#include "host/data/raster/functions/adapter_function.h"
#include "host/framework/parameter_info_failure.h"
#include "host/geometry/extent_text.h"
#include "platform/call_poll.h"
#include "platform/class_registry.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

Ref<IGPFunction2> CreateTool(StringView name) {
    const ClassRegistry& registry = ClassRegistry::Process();
    if (const ClassDescription* found = registry.Find(name); found && found->IsTool())
        return AfCreateInstance<IGPFunction2>(found->classId);
    StringArray names;
    for (const ClassDescription& description : registry.Classes()) {
        if (description.IsTool())
            names.push_back(description.ToolName());
    }
    const auto match = ClosestMatch(name, names);
    throw Error(Format("There is no tool \"{}\". {}", name,
                       match ? Format("Did you mean {}?", *match) : "See `kessaline list`."),
                E_INVALIDARG);
}

bool IsGivenByUser(const Parameter& parameter) {
    return parameter.type != ParameterType::Derived;
}

/// All that a pass of validation can change and that the next pass would depend on.
std::vector<std::pair<String, bool>> StateOf(const ParameterList& parameters) {
    std::vector<std::pair<String, bool>> state;
    for (const Parameter& parameter : parameters) {
        if (IsGivenByUser(parameter))
            state.emplace_back(parameter.text, parameter.enabled);
    }
    return state;
}

/// The environment of the call that is validating or running on this thread, if any.
thread_local const Environment* t_callerEnvironment = nullptr;

/// Makes a call's environment the one that adapter functions opened meanwhile on this thread run their tools in.
class CallerEnvironment {
public:
    explicit CallerEnvironment(const Environment& environment) : m_before(t_callerEnvironment) {
        t_callerEnvironment = &environment;
    }
    ~CallerEnvironment() { t_callerEnvironment = m_before; }
    CallerEnvironment(const CallerEnvironment&) = delete;
    CallerEnvironment& operator=(const CallerEnvironment&) = delete;

private:
    const Environment* m_before;
};

/// One run of a tool for an adapter raster function, in the environment of the call that opened it, on the extent and
/// cell size of the function's grid: the extent and cell size of that environment where the function gives none.
void RunForRasterFunction(const AdapterToolRun& run) {
    Environment environment = t_callerEnvironment ? *t_callerEnvironment : Environment();
    const std::optional<Extent> callersExtent = environment.GetAOI();
    if (run.extent && (run.extentGiven || !(callersExtent && callersExtent->rule == Extent::Rule::Specified)))
        environment.Set(GPEnvConstants::c_extent, ExtentText(*run.extent));
    const std::optional<double> callersCellSize = environment.Get(GPEnvConstants::c_cellSize).Number();
    if (run.cellSize && (run.cellSizeGiven || !callersCellSize || *callersCellSize <= 0))
        environment.Set(GPEnvConstants::c_cellSize, NumberText(*run.cellSize));
    ToolCall call(run.tool, std::move(environment));
    // Arguments that are no parameter of the tool, such as the cell size, are the function's own.
    for (const auto& [name, text] : run.values) {
        if (std::ranges::any_of(call.Parameters(),
                                [&](const Parameter& parameter) { return EqualsNoCase(parameter.name, name); }))
            call.Set(name, text);
    }
    GPMessages messages;
    const HRESULT status = call.Validate(messages) ? call.Execute(nullptr, messages) : E_INVALIDARG;
    if (const GPMessage* error = messages.FirstError())
        throw Error({error->id, error->text}, Failed(status) ? status : E_FAIL);
    if (Failed(status))
        throw Error(Format("{} failed.", run.tool), status);
}

StringArray ParameterNames(const String& tool) {
    const ToolCall call(tool, Environment());
    StringArray names;
    for (const Parameter& parameter : call.Parameters())
        names.push_back(parameter.name);
    return names;
}

}  // namespace

ToolCall::ToolCall(StringView tool, Environment environment) : ToolCall(CreateTool(tool), std::move(environment)) {}

ToolCall::ToolCall(Ref<IGPFunction2> tool, Environment environment)
    : m_tool(std::move(tool)), m_environment(std::move(environment)) {
    // Function rasters that adapt a tool run it as any caller would.
    [[maybe_unused]] static const bool adapting = (SetRasterToolRunner(RunForRasterFunction, ParameterNames), true);
    if (const HRESULT status = m_tool->ParameterInfo(&m_parameters); Failed(status)) {
        const Message reason = ParameterInfoFailure();
        // Memory that ran short is no fault of the tool's, and ends the run as it ends any other.
        if (reason.id == msg::OutOfMemory.id)
            throw Error(reason, status);
        throw Error(
            Format("{} cannot list its parameters{}", Info().Name(), reason.text.empty() ? "." : ": " + reason.text),
            status);
    }
}

void ToolCall::SetInOrder(std::span<const String> values) {
    if (const auto places = std::ranges::count_if(m_parameters, IsGivenByUser); std::ssize(values) > places) {
        throw Error(
            Format("{} takes at most {} value{}, but {} were given. Put quotes round a value that holds blanks.",
                   Info().Name(), places, places == 1 ? "" : "s", values.size()),
            E_INVALIDARG);
    }
    auto value = values.begin();
    for (Parameter& parameter : m_parameters) {
        if (value != values.end() && IsGivenByUser(parameter))
            Give(parameter, *value++);
    }
}

void ToolCall::Set(StringView name, StringView text) {
    StringArray names;
    for (Parameter& parameter : m_parameters) {
        if (!IsGivenByUser(parameter))
            continue;
        if (EqualsNoCase(parameter.name, name))
            return Give(parameter, text);
        names.push_back(parameter.name);
    }
    const auto match = ClosestMatch(name, names);
    throw Error(
        Format("{} has no parameter \"{}\". {}", Info().Name(), name,
               match ? Format("Did you mean {}?", *match) : Format("Its parameters are {}.", Join(names, ", "))),
        E_INVALIDARG);
}

void ToolCall::Give(Parameter& parameter, StringView text) {
    if (text.empty() || text == "#")
        return;
    if (parameter.altered)
        throw Error(Format("The parameter {} is given twice.", parameter.name), E_INVALIDARG);
    parameter.text = text;
    parameter.altered = true;
    parameter.validated = false;
}

bool ToolCall::Validate(GPMessages& messages, ITrackCancel* tracker) {
    if (!t_callerEnvironment)
        BeginLockWaits();
    const CallerEnvironment caller(m_environment);
    const RunFacts::Held facts(m_facts);
    const CallPollScope cancel(tracker ? Poll([tracker] {
                                   if (!tracker->Continue())
                                       throw Error::Cancelled();
                               })
                                       : Poll(),
                               ShownBy(tracker));
    // A default that the tool fills in can call for another, and must be checked in its turn.
    constexpr int mostPasses = 3;
    HRESULT status = S_OK;
    for (int pass = 0; pass < mostPasses && Succeeded(status); ++pass) {
        const auto before = StateOf(m_parameters);
        status = m_tool->UpdateParameters(&m_parameters, &m_environment, &messages);
        if (Succeeded(status))
            status = m_tool->Validate(&m_parameters, true, &m_environment, &messages);
        if (StateOf(m_parameters) == before)
            break;
    }
    if (Succeeded(status))
        status = m_tool->UpdateMessages(&m_parameters, &m_environment, &messages);
    m_cancelled = status == E_ABORT;
    bool valid = Succeeded(status);
    for (Parameter& parameter : m_parameters) {
        parameter.validated = true;
        valid = valid && !(parameter.message && parameter.message->type == MessageType::Error);
    }
    // A check that heard the cancel, such as a read from a server, ends the validation as cancelled, also where the
    // tool took its failure for a refusal of the parameter.
    if (!valid && !m_cancelled && tracker && !tracker->Continue()) {
        m_cancelled = true;
        messages.Add(MessageType::Error, Error::Cancelled().GetMessage());
        return false;
    }
    for (const Parameter& parameter : m_parameters)
        if (parameter.message)
            messages.Add(*parameter.message);
    return valid;
}

HRESULT ToolCall::Execute(ITrackCancel* tracker, GPMessages& messages) {
    const CallerEnvironment caller(m_environment);
    const RunFacts::Held facts(m_facts);
    return m_tool->Execute(&m_parameters, tracker, &m_environment, &messages);
}

std::vector<std::pair<String, String>> ToolCall::Outputs() const {
    std::vector<std::pair<String, String>> outputs;
    for (const Parameter& parameter : m_parameters) {
        if (parameter.direction == Direction::Output && !parameter.value.IsEmpty())
            outputs.emplace_back(parameter.name, parameter.value.Text());
    }
    return outputs;
}

}  // namespace kessaline
