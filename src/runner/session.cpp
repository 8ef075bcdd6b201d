#include "runner/session.h"

#include <algorithm>

#include "host/framework/messages.h"
#include "host/framework/tool_results.h"
#include "platform/class_registry.h"
#include "platform/fault.h"
#include "platform/memory_reserve.h"
#include "platform/messages.h"
#include "platform/parallel.h"
#include "runner/help.h"
#include "runner/interruption.h"
#include "runner/output.h"
#include "runner/report.h"
#include "runner/script.h"

namespace kessaline {
namespace {

/// One tool call of the session.
struct Step {
    Command command;
    int scriptLine = 0;
};

/// The workspace is set first, since other settings may name datasets in it.
Environment WithOptions(Environment environment, const Options& options) {
    std::vector<Assignment> settings = options.environment;
    std::ranges::stable_partition(
        settings, [](const Assignment& setting) { return EqualsNoCase(setting.name, GPEnvConstants::c_workspace); });
    for (const auto& [name, value] : settings)
        environment.Set(name, value);
    environment.overwriteOutputs |= options.overwrite;
    return environment;
}

/// Gives a new tool its values, without reading them yet.
ToolCall Prepare(const Command& command, Environment environment) {
    if (command.mistake)
        throw Error(*command.mistake);
    ToolCall call(command.name, std::move(environment));
    call.SetInOrder(command.values);
    for (const auto& [name, value] : command.namedValues)
        call.Set(name, value);
    return call;
}

/// The tool's registered name where there is such a tool, else what was typed.
String ToolName(const Command& command) {
    const ClassDescription* tool = ClassRegistry::Process().Find(command.name);
    return tool && tool->IsTool() ? tool->ToolName() : command.name;
}

ExitStatus Refuse(const Step& step, const Error& error) {
    Report report(step.command.options, step.scriptLine);
    report.Messages().Add(MessageType::Error, error.GetMessage());
    report.Finish(ToolName(step.command), false, {});
    if (error.IsCancellation())
        return ExitStatus::Cancelled;
    // Memory that ran short before the run began, as while a tool's library loaded, is no fault of the command.
    return error.GetMessage().id == msg::OutOfMemory.id ? ExitStatus::RunFailed : ExitStatus::Usage;
}

ExitStatus Check(const Step& step) {
    try {
        Environment names;
        for (const Assignment& setting : step.command.options.environment)
            names.Set(setting.name, "");
        Prepare(step.command, names);
        if (!step.command.options.result.empty())
            CheckResultFile(std::filesystem::path(String(step.command.options.result)));
        return ExitStatus::Success;
    } catch (const Error& error) {
        return Refuse(step, error);
    }
}

/// Data that another program holds locked past the time that a call waits is no fault of the command, nor is an
/// internal fault or memory that ran short: the run failed.
bool RefusedForNoFaultOfTheCommand(const GPMessages& messages) {
    return std::ranges::any_of(messages.All(), [](const GPMessage& message) {
        return message.type == MessageType::Error &&
               (message.id == msg::CannotLockSchema.id || message.id == msg::SchemaLocked.id ||
                message.id == msg::OutOfMemory.id || IsInternalFault({message.id, message.text}));
    });
}

ExitStatus ValidateAndExecute(ToolCall& call, Report& report) {
    if (!call.Validate(report.Messages(), &report)) {
        if (Interrupted() || call.Cancelled())
            return ExitStatus::Cancelled;
        return RefusedForNoFaultOfTheCommand(report.Messages()) ? ExitStatus::RunFailed : ExitStatus::Usage;
    }
    const HRESULT status = call.Execute(&report, report.Messages());
    if (Succeeded(status)) {
        // Every step that can be undone hears the cancel; one that came after them changes nothing, which is said.
        if (TakeUnheededInterruption())
            report.Messages().Add(MessageType::Warning, msg::CancelTooLate());
        return ExitStatus::Success;
    }
    return status == E_ABORT || Interrupted() ? ExitStatus::Cancelled : ExitStatus::RunFailed;
}

ExitStatus Run(const Step& step, const Environment& sessionEnvironment) {
    // A run that memory stopped freed the reserve, which each run begins with.
    RenewMemoryReserve();
    if (const size_t limit = AddressSpaceLimit())
        StartThreadsWithin(limit);
    const Command& command = step.command;
    std::optional<ToolCall> call;
    try {
        if (Interrupted())
            throw Error::Cancelled();
        call = CallOf(command, sessionEnvironment);
        // A call whose result could not be kept would fail after its outputs were written.
        if (!command.options.result.empty())
            CheckResultFile(std::filesystem::path(String(command.options.result)));
    } catch (const Error& error) {
        return Refuse(step, error);
    }
    if (command.options.help) {
        PrintHelp(*call, command.options.json);
        return ExitStatus::Success;
    }

    Report report(command.options, step.scriptLine);
    ExitStatus status = ValidateAndExecute(*call, report);
    bool ok = status == ExitStatus::Success;
    // A later call of the session names this result by the tool's name; a results file keeps it for later sessions.
    try {
        RecordResult(*call, ok, report.Messages().All(), command.options.result);
    } catch (const Error& error) {
        report.Messages().Add(MessageType::Error, {0, Format("The result cannot be added to {}: {}",
                                                             command.options.result, error.GetMessage().text)});
        status = status == ExitStatus::Success ? ExitStatus::RunFailed : status;
        ok = false;
    }
    report.Finish(call->Info().Name(), ok, ok ? call->Outputs() : decltype(call->Outputs())());
    return status;
}

template <class Action>
ExitStatus UntilOneFails(std::span<const Step> steps, Action action) {
    for (const Step& step : steps) {
        if (const ExitStatus status = action(step); status != ExitStatus::Success)
            return status;
    }
    return ExitStatus::Success;
}

}  // namespace

ToolCall CallOf(const Command& command, const Environment& environment) {
    return Prepare(command, WithOptions(environment, command.options));
}

ExitStatus RunTool(const Command& command) {
    CatchInterruptions();
    return Run({command}, {});
}

ExitStatus RunScript(StringView script, const Options& options) {
    std::vector<Step> steps;
    for (const ScriptLine& line : SplitScript(script)) {
        // A shell would make ~ the home folder; a script expands nothing, which a path of the home folder hides.
        for (const String& word : line.words) {
            if (!options.quiet && (word == "~" || word.starts_with("~/")))
                PrintToError(Format("WARNING: line {}: {} is taken as it stands, a folder named ~ in the current "
                                    "one, as a script expands nothing: give the whole path.\n",
                                    line.number, word));
        }
        Command command = Command::Parse(line.words);
        command.options.json |= options.json;
        command.options.quiet |= options.quiet;
        if (command.options.result.empty())
            command.options.result = options.result;
        steps.push_back({std::move(command), line.number});
    }
    if (const ExitStatus status = UntilOneFails(steps, Check); status != ExitStatus::Success)
        return status;

    const Environment environment = WithOptions({}, options);
    CatchInterruptions();
    return UntilOneFails(steps, [&](const Step& step) { return Run(step, environment); });
}

}  // namespace kessaline
