/*
 * Serves a coverage folder as a read-only workspace that joins GDAL's tables with those built here
 * from `ReadCoverage`: annotations, routes, sections and nodes. `ReadOwnTables` turns the contents
 * into a snapshot of schemas and rows, with the stamp of the files that it was made from.
 * `CoverageWorkspace::Current` compares that stamp with the files at each use and replaces the
 * snapshot when it differs. A table object finds its schema and rows by name in the current
 * snapshot, while a cursor is given the snapshot that it starts on.
 */
#include <cmath>

#include <sys/stat.h>

#include "host/data/coverage/coverage.h"
#include "host/data/gdal_formats.h"
#include "host/data/held_rows_cursor.h"
#include "host/data/messages.h"
#include "host/data/open_objects.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
namespace cov = coverage;

/// A table that our own reader gives: its rows are read with the coverage, which is small beside what GDAL reads.
struct OwnTable {
    String name;
    TableSchema schema;
    std::vector<Row> rows;
};

// One reading of the coverage, not changed once `ReadOwnTables` has returned it, so those who
// share it can go on using it after a newer one took its place.
struct OwnTables {
    FileStamp stamp;
    std::vector<OwnTable> tables;
};

// The width decides between the sizes of a number: an Integer item of 2 bytes becomes SmallInteger
// and any other width Integer; a Float item of 4 bytes becomes Single and any other Double.
Field FieldOf(const cov::Item& item) {
    using enum cov::ItemType;
    switch (item.type) {
        case Integer:
            return {.name = item.name, .type = item.width == 2 ? FieldType::SmallInteger : FieldType::Integer};
        case Float: return {.name = item.name, .type = item.width == 4 ? FieldType::Single : FieldType::Double};
        case Date: return {.name = item.name, .type = FieldType::Date};
        case Character: break;
    }
    return {.name = item.name, .type = FieldType::Text, .length = item.width};
}

/// A table of an id, a shape of the given type, `fields` and the user's items.
TableSchema SchemaOf(GeometryType type, const SpatialReference& reference, Fields fields, const cov::InfoTable& user) {
    TableSchema schema{.geometry = {.type = type, .spatialReference = reference}};
    // Id and shape take the first two places, then come the standard fields and the user's items;
    // `RowOf` lays out its values in that same order, and the two must change together.
    schema.fields = {Field{.name = "FID", .type = FieldType::Oid, .nullable = false, .editable = false},
                     Field{.name = "Shape", .type = FieldType::Geometry}};
    schema.fields.insert(schema.fields.end(), fields.begin(), fields.end());
    std::ranges::transform(user.items, std::back_inserter(schema.fields), FieldOf);
    return schema;
}

/// The values of a row: `standard` ones and then the user's of row `index`.
Row RowOf(size_t index, kessaline::Geometry shape, std::vector<Variant> standard, const cov::InfoTable& user,
          const TableSchema& schema) {
    Row row{.oid = static_cast<ObjectId>(index + 1), .shape = std::move(shape)};
    row.values = {Variant(row.oid), Variant()};
    row.values.insert(row.values.end(), std::make_move_iterator(standard.begin()),
                      std::make_move_iterator(standard.end()));
    if (index < user.rows.size())
        row.values.insert(row.values.end(), user.rows[index].begin(), user.rows[index].end());
    // A feature without a row of user items, or with a short one, is filled up with empty values
    // until there is one for each field.
    row.values.resize(schema.fields.size());
    return row;
}

/// Two letters for the alignments of a text: vertical (U upper, C centre, L lower on its baseline, B bottom), then
/// horizontal (L left, C centre, R right, F full).
String JustificationOf(const cov::Text& text) {
    static constexpr char c_vertical[] = "UCLB", c_horizontal[] = "LCRF";
    // Vertical 2 and horizontal 0, the defaults of `Text`, give "LL"; a code outside 0 to 3 gives
    // "?" instead of reading past the letters.
    const auto letter = [](const char* letters, int16_t code) { return code >= 0 && code < 4 ? letters[code] : '?'; };
    return {letter(c_vertical, text.vertical), letter(c_horizontal, text.horizontal)};
}

OwnTable TextTable(const cov::TextSubclass& subclass, const SpatialReference& reference) {
    using enum FieldType;
    int longest = 1;
    for (const cov::Text& text : subclass.texts)
        longest = std::max(longest, static_cast<int>(text.text.size()));
    OwnTable table{.name = "annotation." + subclass.name,
                   .schema = SchemaOf(GeometryType::Polyline, reference,
                                      {{.name = "$ID", .type = Integer},
                                       {.name = "$LEVEL", .type = Integer},
                                       {.name = "$SYMBOL", .type = Integer},
                                       {.name = "$SIZE", .type = Double},
                                       {.name = "$TEXT", .type = Text, .length = longest},
                                       {.name = "$OFFSETX", .type = Double},
                                       {.name = "$OFFSETY", .type = Double},
                                       {.name = "$JUSTIFY", .type = Text, .length = 2},
                                       {.name = "$FIT", .type = Integer},
                                       {.name = "$ALIGN", .type = Integer}},
                                      subclass.attributes)};
    table.schema.featureType = FeatureType::CoverageAnnotation;
    for (size_t i = 0; i < subclass.texts.size(); ++i) {
        const cov::Text& text = subclass.texts[i];
        std::vector<WKSPoint> line = text.line;
        // A text with just an anchor point gets that point twice, so that it still has a line that
        // tells where it is.
        if (line.size() == 1)
            line.push_back(line.front());
        // The values follow the order of the fields above. Those that `cov::Text` does not hold,
        // such as the offsets, are written as zero.
        table.rows.push_back(RowOf(i, line.empty() ? kessaline::Geometry() : kessaline::Geometry::Line(line),
                                   {int64_t{text.userId}, int64_t{text.level}, int64_t{text.symbol}, text.height,
                                    text.text, 0.0, 0.0, JustificationOf(text), int64_t{0}, int64_t{0}},
                                   subclass.attributes, table.schema));
    }
    return table;
}

/// The part of an arc between two positions in percent of its length; reversed when the first is the greater.
std::vector<WKSPoint> PartOf(const cov::Arc& arc, double from, double to) {
    if (arc.points.size() < 2)
        return {};
    // `along[k]` is the distance from the arc's start to vertex k: points (0,0), (30,0) and
    // (100,0) give 0, 30, 100.
    std::vector<double> along{0};
    for (size_t k = 1; k < arc.points.size(); ++k)
        along.push_back(along.back() +
                        std::hypot(arc.points[k].x - arc.points[k - 1].x, arc.points[k].y - arc.points[k - 1].y));
    const double length = along.back();
    // A vertex where the part ends, but for rounding, is its end.
    const double near = 1e-9 * length;
    const auto at = [&](double percent) {
        const double distance = std::clamp(percent, 0.0, 100.0) / 100 * length;
        // The first vertex beyond the distance. As `along` starts with 0 and the distance is not
        // negative, k is at least 1 and `k - 1` is a valid vertex. At 100 percent, or in an arc of
        // no length, no vertex lies beyond and the last point is returned.
        const size_t k = std::ranges::upper_bound(along, distance) - along.begin();
        // Returning the stored vertex rather than a computed point matters to `AddRouteTables`,
        // which joins sections only where their end points are exactly equal.
        if (k >= along.size() || along[k] - distance <= near)
            return arc.points[std::min(k, along.size() - 1)];
        if (distance - along[k - 1] <= near)
            return arc.points[k - 1];
        // On an arc with vertices at 0, 30 and 100, 50 percent is distance 50: k is 2 and the
        // share (50 - 30) / (100 - 30), about 0.29 of the way from the second vertex to the third.
        const double share = (distance - along[k - 1]) / (along[k] - along[k - 1]);
        return arc.points[k - 1] + (arc.points[k] - arc.points[k - 1]) * share;
    };
    const double low = std::min(from, to), high = std::max(from, to);
    std::vector<WKSPoint> part{at(low)};
    for (size_t k = 1; k + 1 < arc.points.size(); ++k) {
        // Takes the vertices strictly between the ends, kept off them by `near` so that an end
        // that is itself a vertex does not appear twice. From 20 to 80 percent of the arc 0, 30,
        // 100 the part is 20, 30, 80.
        if (along[k] > low / 100 * length + near && along[k] < high / 100 * length - near)
            part.push_back(arc.points[k]);
    }
    part.push_back(at(high));
    // The part was built from low to high whatever its direction, so from 80 to 20 percent it is
    // turned round to 80, 30, 20.
    if (from > to)
        std::ranges::reverse(part);
    return part;
}

void AddRouteTables(OwnTables& own, const cov::Contents& contents, const cov::RouteSystem& system,
                    const SpatialReference& reference) {
    using enum FieldType;
    const String upper = ToUpper(system.name);
    const Fields numbers = {{.name = upper + "#", .type = Integer}, {.name = upper + "-ID", .type = Integer}};
    OwnTable sections{.name = "section." + system.name,
                      .schema = SchemaOf(GeometryType::Polyline, reference,
                                         {{.name = "ROUTELINK#", .type = Integer},
                                          {.name = "ARCLINK#", .type = Integer},
                                          {.name = "F-MEAS", .type = Double},
                                          {.name = "T-MEAS", .type = Double},
                                          {.name = "F-POS", .type = Double},
                                          {.name = "T-POS", .type = Double},
                                          numbers[0],
                                          numbers[1]},
                                         {})};
    std::vector<std::vector<std::pair<double, std::vector<WKSPoint>>>> partsOf(system.routes.size());
    for (size_t i = 0; i < system.sections.size(); ++i) {
        const cov::Section& section = system.sections[i];
        std::vector<WKSPoint> part;
        // Arc numbers count from 1, so arc 3 is `arcs[2]`. A section that names an arc out of
        // range keeps its row, with an empty shape, so that the rows stay in step with the section
        // numbers.
        if (section.arc >= 1 && section.arc <= std::ssize(contents.arcs))
            part = PartOf(contents.arcs[section.arc - 1], section.fromPosition, section.toPosition);
        const auto number = static_cast<int64_t>(i + 1);
        sections.rows.push_back(RowOf(i, part.size() >= 2 ? kessaline::Geometry::Line(part) : kessaline::Geometry(),
                                      {int64_t{section.route}, int64_t{section.arc}, section.fromMeasure,
                                       section.toMeasure, section.fromPosition, section.toPosition, number, number},
                                      {}, sections.schema));
        // The part is moved away here, after `RowOf` has been given the section's shape made from
        // it. The lesser measure is the key, so a section whose measures run down is placed by its
        // lower end.
        if (section.route >= 1 && section.route <= std::ssize(partsOf) && part.size() >= 2)
            partsOf[section.route - 1].emplace_back(std::min(section.fromMeasure, section.toMeasure), std::move(part));
    }
    OwnTable routes{.name = "route." + system.name,
                    .schema = SchemaOf(GeometryType::Polyline, reference, numbers, system.attributes)};
    for (size_t i = 0; i < system.routes.size(); ++i) {
        std::ranges::stable_sort(partsOf[i], {}, &std::pair<double, std::vector<WKSPoint>>::first);
        // Sections that meet make one path; a gap starts another.
        std::vector<std::vector<WKSPoint>> paths;
        for (auto& [measure, part] : partsOf[i]) {
            // The shared point is taken once: 0, 30 followed by 30, 100 becomes 0, 30, 100. Only
            // the end of the last path is compared, so the order made by the sort decides what
            // joins.
            if (!paths.empty() && paths.back().back() == part.front())
                paths.back().insert(paths.back().end(), part.begin() + 1, part.end());
            else
                paths.push_back(std::move(part));
        }
        kessaline::Geometry shape = paths.empty() ? kessaline::Geometry() : kessaline::Geometry(GeometryType::Polyline);
        for (const std::vector<WKSPoint>& path : paths)
            shape.Append(kessaline::Geometry::Line(path));
        routes.rows.push_back(RowOf(i, std::move(shape), {static_cast<int64_t>(i + 1), int64_t{system.routes[i]}},
                                    system.attributes, routes.schema));
    }
    own.tables.push_back(std::move(routes));
    own.tables.push_back(std::move(sections));
}

void AddNodeTable(OwnTables& own, const cov::Contents& contents, const String& cover,
                  const SpatialReference& reference) {
    using enum FieldType;
    // Nodes have no coordinates of their own in `Contents`; a node's place is that of the first
    // arc end found to name it, and it gets an empty shape when none does.
    std::vector<std::optional<WKSPoint>> at(contents.nodes.size());
    for (const cov::Arc& arc : contents.arcs) {
        if (arc.points.empty())
            continue;
        for (const auto& [node, point] :
             {std::pair(arc.fromNode, &arc.points.front()), std::pair(arc.toNode, &arc.points.back())}) {
            if (node >= 1 && node <= std::ssize(at) && !at[node - 1])
                at[node - 1] = *point;
        }
    }
    OwnTable nodes{.name = "node",
                   .schema = SchemaOf(GeometryType::Point, reference,
                                      {{.name = "ARC#", .type = Integer},
                                       {.name = cover + "#", .type = Integer},
                                       {.name = cover + "-ID", .type = Integer}},
                                      contents.nodeAttributes)};
    for (size_t i = 0; i < contents.nodes.size(); ++i)
        nodes.rows.push_back(
            RowOf(i, at[i] ? kessaline::Geometry::Point(*at[i]) : kessaline::Geometry(),
                  {int64_t{contents.nodes[i].arc}, static_cast<int64_t>(i + 1), int64_t{contents.nodes[i].userId}},
                  contents.nodeAttributes, nodes.schema));
    own.tables.push_back(std::move(nodes));
}

std::shared_ptr<const OwnTables> ReadOwnTables(const String& path) {
    auto own = std::make_shared<OwnTables>();
    // Taken before the reading: a file that changes meanwhile leaves the older stamp here, so the
    // next `Current` sees a difference and reads again. Taken afterwards, the stamp would hide
    // that change.
    own->stamp = cov::CoverageStamp(path.c_str());
    cov::Contents contents = cov::ReadCoverage(path.c_str());
    SpatialReference reference;
    if (!contents.projection.empty()) {
        // A projection that cannot be parsed leaves the reference at its default, and the tables
        // still open.
        try {
            reference = SpatialReference::Parse(contents.projection);
        } catch (const Error&) {
        }
    }
    for (const cov::TextSubclass& subclass : contents.texts)
        own->tables.push_back(TextTable(subclass, reference));
    for (const cov::RouteSystem& system : contents.routes)
        AddRouteTables(*own, contents, system, reference);
    if (!contents.nodes.empty())
        AddNodeTable(*own, contents, ToUpper(fs::path(path.c_str()).filename().string()), reference);
    return own;
}

class CoverageWorkspace;

// Keeps the workspace alive and holds no rows or index, as a new snapshot may place its table
// elsewhere or have lost it.
class OwnCoverageTable final : public Table {
public:
    OwnCoverageTable(std::shared_ptr<CoverageWorkspace> workspace, String name)
        : m_workspace(std::move(workspace)), m_name(std::move(name)) {}

    String Name() const override { return m_name; }
    String Path() const override;
    WorkspacePtr GetWorkspace() const override;
    const TableSchema& Schema() const override;
    DataFormat Format() const override { return DataFormat::Coverage; }

private:
    CursorPtr Scan(const ScanRequest& request) const override;
    std::optional<int64_t> StoredRowCount() const override;
    /// Its place among the tables as they are now; throws when the coverage has lost it.
    size_t Index() const;

    std::shared_ptr<CoverageWorkspace> m_workspace;
    String m_name;
};

/// GDAL's tables of the coverage, and ours.
class CoverageWorkspace final : public Workspace {
public:
    // `gdal` may be null, when GDAL could not open the coverage; `own` may not, as `Current` reads
    // its stamp.
    CoverageWorkspace(const String& path, WorkspacePtr gdal, std::shared_ptr<const OwnTables> own)
        : m_path(path), m_gdal(std::move(gdal)), m_own(std::move(own)) {}

    String Path() const override { return m_path; }
    DataFormat Format() const override { return DataFormat::Coverage; }
    bool IsWritable() const override { return false; }

    std::vector<DatasetEntry> List() override {
        std::vector<DatasetEntry> entries = m_gdal ? m_gdal->List() : std::vector<DatasetEntry>();
        for (const OwnTable& table : Current()->tables)
            entries.push_back({table.name, &DatasetKind::FeatureClass});
        return entries;
    }

    std::optional<DatasetEntry> Find(StringView name) override {
        // Our tables are asked first, so a name that GDAL has too leads to ours.
        if (const OwnTable* table = FindOwn(name))
            return DatasetEntry{table->name, &DatasetKind::FeatureClass};
        return m_gdal ? m_gdal->Find(name) : std::nullopt;
    }

    TablePtr OpenTable(StringView name) override {
        if (const OwnTable* table = FindOwn(name)) {
            // The table gets the name as the snapshot spells it, not as the caller wrote it:
            // `FindOwn` ignores case, but `Index` compares exactly. `shared_from_this` needs a
            // workspace held by a `shared_ptr`, as `OpenCoverage` makes it.
            return m_tables.Get(table->name, [&] {
                return std::make_shared<OwnCoverageTable>(
                    std::static_pointer_cast<CoverageWorkspace>(shared_from_this()), table->name);
            });
        }
        if (!m_gdal)
            throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", m_path, name)));
        return m_gdal->OpenTable(name);
    }

    std::unique_ptr<StagedTable> Stage(StringView, const TableSchema&, std::span<const TableIndex>) override {
        throw Error(msg::NotEditable(m_path));
    }
    void Delete(StringView) override { throw Error(msg::NotEditable(m_path)); }
    void Rename(StringView, StringView) override { throw Error(msg::NotEditable(m_path)); }

    /// Our tables as they are now: read again when another program has changed the coverage.
    std::shared_ptr<const OwnTables> Current() {
        // The stamp takes in the files of the coverage and of the info folder, so this walks both
        // at each call. The former snapshot lives on with those who hold it.
        if (cov::CoverageStamp(m_path.c_str()) != m_own->stamp)
            m_own = ReadOwnTables(m_path);
        return m_own;
    }

    const OwnTable* FindOwn(StringView name) {
        // The pointer returned leads into the snapshot that `m_own` holds, and is good until a
        // later `Current` replaces that one.
        const std::shared_ptr<const OwnTables> own = Current();
        const auto found =
            std::ranges::find_if(own->tables, [&](const OwnTable& t) { return EqualsNoCase(t.name, name); });
        return found == own->tables.end() ? nullptr : &*found;
    }

private:
    String m_path;
    WorkspacePtr m_gdal;
    std::shared_ptr<const OwnTables> m_own;
    OpenObjects<OwnCoverageTable> m_tables;
};

String OwnCoverageTable::Path() const {
    return m_workspace->Path() + '/' + m_name;
}

WorkspacePtr OwnCoverageTable::GetWorkspace() const {
    return m_workspace;
}

size_t OwnCoverageTable::Index() const {
    const std::vector<OwnTable>& tables = m_workspace->Current()->tables;
    const auto found = std::ranges::find(tables, m_name, &OwnTable::name);
    if (found == tables.end())
        throw Error(msg::DatasetNotFound(Path()));
    return static_cast<size_t>(found - tables.begin());
}

const TableSchema& OwnCoverageTable::Schema() const {
    return m_workspace->Current()->tables[Index()].schema;
}

CursorPtr OwnCoverageTable::Scan(const ScanRequest& request) const {
    const size_t index = Index();
    std::shared_ptr<const OwnTables> own = m_workspace->Current();
    const std::vector<Row>& rows = own->tables[index].rows;
    // `rows` refers into the snapshot, which the cursor is handed together with it so that the
    // rows can outlast a replacement in the workspace. Moving the pointer leaves the rows where
    // they are.
    return std::make_unique<HeldRowsCursor>(std::move(own), rows, request);
}

std::optional<int64_t> OwnCoverageTable::StoredRowCount() const {
    return std::ssize(m_workspace->Current()->tables[Index()].rows);
}

WorkspacePtr OpenCoverage(const String& path) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(path.c_str(), ignored))
        return Gdal().OpenCoverage(path);
    // Comes before the reading, which would otherwise meet the files of a change that a killed
    // writer left half made.
    coverage::RecoverCoverageWrites(path.c_str());
    std::shared_ptr<const OwnTables> own = ReadOwnTables(path);
    WorkspacePtr gdal;
    try {
        gdal = Gdal().OpenCoverage(path);
    } catch (const Error&) {
        // A coverage of annotation alone is one that GDAL does not open.
        if (own->tables.empty())
            throw;
    }
    return std::make_shared<CoverageWorkspace>(path, std::move(gdal), std::move(own));
}

/// Whether the folder that holds `folder` has an info folder with its listing, as that of a coverage has. The catalogue
/// asks it of every folder of every path that it reads, so it is asked of the text as it stands.
bool HasInfoBeside(const String& folder) {
    // "/data/roads" gives "/data/info/arc.dir" and "/roads" gives "/info/arc.dir"; a bare "roads"
    // is looked up from the current directory.
    const size_t slash = folder.rfind('/');
    const String listing = slash == String::npos ? String("info/arc.dir")
                           : slash == 0          ? String("/info/arc.dir")
                                                 : folder.substr(0, slash) + "/info/arc.dir";
    struct stat found {};
    return stat(listing.c_str(), &found) == 0 && S_ISREG(found.st_mode);
}

}  // namespace

WorkspaceFactory CoverageWorkspaceFactory() {
    return {.format = DataFormat::Coverage,
            .isContainer =
                [](const String& path, StringView extension) {
                    std::error_code ignored;
                    return extension == "e00" && std::filesystem::is_regular_file(path, ignored);
                },
            .isPlainContainer = [](const String& path) { return HasInfoBeside(path) && coverage::IsCoverage(path); },
            .open = OpenCoverage};
}

}  // namespace kessaline
