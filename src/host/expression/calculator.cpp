/*
 * Gives calculators their common parts: resolving names in the user's code to field positions,
 * recording which fields are read, and reporting faults with the id of the row.
 */
#include "host/expression/calculator.h"

#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {

void Calculator::Fail(StringView description, const Row* row) {
    const Message message = msg::ExpressionFailed(description);
    throw Error(row && row->oid >= 0 ? message.With(Format("The row has the id {}.", row->oid)) : message);
}

std::optional<int> Calculator::UseField(const Calculation& calculation, StringView name) {
    // A `findField` replaces the search by name altogether; when it finds nothing, only "shape"
    // gets a second try.
    auto field = calculation.findField ? calculation.findField(name) : calculation.schema.fields.Find(name);
    if (!field && EqualsNoCase(name, "shape"))
        field = calculation.schema.fields.Find(FieldType::Geometry);
    // Keeps each position once, in the order of first use, however often the code names the field.
    if (field && std::ranges::count(m_fieldsUsed, *field) == 0)
        m_fieldsUsed.push_back(*field);
    return field;
}

String Calculator::DescribeMissingField(const Calculation& calculation, StringView name) {
    if (const String choice = QualifiedChoice(calculation.schema.fields, name); !choice.empty())
        return Format("several of the joined tables have a field {}, so write {}", name, choice);
    const auto similar = ClosestMatch(name, calculation.schema.fields.Names());
    return Format("there is no field {}{}", name, similar ? Format(", but there is {}", *similar) : "");
}

}  // namespace kessaline
