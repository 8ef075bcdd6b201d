#pragma once

#include "host/data/table.h"

namespace kessaline {

/// Whether the field of `table` keeps its times as instants in UTC, so that other programs read a time of another zone
/// written there as an instant that many hours off: every field of a store that marks every time so
/// (`MarksTimesAsUtc`), and a database's column of "timestamp with time zone".
bool MarksTimesAsUtc(const Table& table, int field);
/// Whether the field of `table` keeps dates without a time of day, which it leaves out of the dates written there: a
/// .dbf's date, a .gpkg's DATE column and a database's column of "date".
bool KeepsDaysOnly(const Table& table, int field);

}  // namespace kessaline
