#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <unistd.h>

#include "examples/snapshot.h"
#include "examples/town.h"
#include "host/data/fault_injection.h"
#include "host/data/rules/attachments.h"
#include "platform/class_registry.h"

namespace kessaline {
namespace {

enum Mishap { Cancellation, FailedRead, FailedWrite };

constexpr StringView c_mishapNames[] = {"cancelled at poll", "failed at read", "failed at write"};
/// A number for each kind of mishap.
using PerMishap = std::array<int64_t, std::size(c_mishapNames)>;

/// Brings about mishaps at their nth chance in a run, and counts the chances.
class BadLuck final : public ITrackCancel {
public:
    explicit BadLuck(const PerMishap& nth)
        : m_cancelledFrom(nth[Cancellation]),
          m_read(DataOperation::Read, nth[FailedRead]),
          m_write(DataOperation::Write, nth[FailedWrite]) {}

    bool Continue() override { return ++m_polls < m_cancelledFrom; }
    PerMishap Chances() const { return {m_polls, m_read.Seen(), m_write.Seen()}; }

private:
    int64_t m_cancelledFrom;
    int64_t m_polls = 0;
    InjectedFault m_read, m_write;
};

struct Outcome {
    HRESULT status = E_INVALIDARG;
    String error;
    int errorId = 0;
    PerMishap chances{};
};

Outcome Attempt(ToolCall call, Mishap mishap = Cancellation, int64_t step = c_never) {
    PerMishap nth{c_never, c_never, c_never};
    nth[mishap] = step;
    Outcome outcome;
    GPMessages messages;
    if (call.Validate(messages)) {
        BadLuck luck(nth);
        outcome.status = call.Execute(&luck, messages);
        outcome.chances = luck.Chances();
    }
    if (const GPMessage* error = messages.FirstError()) {
        outcome.error = error->text;
        outcome.errorId = error->id;
    }
    return outcome;
}

void CollectTablePaths(const Value& value, std::set<String>& paths) {
    if (const auto* dataset = value.As<DatasetValue>(); dataset && dataset->table)
        paths.insert(dataset->table->Path());
    if (value.As<ValueList>()) {
        for (const Value& member : value.Members())
            CollectTablePaths(member, paths);
    }
}

ParameterList ValidatedParameters(const Command& command) {
    ToolCall call = OverwritingCall(command);
    GPMessages unheard;
    call.Validate(unheard);
    return call.Parameters();
}

/// The tables that a command reads, also through layers.
std::set<String> InputsOf(const Command& command) {
    std::set<String> paths;
    for (const Parameter& parameter : ValidatedParameters(command)) {
        if (parameter.direction == Direction::Input)
            CollectTablePaths(parameter.value, paths);
    }
    return paths;
}

/// The value that points a parameter at `path`, if it says where a new dataset goes.
std::optional<String> OutputValue(const Parameter& parameter, const GPCatalogPath& path) {
    if (parameter.name == "out_path")
        return path.GetPath();
    if (parameter.name == "out_name")
        return path.GetFile();
    const auto* dataset = parameter.value.As<DatasetValue>();
    const bool isOutput = parameter.direction == Direction::Output && dataset && !dataset->isLayerName;
    return isOutput ? std::optional(path.Text()) : std::nullopt;
}

/// The same command with its output at `path`; none when it names no output.
std::optional<Command> Redirected(const Command& command, const String& path) {
    Command changed{.name = command.name, .options = command.options};
    bool redirected = false;
    for (const Parameter& parameter : ValidatedParameters(command)) {
        if (!parameter.altered)
            continue;
        const std::optional<String> value = OutputValue(parameter, GPCatalogPath(path));
        changed.namedValues.push_back({parameter.name, value.value_or(parameter.text)});
        redirected |= value.has_value();
    }
    return redirected ? std::optional(changed) : std::nullopt;
}

struct Case {
    Example example;
    String workspace = "town.gpkg";
};

void PrintTo(const Case& tried, std::ostream* out) {
    *out << tried.example.name << " in " << tried.workspace;
}

/// Holds an example to the guarantees that every tool gives.
class Guarantees : public testing::TestWithParam<Case> {
protected:
    /// Starts again from the town as the example's preparing lines leave it.
    void Restart() {
        m_town.reset();
        m_town.emplace(GetParam().workspace, m_script);
        std::for_each(m_commands.begin(), m_commands.end() - 1, RunCommand);
    }

    /// Learns from an undisturbed run what the example makes, and how many chances of each mishap it has.
    void Rehearse() {
        m_town.reset();
        // Made outside the sandbox of any town, which goes with it.
        DemoFolder();
        m_town.emplace(GetParam().workspace, m_script);
        const Snapshot fresh = SnapshotOfData();
        std::for_each(m_commands.begin(), m_commands.end() - 1, RunCommand);
        const Outcome outcome = Attempt(WrittenCall(m_commands.back()));
        ASSERT_TRUE(Succeeded(outcome.status)) << outcome.error;
        m_chances = outcome.chances;
        m_result = SnapshotOfData();
        // The tool reference runs each example in the folder of the demo, which must not hold what it makes.
        if (GetParam().workspace != "town.gpkg")
            return;
        for (const auto& [name, text] : m_result) {
            const String there = (DemoFolder() / name.c_str()).string();
            // A folder that both write into, such as that of a .gpkg's overviews, is no output of either.
            if (!fresh.contains(name) && !name.starts_with("layer ") && !name.starts_with("in_memory") &&
                !std::filesystem::is_directory(there)) {
                EXPECT_FALSE(std::filesystem::exists(there) || DatasetExists(there))
                    << name << " is made by the demo too, so that the example fails in its folder.";
            }
        }
    }

    /// The folder where the demo ran, once for all examples; it goes as the program ends.
    static const std::filesystem::path& DemoFolder() {
        // Kept to the very end, past the destruction of statics, for the removal at exit to name it.
        static const auto* const folder = [] {
            const auto* made = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                                         Format("examples-demo-{}", getpid()));
            const String command =
                Format("'" KESSALINE_EXAMPLES "/demo' '" KESSALINE_COMMAND "' '{}' >/dev/null 2>&1", made->string());
            EXPECT_EQ(std::system(command.c_str()), 0);
            std::atexit([] { std::filesystem::remove_all(DemoFolder()); });
            return made;
        }();
        return *folder;
    }

    void TryEveryMishap(bool overOldOutputs) {
        SCOPED_TRACE(overOldOutputs ? "over old outputs" : "in the fresh town");
        Snapshot before = SnapshotOfEverything();
        for (Mishap mishap : {Cancellation, FailedRead, FailedWrite}) {
            for (int64_t step : StepsToTry(m_chances[mishap], 2)) {
                SCOPED_TRACE(Format("{} {} of {}", c_mishapNames[mishap], step, m_chances[mishap]));
                // In the fresh town the call is tried as it is written; over old outputs it may replace them.
                const Command& command = m_commands.back();
                const Outcome outcome =
                    Attempt(overOldOutputs ? OverwritingCall(command) : WrittenCall(command), mishap, step);
                // Running Python also polls by the clock, and a count for the progress that comes in later than in
                // the rehearsal steps it less often, so a run may end before the step that the rehearsal had. The
                // outputs that are then made again are new ones, whose datasets the next try must find as they are.
                if (Succeeded(outcome.status) && outcome.chances[mishap] < step) {
                    Restart();
                    ASSERT_TRUE(!overOldOutputs || LeaveOldOutputs());
                    before = SnapshotOfEverything();
                    continue;
                }
                ASSERT_TRUE(Failed(outcome.status));
                EXPECT_GE(outcome.chances[mishap], step) << outcome.error;
                EXPECT_NE(outcome.error, "");
                EXPECT_EQ(outcome.status == E_ABORT, mishap == Cancellation) << outcome.error;
                if (GetParam().example.EndedByTheNextRun() && !overOldOutputs &&
                    !Differences(before, SnapshotOfEverything()).empty()) {
                    // Stopped between the commits of two workspaces, the run left what the next one completes.
                    RunCommand(m_commands.back());
                    ASSERT_EQ(Differences(m_result, SnapshotOfData()), "");
                    Restart();
                    continue;
                }
                ASSERT_EQ(Differences(before, SnapshotOfEverything()), "");
            }
        }
    }

    void TryInputsAsOutput() {
        const Snapshot before = SnapshotOfEverything();
        for (const String& input : InputsOf(m_commands.back())) {
            SCOPED_TRACE("with the output at " + input);
            const std::optional<Command> command = Redirected(m_commands.back(), input);
            ASSERT_TRUE(!command || Failed(Attempt(OverwritingCall(*command)).status));
            ASSERT_EQ(Differences(before, SnapshotOfEverything()), "");
        }
    }

    /// Leaves outputs of an earlier run in the way, which differ from the new ones by a field. Returns whether there
    /// are any: a tool that changes its input in place makes none.
    static bool IsEditable(const String& name) {
        try {
            const std::optional<DataElement> element = Describe(name);
            // A mosaic dataset is changed through its own tools, never as a table.
            if (!element || element->schema.fields.empty() || name.ends_with(".csv") ||
                element->Is(DatasetKind::MosaicDataset))
                return false;
            // Attachments belong to the table that has them, which the run changed in place.
            const TablePtr table = OpenTable(name);
            return table->CanEdit() && !Attachments::HoldsAttachments(*table);
        } catch (const Error&) {
            return false;
        }
    }

    bool LeaveOldOutputs() {
        const Snapshot before = SnapshotOfData();
        if (!std::ranges::includes(m_result, before) || m_result == before)
            return false;
        RunCommand(m_commands.back());
        for (const auto& [name, text] : m_result) {
            if (before.contains(name))
                continue;
            if (name.starts_with("layer "))
                LayerStore::Session().Find(name.substr(name.find(' ') + 1))->selection.emplace();
            // A view and the tables of the geodatabase's own cannot be edited; they stay as they are, and so does
            // what the superuser sees in another user's schema, which its portable name does not reach.
            else if (IsEditable(name))
                RunCommand({"AddField", {name, "old", "LONG"}});
        }
        return true;
    }

    const String m_script = MovedTo(GetParam().workspace, GetParam().example.text);
    const std::vector<Command> m_commands = CommandsOf(m_script);
    std::optional<Town> m_town;
    PerMishap m_chances{};
    Snapshot m_result;
};

TEST_P(Guarantees, AFailedRunSaysSoAndChangesNothing) {
    // A tool that cannot do its work here fails as its example says, and leaves everything as it was.
    if (const std::optional<int> expected = GetParam().example.ExpectedError()) {
        Restart();
        // Reading the data opens files that then stay open; a snapshot counts those too.
        SnapshotOfData();
        const Snapshot before = SnapshotOfEverything();
        const Outcome outcome = Attempt(WrittenCall(m_commands.back()));
        EXPECT_TRUE(Failed(outcome.status));
        EXPECT_EQ(outcome.errorId, *expected) << outcome.error;
        EXPECT_EQ(Differences(before, SnapshotOfEverything()), "");
        return;
    }
    ASSERT_NO_FATAL_FAILURE(Rehearse());
    Restart();
    ASSERT_NO_FATAL_FAILURE(TryInputsAsOutput());
    ASSERT_NO_FATAL_FAILURE(TryEveryMishap(false));
    if (const std::optional<int> again = GetParam().example.ErrorWhenRunAgain()) {
        // A tool that will not do its work twice refuses over what it made, and changes nothing.
        RunCommand(m_commands.back());
        const Snapshot before = SnapshotOfEverything();
        const Outcome outcome = Attempt(OverwritingCall(m_commands.back()));
        EXPECT_EQ(outcome.errorId, *again) << outcome.error;
        EXPECT_EQ(Differences(before, SnapshotOfEverything()), "");
        Restart();
    } else if (LeaveOldOutputs()) {
        ASSERT_NO_FATAL_FAILURE(TryEveryMishap(true));
    }

    // No lock is in the way of the next run, and nothing that the failed ones did shows in its result.
    RunCommand(m_commands.back());
    EXPECT_EQ(Differences(m_result, SnapshotOfData()), "");
}

TEST(Examples, EveryToolHasOne) {
    std::set<String> shown;
    for (const Example& example : AllExamples())
        shown.insert(example.Tool());
    for (const ClassDescription& each : ClassRegistry::Process().Classes()) {
        EXPECT_TRUE(!each.IsTool() || shown.contains(each.ToolName()))
            << each.ToolName() << " has no example. Add one to a file in examples/tools/.";
    }
}

/// All examples in town.gpkg; and in every other format, one for each way of changing data.
std::vector<Case> Cases() {
    const std::set<StringView> inEveryFormat = {"Append",     "CalculateField", "Copy",      "CreateFishnet",
                                                "DeleteRows", "Intersect",      "JoinField", "SummaryStatistics"};
    std::vector<Case> cases;
    for (const Example& example : AllExamples()) {
        cases.push_back({example});
        for (const char* workspace : {"town.gdb", "folder", "db.brv", "in_memory"}) {
            if (inEveryFormat.contains(example.name))
                cases.push_back({example, workspace});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Examples, Guarantees, testing::ValuesIn(Cases()), [](const auto& info) {
    return info.param.example.name + '_' + ReplaceAll(info.param.workspace, ".", "_");
});

}  // namespace
}  // namespace kessaline
