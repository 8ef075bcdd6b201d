#pragma once

// Which files of a folder are a dataset's own, for every format that keeps a dataset as files beside others: what a
// replacement, a rename or a deletion of it may remove, and nothing else.
//
// Guarantees:
// - A dataset's files are named as entries of the folder that holds its main file, by their paths alone. A link is
//   such an entry, whatever it names: it is replaced, renamed or deleted as the name that it is, and the file that it
//   names, and the folder that holds that, stay as they are.
// - A file named by the stem alone, such as "roads.prj", is a dataset's only where its format reads it: a .shp and a
//   .bil read a .prj of their stem, a .tif reads none.
// - A file that two datasets of one folder read, as `z.shp` and `z.bil` both read `z.prj`, goes with neither of them,
//   and neither of them may be written anew over it.

#include <filesystem>

#include "platform/string.h"

namespace kessaline {

/// The path of `file` within `folder`, told by their paths and never through a link; it may climb out of the folder.
String PathWithin(const std::filesystem::path& file, const std::filesystem::path& folder);

/// The name of `file` among the entries of `folder`, told by their paths and never through a link. Throws where `file`
/// is no entry of `folder` itself, as a path that a link's target gives would be.
String EntryNameIn(const std::filesystem::path& file, const std::filesystem::path& folder);

/// The files beside `main`, by their names in its folder, that the dataset whose main file it is reads as its own:
/// a shapefile's or table's sidecars, a raster's files as its format lists them with those it keeps beside it, a
/// drawing's .prj and .wld. None where `main` is of no such dataset.
StringArray FilesReadBy(const std::filesystem::path& main);

/// Of the files `names` of the dataset at `main`, those that no other dataset of its folder reads: what its deletion
/// or replacement removes.
StringArray RemovableFiles(const std::filesystem::path& main, StringArray names);

/// Refuses to write the dataset at `main` where one of `names`, the files that it is to have in its folder, is there
/// already and another dataset reads it, naming that one: the file would change under it.
void RequireUnsharedFiles(const std::filesystem::path& main, const StringArray& names);

/// Whether what is at `path` is a workspace of the format that its extension names, told by what that format keeps
/// first: a .gdb is a folder that holds its catalogue of tables, a .gpkg a file of SQLite. What has no such extension
/// is one where it is there.
bool IsWorkspaceOfItsFormat(const std::filesystem::path& path);

/// Refuses an output at `path` that is neither missing nor a dataset that it could replace: a link to nothing, which
/// would be taken for the output of another run, and a folder that holds no dataset of the output's kind.
/// `isDataset` tells whether what is there is one.
void RequireReplaceableOutput(const std::filesystem::path& path, bool isDataset, StringView kind);

}  // namespace kessaline
