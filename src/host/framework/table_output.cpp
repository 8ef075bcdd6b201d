/*
 * Turns the rows that a tool makes into a stored table, and says in warnings what the table could
 * not take as it was asked. The layout planned from the inputs gives the writer its schema, and
 * each mapped entry then learns its position in the written table, or -1 where the format left the
 * field out, which the setters skip. Rows pass through InsertRow, which settles Z, M and the
 * resolution grid before the writer gets them, while values that do not fit are counted until the
 * commit. Finish writes and registers an output with the run, and Commit, which finishes first if
 * need be, puts it in place. Edits of existing tables follow the same two steps, so that outputs
 * and edits that belong together can all be finished before the first is committed. An output or
 * edit that is destroyed between the two steps is withdrawn from the run.
 */
#include "host/framework/table_output.h"

#include "host/data/catalog.h"
#include "host/data/feature_dataset.h"
#include "host/data/row_fitter.h"
#include "host/data/rules/domains_held.h"
#include "host/data/table_inventory.h"
#include "host/data/vector_keeps.h"
#include "host/framework/execution.h"
#include "host/framework/messages.h"
#include "host/geometry/geodesy/transformation.h"

namespace kessaline {

// The sizes come from `m_fields` and not from `fields`, which has been moved from by then, so
// `m_fields` must be initialized first. There is one counter a field for each kind of event; they
// are atomic because the const `Fit` counts in them and may run on several threads at once.
ValueFitter::ValueFitter(Fields fields, String table, bool widens)
    : m_fields(std::move(fields)),
      m_table(std::move(table)),
      m_widens(widens),
      m_shortened(m_fields.size()),
      m_refused(std::make_unique<std::atomic<int64_t>[]>(m_fields.size())),
      m_nulls(std::make_unique<std::atomic<int64_t>[]>(m_fields.size())),
      m_rounded(std::make_unique<std::atomic<int64_t>[]>(m_fields.size())) {}

namespace {

// Goes by the kind of the value alone: a text such as "12" is no number here.
bool IsNumber(const Variant& value) {
    return value.GetKind() == Variant::Kind::Integer || value.GetKind() == Variant::Kind::Real;
}

bool IsNumberType(FieldType type) {
    return IsIntegerType(type) || type == FieldType::Single || type == FieldType::Double;
}

}  // namespace

// Lets the field convert the value first, and sorts out the cases only when that fails: a finite
// number is widened or refused with an error, a text is refused with an error, and what remains is
// counted and replaced by the field's empty value. `row` serves only to name the input's row in
// the error.
Variant ValueFitter::Fit(int position, Variant value, std::optional<ObjectId> row) const {
    // Taken before `Convert` changes the value, since afterwards a fraction could no longer be
    // seen. It stays empty for values that are not real and for fields that are not whole numbers.
    const std::optional<double> real = IsIntegerType(m_fields[position].type) && value.GetKind() == Variant::Kind::Real
                                           ? value.ToDouble()
                                           : std::nullopt;
    if (m_fields[position].Convert(value)) {
        // A value of 2.5 is counted as rounded, one of 3.0 is not, since it equals its own
        // truncation. Relaxed order is enough, as no other data depends on the counters.
        if (real && std::isfinite(*real) && *real != std::trunc(*real))
            m_rounded[position].fetch_add(1, std::memory_order_relaxed);
        return value;
    }
    // NaN and the infinities fail the test for finite numbers below and go on to the count of
    // refused values, as does a number that does not fit an Oid field.
    const Field& field = m_fields[position];
    // A number is never lost: a .dbf widens its column for it, and other formats refuse it.
    if (IsNumberType(field.type) && field.type != FieldType::Oid && IsNumber(value) &&
        std::isfinite(value.ToDouble().value_or(0))) {
        if (m_widens && value.GetKind() == Variant::Kind::Integer)
            return value;
        // The bound keeps `std::llround` within 64 bits, which end near 9.22e18: 12345678901.6 in
        // a whole number field becomes 12345678902, while 1e19 is handed on as a real.
        if (m_widens)
            return IsIntegerType(field.type) && std::abs(value.Real()) < 9e18 ? Variant(std::llround(value.Real()))
                                                                              : value;
        throw Error(Format("The field {} of {} cannot hold the value that {} gives it: {}. Give the field a type "
                           "that holds it, in the field mapping or the table, or write into a format that does.",
                           field.name, m_table, row ? Format("the input's row {}", *row) : String("a row"),
                           DescribeMisfit(field, value)),
                    E_INVALIDARG);
    }
    // This must come before the general case of a text that does not fit: the field was marked by
    // `NoteShortened`, so it is the format that limits the length, and the error says so instead
    // of advising a greater one.
    if (field.type == FieldType::Text && value.IsText() && m_shortened[position])
        throw Error(TextLongerThanItsFormatHolds(field, m_table, value), E_INVALIDARG);
    if (field.type == FieldType::Text && value.IsText())
        throw Error(Format("The field {} of {} cannot hold a value: {}. Give the field a greater length, in the field "
                           "mapping or the table, or write into a format that holds longer texts.",
                           field.name, m_table, DescribeMisfit(field, value)),
                    E_INVALIDARG);
    (value.IsNull() ? m_nulls : m_refused)[position].fetch_add(1, std::memory_order_relaxed);
    // Nulls are counted apart from other misfits because `Report` words them differently. A null
    // comes this far only where `Convert` refused it.
    return m_fields[position].EmptyValue();
}

// Reads the counters without setting them back, so a second call would say everything again. The
// rows should all have been fitted before it is called.
void ValueFitter::Report(Execution& run, StringView table) const {
    for (size_t position = 0; position < m_fields.size(); ++position) {
        if (m_rounded[position] > 0)
            run.Warn(Format("{} value(s) with a fraction were rounded into the field {} of {}, which holds whole "
                            "numbers ({}).",
                            m_rounded[position].load(), m_fields[position].name, table,
                            GetFieldType(m_fields[position].type)));
        if (m_refused[position] > 0)
            run.Warn(Format("{} value(s) do not fit the field {} of {}, which holds its default in those rows.",
                            m_refused[position].load(), m_fields[position].name, table));
        if (m_nulls[position] > 0)
            run.Warn(Format("{} row(s) have no value for the field {} of {}, which cannot be null and holds its "
                            "default in those rows.",
                            m_nulls[position].load(), m_fields[position].name, table));
    }
}

namespace {

// The system fields go after the planned ones, so an index into the layout's fields is still the
// same index into the fields asked of the writer. The constructor and `SayWhatIsNotKept` rely on
// this when they ask `PositionOf`.
TableSchema WithSystemNames(TableSchema schema, const OutputSpec& spec) {
    if (!spec.idName.empty())
        schema.fields.push_back({.name = spec.idName, .type = FieldType::Oid});
    if (!spec.shapeName.empty())
        schema.fields.push_back({.name = spec.shapeName, .type = FieldType::Geometry});
    return schema;
}

/// The subtypes of the first input that has them, under the output's names of its fields, where the output gets the
/// subtype field as a whole number from that input, or a tool's field of its name. Rules of a field that the output
/// does not get are left out; so are all where it does not get the subtype field.
Subtypes CarriedSubtypes(const OutputSpec& spec, const OutputLayout& layout) {
    // The first input with a subtype field decides: the loop returns with its subtypes or with
    // none, and later inputs are not tried.
    for (int input = 0; input < std::ssize(spec.like); ++input) {
        const TableSource& source = spec.like[input];
        const Subtypes& subtypes = source.table->Schema().subtypes;
        if (!subtypes.HasField())
            continue;
        // From the source's field names to the output's, without regard to case. `emplace` keeps
        // the first entry, so where a field KIND is written as both KIND and KIND_1, the rules go
        // to KIND.
        std::map<String, String, LessNoCase> names;
        for (size_t i = 0; i < layout.map.size(); ++i) {
            const FieldMapObject& entry = layout.map[i];
            const String& made = layout.schema.fields[i].name;
            if (entry.input == input && !entry.isId && entry.side == Side::None && entry.inputIndex >= 0)
                names.emplace(source.GetFields()[entry.inputIndex].name, made);
            else if (entry.input < 0 && source.table->Schema().fields.Find(made))
                names.emplace(made, made);
        }
        const auto field = names.find(subtypes.field);
        const auto made = field == names.end() ? std::nullopt : layout.schema.fields.Find(field->second);
        // Oid is ruled out by name because `IsIntegerType` alone does not settle it: a subtype
        // code needs a field that can hold any given number.
        if (!made || !IsIntegerType(layout.schema.fields[*made].type) ||
            layout.schema.fields[*made].type == FieldType::Oid)
            return {};
        // A copy, so the rules can be moved out of it below while the input's schema stays as it
        // is.
        Subtypes carried = subtypes;
        carried.field = field->second;
        for (Subtype& subtype : carried.subtypes) {
            // The map is built anew because its keys change: a rule of the field Width stands
            // under Width_m if the output calls the field so.
            std::map<String, SubtypeField, LessNoCase> rules;
            for (auto& [name, rule] : subtype.fields) {
                if (const auto renamed = names.find(name); renamed != names.end())
                    rules.emplace(renamed->second, std::move(rule));
            }
            subtype.fields = std::move(rules);
        }
        return carried;
    }
    return {};
}

/// The output's schema with the subtypes of its input, in a format that keeps them; a folder's tables keep none.
TableSchema WithCarriedSubtypes(const OutputLayout& layout, const OutputSpec& spec, StringView path) {
    TableSchema schema = layout.schema;
    // Subtypes that the tool itself specifies take precedence, and those of the inputs are then
    // not looked at.
    if (!spec.subtypes.HasField() && WorkspaceTypeOf(GPCatalogPath(path).Format()) != WorkspaceType::Folder)
        schema.subtypes = CarriedSubtypes(spec, layout);
    return schema;
}

/// Why no input's workspace holds the domain `name` that a field of the output names, as it is of a kind that is not
/// kept here, cannot be read or is missing, or as the input's format gives the names of its fields' domains but not
/// their definitions (a .vrt over a .gpkg); none where one holds it, or where there is no input.
std::optional<String> WhyDomainNotCarried(const OutputSpec& spec, const String& name) {
    // Keeps the most telling reason over all inputs. An error other than a missing domain replaces
    // what was found before, while "holds no domain" and "does not give its definition" are kept
    // only if nothing was said yet. The first input that holds the domain ends the search,
    // whatever the others lacked.
    std::optional<String> why;
    for (const TableSource& input : spec.like) {
        const WorkspacePtr workspace = input.table->GetWorkspace();
        auto* domains = workspace ? workspace->Offers<AttributeDomains>() : nullptr;
        if (!domains) {
            if (!why)
                why = Format("{} names the domain {} but does not give its definition.", ShownPath(input.text), name);
            continue;
        }
        try {
            domains->RequireDomain(name);
            return std::nullopt;
        } catch (const Error& error) {
            if (!why || error.GetMessage().id != msg::DomainNotFound.id)
                why = error.GetMessage().id == msg::DomainNotFound.id
                          ? Format("{} holds no domain {}.", ShownPath(input.text), name)
                          : String(error.what());
        }
    }
    return why;
}

/// Whether the workspace of the output table at `path` holds domains; one that its writer has not made yet holds
/// them by its format.
bool OutputHoldsDomains(StringView path) {
    const GPCatalogPath catalog(path);
    // A workspace that is not there yet cannot be opened and asked, so only its format can answer.
    if (!std::filesystem::exists(std::filesystem::path(String(catalog.WorkspacePath()))))
        return IsGeodatabase(catalog.Format()) || catalog.Format() == DataFormat::Memory;
    const WorkspacePtr output = OpenWorkspace(catalog.WorkspacePath());
    return output && output->Offers<AttributeDomains>();
}

/// The format of a table at `path` of `format`, as messages name it.
String FormatShown(DataFormat format, StringView path) {
    switch (format) {
        case DataFormat::Database: return "PostgreSQL";
        case DataFormat::Memory: return "in_memory";
        default: break;
    }
    // A table within a file has no extension of its own, so that of its workspace is shown:
    // data.gpkg/roads gives ".gpkg", while folder/roads.shp gives ".shp".
    const std::filesystem::path file{String(GPCatalogPath(path).WorkspacePath())};
    const std::filesystem::path own{String(path)};
    return own.has_extension() ? own.extension().string() : file.extension().string();
}

/// The layout whose fields name only domains that an input holds, so that the output names none that it lacks; a
/// domain left out is said.
OutputLayout WithoutDomainsNotCarried(Execution& run, OutputLayout layout, const OutputSpec& spec, StringView path) {
    // Remembers the answer for each domain name, so that the inputs are searched once even where
    // several fields share a domain. The warning is still given for each of these fields.
    std::map<String, std::optional<String>, LessNoCase> whyOf;
    for (Field& field : layout.schema.fields) {
        if (field.domain.empty())
            continue;
        auto [entry, isNew] = whyOf.try_emplace(field.domain);
        if (isNew)
            entry->second = WhyDomainNotCarried(spec, field.domain);
        if (!entry->second)
            continue;
        run.Warn(Format("The domain {} of the field {} is left out of {}, where the field takes any value: {}",
                        field.domain, field.name, ShownPath(path), *entry->second));
        field.domain.clear();
    }
    return layout;
}

}  // namespace

// The members build on each other: the writer is made from `m_layout`, the empty row from the
// writer, and the fitter from the schema, so their order of declaration in the class matters. Only
// for a shapefile does the fitter let numbers through that are wider than their field.
TableOutput::TableOutput(Execution& run, StringView path, const OutputSpec& spec, bool withShapes)
    : m_run(run),
      m_path(path),
      m_layout(WithoutDomainsNotCarried(run, PlanOutput(spec, path, withShapes, run.GetEnvironment()), spec, path)),
      m_writer(OnFailure(msg::CannotCreateOutput(path),
                         [&] {
                             // The system names and carried subtypes go only into the writer's
                             // schema. `m_layout` keeps the plan without them, which is why the
                             // subtypes are worked out again below to tell whether they were lost.
                             return TableWriter(path, WithSystemNames(WithCarriedSubtypes(m_layout, spec, path), spec),
                                                spec.indexes);
                         })),
      m_warnIfEmpty(spec.warnIfEmpty),
      m_defaultZ(run.GetEnvironment().GetDefaultZ()),
      m_emptyRow(m_writer.NewRow()),
      m_fitter(Schema().fields, ShownPath(m_path), GPCatalogPath(m_path).Format() == DataFormat::Shp) {
    if (run.GetEnvironment().overwriteOutputs)
        m_writer.ReplaceWhateverIsThere();
    OnFailure(msg::CannotCreateOutput(path), [&] { m_writer.TakeBackIfTheRunFails(); });
    if (spec.keepGlobalIds)
        m_writer.KeepGlobalIds();
    for (const TableSource& input : spec.like) {
        if (const WorkspacePtr source = input.table->GetWorkspace())
            m_writer.TakeDomainsFrom(*source);
    }
    // What would be lost is worked out first, so that the output's workspace is opened only if
    // there is something to warn of.
    if (const auto lost = DomainsLeftOut(m_layout.schema.fields, ShownPath(m_path));
        lost && !OutputHoldsDomains(m_path))
        run.Warn(*lost);
    if (const Subtypes lost = spec.subtypes.HasField() ? Subtypes() : CarriedSubtypes(spec, m_layout);
        lost.HasField() && !Schema().subtypes.HasField()) {
        StringArray codes;
        for (const Subtype& subtype : lost.subtypes)
            codes.push_back(Format("{}: {}", subtype.code, subtype.name));
        run.Warn(Format("{} holds no subtypes, so the subtypes of the field {} are left out: {}. There the field "
                        "holds plain codes, and rows take no defaults of a subtype.",
                        ShownPath(m_path), lost.field, Join(codes, ", ")));
    }
    // The entries of the map and the fields of the planned schema run in step, so `requested` is
    // the index for both. If the format leaves out the second of three fields, the entries may get
    // the positions 0, -1 and 1.
    for (int requested = 0; FieldMapObject & entry : m_layout.map) {
        entry.outputIndex = m_writer.PositionOf(requested++).value_or(-1);
        if (entry.outputIndex >= 0 && m_writer.Shortened(entry.outputIndex))
            m_fitter.NoteShortened(entry.outputIndex);
        if (entry.outputIndex < 0)
            run.Warn(Format("The field {} is left out, because the format of {} cannot hold its type.", entry.name,
                            ShownPath(m_path)));
        else if (entry.isId)
            m_emptyRow[entry.outputIndex] = -1;
    }
    // Copied only after the id fields have been given their -1, so that the first row starts like
    // those that `Insert` resets later.
    m_row = m_emptyRow;
    if (const auto resolution = run.GetEnvironment().Get(GPEnvConstants::c_XYResolution).Get<LinearDistance>();
        withShapes && resolution && resolution->value > 0) {
        // A tool that names its output's system may have given it another resolution.
        SpatialReference reference = m_layout.schema.geometry.spatialReference;
        // Changes a local copy, not the planned system. The resolution is turned into the units of
        // the system: 1 centimeter becomes 0.01 where the unit is the meter.
        reference.XY().resolution = reference.ToUnits(*resolution);
        m_grid = ResolutionGrid::Of(reference);
    }
    // A tool that names a known system for its output places the shapes in it itself.
    const bool placesShapesItself = spec.spatialReference && !spec.spatialReference->IsUnknown();
    const bool isProjected =
        !GetSpatialReference().IsUnknown() || run.GetEnvironment().OutputCoordinateSystem().has_value();
    for (const TableSource& input : spec.like) {
        if (withShapes && isProjected && !placesShapesItself)
            WarnIfUnprojected(run, input, ShownPath(m_path));
    }
}

void WarnIfUnprojected(Execution& run, const TableSource& input, StringView destination) {
    if (input.GetGeometryDef().type != GeometryType::Null && input.GetSpatialReference().IsUnknown())
        run.Warn(Format("{} has no coordinate system, so its shapes go into {} as they are, unprojected. Give it "
                        "one with DefineProjection first.",
                        input.text, destination));
}

// Compares with the name that was asked for, as the writer may have given the field another. The
// result is -1 for an extra field that the format left out, which the setters accept; only a field
// that was never among the extras throws.
int TableOutput::ExtraPosition(const Field& extra) const {
    for (int entry : m_layout.extras) {
        if (m_layout.map[entry].name == extra.name)
            return m_layout.map[entry].outputIndex;
    }
    throw Error(msg::FieldNotFound(extra.name, m_path));
}

// Fills only the `row` it is given, not the output's current one. `ratio` is called at most once,
// at the first entry that needs it, and its result is used for the rest, so that shapes are not
// measured for nothing; without a `ratio` the values are copied whole.
void TableOutput::CopyAttributesIn(Row& row, const Row& source, int input, Side side,
                                   const std::function<double()>& ratio) const {
    row.oid = source.oid;
    std::optional<double> share;
    for (const FieldMapObject& entry : m_layout.map) {
        // With a side given, entries of that side and of no side are copied and those of the other
        // are passed over; with `Side::None`, the entries of both sides are copied.
        if (entry.input != input || (entry.side != side && entry.side != Side::None && side != Side::None))
            continue;
        if (entry.isId) {
            SetIn(row, entry.outputIndex, source.oid);
        } else if (entry.ratio && ratio) {
            share = share ? *share : ratio();
            SetOrDefaultIn(row, entry.outputIndex, UpdateValueByRatio(source[entry.inputIndex], *share));
        } else {
            SetOrDefaultIn(row, entry.outputIndex, source[entry.inputIndex]);
        }
    }
}

void TableOutput::SetOrDefault(int position, Variant value) {
    SetOrDefaultIn(m_row, position, std::move(value));
}

void TableOutput::Set(int position, Variant value) {
    SetIn(m_row, position, std::move(value));
}

void TableOutput::SetOrDefaultIn(Row& row, int position, Variant value) const {
    if (position >= 0)
        row[position] = m_fitter.Fit(position, std::move(value));
}

// Does not pass through the fitter, so the value must already suit the field. A null in a field
// that takes none becomes the empty row's value, which for a mapped id is -1.
void TableOutput::SetIn(Row& row, int position, Variant value) const {
    if (position < 0)
        return;
    // Apart, so that the value is moved: a conditional with the empty row's value would copy it.
    if (value.IsNull() && !Schema().fields[position].nullable)
        row[position] = m_emptyRow[position];
    else
        row[position] = std::move(value);
}

// The exchange hands over the current row and puts the empty one in its place, so that no value
// set for this row shows up in the next.
ObjectId TableOutput::Insert(Geometry shape) {
    m_row.shape = std::move(shape);
    return InsertRow(std::exchange(m_row, m_emptyRow));
}

// Hands the whole copy to the writer instead of passing rows one at a time. None means that the
// caller has to insert the rows itself; the checks here all come before anything is written. The
// pairs of `extras` are the output's position, then the source's.
std::optional<int64_t> TableOutput::InsertCopies(const TableSource& source, std::span<const std::pair<int, int>> extras,
                                                 std::span<const SortKey> order) {
    const QueryFilter& filter = source.filter;
    // While ids are being watched for renumbering, each row has to go through `InsertRow`, which
    // counts them. A where clause or an extent cannot be passed on in `StoredRows`, but a set of
    // ids can.
    if (m_renumbered || RowCount() != 0 || !Trim(filter.whereClause).empty() || filter.extent)
        return std::nullopt;
    StoredRows rows{
        .table = *source.table,
        .fields = {extras.begin(), extras.end()},
        .ids = filter.ids ? &*filter.ids : nullptr,
        .order = order,
        .shapesAsStored = filter.shapesAsStored,
        .defaultZ = m_defaultZ,
    };
    if (Schema().HasShapes()) {
        // Shapes go so only where nothing moves them on the way: no projection, no grid, no test of their vertices.
        const TableSchema& from = source.table->Schema();
        const std::optional<int> shapeField = Schema().fields.Find(FieldType::Geometry),
                                 sourceShapeField = from.fields.Find(FieldType::Geometry);
        if (!shapeField || !sourceShapeField || m_grid || filter.usableOf || filter.outputReference ||
            !filter.withShapes || from.geometry.type != Schema().geometry.type ||
            !ProjectorWith(filter.transformations, source.GetSpatialReference(), GetSpatialReference()).IsIdentity())
            return std::nullopt;
        rows.fields.emplace_back(*shapeField, *sourceShapeField);
    }
    for (const FieldMapObject& entry : m_layout.map) {
        // The extra fields are given by `extras`, or not at all.
        if (entry.outputIndex < 0 || entry.input < 0)
            continue;
        // Only plain values of the first input can be copied as stored; an id, a share by ratio or
        // a second input has to be worked out for each row.
        if (entry.input != 0 || entry.isId || entry.ratio || entry.inputIndex < 0)
            return std::nullopt;
        rows.fields.emplace_back(entry.outputIndex, entry.inputIndex);
    }
    return m_writer.InsertCopies(rows);
}

ObjectId TableOutput::InsertRow(Row row) {
    return InsertRow(PreparedRow{std::move(row)});
}

// The row is prepared in a statement of its own, before it is moved into the result. Where
// `valueBytes` stays empty, `InsertRow` takes the writer's ordinary way.
TableOutput::PreparedRow TableOutput::Prepare(Row row) const {
    const std::optional<size_t> valueBytes = m_writer.Prepare(row);
    return {std::move(row), valueBytes};
}

ObjectId TableOutput::InsertRow(PreparedRow prepared) {
    m_run.Tick();
    Row& row = prepared.row;
    TransferAwareness(row.shape, Schema().geometry, m_defaultZ);
    if (m_grid)
        m_grid->Round(row.shape);
    // Read now, because the row is moved into the writer before the two ids are compared.
    const ObjectId copied = row.oid;
    const ObjectId id = prepared.valueBytes ? m_writer.InsertPrepared(std::move(row), *prepared.valueBytes)
                                            : m_writer.Insert(std::move(row));
    // Ids of 0 or less do not come from a stored row and are not compared. The count covers all
    // changed ids but only the first three pairs are kept: with five changed, the warning names
    // three and ends in "...".
    if (m_renumbered && copied > 0 && id != copied) {
        constexpr size_t mostNamed = 3;
        if (m_renumbered->first.size() < mostNamed)
            m_renumbered->first.emplace_back(copied, id);
        ++m_renumbered->count;
    }
    return id;
}

// Belongs before the first row, since rows inserted earlier are not compared. `classes` is kept
// only if the writer cannot keep the ids, and serves to name the relationship classes in the
// warning.
void TableOutput::KeepInputIds(StringArray classes) {
    if (!m_writer.KeepIds())
        m_renumbered = Renumbered{.classes = std::move(classes)};
}

TableOutput::~TableOutput() {
    // Of a run that fails, what joined the others' change goes with it; else they take effect without this one.
    if (m_awaitsCommit.value && !std::uncaught_exceptions() && !m_run.HasFailed()) {
        // An error that left a destructor would end the program, so it is reported to the run
        // instead.
        try {
            m_run.DropAwaited(m_path);
        } catch (const Error& error) {
            m_run.ReportError(error.GetMessage());
        }
    }
}

void TableOutput::Finish() {
    m_run.CheckMayCommit();
    const String writing = Format("Writing {}", GPCatalogPath(m_path).GetFile());
    m_run.Progress(writing).Show(writing);
    m_writer.Finish();
    // Asked a second time because the run may be cancelled while the table is being written.
    // `m_finished` is set only once this has passed.
    m_run.CheckMayCommit();
    m_finished = true;
    // The exchange keeps a second `Finish` from registering the output twice: one `AwaitCommit` is
    // answered by one `CommitAwaited` or `DropAwaited`.
    if (!std::exchange(m_awaitsCommit.value, true))
        m_run.AwaitCommit(m_path);
}

void TableOutput::Commit() {
    // Finishing was the last chance to cancel: a run must not stop between the commits of outputs that go together.
    if (!m_finished || m_run.HasFailed())
        Finish();
    m_fitter.Report(m_run, ShownPath(m_path));
    const bool isEmpty = RowCount() == 0;
    // Cleared before the commit, so that the destructor does not also drop the output if the
    // commit throws.
    m_awaitsCommit.value = false;
    m_run.CommitAwaited(m_path, [&] { m_writer.Commit(); });
    SayWhatIsNotKept();
    if (isEmpty && m_warnIfEmpty)
        m_run.Warn(msg::EmptyOutput(ShownPath(m_path)));
}

// Compares the planned schema with the table as stored and puts the differences into one warning.
// `names` has one element for each planned field, in order: the name it has in the written table,
// or none where it was left out.
void TableOutput::SayWhatIsNotKept() const {
    std::vector<std::optional<String>> names;
    for (int requested = 0; requested < m_layout.schema.fields.Count(); ++requested) {
        const std::optional<int> at = m_writer.PositionOf(requested);
        names.push_back(at ? std::optional(Schema().fields[*at].name) : std::nullopt);
    }
    // The table as its store reads it back, where it is in place already; one that waits for the commit of other
    // outputs of its workspace is as the store made it.
    TableSchema written = Schema();
    DataFormat format = DataFormat::Other;
    WKSEnvelope extent;
    try {
        const TablePtr table = OpenTable(m_path);
        written = table->Schema();
        format = table->Format();
        // The systems are compared over the data only where their texts differ.
        if (const SpatialReference& kept = written.geometry.spatialReference;
            written.HasShapes() && !kept.IsUnknown() && kept.Text() != m_layout.schema.geometry.spatialReference.Text())
            extent = table->Extent();
    } catch (const Error&) {
        // The table could not be opened, so the schema stays the writer's, and the format is asked
        // of the workspace. If there is none either, it stays `Other`.
        if (const WorkspacePtr workspace = OpenWorkspace(GPCatalogPath(m_path).WorkspacePath()))
            format = workspace->Format();
    }
    // The width of a text field of the tool's own is its request, not something that an input held; a value longer
    // than the store makes the field fails the run, naming it.
    TableSchema asked = m_layout.schema;
    for (int extra : m_layout.extras)
        asked.fields[extra].length = 0;
    Differences differences;
    CompareTableInventories(asked, written, names, KeepsOf(format), differences, extent);
    const String shown = FormatShown(format, m_path);
    String advice;
    if (m_renumbered && m_renumbered->count > 0) {
        StringArray pairs;
        for (const auto& [copied, id] : m_renumbered->first)
            pairs.push_back(Format("{} as {}", copied, id));
        if (m_renumbered->count > std::ssize(m_renumbered->first))
            pairs.emplace_back("...");
        differences.Add(
            {.property = "the ids of the rows",
             .detail = Format("numbered anew ({}), as the format {} gives its own, though the relationship "
                              "{} {} {} rows by them",
                              Join(pairs, ", "), shown, m_renumbered->classes.size() == 1 ? "class" : "classes",
                              Join(m_renumbered->classes, ", "), m_renumbered->classes.size() == 1 ? "pairs" : "pair"),
             .count = m_renumbered->count,
             .unit = DifferenceUnit::Rows});
        advice = "Copy into a .gpkg or a PostgreSQL database to keep the ids, or use Copy, which takes the related "
                 "tables along with their keys made to pair again.";
    }
    if (const std::optional<Message> warning = DifferencesWarning(ShownPath(m_path), shown, differences, advice))
        m_run.Warn(*warning);
}

TableEdit::TableEdit(Execution& run, TablePtr table) : AutoEditSession(std::move(table)), m_run(run) {}

// Does something only for an edit that was finished on the run's own thread and then not
// committed, as `Finish` registers no others.
TableEdit::~TableEdit() {
    if (m_awaitsCommit.value && !std::uncaught_exceptions() && !m_run.HasFailed()) {
        try {
            m_run.DropAwaited(GetTable().Path());
        } catch (const Error& error) {
            m_run.ReportError(error.GetMessage());
        }
    }
}

void TableEdit::Finish() {
    m_run.CheckMayCommit();
    AutoEditSession::Finish();
    m_run.CheckMayCommit();
    m_finished = true;
    // Only the commits of the run's own thread wait.
    if (std::this_thread::get_id() == m_run.m_thread && !std::exchange(m_awaitsCommit.value, true))
        m_run.AwaitCommit(GetTable().Path());
}

void TableEdit::Commit() {
    if (!m_finished || m_run.HasFailed())
        Finish();
    // With the outputs and edits that wait for their commits, in whatever store they are.
    if (std::exchange(m_awaitsCommit.value, false))
        m_run.CommitAwaited(GetTable().Path(), [&] { AutoEditSession::Commit(); });
    else
        m_run.CommitWithOutputs(GetTable().Path(), [&] { AutoEditSession::Commit(); });
}

// Everything is finished before anything is committed, so a failure while writing leaves none of
// the tables changed by this call. Null entries are skipped, so a caller can pass an output that
// it did not make.
void CommitTogether(std::initializer_list<TableOutput*> outputs, std::initializer_list<TableEdit*> edits) {
    for (TableOutput* output : outputs) {
        if (output)
            output->Finish();
    }
    for (TableEdit* edit : edits) {
        if (edit)
            edit->Finish();
    }
    for (TableEdit* edit : edits) {
        if (edit)
            edit->Commit();
    }
    for (TableOutput* output : outputs) {
        if (output)
            output->Commit();
    }
}

// The awareness is set first, so that Z values which come in with it and have no number are filled
// as well. Z values that are numbers stay as they are.
void TransferAwareness(Geometry& shape, const GeometryDef& target, double defaultZ) {
    shape.SetAwareness(target.hasZ, target.hasM);
    for (double& z : shape.Z())
        z = std::isnan(z) ? defaultZ : z;
}

// Measures both shapes by the dimension of `whole`: area, length, or else the count of vertices. A
// piece of area 50 out of 200 gives 0.25, and one point of a multipoint of four gives the same.
// The area is taken without its sign. A whole of size 0 gives 1, which avoids the division and
// leaves values undivided.
double GetRatio(const Geometry& whole, const Geometry& piece) {
    const auto size = [dimension = Dimension(whole.Type())](const Geometry& shape) {
        return dimension == 2   ? std::abs(shape.Area())
               : dimension == 1 ? shape.Length()
                                : static_cast<double>(shape.VertexCount());
    };
    const double total = size(whole);
    return total > 0 ? size(piece) / total : 1;
}

// Nulls and texts come back unchanged, and so does any value at ratio 1, which spares a large
// whole number the way through a double. Whole numbers stay whole, with halves rounded away from
// zero: 7 at 0.5 gives 4, while 7.0 gives 3.5.
Variant UpdateValueByRatio(const Variant& value, double ratio) {
    if (!value.IsNumber() || ratio == 1)
        return value;
    const double share = *value.ToDouble() * ratio;
    return value.GetKind() == Variant::Kind::Integer ? Variant(std::llround(share)) : Variant(share);
}

// Takes the attributes of input 0, whatever their side. The shapes are measured only if some entry
// of the map asks for a ratio.
void ApplySplitPolicies(const Feature& feature, const Geometry& piece, TableOutput& output) {
    output.CopyAttributes(feature, 0, Side::None, [&] { return GetRatio(feature.shape, piece); });
}

}  // namespace kessaline
