#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/data/joined_commits.h"
#include "host/data/run_outputs.h"
#include "host/framework/parameter_values.h"
#include "host/framework/table_output.h"
#include "host/geometry/projection.h"
#include "platform/error.h"

namespace kessaline {

/// Shows how far one activity of a run has come. Stepping also polls for cancellation.
class Progressor {
public:
    /// `total` is 0 when it is not known.
    Progressor(Execution& run, String activity, int64_t total)
        : m_run(run), m_activity(std::move(activity)), m_total(total) {}

    void Step(int64_t steps = 1);
    /// Names the activity anew and shows it at once; polls for cancellation too.
    void Show(String activity);
    /// Shows that `done` steps are done, without polling for cancellation: for work past the point from which the run
    /// can no longer stop.
    void ShowDone(int64_t done);

private:
    Execution& m_run;
    String m_activity;
    int64_t m_total;
    int64_t m_done = 0;
};

/// The rows of a cursor, for one `for` loop or for `Next`. Each steps the progress and polls for cancellation.
/// The loop's row is reused, so copy or move what must outlast the step.
class Rows final : public Cursor {
public:
    Rows(CursorPtr cursor, Progressor progressor) : m_cursor(std::move(cursor)), m_progressor(std::move(progressor)) {}

    bool Next(Row& row) override;
    void ReadInBatches() override {
        if (m_cursor)
            m_cursor->ReadInBatches();
    }
    std::optional<size_t> BytesOfLast() const override { return m_cursor ? m_cursor->BytesOfLast() : std::nullopt; }
    /// Steps the progress by the rows of the batch.
    bool NextBatch(Batch& batch) override;
    void GiveBack(std::vector<Row> rows) override {
        if (m_cursor)
            m_cursor->GiveBack(std::move(rows));
    }

    struct Iterator {
        Rows* rows;

        Row& operator*() const { return rows->m_row; }
        void operator++() { rows = rows->Next(rows->m_row) ? rows : nullptr; }
        bool operator!=(const Iterator& other) const { return rows != other.rows; }
    };
    Iterator begin() { return {Next(m_row) ? this : nullptr}; }
    Iterator end() { return {nullptr}; }

private:
    CursorPtr m_cursor;
    Progressor m_progressor;
    Row m_row;
};

/// How one tool runs another.
struct NestedCall {
    /// By default the caller's, without its extent and output coordinate system, and with overwriting allowed.
    std::optional<Environment> environment;
    bool validate = true;
    /// Whether its warnings reach the user. Its errors always do.
    bool forwardWarnings = true;
};

class FolderChange;

/// One run of a tool: its values, and the only ways in which it reads, writes and reports. Use it on the calling
/// thread only. Whatever stops the run, cancellation included, is thrown as an `Error`.
class Execution : public ParameterValues {
public:
    Execution(ParameterList& parameters, const Environment& environment, ITrackCancel* tracker, GPMessages& messages);
    Execution(const Execution&) = delete;
    ~Execution();

    /// A source whose shapes are projected (`ProjectedTo`) comes with the datum transformations of `DatumShifts`.
    Rows Read(const TableSource& source);
    /// With the shapes in `reference`.
    Rows Read(const FeatureSource& source, const SpatialReference& reference) {
        return Read(source.ProjectedTo(reference));
    }
    Rows Read(CursorPtr cursor, int64_t total = 0);
    /// Reads on a thread of its own, a few batches ahead of the run: the run must leave the source's table alone until
    /// the rows end.
    Rows ReadAhead(const TableSource& source);

    /// Calls `compute(row)` for each row on all threads, and `write(row, result)` on this one, in the rows' order.
    template <class Compute, class Write>
    void Transform(const TableSource& source, Compute&& compute, Write&& write) {
        Rows rows = Read(source);
        TransformInOrder<Row>([&](Row& row) { return rows.Next(row); }, compute, write);
    }
    /// The same, reading ahead: `write` must leave the source's table alone. The results written are let go of on
    /// other threads, so they must be plain values that any thread may destroy. The reading thread's batches of rows
    /// are handed out whole, a share of one to each batch of work, so that this thread, which every result passes
    /// through, does not go through the rows once more as it hands them on; as soon as all of a batch is written its
    /// rows go back to the reading thread, to be read into again with the room of their values. The rows between the
    /// reading and the writing hold some megabytes at most (`MemoryOf`), and a row in each batch under way, however
    /// large their shapes.
    template <class Compute, class Write>
    void TransformReadingAhead(const TableSource& source, Compute&& compute, Write&& write) {
        TransformReadingAhead(ReadAhead(source), std::forward<Compute>(compute), std::forward<Write>(write));
    }
    /// The same over rows that `ReadAhead` opened earlier, whose first batches are read while the run makes ready
    /// what it computes with.
    template <class Compute, class Write>
    void TransformReadingAhead(Rows rows, Compute&& compute, Write&& write) {
        using Result = std::invoke_result_t<Compute&, Row&>;
        // 4 MiB of rows under way keep every thread busy, and the results made of them wait beside them: where the
        // writing falls behind, as on a busy machine, more only held more of both.
        constexpr size_t c_underWayBytes = size_t{4} << 20;
        const size_t mostBytes = c_underWayBytes / BatchesUnderWay();
        struct Read {
            Cursor::Batch batch;
            /// Its rows, which go once all are written.
            size_t size = 0, written = 0;
        };
        std::shared_ptr<Read> read;
        size_t next = 0;
        TransformBatches([&](size_t most) -> ItemBatch {
            if (!read || next == read->size) {
                auto taken = std::make_shared<Read>();
                if (!rows.NextBatch(taken->batch))
                    return {};
                taken->size = taken->batch.rows.size();
                read = std::move(taken);
                next = 0;
            }
            const size_t first = next;
            for (size_t bytes = 0; next < read->size && next - first < most && bytes < mostBytes; ++next)
                bytes += read->batch.bytes[next];
            auto results = std::make_shared<std::vector<Result>>(next - first);
            return {next - first,
                    [&compute, read = read, results, first](size_t i) {
                        (*results)[i] = compute(read->batch.rows[first + i]);
                    },
                    [&write, &rows, read = read, results, first](size_t i) {
                        write(read->batch.rows[first + i], (*results)[i]);
                        // At once, so that the reading thread reads into them while their room is still warm,
                        // where it would otherwise make rows anew for the batches read meanwhile.
                        if (++read->written == read->size)
                            rows.GiveBack(std::move(read->batch.rows));
                    },
                    ReleaseOn::AnyThread};
        });
    }

    /// At the path of an output parameter, or at any other. These refuse an output that is an input of the run, one
    /// that this run has already made, or one that exists while overwriting is not allowed.
    FeatureOutput CreateFeatureClass(int output, const OutputSpec& spec);
    FeatureOutput CreateFeatureClass(StringView path, const OutputSpec& spec);
    TableOutput CreateTable(int output, const OutputSpec& spec);
    TableOutput CreateTable(StringView path, const OutputSpec& spec);
    /// The same refusals, for an output that is made in another way.
    void CheckOutput(StringView path) const;
    /// The same refusals, for an output that no parameter names and that the run makes in another way, such as the
    /// raster of each item of a collection: it is one of the run's outputs, which take effect together.
    void MakesOutput(StringView path);
    /// The reference that a feature class made from `input` at an output parameter's path will have.
    SpatialReference OutputSpatialReference(int output, const FeatureSource& input) const;

    /// Throws when the source's table cannot be edited, or is locked.
    TableEdit Edit(const TableSource& source) { return TableEdit(*this, source.table); }
    /// An edit of the table's fields, which waits for another run's change of them and then takes them as they are
    /// (`ReadingFieldsAnew`): its caller checks them, and looks them up by name, once the edit has begun.
    TableEdit EditFields(const TableSource& source);

    /// A new path in memory, whose dataset is deleted when the run ends.
    String ScratchPath(StringView name);

    /// The datum transformations that take shapes from one system into another in this run: those of the setting
    /// geographicTransformations that lead there, else the one that Project chooses for the data of `tables`, or
    /// for data over `extent`, both in `from`. The first time that it is asked for two datums it says which it
    /// applies, or warns that none leads there. Empty where the two share their datum.
    StringArray DatumShifts(const SpatialReference& from, const SpatialReference& to,
                            std::span<const TablePtr> tables = {}, WKSEnvelope extent = {}) const override;
    /// Says its transformation as the extent's.
    StringArray ExtentDatumShifts(const SpatialReference& from, const SpatialReference& to,
                                  WKSEnvelope envelope) const override {
        return DatumShiftsFor("the extent", from, to, {}, envelope);
    }
    /// The XY tolerance at which the run takes shapes in `reference`: the larger of its tolerance and twice its
    /// resolution; the unknown system's is 0.001 in whatever unit the coordinates are. Where that is taken as it
    /// stands, neither the XYTolerance environment nor the dataset having set another, the run warns of it once.
    double XYToleranceOf(const SpatialReference& reference);
    /// A linear unit or a plain number, in the unit of `reference` (`ParameterValues::Distance`). A length of the
    /// ground in another unit than degrees, which the coordinates of a geographic `reference` take as degrees, its
    /// length on the equator, is said the first time for each parameter, naming the data that the parameter depends
    /// on, unless the run has said so of that data already.
    std::optional<double> Distance(int index, const SpatialReference& reference);
    /// `distance` in the unit of `reference`, said as `Distance` says it, naming `data` (else the tool's first input
    /// dataset) and `what` the distance is
    /// (such as "snap distance"), the first time for each `what`: for lengths that a tool reads from a field or from
    /// the cells of a table of values.
    double ToUnits(LinearDistance distance, const SpatialReference& reference, StringView data, StringView what);

    /// Runs a tool, by its registered or its class name, with values in the order of its parameters. Returns its
    /// parameters, with the outputs; throws its first error.
    ParameterList RunTool(StringView tool, const StringArray& values, const NestedCall& options = {});

    void Inform(const Message& message) { m_messages.Add(MessageType::Informative, message); }
    void Inform(String text) { Inform(Message{0, std::move(text)}); }
    void Warn(const Message& message) { m_messages.Add(MessageType::Warning, message); }
    void Warn(String text) { Warn(Message{0, std::move(text)}); }
    /// An error that the run reports and goes on past: it still succeeds, and commits what it has done.
    void PostError(const Message& message) { m_messages.Add(MessageType::Error, message); }
    /// For a run that goes on to find further errors. It will fail, and can commit nothing more.
    void ReportError(const Message& message);
    bool HasFailed() const { return m_failed; }

    Progressor Progress(String activity, int64_t total = 0) { return Progressor(*this, std::move(activity), total); }
    /// Over the rows of a source, which are counted only where somebody watches: counting takes a pass of its own.
    Progressor Progress(String activity, const TableSource& source);
    /// Throws when the user has asked to stop. `Poller` is the same for host code that takes a `Poll`.
    void CheckTrackCancel();
    Poll Poller() {
        return [this] { CheckTrackCancel(); };
    }
    /// `CheckTrackCancel` for tight loops: it asks at first, and later only now and then. True when it asked.
    bool Tick();
    /// Throws when the run has been cancelled or has reported an error. Call it before the step that cannot be undone.
    void CheckMayCommit();
    /// Makes, by `commit`, the change of a dataset at `path` that the run makes beside its outputs, such as of an input
    /// that it changes in place, so that it takes effect with the outputs that wait for their commits: in one change
    /// with those of the same workspace, as one with the others. Call it once they are finished, before they commit.
    void CommitWithOutputs(StringView path, const std::function<void()>& commit);
    /// As `CommitWithOutputs`, for a change of several commits, such as a dataset that is made and then filled, each of
    /// which may itself commit with the outputs: in a .gpkg they join one change of the file from the first on, so
    /// that a kill between them leaves none of them, and in a database they join the run's one transaction there.
    /// Elsewhere each takes effect as it is made.
    void CommitTogetherWithOutputs(StringView path, const std::function<void()>& commits);
    /// From now on until the run is done, the changes that this thread makes to the workspace of `path`, a .gpkg or a
    /// database, join one change there that takes effect with the run's outputs or not at all: for what an output
    /// needs made before it, such as the domains that its fields name. Elsewhere each takes effect as it is made.
    void JoinChangesUntilDone(StringView path);
    /// Before an edit of `table` begins, which every edit session on the run's thread asks for, the engines' own
    /// too (`RunPublishing::BeforeEditing`): in a database, whose transaction can hold an edit only from its first
    /// change on, begins the run's change of the database, which every later edit and output of the run there joins
    /// and which takes effect once the run is done, so that an edit that ends after another change began commits with
    /// it and not on its own.
    void JoinBeforeEditing(const Table& table);
    /// Keeps `kept` until the run's outputs have taken effect, or have been dropped where it fails: such as the record
    /// of a store that the run makes before it fills it (`MadeStore`), which a kill until then leaves to go.
    void KeepUntilDone(std::shared_ptr<void> kept) {
        if (kept)
            m_keptUntilDone.push_back(std::move(kept));
    }

private:
    friend class Progressor;
    friend class TableOutput;
    friend class TableEdit;
    friend class GPFunctionBase;

    /// An output at `path` is finished and waits for its commit. The outputs of one workspace that wait together
    /// commit together, in one change where the workspace can join commits (`JoinedCommits`), so that a killed
    /// process leaves all of them or none; those of several workspaces take effect as one change of them all
    /// (`PublishTogether`).
    void AwaitCommit(StringView path);
    /// Commits one that waits; the change takes effect with the commit of the last of them. `joins` opens the change
    /// that the commits of the workspace join even where no other waits yet.
    void CommitAwaited(StringView path, const std::function<void()>& commit, bool joins = false);
    /// One that waits and will not be committed, as it goes without its run failing.
    void DropAwaited(StringView path);
    /// An output in files, such as a raster, that is finished and is put in place by `publish`: where an output
    /// parameter names it, it takes effect with the outputs that wait for their commits, and true tells that it waits
    /// with them (`RunPublishing`).
    bool HoldOutput(StringView path, const std::function<void()>& publish);
    /// Whether `path` is one of the run's outputs, named by an output parameter or made as one (`MakesOutput`).
    bool IsRunOutput(StringView path) const;
    /// Whether an output at `path` that is published on this thread waits until the run is done
    /// (`RunPublishing::PublishWhenDone`): one of the run's outputs on its own thread, not in a folder that it fills.
    bool WaitsUntilDone(StringView path) const;
    /// Keeps `publish` of an output at `path` until the run is done (`PublishWaiting`), as a commit that waits.
    void PublishWhenDone(StringView path, std::function<void()> publish);
    /// Where a file that is to be `name` in the workspace of `path` takes its place with the change that the run's
    /// outputs there join, on the run's own thread; none where there is none.
    std::optional<std::filesystem::path> IncomingOfJoined(StringView path, StringView name) const;
    /// The run's work is done: the outputs that wait until then take effect, each as a commit of its store that the
    /// run's other outputs there join.
    void PublishWaiting();
    /// Whether `path` lies in a folder that the run fills: one that an output parameter names, or an input one that a
    /// derived output of folders repeats, which the run sets once it is done.
    bool InOutputFolder(StringView path) const;
    /// The rasters of the run's output folders wait, from whichever thread works for the run, until it is done, and
    /// then take effect together (`PublishHeld`).
    bool HoldInOutputFolder(StringView path, const std::function<void()>& publish);
    /// The run is done: what waits in its output folders takes effect, wholly, even if the process is killed meanwhile.
    void PublishHeld();

    /// Settles the extension of an output parameter that may be a table or a feature class.
    const String& QualifyOutput(int output, bool withShapes);
    TableOutput CreateOutput(StringView path, const OutputSpec& spec, bool withShapes);
    Progressor ReadingProgress(const TableSource& source);
    /// The source with the transformations that its projection takes.
    TableSource WithDatumShifts(const TableSource& source) const;
    /// `DatumShifts` for what `what` names where it is not the data, as the extent, which its message names.
    StringArray DatumShiftsFor(StringView what, const SpatialReference& from, const SpatialReference& to,
                               std::span<const TablePtr> tables, WKSEnvelope extent) const;

    ITrackCancel* m_tracker;
    GPMessages& m_messages;
    bool m_failed = false;
    bool m_toleranceWithoutUnitSaid = false;
    std::set<String, std::less<>> m_saidInDegrees;
    /// How many of the warnings that data is not projected are those of `ToUnits`.
    std::ptrdiff_t m_saidInDegreesCount = 0;
    uint64_t m_ticks = 0;
    StringArray m_scratchPaths;
    StringArray m_outputPaths;
    std::optional<ThreadLimit> m_threadLimit;
    /// What `DatumShifts` chose, by the systems' geographic bases.
    struct DatumShift {
        String from, to;
        StringArray transformations;
        /// Whether the run has said it also the other way, from `to` to `from`.
        bool saidBack = false;
    };
    mutable std::vector<DatumShift> m_datumShifts;
    mutable std::mutex m_datumShiftsMutex;
    /// The outputs that wait for their commits, by their workspaces, with the change that they join once one of them
    /// commits. A change that is left when the run ends, as when it failed, is dropped.
    struct AwaitedCommits {
        int waiting = 0;
        WorkspacePtr workspace;
        std::unique_ptr<JoinedCommits> joined;
    };
    std::map<String, AwaitedCommits> m_awaitedCommits;
    std::vector<std::shared_ptr<void>> m_keptUntilDone;
    /// Whether outputs in several workspaces wait together, whose changes then take effect as one.
    bool m_awaitsAcross = false;
    /// Those wait for the commits that the run makes on its own thread.
    std::thread::id m_thread = std::this_thread::get_id();
    /// The changes of the folders that the run fills, by their folders, each of which the threads that work for the
    /// run join in turn.
    struct HeldFolder {
        FolderChange* change = nullptr;
        std::unique_ptr<JoinedCommits> joined;
    };
    std::map<String, HeldFolder> m_heldFolders;
    std::mutex m_heldFoldersMutex;
    /// Those that wait until the run is done, in the order in which they were finished.
    std::vector<std::pair<String, std::function<void()>>> m_publishedWhenDone;
    RunPublishing m_publishing{
        [this](StringView path, const std::function<void()>& publish) { return HoldOutput(path, publish); },
        [this](StringView path) { return WaitsUntilDone(path); },
        [this](StringView path, std::function<void()> publish) { PublishWhenDone(path, std::move(publish)); },
        [this](StringView path, StringView name) { return IncomingOfJoined(path, name); },
        [this](const Table& table) { JoinBeforeEditing(table); }};
};

}  // namespace kessaline
