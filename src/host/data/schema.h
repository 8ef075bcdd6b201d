#pragma once

#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "host/data/rules/editor_tracking.h"
#include "host/data/rules/subtypes.h"
#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"
#include "platform/variant.h"

namespace kessaline {

enum class FieldType {
    SmallInteger = 0,
    Integer = 1,
    Single = 2,
    Double = 3,
    Text = 4,
    Date = 5,
    Oid = 6,
    Geometry = 7,
    Blob = 8,
    Raster = 9,
    Guid = 10,
    GlobalId = 11,
    Xml = 12,
    BigInteger = 13,  ///< 64 bits; no tool offers it, but real files have it
};

/// What the values of a field stand for beyond its type, where its store says so: booleans that a field of whole
/// numbers holds as 0 and 1, and JSON or times of day that a field of texts holds.
enum class ValueMeaning { None, Boolean, Json, TimeOfDay };

/// As messages name the values of a meaning: "booleans", "JSON texts", "times of day"; empty for none.
StringView ValuesOfMeaning(ValueMeaning meaning);

/// The type of a keyword such as "SHORT", "LONG" or "TEXT", in any case, and the keyword of a type.
std::optional<FieldType> MapFieldType(StringView keyword);
StringView GetFieldType(FieldType type);
/// Both count the object id.
bool IsIntegerType(FieldType type);
bool IsNumericType(FieldType type);

/// The value that a `Single` field holds for a number: that of its nearest float's shortest text, so 0.1 stays 0.1.
double RoundToSingle(double value);

struct Field {
    String name;
    FieldType type = FieldType::Integer;
    /// Of a text, in characters. 0 leaves it to the format, which may mean no limit.
    int length = 0;
    int precision = 0;
    int scale = 0;
    String alias;
    bool nullable = true;
    bool required = false;  ///< cannot be deleted
    bool editable = true;   ///< false where the format computes the values
    Variant defaultValue;
    String domain;
    /// Of a raster field: whether each value is the raster itself, or only the path of one stored elsewhere.
    bool managed = true;
    /// Of a raster field: the coordinate system of its rasters, as `SpatialReference::Text` gives it, where it is not
    /// that of the shapes; empty for theirs.
    String rasterSystem;
    /// Of a date: whether its store keeps days without a time of day, as a .dbf and a .gpkg's DATE column do, so that
    /// a new table of a store that has such columns gets one.
    bool daysOnly = false;
    /// Of a date: whether its store keeps times to the nearest second, as a .gdb does.
    bool wholeSeconds = false;
    ValueMeaning meaning = ValueMeaning::None;
    /// The title that its store shows for it, beside its name and alias, as a .gpkg's description of its columns has.
    String title;

    /// Whether it holds values of the user's: it is not the id, the shape, or one that the format computes.
    bool IsAttribute() const { return editable && type != FieldType::Oid && type != FieldType::Geometry; }

    /// Converts a value to what this field holds. Returns false, and leaves the value, when it does not fit: a text
    /// that is too long or no number, a number out of range, a null that is not allowed.
    bool Convert(Variant& value) const { return HoldsAsItIs(value) || ConvertOther(value); }
    /// Whether the value is already of the field's kind and within its range, as most values that are written are:
    /// then `Convert` leaves it as it is.
    bool HoldsAsItIs(const Variant& value) const {
        switch (value.GetKind()) {
            case Variant::Kind::Integer:
                return (type == FieldType::SmallInteger && std::in_range<int16_t>(value.Integer())) ||
                       (type == FieldType::Integer && std::in_range<int32_t>(value.Integer()));
            case Variant::Kind::Real: return type == FieldType::Double && !std::isnan(value.Real());
            case Variant::Kind::Text:
                return type == FieldType::Text && (length <= 0 || value.Text().size() <= static_cast<size_t>(length));
            default: return false;
        }
    }
    /// `Convert` of a value that the field does not hold as it is.
    bool ConvertOther(Variant& value) const;
    /// What the field holds when it is given nothing: its default, else null, else zero or the empty text.
    Variant EmptyValue() const;
    /// Of a date: the moment as its store keeps it, without the time of day or to the nearest second.
    DateTime Kept(DateTime moment) const;

    bool operator==(const Field&) const = default;
};

/// Fields in their order. Names are looked up without regard to case.
///
/// Copies share one list until one of them is changed, so that a table of a million columns, its description and the
/// parameters that hold that are one list between them. Whatever asks for a field or an iterator that it can change
/// gets a list of its own first; a reference so obtained changes only this copy as long as the list is not copied.
/// Copies may be read and changed on different threads, each copy by one thread at a time.
class Fields {
    using List = std::vector<Field>;

public:
    using value_type = Field;
    using size_type = List::size_type;
    using difference_type = List::difference_type;
    using reference = Field&;
    using const_reference = const Field&;
    using pointer = Field*;
    using const_pointer = const Field*;
    using iterator = List::iterator;
    using const_iterator = List::const_iterator;
    using reverse_iterator = List::reverse_iterator;
    using const_reverse_iterator = List::const_reverse_iterator;

    Fields() = default;
    Fields(std::initializer_list<Field> fields) : Fields(List(fields)) {}
    template <std::input_iterator Iterator>
    Fields(Iterator first, Iterator last) : Fields(List(first, last)) {}
    explicit Fields(List fields) : m_list(fields.empty() ? nullptr : std::make_shared<List>(std::move(fields))) {}

    int Count() const { return static_cast<int>(size()); }
    size_type size() const { return Read().size(); }
    bool empty() const { return Read().empty(); }
    size_type capacity() const { return Read().capacity(); }

    const_iterator begin() const { return Read().begin(); }
    const_iterator end() const { return Read().end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return Read().rbegin(); }
    const_reverse_iterator rend() const { return Read().rend(); }
    const Field& operator[](size_type index) const { return Read()[index]; }
    const Field& at(size_type index) const { return Read().at(index); }
    const Field& front() const { return Read().front(); }
    const Field& back() const { return Read().back(); }
    const Field* data() const { return Read().data(); }

    iterator begin() { return Edit().begin(); }
    iterator end() { return Edit().end(); }
    reverse_iterator rbegin() { return Edit().rbegin(); }
    reverse_iterator rend() { return Edit().rend(); }
    Field& operator[](size_type index) { return Edit()[index]; }
    Field& at(size_type index) { return Edit().at(index); }
    Field& front() { return Edit().front(); }
    Field& back() { return Edit().back(); }
    Field* data() { return Edit().data(); }

    void push_back(const Field& field) { Edit().push_back(field); }
    void push_back(Field&& field) { Edit().push_back(std::move(field)); }
    template <class... Arguments>
    Field& emplace_back(Arguments&&... arguments) {
        return Edit().emplace_back(std::forward<Arguments>(arguments)...);
    }
    void pop_back() { Edit().pop_back(); }
    // A position may have been taken from the shared list, before this copy got its own.
    iterator insert(const_iterator position, const Field& field) {
        const difference_type at = IndexOf(position);
        return Edit().insert(Edit().begin() + at, field);
    }
    iterator insert(const_iterator position, Field&& field) {
        const difference_type at = IndexOf(position);
        return Edit().insert(Edit().begin() + at, std::move(field));
    }
    template <std::input_iterator Iterator>
    iterator insert(const_iterator position, Iterator first, Iterator last) {
        const difference_type at = IndexOf(position);
        return Edit().insert(Edit().begin() + at, first, last);
    }
    iterator insert(const_iterator position, std::initializer_list<Field> fields) {
        const difference_type at = IndexOf(position);
        return Edit().insert(Edit().begin() + at, fields);
    }
    template <class... Arguments>
    iterator emplace(const_iterator position, Arguments&&... arguments) {
        const difference_type at = IndexOf(position);
        return Edit().emplace(Edit().begin() + at, std::forward<Arguments>(arguments)...);
    }
    iterator erase(const_iterator position) {
        const difference_type at = IndexOf(position);
        return Edit().erase(Edit().begin() + at);
    }
    iterator erase(const_iterator first, const_iterator last) {
        const difference_type from = IndexOf(first), to = IndexOf(last);
        return Edit().erase(Edit().begin() + from, Edit().begin() + to);
    }
    template <std::input_iterator Iterator>
    void assign(Iterator first, Iterator last) {
        *this = Fields(first, last);
    }
    /// As `std::erase_if`.
    template <class Predicate>
    size_type EraseIf(Predicate predicate) {
        return std::erase_if(Edit(), std::move(predicate));
    }
    void clear() { m_list.reset(); }
    void reserve(size_type count) { Edit().reserve(count); }
    void resize(size_type count) { Edit().resize(count); }
    void swap(Fields& other) noexcept { m_list.swap(other.m_list); }

    /// Copies `other` over the fields that there are, so that references to them stay valid and show those of
    /// `other` in their places.
    void AssignInPlace(const Fields& other) {
        if (!other.m_list)
            clear();
        else if (!m_list || m_list.use_count() > 1)
            m_list = other.m_list;
        else
            Edit() = other.Read();
    }
    /// Whether both are one list, so that neither has been changed since one was copied from the other.
    bool Shares(const Fields& other) const { return m_list && m_list == other.m_list; }

    bool operator==(const Fields& other) const { return m_list == other.m_list || Read() == other.Read(); }

    std::optional<int> Find(StringView name) const;
    /// The same, looking first at `likely`, as where one list of fields is matched with another in its order, which
    /// a search from the start would make take the square of their count. Of fields whose names differ by more than
    /// case, as a table's do.
    std::optional<int> Find(StringView name, int likely) const;
    /// The first field of a type.
    std::optional<int> Find(FieldType type) const;
    /// The name of the first field of a type.
    std::optional<String> NameOf(FieldType type) const;
    bool Contains(StringView name) const { return Find(name).has_value(); }
    StringArray Names() const;
    /// The positions of the fields named "table.name" for this name, as a joined table has them.
    std::vector<int> Qualified(StringView name) const;

private:
    const List& Read() const;
    /// The list, of this copy alone.
    List& Edit();
    difference_type IndexOf(const_iterator position) const { return position - Read().begin(); }

    /// None while there are no fields.
    std::shared_ptr<List> m_list;
};

/// The name of the field that Add Global IDs gives a table.
inline constexpr StringView c_globalIdFieldName = "GlobalID";

/// Of fields among which none holds Global IDs: the field that has the name a Global ID field would take, as the copy
/// of one holds GUIDs under it, told with what to do; empty when there is none.
String GlobalIdNameTaken(const Fields& fields);

/// When several tables of a join have a field of this name, their qualified names as "a.name or b.name"; else empty.
String QualifiedChoice(const Fields& fields, StringView name);

/// What the features of a class stand for, by the codes that other programs store.
enum class FeatureType {
    Simple = 1,
    /// Text placed on a map, each feature with its element (see `host/data/annotation/annotation_class.h`).
    Annotation = 11,
    /// The text of a coverage.
    CoverageAnnotation = 12,
};

/// The type of a stored code; simple for a code of a type that we do not know.
FeatureType FeatureTypeOf(int code);

/// What all shapes of a feature class have in common.
struct GeometryDef {
    GeometryType type = GeometryType::Null;
    bool hasZ = false;
    bool hasM = false;
    SpatialReference spatialReference;
};

/// The layout of a table. The fields of an existing table include its id field and, of a feature class, its shape
/// field.
struct TableSchema {
    Fields fields;
    GeometryDef geometry;
    /// How a geodatabase stores the table: one of the `ConfigurationKeywords` of its workspace, or empty for the
    /// default. Where the workspace offers none, it is ignored.
    String configKeyword;
    /// Where the format cannot keep them, none.
    Subtypes subtypes;
    EditorTracking tracking;
    /// Whether the table is part of another dataset, as the files of attachments and the table of a relationship
    /// class are, and so may lie in a feature dataset without shapes of its own.
    bool partOfDataset = false;
    /// Of a feature class. A format that cannot say keeps its classes simple.
    FeatureType featureType = FeatureType::Simple;
    /// Of an annotation class: its extension, as the JSON text of `AnnotationExtension`.
    String annotation;
    /// What its store says of the table in words, as a .gpkg's contents describe each table.
    String description;
    /// How many of its features carry a text in their style, as the labels of a .tab's texts, which no field holds;
    /// -1 for some, not counted.
    int64_t labelTexts = 0;

    bool HasShapes() const { return geometry.type != GeometryType::Null; }
};

/// The tracking that a format noted, without the roles whose fields another program has since taken away.
EditorTracking KeptTracking(EditorTracking tracking, const Fields& fields);

using SpatialGrid = std::array<double, 3>;

struct TableIndex {
    String name;
    StringArray fields;
    bool unique = false;
    bool ascending = true;
    bool spatial = false;
    /// Of a spatial index: the sizes of its grid levels, 0 for a level that it lacks. The formats index by their own
    /// means and only keep them.
    SpatialGrid grid{};
};

/// The grid of the spatial index among these; all 0 when there is none.
SpatialGrid SpatialGridOf(std::span<const TableIndex> indexes);

}  // namespace kessaline
