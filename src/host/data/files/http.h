#pragma once

// Files fetched from web and FTP servers, by libcurl.
//
// Guarantees, each tested under its name:
// - OnlyWhatArrivedWhole: a file appears at its target only when the server answered with success and sent all of
//   it; an error page, a refused or broken transfer leaves nothing there and throws, naming the address.

#include <filesystem>

#include "platform/error.h"

namespace kessaline {

/// Whether the text is an address of a file on a server: http://, https:// or ftp://, in any case.
bool IsServerAddress(StringView text);

/// Fetches the file at the address into `target`, which it replaces; `agent` is the name by which the program
/// introduces itself.
void DownloadFile(StringView address, const std::filesystem::path& target, StringView agent);

}  // namespace kessaline
