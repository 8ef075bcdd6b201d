/*
 * Sorts storage formats into workspace types, defines the constants for dataset kinds, and lays
 * out a table's fields for a format: the id first, then the shape if there is one, then the
 * attributes. `WithSystemFields` takes the attribute names as they stand. `WithSystemFieldsBeside`
 * calls it with the geometry alone to get just the system fields, settles clashes of names, and
 * then puts those fields before the attributes.
 */
#include "host/data/workspace.h"

#include <unordered_map>
#include <unordered_set>

#include "host/data/field_checker.h"
#include "host/data/workspace_factory.h"

namespace kessaline {

// Equality is identity, so a copy equals none of these, not even the one it was copied from: pass
// them by reference or pointer, as `DatasetEntry::kind` does.
const DatasetKind DatasetKind::Table{"Table"};
const DatasetKind DatasetKind::FeatureClass{"FeatureClass"};
const DatasetKind DatasetKind::FeatureDataset{"FeatureDataset"};
const DatasetKind DatasetKind::Workspace{"Workspace"};
const DatasetKind DatasetKind::Folder{"Folder"};
const DatasetKind DatasetKind::File{"File"};
const DatasetKind DatasetKind::RasterDataset{"RasterDataset"};
const DatasetKind DatasetKind::LayerFile{"LayerFile"};
const DatasetKind DatasetKind::CadDrawing{"CadDrawing"};
const DatasetKind DatasetKind::RasterCatalog{"RasterCatalog"};
const DatasetKind DatasetKind::MosaicDataset{"MosaicDataset"};
const DatasetKind DatasetKind::Topology{"Topology"};
const DatasetKind DatasetKind::RelationshipClass{"RelationshipClass"};
const DatasetKind DatasetKind::GeometricNetwork{"GeometricNetwork"};

bool MarksTimesAsUtc(DataFormat format) {
    return format == DataFormat::Gpkg;
}

WorkspaceType WorkspaceTypeOf(DataFormat format) {
    // Tested first, since `IsGeodatabase` holds for a database too and would make it Local.
    if (format == DataFormat::Database)
        return WorkspaceType::Remote;
    return IsGeodatabase(format) || format == DataFormat::Memory ? WorkspaceType::Local : WorkspaceType::Folder;
}

bool IsGeodatabase(DataFormat format) {
    using enum DataFormat;
    return format == Gpkg || format == Gdb || format == Mdb || format == Database;
}

TableSchema WithSystemFields(const TableSchema& schema, DataFormat format) {
    const NamingRules rules = NamingRulesOf(format);
    // An id or shape field in `schema` gives only its name, and in a folder format not even that:
    // there the format's usual name is taken.
    const auto nameOf = [&](FieldType type, const String& usual) {
        const std::optional<int> own = schema.fields.Find(type);
        return own && WorkspaceTypeOf(format) != WorkspaceType::Folder ? schema.fields[*own].name : usual;
    };
    TableSchema result{.geometry = schema.HasShapes() ? schema.geometry : GeometryDef{}};
    result.fields.reserve(schema.fields.size() + c_mostSystemFields);
    // Added even where `schema` has no id field, so the id is at position 0 in every result.
    result.fields.push_back({.name = nameOf(FieldType::Oid, rules.oidFieldName),
                             .type = FieldType::Oid,
                             .nullable = false,
                             .required = true,
                             .editable = false});
    if (schema.HasShapes())
        result.fields.push_back(
            {.name = nameOf(FieldType::Geometry, rules.shapeFieldName), .type = FieldType::Geometry, .required = true});
    // The source's own id and shape fields are passed over here, as they would otherwise stand
    // twice beside those just added.
    std::ranges::copy_if(schema.fields, std::back_inserter(result.fields), &Field::IsAttribute);
    result.subtypes = schema.subtypes;
    result.description = schema.description;
    if (schema.HasShapes() && WorkspaceTypeOf(format) != WorkspaceType::Folder) {
        result.featureType = schema.featureType;
        result.annotation = schema.annotation;
    }
    return result;
}

namespace {

/// Whether a name is empty, or two are one but for case. Sorting their hashes costs a table of a million columns a
/// tenth of what a set of its names would; where two hashes meet, the names are looked at one by one.
bool AnyNameMissingOrRepeated(const Fields& own, const Fields& attributes) {
    std::vector<size_t> hashes;
    hashes.reserve(own.size() + attributes.size());
    for (const Fields* fields : {&own, &attributes}) {
        for (const Field& field : *fields) {
            if (field.name.empty())
                return true;
            // Folded first, so that "Name" and "NAME" give equal hashes and end up as neighbours
            // after the sort.
            hashes.push_back(std::hash<String>()(FoldCase(field.name)));
        }
    }
    std::ranges::sort(hashes);
    // Two different names with one hash also give true; that costs only time, as
    // `GiveEachItsOwnName` then finds nothing to rename.
    return std::ranges::adjacent_find(hashes) != hashes.end();
}

/// Numbering goes on where it left off, since a file may repeat one name thousands of times.
void GiveEachItsOwnName(const Fields& own, Fields& attributes, RenamedOnReading* renamed) {
    std::unordered_set<String> taken;
    std::unordered_map<String, int> lastNumbers;
    taken.reserve(own.size() + attributes.size());
    // The system fields claim their names first, so in a clash it is the attribute that is
    // renamed.
    for (const Field& field : own)
        taken.insert(FoldCase(field.name));
    for (Field& field : attributes) {
        // The first holder of a name keeps it: "A", "a", "A" become "A", "a_1", "A_2".
        if (!field.name.empty() && taken.insert(FoldCase(field.name)).second)
            continue;
        const String given = field.name, base = given.empty() ? "Field" : given;
        // A number whose name is already taken is skipped. A later field loses its name to one
        // made here: "A", "A", "A_1" become "A", "A_1", "A_1_1". Nameless fields become "Field_1",
        // "Field_2".
        do
            field.name = Format("{}_{}", base, ++lastNumbers[FoldCase(base)]);
        while (!taken.insert(FoldCase(field.name)).second);
        if (renamed)
            renamed->Add(given, field.name);
    }
}

}  // namespace

TableSchema WithSystemFieldsBeside(TableSchema attributes, DataFormat format, RenamedOnReading* renamed) {
    TableSchema schema = WithSystemFields({.geometry = attributes.geometry}, format);
    for (Field& own : schema.fields) {
        // Here the system field gives way, so that the attribute keeps its name: beside an
        // attribute "OBJECTID", an id field of that name becomes "OBJECTID_".
        while (attributes.fields.Contains(own.name))
            own.name += '_';
    }
    if (AnyNameMissingOrRepeated(schema.fields, attributes.fields))
        GiveEachItsOwnName(schema.fields, attributes.fields, renamed);
    attributes.fields.reserve(attributes.fields.size() + schema.fields.size());
    attributes.fields.insert(attributes.fields.begin(), std::make_move_iterator(schema.fields.begin()),
                             std::make_move_iterator(schema.fields.end()));
    // Must follow the insertion, which moved the system fields out of `schema.fields`.
    schema.fields = std::move(attributes.fields);
    schema.description = std::move(attributes.description);
    schema.labelTexts = attributes.labelTexts;
    return schema;
}

}  // namespace kessaline
