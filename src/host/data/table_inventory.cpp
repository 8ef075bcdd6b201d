/*
 * Compares the layout asked of a new table with the one its store gives back, and turns what
 * differs into entries of a `Differences`. Fields are matched through the names they were written
 * under, and each property has a collector that groups the affected fields by what happened to
 * them. The collectors are filled in one pass over the fields and emptied only after it, so a
 * change shared by many fields becomes a single entry. Shapes, the table's description and label
 * texts follow, each compared once for the whole table.
 */
#include "host/data/table_inventory.h"

#include <map>

#include "host/data/vector_keeps.h"
#include "host/geometry/system_differences.h"

namespace kessaline {
namespace {

/// The differences of one property, one for each thing that it became, with the fields that it touches.
class PropertyDifferences {
public:
    // `formatCannotHold` is fixed for the property and copied to each entry, so a collector cannot
    // mix losses that the format forces with others.
    PropertyDifferences(StringView property, bool formatCannotHold)
        : m_property(property), m_formatCannotHold(formatCannotHold) {}

    void Add(const String& field, const String& detail) {
        // An existing group is left as it is, so fields with the same detail gather in it. If two
        // fields go from 50 characters to 40 and a third from 30 to 20, the result is two entries,
        // the first naming two fields.
        auto [group, isNew] = m_groups.try_emplace(detail);
        if (isNew)
            m_order.push_back(detail);
        group->second.push_back(field);
    }

    void AddTo(Differences& differences) const {
        // Follows `m_order` because the map sorts by the text of the detail, while the entries
        // should come in the order in which the fields first showed them.
        for (const String& detail : m_order)
            differences.Add({.property = m_property,
                             .where = NamesText("field", "fields", m_groups.at(detail)),
                             .detail = detail,
                             .formatCannotHold = m_formatCannotHold});
    }

private:
    String m_property;
    bool m_formatCannotHold;
    std::map<String, std::vector<String>> m_groups;
    StringArray m_order;
};

String ValueText(const Variant& value) {
    // Quotes set a text apart from the words around it, and let an empty one still show, as ''.
    return value.GetKind() == Variant::Kind::Text ? Format("'{}'", value.Text()) : value.ToText();
}

void CompareShapes(const GeometryDef& asked, const GeometryDef& written, const WKSEnvelope& extent,
                   Differences& differences) {
    // A table asked for without shapes has nothing to lose here, whatever the store reports.
    if (asked.type == GeometryType::Null)
        return;
    if (written.type != asked.type)
        differences.Add({.property = "the kind of shapes",
                         .detail = Format("{} kept as {}", GeometryTypeName(asked.type),
                                          written.type == GeometryType::Null ? StringView("none")
                                                                             : GeometryTypeName(written.type))});
    // Only a loss counts: Z or M that the store has and nobody asked for is passed over, here and
    // below.
    if (asked.hasZ && !written.hasZ)
        differences.Add({.property = "the Z values of the shapes", .detail = "left out"});
    if (asked.hasM && !written.hasM)
        differences.Add({.property = "the M values of the shapes", .detail = "left out"});
    const SpatialReference &meant = asked.spatialReference, &kept = written.spatialReference;
    // With no system asked for there is nothing to hold the store to, and identical texts spare
    // the comparison by points.
    if (meant.IsUnknown() || meant.Text() == kept.Text())
        return;
    // What a reader of the store finds is the same system where it places the points of the data where the system
    // meant places them, whatever its name or form.
    if (kept.IsUnknown()) {
        differences.Add({.property = "the coordinate system", .detail = Format("{} left out", meant.Name())});
        return;
    }
    // An empty answer means that the two systems agree for this extent, so a mere change of name
    // or form adds nothing.
    if (const String change = SystemChangeWhenRead(meant, kept, extent); !change.empty())
        differences.Add({.property = "the coordinate system",
                         .detail = Format("{} kept as {} ({})", meant.Name(), kept.Name(), change)});
}

}  // namespace

void CompareTableInventories(const TableSchema& asked, const TableSchema& written,
                             std::span<const std::optional<String>> writtenNames, const VectorStoreKeeps& keeps,
                             Differences& differences, const WKSEnvelope& extent) {
    // Type and width have no flag in `keeps`, so their differences are never put down to the
    // format. The others are marked so when `keeps` lacks the property.
    PropertyDifferences types("the type", false), widths("the width", false),
        notNull("the refusal of nulls", !keeps.notNull), defaults("the default", !keeps.defaults),
        aliases("the alias", !keeps.aliases), titles("the title", !keeps.titles),
        days("the days alone", !keeps.daysAlone);
    // Made on demand, since the property's name and its flag depend on the meaning. Entries come
    // out in the order of the enum's values.
    std::map<ValueMeaning, PropertyDifferences> meanings;
    // Stops at the shorter of the two lists, so a field without an entry in `writtenNames` is not
    // compared.
    for (int at = 0; at < asked.fields.Count() && at < std::ssize(writtenNames); ++at) {
        const Field& field = asked.fields[at];
        const auto position = writtenNames[at] ? written.fields.Find(*writtenNames[at]) : std::nullopt;
        // Passes over fields that are not attributes, those left out, and those whose written name
        // is not found in the store's schema.
        if (!field.IsAttribute() || !position)
            continue;
        const Field& kept = written.fields[*position];
        // Widths are compared only where the type survived and is text. A length of zero on either
        // side is not compared, so 0 against 255 adds nothing.
        if (kept.type != field.type)
            types.Add(kept.name, Format("{} kept as {}", GetFieldType(field.type), GetFieldType(kept.type)));
        else if (field.type == FieldType::Text && field.length > 0 && kept.length > 0 && kept.length != field.length)
            widths.Add(kept.name, Format("{} characters kept as {}", field.length, kept.length));
        // Only the loosening is told; a field that has come to refuse nulls adds nothing.
        if (!field.nullable && kept.nullable)
            notNull.Add(kept.name, "it takes nulls");
        if (!field.defaultValue.IsNull() && kept.defaultValue != field.defaultValue)
            defaults.Add(kept.name, kept.defaultValue.IsNull() ? Format("{} left out", ValueText(field.defaultValue))
                                                               : Format("{} kept as {}", ValueText(field.defaultValue),
                                                                        ValueText(kept.defaultValue)));
        // An alias that merely repeats the field's name carries nothing of its own, so its absence
        // is no loss.
        if (!field.alias.empty() && field.alias != field.name && kept.alias != field.alias)
            aliases.Add(kept.name, Format("'{}' left out", field.alias));
        if (!field.title.empty() && kept.title != field.title)
            titles.Add(kept.name, Format("'{}' left out", field.title));
        if (field.type == FieldType::Date && kept.type == FieldType::Date && field.daysOnly && !kept.daysOnly)
            days.Add(kept.name, "kept as dates with a time of day");
        if (field.meaning != ValueMeaning::None && kept.meaning != field.meaning) {
            // The collector is built only for the first field of this meaning; later fields join
            // it, each under the detail that fits its written type.
            auto [group, isNew] = meanings.try_emplace(field.meaning, Format("the {}", ValuesOfMeaning(field.meaning)),
                                                       !KeepsMeaning(keeps, field.meaning));
            group->second.Add(kept.name, Format("kept as {}", kept.type == FieldType::Text ? "plain texts"
                                                              : IsIntegerType(kept.type)   ? "whole numbers"
                                                                                           : GetFieldType(kept.type)));
        }
    }
    // This order is the order in which the entries appear, whatever field showed a difference
    // first.
    for (const PropertyDifferences* property : {&types, &widths, &notNull, &defaults, &aliases, &titles, &days})
        property->AddTo(differences);
    for (const auto& [meaning, property] : meanings)
        property.AddTo(differences);
    CompareShapes(asked.geometry, written.geometry, extent, differences);
    if (!asked.description.empty() && written.description != asked.description)
        differences.Add({.property = "the description of the table",
                         .detail = Format("'{}' left out", PrintableText(asked.description, 60)),
                         .formatCannotHold = !keeps.descriptions});
    // Any value but zero says that there are label texts. Only a positive one is passed on as a
    // count: 12 gives a count of 12, a negative one an entry without a count.
    if (asked.labelTexts != 0 && written.labelTexts == 0)
        differences.Add({.property = "the texts of the features' labels",
                         .detail = "left out",
                         .count = asked.labelTexts > 0 ? std::optional(asked.labelTexts) : std::nullopt,
                         .unit = DifferenceUnit::Rows,
                         .formatCannotHold = !keeps.labelTexts});
}

}  // namespace kessaline
