#pragma once

// What Package Result and Consolidate Result share: finding the results that their values name, checking that each
// result's tool still takes its values, and the toolbox of result tools that they carry.

#include <filesystem>

#include "host/framework/environment.h"
#include "host/framework/tool_results.h"
#include "host/framework/validation.h"

namespace kessaline {

/// The results that the texts name: a results file (.rlt) names all of its results, any other text the latest
/// result of the tool of that name in this session. Throws 1121, naming the text, where one names none.
std::vector<StoredResult> FindResults(const StringArray& texts);

/// Whether the result's tool takes its stored values as they are, validated on a copy of them: false where it finds
/// an error. A tool that is no longer there does not take them.
bool ResultValidates(const StoredResult& result, const Environment& environment);

/// Names on the parameter the first result whose tool no longer takes its values; texts that name no result are left
/// to the run.
void CheckResultTools(Validation& validation, int index);

/// Writes a toolbox of one result tool for each result, named after its tool (made unique), its values those that
/// the result stored.
void WriteResultToolbox(const std::vector<StoredResult>& results, const std::filesystem::path& toolbox);

}  // namespace kessaline
