#pragma once

// Transfers that another library runs with libcurl of its own, by libcurl's interface of several transfers at once,
// which offers no way in: each transfer that the library adds to such a group is given a listener first, the way that
// our own requests listen (`ServerConnection`). This library defines `curl_multi_add_handle`, which the libraries
// loaded after it call in place of libcurl's; each call goes on to the libcurl that its caller would have reached.
//
// Guarantees, each tested under its name:
// - ACancelEndsTheTilesOfAServiceThatKeepsSilent: a read of the tiles of a service that the format library fetches
//   itself ends as soon as the call is cancelled, as cancelled.

#include <memory>

#include "platform/parallel.h"

namespace kessaline {

/// From now on, every transfer that the library that holds the code at `libraryAddress` adds to a group of transfers
/// calls the poll that `pollOf` gives on the thread that moves it, while it waits and moves; what the poll throws
/// stops the transfer, which the library then sees fail, and the poll throws it again where the call asks next.
void HearCancelInTransfersOf(const void* libraryAddress, std::shared_ptr<const Poll> (*pollOf)());

}  // namespace kessaline
