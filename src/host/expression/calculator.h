#pragma once

#include <functional>
#include <memory>

#include "host/data/row.h"
#include "host/data/schema.h"
#include "platform/parallel.h"

namespace kessaline {

/// A calculation as the user wrote it, and what it may refer to.
struct Calculation {
    String expression;
    String codeBlock;

    /// The layout of the rows.
    TableSchema schema;
    /// The position of the field that a name stands for; by default, the field of that name in `schema`.
    std::function<std::optional<int>(StringView name)> findField;
    /// The type of the field that the results are for. Texts get the language's own spelling of truth values, and
    /// VB reads a text for a date in its own way.
    FieldType resultType = FieldType::Double;

    /// Makes the random numbers repeatable.
    std::optional<uint64_t> randomSeed;
    /// Called while the user's code runs, so that an endless loop can be cancelled.
    Poll poll;
};

/// A calculation that has been compiled, to be evaluated for row after row on one thread. Values of fields are bound
/// to it as data and never become code. Every fault of the user's code is message `msg::ExpressionFailed`, with its
/// position and the row's id.
class Calculator {
public:
    virtual ~Calculator() = default;

    /// The positions of the fields that it reads, the shape field among them.
    const std::vector<int>& FieldsUsed() const { return m_fieldsUsed; }

    /// None when the code yields no value at all, which is not the same as a null.
    virtual std::optional<Variant> Evaluate(const Row& row) = 0;

protected:
    /// For a fault of the user's code; `row` is null when none is being calculated.
    [[noreturn]] static void Fail(StringView description, const Row* row = nullptr);

    /// The field that a name in the code stands for, which is then among the `FieldsUsed`. Unless a field has
    /// that name, "shape" stands for the shape field, whatever the table calls it.
    std::optional<int> UseField(const Calculation& calculation, StringView name);
    /// What to say of a name that `UseField` did not find.
    static String DescribeMissingField(const Calculation& calculation, StringView name);

private:
    std::vector<int> m_fieldsUsed;
};

}  // namespace kessaline
