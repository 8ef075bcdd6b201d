#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"

namespace kessaline {

/// Whether code blocks may run, which the setting "AllowPythonInProc" can forbid. It is read anew on every call.
bool IsPythonAllowedInProcess();

/// Flags the parameter if its code does not compile.
void CheckPythonCodeBlock(Validation& validation, int index);

/// The parameter's code; nothing, with a warning, where code blocks are not allowed.
String AllowedCodeBlock(Execution& run, int index);

}  // namespace kessaline
