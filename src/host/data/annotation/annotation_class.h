#pragma once

#include "host/data/row.h"
#include "host/data/rules/attribute_domain.h"

/// An annotation class is a polygon feature class whose schema has the feature type `FeatureType::Annotation`, the
/// fields of `AnnotationFields` and an `AnnotationExtension`. Each feature is one piece of text: its shape is the
/// text's outline, its Element field the text as placed (an `AnnotationElement`), and its other fields the text and
/// symbol as other programs read them.
///
/// - The extension is stored where the format keeps what it cannot say itself: a `.gpkg` in the notes of the table, a
///   `.gdb` in the table's definition, a database in the notes of the table. Where a format cannot say it, as in a
///   folder, the class is a simple one.
/// - `AnnotationFields` are those and in that order in every class that this system makes; a class of another program
///   is read through the fields that it has, by name.
/// - An element is UTF-8 JSON, so any program can read it; one that cannot be read is no element, not an error.
namespace kessaline {

/// How the text of a symbol or a feature is aligned about its anchor.
enum class HorizontalAlignment { Left = 0, Center = 1, Right = 2, Full = 3 };
enum class VerticalAlignment { Top = 0, Center = 1, Baseline = 2, Bottom = 3 };

/// A text symbol of a class, which features name by its id.
struct AnnotationSymbol {
    int id = 0;
    String name;
    String font = "DejaVu Sans";
    /// In points.
    double size = 10;
    std::array<int, 3> rgb{0, 0, 0};
    bool bold = false, italic = false, underline = false;
    /// In degrees, anticlockwise.
    double angle = 0;
    HorizontalAlignment horizontal = HorizontalAlignment::Left;
    VerticalAlignment vertical = VerticalAlignment::Baseline;
    double xOffset = 0, yOffset = 0;

    bool operator==(const AnnotationSymbol&) const = default;
};

/// A class of the features of an annotation class, as a subtype is of the rows of a table.
struct AnnotationSubclass {
    int id = 0;
    String name;
    int symbolId = 0;
    /// How the text of a linked feature is made; empty when there is none.
    String expression;

    bool operator==(const AnnotationSubclass&) const = default;
};

/// What an annotation class knows beyond its rows.
struct AnnotationExtension {
    /// The scale at which the text has its size; 0 for none, when sizes are in map units.
    double referenceScale = 0;
    /// The unit of the map, as a unit code (9 for metres).
    int units = 9;
    bool autoCreate = true;
    bool updateOnShapeChange = true;
    bool requireSymbolId = false;
    bool allowSymbolOverrides = true;
    /// How the text is placed: "standard" or "maplex"; the placement properties are not kept.
    String placement = "standard";
    /// The feature class whose features the text is linked to by FeatureID; empty when it is not.
    String linkedClass;
    std::vector<AnnotationSubclass> classes;
    std::vector<AnnotationSymbol> symbols;

    const AnnotationSubclass* FindClass(int id) const;
    const AnnotationSymbol* FindSymbol(int id) const;

    /// Its form in the formats; throws, naming the text, when the text is none.
    String ToJson() const;
    static AnnotationExtension FromJson(StringView text);

    bool operator==(const AnnotationExtension&) const = default;
};

/// What a reader of elements takes of each: all of it, or all but the anchor, which a reader that has no use for it
/// is spared converting and finds at the origin. The same values are elements either way.
enum class ElementParts { All, AllButAnchor };

/// The text of one feature as it is placed.
struct AnnotationElement {
    String text;
    WKSPoint anchor{};
    /// In degrees, anticlockwise.
    double angle = 0;
    int symbolId = 0;
    /// What the feature sets in place of its symbol's properties, as a JSON object; empty for nothing.
    String overrides;

    String ToJson() const;
    /// None for a value that is not an element of ours.
    static std::optional<AnnotationElement> FromJson(StringView text, ElementParts parts = ElementParts::All);

    bool operator==(const AnnotationElement&) const = default;
};

/// The overrides of an element that sets its own font in place of its symbol's.
String FontOverrides(StringView font);

/// The element that a value of the Element field holds; none for a null or a value that is not ours.
std::optional<AnnotationElement> ElementIn(const Variant& value, ElementParts parts = ElementParts::All);
/// The value of the Element field for an element.
Variant ElementValue(const AnnotationElement& element);
/// The element of a feature: that of its Element field when it is ours, else, for the class of another program whose
/// elements are closed to us, the nearest that its fields and shape give: TextString, Angle and SymbolID, anchored
/// at the outline's first corner. None for a feature without text.
std::optional<AnnotationElement> ElementOfFeature(const Row& feature, const Fields& fields);

/// The fields that every annotation class has after its id and shape, in their order, required.
const Fields& AnnotationFields();
/// `fields` with those of `AnnotationFields` that they lack added, and all of those marked required.
Fields WithAnnotationFields(Fields fields);
/// Whether a field is one of `AnnotationFields`, by name.
bool IsAnnotationField(StringView name);

/// The coded-value domains of the annotation fields. A class gets them where its workspace keeps domains.
const std::vector<AttributeDomain>& AnnotationDomains();
/// The name of the domain of an annotation field; empty for a field without one.
StringView AnnotationDomainOf(StringView field);

/// Whether a schema is of an annotation class.
inline bool IsAnnotation(const TableSchema& schema) {
    return schema.HasShapes() && schema.featureType == FeatureType::Annotation;
}

}  // namespace kessaline
