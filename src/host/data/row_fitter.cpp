#include "host/data/row_fitter.h"

#include "platform/error.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {

RowFitter::RowFitter(const TableSchema& schema, DataFormat format, String path)
    : m_schema(schema), m_path(std::move(path)), m_supportsNulls(NamingRulesOf(format).supportsNulls) {}

void RowFitter::Complete(Row& row) const {
    const Fields& fields = m_schema.fields;
    if (row.values.size() > fields.size())
        throw Error(Format("{} has {} fields, but was given {} values.", m_path, fields.size(), row.values.size()));
    while (row.values.size() < fields.size())
        row.values.push_back(fields[row.values.size()].EmptyValue());
}

void RowFitter::FitNewRow(Row& row) const {
    const Fields& fields = m_schema.fields;
    Complete(row);
    for (int i = 0; i < fields.Count(); ++i) {
        if (fields[i].type == FieldType::GlobalId && (row[i].IsNull() || !fields[i].editable))
            row[i] = Guid::Create().Text();
        else if (fields[i].IsAttribute())
            FitValue(row[i], i, row.oid);
        else
            row[i] = {};
    }
    FitShape(row.shape, row.oid);
}

void RowFitter::FitValue(Variant& value, int field, ObjectId oid) const {
    const Field& definition = m_schema.fields[field];
    if (definition.Convert(value))
        return CheckDomain(value, field, oid);
    if (!m_supportsNulls && value.IsNull()) {
        value = definition.EmptyValue();
        return;
    }
    throw Error(Format("The field {} of {} cannot be written: {}.", definition.name, RowName(oid),
                       DescribeMisfit(definition, value)),
                E_INVALIDARG);
}

void RowFitter::FitShape(Geometry& shape, ObjectId oid) const {
    const GeometryDef& wanted = m_schema.geometry;
    if (!m_schema.HasShapes() || shape.Type() == GeometryType::Null) {
        shape.Reset();
        return;
    }
    if (shape.Type() != wanted.type) {
        const bool onePoint = Dimension(shape.Type()) == 0 && Dimension(wanted.type) == 0 && shape.VertexCount() == 1;
        if (!onePoint && !shape.IsEmpty()) {
            throw Error(Format("The shape of {} cannot be written: it is a {}, not a {}.", RowName(oid),
                               GeometryTypeName(shape.Type()), GeometryTypeName(wanted.type)),
                        E_INVALIDARG);
        }
        Geometry retyped = shape.EmptyLike(wanted.type);
        if (onePoint)
            retyped.AddVertex(shape.VertexAt(0));
        shape = std::move(retyped);
    }
    if (shape.HasZ() != wanted.hasZ || shape.HasM() != wanted.hasM) {
        const bool gainsZ = wanted.hasZ && !shape.HasZ();
        shape.SetAwareness(wanted.hasZ, wanted.hasM);
        // Formats have a way to say that a measure is unknown, but none for a height.
        if (gainsZ)
            std::ranges::fill(shape.Z(), 0.0);
    }
}

void RowFitter::HoldToDomains(Workspace& workspace) {
    m_domains.assign(m_schema.fields.size(), std::nullopt);
    auto* domains = workspace.Offers<AttributeDomains>();
    const bool anyDomain =
        std::ranges::any_of(m_schema.fields, [](const Field& field) { return !field.domain.empty(); });
    if (!domains || !anyDomain)
        return;
    const std::vector<AttributeDomain> all = domains->Domains();
    for (int i = 0; i < m_schema.fields.Count(); ++i) {
        const auto found = std::ranges::find_if(
            all, [&](const AttributeDomain& domain) { return EqualsNoCase(domain.name, m_schema.fields[i].domain); });
        if (found != all.end() && m_schema.fields[i].IsAttribute())
            m_domains[i] = *found;
    }
}

void RowFitter::CheckDomain(const Variant& value, int field, ObjectId oid) const {
    if (m_domains.empty() || !m_domains[field] || m_domains[field]->Admits(value))
        return;
    const AttributeDomain& domain = *m_domains[field];
    const String& name = m_schema.fields[field].name;
    if (domain.type == DomainType::CodedValue) {
        throw Error({msg::NotInDomain.id, Format("The value {} of the field {} in {} is not one of the codes of the "
                                                 "domain {}.",
                                                 value.ToText(), name, RowName(oid), domain.name)},
                    E_INVALIDARG);
    }
    const auto bound = [](const Variant& end, StringView otherwise) {
        return end.IsNull() ? String(otherwise) : end.ToText();
    };
    throw Error({msg::OutOfRange.id, Format("The value {} of the field {} in {} lies outside the range of the domain "
                                            "{}, from {} to {}.",
                                            value.ToText(), name, RowName(oid), domain.name,
                                            bound(domain.minValue, "any"), bound(domain.maxValue, "any"))},
                E_INVALIDARG);
}

String RowFitter::RowName(ObjectId oid) const {
    return oid < 0 ? Format("a new row of {}", m_path) : Format("row {} of {}", oid, m_path);
}

String DescribeMisfit(const Field& field, const Variant& value) {
    constexpr size_t c_shownCharacters = 60;
    if (value.IsNull())
        return "it does not allow null";
    const String text = value.ToText();
    const StringView start = Left(text, c_shownCharacters);
    const String shown = Format("\"{}{}\"", start, start.size() < text.size() ? "..." : "");
    if (field.type == FieldType::Text && field.length > 0 && value.GetKind() != Variant::Kind::Bytes)
        return Format("the text {} is longer than {} characters", shown, field.length);
    return Format("the value {} does not fit the type {}", shown, GetFieldType(field.type));
}

}  // namespace kessaline
