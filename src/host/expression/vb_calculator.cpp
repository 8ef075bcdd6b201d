/*
 * Runs VB calculations: the expression and its code block are compiled once, on construction, and
 * one machine then runs that program for each row. Field names become schema indexes during
 * compilation. Faults from compiling and from running both end in Fail, worded with their
 * position.
 */
#include "host/expression/vb_calculator.h"

#include "host/expression/vb/compiler.h"

namespace kessaline {
namespace {

class VbCalculator final : public Calculator {
public:
    explicit VbCalculator(const Calculation& calculation)
        : m_resultType(calculation.resultType), m_machine(calculation.poll, calculation.randomSeed) {
        try {
            m_program = vb::Compile(calculation.codeBlock, calculation.expression,
                                    [&](StringView name) { return BindField(calculation, name); });
        } catch (const vb::Fault& fault) {
            Fail(Describe(fault));
        }
    }

    std::optional<Variant> Evaluate(const Row& row) override {
        try {
            const vb::Value result = m_machine.Run(m_program, row);
            // Empty yields no value at all, whereas Null goes on to ToVariant.
            if (result.Is<vb::Empty>())
                return std::nullopt;
            // Text that reads as a number is left to ToVariant; other text must convert to a date,
            // or the fault is reported with this row.
            if (m_resultType == FieldType::Date && result.Is<String>() && !result.TryNumber())
                return result.ToDate();
            // Null is kept from ToText, which would throw a fault for it.
            return m_resultType == FieldType::Text && !result.IsNull() ? Variant(result.ToText()) : result.ToVariant();
        } catch (const vb::Fault& fault) {
            Fail(Describe(fault), &row);
        }
    }

private:
    int BindField(const Calculation& calculation, StringView name) {
        const auto field = UseField(calculation, name);
        if (!field)
            throw vb::Fault{DescribeMissingField(calculation, name)};
        // Refused while binding, so the calculation fails before a row is run.
        if (calculation.schema.fields[*field].type == FieldType::Geometry)
            throw vb::Fault{"VB cannot read shapes; use Python, as in !shape.area!"};
        return *field;
    }

    String Describe(const vb::Fault& fault) const {
        const vb::Position at = fault.position.value_or(m_machine.position);
        return Format("{} (line {}, column {} of the {}).", fault.text, at.line, at.column,
                      at.inCodeBlock ? "code block" : "expression");
    }

    FieldType m_resultType;
    vb::Machine m_machine;
    vb::Program m_program;
};

}  // namespace

std::unique_ptr<Calculator> CompileVb(const Calculation& calculation) {
    return std::make_unique<VbCalculator>(calculation);
}

}  // namespace kessaline
