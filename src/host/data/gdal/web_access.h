#pragma once

// What GDAL reads from web servers, it reads through our own requests (`ServerConnection`): each hears the cancel
// of the tool call that GDAL works for (`GdalCallPoll`), on any thread, and a server that gave no answer in time is
// not asked again while the same wait would run out again.
//
// Guarantees, each tested under its name:
// - ACancelEndsTheReadOfAServerThatKeepsSilent: a read of a file or a service from a server that keeps silent ends
//   at once when the call is cancelled, as cancelled.

#include "platform/string.h"

namespace kessaline {

/// Has GDAL's own fetches from servers go through our requests, and installs `c_webAccessPrefix`.
void InstallWebAccess();

/// Before an http://, https:// or ftp:// address, GDAL reads the file there in ranges, as the reader asks for them,
/// or whole where the server hands out no ranges.
inline constexpr const char* c_webAccessPrefix = "/vsikessalineweb/";

}  // namespace kessaline
