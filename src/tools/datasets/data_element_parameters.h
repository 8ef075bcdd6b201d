#pragma once

#include "host/framework/validation.h"

/// For Copy, Delete and Rename, whose first parameter names a dataset of any kind, or a layer.
namespace kessaline {

void AddDataTypeParameter(ParameterListBuilder& list);

/// Fills the data type from the input and offers each type that the input's name can stand for. Call it after the
/// standard validation.
void UpdateDataTypeParameter(Validation& validation, int dataType);

/// What the input names. Where a layer and a dataset have one name, the data type chooses, by default the layer.
DatasetValue ChosenData(const ParameterValues& values, int dataType);

/// `path` with the extension of `like`, if that is a file or a container in a folder and `path` would be in one too.
String WithExtensionOf(const DataElement& like, StringView path);

}  // namespace kessaline
