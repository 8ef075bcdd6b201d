/*
 * Turns the in-memory contents of a coverage into a folder of big-endian binary files and a set of
 * attribute tables listed in the sibling info folder, and can recognise, recover and delete such a
 * folder. The record writers and the table builders walk the same vectors and number from 1, so a
 * record and its table row meet through position alone. WriteCoverage builds all this under
 * scratch names and hands a list of steps to a CoverageJournal, which publishes them. The state
 * shared between runs lies in the info folder: its arc.dir and the journals, which are recovered
 * before a new journal is opened.
 */
#include <cmath>

#include <unistd.h>

#include "host/data/coverage/coverage.h"
#include "host/data/coverage/coverage_journal.h"
#include "host/data/coverage/info_directory.h"
#include "host/data/files/bytes.h"
#include "host/data/files/file_stage.h"
#include "host/data/messages.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::coverage {
namespace fs = std::filesystem;
namespace {

constexpr int32_t c_signature = 9993;
constexpr size_t c_headerSize = 100;
/// Above 1000 the reader takes coordinates for doubles.
constexpr int32_t c_singlePrecision = 1, c_doublePrecision = 1002;

/// A file of big-endian numbers behind the 100-byte header that names its length in 16-bit words.
class CoverFile {
public:
    // Without a header the numbers start at byte 0, as the tolerance files need. The precision is
    // kept in either case, since it also decides how wide Real writes its numbers.
    explicit CoverFile(Precision precision, bool withHeader = true) : m_precision(precision) {
        if (!withHeader)
            return;
        AppendBig<int32_t>(m_bytes, c_signature);
        AppendBig<int32_t>(m_bytes, precision == Precision::Double ? c_doublePrecision : c_singlePrecision);
        // The two numbers above fill 8 bytes and zeros fill the rest, so the content of a file
        // with a header starts at byte 100, which is word 50.
        m_bytes.resize(c_headerSize, '\0');
    }

    void Int(int32_t value) { AppendBig<int32_t>(m_bytes, value); }
    void Short(int16_t value) { AppendBig<int16_t>(m_bytes, value); }
    /// Four bytes whatever the precision.
    void Single(float value) { AppendBig<float>(m_bytes, value); }
    /// Blanks after the text up to a multiple of four bytes.
    void Characters(StringView text) {
        m_bytes.append(text);
        // The outer remainder makes the padding zero when the text already fits: 5 bytes take 3
        // blanks, 8 bytes take (4 - 0) % 4 = 0 rather than 4.
        m_bytes.append((4 - text.size() % 4) % 4, ' ');
    }
    // Writes 8 bytes or 4, as the precision of the file says, so the size of a record depends on
    // it. In single precision the value is rounded: near 500000 a float moves in steps of 0.03125.
    void Real(double value) {
        if (m_precision == Precision::Double)
            AppendBig<double>(m_bytes, value);
        else
            AppendBig<float>(m_bytes, static_cast<float>(value));
    }
    void Point(WKSPoint point) {
        Real(point.x);
        Real(point.y);
    }

    /// In 16-bit words.
    int32_t Position() const { return static_cast<int32_t>(m_bytes.size() / 2); }
    /// Patches the 32-bit number at a word position.
    void IntAt(int32_t word, int32_t value) {
        String patch;
        AppendBig<int32_t>(patch, value);
        // Four bytes replace four, so the positions already handed out stay right. The word must
        // lie within what has been written, as replace throws when it starts beyond the end.
        m_bytes.replace(static_cast<size_t>(word) * 2, 4, patch);
    }

    // Moves the bytes out instead of copying them, so this is the last call on the object. In a
    // file with a header, word 12 is byte 24, and a file with no records stores 50 there.
    String Finish() {
        if (m_bytes.size() >= c_headerSize)
            IntAt(12, Position());
        return std::move(m_bytes);
    }

private:
    Precision m_precision;
    String m_bytes;
};

/// A file of records of varying length and its index: the word at which each record starts, and its length.
class IndexedFile {
public:
    explicit IndexedFile(Precision precision) : m_data(precision), m_index(Precision::Single) {}

    // Opens a record with its number and a zero that holds the place of its length until End knows
    // it. The caller appends to the returned file, which is the one shared by all records, so one
    // record must be ended before the next begins.
    CoverFile& Begin(int32_t number) {
        m_start = m_data.Position();
        m_data.Int(number);
        m_data.Int(0);
        return m_data;
    }
    void End() {
        // The 4 words taken off are the record's own number and length. A single-precision arc of
        // two points that starts at word 50 holds 24 bytes of integers and 16 of coordinates, so
        // it ends at word 74 and its length is 74 - 50 - 4 = 20. The index gets the pair 50 and
        // 20, and the next record starts at 74.
        const int32_t length = m_data.Position() - m_start - 4;
        m_data.IntAt(m_start + 2, length);
        m_index.Int(m_start);
        m_index.Int(length);
    }

    // Data and Index each empty the file they finish, so each is called once, after the last End.
    String Data() { return m_data.Finish(); }
    String Index() { return m_index.Finish(); }

private:
    // The index is made in single precision whatever the data is, as it holds nothing but
    // integers.
    CoverFile m_data, m_index;
    int32_t m_start = 0;
};

void WriteArcs(const fs::path& folder, const Contents& contents) {
    IndexedFile file(contents.precision);
    for (size_t i = 0; i < contents.arcs.size(); ++i) {
        const Arc& arc = contents.arcs[i];
        // The number is the position in the vector plus one, the same that ArcTable puts in the
        // "#" item of the arc's row. Skipping or reordering arcs in one of the two would tie
        // attributes to the wrong arcs.
        CoverFile& data = file.Begin(static_cast<int32_t>(i + 1));
        for (const int32_t value :
             {arc.userId, arc.fromNode, arc.toNode, arc.leftPolygon, arc.rightPolygon, int32_t(arc.points.size())})
            data.Int(value);
        for (const WKSPoint& point : arc.points)
            data.Point(point);
        file.End();
    }
    WriteNewFile(folder / "arc.adf", file.Data());
    WriteNewFile(folder / "arx.adf", file.Index());
}

/// The record of a polygon or region in a .pal file: its extent and the arcs around it.
void WriteBoundary(CoverFile& data, const WKSEnvelope& extent, const std::vector<BoundaryArc>& arcs) {
    // The corners follow the precision of the file while the rest are integers. A single-precision
    // boundary of three arcs takes 16 + 4 + 3 * 12 = 56 bytes, a length of 28 words.
    data.Point({extent.xMin, extent.yMin});
    data.Point({extent.xMax, extent.yMax});
    data.Int(static_cast<int32_t>(arcs.size()));
    for (const BoundaryArc& arc : arcs) {
        data.Int(arc.arc);
        data.Int(arc.node);
        data.Int(arc.adjacentPolygon);
    }
}

void WritePolygons(const fs::path& folder, const Contents& contents) {
    IndexedFile polygons(contents.precision), centroids(contents.precision);
    for (size_t i = 0; i < contents.polygons.size(); ++i) {
        const Polygon& polygon = contents.polygons[i];
        CoverFile& data = polygons.Begin(static_cast<int32_t>(i + 1));
        WriteBoundary(data, polygon.extent, polygon.arcs);
        polygons.End();

        // Polygons and centroids are separate files filled in the same pass, so record n in both
        // belongs to the same polygon. A polygon without labels still gets its centroid record,
        // with a count of 0.
        CoverFile& centroid = centroids.Begin(static_cast<int32_t>(i + 1));
        centroid.Point(polygon.centroid);
        centroid.Int(static_cast<int32_t>(polygon.labels.size()));
        for (const int32_t label : polygon.labels)
            centroid.Int(label);
        centroids.End();
    }
    WriteNewFile(folder / "pal.adf", polygons.Data());
    WriteNewFile(folder / "pax.adf", polygons.Index());
    WriteNewFile(folder / "cnt.adf", centroids.Data());
    WriteNewFile(folder / "cnx.adf", centroids.Index());
}

void WriteRegions(const fs::path& folder, const RegionSubclass& subclass, Precision precision) {
    IndexedFile regions(precision);
    // This file has no index because its entries are all 8 bytes long, and it stays in single
    // precision because it holds integers alone.
    CoverFile polygons(Precision::Single);
    for (size_t i = 0; i < subclass.regions.size(); ++i) {
        const Region& region = subclass.regions[i];
        CoverFile& data = regions.Begin(static_cast<int32_t>(i + 1));
        WriteBoundary(data, region.extent, region.arcs);
        regions.End();
        for (const int32_t polygon : region.polygons) {
            // One pair for each polygon of a region: region 2 made of polygons 5 and 7 gives 2, 5
            // and 2, 7. A region without polygons leaves no pair here but keeps its boundary
            // record.
            polygons.Int(static_cast<int32_t>(i + 1));
            polygons.Int(polygon);
        }
    }
    WriteNewFile(folder / (subclass.name + ".pal"), regions.Data());
    WriteNewFile(folder / (subclass.name + ".pax"), regions.Index());
    WriteNewFile(folder / (subclass.name + ".rxp"), polygons.Finish());
}

/// A text record: its numbers, a height that is never used, its justification, its em, its characters and its line.
void WriteTexts(const fs::path& folder, const TextSubclass& subclass, Precision precision) {
    constexpr float c_unusedHeight = -1e20F;
    constexpr int c_justifications = 20;
    IndexedFile file(precision);
    for (size_t i = 0; i < subclass.texts.size(); ++i) {
        const Text& text = subclass.texts[i];
        CoverFile& data = file.Begin(static_cast<int32_t>(i + 1));
        data.Int(text.userId);
        data.Int(text.level);
        data.Single(c_unusedHeight);
        data.Int(text.symbol);
        data.Int(static_cast<int32_t>(text.line.size()));
        data.Int(0);
        // Counts the bytes of the text without the blanks that Characters adds, so a reader can
        // tell the two apart: "Canal" is counted as 5 though 8 bytes follow.
        data.Int(static_cast<int32_t>(text.text.size()));
        data.Int(0);  // the points of an arrow
        // Both blocks of justification have a fixed 20 places of 16 bits, of which only the first
        // carries a value. Together they take 80 bytes, and leaving out the zeros would shift the
        // numbers after them.
        for (int k = 0; k < c_justifications; ++k)
            data.Short(k == 0 ? text.horizontal : int16_t{0});
        for (int k = 0; k < c_justifications; ++k)
            data.Short(k == 0 ? text.vertical : int16_t{0});
        data.Real(text.height);
        data.Real(0);
        data.Real(0);
        data.Characters(text.text);
        for (const WKSPoint& point : text.line)
            data.Point(point);
        file.End();
    }
    WriteNewFile(folder / (subclass.name + ".txt"), file.Data());
    WriteNewFile(folder / (subclass.name + ".txx"), file.Index());
}

/// A label record holds its point three times; only the first counts.
void WriteLabels(const fs::path& folder, const Contents& contents) {
    CoverFile file(contents.precision);
    // The records are of one size, 32 bytes in single precision and 56 in double, so no index is
    // written with them.
    for (const Label& label : contents.labels) {
        file.Int(label.userId);
        file.Int(label.polygon);
        for (int i = 0; i < 3; ++i)
            file.Point(label.at);
    }
    WriteNewFile(folder / "lab.adf", file.Finish());
}

/// Ten tolerances; the fuzzy tolerance is the first.
void WriteTolerances(const fs::path& folder, const Contents& contents) {
    // The same ten entries are built once for each precision asked for. The single-precision file
    // is written for every coverage, and one in double precision gets the second file besides.
    const auto tolerances = [&](Precision precision) {
        CoverFile file(precision, false);
        for (int32_t index = 1; index <= 10; ++index) {
            const bool isFuzzy = index == 1;
            file.Int(index);
            file.Int(isFuzzy ? 2 : 0);
            file.Real(isFuzzy ? contents.fuzzyTolerance : 0.0);
        }
        return file.Finish();
    };
    WriteNewFile(folder / "tol.adf", tolerances(Precision::Single));
    if (contents.precision == Precision::Double)
        WriteNewFile(folder / "par.adf", tolerances(Precision::Double));
}

Item IntegerItem(StringView name) {
    return {.name = String(name), .type = ItemType::Integer, .width = 4, .outputWidth = 5};
}

Item RealItem(StringView name, Precision precision) {
    return precision == Precision::Double
               ? Item{.name = String(name), .type = ItemType::Float, .width = 8, .outputWidth = 18, .decimals = 5}
               : Item{.name = String(name), .type = ItemType::Float, .width = 4, .outputWidth = 12, .decimals = 3};
}

// Puts the user's items and values to the right of the standard ones. Rows are matched by
// position, so the user's rows must stand in the order of the features.
InfoTable Joined(InfoTable standard, const InfoTable& user) {
    for (const Item& item : user.items)
        standard.items.push_back(item);
    // The standard rows decide how many rows there are: user rows beyond them are dropped.
    for (size_t i = 0; i < standard.rows.size() && i < user.rows.size(); ++i)
        standard.rows[i].insert(standard.rows[i].end(), user.rows[i].begin(), user.rows[i].end());
    // Fills up the rows for which the user gave too few values. With 4 standard items, 2 user
    // items and 3 features but only 2 user rows, the third row grows from 4 values to 6, the last
    // two being default Variants.
    for (std::vector<Variant>& row : standard.rows)
        row.resize(standard.items.size());
    return standard;
}

InfoTable ArcTable(const Contents& contents, const String& cover) {
    InfoTable table{.suffix = "AAT"};
    for (StringView name : {"FNODE#", "TNODE#", "LPOLY#", "RPOLY#"})
        table.items.push_back(IntegerItem(name));
    table.items.push_back(RealItem("LENGTH", contents.precision));
    table.items.push_back(IntegerItem(cover + "#"));
    table.items.push_back(IntegerItem(cover + "-ID"));
    for (size_t i = 0; i < contents.arcs.size(); ++i) {
        const Arc& arc = contents.arcs[i];
        // The sum of the straight distances between neighbouring points: (0, 0), (3, 4), (3, 10)
        // gives 5 + 6 = 11. An arc of one point or none never enters the loop and keeps 0.
        double length = 0;
        for (size_t k = 1; k < arc.points.size(); ++k)
            length += std::hypot(arc.points[k].x - arc.points[k - 1].x, arc.points[k].y - arc.points[k - 1].y);
        table.rows.push_back({Variant(int64_t{arc.fromNode}), Variant(int64_t{arc.toNode}),
                              Variant(int64_t{arc.leftPolygon}), Variant(int64_t{arc.rightPolygon}), Variant(length),
                              Variant(static_cast<int64_t>(i + 1)), Variant(int64_t{arc.userId})});
    }
    return Joined(std::move(table), contents.arcAttributes);
}

/// Of the polygons, or else of the points.
InfoTable PointTable(const Contents& contents, const String& cover) {
    InfoTable table{.suffix = "PAT"};
    table.items = {RealItem("AREA", contents.precision), RealItem("PERIMETER", contents.precision),
                   IntegerItem(cover + "#"), IntegerItem(cover + "-ID")};
    // Polygons take precedence: when there are any, the labels get no rows of their own here, and
    // the polygon attributes are matched to the polygons. Without polygons the same attributes are
    // matched to the labels, whose area and perimeter are 0.
    if (!contents.polygons.empty()) {
        for (size_t i = 0; i < contents.polygons.size(); ++i) {
            const Polygon& polygon = contents.polygons[i];
            table.rows.push_back({Variant(polygon.area), Variant(polygon.perimeter),
                                  Variant(static_cast<int64_t>(i + 1)), Variant(int64_t{polygon.userId})});
        }
    } else {
        for (size_t i = 0; i < contents.labels.size(); ++i)
            table.rows.push_back({Variant(0.0), Variant(0.0), Variant(static_cast<int64_t>(i + 1)),
                                  Variant(int64_t{contents.labels[i].userId})});
    }
    return Joined(std::move(table), contents.polygonAttributes);
}

InfoTable RegionTable(const RegionSubclass& subclass, Precision precision) {
    // The table and its items use the name in capitals, while WriteRegions names its files with
    // the name as it was given.
    const String name = ToUpper(subclass.name);
    InfoTable table{.suffix = "PAT" + name};
    table.items = {RealItem("AREA", precision), RealItem("PERIMETER", precision), IntegerItem(name + "#"),
                   IntegerItem(name + "-ID")};
    for (size_t i = 0; i < subclass.regions.size(); ++i) {
        const Region& region = subclass.regions[i];
        table.rows.push_back({Variant(region.area), Variant(region.perimeter), Variant(static_cast<int64_t>(i + 1)),
                              Variant(int64_t{region.userId})});
    }
    return Joined(std::move(table), subclass.attributes);
}

/// The items "<NAME>#" and "<NAME>-ID" of a subclass, a row for each of `userIds`, then the user's items.
InfoTable SubclassTable(const String& suffix, const String& name, std::span<const int32_t> userIds,
                        const InfoTable& user) {
    const String upper = ToUpper(name);
    InfoTable table{.suffix = suffix + upper};
    table.items = {IntegerItem(upper + "#"), IntegerItem(upper + "-ID")};
    for (size_t i = 0; i < userIds.size(); ++i)
        table.rows.push_back({Variant(static_cast<int64_t>(i + 1)), Variant(int64_t{userIds[i]})});
    return Joined(std::move(table), user);
}

InfoTable SectionTable(const RouteSystem& system, Precision precision) {
    const String upper = ToUpper(system.name);
    InfoTable table{.suffix = "SEC" + upper};
    table.items = {IntegerItem("ROUTELINK#"),     IntegerItem("ARCLINK#"),      RealItem("F-MEAS", precision),
                   RealItem("T-MEAS", precision), RealItem("F-POS", precision), RealItem("T-POS", precision),
                   IntegerItem(upper + "#"),      IntegerItem(upper + "-ID")};
    for (size_t i = 0; i < system.sections.size(); ++i) {
        const Section& section = system.sections[i];
        // The row number serves both as the "#" and as the "-ID" item, and no user items are
        // joined, so the values must match the eight items above in order.
        const auto number = static_cast<int64_t>(i + 1);
        table.rows.push_back({Variant(int64_t{section.route}), Variant(int64_t{section.arc}),
                              Variant(section.fromMeasure), Variant(section.toMeasure), Variant(section.fromPosition),
                              Variant(section.toPosition), Variant(number), Variant(number)});
    }
    return table;
}

InfoTable NodeTable(const Contents& contents, const String& cover) {
    InfoTable table{.suffix = "NAT"};
    table.items = {IntegerItem("ARC#"), IntegerItem(cover + "#"), IntegerItem(cover + "-ID")};
    for (size_t i = 0; i < contents.nodes.size(); ++i)
        table.rows.push_back({Variant(int64_t{contents.nodes[i].arc}), Variant(static_cast<int64_t>(i + 1)),
                              Variant(int64_t{contents.nodes[i].userId})});
    return Joined(std::move(table), contents.nodeAttributes);
}

InfoTable BoundsTable(const Contents& contents) {
    const WKSEnvelope& box = contents.bounds;
    InfoTable table{.suffix = "BND"};
    for (StringView name : {"XMIN", "YMIN", "XMAX", "YMAX"})
        table.items.push_back(RealItem(name, contents.precision));
    table.rows.push_back({Variant(box.xMin), Variant(box.yMin), Variant(box.xMax), Variant(box.yMax)});
    return table;
}

InfoTable TicTable(const Contents& contents) {
    InfoTable table{.suffix = "TIC"};
    table.items = {IntegerItem("IDTIC"), RealItem("XTIC", contents.precision), RealItem("YTIC", contents.precision)};
    for (const Tic& tic : contents.tics)
        table.rows.push_back({Variant(int64_t{tic.id}), Variant(tic.at.x), Variant(tic.at.y)});
    return table;
}

/// Readers take lines of at most 160 characters, so a long text is broken after commas.
String ProjectionLines(StringView text) {
    constexpr size_t c_longest = 150;
    String lines;
    size_t lineStart = 0;
    for (size_t at = 0; at < text.size();) {
        // Takes the text piece by piece, each piece ending just after a comma or at the end of the
        // text, so the comma stays on the line it closes.
        size_t next = text.find(',', at);
        next = next == StringView::npos ? text.size() : next + 1;
        // Breaks before a piece that would carry the line past 150. With pieces ending at 90, 140
        // and 170 the third finds 170 - 0 > 150, so a new line starts at 140. The second condition
        // keeps a piece that starts a line from being preceded by an empty one, so a single piece
        // longer than 150 stays whole.
        if (next - lineStart > c_longest && at > lineStart) {
            lines += '\n';
            lineStart = at;
        }
        lines += text.substr(at, next - at);
        at = next;
    }
    return lines + '\n';
}

/// Renames, or copies where the two lie on different file systems.
void MoveFolder(const fs::path& from, const fs::path& to) {
    std::error_code failure;
    fs::rename(from, to, failure);
    if (!failure)
        return;
    // Only a move between file systems is worth a copy; any other failure is reported with the
    // system's message.
    if (failure != std::errc::cross_device_link)
        throw Error(msg::CannotCreateOutput(to.string()).With(failure.message()));
    // The source is removed only once the copy has returned, so a copy that throws leaves it
    // whole.
    fs::copy(from, to, fs::copy_options::recursive);
    fs::remove_all(from);
}

// For a folder "roads", the role "new" and process 4711 this gives ".roads.new-4711". The role
// keeps the names of one run apart, and the process number keeps apart those of runs at work at
// the same time.
String Scratch(const fs::path& folder, StringView role) {
    return Format(".{}.{}-{}", folder.filename().string(), role, getpid());
}

}  // namespace

bool IsValidCoverageName(StringView name) {
    // The name must have 1 to 13 characters and not start with a digit: "roads_2" passes and
    // "2roads" does not.
    if (name.empty() || name.size() > 13 || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    return std::ranges::all_of(
        name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

bool IsCoverage(const fs::path& folder) {
    // The error code keeps the file tests from throwing, so a path that cannot be read counts as
    // no coverage.
    std::error_code ignored;
    if (!fs::is_regular_file(folder.parent_path() / "info" / "arc.dir", ignored))
        return false;
    const auto holdsFiles = [&] {
        for (const char* file : {"arc.adf", "lab.adf", "pal.adf", "tic.adf", "bnd.adf"}) {
            if (fs::is_regular_file(folder / file, ignored))
                return true;
        }
        return false;
    };
    // The files are looked for before any recovery, so the usual case only reads. When none is
    // found, this query may change the disk, and the files are then looked for a second time.
    if (holdsFiles())
        return true;
    // A run killed as it put a coverage in place of another has left it aside.
    RecoverCoverageWrites(folder);
    return holdsFiles();
}

void RecoverCoverageWrites(const fs::path& folder) {
    // A bare name such as "roads" has an empty parent path, which stands for the current
    // directory.
    const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    CoverageJournal::Recover(parent / "info");
}

namespace {

/// Whoever lists or opens a folder finds in place the coverages that a killed run had committed there, and finds their
/// info folder without what it had only staged: the journals lie in the info folder of the folder, or are that folder's
/// own where it is the info folder.
[[maybe_unused]] const bool c_recoversFolders = [] {
    SetFolderRecoverer("coverage", [](const fs::path& folder) {
        try {
            CoverageJournal::Recover(folder / "info");
            // A path ending in a separator has an empty file name, so "data/info/" is reduced to
            // "data/info" before its last part is compared.
            const fs::path own = folder.lexically_normal();
            if ((own.has_filename() ? own : own.parent_path()).filename() == "info")
                CoverageJournal::Recover(folder);
        } catch (const std::exception&) {
            // Left to the next open.
        }
    });
    return true;
}();

}  // namespace

// Builds the tables in memory first, then the files under scratch names, and last publishes both
// as one list of steps. A bad name throws before the info folder is touched.
void WriteCoverage(const fs::path& folder, const Contents& contents, const std::optional<fs::path>& scratch) {
    const String cover = ToUpper(folder.filename().string());
    if (!IsValidCoverageName(folder.filename().string()))
        throw Error(msg::NameHasInvalidCharacters(folder.filename().string(), cover), E_INVALIDARG);
    const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    InfoDirectory info(parent / "info");
    // What an earlier run left is settled before this one stages anything, so that the new listing
    // is worked out from a settled folder.
    CoverageJournal::Recover(parent / "info");
    std::vector<InfoTable> tables;
    if (!contents.arcs.empty())
        tables.push_back(ArcTable(contents, cover));
    if (!contents.polygons.empty() || !contents.labels.empty())
        tables.push_back(PointTable(contents, cover));
    for (const RegionSubclass& subclass : contents.regions)
        tables.push_back(RegionTable(subclass, contents.precision));
    if (!contents.nodes.empty())
        tables.push_back(NodeTable(contents, cover));
    // Routes exist as tables alone: one for the routes and one for their sections, with no file in
    // the coverage's folder.
    for (const RouteSystem& system : contents.routes) {
        tables.push_back(SubclassTable("RAT", system.name, system.routes, system.attributes));
        tables.push_back(SectionTable(system, contents.precision));
    }
    for (const TextSubclass& subclass : contents.texts) {
        std::vector<int32_t> ids;
        std::ranges::transform(subclass.texts, std::back_inserter(ids), &Text::userId);
        tables.push_back(SubclassTable("TAT", subclass.name, ids, subclass.attributes));
    }
    tables.push_back(BoundsTable(contents));
    tables.push_back(TicTable(contents));

    // What is staged is named after this process, and journaled, so that what a killed run leaves is removed, or,
    // once committed, completed, by the next run that writes or opens a coverage here.
    CoverageJournal journal(parent / "info");
    const auto staging = [&](const fs::path& path) { journal.Staged(path); };
    const fs::path building = scratch.value_or(parent) / Scratch(folder, "new");
    // The name can already be taken by an earlier write from this process, or from a dead one
    // whose number was used again. After clearing it, the path is journaled before it is created,
    // so a run killed in between leaves nothing unrecorded.
    fs::remove_all(building);
    staging(building);
    fs::create_directories(building);
    if (!contents.arcs.empty())
        WriteArcs(building, contents);
    if (!contents.polygons.empty())
        WritePolygons(building, contents);
    if (!contents.labels.empty())
        WriteLabels(building, contents);
    for (const RegionSubclass& subclass : contents.regions)
        WriteRegions(building, subclass, contents.precision);
    for (const TextSubclass& subclass : contents.texts)
        WriteTexts(building, subclass, contents.precision);
    WriteTolerances(building, contents);
    if (!contents.projection.empty())
        WriteNewFile(building / "prj.adf", ProjectionLines(contents.projection));
    // The bounds and tics are kept in the coverage's folder, the other tables in the info folder.
    std::vector<InfoDirectory::Entry> entries;
    // Two of the tables get a path inside the building folder, so this loop has to run before that
    // folder is moved.
    for (const InfoTable& table : tables) {
        const bool inCoverage = table.suffix == "BND" || table.suffix == "TIC";
        entries.push_back(info.Stage(
            cover + '.' + table.suffix, table,
            inCoverage ? std::optional(building / (ToLower(table.suffix) + ".adf")) : std::nullopt, staging));
    }
    // The scratch folder may lie on another file system, so the finished folder is first brought
    // next to its destination. Without a scratch folder both paths are the same and nothing is
    // moved.
    const fs::path incoming = parent / Scratch(folder, "new");
    if (building != incoming) {
        fs::remove_all(incoming);
        staging(incoming);
        MoveFolder(building, incoming);
    }
    const fs::path old = parent / Scratch(folder, "old"), listing = parent / "info" / Scratch(folder, "dir");
    fs::remove_all(old);
    // Journaled before it is written, like the folders above.
    staging(listing);
    const InfoDirectory::Listing tablesAfter = info.ListingWith(cover, entries);
    WriteNewFile(listing, tablesAfter.bytes);
    using enum CoverageJournal::Step::Kind;
    // Up to here the code of this function names the coverage's folder and arc.dir only to work
    // out paths; their change is left to Publish. The folder and the listing go into one list
    // because a new folder with the old listing would not match its tables.
    std::vector<CoverageJournal::Step> steps = {{Swap, incoming, folder, old},
                                                {Replace, listing, parent / "info" / "arc.dir"}};
    // The files that the new listing makes obsolete are listed after its replacement, since the
    // old listing may still refer to them. The previous coverage, set aside under the "old" name,
    // comes last.
    for (const fs::path& file : tablesAfter.obsolete)
        steps.push_back({Remove, file, {}});
    steps.push_back({Remove, old, {}});
    journal.Publish(steps);
}

// Deletes through the same journal as a write: a new listing is staged, and the removals are
// published with it.
void DeleteCoverage(const fs::path& folder) {
    const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    InfoDirectory info(parent / "info");
    CoverageJournal::Recover(parent / "info");
    CoverageJournal journal(parent / "info");
    const fs::path listing = parent / "info" / Scratch(folder, "dir");
    journal.Staged(listing);
    // Tables are listed under the name in capitals, as WriteCoverage stages them. The empty list
    // of entries asks for a listing with no tables for this coverage.
    const InfoDirectory::Listing tablesAfter = info.ListingWith(ToUpper(folder.filename().string()), {});
    WriteNewFile(listing, tablesAfter.bytes);
    using enum CoverageJournal::Step::Kind;
    std::vector<CoverageJournal::Step> steps = {{Replace, listing, parent / "info" / "arc.dir"}};
    for (const fs::path& file : tablesAfter.obsolete)
        steps.push_back({Remove, file, {}});
    // The folder comes after the listing and the obsolete table files, so the list starts by
    // taking the coverage out of arc.dir.
    steps.push_back({Remove, folder, {}});
    journal.Publish(steps);
}

}  // namespace kessaline::coverage
