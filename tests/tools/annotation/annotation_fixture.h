#pragma once

#include "host/data/annotation/annotation_class.h"
#include "host/data/table_writer.h"
#include "support/tool_test.h"

namespace kessaline {

/// One text of an annotation class that a test makes.
struct TestText {
    AnnotationElement element;
    Variant classId;
    Variant status = 0;
    /// The values of the extra fields, in their order.
    std::vector<Variant> extra;
    /// A text without a shape cannot be placed.
    bool withShape = true;
};

/// An annotation class of all the annotation fields and `extra` ones, each text's shape a box from its anchor.
inline void MakeAnnotationClass(const String& path, const AnnotationExtension& extension,
                                const std::vector<TestText>& texts, const Fields& extra = {},
                                const SpatialReference& reference = {}) {
    TableSchema schema{.fields = AnnotationFields(),
                       .geometry = {.type = GeometryType::Polygon, .spatialReference = reference}};
    schema.fields.insert(schema.fields.end(), extra.begin(), extra.end());
    schema.featureType = FeatureType::Annotation;
    schema.annotation = extension.ToJson();
    TableWriter writer(path, schema);
    const auto at = [&](StringView name) { return *writer.PositionOf(*schema.fields.Find(name)); };
    for (const TestText& text : texts) {
        Row row = writer.NewRow();
        row[at("Element")] = ElementValue(text.element);
        row[at("TextString")] = text.element.text;
        row[at("SymbolID")] = text.element.symbolId;
        row[at("AnnotationClassID")] = text.classId;
        row[at("Status")] = text.status;
        for (size_t i = 0; i < extra.size() && i < text.extra.size(); ++i)
            row[at(extra[i].name)] = text.extra[i];
        if (text.withShape) {
            const WKSPoint a = text.element.anchor;
            const std::vector<WKSPoint> ring{a, {a.x, a.y + 1}, {a.x + 4, a.y + 1}, {a.x + 4, a.y}};
            row.shape = Geometry::Polygon(ring);
        }
        writer.Insert(std::move(row));
    }
    writer.Commit();
    CloseAllWorkspaces();
}

inline AnnotationExtension ExtensionOfClass(StringView path) {
    return AnnotationExtension::FromJson(OpenTable(path)->Schema().annotation);
}

}  // namespace kessaline
