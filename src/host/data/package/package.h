#pragma once

// Packages: a zip of a folder's content with a manifest, kavoinfo/manifest.json, that says what kind of package it
// is. Tile packages (.tpk) hold a tile cache folder; the manifest's "kind" tells them from other packages that share
// the extension. docs/formats.md describes the layout.
//
// Guarantees, each tested under its name:
// - AppearsWhole: a package is written beside its path and takes the place of what was there only at `Commit`; a
//   writer that is not committed leaves the old file, and its private stage is removed on every path, by the next
//   writer in the folder where the process was killed.
// - ReadOnlyThroughTheZipReader: a package is unpacked only by `ZipReader`, so an unsafe entry refuses the whole
//   package before anything is written, and into a private folder that goes with the reader.
// - KnownByItsManifest: a zip without a readable manifest is no package.

#include <filesystem>
#include <functional>
#include <variant>

#include "host/data/files/file_stage.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/schema.h"
#include "platform/directories.h"

namespace kessaline {

/// A value of a manifest's options.
using PackageOption = std::variant<bool, double, String>;

/// What kavoinfo/manifest.json says.
struct PackageManifest {
    /// The first word of the type, in lower case: "tile", "layer", "map", "toolbox", ...
    String kind;
    /// "Tile Package", "Layer Package", ...
    String type;
    String summary, tags, credits;
    /// The package version codes that it holds the content of, each in its folder (8 "v105", ...).
    std::vector<int> versions;
    /// When it was written, in UTC ("2024-03-01T13:05:09Z"); a manifest written without one takes the moment.
    String created;
    /// Named settings of the package, in the order given.
    std::vector<std::pair<String, PackageOption>> options;

    /// The option of that name, compared without regard to case; none where it has none.
    const PackageOption* Option(StringView name) const;
};

/// Writes a new package at a path.
class PackageWriter {
public:
    explicit PackageWriter(std::filesystem::path target);
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;
    ~PackageWriter();

    /// A private folder, on the target's file system, for content that is made for the package; it goes with the
    /// writer.
    const std::filesystem::path& Stage() const { return m_content; }
    /// Puts the folder's content in the package under `name` (the root where it is empty), compressed or, for what is
    /// compressed already such as tiles, stored as it is. It is read at `Commit`.
    void AddTree(StringView name, const std::filesystem::path& folder, bool compress);
    /// Writes the package with its manifest and puts it in place; throws with the cause, leaving the old file.
    void Commit(const PackageManifest& manifest);

private:
    std::filesystem::path m_target;
    /// Whether a file had its path when the package was begun: else one that another run makes meanwhile stays.
    bool m_replaces = false;
    /// Beside the target, where the next run sweeps away what a killed one left.
    std::unique_ptr<FileStage> m_stage;
    std::filesystem::path m_content;
    /// What is made there is packed, never kept, so it does not wait for the disk.
    UnsyncedFolder m_unsynced;
    struct Tree {
        String name;
        std::filesystem::path folder;
        bool compress;
    };
    std::vector<Tree> m_trees;
};

/// A package unpacked into a private folder, which goes with the object.
class UnpackedPackage {
public:
    /// Throws the package's own error where the zip is not safe, and where it has no manifest.
    explicit UnpackedPackage(const std::filesystem::path& package);

    const std::filesystem::path& Folder() const { return m_folder->Path(); }
    const PackageManifest& Manifest() const { return m_manifest; }

private:
    std::unique_ptr<TemporaryDirectory> m_folder;
    PackageManifest m_manifest;
};

/// Writes kavoinfo/manifest.json into a folder that a package is made of, or that is one, as an offline map is.
void WritePackageManifest(const std::filesystem::path& folder, const PackageManifest& manifest);

/// The manifest of a package, read without unpacking it; none for a file that is no package.
std::optional<PackageManifest> ReadPackageManifest(const std::filesystem::path& package);

/// A property of a package, by the number that it is asked for by: 5 its type, 9 its summary, 11 its credits and 13
/// its tags. None for another number, and for a file that is no package.
std::optional<String> PackageInfo(const std::filesystem::path& package, int property);

/// What an extraction put in place.
struct ExtractedPackage {
    PackageManifest manifest;
    /// The package's files under the output folder, kavoinfo left out, in the order of the package.
    std::vector<std::filesystem::path> files;
};

/// Puts the content of a package, but for kavoinfo/, into a folder: the folder is made where it is missing, and where
/// it exists the package's folders merge with its own and its files replace those of their names. The package is
/// unpacked privately beside the folder first, the layer tables of a layer or schema package are read, `prepare` is
/// handed the unpacked content to add to it what goes with it, every file is checked to fit what is there (no file
/// where a folder goes, no link on the way), and `beforeWriting` is called before the first change. Throws
/// `UnsafePackage` for an unsafe zip, `NotAPackage` for a file that is no package, and `PackageContentNotCopied`,
/// naming the file, where one cannot be put in place or a layer table cannot be read; then what the package would have
/// replaced stays as it was, and so it does where `prepare` throws.
ExtractedPackage ExtractPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                                const std::function<void(const std::filesystem::path& content)>& prepare,
                                const std::function<void()>& beforeWriting);

/// A layer's table as a schema-only package keeps it: a ".lut" file (docs/formats.md) that holds its fields, shape
/// type, Z and M, coordinate system and the domains that its fields name.
struct LayerTable {
    String name;
    TableSchema schema;
    std::vector<AttributeDomain> domains;
};
void WriteLayerTable(const std::filesystem::path& lut, const LayerTable& table);
/// Throws with the cause where the file is no layer table.
LayerTable ReadLayerTable(const std::filesystem::path& lut);
/// Makes the empty table of a ".lut" file in the geodatabase "default.gdb" beside it, which is made where it is
/// missing, with the domains that the geodatabase lacks; one of its name there is replaced. A name that a .gdb does not
/// take becomes one that it does. Returns its path.
String RebuildLayerTable(const std::filesystem::path& lut);

}  // namespace kessaline
