/*
 * Pairs a calculation over six named fields with one row whose values stand in the same order, and
 * runs expression tests on the two. The checking templates take the compile function as an
 * argument, build a fresh calculation for each case and evaluate it on the sample row, then
 * compare the result or the failure's message.
 */
#pragma once

#include "host/expression/calculator.h"
#include "platform/messages.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline {

inline const Variant c_null;

inline Variant DateOf(StringView text) {
    return DateTime::Parse(text).value();
}

/// A calculation over rows like `SampleRow`.
inline Calculation SampleCalculation(StringView expression, StringView codeBlock = {}) {
    // The order is that of the values in SampleRow: POP is field 1 with the value 7, AREA is field
    // 2 with 2.5.
    const Fields fields{{"geom", FieldType::Geometry}, {"POP"},         {"AREA", FieldType::Double},
                        {"NAME", FieldType::Text},     {"owners.NONE"}, {"SEEN", FieldType::Date}};
    return {String(expression), String(codeBlock), {fields}};
}

/// Its name would do harm if it were ever taken for code.
inline Row SampleRow() {
    return {17,
            {c_null, 7, 2.5, "Zoë \"x\") & ('", c_null, DateOf("2024-01-31 13:05:09")},
            FromWkt("POLYGON ((0 0, 0 2, 4 2, 4 0, 0 0))")};
}

struct ValueCase {
    // A view is enough even for a text built in the call, as that temporary lives until the whole
    // call has ended.
    StringView expression;
    Variant result;
    StringView codeBlock;
};

struct FaultCase {
    String expression;
    StringView saying;
    String codeBlock;
};

template <class Compile>
void ExpectValues(Compile compile, std::initializer_list<ValueCase> cases) {
    for (const auto& [expression, result, codeBlock] : cases) {
        SCOPED_TRACE(Format("{} after {}", expression, codeBlock));
        // A throw counts as a failure of this case alone, and the loop goes on to the next.
        EXPECT_NO_THROW(EXPECT_EQ(compile(SampleCalculation(expression, codeBlock))->Evaluate(SampleRow()), result));
    }
}

template <class Compile>
void ExpectFaults(Compile compile, std::initializer_list<FaultCase> cases) {
    for (const FaultCase& fault : cases) {
        SCOPED_TRACE(fault.saying);
        // Compiling and evaluating share one lambda, so the fault may come from either step.
        const Message message =
            FailureOf([&] { compile(SampleCalculation(fault.expression, fault.codeBlock))->Evaluate(SampleRow()); });
        EXPECT_EQ(message.id, msg::ExpressionFailed.id);
        EXPECT_THAT(message.text, testing::HasSubstr(fault.saying));
    }
}

template <class Compile>
void ExpectCancellable(Compile compile, StringView expression, StringView codeBlock) {
    Calculation calculation = SampleCalculation(expression, codeBlock);
    calculation.poll = [] { throw Error::Cancelled(); };
    EXPECT_EQ(FailureOf([&] { compile(calculation)->Evaluate(SampleRow()); }).text, Error::Cancelled().what());
}

}  // namespace kessaline
