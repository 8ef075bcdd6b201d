#pragma once

// LAS datasets: a .las file, a folder of them, or our ".lasd" document that lists files and the surface constraints
// beside them, and the filter through which a LAS dataset layer shows their points.
//
// Guarantees, each tested under its name:
// - DatasetKinds: a .las file, a folder and a .lasd document open as datasets of their files, in a stable order.
// - FilterAsAsked: a filter keeps a point when its class, its return, its flags and its place all are kept.

#include "host/data/las/las_file.h"

namespace kessaline {

/// A feature class that shapes the surface of a LAS dataset, by its catalogue path.
struct LasSurfaceConstraint {
    String featureClass;
    /// The field of the heights, "Shape.Z" for the shapes' own, or empty for none.
    String heightField;
    /// How it shapes the surface: "HARDLINE", "SOFTLINE", "HARDCLIP", "SOFTCLIP", "HARDREPLACE", "SOFTREPLACE",
    /// "HARDERASE", "SOFTERASE", "MASSPOINTS", ...
    String type;

    bool operator==(const LasSurfaceConstraint&) const = default;
};

class LasDataset {
public:
    /// Throws, naming the path, where it is none of the three kinds or a .lasd document cannot be read, and where it
    /// is a LAZ file or a folder that holds one: their compressed points are not read.
    static LasDataset Open(StringView path);
    /// Whether the path names one: a .las file, a .lasd document or a folder that holds .las files; a LAZ file and a
    /// folder of them count, so that opening them says why their points are not read.
    static bool IsLasDataset(StringView path);

    /// Writes a .lasd document; the file appears whole.
    static void Save(StringView path, const StringArray& files, const std::vector<LasSurfaceConstraint>& constraints);

    const String& Path() const { return m_path; }
    /// Absolute, sorted for a folder, as listed for a document.
    const StringArray& Files() const { return m_files; }
    const std::vector<LasSurfaceConstraint>& SurfaceConstraints() const { return m_constraints; }
    /// The names by which tools show its constraints: their catalogue paths, in order.
    StringArray SurfaceConstraintNames() const;
    /// The coordinate system of the first file that names one, as WKT; empty where none does.
    String Wkt() const;
    /// The header of each file, in order. Throws that the dataset is not found for a file that is not there, and the
    /// reader's failure for one that is no LAS file or is damaged.
    std::vector<LasHeader> ReadHeaders() const;

private:
    String m_path;
    StringArray m_files;
    std::vector<LasSurfaceConstraint> m_constraints;
};

/// The codes of the return values of a filter beside the return numbers 1 to 5.
enum LasReturnCode : int { LastReturn = 256, SingleReturn = 257, FirstOfMany = 258, LastOfMany = 259 };

/// Which points a LAS dataset layer shows.
struct LasPointFilter {
    /// Classes 0 to 31; empty keeps all.
    std::vector<int> classCodes;
    /// Return numbers and `LasReturnCode`s; empty keeps all.
    std::vector<int> returnValues;
    /// Bits of the kinds of flagged point kept: 1 unflagged, 2 synthetic, 4 model key-points, 8 withheld.
    int flags = 15;
    /// The catalogue paths of the surface constraints in use.
    StringArray surfaceConstraints;
    std::optional<WKSEnvelope> extent;

    bool Keeps(const LasPoint& point) const;
    bool operator==(const LasPointFilter&) const = default;
};

}  // namespace kessaline
