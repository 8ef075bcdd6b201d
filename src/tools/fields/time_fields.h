#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"

/// The field that converted times are written to.
namespace kessaline {

/// Names it after the input field, as "TIME_Converted", until the user gives a name.
void ProposeOutputTimeField(Validation& validation, int inputField, int outputField);

/// Flags a name that is too long for the table, or that the user gave although the table has it.
void CheckOutputTimeField(Validation& validation, int table, int outputField, FieldType type);

struct TimeFields {
    int input = 0, output = 0;
};

/// Adds the output field, in the place of any of its name. If that is the input field, it stays, to be converted in
/// place. Returns the positions that both have afterwards.
TimeFields PrepareOutputTimeField(Execution& run, TableEdit& edit, const TableSource& input, StringView inputField,
                                  StringView outputField, FieldType type);

}  // namespace kessaline
