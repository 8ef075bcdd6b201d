#pragma once

#include "host/data/layer.h"

/// The text forms of values. Members and rows are joined by ";" and cells by blanks; a cell that holds either stands
/// in single quotes, in which two quotes are one. "#" is a cell without a value.
namespace kessaline {

/// Both throw when a quote is not closed. Members may hold blanks without quotes.
StringArray SplitMembers(StringView text);
std::vector<StringArray> SplitRows(StringView text);

String JoinMembers(std::span<const String> members);
String JoinCells(std::span<const String> cells);
String JoinRows(std::span<const StringArray> rows);

String ValueText(WKSPoint point);
String ValueText(const WKSEnvelope& envelope);
String ValueText(const FieldInfo& info);

}  // namespace kessaline
