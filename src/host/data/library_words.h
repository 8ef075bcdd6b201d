#pragma once

#include "platform/string.h"

namespace kessaline {

/// The format library's words, as a failure says them: without the sentences that ask to set one of the library's own
/// configuration options, which no user of ours sets, as in "Non increasing node id. Use OSM_USE_CUSTOM_INDEXING=NO";
/// those go to the debug output, and so does where in its sources it failed ("Error occurred in <file> at line <n>").
/// Words that are all such advice stay as they are.
String LibraryWords(StringView text);

}  // namespace kessaline
