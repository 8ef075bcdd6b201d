#include "host/data/table_writer.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/fault_injection.h"
#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/data/messages.h"
#include "host/data/read_notices.h"
#include "host/data/row_fitter.h"
#include "host/data/run_outputs.h"
#include "host/data/selection_upkeep.h"
#include "host/data/vector_keeps.h"
#include "host/data/workspace_factory.h"
#include "host/geometry/rings.h"
#include "platform/call_poll.h"
#include "platform/carried_state.h"
#include "platform/error.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

using Batch = std::vector<Row>;

constexpr size_t c_batchBytes = size_t{1} << 20;

/// Writes batches in order on a thread of its own.
class BackgroundWriter {
public:
    explicit BackgroundWriter(StagedTable& table)
        : m_table(table), m_thread(Carried([this](std::stop_token stop) { Run(stop); })) {}
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    ~BackgroundWriter() {
        m_thread.request_stop();
        m_thread.join();
    }

    /// Takes the rows and leaves an empty batch. Waits while the thread is too far behind.
    void Submit(Batch& batch) {
        {
            std::unique_lock lock(m_mutex);
            WaitUntilPending(lock, c_maxPending - 1);
            m_pending.push_back(std::exchange(batch, {}));
            // A written batch comes back empty, with its room.
            if (!m_written.empty()) {
                batch = std::move(m_written.back());
                m_written.pop_back();
            }
        }
        m_changed.notify_all();
        batch.clear();
    }

    void Drain() {
        std::unique_lock lock(m_mutex);
        WaitUntilPending(lock, 0);
    }

private:
    static constexpr size_t c_maxPending = 4;

    void WaitUntilPending(std::unique_lock<std::mutex>& lock, size_t atMost) {
        m_changed.wait(lock, [&] { return m_failure || m_pending.size() <= atMost; });
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    void Run(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        while (!m_failure && m_changed.wait(lock, stop, [&] { return !m_pending.empty(); }) && !stop.stop_requested()) {
            Batch& batch = m_pending.front();
            std::exception_ptr failure;
            lock.unlock();
            try {
                m_table.Write(batch);
            } catch (...) {
                failure = std::current_exception();
            }
            // Neither here nor on the thread that fills the batches, both of which the rest wait for; but here where
            // the other threads are too busy for it, so that written rows do not pile up.
            m_freeing.Release(std::make_shared<Batch>(std::move(batch)));
            batch.clear();
            lock.lock();
            m_failure = failure;
            m_written.push_back(std::move(batch));
            m_pending.pop_front();
            m_changed.notify_all();
        }
    }

    StagedTable& m_table;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<Batch> m_pending;
    std::vector<Batch> m_written;
    std::exception_ptr m_failure;
    /// Lets go of the rows written. It outlives the thread, which gives it the rows.
    ReleaseElsewhere m_freeing;
    std::jthread m_thread;
};

/// The reference that a new table gets: within a feature dataset, the dataset's own.
SpatialReference ReferenceAt(const DatasetLocation& location, const TableSchema& schema) {
    const SpatialReference& wanted = schema.geometry.spatialReference;
    const size_t slash = location.name.rfind('/');
    if (slash == String::npos)
        return wanted;
    if (!schema.HasShapes() && !schema.partOfDataset)
        throw Error("A feature dataset holds no tables without shapes.", E_INVALIDARG);
    if (!schema.HasShapes())
        return wanted;
    const SpatialReference shared =
        location.workspace->Offers<FeatureDatasets>()->FeatureDatasetReference(location.name.substr(0, slash));
    if (!wanted.IsUnknown() && !shared.IsUnknown() && !wanted.SameCoordinateSystem(shared))
        throw Error(Format("Its feature dataset is in {}, not in {}.", shared.Name(), wanted.Name()), E_INVALIDARG);
    return shared.IsUnknown() && !wanted.IsUnknown() ? wanted : shared;
}

/// The attribute indexes whose fields are all made, under those fields' new names, and the spatial index of a table
/// with shapes. The formats other than `.shp` index their shapes by themselves and keep only its grid sizes.
std::vector<TableIndex> CarryIndexes(std::vector<TableIndex> indexes, const TableSchema& requested,
                                     const StringArray& names) {
    std::erase_if(indexes, [&](TableIndex& index) {
        if (index.spatial)
            return !requested.HasShapes();
        for (String& field : index.fields) {
            const auto position = requested.fields.Find(field);
            field = position ? names[*position] : "";
        }
        return index.fields.empty() || std::ranges::count(index.fields, "") > 0;
    });
    return indexes;
}

/// The subtypes, under their fields' new names, while their subtype field is made; a field that is not made loses
/// its rules in each subtype.
Subtypes CarrySubtypes(const TableSchema& requested, const StringArray& names) {
    const auto renamed = [&](const String& field) -> String {
        const auto position = requested.fields.Find(field);
        return position ? names[*position] : "";
    };
    Subtypes carried = requested.subtypes;
    if (!carried.HasField() || (carried.field = renamed(carried.field)).empty())
        return {};
    for (Subtype& subtype : carried.subtypes) {
        std::map<String, SubtypeField, LessNoCase> fields;
        for (auto& [field, own] : subtype.fields) {
            if (const String name = renamed(field); !name.empty())
                fields.emplace(name, std::move(own));
        }
        subtype.fields = std::move(fields);
    }
    return carried;
}

/// The keyword as the workspace spells it; empty where it offers none, as it stores all its tables alike.
String KeywordFor(Workspace& workspace, StringView keyword) {
    auto* offered = workspace.Offers<ConfigurationKeywords>();
    if (!offered || keyword.empty())
        return {};
    const StringArray keywords = offered->Keywords();
    if (keywords.empty())
        return {};
    const auto found =
        std::ranges::find_if(keywords, [&](const String& known) { return EqualsNoCase(known, keyword); });
    if (found == keywords.end()) {
        throw Error(Format("{} is no configuration keyword of {}. Use one of {}.", keyword, ShownPath(workspace.Path()),
                           Join(keywords, ", ")),
                    E_INVALIDARG);
    }
    return *found;
}

}  // namespace

struct TableWriter::State {
    enum class Phase { Writing, Finished, Committed, Failed };

    void Stage(DatasetLocation location, const TableSchema& schema, std::vector<TableIndex> indexes) {
        if (!location.kind)
            CheckNewName(location);
        else if (!location.IsTable() && location.kind != &DatasetKind::MosaicDataset)
            // A mosaic dataset's catalog is replaced as the feature class that it is, by a new mosaic dataset.
            throw Error(Format("A dataset of the kind {} has that name.", location.kind->name), E_ALREADY_EXISTS);
        replace = existed = location.kind != nullptr;
        if (existed)
            replaced = location;
        container = ClaimContainer(location);
        if (!location.workspace->IsWritable())
            throw Error(Format("{} cannot be written.", ShownPath(location.workspacePath)), E_ACCESSDENIED);

        const DataFormat format = GPCatalogPath(path).Format();
        TableSchema valid{.geometry = schema.geometry,
                          .configKeyword = KeywordFor(*location.workspace, schema.configKeyword),
                          .description = schema.description};
        valid.geometry.spatialReference = ReferenceAt(location, schema);
        valid.fields.reserve(schema.fields.size() + c_mostSystemFields);
        std::ranges::copy_if(schema.fields, std::back_inserter(valid.fields), &Field::IsAttribute);
        for (FieldType type : {FieldType::Oid, FieldType::Geometry}) {
            if (const auto own = schema.fields.Find(type); own && WorkspaceTypeOf(format) != WorkspaceType::Folder)
                valid.fields.push_back(
                    {.name = FieldChecker(format).ValidFieldName(schema.fields[*own].name), .type = type});
        }
        valid.fields = FieldChecker(format).Validate(std::move(valid.fields));
        for (Field& field : valid.fields) {
            if (!field.Convert(field.defaultValue))
                field.defaultValue = {};
        }
        StringArray names;
        for (size_t next = 0; const Field& field : schema.fields)
            names.push_back(field.IsAttribute() ? valid.fields[next++].name : "");
        valid.subtypes = CarrySubtypes(schema, names);
        const auto columns = std::ranges::count_if(valid.fields, [](const Field& field) {
            return field.type != FieldType::Oid && field.type != FieldType::Geometry;
        });
        if (const std::optional<String> tooMany =
                TooManyFields(format, static_cast<size_t>(columns), valid.HasShapes()))
            throw Error(*tooMany, E_INVALIDARG);
        // A folder says nothing of what features stand for.
        if (schema.HasShapes() && WorkspaceTypeOf(format) != WorkspaceType::Folder) {
            valid.featureType = schema.featureType;
            valid.annotation = schema.annotation;
        }

        staged = location.workspace->Stage(location.name, valid, CarryIndexes(std::move(indexes), schema, names));
        const Fields& made = staged->Schema().fields;
        StringArray asked, madeNames;
        for (size_t i = 0; i < names.size(); ++i) {
            const int likely = positions.empty() || !positions.back() ? 0 : *positions.back() + 1;
            positions.push_back(names[i].empty() ? std::nullopt : made.Find(names[i], likely));
            asked.push_back(schema.fields[i].name);
            madeNames.push_back(positions.back() ? made[*positions.back()].name : "");
        }
        // Each field that the store named otherwise than it was asked is said, so that the user finds it again.
        SayRenamedFields(path, asked, madeNames);
        emptyRow = NewRowOf(staged->Schema());
        oidField = made.Find(FieldType::Oid);
        firstId = staged->FirstId();
        highestId = firstId - 1;
        // The rows of a new table are those of its sources as they are stored, which need not keep to the domains
        // of their fields: a domain given a field leaves the values that it holds as they are. Domains hold the
        // edits of a table once it is there.
        fitter.emplace(staged->Schema(), format, path);
        keepsCurves = KeepsOf(format).keepsCurves;
        nestsRings = format == DataFormat::Gdb;
        for (size_t i = 0; i < positions.size(); ++i) {
            const Field& asked = schema.fields[i];
            const Field* field = positions[i] ? &made[*positions[i]] : nullptr;
            if (field && field->type == FieldType::Text && asked.type == FieldType::Text && field->length > 0 &&
                (asked.length == 0 || asked.length > field->length))
                fitter->NoteShortened(*positions[i]);
        }
        workspace = location.workspace;
    }

    /// The domains that the writer added to its workspace go again with a table that is not committed; one that
    /// another table has come to use meanwhile stays.
    void TakeBackDomains() noexcept {
        auto* domains = workspace ? workspace->Offers<AttributeDomains>() : nullptr;
        for (const String& name : addedDomains) {
            try {
                domains->DeleteDomain(name);
            } catch (const Error&) {
            }
        }
    }

    /// Runs a step that loses rows if it fails, after which the table can never be committed.
    template <class Step>
    void Advance(Phase from, Phase to, const MessageTemplate<1>& failure, Step&& step) {
        if (phase != from)
            throw Error(
                failure(ShownPath(path)).With(phase == Phase::Failed ? "An earlier write failed." : "It is closed."));
        phase = Phase::Failed;
        try {
            step();
        } catch (const Error& error) {
            // A shape too large for the format says itself what to do, under its own number.
            const int id = error.GetMessage().id;
            if (error.IsCancellation() || id == failure.id || id == msg::ShapeTooLarge.id || id == msg::OutputExists.id)
                throw;
            throw Error(failure(ShownPath(path)).With(staged ? staged->AsPublished(error).what() : error.what()),
                        error.Status());
        }
        phase = to;
    }

    /// With the values fitted, and measured, already where `valueBytes` are given.
    ObjectId Insert(Row row, std::optional<size_t> valueBytes) {
        InjectedFault::Check(DataOperation::Write);
        if (phase != Phase::Writing || batch.size() >= staged->BatchRows() || batchBytes >= c_batchBytes) {
            // A table that the host writes in a step of its own, such as the elements of a network, hears the
            // cancel between its batches.
            PollCall();
            Advance(Phase::Writing, Phase::Writing, msg::CannotInsert, [&] { WriteBatch(false); });
        }

        const ObjectId oid = row.oid = keepIds && row.oid > 0 ? row.oid : highestId + 1;
        if (valueBytes)
            fitter->FitNewShape(row);
        else
            fitter->FitNewRow(row);
        if (oidField)
            row[*oidField] = oid;
        if (!keepsCurves && row.shape.HasCurves())
            ++curved;
        if (nestsRings && row.shape.Type() == GeometryType::Polygon && row.shape.PathCount() > 1 &&
            NestsOtherwiseThanTurns(row.shape))
            ++nested;
        // The values of rows filled on other threads are not gone through once more here, where it costs the most.
        batchBytes += (valueBytes ? *valueBytes : MemoryOfValues(row)) + MemoryOfShape(row);
        batch.push_back(std::move(row));
        ++rowCount;
        highestId = std::max(highestId, oid);
        return oid;
    }

    void WriteBatch(bool last) {
        // A small table is not worth a thread.
        if (!background && !last && staged->WritesInBackground() && ThreadCount() > 1)
            background.emplace(*staged);
        if (!batch.empty())
            staged->Prepare(batch);
        if (background)
            background->Submit(batch);
        else if (!batch.empty())
            staged->Write(batch);
        batch.clear();
        batch.reserve(last ? 0 : staged->BatchRows());
        batchBytes = 0;
        if (background && last) {
            background->Drain();
            background.reset();
        }
    }

    String path;
    WorkspacePtr workspace;
    StringArray addedDomains;
    std::shared_ptr<ContainerClaim> container;
    std::unique_ptr<StagedTable> staged;
    std::optional<BackgroundWriter> background;
    std::optional<RowFitter> fitter;
    std::vector<std::optional<int>> positions;
    std::optional<int> oidField;
    Row emptyRow;
    Batch batch;
    size_t batchBytes = 0;
    ObjectId firstId = 1;
    /// Of the rows inserted, or the one before the first.
    ObjectId highestId = 0;
    /// Whether rows keep the ids that they are given.
    bool keepIds = false;
    int64_t rowCount = 0;
    Phase phase = Phase::Writing;
    /// Whether the commit may replace a dataset of the same name: one that was there when the table was staged.
    bool replace = false;
    /// The dataset that it replaces, if any, and what goes with that, to be said once it has gone.
    std::optional<DatasetLocation> replaced;
    String goneWith;
    /// Whether a dataset had its name then.
    bool existed = false;
    bool takeBack = false;
    bool keepsCurves = true;
    /// The rows whose shapes have arcs or curves, where the format keeps none.
    int64_t curved = 0;
    /// Whether the format's readers tell holes from exteriors by what contains what, as those of a .gdb do.
    bool nestsRings = false;
    /// The rows whose shapes have a part within another part, or a hole outside every part, where it does.
    int64_t nested = 0;
};

TableWriter::TableWriter(StringView path, const TableSchema& schema, std::vector<TableIndex> indexes)
    : m_state(std::make_unique<State>()) {
    OnFailure(msg::CannotCreateOutput(path), [&] {
        DatasetLocation location = Locate(QualifyOutputPath(path, schema.HasShapes()));
        m_state->path = location.Path();
        m_state->Stage(std::move(location), schema, std::move(indexes));
    });
}

TableWriter::TableWriter(TableWriter&&) noexcept = default;

TableWriter::~TableWriter() {
    if (m_state && m_state->phase != State::Phase::Committed)
        m_state->TakeBackDomains();
}

const String& TableWriter::Path() const {
    return m_state->path;
}

const TableSchema& TableWriter::Schema() const {
    return m_state->staged->Schema();
}

std::optional<int> TableWriter::PositionOf(int requested) const {
    return m_state->positions.at(requested);
}

bool TableWriter::Shortened(int position) const {
    return m_state->fitter->Shortened(position);
}

Row TableWriter::NewRow() const {
    return m_state->emptyRow;
}

void TableWriter::KeepGlobalIds() {
    m_state->fitter->KeepGlobalIds();
}

void TableWriter::ReplaceWhateverIsThere() {
    m_state->replace = true;
}

void TableWriter::TakeBackIfTheRunFails() {
    m_state->takeBack = true;
    if (!m_state->replaced)
        return;
    // A class that a topology or network is made of goes only with it; the host's own upkeep of it replaces it.
    RequireUnclaimed(*m_state->replaced, false);
    m_state->goneWith = GoneWithText(*m_state->replaced, "replaced");
}

void TableWriter::TakeDomainsFrom(Workspace& source) {
    auto* from = source.Offers<AttributeDomains>();
    auto* to = m_state->workspace->Offers<AttributeDomains>();
    if (!from || !to)
        return;
    const StringArray added = to->CarryDomains(Schema(), *from);
    if (added.empty())
        return;
    m_state->addedDomains.insert(m_state->addedDomains.end(), added.begin(), added.end());
}

ObjectId TableWriter::Insert(Row row) {
    return m_state->Insert(std::move(row), std::nullopt);
}

std::optional<size_t> TableWriter::Prepare(Row& row) const {
    if (!m_state->fitter->TryFitNewValues(row))
        return std::nullopt;
    return MemoryOfValues(row);
}

ObjectId TableWriter::InsertPrepared(Row row, size_t valueBytes) {
    return m_state->Insert(std::move(row), valueBytes);
}

std::optional<int64_t> TableWriter::InsertCopies(const StoredRows& rows) {
    State& state = *m_state;
    if (state.phase != State::Phase::Writing || state.rowCount != 0 || !state.batch.empty() || state.keepIds ||
        state.firstId != 1)
        return std::nullopt;
    std::optional<int64_t> copied;
    state.Advance(State::Phase::Writing, State::Phase::Writing, msg::CannotInsert, [&] {
        InjectedFault::Check(DataOperation::Write);
        copied = state.staged->CopyRows(rows);
    });
    if (copied) {
        state.rowCount = *copied;
        state.highestId = *copied;
    }
    return copied;
}

void TableWriter::Flush() {
    State& state = *m_state;
    state.Advance(State::Phase::Writing, State::Phase::Writing, msg::CannotInsert, [&] {
        InjectedFault::Check(DataOperation::Write);
        state.WriteBatch(false);
        if (state.background)
            state.background->Drain();
    });
}

ObjectId TableWriter::NextId() const {
    return m_state->highestId + 1;
}

bool TableWriter::KeepIds() {
    return m_state->keepIds = m_state->staged->TakesIds();
}

int64_t TableWriter::RowCount() const {
    return m_state->rowCount;
}

void TableWriter::Finish() {
    using enum State::Phase;
    if (m_state->phase == Finished)
        return;
    m_state->Advance(Writing, Finished, msg::CannotInsert, [&] {
        InjectedFault::Check(DataOperation::Write);
        m_state->WriteBatch(true);
        m_state->staged->Finish();
    });
}

void TableWriter::FinishAll(std::span<TableWriter> writers) {
    // Building a table's indexes and closing its file are most of finishing it: tables that share nothing do it
    // together.
    const auto apart = [&](size_t at) {
        const State& state = *writers[at].m_state;
        return state.phase == State::Phase::Writing && state.staged->FinishesApart();
    };
    std::vector<std::exception_ptr> failures(writers.size());
    ParallelFor(writers.size(), [&](size_t at) {
        if (!apart(at))
            return;
        try {
            writers[at].Finish();
        } catch (...) {
            failures[at] = std::current_exception();
        }
    });
    for (size_t at = 0; at < writers.size(); ++at) {
        if (failures[at])
            std::rethrow_exception(failures[at]);
        writers[at].Finish();
    }
}

void TableWriter::Commit() {
    using enum State::Phase;
    Finish();
    m_state->Advance(Finished, Committed, msg::CannotCreateOutput, [&] {
        // Another process may have made a dataset of the name since this one found it free.
        if (!m_state->staged->Publish(m_state->replace))
            throw Error(msg::OutputExists(m_state->path), E_ALREADY_EXISTS);
    });
    if (!m_state->goneWith.empty())
        ReadNotices::PostToRun({0, m_state->goneWith});
    ForgetSelectedRows(m_state->path);
    SayCurvesStraightened(m_state->path, m_state->curved);
    if (m_state->nested > 0)
        ReadNotices::PostToRun(msg::NotKept(
            ShownPath(m_state->path),
            Format("the parts of {} that lie within other parts of their shapes, which its readers take for holes of "
                   "those, as the format tells holes by what contains what",
                   Counted(m_state->nested, "feature", "features")),
            " Write to a .gpkg or a .shp to keep them as parts."));
    // A new container that the run made goes again if the run takes back what it published there.
    if (m_state->takeBack && !m_state->existed)
        RunOutputs::Published(m_state->path, m_state->container);
    m_state->container.reset();
}

}  // namespace kessaline
