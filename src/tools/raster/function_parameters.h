#pragma once

// The parameters that the tools of raster function templates share: a template given as a file or as its text, and
// tables of names and values for its arguments and properties.

#include "host/data/raster/functions/function_template.h"
#include "host/framework/validation.h"

namespace kessaline {

/// A table of rows "name value".
DataType NameValueTable();
/// The rows of a name/value table whose name is given, in order.
std::vector<std::pair<String, String>> NameValueRows(const ParameterValues& values, int index);
/// The rows as the table's text.
String NameValueText(const std::vector<std::pair<String, String>>& rows);

/// A .xml or .json file, or the text of a template.
FunctionTemplate LoadFunctionParameter(const String& given);

/// The other name by which templates know an argument: DEM for Raster, Raster[] for Rasters, and back; empty for
/// others.
StringView RasterArgumentAlias(StringView name);

/// "The template has no argument NAME; did you mean X?", X the nearest of `names` (`NoArgument`).
String NoTemplateArgument(const String& name, std::span<const String> names);

/// Whether the template reads the mosaic of a mosaic dataset's items: its variable `c_mosaicItemsVariable` is open.
bool WorksOnAMosaic(const FunctionTemplate& function);

/// While the template of `function` changes, fills `arguments` with a row for each of its open arguments, keeping the
/// values that were given for them (or for their alias), or leaving the table alone where the user changed it too and
/// `leaveEditedTable`. A function without variables shows the one row `plainArgument`, where one is given. The template
/// that loaded, if any.
std::optional<FunctionTemplate> SyncTemplateArguments(Validation& validation, int function, int arguments,
                                                      bool leaveEditedTable = false, StringView plainArgument = {},
                                                      StringView mosaicArgument = {});

}  // namespace kessaline
