#pragma once

#include <span>

#include "host/data/database.h"

namespace kessaline {

/// A keyword file holds configuration keywords as text: UTF-8, a line "[KEYWORD]" for each keyword, then its
/// "PARAMETER = value" lines; "#" starts a comment. Reading what was written gives the same keywords in the same order.
String KeywordFileText(std::span<const ConfigurationKeyword> keywords);

/// Throws 152 naming the line that is neither a keyword, a parameter of one, a comment nor blank. The values are not
/// checked (`ConfigurationKeyword::Checked` does that).
std::vector<ConfigurationKeyword> ReadKeywordFile(const String& path);

}  // namespace kessaline
