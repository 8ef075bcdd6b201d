#include "host/framework/execution.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <ranges>
#include <set>

#include "host/data/dataset_location.h"
#include "host/data/feature_dataset.h"
#include "host/data/file_commit_group.h"
#include "host/data/files/file_stage.h"
#include "host/data/lock_waits.h"
#include "host/data/read_ahead_cursor.h"
#include "host/data/run_folders.h"
#include "host/data/run_outputs.h"
#include "host/framework/dataset_types.h"
#include "host/framework/default_transformation.h"
#include "host/framework/messages.h"
#include "host/framework/tool_call.h"
#include "host/geometry/messages.h"
#include "host/geometry/tolerance.h"
#include "platform/memory_reserve.h"

namespace kessaline {
namespace {

/// The runs whose outputs are taking effect, which memory that ran short no longer stops: asked only once it has.
std::mutex s_takingEffectMutex;
std::set<const Execution*> s_takingEffect;

void TakeEffect(const Execution* run, bool taking) {
    const std::lock_guard lock(s_takingEffectMutex);
    if (taking)
        s_takingEffect.insert(run);
    else
        s_takingEffect.erase(run);
}

bool OutputsTakeEffect(const Execution* run) {
    const std::lock_guard lock(s_takingEffectMutex);
    return s_takingEffect.contains(run);
}

Environment NestedEnvironment(Environment environment) {
    environment.overwriteOutputs = true;
    environment.Put(GPEnvConstants::c_extent, {});
    environment.Put(GPEnvConstants::c_outputCoordinateSystem, {});
    return environment;
}

/// A tool's "config_keyword" says how a geodatabase stores what it makes; where the tool has none, the environment
/// says it.
String ConfigKeywordOf(const ParameterList& parameters) {
    const auto keyword = std::ranges::find_if(
        parameters, [](const Parameter& parameter) { return EqualsNoCase(parameter.name, "config_keyword"); });
    return keyword == parameters.end() ? String() : keyword->value.Text();
}

/// The data that a distance parameter measures: the dataset that it depends on, else the tool's first input one.
String MeasuredData(const ParameterList& parameters, std::optional<int> index) {
    if (const std::vector<int> on = index ? parameters[*index].dependencies : std::vector<int>(); !on.empty())
        return parameters[on.front()].value.Text();
    for (const Parameter& parameter : parameters) {
        if (parameter.direction != Direction::Input)
            continue;
        if (parameter.value.As<DatasetValue>())
            return parameter.value.Text();
        // Of a table of inputs, such as "a.shp 1;b.shp 2", the first.
        if (const std::span<const Value> rows = parameter.value.Members();
            !rows.empty() && !rows.front().Members().empty() && rows.front()[0].As<DatasetValue>())
            return rows.front()[0].Text();
    }
    return "The data";
}

}  // namespace

void Progressor::Step(int64_t steps) {
    m_done += steps;
    if (steps > 1)
        m_run.CheckTrackCancel();
    if ((m_run.Tick() || steps > 1) && m_run.m_tracker)
        m_run.m_tracker->ShowProgress(m_activity, m_done, m_total);
}

void Progressor::Show(String activity) {
    m_activity = std::move(activity);
    m_run.CheckTrackCancel();
    if (m_run.m_tracker)
        m_run.m_tracker->ShowProgress(m_activity, m_done, m_total);
}

void Progressor::ShowDone(int64_t done) {
    m_done = done;
    if (m_run.m_tracker)
        m_run.m_tracker->ShowProgress(m_activity, m_done, m_total);
}

bool Rows::Next(Row& row) {
    if (!m_cursor || !m_cursor->Next(row)) {
        m_cursor.reset();  // the table is free for changes of its schema again
        return false;
    }
    m_progressor.Step();
    return true;
}

bool Rows::NextBatch(Batch& batch) {
    if (!m_cursor || !m_cursor->NextBatch(batch)) {
        m_cursor.reset();
        batch.rows.clear();
        batch.bytes.clear();
        return false;
    }
    m_progressor.Step(std::ssize(batch.rows));
    return true;
}

namespace {

std::filesystem::path FullPath(StringView path) {
    std::error_code unknown;
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(String(path)), unknown);
    return unknown ? std::filesystem::absolute(String(path)).lexically_normal() : full;
}

/// Outputs and changes of one workspace, however their paths name it, wait together.
String WorkspaceOf(StringView path) {
    return FullPath(GPCatalogPath(path).WorkspacePath()).string();
}

/// The folders that the run fills: those that an output parameter names, and the input ones that a derived output of
/// folders repeats, which the run sets once it is done.
std::vector<std::filesystem::path> FilledFolders(const ParameterValues& run) {
    const ParameterList& parameters = run.Parameters();
    const auto isFolder = [&](int at) {
        return parameters[at].dataType.Name() == DataType::Folder.Name() && run.Has(at) && !run.Path(at).empty();
    };
    std::vector<std::filesystem::path> filled;
    for (int at = 0; at < std::ssize(parameters); ++at) {
        const Parameter& parameter = parameters[at];
        if (parameter.direction == Direction::Output && parameter.type != ParameterType::Derived && isFolder(at))
            filled.push_back(FullPath(run.Path(at)));
        if (parameter.type != ParameterType::Derived || parameter.dataType.Name() != DataType::Folder.Name())
            continue;
        std::vector<int> repeated = parameter.dependencies;
        if (parameter.sameAs)
            repeated.push_back(*parameter.sameAs);
        for (const int input : repeated) {
            if (isFolder(input))
                filled.push_back(FullPath(run.Path(input)));
        }
    }
    return filled;
}

bool IsWithin(const std::filesystem::path& full, const std::filesystem::path& folder) {
    const std::filesystem::path relative = full.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

/// The change of a folder that the run fills, begun where there is none yet; under the lock of the changes.
template <class Held>
Held& HeldIn(std::map<String, Held>& held, const std::filesystem::path& folder) {
    Held& change = held[folder.string()];
    if (!change.joined) {
        auto group = std::make_unique<FileCommitGroup<FolderChange>>(folder, FolderChange::OnNoThread{});
        change.change = &group->Changing();
        change.joined = std::make_unique<JoinedCommits>(folder.string(), std::move(group));
    }
    return change;
}

/// See `FolderOfRun`.
template <class Held>
std::filesystem::path HeldFolderPlace(std::map<String, Held>& held, std::mutex& mutex,
                                      const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path full = FullPath(folder.string());
    std::error_code ignored;
    if (fs::is_directory(full, ignored))
        return folder;
    fs::path above = full.parent_path();
    while (above.has_relative_path() && !fs::exists(fs::symlink_status(above, ignored)))
        above = above.parent_path();
    if (!fs::is_directory(above, ignored))
        throw FileError("create", folder);
    const std::scoped_lock lock(mutex);
    const fs::path place = HeldIn(held, above).change->Incoming(full.lexically_relative(above).string());
    if (!fs::create_directories(place, ignored) && !fs::is_directory(place))
        throw FileError("create", folder);
    return place;
}

}  // namespace

Execution::Execution(ParameterList& parameters, const Environment& environment, ITrackCancel* tracker,
                     GPMessages& messages)
    : ParameterValues(parameters, environment), m_tracker(tracker), m_messages(messages) {
    ReadAll();
    // Validation has judged its values already, and may have let some pass on purpose.
    for (int index = 0; index < std::ssize(parameters); ++index) {
        const Parameter& parameter = parameters[index];
        if (parameter.validated || parameter.type == ParameterType::Derived)
            continue;
        if (parameter.readFailure)
            throw Error(msg::CannotReadParameter(parameter.name).With(parameter.readFailure->text), E_INVALIDARG);
        if (parameter.type == ParameterType::Required && parameter.enabled && !Has(index))
            throw Error(msg::ValueRequired(parameter.label.text), E_INVALIDARG);
    }
    if (const auto threads = environment.Threads())
        m_threadLimit.emplace(*threads);
    SetFolderMaker(m_publishing, [this](const std::filesystem::path& folder) {
        return HeldFolderPlace(m_heldFolders, m_heldFoldersMutex, folder);
    });
}

Execution::~Execution() {
    TakeEffect(this, false);
    SetFolderMaker(m_publishing, {});
    // What waits is dropped first, so that the scratch data go in sessions of their own.
    m_awaitedCommits.clear();
    for (const String& path : m_scratchPaths) {
        try {
            if (DatasetExists(path))
                DeleteDataset(path);
        } catch (const Error& error) {
            Warn(error.GetMessage());
        }
    }
    m_keptUntilDone.clear();
}

void Execution::AwaitCommit(StringView path) {
    ++m_awaitedCommits[WorkspaceOf(path)].waiting;
}

void Execution::CommitAwaited(StringView path, const std::function<void()>& commit, bool joins) {
    const auto found = m_awaitedCommits.find(WorkspaceOf(path));
    if (found == m_awaitedCommits.end())
        return commit();
    AwaitedCommits& awaited = found->second;
    // Outputs that wait in several workspaces take effect together too, once the last of them has committed.
    m_awaitsAcross = m_awaitsAcross || m_awaitedCommits.size() > 1;
    if ((awaited.waiting > 1 || m_awaitsAcross || joins) && !awaited.joined) {
        // A container that the first commit would make, such as a new .gpkg, is made first where it can join them.
        const DatasetLocation location = Locate(path);
        awaited.workspace = location.workspace || !location.factory || !location.factory->open
                                ? location.workspace
                                : ConnectWorkspace(location);
        const MayJoinOthers across(m_awaitsAcross);
        awaited.joined = std::make_unique<JoinedCommits>(awaited.workspace.get());
    }
    commit();
    DropAwaited(path);
}

void Execution::DropAwaited(StringView path) {
    const auto found = m_awaitedCommits.find(WorkspaceOf(path));
    if (found == m_awaitedCommits.end() || --found->second.waiting > 0)
        return;
    if (!m_awaitsAcross) {
        if (found->second.joined)
            found->second.joined->Publish();
        m_awaitedCommits.erase(found);
        return;
    }
    if (std::ranges::any_of(m_awaitedCommits, [](const auto& entry) { return entry.second.waiting > 0; }))
        return;
    std::vector<JoinedCommits*> joined;
    for (auto& [workspace, awaited] : m_awaitedCommits) {
        if (awaited.joined)
            joined.push_back(awaited.joined.get());
    }
    PublishTogether(joined);
    m_awaitedCommits.clear();
    m_awaitsAcross = false;
}

void Execution::CommitWithOutputs(StringView path, const std::function<void()>& commit) {
    // Only the commits of the run's own thread wait.
    if (std::this_thread::get_id() != m_thread)
        return commit();
    AwaitCommit(path);
    CommitAwaited(path, commit);
}

void Execution::CommitTogetherWithOutputs(StringView path, const std::function<void()>& commits) {
    // The reads of a .gpkg, and of the run in a database, whose joined transaction they share, see the change under
    // way; another store, such as a .gdb, shows only what was published, so there a dataset that is made is committed
    // before it is filled.
    const DataFormat format = GPCatalogPath(GPCatalogPath(path).WorkspacePath()).Format();
    if (std::this_thread::get_id() != m_thread || (format != DataFormat::Gpkg && format != DataFormat::Database))
        return commits();
    AwaitCommit(path);
    CommitAwaited(path, commits, true);
}

void Execution::JoinChangesUntilDone(StringView path) {
    const DataFormat format = GPCatalogPath(GPCatalogPath(path).WorkspacePath()).Format();
    if (std::this_thread::get_id() != m_thread || (format != DataFormat::Gpkg && format != DataFormat::Database))
        return;
    if (const auto found = m_awaitedCommits.find(WorkspaceOf(path));
        found != m_awaitedCommits.end() && found->second.joined)
        return;
    // One that waits until the run is done holds the change open; a second opens it.
    PublishWhenDone(path, [] {});
    AwaitCommit(path);
    CommitAwaited(
        path, [] {}, true);
}

void Execution::JoinBeforeEditing(const Table& table) {
    if (std::this_thread::get_id() != m_thread || table.Format() != DataFormat::Database)
        return;
    const String path = table.Path();
    AwaitedCommits& awaited = m_awaitedCommits[WorkspaceOf(path)];
    if (awaited.joined)
        return;
    auto joined = std::make_unique<JoinedCommits>(table.GetWorkspace().get());
    // Where it cannot join, as in an edit session that holds the transaction itself, the edit commits apart from the
    // run's other outputs.
    if (!joined->Joins()) {
        if (awaited.waiting == 0)
            m_awaitedCommits.erase(WorkspaceOf(path));
        return;
    }
    awaited.workspace = table.GetWorkspace();
    awaited.joined = std::move(joined);
    PublishWhenDone(path, [] {});
}

bool Execution::HoldOutput(StringView path, const std::function<void()>& publish) {
    if (InOutputFolder(path))
        return HoldInOutputFolder(path, publish);
    // Only the commits of the run's own thread wait, and what is published elsewhere takes effect at once.
    if (std::this_thread::get_id() != m_thread) {
        publish();
        return false;
    }
    // What a run writes on its way, such as a piece that a stage of its own publishes, is none of its outputs.
    if (!IsRunOutput(path)) {
        publish();
        return false;
    }
    AwaitCommit(path);
    CommitAwaited(path, publish);
    const auto found = m_awaitedCommits.find(WorkspaceOf(path));
    return found != m_awaitedCommits.end() && found->second.joined && found->second.joined->Joins();
}

bool Execution::IsRunOutput(StringView path) const {
    const ParameterList& parameters = Parameters();
    return std::ranges::any_of(std::views::iota(0, static_cast<int>(std::ssize(parameters))),
                               [&](int at) {
                                   return parameters[at].direction == Direction::Output && Has(at) &&
                                          IsSameOutput(Path(at), path);
                               }) ||
           std::ranges::any_of(m_outputPaths, [&](const String& made) { return IsSameOutput(made, path); });
}

bool Execution::WaitsUntilDone(StringView path) const {
    return std::this_thread::get_id() == m_thread && !InOutputFolder(path) && IsRunOutput(path);
}

void Execution::PublishWhenDone(StringView path, std::function<void()> publish) {
    AwaitCommit(path);
    m_publishedWhenDone.emplace_back(String(path), std::move(publish));
}

std::optional<std::filesystem::path> Execution::IncomingOfJoined(StringView path, StringView name) const {
    if (std::this_thread::get_id() != m_thread)
        return std::nullopt;
    const auto found = m_awaitedCommits.find(WorkspaceOf(path));
    if (found == m_awaitedCommits.end() || !found->second.joined)
        return std::nullopt;
    return found->second.joined->Incoming(name);
}

void Execution::PublishWaiting() {
    TakeEffect(this, true);
    // Each takes its turn out first: one that fails leaves the others to go with the run.
    while (!m_publishedWhenDone.empty()) {
        auto [path, publish] = std::move(m_publishedWhenDone.front());
        m_publishedWhenDone.erase(m_publishedWhenDone.begin());
        CommitAwaited(path, publish);
    }
}

void Execution::MakesOutput(StringView path) {
    CheckOutput(path);
    m_outputPaths.emplace_back(path);
}

bool Execution::InOutputFolder(StringView path) const {
    // A file that a stage of the run's own makes takes effect as that stage publishes it.
    const std::filesystem::path given{String(path)};
    if (PublishedPath(given) != given ||
        std::ranges::any_of(given, [](const auto& part) { return part.string().starts_with(".kessaline-"); }))
        return false;
    const std::filesystem::path full = FullPath(path);
    return std::ranges::any_of(FilledFolders(*this),
                               [&](const std::filesystem::path& folder) { return IsWithin(full, folder); });
}

bool Execution::HoldInOutputFolder(StringView path, const std::function<void()>& publish) {
    const std::filesystem::path folder = FullPath(path).parent_path();
    const std::scoped_lock lock(m_heldFoldersMutex);
    const FolderChange::Here here(*HeldIn(m_heldFolders, folder).change);
    publish();
    return true;
}

void Execution::PublishHeld() {
    std::vector<JoinedCommits*> joined;
    for (auto& [folder, held] : m_heldFolders)
        joined.push_back(held.joined.get());
    // A folder that the run fills through changes of folders within it, such as new ones of its own, completes them
    // as it is opened after a kill, as each of theirs does, and so does each folder on the way to them.
    std::map<std::filesystem::path, std::vector<std::filesystem::path>> below;
    const std::vector<std::filesystem::path> filled = FilledFolders(*this);
    for (const auto& [key, held] : m_heldFolders) {
        const std::filesystem::path folder(key);
        for (const std::filesystem::path& top : filled) {
            if (!IsWithin(folder, top))
                continue;
            for (std::filesystem::path place = folder.parent_path(); IsWithin(folder, place);
                 place = place.parent_path()) {
                if (std::ranges::find(below[place], folder) == below[place].end())
                    below[place].push_back(folder);
                if (place == top)
                    break;
            }
        }
    }
    std::vector<std::unique_ptr<ChangesBelow>> completing;
    for (const auto& [place, folders] : below)
        completing.push_back(std::make_unique<ChangesBelow>(place, folders));
    try {
        PublishTogether(joined);
    } catch (...) {
        // What the decision put in place is completed as the folders are next opened.
        for (const std::unique_ptr<ChangesBelow>& each : completing)
            each->Keep();
        throw;
    }
    m_heldFolders.clear();
}

TableEdit Execution::EditFields(const TableSource& source) {
    const ReadingFieldsAnew anew;
    return TableEdit(*this, source.table);
}

Rows Execution::Read(const TableSource& source) {
    return Rows(WithDatumShifts(source).Search(), ReadingProgress(source));
}

Rows Execution::ReadAhead(const TableSource& source) {
    Progressor progress = ReadingProgress(source);
    return Rows(std::make_unique<ReadAheadCursor>(WithDatumShifts(source).Search()), std::move(progress));
}

TableSource Execution::WithDatumShifts(const TableSource& source) const {
    if (!source.table)
        return source;
    TableSource shifted = source;
    const SpatialReference& target = source.filter.outputReference.value_or(source.GetSpatialReference());
    // The data's shift first, so that it is chosen for the data, which the extent then takes backwards.
    if (source.filter.outputReference && (source.filter.withShapes || source.filter.extent))
        shifted.filter.transformations =
            DatumShifts(source.GetSpatialReference(), *source.filter.outputReference, {&source.table, 1});
    if (const std::optional<Extent>& area = source.Area(); area && !area->envelope.IsEmpty())
        shifted.filter.extent = area->In(target, ExtentDatumShifts(area->reference, target, area->envelope));
    return shifted;
}

double Execution::XYToleranceOf(const SpatialReference& reference) {
    const double tolerance = GetMinClusterTolerance(reference);
    if (reference.IsUnknown() && reference.XYTolerance() == AxisPrecision().tolerance &&
        !std::exchange(m_toleranceWithoutUnitSaid, true))
        Warn(Format("The inputs have no coordinate system, so they are taken at an XY tolerance of {} in the unit of "
                    "their coordinates, whatever that is. Define their coordinate system, or give the tool or the "
                    "XYTolerance environment a tolerance with its unit where it takes one, to take another.",
                    NumberText(tolerance)));
    return tolerance;
}

std::optional<double> Execution::Distance(int index, const SpatialReference& reference) {
    const auto given = Get<LinearDistance>(index);
    if (!given)
        return ParameterValues::Distance(index, reference);
    // Of a label such as "Minimum Allowed Distance [value or field]", what it names.
    const StringView label = Parameters()[index].label.text;
    return ToUnits(*given, reference, MeasuredData(Parameters(), index),
                   ToLower(Trim(label.substr(0, label.find('[')))));
}

double Execution::ToUnits(LinearDistance distance, const SpatialReference& reference, StringView data,
                          StringView what) {
    const double units = reference.ToUnits(distance);
    if (!reference.TakesAsDegrees(distance.unit) || !m_saidInDegrees.emplace(what).second)
        return units;
    // A tool that measures in the data's units throughout may have said already that its data is not projected.
    const auto notProjected = std::ranges::count_if(m_messages.All(), [](const GPMessage& message) {
        return message.type == MessageType::Warning && message.id == msg::NotProjected.id;
    });
    if (notProjected == m_saidInDegreesCount) {
        Warn(msg::DistanceTakenInDegrees(data.empty() ? MeasuredData(Parameters(), std::nullopt) : String(data), what,
                                         distance.Text(), units));
        ++m_saidInDegreesCount;
    }
    return units;
}

namespace {

/// The names of a chain of transformations as it is taken backwards: the last step first, each turned round. A name
/// may be a chain of its own, its steps joined by " + ".
StringArray ReversedChain(const StringArray& names) {
    constexpr StringView c_inverse = "Inverse of ";
    constexpr StringView c_then = " + ";
    StringArray steps;
    const String chain = Join(names, c_then);
    for (size_t start = 0, end = 0; start <= chain.size(); start = end + c_then.size()) {
        end = std::min(chain.find(c_then, start), chain.size());
        steps.push_back(chain.substr(start, end - start));
    }
    StringArray reversed;
    for (const String& step : steps | std::views::reverse)
        reversed.push_back(step.starts_with(c_inverse) ? step.substr(c_inverse.size()) : String(c_inverse) + step);
    return reversed;
}

}  // namespace

StringArray Execution::DatumShifts(const SpatialReference& from, const SpatialReference& to,
                                   std::span<const TablePtr> tables, WKSEnvelope extent) const {
    return DatumShiftsFor({}, from, to, tables, extent);
}

StringArray Execution::DatumShiftsFor(StringView what, const SpatialReference& from, const SpatialReference& to,
                                      std::span<const TablePtr> tables, WKSEnvelope extent) const {
    if (from.IsUnknown() || to.IsUnknown() || !IsTransformationRequired(from, to))
        return {};
    const std::lock_guard lock(m_datumShiftsMutex);
    // The way back is the way there: each step turns the way that it is needed.
    const String fromBase = from.GeographicBase().Wkt(), toBase = to.GeographicBase().Wkt();
    for (DatumShift& shift : m_datumShifts) {
        if (shift.from == fromBase && shift.to == toBase)
            return shift.transformations;
        // Taken the other way, as by the data after the extent, it is said again the way that it is now taken.
        if (shift.from == toBase && shift.to == fromBase) {
            if (!std::exchange(shift.saidBack, true) && !shift.transformations.empty())
                m_messages.Add(MessageType::Informative,
                               msg::TransformationApplied(Join(ReversedChain(shift.transformations), " + "), what));
            return shift.transformations;
        }
    }
    const StringArray chosen =
        ChooseDatumShifts(GetEnvironment().GeographicTransformations(), from, to, tables, extent);
    if (chosen.empty()) {
        m_messages.Add(MessageType::Warning, NoTransformationWarning(from, to));
    } else {
        m_messages.Add(MessageType::Informative, msg::TransformationApplied(Join(chosen, " + "), what));
        WKSEnvelope area = extent;
        for (const TablePtr& table : tables)
            area.Include(table->Extent());
        if (const auto missing = SessionDatumShifts(GetEnvironment(), from, to).empty()
                                     ? MissingGridWarning(from, to, chosen, area)
                                     : std::nullopt)
            m_messages.Add(MessageType::Warning, *missing);
    }
    m_datumShifts.push_back({fromBase, toBase, chosen});
    return chosen;
}

Progressor Execution::ReadingProgress(const TableSource& source) {
    // Counting is worth its time only when it needs no pass of its own, and somebody is watching.
    const QueryFilter& filter = source.filter;
    const bool countIsCheap = filter.whereClause.empty() && !filter.extent && source.table->Sources().empty();
    const int64_t total = filter.ids                                                ? filter.ids->size()
                          : countIsCheap && m_tracker && m_tracker->ShowsProgress() ? source.Count()
                                                                                    : 0;
    return Progress(Format("Reading {}", source.Name()), total);
}

Progressor Execution::Progress(String activity, const TableSource& source) {
    const bool watched = m_tracker && m_tracker->ShowsProgress();
    const int64_t total = source.filter.ids ? static_cast<int64_t>(source.filter.ids->size())
                          : watched         ? source.Count()
                                            : 0;
    return Progress(std::move(activity), total);
}

Rows Execution::Read(CursorPtr cursor, int64_t total) {
    return Rows(std::move(cursor), Progress("Reading", total));
}

FeatureOutput Execution::CreateFeatureClass(int output, const OutputSpec& spec) {
    return CreateFeatureClass(QualifyOutput(output, true), spec);
}

TableOutput Execution::CreateTable(int output, const OutputSpec& spec) {
    return CreateTable(QualifyOutput(output, false), spec);
}

const String& Execution::QualifyOutput(int output, bool withShapes) {
    if (auto dataset = Get<DatasetValue>(output); dataset && !dataset->requestedPath.empty()) {
        dataset->path = QualifyOutputPath(dataset->requestedPath, withShapes);
        PathsAsGiven::Add(dataset->path, dataset->AsGiven(dataset->path));
        Put(output, Value(dataset->path, *dataset));
    }
    return Path(output);
}

FeatureOutput Execution::CreateFeatureClass(StringView path, const OutputSpec& spec) {
    return CreateOutput(QualifyOutputPath(path, true), spec, true);
}

TableOutput Execution::CreateTable(StringView path, const OutputSpec& spec) {
    return CreateOutput(QualifyOutputPath(path, false), spec, false);
}

TableOutput Execution::CreateOutput(StringView path, const OutputSpec& spec, bool withShapes) {
    CheckTrackCancel();
    CheckOutput(path);
    if (const auto refusal = CheckOutputFormat(path, withShapes))
        throw Error(*refusal, E_INVALIDARG);
    for (const TableSource& input : spec.like) {
        if (const auto clash = CheckNotOverwritten(*input.table, path))
            throw Error(*clash, E_INVALIDARG);
    }
    OutputSpec stored = spec;
    if (stored.configKeyword.empty())
        stored.configKeyword = ConfigKeywordOf(Parameters());
    TableOutput output(*this, path, stored, withShapes);
    m_outputPaths.push_back(String(path));
    return output;
}

void Execution::CheckOutput(StringView path) const {
    if (const auto clash = CheckNotAnInput(path))
        throw Error(*clash, E_INVALIDARG);
    for (const String& made : m_outputPaths) {
        if (IsSameOutput(path, made))
            throw Error(msg::OutputNamedTwice(path, "made by this run already"), E_INVALIDARG);
    }
    if (!GetEnvironment().overwriteOutputs && std::ranges::count(m_scratchPaths, path) == 0 && DatasetExists(path))
        throw Error(msg::OutputExists(path), E_ALREADY_EXISTS);
    if (const auto refusal = CheckOutputLocation(path))
        throw Error(*refusal);
}

SpatialReference Execution::OutputSpatialReference(int output, const FeatureSource& input) const {
    return GetOutputSpatialRef(Path(output), input.GetSpatialReference(), GetEnvironment());
}

String Execution::ScratchPath(StringView name) {
    static std::atomic<int> serial = 0;
    String path;
    do {
        path = Format("in_memory/{}_{}", name, ++serial);
    } while (DatasetExists(path));
    return m_scratchPaths.emplace_back(path);
}

ParameterList Execution::RunTool(StringView tool, const StringArray& values, const NestedCall& options) {
    ToolCall call(tool, options.environment.value_or(NestedEnvironment(GetEnvironment())));
    call.SetInOrder(values);
    GPMessages messages([&](const GPMessage& message) {
        if (message.type == MessageType::Warning && options.forwardWarnings)
            Warn({message.id, message.text});
    });
    HRESULT status = E_INVALIDARG;
    if (!options.validate || call.Validate(messages, m_tracker)) {
        const RunAsStep step;
        status = call.Execute(m_tracker, messages);
    }
    if (const GPMessage* error = messages.FirstError())
        throw Error({error->id, error->text}, status);
    return call.Parameters();
}

void Execution::ReportError(const Message& message) {
    m_failed = true;
    m_messages.Add(MessageType::Error, message);
}

void Execution::CheckTrackCancel() {
    // Memory that the system refused once ends the run here, while the reserve that it freed leaves room to undo it;
    // once its outputs take effect, they are done.
    if (MemoryRanShort() && !OutputsTakeEffect(this))
        throw std::bad_alloc();
    if (m_tracker && !m_tracker->Continue())
        throw Error::Cancelled();
}

bool Execution::Tick() {
    // An odd interval, so that a loop that ticks twice in each round does not always ask at the same one of them.
    constexpr uint64_t interval = 31;
    if (++m_ticks > interval && m_ticks % interval != 0)
        return false;
    CheckTrackCancel();
    return true;
}

void Execution::CheckMayCommit() {
    CheckTrackCancel();
    if (m_failed)
        throw Error("Nothing was written, because of the errors above.");
}

}  // namespace kessaline
