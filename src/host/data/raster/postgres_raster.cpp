/*
 * Keeps rasters in PostGIS tables with one tile in each row, and opens, changes, copies and
 * installs them. What the tiles have no place for is JSON in the comment on the raster column,
 * which `Notes` writes and reads. A store lists the headers of its tiles as it opens, to find
 * where each lies in the grid, and fetches cells through a small cache as windows ask for them.
 * Its setters change the notes and raise flags, and `Close` does the work they call for and
 * commits. `StagePostgresRaster` and `InstallPostgresChanges` take a raster out to a TIFF copy and
 * bring the changes back.
 */
#include "host/data/raster/postgres_raster.h"

#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/postgres/stored_relation.h"
#include "host/data/raster/postgres_raster_tables.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/raster/raster_status.h"
#include "host/data/where_clause.h"
#include "platform/messages.h"

namespace kessaline {

using namespace raster_internal;

namespace {

namespace fs = std::filesystem;

using Json = nlohmann::json;

/// The tiles that a reader keeps.
constexpr size_t c_cachedTiles = 16;

/// A tile read back: where it lies in the grid, and its cells band after band.
struct Tile {
    CellWindow window;
    std::vector<std::vector<double>> bands;
};

// JSON has no NaN, and the library would write one as null, which here means that the band has no
// NoData. So none gives null, -9999 gives -9999, and NaN gives the text "NaN".
Json NumberOrNull(const std::optional<double>& value) {
    if (!value)
        return nullptr;
    if (std::isnan(*value))
        return "NaN";
    return *value;
}

// Takes any text as NaN, the one value that `NumberOrNull` writes as text.
std::optional<double> NumberOf(const Json& json) {
    if (json.is_null())
        return std::nullopt;
    if (json.is_string())
        return std::nan("");
    return json.get<double>();
}

/// What the comment on the raster column holds.
struct Notes {
    // Its `bands` sets the length of every list below.
    RasterShape shape;
    std::vector<std::optional<BandStatistics>> statistics;
    std::vector<std::optional<Histogram>> histograms;
    std::vector<std::optional<std::vector<ColormapEntry>>> colormaps;
    std::vector<std::optional<RasterValueTable>> tables;
    /// What each band's cells stand for, which the tiles have no place for.
    std::vector<ValueScaling> scalings;
    /// Of each band, its name and the items of its header.
    std::vector<String> names;
    std::vector<std::map<String, String>> bandItems;
    std::map<String, String> metadata;
    /// Where they place the cells instead of the tiles' grid, and the coordinate system of their ground.
    std::vector<GroundControlPoint> points;
    String pointsWkt;

    // Gives every list one place for each band. `shape.bands` must be set first, and this must run
    // before anything is stored or read by band, since `Text` and `Parse` index the lists without
    // a check.
    void Fit() {
        const size_t bands = static_cast<size_t>(shape.bands);
        statistics.resize(bands);
        histograms.resize(bands);
        colormaps.resize(bands);
        tables.resize(bands);
        scalings.resize(bands);
        names.resize(bands);
        bandItems.resize(bands);
        shape.noData.resize(bands);
    }

    // The keys that `Parse` demands are always written, the others only where they have something
    // to say. Comments already stored use these names, so a key renamed here would no longer be
    // found in them.
    String Text() const {
        const RasterGrid& grid = shape.grid;
        Json json{{"grid", {grid.columns, grid.rows, grid.left, grid.top, grid.cellWidth, grid.cellHeight}},
                  {"pixelType", KeywordOf(shape.pixelType)},
                  {"block", {shape.blockColumns, shape.blockRows}},
                  {"wkt", shape.wkt},
                  {"metadata", metadata}};
        if (!points.empty()) {
            Json& listed = json["controlPoints"] = Json::array();
            // Four numbers for each point, in the order in which `Parse` takes them: column, row,
            // x, y.
            for (const GroundControlPoint& point : points)
                listed.push_back({point.column, point.row, point.ground.x, point.ground.y});
            json["controlPointsWkt"] = pointsWkt;
        }
        Json& bands = json["bands"] = Json::array();
        for (int band = 0; band < shape.bands; ++band) {
            Json own{{"noData", NumberOrNull(shape.noData[band])}};
            // The unit is kept apart from the scale and offset, as a band can have a unit while
            // its cells stand for themselves.
            if (!scalings[band].IsIdentity())
                own["scaling"] = {scalings[band].scale, scalings[band].offset};
            if (!scalings[band].unit.empty())
                own["unit"] = scalings[band].unit;
            if (!names[band].empty())
                own["name"] = names[band];
            if (!bandItems[band].empty())
                own["items"] = bandItems[band];
            if (const auto& s = statistics[band])
                own["statistics"] = {{"minimum", s->minimum},
                                     {"maximum", s->maximum},
                                     {"mean", s->mean},
                                     {"standardDeviation", s->standardDeviation},
                                     {"skip", {s->skipX, s->skipY}},
                                     {"excluded", s->excludedValues}};
            if (const auto& h = histograms[band])
                own["histogram"] = {{"minimum", h->minimum}, {"maximum", h->maximum}, {"counts", h->counts}};
            if (const auto& colormap = colormaps[band]) {
                Json& entries = own["colormap"] = Json::array();
                for (const ColormapEntry& e : *colormap)
                    entries.push_back({e.value, e.red, e.green, e.blue});
            }
            if (const auto& table = tables[band]) {
                Json& rows = own["table"] = Json::array();
                for (const RasterTableRow& row : table->rows) {
                    // A row is one flat array: the value, the count, then the other fields in the
                    // order of `tableFields`. A value 3 with count 120 and the text Forest gives
                    // an array of 3, 120 and "Forest".
                    Json values{row.value, row.count};
                    for (const Variant& other : row.others)
                        values.push_back(other.IsNull()   ? Json()
                                         : other.IsText() ? Json(other.Text())
                                         : other.GetKind() == Variant::Kind::Integer
                                             ? Json(other.Integer())
                                             : Json(other.ToDouble().value_or(0)));
                    rows.push_back(std::move(values));
                }
                if (!table->fields.empty()) {
                    // Kind and role are stored as numbers, so the members of both enumerations
                    // must keep their values for stored comments to be read rightly.
                    Json& fields = own["tableFields"] = Json::array();
                    for (const RasterTableField& field : table->fields)
                        fields.push_back({field.name, static_cast<int>(field.kind), static_cast<int>(field.role)});
                }
            }
            bands.push_back(std::move(own));
        }
        return json.dump();
    }

    // Throws where the text is not JSON or lacks a key that `Text` always writes. The constructor
    // relies on this to tell our comments from those of others, and since the notes are returned
    // only when complete, it never works with half of them.
    static Notes Parse(const String& text) {
        const Json json = Json::parse(text);
        Notes notes;
        const Json& grid = json.at("grid");
        notes.shape.grid = {grid[0].get<int64_t>(), grid[1].get<int64_t>(), grid[2].get<double>(),
                            grid[3].get<double>(),  grid[4].get<double>(),  grid[5].get<double>()};
        // An unknown keyword does not fail the reading but gives U8.
        notes.shape.pixelType = PixelTypeOfKeyword(json.at("pixelType").get<String>()).value_or(PixelType::U8);
        notes.shape.blockColumns = json.at("block")[0].get<int>();
        notes.shape.blockRows = json.at("block")[1].get<int>();
        notes.shape.wkt = json.value("wkt", String());
        notes.metadata = json.value("metadata", std::map<String, String>());
        if (json.contains("controlPoints")) {
            for (const Json& point : json["controlPoints"])
                notes.points.push_back({point[0], point[1], {point[2], point[3]}});
            notes.pointsWkt = json.value("controlPointsWkt", String());
        }
        const Json& bands = json.at("bands");
        // The number of bands is not stored by itself; it is the length of this list. `Fit` then
        // makes the places that the loop fills by index.
        notes.shape.bands = static_cast<int>(bands.size());
        notes.Fit();
        for (size_t band = 0; band < bands.size(); ++band) {
            const Json& own = bands[band];
            notes.shape.noData[band] = NumberOf(own.at("noData"));
            if (own.contains("scaling"))
                notes.scalings[band] = {own["scaling"][0].get<double>(), own["scaling"][1].get<double>()};
            // Comes after the scale and offset, whose assignment replaces the whole record and
            // would clear the unit again.
            notes.scalings[band].unit = own.value("unit", String());
            notes.names[band] = own.value("name", String());
            notes.bandItems[band] = own.value("items", std::map<String, String>());
            if (own.contains("statistics")) {
                const Json& s = own["statistics"];
                notes.statistics[band] = BandStatistics{s.at("minimum"),
                                                        s.at("maximum"),
                                                        s.at("mean"),
                                                        s.at("standardDeviation"),
                                                        s.at("skip")[0],
                                                        s.at("skip")[1],
                                                        s.at("excluded").get<String>()};
            }
            if (own.contains("histogram")) {
                const Json& h = own["histogram"];
                notes.histograms[band] =
                    Histogram{h.at("minimum"), h.at("maximum"), h.at("counts").get<std::vector<uint64_t>>()};
            }
            if (own.contains("colormap")) {
                std::vector<ColormapEntry>& entries = notes.colormaps[band].emplace();
                for (const Json& e : own["colormap"])
                    entries.push_back({e[0], e[1], e[2], e[3]});
            }
            if (own.contains("table")) {
                RasterValueTable& table = notes.tables[band].emplace();
                if (own.contains("tableFields"))
                    for (const Json& field : own["tableFields"])
                        table.fields.push_back({field[0].get<String>(), static_cast<Variant::Kind>(field[1].get<int>()),
                                                static_cast<RasterTableField::Role>(field[2].get<int>())});
                for (const Json& row : own["table"]) {
                    RasterTableRow& read = table.rows.emplace_back(RasterTableRow{row[0], row[1]});
                    // Values start at index 2, after value and count. The field's kind decides
                    // whether a number is read as whole or real, so values beyond the listed
                    // fields are left out.
                    for (size_t i = 2; i < row.size() && i - 2 < table.fields.size(); ++i) {
                        const Json& value = row[i];
                        read.others.push_back(value.is_null()     ? Variant()
                                              : value.is_string() ? Variant(value.get<String>())
                                              : table.fields[i - 2].kind == Variant::Kind::Integer
                                                  ? Variant(value.get<int64_t>())
                                                  : Variant(value.get<double>()));
                    }
                }
            }
        }
        return notes;
    }
};

// The flags tell `Close` what is owed, and the notes hold the state that getters answer from. A
// store opened for update works within one transaction, so what its setters change reaches the
// database only through `Close`.
class PostgresRasterStore final : public RasterStore {
public:
    PostgresRasterStore(const RasterLocation& location, bool update)
        : PostgresRasterStore(location.catalogPath, update, std::nullopt) {}

    /// With `level`, that table of the raster's pyramids.
    PostgresRasterStore(String path, bool update, const std::optional<RelationName>& level)
        : m_path(std::move(path)), m_update(update) {
        const std::shared_ptr<ServerWorkspace> server = ServerOf(m_path);
        // A reader takes no lock that lasts beyond its statements, so that the raster can be replaced while it is
        // open, as a mosaic into it does at its end; a table put in its place is not read as if it were this one.
        m_connection = update ? server->BeginWriting() : server->Connect();
        // A pyramid level is given by its table, since `m_path` names the raster it belongs to.
        // The messages of such a store carry the raster's path.
        if (level) {
            m_table = *level;
        } else {
            const std::optional<ListedRelation> relation = FindRasterTable(*m_connection, m_path);
            if (!relation)
                throw Error(msg::DatasetNotFound(m_path));
            m_table = relation->name;
        }
        // The identity of the table is taken once, and each later query for tiles asks for it. If
        // the table is dropped and another takes its name, these queries find no rows, and the
        // read fails rather than mixing the cells of two rasters.
        m_oid = m_connection->Run("SELECT $1::regclass::oid", {m_table.Sql()}).Text(0, 0);
        const auto [column, comment] = *RasterColumnOf(*m_connection, m_table);
        m_column = QuoteIdentifier(column);
        m_columnName = column;
        m_key = TileKeyOf(*m_connection, m_table);
        // Asks for header values alone and leaves the cells for later. The result is used by
        // column number: 0 is the key, 1 and 2 the corner, 3 and 4 the size in cells, 5 the SRID,
        // 6 and 7 the sides of a cell, 8 and 9 its skews.
        const SqlResult tiles = m_connection->Run(
            Format("SELECT {2}, ST_UpperLeftX({0}), ST_UpperLeftY({0}), ST_Width({0}), ST_Height({0}), ST_SRID({0}), "
                   "ST_ScaleX({0}), ST_ScaleY({0}), ST_SkewX({0}), ST_SkewY({0}) "
                   "FROM {1} WHERE {0} IS NOT NULL AND tableoid = $1::oid ORDER BY {2}",
                   m_column, m_table.Sql(), m_key),
            {m_oid});
        if (tiles.RowCount() == 0)
            throw Error(Format("The raster {} has no tiles.", m_path), E_FAIL);
        bool hasNotes = false;
        if (!comment.empty()) {
            try {
                m_notes = Notes::Parse(comment);
                hasNotes = true;
            } catch (const std::exception&) {
                // A comment of somebody else's; the tiles tell what the raster is.
            }
        }
        if (!hasNotes) {
            // One tile speaks for all of them here. `Fetch` checks later that each tile has the
            // same number of bands.
            const DecodedTile first = FetchOne(tiles.Integer(0, 0));
            m_notes.shape.bands = static_cast<int>(first.bands.size());
            m_notes.shape.pixelType = first.pixelType;
            m_notes.shape.noData = first.noData;
            if (first.srid > 0) {
                if (const std::optional<SpatialReference> reference = ReferenceOfSrid(*m_connection, first.srid))
                    m_notes.shape.wkt = reference->Wkt(SpatialReference::WktDialect::Version1);
            }
            m_notes.shape.blockColumns = static_cast<int>(first.columns);
            m_notes.shape.blockRows = static_cast<int>(first.rows);
            m_notes.Fit();
        }
        // Taken from the first tile even where there are notes, as it is what the tiles themselves
        // claim.
        m_srid = static_cast<int>(tiles.Integer(0, 5));
        m_notes.shape.overviews = static_cast<int>(RasterOverviewsOf(*m_connection, m_table).size());
        // Has to follow the notes, because it replaces the grid they hold: the tiles decide how
        // many columns and rows there are and where they lie.
        PlaceTiles(tiles);
    }

    RasterShape Shape() override { return m_notes.shape; }

    void Read(int band, const CellWindow& window, double* cells) override {
        if (band < 0 || band >= m_notes.shape.bands)
            throw Error(Format("The raster {} has no band {}.", m_path, band + 1), E_INVALIDARG);
        // Cells that no tile covers have no data.
        std::fill(cells, cells + window.CellCount(), m_notes.shape.noData[band].value_or(0));
        // `overlapping` has every tile of the window and `wanted` those not in the cache. Emptying
        // the cache makes the first list the wanted one. With 14 tiles cached and a window over 6,
        // of which 2 are cached, 14 + 4 exceeds 16, so the cache is emptied and all 6 are fetched.
        std::vector<int64_t> overlapping, wanted;
        for (const auto& [rid, place] : m_tiles) {
            if (!Overlaps(place, window))
                continue;
            overlapping.push_back(rid);
            if (!m_cache.contains(rid))
                wanted.push_back(rid);
        }
        // Tiles are let go of only when another window needs room; this one's are all kept until it is read.
        if (m_cache.size() + wanted.size() > c_cachedTiles) {
            m_cache.clear();
            wanted = std::move(overlapping);
        }
        Fetch(wanted);
        for (const auto& [rid, place] : m_tiles) {
            if (!Overlaps(place, window))
                continue;
            const Tile& tile = m_cache.at(rid);
            // The part that window and tile share, in cells of the whole raster. For a window of
            // columns 100 to 299 and a tile of columns 128 to 255, c runs from 128 to 255: the
            // first cell is read at 0 in the tile's row and written at 28 in the window's.
            const int64_t c0 = std::max(window.column, place.column), r0 = std::max(window.row, place.row);
            const int64_t c1 = std::min(window.column + window.columns, place.column + place.columns);
            const int64_t r1 = std::min(window.row + window.rows, place.row + place.rows);
            const std::vector<double>& source = tile.bands.at(static_cast<size_t>(band));
            for (int64_t r = r0; r < r1; ++r) {
                for (int64_t c = c0; c < c1; ++c)
                    cells[(r - window.row) * window.columns + (c - window.column)] =
                        source[static_cast<size_t>((r - place.row) * place.columns + (c - place.column))];
            }
        }
    }

    void Write(int, const CellWindow&, const double*) override { throw Unchangeable("cells"); }

    /// GDAL's warper resamples the cells that are read for the window.
    void Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling, double* cells,
              std::vector<bool>& missing) override {
        WarpFromReadCells(*this, band, window, mapping, resampling, cells, missing);
    }

    // Here and in the other accessors by band, `at` throws for a band that does not exist.
    std::optional<BandStatistics> GetStatistics(int band) override { return m_notes.statistics.at(band); }
    std::optional<Histogram> GetHistogram(int band) override { return m_notes.histograms.at(band); }
    void SetStatistics(int band, const BandStatistics& statistics, const std::optional<Histogram>& histogram) override {
        Change();
        m_notes.statistics.at(band) = statistics;
        m_notes.histograms.at(band) = histogram;
    }
    // `Shape` tells the new value at once, while the tiles keep the old one in their headers until
    // `Close`.
    void SetNoData(int band, std::optional<double> value) override {
        Change();
        m_notes.shape.noData.at(band) = value;
        m_rewrite = true;
    }

    std::optional<std::vector<ColormapEntry>> GetColormap(int band) override { return m_notes.colormaps.at(band); }
    void SetColormap(int band, const std::vector<ColormapEntry>& entries) override {
        Change();
        // An empty list removes the colormap, so that a reader gets none rather than one without
        // entries.
        m_notes.colormaps.at(band) = entries.empty() ? std::nullopt : std::optional(entries);
    }
    ValueScaling GetScaling(int band) override { return m_notes.scalings.at(band); }
    void SetScaling(int band, const ValueScaling& scaling) override {
        Change();
        m_notes.scalings.at(band) = scaling;
    }
    std::optional<RasterValueTable> GetAttributeTable(int band) override { return m_notes.tables.at(band); }
    void SetAttributeTable(int band, const RasterValueTable& table) override {
        Change();
        m_notes.tables.at(band) = table.rows.empty() ? std::nullopt : std::optional(table);
    }

    std::map<String, String> Metadata() override { return m_notes.metadata; }
    void SetMetadata(const String& key, const String& value) override {
        Change();
        // An empty value removes the key, on which `InstallPostgresChanges` relies for keys that
        // the copy no longer has.
        if (value.empty())
            m_notes.metadata.erase(key);
        else
            m_notes.metadata[key] = value;
    }
    String BandName(int band) override { return m_notes.names.at(band); }
    std::map<String, String> BandMetadata(int band) override { return m_notes.bandItems.at(band); }
    void SetBandName(int band, const String& name) override {
        Change();
        m_notes.names.at(band) = name;
    }
    void SetBandMetadata(int band, const String& key, const String& value) override {
        Change();
        if (value.empty())
            m_notes.bandItems.at(band).erase(key);
        else
            m_notes.bandItems.at(band)[key] = value;
    }
    /// The tiles tag no band; other programs take those of a raster of three bands for red, green and blue, and any
    /// other band for nothing in particular, and so do we.
    String BandRole(int band) override {
        constexpr std::array<StringView, 3> c_colours = {"Red", "Green", "Blue"};
        return m_notes.shape.bands == 3 ? String(c_colours.at(static_cast<size_t>(band))) : String();
    }

    /// None while control points place the cells.
    std::optional<GeoTransform> GetGeoTransform() override {
        if (!m_notes.points.empty())
            return std::nullopt;
        // A move that is still waiting for `Close` is already told here, so a caller reads back
        // what it set.
        return m_moved.value_or(m_transform);
    }
    /// The tiles keep it in their headers, so a raster that moves is written anew, its pyramids too.
    void SetGeoTransform(const GeoTransform& transform) override {
        Change();
        // Control points would go on hiding the geotransform from `GetGeoTransform`, so they give
        // way to it.
        m_notes.points.clear();
        m_notes.pointsWkt.clear();
        // Where the tiles already lie there, a waiting move is called off and no rewriting is
        // asked for. Going back from control points to the tiles' own grid thus changes only the
        // comment.
        if (transform == m_transform) {
            m_moved.reset();
            return;
        }
        m_moved = transform;
        m_rewrite = true;
    }
    /// The tiles have no place for them: they are kept in the comment, and the tiles keep their grid.
    std::vector<GroundControlPoint> GroundControlPoints() override { return m_notes.points; }
    String GroundControlWkt() override { return m_notes.pointsWkt; }

    /// That of the tiles' SRID.
    std::optional<String> SystemOthersRead() override {
        const std::optional<SpatialReference> reference =
            m_srid > 0 ? ReferenceOfSrid(*m_connection, m_srid) : std::nullopt;
        // Without an SRID that the database can explain, the result is an empty text and not an
        // empty optional, so a caller has to look at the text.
        return reference ? reference->Wkt(SpatialReference::WktDialect::Version1) : String();
    }
    void SetGroundControlPoints(const std::vector<GroundControlPoint>& points, const String& wkt) override {
        Change();
        m_notes.points = points;
        m_notes.pointsWkt = points.empty() ? String() : wkt;
    }

    /// The levels are made by GDAL from a copy of the cells in memory, and replace the raster's in one transaction.
    /// Asked for none, it drops them as it closes, unless it is asked to make some meanwhile.
    void BuildOverviews(std::span<const int> factors, StringView resampling, StringView, const Poll& poll) override {
        m_dropOverviews = factors.empty();
        if (factors.empty())
            return;
        // The cells go to a temporary TIFF, GDAL builds the levels there, and they are then
        // written to tables. The compression asked for is not used. `Change` is not called,
        // because this work has a transaction of its own, which is committed here and does not
        // wait for `Close`.
        const MemoryScratch scratch;
        const String staged = StageAsTiff(*this, m_notes.shape, scratch.folder, poll);
        {
            const std::unique_ptr<RasterStore> cells = Rasters().Open(staged, false);
            cells->BuildOverviews(factors, resampling, "", poll);
            cells->Close();
        }
        // Opened a second time after the first store was closed, so that the finished levels are
        // read.
        const std::unique_ptr<RasterStore> cells = Rasters().Open(staged, false);
        const ConnectionPtr transaction = ServerOf(m_path)->BeginWriting();
        DropOverviews(*transaction, m_table);
        WriteOverviews(*transaction, m_table, m_columnName, *cells, m_notes.shape, m_transform, m_srid, poll);
        // Nothing is committed yet, so a poll that throws here leaves the raster with the levels
        // it had.
        if (poll)
            poll();
        transaction->Commit();
        cells->Close();
        // `Shape` answers from the notes without asking the database again, so the count is kept
        // in step here.
        m_notes.shape.overviews = static_cast<int>(factors.size());
    }

    /// The level's table, read as a raster of its own.
    std::unique_ptr<RasterStore> OpenOverview(int overview) override {
        const std::vector<RasterOverview> levels = RasterOverviewsOf(*m_connection, m_table);
        if (overview < 0 || overview >= std::ssize(levels))
            throw Error(Format("The raster {} has no pyramid level {}.", m_path, overview + 1), E_INVALIDARG);
        // The level gets a store for reading with its own connection, and so can be used after
        // this one is closed.
        return std::make_unique<PostgresRasterStore>(m_path, false, levels[static_cast<size_t>(overview)].table);
    }

    /// Within the store's transaction, which `Close` commits.
    void ReplaceOverviews(RasterStore& staged, const Poll& poll) {
        // Goes before the drop: it refuses a store opened for reading, and it makes `Close`
        // commit.
        Change();
        DropOverviews(*m_connection, m_table);
        // Written for `m_transform`, where the tiles lie now, even if a move is waiting. `Rewrite`
        // then moves the levels along with the tiles; levels already written for the new place
        // would be moved from the wrong one.
        WriteOverviews(*m_connection, m_table, m_columnName, staged, m_notes.shape, m_transform, m_srid, poll);
    }

    // The order matters. Pyramids that are to go are dropped first, so that `Rewrite` does not
    // write them anew. `Rewrite` may change the name of the raster column, so the comment is set
    // after it, and the commit comes last to cover it all. The store cannot read afterwards, as it
    // gives up its connection.
    void Close() override {
        if (m_dropOverviews) {
            // A store opened for reading has no transaction to write in, so it takes one for the
            // drop alone and commits it at once. A store opened for update drops within its own,
            // and `m_changed` then brings about the commit below.
            const ConnectionPtr transaction = m_update ? m_connection : ServerOf(m_path)->BeginWriting();
            DropOverviews(*transaction, m_table);
            if (!m_update)
                transaction->Commit();
            m_changed = m_changed || m_update;
        }
        if (m_rewrite)
            Rewrite();
        if (m_changed) {
            // Replaces the whole comment with the notes as they now are, so a raster that carried
            // another program's comment gets one of ours with its first change.
            m_connection->Run(Format("COMMENT ON COLUMN {}.{} IS {}", m_table.Sql(), m_column,
                                     QuoteLiteral(Variant(m_notes.Text()))));
            m_connection->Commit();
        }
        m_connection.reset();
    }

private:
    // The ends are exclusive, so neighbours that only share an edge do not overlap: for a tile of
    // columns 0 to 127 and a window from column 128, the test 128 < 128 is false.
    static bool Overlaps(const CellWindow& a, const CellWindow& b) {
        return a.column < b.column + b.columns && b.column < a.column + a.columns && a.row < b.row + b.rows &&
               b.row < a.row + a.rows;
    }

    // Makes the error and leaves the throwing to its caller.
    Error Unchangeable(StringView what) const {
        return Error(Format("The {} of the raster {} in a database are written with it, and cannot be changed in "
                            "place. Copy it anew instead.",
                            what, m_path),
                     E_NOTIMPL);
    }

    // Each setter calls this before it touches the notes, so a store opened for reading never
    // shows changes that it could not save.
    void Change() {
        if (!m_update)
            throw Error(Format("The raster {} was opened for reading only.", m_path), E_ACCESSDENIED);
        m_changed = true;
    }

    // Serves the constructor before the shape is known, so unlike `Fetch` it neither checks the
    // number of bands nor fills the cache.
    DecodedTile FetchOne(int64_t rid) {
        const SqlResult row = m_connection->Run(
            Format("SELECT {} FROM {} WHERE {} = $1::bigint AND tableoid = $2::oid", m_column, m_table.Sql(), m_key),
            {std::to_string(rid), m_oid});
        if (row.RowCount() == 0)
            throw Error(Format("A tile of the raster {} has gone.", m_path), E_FAIL);
        return DecodeTile(BytesOfHex(row.Cell(0, 0), m_path), m_path);
    }

    // Brings all the tiles into the cache with a single query. The keys travel as one array
    // literal: 3, 7 and 12 become "{3,7,12}".
    void Fetch(const std::vector<int64_t>& rids) {
        if (rids.empty())
            return;
        StringArray texts;
        for (const int64_t rid : rids)
            texts.push_back(std::to_string(rid));
        const SqlResult rows =
            m_connection->Run(Format("SELECT {2}, {0} FROM {1} WHERE {2} = ANY($1::bigint[]) AND tableoid = $2::oid",
                                     m_column, m_table.Sql(), m_key),
                              {"{" + Join(texts, ",") + "}", m_oid});
        for (int row = 0; row < rows.RowCount(); ++row) {
            DecodedTile decoded = DecodeTile(BytesOfHex(rows.Cell(row, 1), m_path), m_path);
            if (std::ssize(decoded.bands) != m_notes.shape.bands)
                throw Error(Format("A tile of the raster {} has {} bands rather than {}.", m_path, decoded.bands.size(),
                                   m_notes.shape.bands),
                            E_FAIL);
            m_cache[rows.Integer(row, 0)] = Tile{{}, std::move(decoded.bands)};
        }
        // A key without a row means that the tile was deleted, or its table replaced, since the
        // store was opened. After this check `Read` can count on finding each of its tiles in the
        // cache.
        for (const int64_t rid : rids) {
            if (!m_cache.contains(rid))
                throw Error(Format("A tile of the raster {} has gone.", m_path), E_FAIL);
        }
    }

    /// The tiles keep their NoData and where they lie in their headers, so a raster whose NoData changes, or that
    /// moves, is written anew, its pyramids too, within the transaction of the change.
    void Rewrite() {
        // Listed with their columns and factors before anything is rewritten, since the ties that
        // tell which levels belong to the raster are made anew below.
        const std::vector<RasterOverview> levels = RasterOverviewsOf(*m_connection, m_table);
        // Where only the NoData changes, the old and the new place are the same.
        const GeoTransform moved = m_moved.value_or(m_transform);
        RewriteTiles(*m_connection, m_table, m_column, m_notes.shape.noData, m_transform, moved, m_path);
        // The rewritten table has these column names, whatever the old one had. `Close` needs them
        // for the comment.
        m_column = "rast";
        m_key = "rid";
        m_columnName = "rast";
        for (const RasterOverview& level : levels) {
            // A level covers the same ground with larger cells, so its old and new transforms both
            // follow from the raster's by its factor.
            RewriteTiles(*m_connection, level.table, QuoteIdentifier(level.column), m_notes.shape.noData,
                         Scaled(m_transform, level.factor), Scaled(moved, level.factor), m_path);
            m_connection->Run(
                "SELECT AddOverviewConstraints($1::name, $2::name, 'rast'::name, $3::name, $4::name, "
                "'rast'::name, $5::integer)",
                {level.table.schema, level.table.name, m_table.schema, m_table.name, std::to_string(level.factor)});
        }
        // The windows in `m_tiles` count cells from the raster's corner, so they hold at the new
        // place as well.
        m_transform = moved;
        m_moved.reset();
        PlaceGrid(m_notes.shape, m_transform);
    }

    /// Finds where each tile lies in the grid from its corner, given the cells' sides and skews that all share, and
    /// the geotransform of the whole from the tile at its corner.
    void PlaceTiles(const SqlResult& tiles) {
        const auto number = [&](int row, int column) { return ParseDouble(tiles.Cell(row, column)).value_or(0); };
        // The sides and skews of the first tile with the origin at 0, 0, in GDAL's order: x
        // origin, x per column, x per row, y origin, y per column, y per row. This is why the
        // result's columns are taken as 6, 8, 9, 7.
        const GeoTransform cells{0, number(0, 6), number(0, 8), 0, number(0, 9), number(0, 7)};
        std::vector<WKSPoint> corners, offsets;
        // The least column and the least row are sought separately, as they can come from
        // different tiles where none lies at the raster's corner.
        double firstColumn = std::numeric_limits<double>::max(), firstRow = firstColumn;
        for (int row = 0; row < tiles.RowCount(); ++row) {
            corners.push_back({number(row, 1), number(row, 2)});
            // Counts cells from the ground's origin at first. With cells of 10 by -10, a tile at
            // 500000, 4000000 gives 50000, -400000, and one at 501280, 4000000 gives 50128,
            // -400000. Less the smallest column and row, they start at columns 0 and 128 of row 0.
            // Cells without a size give no answer.
            const std::optional<WKSPoint> offset = CellOf(cells, corners.back());
            if (!offset)
                throw Error(Format("The cells of the raster {} have no size.", m_path), E_FAIL);
            offsets.push_back(*offset);
            firstColumn = std::min(firstColumn, offset->x);
            firstRow = std::min(firstRow, offset->y);
        }
        const WKSPoint origin = GroundOf(cells, firstColumn, firstRow);
        m_transform = {origin.x, cells[1], cells[2], origin.y, cells[4], cells[5]};
        int64_t columns = 0, rows = 0;
        for (int row = 0; row < tiles.RowCount(); ++row) {
            // Dividing by the cell's side can give 127.9999999 in place of 128. Rounding mends
            // that, where cutting off the fraction would shift the tile by a whole cell.
            const CellWindow window{std::llround(offsets[row].x - firstColumn), std::llround(offsets[row].y - firstRow),
                                    tiles.Integer(row, 3), tiles.Integer(row, 4)};
            // The corner as it is stored, rather than as found back through the cells' sides.
            if (window.column == 0 && window.row == 0) {
                m_transform[0] = corners[row].x;
                m_transform[3] = corners[row].y;
            }
            // The raster reaches as far as its farthest tile. Places in between may have no tile,
            // and `Read` fills those with NoData.
            columns = std::max(columns, window.column + window.columns);
            rows = std::max(rows, window.row + window.rows);
            m_tiles.push_back({tiles.Integer(row, 0), window});
        }
        m_notes.shape.grid.columns = columns;
        m_notes.shape.grid.rows = rows;
        PlaceGrid(m_notes.shape, m_transform);
    }

    String m_path;
    /// Where the tiles place the cells, and where they are to, once they are written anew.
    GeoTransform m_transform{};
    // Empty unless a move is waiting for `Close`.
    std::optional<GeoTransform> m_moved;
    // `m_changed` makes `Close` store the comment and commit, `m_rewrite` makes it write the tiles
    // anew before that, and `m_dropOverviews` makes it drop the pyramids.
    bool m_update = false, m_changed = false, m_rewrite = false, m_dropOverviews = false;
    // In a transaction from the start for a store that updates, and without one for a reader.
    // `Close` lets it go.
    ConnectionPtr m_connection;
    RelationName m_table;
    /// Of the table, so that another put in its place is not taken for it.
    String m_oid;
    /// As SQL names it, and as it is.
    String m_column, m_columnName;
    /// The column that tells the tiles apart, as SQL names it.
    String m_key;
    // From the first tile; 0 or less stands for no coordinate system.
    int m_srid = 0;
    Notes m_notes;
    // The key and place of each tile, found once as the store opens. `Read` searches this list for
    // every window.
    std::vector<std::pair<int64_t, CellWindow>> m_tiles;
    // Decoded tiles by key, kept from one `Read` to the next. A single window over more than
    // `c_cachedTiles` tiles can take it beyond that number.
    std::map<int64_t, Tile> m_cache;
};

/// Where a new raster of the catalogue path goes: a name without a schema goes to the user's own.
RelationName NewTableName(Connection& connection, StringView path) {
    const String name = GPCatalogPath(path).NameInWorkspace();
    // The last dot divides schema and table, so owner.heights gives the table heights in the
    // schema owner.
    const size_t dot = name.rfind('.');
    if (dot != String::npos)
        return {StoredName(name.substr(0, dot)), StoredName(name.substr(dot + 1))};
    const SqlResult schema = connection.Run("SELECT current_schema()");
    // PostgreSQL gives null where no schema on the user's search path exists.
    if (schema.IsNull(0, 0))
        throw Error("The user has no schema to make tables in. Name one, as in owner.heights.");
    return {schema.Text(0, 0), StoredName(name)};
}

}  // namespace

std::unique_ptr<RasterStore> OpenPostgresRaster(const RasterLocation& location, bool update) {
    return std::make_unique<PostgresRasterStore>(location, update);
}

// Locks the raster against others who ask for the same lock, for as long as the result holds on to
// `Held`. Where there is no raster at the path, there is nothing to lock and the result is empty.
DatasetLock LockPostgresRaster(const RasterLocation& location) {
    const ConnectionPtr session = ServerOf(location.catalogPath)->Connect();
    const std::optional<ListedRelation> relation = FindRasterTable(*session, location.catalogPath);
    if (!relation)
        return DatasetLock(nullptr);
    // A lock of the session, which no transaction of its own ends; the key stands for the table's name.
    struct Held {
        ConnectionPtr session;
        String key;
        ~Held() {
            // Without a key no lock was taken, so there is none to give back.
            if (key.empty())
                return;
            // An exception must not leave a destructor, and a connection that has already failed
            // would raise one here.
            try {
                session->Run("SELECT pg_advisory_unlock(hashtext($1::text))", {key});
            } catch (const Error&) {
                // Ending the session ends the lock as well.
            }
        }
    };
    // Built from the name of the table found rather than from the path, so different paths that
    // lead to one table share a key.
    const String key = "kessaline raster " + relation->name.Text();
    // Does not wait: while another session has the lock, the answer is false at once. An advisory
    // lock stops only those who ask for it, so plain reads and writes of the table go on.
    if (!session->Run("SELECT pg_try_advisory_lock(hashtext($1::text))", {key}).Boolean(0, 0))
        throw Error(msg::CannotLockSchema(location.catalogPath));
    // Made only once the lock is ours, so the destructor does not try to release what another
    // session holds.
    auto held = std::make_shared<Held>();
    held->session = session;
    held->key = key;
    return DatasetLock(std::move(held));
}

// Writes the cells to a TIFF in the folder and then gives that copy the statistics, scaling,
// names, metadata and placement of the raster. `InstallPostgresChanges` is the way back.
RasterDataset StagePostgresRaster(const RasterDataset& dataset, const String& folder) {
    PostgresRasterStore source(dataset.Location(), false);
    const RasterShape shape = source.Shape();
    const String path = StageAsTiff(source, shape, folder, {});
    const std::unique_ptr<RasterStore> copy = Rasters().Open(path, true);
    for (int band = 0; band < shape.bands; ++band) {
        // Here and below, only what the raster has is set, so the copy gets no empty settings.
        if (const std::optional<BandStatistics> statistics = source.GetStatistics(band))
            copy->SetStatistics(band, *statistics, source.GetHistogram(band));
        if (const ValueScaling scaling = source.GetScaling(band); !scaling.IsNone())
            copy->SetScaling(band, scaling);
        if (const String name = source.BandName(band); !name.empty())
            copy->SetBandName(band, name);
        for (const auto& [key, value] : source.BandMetadata(band))
            copy->SetBandMetadata(band, key, value);
    }
    for (const auto& [key, value] : source.Metadata())
        copy->SetMetadata(key, value);
    // Control points come first, as they do in the store, which tells no geotransform while it has
    // them. A grid that is not turned needs nothing more here.
    if (const std::vector<GroundControlPoint> points = source.GroundControlPoints(); !points.empty())
        copy->SetGroundControlPoints(points, source.GroundControlWkt());
    else if (shape.turned)
        copy->SetGeoTransform(*shape.turned);
    // Closed before the copy is opened as a dataset below, so that its settings are complete by
    // then.
    copy->Close();
    source.Close();
    return RasterDataset::OpenAt({.catalogPath = path,
                                  .storagePath = path,
                                  .folder = folder,
                                  .fileName = fs::path(path).filename(),
                                  .format = RasterFormatOfKeyword("TIFF"),
                                  .workspaceFormat = DataFormat::Shp});
}

// Brings back what was changed on the copy. `stagedMetadata` is the metadata to compare with: a
// key that is new or differs from it is set, and one that it has but the copy lacks is removed.
// Placement is compared with the raster itself, because setting a new one makes `Close` write all
// the tiles anew.
void InstallPostgresChanges(const RasterDataset& staged, const std::map<String, String>& stagedMetadata,
                            const RasterLocation& location, const Poll& poll) {
    const std::unique_ptr<RasterStore> copy = staged.OpenStore();
    PostgresRasterStore store(location, true);
    // Where the cells lie: the copy's control points, else its geotransform.
    if (const std::vector<GroundControlPoint> points = copy->GroundControlPoints(); !points.empty()) {
        if (points != store.GroundControlPoints() || copy->GroundControlWkt() != store.GroundControlWkt())
            store.SetGroundControlPoints(points, copy->GroundControlWkt());
    } else if (const std::optional<GeoTransform> transform = copy->GetGeoTransform();
               transform && transform != store.GetGeoTransform()) {
        // Also reached when the copy no longer has control points that the raster still has: the
        // store then tells no geotransform, which differs from any. If the tiles already lie
        // there, only the points are removed.
        store.SetGeoTransform(*transform);
    }
    const std::map<String, String> metadata = copy->Metadata();
    for (const auto& [key, value] : metadata) {
        if (const auto found = stagedMetadata.find(key); found == stagedMetadata.end() || found->second != value)
            store.SetMetadata(key, value);
    }
    // Keys of the raster that `stagedMetadata` does not know are left as they are.
    for (const auto& [key, value] : stagedMetadata) {
        if (!metadata.contains(key))
            store.SetMetadata(key, "");
    }
    // Stays within the bands of both, so neither side is asked for one that it lacks.
    for (int band = 0; band < staged.BandCount() && band < store.Shape().bands; ++band) {
        if (const std::optional<BandStatistics> statistics = copy->GetStatistics(band))
            store.SetStatistics(band, *statistics, copy->GetHistogram(band));
    }
    // A copy without levels leaves the raster's pyramids alone. Its levels join the same
    // transaction as the other changes, which the store's `Close` commits.
    if (copy->Shape().overviews > 0)
        store.ReplaceOverviews(*copy, poll);
    store.Close();
}

namespace {

// `to_regtype` and `to_regclass` give null for a missing name instead of failing, so the second
// question can still be asked in the same transaction. It decides only which advice the message
// gives.
void RequireRasterType(Connection& connection, StringView path) {
    if (!connection.Run("SELECT to_regtype('raster')").IsNull(0, 0))
        return;
    // Create Raster Type installs it in a geodatabase alone, as its administrator.
    if (connection.Run("SELECT to_regclass('brv.releases')").IsNull(0, 0))
        throw Error(Format("The database of {} has no raster type. Make it a geodatabase with Enable Enterprise "
                           "Geodatabase, then install the type with Create Raster Type, both as the geodatabase "
                           "administrator brv.",
                           path),
                    E_NOTIMPL);
    throw Error(Format("The database of {} has no raster type. Install it with Create Raster Type first, as the "
                       "geodatabase administrator brv.",
                       path),
                E_NOTIMPL);
}

}  // namespace

void RequirePostgresRasterType(StringView path) {
    RequireRasterType(*ServerOf(path)->BeginReading(), path);
}

bool PostgresRasterExists(StringView path) {
    const ConnectionPtr connection = ServerOf(path)->BeginReading();
    return FindRasterTable(*connection, path).has_value();
}

namespace {

/// The table that a new raster at the path is to be, the raster there and its pyramids dropped; a table of another
/// kind is not replaced.
RelationName ClearPlaceFor(Connection& transaction, const String& path) {
    // Asked before anything is dropped, so a database that cannot hold rasters is refused first.
    RequireRasterType(transaction, path);
    const RelationName name = NewTableName(transaction, path);
    if (const std::optional<ListedRelation> existing = FindRelation(transaction, name.Text())) {
        if (!existing->hasRaster)
            throw Error(msg::OutputExists(path), E_ALREADY_EXISTS);
        // The levels are tables of their own and would stay behind if the raster's table alone
        // were dropped. Both drops belong to the caller's transaction, so the old raster is lost
        // only when its successor is committed.
        DropOverviews(transaction, existing->name);
        transaction.Run(Format("DROP {} {}", existing->kind, existing->name.Sql()));
    }
    return name;
}

/// Copies the tiles of a table as they are into a new one.
void CopyTiles(Connection& transaction, const RelationName& from, const String& column, const RelationName& to) {
    transaction.Run(Format("CREATE TABLE {} (rid integer PRIMARY KEY, rast raster NOT NULL)", to.Sql()));
    const String key = TileKeyOf(transaction, from);
    // Numbers the tiles from 1 in the order of the source's key, so `rid` is a unique integer
    // whatever that key is. Rows without a tile are left out.
    transaction.Run(Format("INSERT INTO {0} (rid, rast) SELECT row_number() OVER (ORDER BY {3}), {1} FROM {2} WHERE "
                           "{1} IS NOT NULL",
                           to.Sql(), column, from.Sql(), key));
    RegisterTileTable(transaction, to);
}

}  // namespace

void CopyPostgresRaster(const RasterLocation& from, const RasterLocation& to, const Poll& poll) {
    // One connection reads the source and writes the copy, so both paths must lie in the same
    // database.
    const ConnectionPtr transaction = ServerOf(to.catalogPath)->BeginWriting();
    const std::optional<ListedRelation> source = FindRasterTable(*transaction, from.catalogPath);
    if (!source)
        throw Error(msg::DatasetNotFound(from.catalogPath));
    // Has to come before `ClearPlaceFor`, which would otherwise drop the source as the raster to
    // be replaced.
    if (NewTableName(*transaction, to.catalogPath).Text() == source->name.Text())
        throw Error(Format("{} cannot be copied onto itself.", from.catalogPath), E_INVALIDARG);
    const std::vector<RasterOverview> levels = RasterOverviewsOf(*transaction, source->name);
    const auto [column, comment] = *RasterColumnOf(*transaction, source->name);
    const RelationName name = ClearPlaceFor(*transaction, to.catalogPath);
    CopyTiles(*transaction, source->name, QuoteIdentifier(column), name);
    // Taken over word for word, so the notes in it, such as statistics and colormaps, come along
    // without being read.
    if (!comment.empty())
        transaction->Run(Format("COMMENT ON COLUMN {}.rast IS {}", name.Sql(), QuoteLiteral(Variant(comment))));
    for (const RasterOverview& level : levels) {
        if (poll)
            poll();
        // The level is named after the new raster, so it does not clash with the source's own
        // level.
        const RelationName copy = OverviewTableName(name, level.factor);
        CopyTiles(*transaction, level.table, QuoteIdentifier(level.column), copy);
        // The ties of the source's level name the source, so the copy of the level is tied to the
        // new raster here.
        transaction->Run("SELECT AddOverviewConstraints($1::name, $2::name, 'rast'::name, $3::name, $4::name, "
                         "'rast'::name, $5::integer)",
                         {copy.schema, copy.name, name.schema, name.name, std::to_string(level.factor)});
    }
    if (poll)
        poll();
    transaction->Commit();
}

// Replaces whatever raster is at the path with the staged one: tiles, then the comment, then the
// pyramids, all in one transaction. Others therefore find the old raster or the complete new one.
void InstallPostgresRaster(const RasterDataset& staged, const RasterLocation& location, const Poll& poll,
                           std::array<int, 2> tiles) {
    const String& path = location.catalogPath;
    const ConnectionPtr transaction = ServerOf(path)->BeginWriting();
    const RelationName name = ClearPlaceFor(*transaction, path);

    const std::unique_ptr<RasterStore> store = staged.OpenStore();
    Notes notes;
    notes.shape = store->Shape();
    const RasterStoreKeeps& keeps = KeepsOf(*location.format);
    // A side of 0 or less in `tiles` means that none was asked for, and the staged raster's block
    // is used. Either goes through `BlockSide`, and the outcome is both the size handed on with
    // the shape for the tiles and the one in the notes.
    notes.shape.blockColumns = keeps.BlockSide(tiles[0] > 0 ? tiles[0] : notes.shape.blockColumns);
    notes.shape.blockRows = keeps.BlockSide(tiles[1] > 0 ? tiles[1] : notes.shape.blockRows);
    // The shape has just been replaced, so the lists must be sized before the loop fills them by
    // band.
    notes.Fit();
    for (int band = 0; band < notes.shape.bands; ++band) {
        notes.statistics[band] = store->GetStatistics(band);
        notes.histograms[band] = store->GetHistogram(band);
        notes.colormaps[band] = store->GetColormap(band);
        notes.tables[band] = store->GetAttributeTable(band);
        notes.scalings[band] = store->GetScaling(band);
        notes.names[band] = store->BandName(band);
        notes.bandItems[band] = store->BandMetadata(band);
    }
    notes.metadata = store->Metadata();
    // A turned grid goes into the tiles' headers; control points, for which they have no place, beside them.
    const GeoTransform placed = notes.shape.turned.value_or(NorthUp(notes.shape.grid));
    notes.points = store->GroundControlPoints();
    if (!notes.points.empty())
        notes.pointsWkt = store->GroundControlWkt();
    // A raster without a coordinate system gets the SRID 0, which PostGIS uses for an unknown one.
    const int srid = notes.shape.wkt.empty() ? 0 : SridOf(*transaction, SpatialReference::Parse(notes.shape.wkt));
    WriteTileTable(*transaction, name, *store, notes.shape, placed, srid, poll);
    // Written only now that the notes have the final block size, the bands' settings and the
    // control points, since `Text` takes them as they are at this moment.
    transaction->Run(Format("COMMENT ON COLUMN {}.rast IS {}", name.Sql(), QuoteLiteral(Variant(notes.Text()))));
    // Pyramids that the staged dataset was given come along.
    WriteOverviews(*transaction, name, "rast", *store, notes.shape, placed, srid, poll);
    if (poll)
        poll();
    transaction->Commit();
}

}  // namespace kessaline
