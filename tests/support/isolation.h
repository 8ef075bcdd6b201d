#pragma once

#include <functional>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {

/// Runs a test in an empty folder of its own, which is the current one and also holds the user's settings and data.
/// As the test ends, every file in the folder that a standard defines is checked against it (`CheckStandards`), so
/// that a writer that breaks a standard fails its own tests.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();

    /// The absolute path of a name in the folder.
    String operator/(StringView name) const { return m_folder / name; }

private:
    TemporaryDirectory m_folder;
    std::filesystem::path m_previous = std::filesystem::current_path();
};

/// The message of the `Error` that `work` throws; fails the test when it throws none.
Message FailureOf(const std::function<void()>& work);

/// Fails the running test for each file under `folder` that breaks its standard: a .gpkg that GDAL's GeoPackage
/// validator (with its extra checks) or SQLite's integrity check refuses, a cloud-optimised .tif that GDAL's validator
/// of those refuses, a .dxf whose audit by ezdxf finds errors. One checker process serves the whole test program, and
/// a file whose content passed once, or was damaged on purpose, is not checked again.
void CheckStandards(const std::filesystem::path& folder);

/// Tells `CheckStandards` that the test damaged the file at `path` on purpose, or made it to break its format: the
/// check leaves the file alone as long as it holds what it holds now.
void DamagedOnPurpose(StringView path);

}  // namespace kessaline
