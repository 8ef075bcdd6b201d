/*
 * Applies one setting to Python code blocks: it decides whether they may run, and AllowedCodeBlock
 * drops them where they may not.
 */
#include "tools/fields/code_blocks.h"

#include "host/expression/python_calculator.h"
#include "platform/settings.h"
#include "tools/fields/messages.h"

namespace kessaline {

bool IsPythonAllowedInProcess() {
    const Variant setting = ReadSetting(R"(Software\KAVO\Ostravenna\Settings)", "AllowPythonInProc");
    // Only an integer other than 1 forbids code blocks: 0 and 2 do, while a setting of another
    // kind allows them.
    return setting.GetKind() != Variant::Kind::Integer || setting.Integer() == 1;
}

void CheckPythonCodeBlock(Validation& validation, int index) {
    if (const auto fault = CheckPythonCode(validation.Text(index)))
        validation.SetBadParameter(index, msg::InvalidPythonCode(*fault));
}

String AllowedCodeBlock(Execution& run, int index) {
    // A parameter without a value never causes the warning, whatever the setting.
    if (!run.Has(index) || IsPythonAllowedInProcess())
        return run.Text(index);
    run.Warn("The code block is ignored, because the setting AllowPythonInProc is off.");
    return {};
}

}  // namespace kessaline
