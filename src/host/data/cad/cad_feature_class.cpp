/*
 * Stores feature class descriptions and attribute domains in a CAD drawing as nested dictionaries
 * of tagged records, and reads them back. The feature class writer walks the requested attributes,
 * keeps what the drawing already holds for them and adds records for others from the source
 * fields. A domain matched to a field is converted from its host form and written before that
 * field, whose record refers to it by handle. Group codes tie the steps together, since they
 * decide how a value is stored and which field type is derived from it later.
 */
#include "host/data/cad/cad_feature_class.h"

namespace kessaline::cad {

namespace {

// Types without a group code here yield `otherwise`, so the caller decides what an unsupported
// type means.
int CodeOfFieldType(FieldType type, int otherwise) {
    switch (type) {
        case FieldType::SmallInteger: return 70;
        case FieldType::Integer: return 90;
        case FieldType::Single:
        case FieldType::Double: return 40;
        case FieldType::Text: return 1;
        default: return otherwise;
    }
}

/// A value as the group code of its domain's field type holds it; none for what it cannot hold.
std::optional<TaggedValue> Coded(const Variant& value, int code) {
    if (value.IsNull())
        return std::nullopt;
    switch (code) {
        case 70:
        case 90:
            if (const auto integer = value.ToInteger())
                return TaggedValue{code, *integer};
            return std::nullopt;
        case 40:
            if (const auto real = value.ToDouble())
                return TaggedValue{code, *real};
            return std::nullopt;
        case 1:
            if (value.IsText())
                return TaggedValue{code, value.Text()};
            return std::nullopt;
        // Code 0, which ReadFromDrawing sets when no field type is stored, ends here, so no value
        // of such a domain can be coded.
        default: return std::nullopt;
    }
}

Variant ValueOf(const TaggedValue& item) {
    if (const auto* text = std::get_if<String>(&item.value))
        return *text;
    if (const auto* integer = std::get_if<int64_t>(&item.value))
        return *integer;
    if (const auto* real = std::get_if<double>(&item.value))
        return *real;
    // Points turn into text of the form (x, y, z). std::get throws if the item holds none of the
    // four alternatives.
    const Point3& point = std::get<Point3>(item.value);
    return Format("({}, {}, {})", NumberText(point.x), NumberText(point.y), NumberText(point.z));
}

// The result points into the drawing's own record, so use it before changing that record. It is
// null when the key is missing or names something other than an Xrecord.
const std::vector<TaggedValue>* ValuesOf(const Drawing& drawing, Handle dictionary, StringView key) {
    const Object* entry = drawing.Entry(dictionary, key);
    const auto* record = entry ? std::get_if<Xrecord>(&entry->data) : nullptr;
    return record ? &record->values : nullptr;
}

// A missing key, another kind of object and an empty record all give the same null Variant.
Variant FirstValue(const Drawing& drawing, Handle dictionary, StringView key) {
    const auto* values = ValuesOf(drawing, dictionary, key);
    return values && !values->empty() ? ValueOf(values->front()) : Variant();
}

}  // namespace

// Dots are replaced before the cut to 128, and different names can share a key: A.B and A_B both
// give A_B.
String TruncateCadName(StringView name) {
    return String(Left(ReplaceAll(name, ".", "_"), 128));
}

// Also resets the display name, so a separate display name must be set after this call.
void GPCadDomain::SetName(StringView name) {
    m_name = String(Left(name, 254));
    m_displayName = m_name;
}

// Passing the current code as the fallback leaves it unchanged for an unsupported type.
void GPCadDomain::SetFieldType(FieldType type) {
    m_valueCode = CodeOfFieldType(type, m_valueCode);
}

void GPCadDomain::SetFromHostDomain(const AttributeDomain& domain) {
    SetName(domain.name);
    SetFieldType(domain.fieldType);
    m_codedValues.clear();
    if (domain.type == DomainType::Range) {
        m_kind = 1;
        m_minimum = domain.minValue;
        m_maximum = domain.maxValue;
    } else {
        // Every domain type other than a range is treated as coded values. Bounds from earlier use
        // stay in place, but Equals ignores them for this kind.
        m_kind = 0;
        for (const CodedValue& code : domain.codes)
            m_codedValues.push_back({code.name, code.code});
    }
}

// Compares names without regard to case and leaves out the display name and record handle. Only
// the data belonging to the kind is compared.
bool GPCadDomain::Equals(const GPCadDomain& other) const {
    if (m_valueCode != other.m_valueCode || m_kind != other.m_kind || !EqualsNoCase(m_name, other.m_name))
        return false;
    if (m_kind == 1)
        return m_minimum == other.m_minimum && m_maximum == other.m_maximum;
    return m_codedValues == other.m_codedValues;
}

// Reuses the stored domain of the same name if its content is equal; otherwise writes a new one,
// which may rename this object. Either way m_record ends up at the entry that represents the
// domain.
void GPCadDomainDWG::WriteToDrawing() {
    if (!m_drawing)
        return;
    Drawing& drawing = *m_drawing;
    const Handle domains = drawing.AddObject(drawing.namedObjects, "KAVO_Domains", Dictionary{}).handle;
    if (drawing.Entry(domains, m_name)) {
        GPCadDomainDWG stored(m_drawing);
        ReadFromDrawing(drawing, domains, m_name, stored);
        if (stored.Equals(*this)) {
            m_record = stored.m_record;
            return;
        }
        String key;
        // If Zoning is taken by a different domain, this tries Zoning_1, then Zoning_2, until a
        // key is free.
        for (int number = 1;; ++number) {
            key = Format("{}_{}", Left(m_name, 2040), number);
            if (!drawing.Entry(domains, key))
                break;
        }
        SetName(key);
    }
    m_record = drawing.AddObject(domains, m_name, Dictionary{}).handle;
    const auto put = [&](StringView key, std::vector<TaggedValue> values) {
        drawing.AddObject(m_record, key, Xrecord{std::move(values)});
    };
    put("KeyName", {{1, m_name}});
    put("DisplayName", {{1, m_name}});
    put("DomainType", {{1, String(m_kind == 1 ? "RangeDomain" : "CodedValueDomain")}});
    put("DomainFieldType", {{90, int64_t{m_valueCode}}});
    if (m_kind == 1) {
        // Bounds of small integers are reals in the drawing.
        const int code = m_valueCode == 70 ? 40 : m_valueCode;
        // A null or unconvertible bound gets no record, and ReadFromDrawing then returns it as
        // null.
        for (const auto& [key, bound] : {std::pair{"DomainMinimum", &m_minimum}, {"DomainMaximum", &m_maximum}})
            if (auto item = Coded(*bound, code)) {
                if (code == 40)
                    item->value = bound->ToDouble().value_or(0);
                put(key, {*item});
            }
        return;
    }
    std::vector<TaggedValue> chain;
    for (const CodedValueRecord& record : m_codedValues)
        if (const auto value = Coded(record.value, m_valueCode)) {
            // Name and value go in together or not at all, which keeps the pairs aligned. With
            // code 90, Paved=1 and Gravel=2 become (1, Paved), (90, 1), (1, Gravel), (90, 2).
            chain.push_back({1, record.name});
            chain.push_back(*value);
        }
    if (!chain.empty())
        put("CodedValues", std::move(chain));
}

// Returns false and leaves the target untouched for an empty key, a missing entry or one that is
// not a dictionary.
bool GPCadDomainDWG::ReadFromDrawing(const Drawing& drawing, Handle domains, StringView key, GPCadDomainDWG& target) {
    const Object* entry = key.empty() ? nullptr : drawing.Entry(domains, key);
    if (!entry || !std::holds_alternative<Dictionary>(entry->data))
        return false;
    target.m_name = String(key);
    target.m_record = entry->handle;
    target.m_displayName = FirstValue(drawing, entry->handle, "DisplayName").ToText();
    // Anything but the exact coded value text, including a missing record, is read as a range.
    target.m_kind = FirstValue(drawing, entry->handle, "DomainType").ToText() == "CodedValueDomain" ? 0 : 1;
    target.m_valueCode =
        static_cast<int>(FirstValue(drawing, entry->handle, "DomainFieldType").ToInteger().value_or(0));
    target.m_codedValues.clear();
    if (target.m_kind == 1) {
        target.m_minimum = FirstValue(drawing, entry->handle, "DomainMinimum");
        target.m_maximum = FirstValue(drawing, entry->handle, "DomainMaximum");
    } else if (const auto* values = ValuesOf(drawing, entry->handle, "CodedValues")) {
        // Items are taken two at a time, name then value; an unpaired last item is dropped, so
        // five items give two pairs.
        for (size_t at = 0; at + 1 < values->size(); at += 2)
            target.m_codedValues.push_back({ValueOf((*values)[at]).ToText(), ValueOf((*values)[at + 1])});
    }
    return true;
}

void GPCadFeatureClass::Write(StringView, int, const Fields&, std::span<const String>,
                              const std::vector<AttributeDomain>&, bool) {}

// Can be run again on a described feature class: the stored type, query and attribute records
// stay, and m_fields is rebuilt to match the requested attributes.
void GPCadFeatureClassDWG::Write(StringView name, int geometryType, const Fields& source,
                                 std::span<const String> attributes, const std::vector<AttributeDomain>& domains,
                                 bool annotation) {
    if (!m_drawing)
        return;
    Drawing& drawing = *m_drawing;
    const Handle features = drawing.AddObject(drawing.namedObjects, "KAVO_FEATURES", Dictionary{}).handle;
    // Must be looked up before the next call adds the entry, or a new feature class would never
    // get its type and query.
    const bool described = drawing.Entry(features, name) != nullptr;
    const Handle description = drawing.AddObject(features, name, Dictionary{}).handle;
    if (!described) {
        const StringView type = annotation                               ? "Annotation"
                                : geometryType == 1 || geometryType == 2 ? "Point"
                                : geometryType == 3                      ? "Polyline"
                                : geometryType == 4                      ? "Polygon"
                                : geometryType == 9                      ? "MultiPatch"
                                                                         : "Unknown";
        drawing.AddObject(description, "FeatureType", Xrecord{{{1, String(type)}}});
        if (m_queryList)
            drawing.AddObject(description, "FeatureQuery", Xrecord{{{8, Join(*m_queryList, ",")}}});
    }
    const Handle fields = drawing.AddObject(description, "KAVO_Attributes", Dictionary{}).handle;
    m_fields.clear();
    for (const String& attribute : attributes) {
        const String key = TruncateCadName(attribute);
        // Stored attributes win over the source fields. Their type is derived from the first
        // item's code alone, so length and domain are not restored, and a date, stored under code
        // 1, comes back as text.
        if (const auto* stored = ValuesOf(drawing, fields, key)) {
            if (stored->empty())
                continue;
            const TaggedValue& first = stored->front();
            Field field{.name = key, .defaultValue = ValueOf(first)};
            const auto kind = KindOfCode(first.code);
            if (kind == ValueKind::Text || kind == ValueKind::Handle)
                field.type = FieldType::Text;
            else if (kind == ValueKind::Integer)
                field.type = (first.code >= 90 && first.code <= 99) || (first.code >= 1071 && first.code <= 1071)
                                 ? FieldType::Integer
                                 : FieldType::SmallInteger;
            else if (kind == ValueKind::Real)
                field.type = FieldType::Double;
            else
                continue;
            m_fields.push_back(std::move(field));
            continue;
        }
        const auto position = source.Find(attribute);
        if (!position)
            continue;
        const Field& field = source[*position];
        std::vector<TaggedValue> items;
        switch (field.type) {
            case FieldType::SmallInteger: items = {{70, field.defaultValue.ToInteger().value_or(0)}}; break;
            case FieldType::Integer:
            case FieldType::Oid: items = {{90, field.defaultValue.ToInteger().value_or(0)}}; break;
            case FieldType::Single:
            case FieldType::Double: items = {{40, field.defaultValue.ToDouble().value_or(0)}}; break;
            case FieldType::Text: items = {{1, field.defaultValue.ToText()}, {90, int64_t{field.length}}}; break;
            case FieldType::Date: items = {{1, field.defaultValue.ToText()}, {170, int64_t{5}}}; break;
            // Continues the attribute loop, so a field of any other type is neither written nor
            // listed in m_fields.
            default: continue;
        }
        if (!field.domain.empty())
            for (const AttributeDomain& domain : domains)
                if (EqualsNoCase(domain.name, field.domain) && static_cast<int>(domain.fieldType) <= 4) {
                    GPCadDomainDWG written(m_drawing);
                    written.SetFromHostDomain(domain);
                    written.WriteToDrawing();
                    // Keeps the default value and swaps the second item for the domain handle: (1,
                    // A), (90, 50) becomes (1, A), (340, handle). A text field with a domain
                    // therefore stores no length.
                    items.resize(1);
                    items.push_back({340, HandleText(written.GetRecordId())});
                }
        drawing.AddObject(fields, key, Xrecord{std::move(items)});
        // The source field is listed under its full name, while a stored one above carries the
        // truncated key.
        m_fields.push_back(field);
    }
}

}  // namespace kessaline::cad
