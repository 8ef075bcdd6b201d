#pragma once

#include "host/expression/python_calculator.h"

/// This folder is a library of its own and the only one that links with Python, so that no other run pays for it.
namespace kessaline::python {

/// What the library exports, under the name `c_kessalinePythonModule`.
struct Module {
    decltype(&CompilePython) compile;
    decltype(&CheckPythonCode) check;
};

}  // namespace kessaline::python
