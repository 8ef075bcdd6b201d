/*
 * Works out field names, field widths, spatial references and keyword choices for tools that lay
 * out a new dataset.
 */
#include "tools/datasets/new_dataset.h"

#include <algorithm>

#include "server/field_mapping.h"
#include "server/parameter_checks.h"

namespace kessaline {

String SystemFieldName(std::span<const TableSource> templates, FieldType type, StringView withoutTemplate) {
    const std::optional<int> field = templates.empty() ? std::nullopt : templates.front().GetFields().Find(type);
    if (!field)
        return String(withoutTemplate);
    const String& name = templates.front().GetFields()[*field].name;
    const size_t dot = name.find('.');
    // "roads.OBJECTID" gives "OBJECTID". A colon counts only where there is no dot. With neither,
    // npos + 1 wraps round to 0 and the whole name is returned.
    return name.substr((dot != String::npos ? dot : name.find(':')) + 1);
}

Fields TemplateFields(std::span<const TableSource> templates, const Environment& environment) {
    Fields fields = FieldMapping::SideBySide(templates, environment).OutputFields();
    std::ranges::for_each(fields, WidenNarrowDouble);
    return fields;
}

SpatialReference WithEnvironmentPrecision(const SpatialReference& reference, Environment environment) {
    // Emptied in the by-value copy alone, so that the environment's coordinate system does not
    // take the place of the chosen one.
    environment.Put(GPEnvConstants::c_outputCoordinateSystem, {});
    return GetOutputSpatialRef("", reference, environment);
}

void WidenNarrowDouble(Field& field) {
    // Precision 7 with scale 2 becomes 38 with scale 2, while precision 8, or a scale of 0, is
    // left alone.
    if (field.type == FieldType::Double && field.scale > 0 && field.precision > field.scale && field.precision < 8)
        field.precision = 38;
}

void UpdateConfigKeyword(Validation& validation, int keyword, int location) {
    PopulateConfigKeywordDomain(validation, keyword, location);
    const DataElement* element = validation.Element(location);
    // A location that yields no element disables the keyword too.
    validation.EnableParameter(keyword, element && IsGeodatabase(element->format));
}

}  // namespace kessaline
