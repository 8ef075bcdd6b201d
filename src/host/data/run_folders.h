#pragma once

#include <filesystem>
#include <functional>

namespace kessaline {

class RunPublishing;

/// Where the run on this thread, or the run that this thread works for, makes the folder `folder`, which is to hold
/// what it writes: the folder itself where it is there; else its place in the change of the nearest folder above it
/// that is, where it is made with the folders on the way to it, so that they appear with what the run writes in them
/// once it is done, wholly, or not at all, and go with the change should the run fail. Outside a run, the folder is
/// made in its place.
std::filesystem::path FolderOfRun(const std::filesystem::path& folder);

/// For the host of a run: how the run whose publishing is `publishing` makes them; none once `make` is empty.
using FolderMaker = std::function<std::filesystem::path(const std::filesystem::path& folder)>;
void SetFolderMaker(const RunPublishing& publishing, FolderMaker make);

}  // namespace kessaline
