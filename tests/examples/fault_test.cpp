#include <gmock/gmock.h>

#include "examples/snapshot.h"
#include "examples/town.h"
#include "host/data/fault_injection.h"

namespace kessaline {
namespace {

enum class Mishap { Cancellation, FailedRead, FailedWrite };

constexpr std::pair<Mishap, StringView> c_mishaps[] = {
    {Mishap::Cancellation, "cancelled at question"},
    {Mishap::FailedRead, "failed at read"},
    {Mishap::FailedWrite, "failed at write"},
};
constexpr int64_t c_never = std::numeric_limits<int64_t>::max();

/// Brings about a mishap at its nth chance in a run, and counts the chances.
class BadLuck final : public ITrackCancel {
public:
    BadLuck(Mishap mishap, int64_t nth) : m_nth(nth) {
        if (mishap != Mishap::Cancellation)
            m_fault.emplace(mishap == Mishap::FailedRead ? DataOperation::Read : DataOperation::Write, nth);
    }

    bool Continue() override { return m_fault || ++m_questions < m_nth; }
    int64_t Chances() const { return m_fault ? m_fault->Seen() : m_questions; }

private:
    int64_t m_nth;
    int64_t m_questions = 0;
    std::optional<InjectedFault> m_fault;
};

struct Outcome {
    HRESULT status = E_INVALIDARG;
    String error;
    int64_t chances = 0;
};

Outcome Attempt(ToolCall call, Mishap mishap = Mishap::Cancellation, int64_t nth = c_never) {
    Outcome outcome;
    GPMessages messages;
    if (call.Validate(messages)) {
        BadLuck luck(mishap, nth);
        outcome.status = call.Execute(&luck, messages);
        outcome.chances = luck.Chances();
    }
    if (const GPMessage* error = messages.FirstError())
        outcome.error = error->text;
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

/// The tables that a command reads, also through layers.
std::set<String> InputsOf(const Command& command) {
    ToolCall call = OverwritingCall(command);
    GPMessages messages;
    call.Validate(messages);
    std::set<String> paths;
    for (const Parameter& parameter : call.Parameters()) {
        if (parameter.direction == Direction::Input)
            CollectTablePaths(parameter.value, paths);
    }
    return paths;
}

/// The same call with its output at `path`; none when it has no say in where a new dataset goes.
std::optional<ToolCall> Redirected(const Command& command, const String& path) {
    const GPCatalogPath target(path);
    ToolCall original = OverwritingCall(command);
    GPMessages messages;
    original.Validate(messages);

    Command changed{.name = command.name, .options = command.options};
    bool redirected = false;
    for (const Parameter& parameter : original.Parameters()) {
        if (!parameter.altered)
            continue;
        const auto* dataset = parameter.value.As<DatasetValue>();
        const bool isOutput = parameter.direction == Direction::Output && dataset && !dataset->isLayerName;
        redirected |= isOutput || parameter.name == "out_name";
        changed.namedValues.push_back({parameter.name, isOutput                       ? path
                                                       : parameter.name == "out_name" ? target.GetFile()
                                                       : parameter.name == "out_path" ? target.GetPath()
                                                                                      : parameter.text});
    }
    return redirected ? std::optional(OverwritingCall(changed)) : std::nullopt;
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

    /// Learns from undisturbed runs what the example makes, and how many chances of each mishap it has.
    void Rehearse() {
        for (const auto& [mishap, name] : c_mishaps) {
            Restart();
            const Outcome outcome = Attempt(OverwritingCall(m_commands.back()), mishap);
            ASSERT_TRUE(Succeeded(outcome.status)) << outcome.error;
            m_chances[mishap] = outcome.chances;
        }
        m_result = SnapshotOfData();
    }

    void TryEveryMishap() {
        const Snapshot before = SnapshotOfEverything();
        for (const auto& [mishap, name] : c_mishaps) {
            for (int64_t step : StepsToTry(m_chances[mishap], 2)) {
                SCOPED_TRACE(Format("{} {} of {}", name, step, m_chances[mishap]));
                const Outcome outcome = Attempt(OverwritingCall(m_commands.back()), mishap, step);
                ASSERT_TRUE(Failed(outcome.status));
                EXPECT_GE(outcome.chances, step) << outcome.error;
                EXPECT_NE(outcome.error, "");
                EXPECT_EQ(outcome.status == E_ABORT, mishap == Mishap::Cancellation) << outcome.error;
                ASSERT_EQ(Differences(before, SnapshotOfEverything()), "");
            }
        }
    }

    void TryInputsAsOutput() {
        const Snapshot before = SnapshotOfEverything();
        for (const String& input : InputsOf(m_commands.back())) {
            SCOPED_TRACE("with the output at " + input);
            if (std::optional<ToolCall> call = Redirected(m_commands.back(), input)) {
                const ToolCall attempted = *std::exchange(call, std::nullopt);
                ASSERT_TRUE(Failed(Attempt(attempted).status));
            }
            ASSERT_EQ(Differences(before, SnapshotOfEverything()), "");
        }
    }

    /// Leaves outputs of an earlier run in the way, which differ from the new ones by a field. Returns whether there
    /// are any: a tool that changes its input in place makes none.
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
            else if (!Describe(name)->schema.fields.empty() && !name.ends_with(".csv"))
                RunCommand({"AddField", {name, "old", "LONG"}});
        }
        return true;
    }

    const String m_script = MovedTo(GetParam().workspace, GetParam().example.text);
    const std::vector<Command> m_commands = CommandsOf(m_script);
    std::optional<Town> m_town;
    std::map<Mishap, int64_t> m_chances;
    Snapshot m_result;
};

TEST_P(Guarantees, AFailedRunSaysSoAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(Rehearse());
    Restart();
    ASSERT_NO_FATAL_FAILURE(TryInputsAsOutput());
    ASSERT_NO_FATAL_FAILURE(TryEveryMishap());
    if (LeaveOldOutputs()) {
        SCOPED_TRACE("over old outputs");
        ASSERT_NO_FATAL_FAILURE(TryEveryMishap());
    }

    // No lock is in the way of the next run, and nothing that the failed ones did shows in its result.
    RunCommand(m_commands.back());
    EXPECT_EQ(Differences(m_result, SnapshotOfData()), "");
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
