#include <algorithm>
#include <iostream>
#include <iterator>
#include <string_view>

#include <signal.h>

#include "host/data/layer.h"
#include "host/data/raster/raster_store.h"
#include "host/framework/messages.h"
#include "host/geometry/spatial_reference.h"
#include "platform/class_registry.h"
#include "platform/directories.h"
#include "platform/fault.h"
#include "platform/settings.h"
#include "runner/help.h"
#include "runner/interruption.h"
#include "runner/output.h"
#include "runner/report.h"
#include "runner/session.h"

namespace kessaline {
namespace {

ExitStatus Fail(ExitStatus status, const Message& message) {
    PrintToError(MessageLine({MessageType::Error, message.id, message.text}) + '\n');
    return status;
}

ExitStatus List(const Command& command) {
    PrintToolList(command.values.empty() ? "" : command.values[0], command.options.json);
    return ExitStatus::Success;
}

ExitStatus Help(const Command& command) {
    if (command.values.empty())
        PrintLine(Usage());
    else
        PrintHelp(ToolCall(command.values[0], {}), command.options.json);
    return ExitStatus::Success;
}

ExitStatus Run(const Command& command) {
    const String& file = command.values[0];
    const String script = file == "-" ? String(std::istreambuf_iterator<char>(std::cin), {}) : ReadFile(file);
    return RunScript(script, command.options);
}

ExitStatus ReportRegistration(HRESULT status) {
    if (Succeeded(status))
        return ExitStatus::Success;
    return Fail(ExitStatus::RunFailed,
                {0, Format("Cannot update {}. Check that it can be written, or delete it if it is damaged.",
                           Settings::FileOf(Settings::Root::Classes).string())});
}

ExitStatus Register(const Command&) {
    return ReportRegistration(ClassRegistry::Process().RegisterServer());
}

ExitStatus Unregister(const Command&) {
    return ReportRegistration(ClassRegistry::Process().UnregisterServer());
}

/// One of the runner's own commands. Whatever it throws is a mistake of usage.
struct BuiltIn {
    StringView name;
    StringView arguments;
    size_t leastValues, mostValues;
    ExitStatus (*action)(const Command&);
};

constexpr BuiltIn c_builtIns[] = {
    {"list", " [WORD]", 0, 1, List},  {"help", " TOOL", 0, 1, Help},        {"run", " FILE", 1, 1, Run},
    {"register", "", 0, 0, Register}, {"unregister", "", 0, 0, Unregister},
};

const BuiltIn* FindBuiltIn(StringView name) {
    const auto found =
        std::ranges::find_if(c_builtIns, [&](const BuiltIn& each) { return EqualsNoCase(each.name, name); });
    return found == std::end(c_builtIns) ? nullptr : found;
}

ExitStatus RunBuiltIn(const BuiltIn& builtIn, const Command& command) {
    if (command.options.help)
        return Help({});
    if (command.mistake)
        throw Error(*command.mistake);
    const size_t count = command.values.size();
    if (count < builtIn.leastValues || count > builtIn.mostValues || !command.namedValues.empty())
        throw Error(Format("The command is written: kessaline {}{}", builtIn.name, builtIn.arguments));
    return builtIn.action(command);
}

/// Throws when a name that is no tool's comes closest to one of the runner's own commands.
void RefuseMisspelledBuiltIn(StringView name) {
    StringArray names;
    for (const BuiltIn& builtIn : c_builtIns)
        names.emplace_back(builtIn.name);
    const std::span<const String> toolNames = ClassRegistry::Process().ToolNames();
    names.insert(names.end(), toolNames.begin(), toolNames.end());
    const auto match = ClosestMatch(name, names);
    if (match && FindBuiltIn(*match))
        throw Error(Format("There is no tool or command \"{}\". Did you mean {}?", name, *match));
}

ExitStatus Dispatch(const Command& command) {
    if (command.options.version && command.name.empty()) {
        PrintLine("kessaline " KESSALINE_VERSION);
        return ExitStatus::Success;
    }
    if (const BuiltIn* builtIn = FindBuiltIn(command.name))
        return RunBuiltIn(*builtIn, command);
    // No name comes close to an empty one.
    if (!command.name.empty() && !command.options.json && !ClassRegistry::Process().Find(command.name))
        RefuseMisspelledBuiltIn(command.name);
    if (!command.name.empty())
        return RunTool(command);
    if (command.options.help)
        return Help({});
    throw Error(command.mistake.value_or("Name a tool or a command. \"kessaline help\" shows how."));
}

ExitStatus Main(std::span<const String> words) {
    try {
        ClassRegistry::Process();
    } catch (const Error& error) {
        return Fail(ExitStatus::RunFailed, error.GetMessage());
    } catch (const std::exception& error) {
        return Fail(ExitStatus::RunFailed, UnexpectedFailure(error));
    }
    try {
        const ExitStatus status = Dispatch(Command::Parse(words));
        if (status == ExitStatus::Success && !OutputIsIntact())
            return Fail(ExitStatus::RunFailed, {0, "The results could not be written to standard output."});
        return status;
    } catch (const Error& error) {
        return Fail(ExitStatus::Usage, error.GetMessage());
    } catch (const std::exception& error) {
        return Fail(ExitStatus::RunFailed, UnexpectedFailure(error));
    }
}

}  // namespace
}  // namespace kessaline

namespace {

/// Runs before the initialisers of every library that the command loads, which take a few milliseconds: a signal that
/// comes while they run is heard as a cancel, where it ended the process unsaid. The command that starts this program
/// holds Ctrl-C and SIGTERM back while the loader maps the libraries, and says which in the environment: they are let
/// through once heard, a pending one among them at once, and the note is taken out of the environment in place, as
/// nothing may be allocated yet.
void HearInterruptionsFromTheStart(int, char**, char** environment) {
    kessaline::HearInterruptions();
    constexpr std::string_view c_note = KESSALINE_HELD_SIGNALS "=";
    for (char** entry = environment; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        if (!item.starts_with(c_note))
            continue;
        sigset_t held;
        sigemptyset(&held);
        if (item.find('i', c_note.size()) != std::string_view::npos)
            sigaddset(&held, SIGINT);
        if (item.find('t', c_note.size()) != std::string_view::npos)
            sigaddset(&held, SIGTERM);
        for (char** next = entry; *next; ++next)
            *next = *(next + 1);
        sigprocmask(SIG_UNBLOCK, &held, nullptr);
        break;
    }
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const c_hearFromTheStart)(int, char**,
                                                                               char**) = HearInterruptionsFromTheStart;

}  // namespace

int main(int argc, char** argv) {
    using namespace kessaline;
    const ExitStatus status = Main(StringArray(argv + 1, argv + argc));
    // A run that failed early may have left the raster format library still loading.
    AwaitRastersAhead();
    AwaitCoordinateSystemsAhead();
    // Layers keep datasets open, which must be closed while the libraries that read them are still whole.
    LayerStore::Session().Clear();
    // A signal that comes once the last run is done is too late for it as well.
    if (status == ExitStatus::Success && TakeLastInterruption())
        PrintToError(Format("WARNING: {}\n", msg::CancelTooLate().text));
    return static_cast<int>(status);
}
