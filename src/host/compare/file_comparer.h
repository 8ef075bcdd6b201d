#pragma once

#include <filesystem>

#include "host/compare/compare_results.h"
#include "platform/parallel.h"

namespace kessaline::compare {

enum class FileCompareType { Ascii, Binary };

/// Compares two files. It guarantees that
/// - as ASCII, line n of one is compared with line n of the other, a line end being a line feed with or without a
///   carriage return before it, and a difference in the number of lines is one difference;
/// - as BINARY, byte n is compared with byte n, and a difference in size is one difference;
/// - with `continueCompare` off it records one difference at most;
/// - it streams both files, so their size does not matter.
/// A file that cannot be read throws, naming it.
void CompareFiles(const std::filesystem::path& base, const std::filesystem::path& test, FileCompareType type,
                  bool continueCompare, CompareResults& results, const Poll& poll = {});

}  // namespace kessaline::compare
