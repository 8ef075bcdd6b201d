#include "workloads.h"

#include <algorithm>
#include <functional>
#include <numbers>

#include "host/data/raster/tiling_scheme.h"
#include "inputs.h"

namespace kessaline::bench {
namespace {

constexpr StringView c_points = "points.gpkg", c_sites = "sites.gpkg", c_circle = "circle.gpkg", c_lines = "lines.gpkg",
                     c_links = "links.gpkg", c_parcels = "parcels.gpkg", c_mosaic = "mosaic.gpkg",
                     c_coast = "coast.gpkg", c_plots = "plots.gpkg", c_corridors = "corridors.gpkg",
                     c_footprints = "footprints.gpkg";

constexpr StringView c_projectByOgr = "ogr2ogr, project lines", c_readWhole = "Read a whole class ten times";

String Tool(StringView words) {
    return Format("kessaline --quiet {}", words);
}

/// `command` on one core, the first that the bench may use: a peer that computes on one thread beside ours, with no
/// thread of either on another core.
String OnOneCore(StringView command) {
    return Format("taskset -c \"$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')\" {}", command);
}

/// Several tool calls in one session.
String Script(const StringArray& lines) {
    return Format("kessaline --quiet --overwrite run - <<'END'\n{}\nEND", Join(lines, "\n"));
}

/// Both sides of the comparison pay for making the selection.
String ReadTenTimes(StringView table) {
    StringArray lines{"MakeFeatureLayer points.gpkg half", "SelectLayerByAttribute half NEW_SELECTION 'amount < 500'"};
    lines.resize(12, Format("SummaryStatistics {} out.gpkg 'amount SUM'", table));
    return Script(lines);
}

Expectation Exactly(StringView total, double value) {
    return {total, value, value};
}

/// Exactly `value` at scale 1, and as many times more as the scale at another, give or take `slack` of it.
Expectation Grows(StringView total, double value, double slack = 0) {
    return {.total = total, .low = value, .high = value, .growthSlack = slack};
}

Expectation Same(StringView total, StringView input) {
    return {total, 1, 1, total, input};
}

/// For a total that is known only as a share of another, within a few percent, because the data are random.
Expectation About(StringView total, double share, StringView inputTotal, StringView input) {
    return {total, share * 0.96, share * 1.04, inputTotal, input};
}

/// Each as a statement of psql's command line.
String Sets(const StringArray& settings) {
    String sets;
    for (const String& setting : settings)
        sets += Format(" -c 'SET {}'", setting);
    return sets;
}

/// PostGIS with its data already loaded and indexed, which the untimed preparation does: the SQL alone, against our
/// whole process. `tables` are inputs, as "<name>.gpkg". Where `indexed`, the result gets the spatial index that ours
/// has. Where `workers`, the query may take a parallel plan of that many workers beside the leader, whatever the
/// planner would judge of the tables' size; else it takes a serial plan, where the server's default would let the
/// planner add two workers to a large enough scan. `settings` are further "name = value" for the session, as those
/// that steer the planner to its fastest plan. Its compiler of expressions is off: for these statements it spends more
/// in compiling than it gains (a third of a second of the Project row's 0.4).
Peer InPostGis(StringView tables, StringView query, bool indexed = false, int workers = 0, StringArray settings = {}) {
    if (std::ranges::find(settings, "jit = off") == settings.end())
        settings.insert(settings.begin(), "jit = off");
    StringArray loads;
    for (const String& table : Split(tables, ' '))
        loads.push_back(Format("ogr2ogr -f PostgreSQL PG: {0}.gpkg -nln {0} -lco GEOMETRY_NAME=geom -lco FID=fid "
                               "-lco SPATIAL_INDEX=GIST -overwrite",
                               table));
    loads.emplace_back("psql -q -c 'VACUUM ANALYZE'");
    return {.program = "psql",
            .command = Format("psql -q -v ON_ERROR_STOP=1 -c 'DROP TABLE IF EXISTS peer'{}{} -c '{}'{}",
                              workers ? Format(" -c 'SET max_parallel_workers_per_gather = {}' -c 'SET "
                                               "parallel_setup_cost = 0' -c 'SET parallel_tuple_cost = 0' -c 'SET "
                                               "min_parallel_table_scan_size = 0'",
                                               workers)
                                      : String(" -c 'SET max_parallel_workers_per_gather = 0'"),
                              Sets(settings), Format("CREATE TABLE peer AS {}", query),
                              indexed ? " -c 'CREATE INDEX ON peer USING GIST (geom)'" : ""),
            .prepare = Join(loads, " && "),
            .result = "db.brv/peer"};
}

Limits Streaming(double units = 0) {
    return {.units = units, .mebibytes = 150, .streams = true};
}

/// Of a tool that streams as it changes much of an existing .gpkg.
Limits StreamingChange() {
    Limits limits = Streaming();
    limits.keepsItsChange = true;
    return limits;
}

/// The workers of PostGIS's widest parallel plan, as many as its server starts, beside the leader.
constexpr int c_planWorkers = 7;

/// `serial`, whose peer races PostGIS's serial plan, on the cores of its widest parallel plan instead, raced beside
/// that: `peer` makes the peer's statement of so many workers. A row for each workload whose parallel plan is faster.
Workload BesideParallelPlan(StringView name, Workload serial, const std::function<Peer(int workers)>& peer) {
    serial.name = name;
    serial.command += Format(" --env=parallelProcessingFactor={}", c_planWorkers + 1);
    serial.limits = {.mebibytes = serial.limits.mebibytes, .streams = serial.limits.streams};
    serial.peer = peer(c_planWorkers);
    return serial;
}

/// PostGIS's count, for each row of `target`, of the rows of `join` whose shapes meet its own, as Spatial Join's
/// "Join_Count": a point within the tolerance of a border between two polygons joins both here, and one or none in
/// PostGIS, which knows no tolerance, a few in a million.
std::function<Peer(int workers)> CountedInPostGis(StringView target, StringView join) {
    return [=](int workers) {
        Peer peer = InPostGis(Format("{} {}", target, join),
                              Format("SELECT t.fid, t.geom, count(j.fid) AS \"Join_Count\" FROM {} t LEFT JOIN {} j "
                                     "ON ST_Intersects(j.geom, t.geom) GROUP BY t.fid",
                                     target, join),
                              false, workers);
        peer.agreement = 2e-5;
        return peer;
    };
}

/// PostGIS's Project of `table`, with the attributes and the spatial index that ours has.
std::function<Peer(int workers)> ProjectedInPostGis(StringView table, int epsg) {
    return [=](int workers) {
        return InPostGis(table,
                         Format("SELECT fid, class, name, amount, ST_Transform(geom, {}) AS geom FROM {}", epsg, table),
                         true, workers);
    };
}

std::vector<Workload> Yardsticks() {
    return {
        {c_unit, "ogr2ogr -lco SPATIAL_INDEX=NO out.gpkg points.gpkg", {Same("rows", c_points)}},
        {c_projectByOgr, "ogr2ogr -t_srs EPSG:32632 out.gpkg lines.gpkg", {Same("vertices", c_lines)}},
        {"ogrinfo, start-up", "ogrinfo --version"},
        {"Start-up", "kessaline help AddField", {}, {.timesRival = 1, .rival = "ogrinfo, start-up"}},
    };
}

std::vector<Workload> Copying() {
    const std::vector allPoints{Same("rows", c_points), Same("amount", c_points)};
    const auto lines = ProjectedInPostGis("lines", 32632), mercator = ProjectedInPostGis("lines", 3857),
               parcels = ProjectedInPostGis("parcels", 32632);
    const Workload project{.name = "Project",
                           .command = Tool("Project lines.gpkg out.gpkg EPSG:32632"),
                           .expected = {Same("vertices", c_lines), About("length", 1, "length", c_lines)},
                           .limits = {.units = 0.25, .mebibytes = 200, .timesRival = 0.4, .rival = c_projectByOgr},
                           .peer = lines(0)};
    const Workload projectMercator{.name = "Project into Web Mercator",
                                   .command = Tool("Project lines.gpkg out.gpkg EPSG:3857"),
                                   .expected = {Same("vertices", c_lines)},
                                   .limits = {.units = 0.25, .mebibytes = 200},
                                   .peer = mercator(0)};
    // Each polygon is checked for folds that the projection may have made.
    const Workload projectPolygons{.name = "Project, polygons",
                                   .command = Tool("Project parcels.gpkg out.gpkg EPSG:32632"),
                                   .expected = {Same("vertices", c_parcels), About("area", 1, "area", c_parcels)},
                                   .limits = {.units = 0.5, .mebibytes = 200},
                                   .peer = parcels(0)};
    return {
        {.name = "Copy Features",
         .command = Tool("CopyFeatures points.gpkg out.gpkg"),
         .expected = allPoints,
         .limits = Streaming(1.5),
         .peer = {.program = "ogr2ogr", .command = "ogr2ogr -f GPKG peer.gpkg points.gpkg -nln points"}},
        {.name = "Copy Rows",
         .command = Tool("CopyRows points.gpkg out.gpkg"),
         .expected = allPoints,
         .limits = Streaming(1.5),
         .peer = {.program = "ogr2ogr", .command = "ogr2ogr -f GPKG peer.gpkg points.gpkg -nlt NONE -nln points"}},
        // Each point beside itself, by its name, which the peer's SQL finds by the index that SQLite makes for it.
        {.name = "Add Join then Copy Rows",
         .command = Script(
             {"MakeTableView points.gpkg view", "AddJoin view name points.gpkg name", "CopyRows view out.gpkg/points"}),
         .expected = {Same("rows", c_points), {"points_1_amount", 1, 1, "amount", c_points}},
         // The join keeps the keys and values of the table joined, which grow with it.
         .limits = {.units = 1.5, .mebibytes = 70},
         .peer = {.program = "ogr2ogr",
                  .command = "ogr2ogr -f GPKG peer.gpkg points.gpkg -nln points -nlt NONE -sql 'SELECT p.class AS "
                             "points_class, p.name AS points_name, p.amount AS points_amount, j.OBJECTID AS "
                             "points_1_OBJECTID, j.class AS points_1_class, j.name AS points_1_name, j.amount AS "
                             "points_1_amount FROM points AS p LEFT JOIN points AS j ON j.name = p.name ORDER BY "
                             "p.OBJECTID'"}},
        {"Merge",
         Tool("Merge 'points.gpkg;sites.gpkg' out.gpkg"),
         {{"rows", 1.2, 1.2, "rows", c_points}},
         Streaming(1.8)},
        {"Append",
         Tool("Append points.gpkg out.gpkg"),
         {{"amount", 2, 2, "amount", c_points}},
         StreamingChange(),
         c_points},
        {.name = "Sort",
         .command = Tool("Sort points.gpkg out.gpkg name"),
         .expected = allPoints,
         .limits = Streaming(),
         .peer = {.program = "ogr2ogr",
                  .command = "ogr2ogr -f GPKG peer.gpkg points.gpkg -nln points -sql 'SELECT * FROM points ORDER BY "
                             "name'"}},
        {"Sort, by place", Tool("Sort points.gpkg out.gpkg Shape PEANO"), allPoints, Streaming()},
        {"Check Geometry", Tool("CheckGeometry parcels.gpkg out.gpkg"), {Exactly("rows", 0)}, Streaming()},
        {"Find Identical", Tool("FindIdentical points.gpkg out.gpkg Shape"), {Same("rows", c_points)}},
        project,
        BesideParallelPlan("Project, beside a parallel plan", project, lines),
        projectMercator,
        BesideParallelPlan("Project into Web Mercator, beside a parallel plan", projectMercator, mercator),
        {.name = "Copy Features into another coordinate system",
         .command = Tool("CopyFeatures lines.gpkg out.gpkg --env=outputCoordinateSystem=EPSG:32632"),
         .expected = {Same("vertices", c_lines), About("length", 1, "length", c_lines)},
         .limits = {.units = 0.25, .mebibytes = 200, .timesRival = 0.4, .rival = c_projectByOgr}},
        projectPolygons,
        BesideParallelPlan("Project, polygons, beside a parallel plan", projectPolygons, parcels),
    };
}

std::vector<Workload> Fields() {
    constexpr Limits c_limits{4, 250};
    const Expectation summed{"SUM_amount", 1, 1, "amount", c_points}, timesLength{"amount", 17, 17, "amount", c_points};
    return {
        {"Summary Statistics",
         Tool("SummaryStatistics points.gpkg out.gpkg 'amount SUM;amount STD;name MIN' class"),
         {Exactly("rows", 100), summed},
         c_limits},
        {"Summary Statistics, a case a row",
         Tool("SummaryStatistics points.gpkg out.gpkg 'amount SUM;amount STD;name MIN' name"),
         {Same("rows", c_points), summed},
         c_limits},
        {"Frequency",
         Tool("Frequency points.gpkg out.gpkg class amount"),
         {Exactly("rows", 100), {"FREQUENCY", 1, 1, "rows", c_points}},
         c_limits},
        // The peer joins its copy to itself, by an index of the key as ours keeps one of the join table's keys.
        {.name = "Join Field",
         .command = Tool("JoinField out.gpkg name points.gpkg name amount"),
         .expected = {{"amount_1", 1, 1, "amount", c_points}},
         .limits = {4, 80},
         .edited = c_points,
         .peer = {.program = "ogrinfo",
                  .command = "ogrinfo -q peer.gpkg -sql 'CREATE INDEX peer_name ON points (name)' && ogrinfo -q "
                             "peer.gpkg -sql 'ALTER TABLE points ADD COLUMN amount_1 REAL' && ogrinfo -q peer.gpkg "
                             "-sql 'UPDATE points SET amount_1 = j.amount FROM points AS j WHERE j.name = "
                             "points.name'"}},
        // Of each class the row of the least id stays: 100 of 500,000.
        {.name = "Delete Identical",
         .command = Tool("DeleteIdentical out.gpkg class"),
         .expected = {Exactly("rows", 100)},
         .limits = c_limits,
         .edited = c_points,
         .peer = {.program = "ogrinfo",
                  .command = "ogrinfo -q peer.gpkg -sql 'DELETE FROM points WHERE rowid NOT IN (SELECT min(rowid) FROM "
                             "points GROUP BY class)'"}},
        // One UPDATE of the same rows, the SQL's own functions doing the calculation; through GDAL, which gives the
        // SQL the functions that the triggers of a .gpkg call.
        {.name = "Calculate Field, VB",
         .command = Tool("CalculateField out.gpkg amount '[amount] * Len(UCase([name]))'"),
         .expected = {timesLength},
         .limits = c_limits,
         .edited = c_points,
         .peer = {.program = "ogrinfo",
                  .command = "ogrinfo -q peer.gpkg -sql 'UPDATE points SET amount = amount * length(upper(name))'"}},
        {.name = "Calculate Field, Python",
         .command = Tool("CalculateField out.gpkg amount '!amount! * len(!name!.upper())' PYTHON"),
         .expected = {timesLength},
         .limits = c_limits,
         .edited = c_points,
         .peer = {.program = "ogrinfo",
                  .command = "ogrinfo -q peer.gpkg -sql 'UPDATE points SET amount = amount * length(upper(name))'"}},
        // A function of choices, as users write one, against SQL's CASE.
        {.name = "Calculate Field, Python code block",
         .command = Tool("CalculateField out.gpkg amount 'f(!amount!)' PYTHON_9.3 "
                         "\"$(printf 'def f(a):\\n    if a is None:\\n        return None\\n    elif a >= 0:\\n"
                         "        return a * 3\\n    else:\\n        return -a')\""),
         .expected = {{"amount", 3, 3, "amount", c_points}},
         .limits = c_limits,
         .edited = c_points,
         .peer = {.program = "ogrinfo",
                  .command = "ogrinfo -q peer.gpkg -sql 'UPDATE points SET amount = CASE WHEN amount IS NULL THEN NULL "
                             "WHEN amount >= 0 THEN amount * 3 ELSE -amount END'"}},
    };
}

std::vector<Workload> Selections() {
    return {
        {"Select Layer By Location",
         Script({"MakeFeatureLayer points.gpkg chosen", "SelectLayerByLocation chosen INTERSECT zones.gpkg",
                 "SummaryStatistics chosen out.gpkg 'amount SUM'"}),
         {{"SUM_amount", 1, 1, "amount", c_points}},
         {.units = 2}},
        {.name = "Select Layer By Attribute, a twentieth copied",
         .command = Script({"MakeFeatureLayer points.gpkg chosen",
                            "SelectLayerByAttribute chosen NEW_SELECTION 'amount < 100 AND class >= 50'",
                            "CopyFeatures chosen out.gpkg"}),
         .expected = {About("rows", 0.05, "rows", c_points)},
         .peer = {.program = "ogr2ogr",
                  .command = "ogr2ogr -f GPKG peer.gpkg points.gpkg -where 'amount < 100 AND class >= 50'"}},
        {c_readWhole, ReadTenTimes(c_points), {{"FREQUENCY", 1, 1, "rows", c_points}}},
        {"Read a selected half ten times",
         ReadTenTimes("half"),
         {About("FREQUENCY", 0.5, "rows", c_points)},
         {.timesRival = 1, .rival = c_readWhole}},
    };
}

std::vector<Workload> Overlays() {
    // Random tessellations of m and n cells cut each other into m + n + 8 / pi * sqrt(m * n) pieces.
    const Expectation wholeSquare = Same("area", c_parcels), pieces = About("rows", 2.33, "rows", c_parcels);
    return {
        {"Intersect", Tool("Intersect 'parcels.gpkg;zones.gpkg' out.gpkg"), {wholeSquare, pieces}, {4, 500}},
        {"Union", Tool("Union 'parcels.gpkg;zones.gpkg' out.gpkg"), {wholeSquare, pieces}, {4.5, 500}},
        {"Dissolve", Tool("Dissolve parcels.gpkg out.gpkg class"), {wholeSquare, Exactly("rows", 100)}, {1, 500}},
        {"Dissolve, scattered groups",
         Tool("Dissolve mosaic.gpkg out.gpkg class"),
         {Same("area", c_mosaic), Exactly("rows", 100)},
         {1, 500}},
        {"Clip, by a long coast", Tool("Clip parcels.gpkg coast.gpkg out.gpkg"), {Same("area", c_coast)}},
        {"Polygon Neighbors", Tool("PolygonNeighbors parcels.gpkg out.gpkg"), {About("rows", 5.9, "rows", c_parcels)}},
        {"Tabulate Intersection",
         Tool("TabulateIntersection zones.gpkg class parcels.gpkg out.gpkg class amount"),
         {Same("amount", c_parcels)}},
        {"Polygon To Line", Tool("PolygonToLine parcels.gpkg out.gpkg"), {About("length", 0.5, "length", c_parcels)}},
        {"Feature To Line", Tool("FeatureToLine lines.gpkg out.gpkg"), {Same("length", c_lines)}},
        {"Feature To Polygon", Tool("FeatureToPolygon parcels.gpkg out.gpkg"), {wholeSquare, Same("rows", c_parcels)}},
        {"Eliminate",
         Script({"MakeFeatureLayer parcels.gpkg fifth", "SelectLayerByAttribute fifth NEW_SELECTION 'amount < 200'",
                 "Eliminate fifth out.gpkg"}),
         {wholeSquare, About("rows", 0.8, "rows", c_parcels)}},
    };
}

/// The pieces into which the counties and the map sheets cut each other.
constexpr double c_detailedPieces = 42'172;

/// The 11,700 counties of some thousand vertices and the 7,310 map sheets of six hundred over the same square, 15.6
/// million vertices in all, as real boundaries have them, where most edges meet no other.
/// Spatial Join of the coast's one row to the cells that stand in `relation` to it, raced with PostGIS's count of the
/// cells for which `test(coast, cell)` holds.
Workload CoastJoin(StringView name, StringView relation, StringView test) {
    return {
        .name = name,
        .command =
            Tool(Format("SpatialJoin coast.gpkg parcels.gpkg out.gpkg JOIN_ONE_TO_ONE KEEP_ALL '#' {}", relation)),
        .expected = {Exactly("rows", 1)},
        .limits = {.mebibytes = 400},
        .canGrow = false,
        .peer = InPostGis("coast parcels", Format("SELECT c.fid, c.geom, count(p.fid) AS \"Join_Count\" FROM coast c "
                                                  "LEFT JOIN parcels p ON {}(c.geom, p.geom) GROUP BY c.fid",
                                                  test))};
}

std::vector<Workload> DetailedOverlays() {
    const auto sitesInCounties = CountedInPostGis("sites", "counties");
    const Workload sitesToCounties{.name = "Spatial Join, points to detailed polygons",
                                   .command = Tool("SpatialJoin sites.gpkg counties.gpkg out.gpkg"),
                                   .expected = {Same("rows", c_sites), {"Join_Count", 1, 1.001, "rows", c_sites}},
                                   .limits = {.mebibytes = 110},
                                   .canGrow = false,
                                   .peer = sitesInCounties(0)};
    constexpr StringView c_counties = "counties.gpkg";
    const Expectation wholeSquare = Same("area", c_counties);
    // Pieces of lower dimension, where a county only touches a sheet, are no part of an intersection of areas.
    const StringView pieces = "SELECT * FROM (SELECT c.fid AS \"FID_counties\", c.class, c.name, c.amount, "
                              "q.fid AS \"FID_quadrangles\", q.class AS class_1, q.name AS name_1, "
                              "q.amount AS amount_1, ST_CollectionExtract(ST_Intersection(c.geom, q.geom), 3) AS geom "
                              "FROM counties c JOIN quadrangles q ON ST_Intersects(c.geom, q.geom)) AS p "
                              "WHERE NOT ST_IsEmpty(geom)";
    const Workload intersect{.name = "Intersect, detailed polygons",
                             .command = Tool("Intersect 'counties.gpkg;quadrangles.gpkg' out.gpkg"),
                             .expected = {wholeSquare, Exactly("rows", c_detailedPieces)},
                             // Piece by piece of the plane: a few pieces' graphs at once, not the whole one's 900.
                             .limits = {.mebibytes = 300},
                             .canGrow = false,
                             .peer = InPostGis("counties quadrangles", pieces, true)};
    return {
        intersect,
        BesideParallelPlan("Intersect, detailed polygons, beside a parallel plan", intersect,
                           [&](int workers) { return InPostGis("counties quadrangles", pieces, true, workers); }),
        // On the cores of PostGIS's parallel plan: two workers and the leader.
        {.name = "Intersect, detailed polygons on three threads, beside a parallel plan",
         .command = Tool("Intersect 'counties.gpkg;quadrangles.gpkg' out.gpkg --env=parallelProcessingFactor=3"),
         .expected = {wholeSquare, Exactly("rows", c_detailedPieces)},
         .limits = {.mebibytes = 300},
         .canGrow = false,
         .peer = InPostGis("counties quadrangles", pieces, true, 2)},
        {.name = "Union, detailed polygons",
         .command = Tool("Union 'counties.gpkg;quadrangles.gpkg' out.gpkg"),
         .expected = {wholeSquare, Exactly("rows", c_detailedPieces)},
         .limits = {.mebibytes = 1100},
         .canGrow = false},
        {.name = "Clip, detailed polygons",
         .command = Tool("Clip counties.gpkg quadrangles.gpkg out.gpkg"),
         .expected = {wholeSquare, Same("rows", c_counties)},
         // Piece by piece of the plane, as Intersect.
         .limits = {.mebibytes = 300},
         .canGrow = false},
        {.name = "Identity, detailed polygons",
         .command = Tool("Identity counties.gpkg quadrangles.gpkg out.gpkg"),
         .expected = {wholeSquare, Exactly("rows", c_detailedPieces)},
         .limits = {.mebibytes = 300},
         .canGrow = false},
        CoastJoin("Spatial Join CONTAINS, cells in a coast of a million vertices", "CONTAINS", "ST_Contains"),
        CoastJoin("Spatial Join INTERSECT, cells in a coast of a million vertices", "INTERSECT", "ST_Intersects"),
        // No cell holds the coast: PostGIS's index of the cells rules out every one by its box.
        CoastJoin("Spatial Join WITHIN, a coast of a million vertices in cells", "WITHIN", "ST_Within"),
        // On the cores of PostGIS's parallel plan: seven workers and the leader, as many as its server starts. The
        // planner takes the parallel plan only where the cells are scanned and the coast is joined to each, without
        // an index; the join of the coast's own row then counts what the workers found.
        {.name = "Spatial Join CONTAINS, cells in a coast of a million vertices, beside a parallel plan",
         .command = Tool("SpatialJoin coast.gpkg parcels.gpkg out.gpkg JOIN_ONE_TO_ONE KEEP_ALL '#' CONTAINS "
                         "--env=parallelProcessingFactor=8"),
         .expected = {Exactly("rows", 1)},
         .limits = {.mebibytes = 400},
         .canGrow = false,
         .peer = InPostGis("coast parcels",
                           "SELECT c.fid, c.geom, coalesce(j.n, 0) AS \"Join_Count\" FROM coast c LEFT JOIN "
                           "(SELECT k.fid, count(*) AS n FROM coast k JOIN parcels p ON ST_Contains(k.geom, p.geom) "
                           "GROUP BY k.fid) j ON j.fid = c.fid",
                           false, 7, {"enable_bitmapscan = off", "enable_indexscan = off"})},
        // Most cells cross a boundary, as Thiessen cells round the vertices of boundaries do. On the cores of PostGIS's
        // parallel plan, seven workers and the leader.
        {.name = "Spatial Join CONTAINS, cells in detailed polygons, beside a parallel plan",
         .command = Tool("SpatialJoin counties.gpkg parcels.gpkg out.gpkg JOIN_ONE_TO_ONE KEEP_ALL '#' CONTAINS "
                         "--env=parallelProcessingFactor=8"),
         .expected = {Same("rows", c_counties)},
         .limits = {.mebibytes = 130},
         .canGrow = false,
         .peer = InPostGis("counties parcels",
                           "SELECT c.fid, c.geom, count(p.fid) AS \"Join_Count\" FROM counties c LEFT JOIN parcels p "
                           "ON ST_Contains(c.geom, p.geom) GROUP BY c.fid",
                           false, 7)},
        sitesToCounties,
        BesideParallelPlan("Spatial Join, points to detailed polygons, beside a parallel plan", sitesToCounties,
                           sitesInCounties),
    };
}

std::vector<Workload> Topologies() {
    // Each 50th square overlaps its neighbour, but for the last in a row.
    return {
        {"Validate Topology and export its errors",
         Script({"CreateFeatureDataset work.gpkg land EPSG:32633", "CopyFeatures squares.gpkg work.gpkg/land/squares",
                 "CreateTopology work.gpkg/land checks 0.001",
                 "AddFeatureClassToTopology work.gpkg/land/checks work.gpkg/land/squares",
                 "AddRuleToTopology work.gpkg/land/checks 'Must Not Overlap (Area)' work.gpkg/land/squares",
                 "AddRuleToTopology work.gpkg/land/checks 'Must Not Have Gaps (Area)' work.gpkg/land/squares",
                 "ValidateTopology work.gpkg/land/checks",
                 "ExportTopologyErrors work.gpkg/land/checks work.gpkg/land e",
                 "CopyFeatures work.gpkg/land/e_poly out.gpkg"}),
         {About("rows", 0.02, "rows", "squares.gpkg"), About("area", 0.02 * 10 / 100, "area", "squares.gpkg")},
         {4, 700}},
        // A grid of 224 by 224 nodes, 12,544 of them valves: the other 37,632 get junctions of the network's own.
        {"Create Geometric Network",
         Script({"CreateFeatureDataset work.gpkg water EPSG:32633", "CopyFeatures mains.gpkg work.gpkg/water/mains",
                 "CopyFeatures valves.gpkg work.gpkg/water/valves",
                 "CreateGeometricNetwork work.gpkg/water net 'mains SIMPLE_EDGE NO;valves SIMPLE_JUNCTION NO' 0.01",
                 "CopyFeatures work.gpkg/water/net_Junctions out.gpkg"}),
         {About("rows", 37'632.0 / 99'904, "rows", "mains.gpkg")},
         {4, 600}},
        // Corner to corner, as many links east and north as a side of the grid has: 223 each at scale 1, 70 at 0.1.
        {.name = "Trace Geometric Network, the path between two corners",
         .command = Script({"TraceGeometricNetwork waternet.gpkg/water/net path corners.gpkg FIND_PATH",
                            "CopyFeatures 'path\\mains' out.gpkg"}),
         .expected = {{.total = "rows",
                       .atScale = [](double scale) { return 2.0 * static_cast<double>(GridSideAt(scale) - 1); }}},
         .limits = {1.5, 400},
         .canGrow = false},
    };
}

/// Spatial Join of the points of `points` to the 281 tracts of some hundred vertices each: a row for each tract, with
/// the count of its points, raced with PostGIS's count of each tract's points. The points stream past the tracts, so
/// that the memory stays the same for any number of them.
/// Where `besideParallelPlan` names it, raced beside PostGIS's parallel plan (`BesideParallelPlan`).
Workload PointsToTracts(StringView name, StringView points, StringView besideParallelPlan = {}) {
    const auto peer = CountedInPostGis("tracts", points.substr(0, points.find('.')));
    const Workload serial{.name = name,
                          .command = Tool(Format("SpatialJoin tracts.gpkg {} out.gpkg", points)),
                          // A point on the border of two tracts counts for both.
                          .expected = {Same("rows", "tracts.gpkg"), {"Join_Count", 1, 1.001, "rows", points}},
                          .limits = {.mebibytes = 200, .streams = true},
                          .canGrow = false,
                          .peer = peer(0)};
    return besideParallelPlan.empty() ? serial : BesideParallelPlan(besideParallelPlan, serial, peer);
}

std::vector<Workload> Proximity() {
    const std::vector buffers{Same("rows", c_lines), About("area", 42, "length", c_lines)};
    const std::vector nearest{About("NEAR_DIST", 70.5, "rows", c_sites)};
    constexpr double c_pointsWithin200Meters = std::numbers::pi * 200 * 200 * 500'000 / 1e10;
    const auto pointsInZones = CountedInPostGis("points", "zones");
    const Workload spatialJoin{.name = "Spatial Join",
                               .command = Tool("SpatialJoin points.gpkg zones.gpkg out.gpkg"),
                               .expected = {Same("rows", c_points), {"Join_Count", 1, 1.001, "rows", c_points}},
                               .limits = {0.5, 110},
                               .peer = pointsInZones(0)};
    return {
        {"Buffer", Tool("Buffer lines.gpkg out.gpkg 20"), buffers, {3.5, 400}},
        // What an odd number of turns of the ring surround: some 36,000 faces that touch at points.
        {.name = "Buffer, a ring of 20,000 vertices that crosses itself",
         .command = Tool("Buffer zigzag.gpkg out.gpkg 1"),
         .expected = {Exactly("rows", 1), {"area", 7.0e6, 7.15e6}},
         .limits = {.mebibytes = 600},
         .canGrow = false},
        {"Buffer, geodesic", Tool("Buffer lines.gpkg out.gpkg 20 --method=GEODESIC"), buffers, {0, 400}},
        {.name = "Buffer, all dissolved",
         .command = Tool("Buffer lines.gpkg out.gpkg 20 --dissolve_option=ALL"),
         .expected = {Exactly("rows", 1), About("area", 37.3, "length", c_lines)},
         .canGrow = false,
         // Then the one shape takes more than the gigabyte that a value of a .gpkg can hold.
         .expectedFailure = {.fromScale = 10, .message = "ERROR 088001"}},
        spatialJoin,
        BesideParallelPlan("Spatial Join, beside a parallel plan", spatialJoin, pointsInZones),
        PointsToTracts("Spatial Join, 1 million points to 281 tracts", "points1m.gpkg"),
        PointsToTracts("Spatial Join, 1 million points to 281 tracts", "points1m.gpkg",
                       "Spatial Join, 1 million points to 281 tracts, beside a parallel plan"),
        PointsToTracts("Spatial Join, 5 million points to 281 tracts", "points5m.gpkg"),
        PointsToTracts("Spatial Join, 5 million points to 281 tracts", "points5m.gpkg",
                       "Spatial Join, 5 million points to 281 tracts, beside a parallel plan"),
        PointsToTracts("Spatial Join, 20 million points to 281 tracts", "points20m.gpkg"),
        PointsToTracts("Spatial Join, 20 million points to 281 tracts", "points20m.gpkg",
                       "Spatial Join, 20 million points to 281 tracts, beside a parallel plan"),
        {"Near Table", Tool("NearTable sites.gpkg lines.gpkg out.gpkg"), nearest, {1.3, 400}},
        {"Near Table, geodesic", Tool("NearTable sites.gpkg lines.gpkg out.gpkg --method=GEODESIC"), nearest, {0, 400}},
        {"Near", Tool("Near out.gpkg lines.gpkg"), nearest, {0, 400}, c_sites},
        {"Point Distance",
         Tool("PointDistance sites.gpkg points.gpkg out.gpkg 200"),
         {About("rows", c_pointsWithin200Meters, "rows", c_sites)},
         {0, 400}},
    };
}

std::vector<Workload> Construction() {
    const Expectation wholeLength = Same("length", c_lines);
    return {
        {"Feature To Point", Tool("FeatureToPoint parcels.gpkg out.gpkg"), {Same("rows", c_parcels)}, Streaming()},
        {"Feature Vertices To Points",
         Tool("FeatureVerticesToPoints parcels.gpkg out.gpkg"),
         {About("rows", 1, "vertices", c_parcels)},
         Streaming()},
        {"Densify",
         Tool("Densify out.gpkg DISTANCE 10"),
         {wholeLength, About("vertices", 3.375, "vertices", c_lines)},
         StreamingChange(),
         c_lines},
        {"Dice", Tool("Dice coast.gpkg out.gpkg 1000"), {Same("area", c_coast)}},
        {"Extend Line", Tool("ExtendLine out.gpkg 20"), {{"length", 1.001, 1.07, "length", c_lines}}, {}, c_lines},
        {"Extend Line, without a length",
         Tool("ExtendLine out.gpkg"),
         {{"length", 1.1, 2, "length", c_lines}},
         {},
         c_lines},
        {"Trim Line", Tool("TrimLine out.gpkg 50"), {{"length", 0.9, 0.999, "length", c_lines}}, {}, c_lines},
        {"Unsplit Line",
         Tool("UnsplitLine links.gpkg out.gpkg"),
         {Same("length", c_links), About("rows", 0.2, "rows", c_links)}},
        {"Split Line At Point",
         Tool("SplitLineAtPoint lines.gpkg sites.gpkg out.gpkg 20"),
         {wholeLength, About("rows", 1.22, "rows", c_lines)}},
        {"Create Thiessen Polygons",
         Tool("CreateThiessenPolygons sites.gpkg out.gpkg"),
         {Same("rows", c_sites), About("area", 1.21, "area", c_parcels)}},
        {"Create Thiessen Polygons, on a circle",
         Tool("CreateThiessenPolygons circle.gpkg out.gpkg"),
         {Same("rows", c_circle), About("area", 1.21, "area", c_parcels)}},
    };
}

/// A raster of 8192 by 8192 bytes of 10 m, at scale 1.
constexpr StringView c_big = "big.tif", c_rasterResult = "out.tif", c_rasterPeer = "peer.tif";

/// gdalwarp with the kernel settings of Project Raster: nearest cells, within an eighth of a cell of the exact
/// transformation.
constexpr StringView c_warpAsOurs = "gdalwarp -q -multi -wo NUM_THREADS=ALL_CPUS -r near -et 0.125";
/// Robinson as PROJ defines it, and a rectangle within its world from 77 degrees south to 77 north.
constexpr StringView c_robinson = "+proj=robin +datum=WGS84 +units=m +no_defs",
                     c_robinsonWorld = "-17000000 -8600000 17000000 8600000";

/// "globe.tif" round a pole into a polar stereographic `system`, 6000 km across in cells of 1.5 km, whose mean is
/// `mean` (the heights of the field grow with the latitude).
Workload PolarProjection(StringView name, StringView system, double mean) {
    constexpr StringView c_square = "-3000000 -3000000 3000000 3000000";
    return {
        .name = name,
        .command = Tool(Format("ProjectRaster globe.tif out.tif {} NEAREST 1500 --env=extent='{}'", system, c_square)),
        .expected = {Exactly("cells", 4000.0 * 4000), Exactly("holes", 0), {"mean", mean * 0.995, mean * 1.005}},
        .limits = {.units = 1, .mebibytes = 300},
        .result = c_rasterResult,
        .peer = {
            .program = "gdalwarp",
            .command = Format("{} -t_srs {} -te {} -tr 1500 1500 globe.tif peer.tif", c_warpAsOurs, system, c_square),
            .result = c_rasterPeer,
            .agreement = 1e-3}};
}

/// The `function` ("hillshade", "slope") of "dem.tif" beside gdaldem's, whose cells agree with ours to `agreement`;
/// `oneCore` puts both on one core.
Workload Surface(StringView name, StringView function, double agreement, bool oneCore) {
    const auto on = [&](const String& command) { return oneCore ? OnOneCore(command) : command; };
    return {.name = name,
            .command = on(Tool(Format("GenerateRaster {}.json out.tif 'Raster dem.tif' '#' TIFF", function))),
            .expected = {Same("cells", "dem.tif")},
            // Of the input's tiles, the rows that the windows under way reach: Hillshade 112 MiB and Slope 133 on all
            // threads, where keeping each thread's rows apart held 157 and 172.
            .limits = {.units = 0.5, .mebibytes = 150},
            .result = c_rasterResult,
            .peer = {.program = "gdaldem",
                     .command = on(Format("gdaldem {} -q -compute_edges -co TILED=YES dem.tif peer.tif", function)),
                     .result = c_rasterPeer,
                     .agreement = agreement}};
}

/// The 16 tiles of the mosaic, between separators.
String Tiles(StringView separator) {
    StringArray names;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            names.push_back(Format("tiles/tile_{}{}.tif", row, column));
    }
    return Join(names, separator);
}

/// Adding the 400 tiles to a new mosaic dataset with `options`, raced with gdaltindex followed by `peerMore`.
Workload AddTiles(StringView name, StringView options, StringView peerMore) {
    return {.name = name,
            .command = Script({"CreateMosaicDataset out.gpkg m EPSG:32633",
                               Format("AddRastersToMosaicDataset out.gpkg/m 'Raster Dataset' mosaic400{}", options)}),
            .expected = {{"rows", 1, 1, "rasters", "mosaic400"}},
            .limits = {.units = 1.5, .mebibytes = 200},
            .result = "out.gpkg/m",
            .peer = {.program = "gdaltindex",
                     .command = Format("rm -f peer.gpkg && gdaltindex -f GPKG peer.gpkg mosaic400/t*.tif > /dev/null{}",
                                       peerMore),
                     .result = "peer.gpkg/peer"},
            .prepare = "rm -rf out.gpkg out.gpkg.overviews out.gpkg.cache"};
}

/// Polygon to Raster of the countries' amounts of 32 bits at a cell size in degrees, of `fewest` to `most` cells, raced
/// with gdal_rasterize on the same grid.
Workload CountriesAmounts(StringView name, StringView cellSize, double fewest, double most, Limits limits) {
    return {.name = name,
            .command = Tool(Format("PolygontoRaster world.gpkg amount out.tif CELL_CENTER --cellsize={}", cellSize)),
            .expected = {{"cells", fewest, most}},
            .limits = limits,
            .canGrow = false,
            .result = c_rasterResult,
            .peer = {.program = "gdal_rasterize",
                     .command = Format("gdal_rasterize -q -a amount -tr {0} {0} -ot Int32 -a_nodata -2147483648 "
                                       "world.gpkg peer.tif",
                                       cellSize),
                     .result = c_rasterPeer,
                     .agreement = 1e-2}};
}

std::vector<Workload> Rasters() {
    return {
        // The cell sizes come from the items, read once with their footprints; the boundary is their union, which
        // the peer's second command makes.
        AddTiles("Add 400 tiles to a mosaic dataset, with cell sizes and boundary", "",
                 " && ogr2ogr -append -dialect SQLite -sql 'SELECT ST_Union(geom) AS geom FROM peer' -nln boundary "
                 "peer.gpkg peer.gpkg"),
        AddTiles("Add 400 tiles to a mosaic dataset, footprints alone", " NO_CELL_SIZES NO_BOUNDARY", ""),
        // Each tile shifted from WGS 84 to ED50: the datum transformation is chosen once for the place, and each
        // map projection looked up once, so that the shift costs little beside the footprints.
        {.name = "Add 400 tiles to a mosaic dataset on another datum, footprints alone",
         .command =
             Script({"CreateMosaicDataset out.gpkg m EPSG:23033",
                     "AddRastersToMosaicDataset out.gpkg/m 'Raster Dataset' mosaic400 NO_CELL_SIZES NO_BOUNDARY"}),
         .expected = {{"rows", 1, 1, "rasters", "mosaic400"}},
         .limits = {.units = 1.5,
                    .mebibytes = 200,
                    .timesRival = 3,
                    .rival = "Add 400 tiles to a mosaic dataset, footprints alone"},
         .result = "out.gpkg/m",
         .peer = {.program = "gdaltindex",
                  .command = "rm -f peer.gpkg && gdaltindex -f GPKG -t_srs EPSG:23033 peer.gpkg mosaic400/t*.tif > "
                             "/dev/null",
                  .result = "peer.gpkg/peer"},
         .prepare = "rm -rf out.gpkg out.gpkg.overviews out.gpkg.cache"},
        {.name = "Build Footprints of 100 tiles from their cells (RADIOMETRY)",
         .command = Script({"CreateMosaicDataset out.gpkg m EPSG:32633",
                            "AddRastersToMosaicDataset out.gpkg/m 'Raster Dataset' mosaic100 NO_CELL_SIZES NO_BOUNDARY",
                            "BuildFootprints out.gpkg/m '#' RADIOMETRY 1 255 -1 0 '#' '#' '#' 2000"}),
         // Each tile's data are 900 by 900 cells of 10 m inside its collar.
         .expected = {{"rows", 1, 1, "rasters", "mosaic100"},
                      {"area", 900.0 * 900.0 * 10 * 10, 900.0 * 900.0 * 10 * 10, "rasters", "mosaic100"}},
         .limits = {.units = 4, .mebibytes = 300},
         .result = "out.gpkg/m",
         .peer = {.program = "gdal_polygonize.py",
                  // The tile's own band masks the mask band, so that only the data are polygons; the system's
                  // python is the one with GDAL's bindings.
                  .command = "rm -f peer.gpkg && py=/usr/bin/python3 && { test -x $py || py=python3; } && "
                             "for f in mosaic100/t*.tif; do $py \"$(command -v gdal_polygonize.py)\" -q $f -b mask "
                             "-mask $f -f GPKG peer.gpkg fp; done",
                  .result = "peer.gpkg/fp"},
         .prepare = "rm -rf out.gpkg out.gpkg.overviews out.gpkg.cache"},
        {.name = "Define and Build Overviews of 100 tiles, factor 3, JPEG",
         .command = Script({"CreateMosaicDataset out.gpkg m EPSG:32633",
                            "AddRastersToMosaicDataset out.gpkg/m 'Raster Dataset' mosaic100",
                            "DefineOverviews out.gpkg/m '#' '#' '#' '#' '#' '#' '#' 3 '#' '#' JPEG",
                            "BuildOverviews out.gpkg/m"}),
         // The items and at least one overview (a fraction above the items' count, which is at most 1,024), at most
         // four for each item.
         .expected = {{"rows", 1.0005, 5, "rasters", "mosaic100"}},
         .limits = {.units = 2, .mebibytes = 400},
         .result = "out.gpkg/m",
         .prepare = "rm -rf out.gpkg out.gpkg.overviews out.gpkg.cache"},
        // A GeoPDF page of 2000 by 1500 points rendered at 300 dpi, cut to its map and georeferenced by it.
        {.name = "PDF To TIFF, 300 dpi, clipped",
         .command = Tool("PDFToTIFF page.pdf out.tif '#' '#' '#' CLIP_TO_MAP 300 '#' LZW"),
         .expected = {{"cells", 5.1e7, 5.3e7}},
         .limits = {.units = 1, .mebibytes = 300},
         .canGrow = false,
         .result = c_rasterResult,
         .peer = {.program = "gdal_translate",
                  .command = "gdal_translate -q -oo DPI=300 -co COMPRESS=LZW page.pdf peer.tif",
                  .result = c_rasterPeer,
                  .agreement = 1e-3},
         .prepare = "test -e page.pdf || gdal_translate -q -of PDF -outsize 2000 1500 -co GEO_ENCODING=ISO32000 "
                    "-co DPI=72 big.tif page.pdf"},
        {.name = "Resample to 25 m, bilinear",
         .command = Tool("Resample big.tif out.tif 25 BILINEAR"),
         .expected = {About("cells", 0.16, "cells", c_big), {"mean", 0.99, 1.01, "mean", c_big}},
         .limits = {.units = 0.2, .mebibytes = 150},
         .result = c_rasterResult,
         .peer = {.program = "gdalwarp",
                  // With the statistics and histogram that ours keeps beside its cells.
                  .command = "gdalwarp -q -multi -wo NUM_THREADS=ALL_CPUS -r bilinear -tr 25 25 big.tif peer.tif && "
                             "gdalinfo -stats -hist peer.tif >/dev/null",
                  .result = c_rasterPeer,
                  .agreement = 1e-3}},
        {.name = "Project Raster to EPSG:3035, bilinear",
         .command = Tool("ProjectRaster big.tif out.tif EPSG:3035 BILINEAR 10"),
         .expected = {{"cells", 1, 1.2, "cells", c_big}, {"mean", 0.99, 1.01, "mean", c_big}},
         .limits = {.units = 0.6, .mebibytes = 300},
         .result = c_rasterResult,
         .peer =
             {.program = "gdalwarp",
              .command =
                  "gdalwarp -q -multi -wo NUM_THREADS=ALL_CPUS -t_srs EPSG:3035 -r bilinear -tr 10 10 -dstnodata 255 "
                  "big.tif peer.tif",
              .result = c_rasterPeer,
              .agreement = 1e-2}},
        // A world of whole degrees round each pole, and one whose first column lies across 180 degrees to a world
        // map: every cell within the outline has data, as gdalwarp fills it with the kernel settings of ours.
        PolarProjection("Project Raster round the north pole to EPSG:3413", "EPSG:3413", 169.12),
        PolarProjection("Project Raster round the south pole to EPSG:3031", "EPSG:3031", 30.82),
        {.name = "Project Raster across 180 degrees to Robinson",
         .command = Tool(
             Format("ProjectRaster seam.tif out.tif '{}' NEAREST 5000 --env=extent='{}'", c_robinson, c_robinsonWorld)),
         .expected = {Exactly("cells", 6800.0 * 3440), Exactly("holes", 0), {"mean", 99.5, 100.5}},
         .limits = {.units = 1, .mebibytes = 300},
         .result = c_rasterResult,
         .peer = {.program = "gdalwarp",
                  .command = Format("{} -t_srs '{}' -te {} -tr 5000 5000 seam.tif peer.tif", c_warpAsOurs, c_robinson,
                                    c_robinsonWorld),
                  .result = c_rasterPeer,
                  .agreement = 1e-3}},
        {.name = "Copy Raster to an LZW .tif, 32-bit reals",
         .command = Tool("CopyRaster dem.tif out.tif --env=compression=LZW"),
         .expected = {Same("cells", "dem.tif"), Same("mean", "dem.tif")},
         .limits = {.units = 1, .mebibytes = 300},
         .result = c_rasterResult,
         .peer = {.program = "gdal_translate",
                  // With the statistics and histogram that ours keeps beside its cells.
                  .command = "gdal_translate -q -co COMPRESS=LZW -co TILED=YES dem.tif peer.tif && "
                             "gdalinfo -stats -hist peer.tif >/dev/null",
                  .result = c_rasterPeer}},
        {.name = "Copy Raster into a .gpkg, 67 million bytes",
         .command = Tool("CopyRaster big.tif out.gpkg/big"),
         .expected = {Same("cells", c_big), Same("mean", c_big)},
         // Within gdal_translate's 185 MiB.
         .limits = {.units = 2, .mebibytes = 185},
         .result = "out.gpkg/big",
         .peer = {.program = "gdal_translate",
                  .command = "gdal_translate -q -of GPKG big.tif peer.gpkg",
                  .result = "peer.gpkg/peer"}},
        // gdaldem's shades are 1 + 254 times the brightness, ours 255 times it, rounded.
        Surface("Generate Raster, Hillshade of 32-bit reals", "hillshade", 2e-2, false),
        Surface("Generate Raster, Slope of 32-bit reals", "slope", 1e-3, false),
        Surface("Generate Raster, Hillshade of 32-bit reals on one core", "hillshade", 2e-2, true),
        Surface("Generate Raster, Slope of 32-bit reals on one core", "slope", 1e-3, true),
        {.name = "Polygon to Raster, cell centres at 25 m",
         .command = Tool("PolygontoRaster parcels.gpkg class out.tif CELL_CENTER --cellsize=25"),
         // A cell of 25 m for every 625 m² of the parcels, which cover the square.
         .expected = {{"cells", 0.97 / 625, 1.03 / 625, "area", c_parcels}},
         .limits = {.units = 0.25, .mebibytes = 250},
         .result = c_rasterResult,
         .peer = {.program = "gdal_rasterize",
                  .command = "gdal_rasterize -q -a class -tr 25 25 -ot Int32 -a_nodata -2147483648 parcels.gpkg "
                             "peer.tif",
                  .result = c_rasterPeer,
                  .agreement = 1e-2}},
        {.name = "Polygon to Raster, a coast of a million vertices at 5 m",
         .command = Tool("PolygontoRaster coast.gpkg class out.tif CELL_CENTER --cellsize=5"),
         // A grid of some 370 million cells of 25 m² over the coast's square, 1.8 for each 25 m² of its land; each row
         // of cells meets a few of its segments.
         .expected = {{"cells", 1.7 / 25, 1.9 / 25, "area", c_coast}},
         .limits = {.units = 2, .mebibytes = 300},
         .canGrow = false,
         .result = c_rasterResult,
         .peer = {.program = "gdal_rasterize",
                  .command = "gdal_rasterize -q -a class -tr 5 5 -ot Byte -a_nodata 255 coast.gpkg peer.tif",
                  .result = c_rasterPeer,
                  .agreement = 1e-2}},
        {.name = "Polygon to Raster, the countries of a world at 1 km in EPSG:6933",
         .command = Tool("PolygontoRaster world.gpkg class out.tif CELL_CENTER --cellsize=1000 "
                         "--env=outputCoordinateSystem=EPSG:6933"),
         // Some 450 million cells in an equal-area system; the peer is given the countries in that system, as it
         // projects none itself.
         .expected = {{"cells", 4e8, 5e8}},
         .limits = {.units = 1.5, .mebibytes = 300},
         .canGrow = false,
         .result = c_rasterResult,
         .peer = {.program = "gdal_rasterize",
                  .command = "gdal_rasterize -q -a class -tr 1000 1000 -ot Byte -a_nodata 255 world6933.gpkg peer.tif",
                  .prepare = "test -e world6933.gpkg || ogr2ogr -t_srs EPSG:6933 world6933.gpkg world.gpkg",
                  .result = c_rasterPeer,
                  .agreement = 1e-2}},
        // The countries' amounts take cells of 32 bits, whose statistics, histogram and table of values are counted as
        // they are written: some 41 and 516 million cells in degrees.
        CountriesAmounts("Polygon to Raster, the countries of a world at 0.035 degrees, amounts of 32 bits", "0.035",
                         3.9e7, 4.4e7, {.units = 1, .mebibytes = 300}),
        CountriesAmounts("Polygon to Raster, the countries of a world at 0.0099 degrees, amounts of 32 bits", "0.0099",
                         4.9e8, 5.4e8, {.units = 5, .mebibytes = 400}),
        {.name = "Polyline To Raster, longest lines at 25 m",
         .command = Tool("PolylineToRaster lines.gpkg class out.tif MAXIMUM_LENGTH --cellsize=25"),
         // A cell of 25 m for every 625 m² of the rectangle that holds the lines, and a row and a column more at most:
         // the lines wander some 400 m beyond the square of the parcels at every scale, 2% of its area at scale 1 and
         // 5% at 0.1.
         .expected = {{"cells", 1 / 625.0, 1.01 / 625, "extent", c_lines}},
         .limits = {.units = 0.3, .mebibytes = 300},
         .result = c_rasterResult,
         .peer = {.program = "gdal_rasterize",
                  // With the statistics and histogram that ours keeps beside its cells.
                  .command = "gdal_rasterize -q -a class -tr 25 25 -ot Int32 -a_nodata -2147483648 lines.gpkg "
                             "peer.tif && gdalinfo -stats -hist peer.tif >/dev/null",
                  .result = c_rasterPeer,
                  .agreement = 1e-1}},
        {.name = "Contour with Barriers, every 10 m",
         .command = Tool("ContourwithBarriers dem.tif out.gpkg '#' '#' '#' '#' 0 10"),
         // 4.81 to 4.83 m of lines for every cell of 25 m at scales 1 and 10; the count of lines grows more slowly,
         // since fewer are cut at the border.
         .expected = {{"length", 4.75, 4.9, "cells", "dem.tif"}},
         .limits = {.units = 1.5, .mebibytes = 300},
         .peer = {.program = "gdal_contour",
                  .command = "gdal_contour -q -i 10 -a Contour dem.tif peer.gpkg",
                  .agreement = 0.05}},
        // Ten times the lines of the row before, which the sweep traces ahead on all threads: what waits to be
        // swept is held within a share of memory, where it grew with the lines of the rows traced ahead.
        {.name = "Contour with Barriers, every 1 m",
         .command = Tool("ContourwithBarriers dem.tif out.gpkg '#' '#' '#' '#' 0 1"),
         .expected = {{"length", 47.5, 49, "cells", "dem.tif"}},
         .limits = {.units = 15, .mebibytes = 480},
         .peer = {.program = "gdal_contour",
                  .command = "gdal_contour -q -i 1 -a Contour dem.tif peer.gpkg",
                  .agreement = 0.05}},
        {.name = "Create Pansharpened Raster Dataset, BROVEY",
         .command = Tool("CreatePansharpenedRasterDataset ms.tif 1 2 3 4 out.tif pan.tif BROVEY 0.25 0.25 0.25 0.25"),
         // Four bands on the panchromatic grid, whose detail they take.
         .expected = {Same("cells", "pan.tif"), {"mean", 0.75, 0.95, "mean", "pan.tif"}},
         .limits = {.units = 0.45, .mebibytes = 300},
         .result = c_rasterResult,
         .peer = {.program = "gdal_pansharpen.py",
                  // With the statistics and histogram that ours keeps beside its cells.
                  .command =
                      "gdal_pansharpen.py -q -r bilinear -w 0.25 -w 0.25 -w 0.25 -w 0.25 pan.tif ms.tif peer.tif "
                      "&& gdalinfo -stats -hist peer.tif >/dev/null",
                  .result = c_rasterPeer,
                  .agreement = 1e-2}},
        {.name = "Create Ortho Corrected Raster Dataset, RPC over a DEM",
         .command = Tool("CreateOrthoCorrectedRasterDataset rpc.tif out.tif DEM '#' rpc_dem.tif"),
         // The image on the ground, in square cells about as many as its own.
         .expected = {{"cells", 0.9, 1.35, "cells", "rpc.tif"}, {"mean", 0.97, 1.03, "mean", "rpc.tif"}},
         .limits = {.units = 0.4, .mebibytes = 150},
         .result = c_rasterResult,
         .peer = {.program = "gdalwarp",
                  // Our NoData beyond the image, where GDAL would write 0s into the mean.
                  .command = "gdalwarp -q -multi -wo NUM_THREADS=ALL_CPUS -rpc -to RPC_DEM=rpc_dem.tif -r bilinear "
                             "-t_srs EPSG:4326 -dstnodata 255 rpc.tif peer.tif",
                  .result = c_rasterPeer,
                  .agreement = 1e-2}},
        {.name = "Compute Block Adjustments, RPC, 16 images",
         .command = Tool("ComputeBlockAdjustments rpcblock.gpkg/images rpcblock.gpkg/ties RPC out.gpkg/solution"),
         // One correction for each image.
         .expected = {{"rows", 16, 16}},
         .limits = {.units = 0.5, .mebibytes = 200}},
        {.name = "Interpolate DSM, TRIANGULATION, 500,000 points",
         .command = Tool("InterpolateDSM pts.gpkg out.tif 1 TRIANGULATION NONE"),
         // A cell of a square metre for every two points, all within their hull but a few at its edge.
         .expected = {{"cells", 1.99, 2.01, "rows", "pts.gpkg"}},
         .limits = {.units = 2, .mebibytes = 400},
         .result = c_rasterResult,
         .peer = {.program = "gdal_grid",
                  // On cells of a metre over the points' extent, as ours, whose side is a kilometre at scale 1 and
                  // grows as the root of the scale.
                  .command = "read -r extent < pts.extent && gdal_grid -q -a linear $extent -tr 1 1 -l pts pts.gpkg "
                             "peer.tif",
                  .prepare = "ogrinfo -so -al pts.gpkg | sed -n 's/^Extent: (\\(.*\\), \\(.*\\)) - "
                             "(\\(.*\\), \\(.*\\))$/-txe \\1 \\3 -tye \\2 \\4/p' > pts.extent",
                  .result = c_rasterPeer,
                  .agreement = 1e-2}},
        {.name = "Mosaic To New Raster, 16 tiles, LAST",
         .command = Tool(Format("MosaicToNewRaster '{}' . out.tif '#' 16_BIT_UNSIGNED '#' 1 LAST", Tiles(";"))),
         // 4 x 2048 - 3 x 64 = 8000 cells on a side at scale 1, (4 - 3 / 32)² tiles at every scale.
         .expected = {{"cells", 15.25, 15.27, "cells", "tiles/tile_00.tif"},
                      {"mean", 0.99, 1.01, "mean", "tiles/tile_00.tif"}},
         .limits = {.units = 0.3, .mebibytes = 250},
         .result = c_rasterResult,
         .peer = {.program = "gdal_merge.py",
                  .command = Format("gdal_merge.py -q -o peer.tif {}", Tiles(" ")),
                  .result = c_rasterPeer,
                  .agreement = 1e-3}},
        // The same into a GeoPackage, whose tiles of reals are TIFFs.
        {.name = "Mosaic To New Raster into a .gpkg, 16 tiles, 32-bit reals",
         .command = Tool(Format("MosaicToNewRaster '{}' out.gpkg mosaic '#' 32_BIT_FLOAT '#' 1 LAST", Tiles(";"))),
         .expected = {{"cells", 15.25, 15.27, "cells", "tiles/tile_00.tif"},
                      {"mean", 0.99, 1.01, "mean", "tiles/tile_00.tif"}},
         .limits = {.units = 4, .mebibytes = 600},
         .result = "out.gpkg/mosaic",
         .peer = {.program = "gdal_merge.py",
                  .command =
                      Format("gdal_merge.py -q -of GPKG -ot Float32 -co RASTER_TABLE=peer -o peer.gpkg {}", Tiles(" ")),
                  .result = "peer.gpkg/peer",
                  .agreement = 1e-3},
         // Into a GeoPackage that holds a table already.
         .prepare = "rm -f out.gpkg peer.gpkg && kessaline --quiet CreateTable out.gpkg site"},
        {.name = "Make Mosaic Layer (cell size 20), Copy Raster, 16 tiles",
         .command = Script({"CreateMosaicDataset out.gpkg m EPSG:32633",
                            Format("AddRastersToMosaicDataset out.gpkg/m 'Raster Dataset' '{}'", Tiles(";")),
                            // Where tiles overlap, the VRT shows the last one, as LAST of the north-west order does.
                            "MakeMosaicLayer out.gpkg/m coarse --cell_size=20 --mosaic_method=NORTH_WEST "
                            "--mosaic_operator=LAST",
                            "CopyRaster coarse out.tif"}),
         // (4 - 3 / 32)² tiles at every scale, at half the cells on a side.
         .expected = {{"cells", 3.80, 3.83, "cells", "tiles/tile_00.tif"},
                      {"mean", 0.99, 1.01, "mean", "tiles/tile_00.tif"}},
         .limits = {.units = 0.4, .mebibytes = 200},
         .result = c_rasterResult,
         .peer = {.program = "gdal_translate",
                  .command = "gdalbuildvrt -q mos.vrt tiles/tile_*.tif && gdal_translate -q -tr 20 20 -r bilinear "
                             "mos.vrt peer.tif",
                  .result = c_rasterPeer,
                  // GDAL's bilinear widens its kernel where it makes cells coarser, ours weighs the four nearest cells:
                  // the means differ by some parts in a million.
                  .agreement = 1e-5},
         .prepare = "rm -rf out.gpkg out.gpkg.overviews out.gpkg.cache"},
        {.name = "Generate Exclude Area, colour mask, 4096 x 4096 x 3 bytes",
         .command = Tool("GenerateExcludeArea rgb.tif out.tif"),
         .expected = {Same("cells", "rgb.tif")},
         .limits = {.units = 0.3, .mebibytes = 150},
         .result = c_rasterResult,
         .peer = {.program = "gdal_calc.py",
                  .command = "gdal_calc.py --quiet -A rgb.tif --A_band=1 -B rgb.tif --B_band=2 -C rgb.tif --C_band=3 "
                             "--outfile=peer.tif --type=Byte "
                             "--calc=\"numpy.where(((A>=255)&(B>=255)&(C>=255))|((A<=0)&(B<=0)&(C<=0)),1,0)\"",
                  .result = c_rasterPeer}},
        {.name = "Repair Mosaic Dataset Paths, 100,000 items",
         .command = Tool("RepairMosaicDatasetPaths out.gpkg/cat '/data/old /data/new'"),
         .expected = {Same("rows", "cat.gpkg/cat"), Same("area", "cat.gpkg/cat")},
         .limits = {.units = 0.3, .mebibytes = 100},
         .edited = "cat.gpkg",
         .result = "out.gpkg/cat",
         // GDAL gives the SQL the functions that the triggers of a .gpkg call, which sqlite3 lacks.
         .peer = {.program = "ogrinfo",
                  .command = "ogrinfo -q peer.gpkg -sql \"UPDATE cat SET Raster = '/data/new' || substr(Raster, "
                             "length('/data/old') + 1) WHERE Raster LIKE '/data/old/%'\"",
                  .result = "peer.gpkg/cat"}},
        {.name = "Split Raster into tiles of 1024 cells",
         .command = Tool("SplitRaster big.tif split big SIZE_OF_TILE TIFF NEAREST '#' '1024 1024'"),
         .expected = {Exactly("cells", 1024.0 * 1024)},
         .limits = {.units = 0.25, .mebibytes = 150},
         .result = "split/big0.TIF",
         .peer = {.program = "gdal_retile.py",
                  .command = "gdal_retile.py -q -ps 1024 1024 -targetDir split big.tif",
                  .result = "split/big_1_1.tif"},
         .prepare = "rm -rf split && mkdir split"},
        {.name = "Split Raster replacing 2,401 tiles of 170 cells",
         .command = Format("kessaline --quiet --overwrite SplitRaster big.tif split big SIZE_OF_TILE TIFF NEAREST '#' "
                           "'170 170'"),
         // Each tile that is replaced is opened once to find its files, which a new one is not, and each new tile
         // takes the place of its old one, which the file system lets go of: some 0.1 ms each on all threads.
         .expected = {Exactly("cells", 170.0 * 170)},
         .limits = {.units = 4, .mebibytes = 150},
         .canGrow = false,
         .result = "split/big0.TIF",
         .peer = {.program = "gdal_retile.py",
                  .command = "gdal_retile.py -q -ps 170 170 -targetDir split big.tif",
                  .result = "split/big_01_01.tif"},
         // Both sides replace tiles of their own, in one folder that holds those of both.
         .prepare = "rm -rf split && mkdir split && kessaline --quiet SplitRaster big.tif split big SIZE_OF_TILE TIFF "
                    "NEAREST '#' '170 170' && gdal_retile.py -q -ps 170 170 -targetDir split big.tif"},
        // A raster with no side of 1024 cells gets no pyramids, as the tiles at scale 0.1 (648 cells), and the peer
        // builds them only where ours does.
        {.name = "Batch Build Pyramids And Calculate Statistics, 16 tiles",
         .command = Tool("BatchBuildPyramidsAndCalculateStatistics batch --env=parallelProcessingFactor=100%"),
         .expected = {{.total = "overviews",
                       .low = 1,
                       .high = 9,
                       .atScale = [](double scale) { return TileSideAt(scale) >= 1024 ? 1.0 : 0.0; }},
                      Exactly("statistics", 1)},
         .limits = {.units = 0.25, .mebibytes = 200},
         .result = "batch/tile_00.tif",
         .peer = {.program = "gdaladdo",
                  .command = "ls batch/tile_*.tif | xargs -P 15 -I{} sh -c \"if test -f pyramids.wanted; then "
                             "gdaladdo -q -ro -r nearest {}; fi && gdalinfo -stats -hist {} >/dev/null\"",
                  .prepare = "rm -f pyramids.wanted && if gdalinfo tiles/tile_00.tif | awk '/^Size is/ {gsub(\",\", "
                             "\"\"); exit !($3 >= 1024 || $4 >= 1024)}'; then touch pyramids.wanted; fi",
                  .result = "batch/tile_00.tif"},
         .prepare = "rm -rf batch && mkdir batch && cp tiles/*.tif batch/"},
        {.name = "Build Pyramids then Calculate Statistics",
         .command = Script({"BuildPyramids out.tif", "CalculateStatistics out.tif"}),
         .expected = {{"overviews", 1, 9}, Exactly("statistics", 1)},
         .limits = {.units = 0.2, .mebibytes = 150},
         .edited = c_big,
         .result = c_rasterResult,
         .peer = {.program = "gdaladdo",
                  .command = "gdaladdo -q -ro -r nearest peer.tif && gdalinfo -stats -hist peer.tif >/dev/null",
                  .result = c_rasterPeer}},
    };
}

std::vector<Workload> Generalization() {
    return {
        {"Simplify Line",
         Tool("SimplifyLine lines.gpkg out.gpkg POINT_REMOVE 10 --collapsed_point_option=NO_KEEP"),
         {Same("rows", c_lines), {"vertices", 0.1, 0.9, "vertices", c_lines}},
         {2, 600}},
        {"Simplify Polygon",
         Tool("SimplifyPolygon coast.gpkg out.gpkg POINT_REMOVE 50 --collapsed_point_option=NO_KEEP"),
         {Same("rows", c_coast), {"area", 0.99, 1.01, "area", c_coast}, {"vertices", 0.0001, 0.9, "vertices", c_coast}},
         {1.2, 500}},
        {"Simplify Building",
         Tool("SimplifyBuilding footprints.gpkg out.gpkg 3"),
         {Same("rows", c_footprints), {"vertices", 0.3, 0.7, "vertices", c_footprints}},
         {4.5, 600}},
        {"Smooth Line", Tool("SmoothLine lines.gpkg out.gpkg PAEK 50"), {Same("rows", c_lines)}, {1.5, 300}},
        {"Smooth Polygon, shared boundaries",
         Tool("SmoothPolygon parcels.gpkg out.gpkg PAEK 100 FIXED_ENDPOINT FLAG_ERRORS"),
         // Neighbours keep their shared boundaries, but the outline of the whole square is smoothed too, and PAEK
         // bows it out beside its corners as well as cutting them.
         {Same("rows", c_parcels), {"area", 0.999, 1.001, "area", c_parcels}},
         {4, 900}},
        {"Aggregate Points",
         // The table goes beside the polygons, so they are copied out alone.
         Script({"AggregatePoints cpoints.gpkg work.gpkg/clusters '20 Meters'",
                 "CopyFeatures work.gpkg/clusters out.gpkg"}),
         {{"rows", 0.015, 0.025, "rows", "cpoints.gpkg"}},
         {.units = 1.5, .mebibytes = 300}},
        {"Aggregate Polygons",
         Tool("--overwrite AggregatePolygons plots.gpkg out.gpkg '5 Meters' --out_table=pairs.gpkg/pairs"),
         {{"area", 1, 2, "area", c_plots}},
         {.units = 3, .mebibytes = 500}},
        {"Aggregate Polygons, orthogonal",
         Tool("--overwrite AggregatePolygons plots.gpkg out.gpkg '5 Meters' --orthogonality_option=ORTHOGONAL "
              "--out_table=square_pairs.gpkg/pairs"),
         {{"area", 1, 2, "area", c_plots}},
         {.units = 4, .mebibytes = 500}},
        {"Collapse Dual Lines To Centerline",
         Tool("CollapseDualLinesToCenterline corridors.gpkg out.gpkg '12 Meters'"),
         {About("length", 0.5, "length", c_corridors)},
         {.units = 2, .mebibytes = 400}},
    };
}

/// GDAL's fit of the lines to the displacement links of `links`, each from its first point to its last.
Peer OgrFitToLinks(StringView links, StringView method, double agreement) {
    return {.program = "ogr2ogr",
            .command = Format("ogr2ogr -f GPKG peer.gpkg lines.gpkg $(ogrinfo -q -al {}.gpkg | grep LINESTRING | "
                              "tr -c '0-9.e\\n-' ' ' | awk '{{print \"-gcp\", $1, $2, $3, $4}}') {}",
                              links, method),
            .agreement = agreement};
}

std::vector<Workload> Adjustment() {
    const String c_countiesJson =
        "test -e counties.json || kessaline --quiet FeaturesToJSON counties.gpkg counties.json '#' '#' '#' GEOJSON";
    const std::vector<Expectation> moved = {
        Same("rows", c_lines), Same("vertices", c_lines), {"length", 0.99, 1.01, "length", c_lines}};
    return {
        {"Transform Features, affine",
         Tool("TransformFeatures out.gpkg controls.gpkg AFFINE"),
         moved,
         {.units = 1.5, .mebibytes = 200},
         c_lines,
         true,
         {},
         "out.gpkg",
         OgrFitToLinks("controls", "-order 1", 1e-6)},
        // The peer bends space by a thin plate spline, and without the anchors, so the lengths agree less closely.
        {"Rubbersheet Features, linear",
         Tool("RubbersheetFeatures out.gpkg shifts.gpkg anchors.gpkg LINEAR"),
         moved,
         {.units = 2, .mebibytes = 300},
         c_lines,
         true,
         {},
         "out.gpkg",
         OgrFitToLinks("shifts", "-tps", 0.01)},
        // No peer does this job. One feature for each revised line, and one for each line that it lacks.
        {"Detect Feature Changes",
         Tool("DetectFeatureChanges revised.gpkg lines.gpkg out.gpkg '10 Meters'"),
         {About("rows", 1.05, "rows", c_lines)},
         {.units = 10, .mebibytes = 1024}},
        // GeoJSON of every point, streamed into a file that appears whole.
        {"Features To JSON, GeoJSON",
         Tool("FeaturesToJSON points.gpkg out.json '#' '#' '#' GEOJSON"),
         {Same("rows", c_points), Same("amount", c_points)},
         {.units = 0.8, .mebibytes = 150, .streams = true},
         {},
         true,
         {},
         "out.json",
         {.program = "ogr2ogr", .command = "ogr2ogr -f GeoJSON peer.json points.gpkg", .result = "peer.json"}},
        {"JSON To Features, GeoJSON",
         Tool("JSONToFeatures points.json out.gpkg"),
         {Same("rows", c_points), Same("amount", c_points)},
         {.units = 1.2, .mebibytes = 300, .streams = true},
         {},
         true,
         {},
         "out.gpkg",
         {.program = "ogr2ogr", .command = "ogr2ogr -f GPKG peer.gpkg points.json"},
         "test -e points.json || kessaline --quiet FeaturesToJSON points.gpkg points.json '#' '#' '#' GEOJSON"},
        // A GeoJSON of large features is read a part of the file at a time, however large the file: 2 MiB of it parsed
        // at once on all threads, and shapes written as WKB from the parsed coordinates alone.
        {.name = "Get Count, GeoJSON of detailed polygons",
         .command = Tool("GetCount counties.json"),
         .limits = {.units = 1.5, .mebibytes = 100, .streams = true},
         .prepare = c_countiesJson},
        {.name = "Copy Features, GeoJSON of detailed polygons",
         .command = Tool("CopyFeatures counties.json out.gpkg/counties"),
         .expected = {Same("rows", "counties.gpkg"), Same("vertices", "counties.gpkg")},
         .limits = {.units = 2.5, .mebibytes = 120, .streams = true},
         .peer = {.program = "ogr2ogr", .command = "ogr2ogr -f GPKG peer.gpkg counties.json"},
         .prepare = c_countiesJson},
        // Every point paired by its unique name, through a sort of each side; the report has a row for each of the
        // 500 changed amounts, and the peer's class of added features a feature for each.
        {"Feature Compare, all, sorted by name",
         Tool("FeatureCompare points.gpkg altered.gpkg name ALL '#' '#' '#' '#' '#' '#' CONTINUE_COMPARE out.csv"),
         {Exactly("rows", 500)},
         {.units = 1.5, .mebibytes = 400},
         {},
         true,
         {},
         "out.csv",
         {.program = "qgis_process.bin",
          .command = "QT_QPA_PLATFORM=offscreen qgis_process.bin run native:detectvectorchanges -- "
                     "ORIGINAL='points.gpkg|layername=points' REVISED='altered.gpkg|layername=altered' "
                     "COMPARE_ATTRIBUTES='name;amount' MATCH_TYPE=0 UNCHANGED=u.gpkg ADDED=peer.gpkg DELETED=d.gpkg"}},
        // The peer's behaviour 2 snaps to vertices first, then to segments, and inserts no vertices, as ours does.
        {"Snap Features, vertices then edges",
         Tool("SnapFeatures out.gpkg 'links.gpkg VERTEX 5;links.gpkg EDGE 5'"),
         {Same("rows", c_lines), Same("vertices", c_lines)},
         {.units = 3, .mebibytes = 400},
         c_lines,
         true,
         {},
         "out.gpkg",
         {.program = "qgis_process.bin",
          .command = "QT_QPA_PLATFORM=offscreen qgis_process.bin run native:snapgeometries --INPUT=lines.gpkg "
                     "--REFERENCE_LAYER=links.gpkg --TOLERANCE=5 --BEHAVIOR=2 --OUTPUT=peer.gpkg"}},
    };
}

/// A .gdb of the points whose table a crash has cut in half.
constexpr StringView c_damagedGdb =
    "rm -rf damaged.gdb && ogr2ogr -f OpenFileGDB damaged.gdb points.gpkg && table=damaged.gdb/a00000009.gdbtable && "
    "truncate -s $(( $(stat -c %s $table) / 2 )) $table";

/// A session that counts the rows of each class of "classes.gpkg" or "classes.gdb".
String CountEachClass(StringView file) {
    StringArray lines;
    for (int i = 0; i < c_classCount; ++i)
        lines.push_back(Format("GetCount {}/c{:02}", file, i));
    return Script(lines);
}

std::vector<Workload> Administration() {
    constexpr StringView c_countGpkg = "Get Count of each of 70 classes of a .gpkg, in one session",
                         c_exportGpkg = "Export XML Workspace Document of 70 classes of a .gpkg";
    return {
        {.name = c_countGpkg, .command = CountEachClass("classes.gpkg"), .limits = {.mebibytes = 150}},
        // Every class that a session opens shares the one reading of the catalogue.
        {.name = "Get Count of each of 70 classes of a .gdb, in one session",
         .command = CountEachClass("classes.gdb"),
         .limits = {.mebibytes = 150, .timesRival = 2, .rival = c_countGpkg}},
        {.name = c_exportGpkg,
         .command = Tool("--overwrite ExportXMLWorkspaceDocument classes.gpkg out.xml"),
         .limits = {.mebibytes = 300}},
        {.name = "Export XML Workspace Document of 70 classes of a .gdb",
         .command = Tool("--overwrite ExportXMLWorkspaceDocument classes.gdb out.xml"),
         .limits = {.mebibytes = 300, .timesRival = 2, .rival = c_exportGpkg}},
        {.name = "Create Spatial Index",
         .command = Tool("CreateSpatialIndex out.gpkg"),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 0.5, .mebibytes = 120},
         .edited = c_points,
         .peer = {.program = "ogrinfo",
                  .command = "ogrinfo -q peer.gpkg -sql \"SELECT CreateSpatialIndex('points', 'Shape')\""},
         .prepare = Tool("RemoveSpatialIndex RESULT")},
        // sqlite3 deletes, so that no tool of ours has a hand in what the file holds.
        {.name = "Compact, after deleting 90 %",
         .command = Tool("Compact out.gpkg"),
         .expected = {{"rows", 0.1, 0.1, "rows", c_points}},
         .limits = {.units = 0.25, .mebibytes = 60},
         .edited = c_points,
         .peer = {.program = "sqlite3", .command = "sqlite3 peer.gpkg VACUUM"},
         .prepare = "sqlite3 RESULT 'DELETE FROM points WHERE rowid % 10 <> 0'"},
        {.name = "Recover File Geodatabase, a table cut in half",
         .command = "kessaline --quiet --overwrite RecoverFileGeodatabase damaged.gdb . rescued",
         .expected = {{"rows", 0.45, 0.55, "rows", c_points}},
         .limits = {.units = 1, .mebibytes = 150},
         .result = "rescued.gdb/points",
         .peer = {.program = "ogr2ogr",
                  .command = "rm -rf peer.gdb && ogr2ogr -f OpenFileGDB -skipfailures peer.gdb damaged.gdb",
                  .result = "peer.gdb/points"},
         .prepare = String(c_damagedGdb)},
    };
}

std::vector<Workload> Annotation() {
    return {
        {.name = "Import CAD Annotation, 200,000 MTEXT on 50 layers",
         .command = Tool("ImportCADAnnotation texts.dxf/Annotation out.gpkg/anno 1000 CLASSES_FROM_LEVELS"),
         .expected = {Grows("rows", 200'000)},
         .limits = {.units = 3, .mebibytes = 300},
         .result = "out.gpkg/anno",
         .peer = {.program = "ogr2ogr",
                  .command =
                      "ogr2ogr -f GPKG peer.gpkg texts.dxf entities -nln anno -where \"OGR_STYLE LIKE 'LABEL%'\"",
                  .result = "peer.gpkg"},
         .prepare = "rm -f out.gpkg"},
        {.name = "Append Annotation Feature Classes, two of 250,000 into a new one",
         .command = Tool("AppendAnnotationFeatureClasses 'out.gpkg/a;out.gpkg/b' out.gpkg/all 1000"),
         .expected = {{"rows", 2, 2, "rows", "annos.gpkg/a"}},
         .limits = {.units = 2, .mebibytes = 150},
         .result = "out.gpkg/all",
         .peer = {.program = "ogr2ogr",
                  .command = "rm -f peer.gpkg && ogr2ogr -f GPKG peer.gpkg annos.gpkg a -nln out && "
                             "ogr2ogr -append peer.gpkg annos.gpkg b -nln out",
                  .result = "peer.gpkg"},
         // The inputs and the output share a geodatabase.
         .prepare = "rm -f out.gpkg && cp annos.gpkg out.gpkg"},
        {.name = "Update Annotation Feature Class, POPULATE 500,000",
         .command = Tool("UpdateAnnotationFeatureClass out.gpkg POPULATE"),
         .expected = {Same("rows", "anno.gpkg"), Exactly("Status", 0), Exactly("AnnotationClassID", 0),
                      Same("SymbolID", "anno.gpkg"), Same("FontSize", "anno.gpkg")},
         .limits = {.units = 2, .mebibytes = 200, .keepsItsChange = true},
         .edited = "anno.gpkg",
         // Every field that POPULATE fills, from the element and the symbol that it names, and the two indexes that
         // the tool gives the class. sqlite3 alone cannot run the triggers of the spatial index, which GDAL's
         // functions serve.
         .peer = {.program = "ogrinfo",
                  .command = "ogrinfo -q peer.gpkg -sql \"UPDATE anno SET AnnotationClassID = 0, Status = 0, "
                             "TextString = json_extract(CAST(Element AS TEXT), '$.text'), "
                             "SymbolID = json_extract(CAST(Element AS TEXT), '$.symbolId'), "
                             "Angle = json_extract(CAST(Element AS TEXT), '$.angle'), FontName = 'DejaVu Sans', "
                             "FontSize = CASE json_extract(CAST(Element AS TEXT), '$.symbolId') WHEN 1 THEN 8 ELSE "
                             "10 END, Bold = 0, Italic = 0, Underline = 0, VerticalAlignment = 2, "
                             "HorizontalAlignment = 0, XOffset = 0, YOffset = 0, Override = CASE "
                             "json_type(CAST(Element AS TEXT), '$.overrides') WHEN 'object' THEN 1 ELSE 0 END\" && "
                             "sqlite3 peer.gpkg 'CREATE INDEX AnnoClassID_Index ON anno (AnnotationClassID); "
                             "CREATE INDEX Status_Index ON anno (Status)'"}},
        {.name = "Build Coverage, 100,000 adjoining polygons, 3 fields, POLYGON",
         .command = Tool("BuildCoverage 'parcels.gpkg POLYGON' cover"),
         .expected = {Same("rows", c_parcels), {"area", 0.999, 1.001, "area", c_parcels}},
         .limits = {.units = 4, .mebibytes = 600},
         .result = "cover/PAL",
         // GRASS's topology is written out again so that the two can be compared.
         .peer = {.program = "grass",
                  .command = "rm -f peer.gpkg && grass --tmp-location EPSG:32633 --exec sh -c 'v.in.ogr "
                             "input=parcels.gpkg output=p -o --quiet && v.out.ogr input=p output=peer.gpkg "
                             "format=GPKG type=area --quiet'"},
         .prepare = "rm -rf cover info"},
    };
}

std::vector<Workload> Rules() {
    return {
        {.name = "Domain From Table, 100,000 codes",
         .command = Tool("DomainFromTable out.gpkg name name out.gpkg Codes"),
         .expected = {Same("rows", c_sites)},
         .limits = {.units = 0.5, .mebibytes = 120},
         .edited = c_sites},
        {.name = "Append, with a domain, subtypes, editor tracking and Global IDs",
         .command = Script({"CreateFeatureClass out.gpkg points POINT points.gpkg",
                            "AddField out.gpkg/points kind SHORT", "Frequency sites.gpkg in_memory/classes class",
                            "DomainFromTable in_memory/classes class class out.gpkg Classes",
                            "AssignDomainToField out.gpkg/points class Classes", "SetSubtypeField out.gpkg/points kind",
                            "AddSubtype out.gpkg/points 1 Small", "AddSubtype out.gpkg/points 2 Large",
                            "AssignDefaultToField out.gpkg/points name small '1: Small'",
                            "AssignDefaultToField out.gpkg/points name large '2: Large'",
                            "EnableEditorTracking out.gpkg/points creator created editor edited ADD_FIELDS",
                            "AddGlobalIDs out.gpkg/points", "Append points.gpkg out.gpkg/points NO_TEST"}),
         .expected = {Same("rows", c_points), Same("amount", c_points)},
         .limits = {.units = 1.6, .mebibytes = 150, .keepsItsChange = true}},
        // The files are made once, untimed; each run attaches them to a new copy of the sites.
        {.name = "Add Attachments, 5,000 files of 20 KiB",
         .command = Script({"CopyRows sites.gpkg out.gpkg/sites", "EnableAttachments out.gpkg/sites",
                            "AddAttachments out.gpkg/sites OBJECTID files.csv site path"}),
         .expected = {Exactly("rows", 5000), Exactly("DATA_SIZE", 5000 * 20480)},
         .limits = {.units = 0.8, .mebibytes = 120, .keepsItsChange = true},
         .result = "out.gpkg/sites__ATTACH",
         .prepare =
             "sh -c 'test -f files.csv || (mkdir -p files && echo site,path > files.csv && for i in $(seq 5000); "
             "do head -c 20480 /dev/urandom > files/$i.jpg && echo $i,files/$i.jpg >> files.csv; done)'"},
        // The points name one of the sites each by its object ID; the keyed copy is made once, untimed.
        {.name = "Migrate Relationship Class, 100,000 origins, 500,000 points",
         .command = Tool("MigrateRelationshipClass out.gpkg/rel"),
         .expected = {Same("rows", c_points), Same("amount", c_points)},
         .limits = {.units = 1.5, .mebibytes = 200},
         .result = "out.gpkg/points",
         .prepare =
             "sh -c 'test -f keyed.gpkg || printf \"%s\\n\" \"CopyRows sites.gpkg keyed.gpkg/parcels\" "
             "\"AddGlobalIDs keyed.gpkg/parcels\" \"CopyRows points.gpkg keyed.gpkg/points\" "
             "\"AddField keyed.gpkg/points pid LONG\" "
             "\"CalculateField keyed.gpkg/points pid \\\"!OBJECTID! % 100000 + 1\\\" PYTHON\" "
             "\"AddAttributeIndex keyed.gpkg/points pid by_pid\" "
             "\"CreateRelationshipClass keyed.gpkg/parcels keyed.gpkg/points keyed.gpkg/rel SIMPLE points parcel "
             "NONE ONE_TO_MANY NONE OBJECTID pid\" | kessaline --quiet --overwrite run - && cp keyed.gpkg out.gpkg'"},
    };
}

/// The points as a versioned table of the bench's database, with Global IDs, made once for all that follow. It starts
/// with a plain command that succeeds, since the preparation's first command is run as the timed ones are.
constexpr StringView c_versionedPoints =
    "true && (test -f versioned.done || (psql -q -c 'CREATE ROLE brv LOGIN' && "
    "kessaline --quiet EnableEnterpriseGeodatabase db.brv && "
    "kessaline --quiet --overwrite CopyFeatures points.gpkg db.brv/points && "
    "kessaline --quiet AddGlobalIDs db.brv/points && kessaline --quiet RegisterAsVersioned db.brv/points && "
    "touch versioned.done))";

/// The version `name` of DEFAULT anew, and "<name>.brv" that opens it.
String NewVersion(StringView name) {
    return Format("(kessaline --quiet DeleteVersion db.brv {0} 2>/dev/null; kessaline --quiet CreateVersion db.brv "
                  "DEFAULT {0} PUBLIC && (cat db.brv; echo VERSION=admin.{0}) > {0}.brv)",
                  name);
}

/// 50,000 rows of the points changed by Calculate Field, in the table that `path` names.
String FiftyThousandEdits(StringView path, StringView where) {
    return Format("printf '%s\\n' 'MakeFeatureLayer {} few \"{}\"' 'CalculateField few amount \"!amount! + 1\" "
                  "PYTHON' | kessaline --quiet run -",
                  path, where);
}

/// psql on a plain copy of the points in the bench's database, "plain", which the untimed preparation loads once,
/// with what `andThen` adds.
Peer OnPlainPoints(String command, StringView andThen = "") {
    String prepare = "ogr2ogr -f PostgreSQL PG: points.gpkg -nln plain -lco GEOMETRY_NAME=geom -lco FID=objectid "
                     "-lco SPATIAL_INDEX=GIST -overwrite && psql -q -c 'VACUUM ANALYZE plain'";
    if (!andThen.empty())
        prepare += Format(" && {}", andThen);
    const bool inDatabase = command.starts_with("psql");
    return {.program = inDatabase ? "psql" : "ogr2ogr",
            .command = std::move(command),
            .prepare = std::move(prepare),
            .result = inDatabase ? "db.brv/plain" : "peer.gpkg"};
}

std::vector<Workload> Versions() {
    const String versioned(c_versionedPoints), version = Format("{} && {}", c_versionedPoints, NewVersion("north"));
    return {
        {.name = "Calculate Field in a version, every row",
         .command = Tool("CalculateField north.brv/points amount '!amount! + 1' PYTHON"),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 3},
         .canGrow = false,
         .result = "north.brv/points",
         .peer = OnPlainPoints("psql -q -c 'UPDATE plain SET amount = amount + 1'"),
         .prepare = version},
        {.name = "Reconcile by attribute and post, 50,000 updates a side",
         .command = Tool("ReconcileVersion db.brv north DEFAULT BY_ATTRIBUTE '#' '#' '#' POST"),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 1.5},
         .canGrow = false,
         .result = "db.brv/points",
         // The changes' statistics, gathered untimed, let the server hash the 50,000 changes rather than the
         // 500,000 rows, its fastest plan.
         .peer = OnPlainPoints("psql -q -c 'SET jit = off' -c 'UPDATE plain p SET amount = c.amount FROM changes c "
                               "WHERE p.objectid = c.objectid'",
                               "psql -q -c 'DROP TABLE IF EXISTS changes' -c 'CREATE TABLE changes AS SELECT "
                               "objectid, amount + 1 AS amount FROM plain WHERE objectid % 10 = 0' -c 'ANALYZE "
                               "changes'"),
         .prepare = Format("{} && {} && {}", version, FiftyThousandEdits("north.brv/points", "OBJECTID <= 50000"),
                           FiftyThousandEdits("db.brv/points", "OBJECTID > 450000"))},
        {.name = "Check Out to .gpkg, 50,000 edits pending",
         .command = Tool("--overwrite CheckOut field.brv/points out.gpkg co"),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 2},
         .canGrow = false,
         .result = "out.gpkg/points",
         .peer = OnPlainPoints("ogr2ogr -f GPKG peer.gpkg PG: plain -nln points"),
         // Each check-out replaces the last, and its version under "field", which is made once.
         .prepare = Format("{} && (test -f field.done || ({} && {} && touch field.done)) && rm -f out.gpkg", versioned,
                           NewVersion("field"), FiftyThousandEdits("field.brv/points", "OBJECTID <= 50000"))},
        // The child is made anew for each run, and for the peer's too, which upserts into it.
        {.name = "Export Data Change Message and Import Message, 50,000 updates",
         .command = Script({"ExportDataChangeMessage db.brv changes.xml out", "ImportMessage out.gpkg changes.xml"}),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 2},
         .canGrow = false,
         .result = "out.gpkg/points",
         .peer =
             [] {
                 // The child holds Global IDs, which the rows that it takes must have too.
                 Peer peer = OnPlainPoints(
                     "rm -f ch.gpkg && ogr2ogr -f GPKG -preserve_fid ch.gpkg PG: plain -where 'objectid % 10 = 0' "
                     "-nln points && ogr2ogr -update -upsert -preserve_fid peer.gpkg ch.gpkg",
                     "psql -q -c 'ALTER TABLE plain ADD COLUMN \"GlobalID\" text NOT NULL DEFAULT "
                     "gen_random_uuid()::text'");
                 peer.result = "peer.gpkg/points";
                 return peer;
             }(),
         .prepare = Format("{} && child=RESULT && rm -f $child && kessaline --quiet CopyFeatures "
                           "sites.gpkg $child/seed && kessaline --quiet --overwrite CreateReplica db.brv/points "
                           "ONE_WAY_REPLICA $child $(basename $child .gpkg) && {}",
                           versioned, FiftyThousandEdits("db.brv/points", "OBJECTID <= 50000"))},
        // The replica is made once, and synchronized before each run, untimed, with what other workloads edited.
        {.name = "Synchronize Changes without edits, a two-way replica in a .gdb",
         .command = Tool("SynchronizeChanges db.brv both both.gdb BOTH_DIRECTIONS IN_FAVOR_OF_GDB1 BY_OBJECT"),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 3},
         .canGrow = false,
         .result = "both.gdb/points",
         .prepare = Format("{} && (test -f both.done || (rm -rf both.gdb && kessaline --quiet CreateFileGDB . both && "
                           "kessaline --quiet CreateReplica db.brv/points TWO_WAY_REPLICA both.gdb both && touch "
                           "both.done)) && kessaline --quiet SynchronizeChanges db.brv both both.gdb BOTH_DIRECTIONS",
                           versioned)},
    };
}

/// Drawings made of the lines and points, and read back. "plan" is "lines" with a layer for each row of the bands
/// and a drawing for each column, as Export to CAD reads them from its fields.
std::vector<Workload> Drawings() {
    const String plan =
        "test -e plan.gpkg || " +
        Script({"CopyFeatures lines.gpkg plan.gpkg", "AddField plan.gpkg Layer TEXT", "AddField plan.gpkg DocPath TEXT",
                "CalculateField plan.gpkg Layer '\"row\" + str(!class! // 10)' PYTHON",
                "CalculateField plan.gpkg DocPath '\"d\" + str(!class! % 10) + \".dxf\"' PYTHON"});
    // The heredoc of the plan ends the line, so the export that needs it goes on the next.
    const String drawLines = plan + "\n" + Tool("ExporttoCAD plan.gpkg DXF_R2013 in.dxf --overwrite");
    return {
        {.name = "Export to CAD, DXF",
         .command = Script({"ExporttoCAD plan.gpkg DXF_R2013 out.dxf"}),
         .expected = {Same("rows", c_lines), Same("vertices", c_lines)},
         .limits = {.units = 2, .mebibytes = 300, .streams = true},
         .result = "out.dxf/Polyline",
         .peer = {.program = "ogr2ogr",
                  .command = "ogr2ogr -f DXF peer.dxf plan.gpkg -select Layer",
                  .result = "peer.dxf/Polyline"},
         .prepare = plan},
        {.name = "Export to CAD, DXF by DocPath",
         .command = Script({"ExporttoCAD plan.gpkg DXF_R2013 out.dxf Use_Filenames_in_Tables"}),
         .expected = {About("rows", 0.1, "rows", c_lines)},
         .limits = {.units = 2.5, .mebibytes = 300, .streams = true},
         .result = "d0.dxf/Polyline",
         .peer = {.program = "ogr2ogr",
                  .command = "for i in $(seq 0 9); do ogr2ogr -f DXF peer$i.dxf plan.gpkg -select Layer "
                             "-where \"DocPath='d$i.dxf'\"; done",
                  .result = "peer0.dxf/Polyline"},
         .prepare = plan},
        {.name = "Export to CAD, DGN",
         .command = Script({"ExporttoCAD lines.gpkg DGN_V8 out.dgn"}),
         .expected = {Same("rows", c_lines), Same("vertices", c_lines)},
         .limits = {.units = 2, .mebibytes = 200, .streams = true},
         .result = "out.dgn/Polyline",
         .peer = {.program = "ogr2ogr",
                  .command = "ogr2ogr -f DGN peer.dgn lines.gpkg",
                  .result = "peer.dgn/Polyline"}},
        {.name = "Import CAD",
         .command = Script({"ImportCAD in.dxf out.gdb"}),
         .expected = {Same("rows", c_lines), Same("vertices", c_lines)},
         .limits = {.units = 4, .mebibytes = 400},
         .result = "out.gdb/Line",
         .peer = {.program = "ogr2ogr", .command = "ogr2ogr -f GPKG peer.gpkg in.dxf"},
         .prepare = drawLines},
        {.name = "CAD to Geodatabase",
         .command = Script({"CreateFileGDB . out.gdb", "CADtoGeodatabase in.dxf out.gdb site 1000"}),
         .expected = {Same("rows", c_lines), Same("vertices", c_lines)},
         .limits = {.units = 3, .mebibytes = 300},
         .result = "out.gdb/site/Polyline",
         .peer = {.program = "ogr2ogr",
                  .command = "ogr2ogr -f GPKG peer.gpkg in.dxf entities -nln Polyline "
                             "-where \"OGR_GEOMETRY='LINESTRING'\""},
         .prepare = drawLines},
        {.name = "Create CAD XData, traditional",
         .command = Tool("CreateCADXData out.gpkg 'class;name;amount' Sylvar Traditional"),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 2, .mebibytes = 200, .keepsItsChange = true},
         .edited = c_points},
    };
}

/// The tiles of "p.mbtiles" as empty files "peer/<zoom>/<column>/<row>.jpg", which count as its tiles.
constexpr StringView c_mbtilesAsFiles =
    "rm -rf peer && sqlite3 p.mbtiles 'select zoom_level, tile_column, tile_row from tiles' | "
    "while IFS='|' read -r z x y; do mkdir -p peer/$z/$x && : > peer/$z/$x/$y.jpg; done";

constexpr int c_firstCachedLevel = 8, c_lastCachedLevel = 14;

TilingScheme OnlineScheme() {
    return *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
}

/// The tiles of the cached levels of the online scheme that "web.tif" reaches into, as a hand count gives them: on
/// each level, the columns from that of its west edge to that of its last cell, by the rows from its north edge to its
/// last cell. At scale 1 its 82 km fill 1,687 tiles, at 0.1 its 26 km 202: the tiles along its edges do not shrink with
/// it.
double TilesOfTheWebImageAt(double scale) {
    const TilingScheme online = OnlineScheme();
    const WebImagePlace place = WebImagePlaceAt(scale);
    // Half a cell inside the east and south edges: a tile that an edge only touches holds none of its cells.
    const double inside = 5, east = place.west + place.side - inside, south = place.north - place.side + inside;
    double tiles = 0;
    for (int level = c_firstCachedLevel; level <= c_lastCachedLevel; ++level) {
        const double width = online.levels[level].resolution * online.tileColumns,
                     height = online.levels[level].resolution * online.tileRows;
        const auto columns =
            std::floor((east - online.origin->x) / width) - std::floor((place.west - online.origin->x) / width) + 1;
        const auto rows =
            std::floor((online.origin->y - south) / height) - std::floor((online.origin->y - place.north) / height) + 1;
        tiles += columns * rows;
    }
    return tiles;
}

/// Levels 8 to 14 of the online scheme over an image of web mercator of 82 km by 82 km.
std::vector<Workload> TileCaches() {
    const TilingScheme online = OnlineScheme();
    StringArray scales;
    for (int level = c_firstCachedLevel; level <= c_lastCachedLevel; ++level)
        scales.push_back(NumberText(online.levels[level].scale));
    const String levels = Join(scales, ";");
    const String range = Format("--min_cached_scale={} --max_cached_scale={}", scales.front(), scales.back());
    const String prepare = Format(
        "test -d cache || kessaline --quiet ManageTileCache . RECREATE_ALL_TILES cache web.tif SYLVARONLINE_SCHEME "
        "'#' '{}' {}",
        levels, range);
    return {
        {.name = "Manage Tile Cache, XYZ tiles of levels 8 to 14",
         .command = Tool(
             Format("ManageTileCache . RECREATE_ALL_TILES cache web.tif IMPORT_SCHEME xyz.xml '{}' {}", levels, range)),
         .expected = {{.total = "tiles", .atScale = TilesOfTheWebImageAt}},
         .limits = {.units = 8, .mebibytes = 400},
         .result = "cache",
         .peer = {.program = "gdal2tiles.py",
                  .command = "gdal2tiles.py -q --xyz -z 8-14 --processes=3 -r bilinear -w none web.tif peer",
                  .result = "peer",
                  .agreement = 0.05}},
        {.name = "Manage Tile Cache, compact levels 8 to 14 of the online scheme",
         .command = Tool(Format("ManageTileCache . RECREATE_ALL_TILES cache web.tif SYLVARONLINE_SCHEME '#' '{}' {}",
                                levels, range)),
         .expected = {{.total = "tiles", .atScale = TilesOfTheWebImageAt}},
         .limits = {.units = 9, .mebibytes = 600},
         .result = "cache",
         .peer = {.program = "gdal_translate",
                  .command =
                      "rm -f p.mbtiles && gdal_translate -q -of MBTiles -co TILE_FORMAT=JPEG web.tif p.mbtiles && "
                      "gdaladdo -q -r bilinear p.mbtiles 2 4 8 16 32 64",
                  .collect = String(c_mbtilesAsFiles),
                  .result = "peer",
                  .agreement = 0.05}},
        {.name = "Export Tile Cache, a tile package of all levels",
         .command = Tool("ExportTileCache cache . tiles TILE_PACKAGE"),
         .expected = {{.total = "tiles", .atScale = TilesOfTheWebImageAt}},
         .limits = {.units = 0.5, .mebibytes = 100},
         .result = "tiles.tpk",
         .peer = {.program = "zip",
                  .command = "rm -f p.tpk && cd cache && zip -qr -1 ../p.tpk .",
                  .collect = "rm -rf peer && mkdir peer && unzip -q p.tpk -d peer",
                  .result = "peer"},
         .prepare = prepare},
        {.name = "Export Tile Cache, the compact cache as an exploded one",
         .command = Tool("ExportTileCache cache . xyz TILE_CACHE EXPLODED"),
         .expected = {{.total = "tiles", .atScale = TilesOfTheWebImageAt}},
         .limits = {.units = 0.5, .mebibytes = 100},
         .result = "xyz",
         .prepare = prepare},
    };
}

/// The 500,000 points as a layer package and consolidated.
std::vector<Workload> Packages() {
    const String package = "test -f p.lpk || kessaline --quiet PackageLayer points.gpkg/points p.lpk CONVERT";
    return {
        {.name = "Package Layer, the points converted to a file geodatabase",
         .command = Tool("PackageLayer points.gpkg/points p.lpk CONVERT"),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 1.5, .mebibytes = 110},
         .result = "p.lpk/commondata/points.gdb/points",
         .peer = {.program = "ogr2ogr",
                  .command = "rm -rf pkg && mkdir -p pkg/commondata && "
                             "ogr2ogr -f OpenFileGDB pkg/commondata/points.gdb points.gpkg points && "
                             "(cd pkg && zip -qr -1 ../peer.lpk .)",
                  .result = "peer.lpk/commondata/points.gdb/points"}},
        {.name = "Extract Package, a layer package of the points",
         // The package has the points whole, with their index, in a file geodatabase.
         .command = Tool("ExtractPackage p.lpk out"),
         .expected = {Same("rows", c_points)},
         .limits = {.units = 0.5, .mebibytes = 100},
         .result = "out/commondata/points.gdb/points",
         .peer = {.program = "unzip",
                  .command = "unzip -q -o p.lpk -d peer",
                  .result = "peer/commondata/points.gdb/points"},
         .prepare = Format("{} && rm -rf out peer", package)},
        {.name = "Consolidate Layer, the points of a quarter",
         .command = Tool("ConsolidateLayer points.gpkg/points out PRESERVE '#' quarter.gpkg/quarter"),
         .expected = {About("rows", 0.25, "rows", c_points)},
         .limits = {.units = 1.2, .mebibytes = 200},
         .result = "out/commondata/points.gpkg/points",
         .peer = {.program = "ogr2ogr",
                  .command = "ogr2ogr -f GPKG -spat 450000 4950000 500000 5000000 peer.gpkg points.gpkg points"},
         .prepare = "rm -rf out"},
    };
}

}  // namespace

const std::vector<Workload>& Workloads() {
    static const std::vector<Workload> all = [] {
        std::vector<Workload> workloads;
        for (auto group : {Yardsticks, Copying, Fields, Selections, Overlays, DetailedOverlays, Topologies, Proximity,
                           Construction, Generalization, Rasters, TileCaches, Packages, Adjustment, Administration,
                           Annotation, Rules, Versions, Drawings})
            std::ranges::move(group(), std::back_inserter(workloads));
        return workloads;
    }();
    return all;
}

}  // namespace kessaline::bench
