#pragma once

#include <map>

#include "platform/string.h"

namespace kessaline {

/// Texts that say what things are like, by the things' names. It holds nothing that differs between two sandboxes.
using Snapshot = std::map<String, String>;

/// What tools can see: each dataset in the current folder and in memory, with its schema, indexes and rows, under its
/// relative path; and each layer, with its selection, under "layer NAME".
Snapshot SnapshotOfData();
/// That, and what a run can leave behind unseen: every file in the current folder, hidden ones too, and the files
/// that this process has open there, which is what its locks are on.
Snapshot SnapshotOfEverything();

/// What has appeared, gone or changed; the empty text when nothing has.
String Differences(const Snapshot& before, const Snapshot& after);

}  // namespace kessaline
