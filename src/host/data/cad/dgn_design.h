#pragma once

// A DGN V7 design file as its elements, without the kit that reads and writes them.
//
// Guarantees (each has a test of its name):
// - DesignsRoundTrip: lines, line strings, shapes (filled or not), arcs, ellipses and texts come back from a written
//   file with their level, colour, weight, style and coordinates, and GDAL's DGN reader sees the same.
// - V8IsRefused: a V8 design file, which is an OLE storage, is refused with its own message, as input or as seed.

#include <filesystem>
#include <span>

#include "host/data/cad/drawing.h"

namespace kessaline::cad {

enum DgnElementType : int {
    c_dgnCellHeader = 2,
    c_dgnLine = 3,
    c_dgnLineString = 4,
    c_dgnShape = 6,
    c_dgnTextNode = 7,
    c_dgnCurve = 11,
    c_dgnComplexChain = 12,
    c_dgnComplexShape = 14,
    c_dgnEllipse = 15,
    c_dgnArc = 16,
    c_dgnText = 17,
    c_dgnSplinePoles = 21,
    c_dgnSplineCurve = 27,
    c_dgnSharedCellInstance = 35,
    c_dgnTag = 37,
};

/// A link of an element to a row of a database: its identifier (0 for the DMRS kind, else the interface's), the
/// table (entity) number and the row's mslink.
struct DgnLink {
    int type = 0, entity = 0, mslink = 0;
    bool operator==(const DgnLink&) const = default;
};

struct DgnElement {
    int type = c_dgnLine;
    /// 1 to 63.
    int level = 1;
    int color = 0, weight = 0, style = 0, graphicGroup = 0;
    /// A component of the complex element before it.
    bool complex = false;
    /// Of lines, line strings, shapes and curves.
    std::vector<Point3> vertices;
    /// Of arcs, ellipses and texts: the centre, or the text's origin.
    Point3 origin;
    /// Degrees, counter-clockwise.
    double primaryAxis = 0, secondaryAxis = 0, rotation = 0, startAngle = 0, sweepAngle = 360;
    String text;
    int font = 0, justification = 0;
    double lengthMultiplier = 1, heightMultiplier = 1;
    /// The fill colour of a shape.
    std::optional<int> fill;
    /// Of a shape or complex shape: a hole in the shapes of its cell, not an area of its own.
    bool hole = false;
    /// Of a 3D arc or ellipse: its orientation as the quaternion (w, x, y, z) stored, of any length.
    std::optional<std::array<int, 4>> quaternion;
    /// Of a cell: its name; its origin, rotation (degrees) and scales place its components.
    String cellName;
    double xScale = 1, yScale = 1;
    /// Of a B-spline curve: its order (degree + 1) and whether it closes; its poles are the vertices of the
    /// component after it.
    int order = 0;
    bool closed = false;
    std::vector<DgnLink> links;
    /// Of a complex element read from a file (a cell, a text node, a complex chain or shape, ...): how many of the
    /// elements after it it holds, at any depth; 0 where the file does not say.
    size_t holds = 0;
    bool operator==(const DgnElement&) const = default;
};

struct DgnDesign {
    bool threeD = false;
    /// Of the master unit, in the units of the coordinates.
    String masterUnits = "ft", subUnits = "in";
    int subUnitsPerMaster = 12, uorsPerSubUnit = 1000;
    /// The global origin of a design that is written: the point whose coordinates are stored as 0.
    Point3 globalOrigin;
    std::vector<DgnElement> elements;
};

/// A design file that is being written, element by element.
class DgnElementSink {
public:
    virtual ~DgnElementSink() = default;
    /// Elements as a design holds them: a complex one followed by its components.
    virtual void Write(std::span<const DgnElement> elements) = 0;
    /// How many complex elements written so far hold more words than their headers count in 16 bits: each is written
    /// whole all the same, its count run over, as GDAL writes it and reads it back.
    virtual size_t Overrun() const { return 0; }
    /// Ends the file; nothing is written afterwards.
    virtual void Close() = 0;
};

/// Starts loading the library that writes design files, on a thread of its own, for a run that has work to do before
/// it writes the first, such as reading its features through; writing then waits for that load. The process waits
/// for it too before it exits.
void LoadDgnWritingAhead();

/// Whether a file starts as an OLE storage, as V8 design files do.
bool IsOleStorage(StringView head);
/// Refuses a file that is no V7 design file: V8 ones with their own message. `role` is "input" or "seed". Gives
/// whether the design has three dimensions.
bool CheckDgnV7(const std::filesystem::path& path, StringView role);
/// Whether a point lies where the 32-bit coordinates of the design, about its global origin, can hold it.
bool FitsUors(const DgnDesign& design, const Point3& point);
/// Whether the design can hold an element: its points, or its origin, and a text's size, which is stored in sixths of
/// a thousandth of its coordinates.
bool FitsDesign(const DgnDesign& design, const DgnElement& element);
/// The most bytes that a text element holds: its count of them is stored in one byte.
inline constexpr size_t c_dgnMostTextBytes = 255;
/// A text as a design file holds it, a byte for each character, in Windows-1252; a character that it lacks is "?",
/// and `lacking` says so.
String DgnTextBytes(StringView text, bool* lacking = nullptr);
/// The text of a design file's bytes, in UTF-8: what is valid UTF-8 is read as that, the rest as Windows-1252.
String DgnTextOfBytes(StringView bytes);
/// Gives a new design its global origin in the middle of what it is to hold, and units as fine as its 32-bit
/// coordinates allow for that extent, for heights of up to `largestZ` either side of 0 and for texts of up to
/// `largestText`: one master unit, named `unit`, of as many coordinates as fit. The extent is counted as at least a
/// unit about its middle.
void FitDgnUnits(DgnDesign& design, double xMin, double yMin, double xMax, double yMax, double largestZ,
                 double largestText, StringView unit);

}  // namespace kessaline::cad
