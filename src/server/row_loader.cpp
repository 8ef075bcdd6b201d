/*
 * Copies rows, whole or through a field mapping, into new outputs or an existing table. A copy
 * into a new output offers the work to the store through `InsertCopies` where it can, and goes row
 * by row when that returns false. For a mapping, one MappedRow is built per input: it narrows what
 * is read, then turns each row into a value for each map that the input feeds. The plain copy
 * commits its output itself, while the mapped ones leave the commit to their caller.
 */
#include "server/row_loader.h"

#include "host/data/computed_defaults.h"
#include "host/data/feature_dataset.h"
#include "host/data/row_fitter.h"
#include "host/data/rules/related_copy.h"

namespace kessaline {
namespace {

const TableIndex c_spatialIndex{.spatial = true};

// Projects the rows when the destination has shapes. Otherwise a changed copy of the source leaves
// shapes unread, and the caller's source keeps its filter.
TableSource AsNeededBy(const TableSource& source, const TableSchema& destination) {
    if (destination.HasShapes())
        return source.ProjectedTo(destination.geometry.spatialReference);
    TableSource rows = source;
    rows.filter.withShapes = false;
    return rows;
}

/// The part of a mapping that one input feeds.
class MappedRow {
public:
    // Maps that the input does not feed get no entry, so each feed carries its own map position:
    // of maps 0, 1 and 2, an input that feeds 0 and 2 leaves two feeds with those numbers.
    MappedRow(const FieldMapping& mapping, int input) {
        for (int map = 0; map < std::ssize(mapping.maps); ++map) {
            Feed feed{map, {}, mapping.maps[map].rule == StatisticType::First, FieldMerger(mapping.maps[map])};
            for (const FieldMapInput& source : mapping.maps[map].inputs) {
                if (source.input == input)
                    feed.sources.push_back(source);
            }
            // Only sources of this input count. A First map fed by one field from each of two
            // inputs is a plain copy in both, and skips the merger.
            feed.isPlainCopy = feed.isPlainCopy && feed.sources.size() == 1;
            if (!feed.sources.empty())
                m_feeds.push_back(std::move(feed));
        }
    }

    /// The input with only the fields that feed a map, so that one left out is not read.
    TableSource Reading(const TableSource& input, const TableSchema& destination) const {
        std::vector<int> fields;
        for (const Feed& feed : m_feeds) {
            for (const FieldMapInput& source : feed.sources)
                fields.push_back(source.field);
        }
        // `unique` drops only equal neighbours, hence the sort: fields 4, 1, 4, where one field
        // feeds two maps, end as 1, 4.
        std::ranges::sort(fields);
        fields.erase(std::ranges::unique(fields).begin(), fields.end());
        return AsNeededBy(input.Only(std::move(fields), destination.HasShapes()), destination);
    }

    /// Calls `store(map, value)` for each map that the input feeds.
    template <class Store>
    void Transfer(const Row& row, Store&& store) {
        for (Feed& feed : m_feeds) {
            if (feed.isPlainCopy) {
                store(feed.map, feed.sources.front().ValueIn(row));
                continue;
            }
            // The merger lives as long as the feed, so without this the values of earlier rows
            // would run into this one.
            feed.merger.Reset();
            for (const FieldMapInput& source : feed.sources)
                feed.merger.Add(source.ValueIn(row));
            store(feed.map, feed.merger.Result());
        }
    }

private:
    struct Feed {
        int map;
        std::vector<FieldMapInput> sources;
        bool isPlainCopy;
        FieldMerger merger;
    };

    std::vector<Feed> m_feeds;
};

}  // namespace

// The mode chooses the kind of output, and with it the work per row: a table has no shapes, so
// `AsNeededBy` leaves them out of the read.
void GPCopyDeleteFeatures(Execution& run, const TableSource& source, int outputIndex, CopyMode mode,
                          const CopyStorage& storage) {
    TableIndex spatial = c_spatialIndex;
    spatial.grid = storage.grid;
    TableOutput output = mode == CopyMode::Features
                             ? run.CreateFeatureClass(outputIndex, {.like = {source},
                                                                    .indexes = {spatial},
                                                                    .configKeyword = storage.configKeyword,
                                                                    .keepGlobalIds = storage.keepGlobalIds})
                             : run.CreateTable(outputIndex, {.like = {source},
                                                             .configKeyword = storage.configKeyword,
                                                             .keepGlobalIds = storage.keepGlobalIds});
    // Rows that relationship classes pair by their ids keep them, where the output can hold them.
    if (StringArray classes = ClassesKeyedOnIds(*source.table); !classes.empty())
        output.KeepInputIds(std::move(classes));
    // Rows that the store can copy as they are go in one step of its own.
    if (output.InsertCopies(source)) {
        output.Commit();
        return;
    }
    // Read on a thread of their own, so that this one is left to write them.
    for (Row& row : run.ReadAhead(AsNeededBy(source, output.Schema()))) {
        output.CopyAttributes(row);
        output.Insert(std::move(row.shape));
    }
    output.Commit();
}

// Goes over the mapping twice, so that the warnings about domains come before those about
// defaults. Sources are looked up by the position of their input and then of their field, so
// `inputs` must be the list, in the same order, that the mapping was made for.
void WarnOfRulesLeftOut(Execution& run, std::span<const TableSource> inputs, const FieldMapping& mapping,
                        StringView output) {
    for (const FieldMap& map : mapping.maps) {
        if (map.domainsLeftOut.empty())
            continue;
        StringArray sources;
        for (const FieldMapInput& source : map.inputs) {
            const Field& field = inputs[source.input].GetFields()[source.field];
            sources.push_back(Format("{} of {} ({})", field.name, inputs[source.input].text,
                                     field.domain.empty() ? "no domain" : field.domain));
        }
        run.Warn(Format("The field {} of {} has no domain: its sources {} do not share one, so its values need not "
                        "keep to {}. Give it a domain with Assign Domain To Field once they do.",
                        map.output.name, ShownPath(output), Join(sources, ", "), Join(map.domainsLeftOut, " or ")));
    }
    for (const FieldMap& map : mapping.maps) {
        if (!map.defaultLeftOut)
            continue;
        StringArray sources;
        for (const FieldMapInput& source : map.inputs) {
            const Field& field = inputs[source.input].GetFields()[source.field];
            sources.push_back(Format("{} of {} ({})", field.name, inputs[source.input].text,
                                     field.defaultValue.IsNull() ? "no default" : field.defaultValue.ToText()));
        }
        run.Warn(Format("The field {} of {} has no default value: its sources {} do not share one. Give it one with "
                        "Assign Default To Field.",
                        map.output.name, ShownPath(output), Join(sources, ", ")));
    }
}

// The caller has created the output and must commit it, on the short way out through
// `InsertCopies` as well as after the loop.
void GPCopyDeleteFeaturesEx(Execution& run, std::span<const TableSource> inputs, const FieldMapping& mapping,
                            TableOutput& output, const std::function<void(const Row&, int input)>& alsoSet) {
    WarnOfRulesLeftOut(run, inputs, mapping, output.Path());
    // The rows of one input that relationship classes pair by their ids keep them, as a plain copy's do.
    if (StringArray classes = inputs.size() == 1 ? ClassesKeyedOnIds(*inputs.front().table) : StringArray();
        !classes.empty())
        output.KeepInputIds(std::move(classes));
    // Fields that each take one field of one input as it is, into an output without shapes, may go in one step of
    // the store.
    if (inputs.size() == 1 && !alsoSet) {
        std::vector<std::pair<int, int>> extras;
        for (int map = 0; map < std::ssize(mapping.maps); ++map) {
            const FieldMap& fed = mapping.maps[map];
            const int position = output.ExtraPosition(map);
            if (position < 0)
                continue;
            // One map that merges, has several sources or takes part of a value empties the list,
            // and an empty list sends the whole copy through the loop below, so the two ways are
            // not mixed.
            if (fed.inputs.size() != 1 || fed.rule != StatisticType::First || fed.inputs[0].start >= 0 ||
                fed.inputs[0].end >= 0) {
                extras.clear();
                break;
            }
            extras.emplace_back(position, fed.inputs[0].field);
        }
        if (!extras.empty() && output.InsertCopies(inputs.front(), extras))
            return;
    }
    for (int input = 0; input < std::ssize(inputs); ++input) {
        MappedRow mapped(mapping, input);
        for (Row& row : run.Read(mapped.Reading(inputs[input], output.Schema()))) {
            // The mapping gives the values; this notes the id of the row copied.
            output.CopyAttributes(row, input);
            mapped.Transfer(
                row, [&](int map, Variant value) { output.SetOrDefault(output.ExtraPosition(map), std::move(value)); });
            // Called after the mapped values and before the insertion, which ends the row and
            // moves its shape out.
            if (alsoSet)
                alsoSet(row, input);
            output.Insert(std::move(row.shape));
        }
    }
}

// Each row starts as a copy of an empty row of the table, then takes the mapped values, the
// subtype and the shape, in that order. The insertions go into the caller's edit, which is not
// committed here.
void GPCopyDeleteFeaturesEx(Execution& run, std::span<const TableSource> inputs, const FieldMapping& mapping,
                            TableEdit& target, std::optional<int32_t> subtype) {
    const Table& table = target.GetTable();
    // Runs parallel to `mapping.maps`: the target field of map 2 is `positions[2]`.
    std::vector<int> positions;
    for (const FieldMap& map : mapping.maps)
        positions.push_back(table.FieldIndex(map.output.name));
    // A field that no map feeds is not given: it takes the default of the row's subtype.
    const TableSchema& schema = table.Schema();
    const Row emptyRow = NewRowOf(schema, subtype);
    std::vector<int> notGiven;
    for (int field = 0; field < schema.fields.Count(); ++field) {
        if (schema.fields[field].IsAttribute() && std::ranges::find(positions, field) == positions.end())
            notGiven.push_back(field);
    }
    const std::optional<int> codeField =
        schema.subtypes.HasField() ? schema.fields.Find(schema.subtypes.field) : std::nullopt;
    const bool codeGiven = !subtype && codeField && std::ranges::find(positions, *codeField) != positions.end();
    const std::optional<int> subtypeField =
        subtype ? std::optional(table.FieldIndex(table.Schema().subtypes.field)) : std::nullopt;
    // One fitter serves all inputs, so that the report after the loop covers the whole load.
    ValueFitter fitter(table.GetFields(), table.Path(), table.Format() == DataFormat::Shp);
    const double defaultZ = run.GetEnvironment().GetDefaultZ();
    LeaveToDefaults(target.GetTable(), notGiven);

    for (int input = 0; input < std::ssize(inputs); ++input) {
        if (table.Schema().HasShapes() && !table.GetSpatialReference().IsUnknown())
            WarnIfUnprojected(run, inputs[input], table.Path());
        MappedRow mapped(mapping, input);
        for (Row& row : run.Read(mapped.Reading(inputs[input], table.Schema()))) {
            Row added = emptyRow;
            mapped.Transfer(row, [&](int map, Variant value) {
                added[positions[map]] = fitter.Fit(positions[map], std::move(value), row.oid);
            });
            // Comes after the mapped values, so a given subtype replaces a code that the mapping
            // fed. Without one, a row whose fed code differs from that of the empty row takes new
            // defaults, but only in fields that no map fills: with 1 in the empty row and 3 in the
            // input, they become those of 3.
            if (subtypeField)
                added[*subtypeField] = *subtype;
            else if (codeGiven && added[*codeField] != emptyRow[*codeField])
                TakeSubtypeDefaults(schema, added, notGiven);
            added.shape = std::move(row.shape);
            TransferAwareness(added.shape, table.Schema().geometry, defaultZ);
            target.Insert(std::move(added));
        }
    }
    fitter.Report(run, table.Path());
}

// The inputs all serve as models, but with their attributes turned off, so that the fields come
// from `fields`. The index, feature type and annotation follow the first input, and an empty list
// of inputs gives a description without them.
OutputSpec MappedOutput(std::span<const TableSource> inputs, Fields fields) {
    OutputSpec spec{.like = {inputs.begin(), inputs.end()},
                    .attributes = AttributeMode::None,
                    .extraFields = std::move(fields),
                    .idName = "OID"};
    if (!inputs.empty() && inputs.front().table->Schema().HasShapes()) {
        spec.indexes = {c_spatialIndex};
        spec.featureType = inputs.front().GetFeatureType();
        spec.annotation = inputs.front().table->Schema().annotation;
    }
    return spec;
}

}  // namespace kessaline
