#include "host/data/workspace.h"

#include <unordered_map>
#include <unordered_set>

#include "host/data/workspace_factory.h"

namespace kessaline {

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
    const auto nameOf = [&](FieldType type, const String& usual) {
        const std::optional<int> own = schema.fields.Find(type);
        return own && WorkspaceTypeOf(format) != WorkspaceType::Folder ? schema.fields[*own].name : usual;
    };
    TableSchema result{.geometry = schema.HasShapes() ? schema.geometry : GeometryDef{}};
    result.fields.push_back({.name = nameOf(FieldType::Oid, rules.oidFieldName),
                             .type = FieldType::Oid,
                             .nullable = false,
                             .required = true,
                             .editable = false});
    if (schema.HasShapes())
        result.fields.push_back(
            {.name = nameOf(FieldType::Geometry, rules.shapeFieldName), .type = FieldType::Geometry, .required = true});
    std::ranges::copy_if(schema.fields, std::back_inserter(result.fields), &Field::IsAttribute);
    result.subtypes = schema.subtypes;
    if (schema.HasShapes() && WorkspaceTypeOf(format) != WorkspaceType::Folder) {
        result.featureType = schema.featureType;
        result.annotation = schema.annotation;
    }
    return result;
}

TableSchema WithSystemFieldsBeside(TableSchema attributes, DataFormat format) {
    TableSchema schema = WithSystemFields({.geometry = attributes.geometry}, format);
    for (Field& own : schema.fields) {
        while (attributes.fields.Contains(own.name))
            own.name += '_';
    }
    // Numbering goes on where it left off, since a file may repeat one name thousands of times.
    std::unordered_set<String> taken;
    std::unordered_map<String, int> lastNumbers;
    taken.reserve(schema.fields.size() + attributes.fields.size());
    for (const Field& own : schema.fields)
        taken.insert(FoldCase(own.name));
    for (Field& field : attributes.fields) {
        const String base = field.name.empty() ? "Field" : field.name;
        while (field.name.empty() || !taken.insert(FoldCase(field.name)).second)
            field.name = Format("{}_{}", base, ++lastNumbers[FoldCase(base)]);
    }
    // The attributes stay where they are, which a table of a million columns cannot afford to copy.
    attributes.fields.reserve(attributes.fields.size() + schema.fields.size());
    attributes.fields.insert(attributes.fields.begin(), std::make_move_iterator(schema.fields.begin()),
                             std::make_move_iterator(schema.fields.end()));
    schema.fields = std::move(attributes.fields);
    return schema;
}

}  // namespace kessaline
