#pragma once

#include <filesystem>
#include <functional>
#include <future>

#include <gdal_pam.h>
#include <gdal_priv.h>
#include <gdalwarper.h>
#include <nlohmann/json.hpp>

#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/files/http.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/files/xml_text.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gdal/web_access.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "platform/call_poll.h"

namespace kessaline::gdal_rasters {

/// Hands the call's cancel to a long step of the library that takes a progress function, such as the copy of a staged
/// raster into the format that it is saved in. `Rethrow` after the step throws what stopped it.
class PolledSteps {
public:
    static int Ask(double, const char*, void* data) {
        auto& self = *static_cast<PolledSteps*>(data);
        try {
            PollCall();
            return TRUE;
        } catch (...) {
            self.m_stop = std::current_exception();
            return FALSE;
        }
    }

    bool Stopped() const { return m_stop != nullptr; }
    void Rethrow() {
        if (!m_stop)
            return;
        CPLErrorReset();
        std::rethrow_exception(std::exchange(m_stop, nullptr));
    }

private:
    std::exception_ptr m_stop;
};

/// The HDF5 library beneath the netCDF driver prints its stack of errors to the terminal of its own accord, even of
/// lookups that fail as expected, such as of attributes that a netCDF-4 file need not have; GDAL's own HDF5 driver
/// turns that off, the netCDF driver does not. It is turned off on each thread that calls GDAL for rasters, as the
/// library keeps that setting for each thread.
void QuietHdf5();

/// The file on the local disk that a path of the format library names, where it names one: that of a subdataset
/// (`NETCDF:"file":variable`) or of a table of a GeoPackage (`GPKG:file:table`), or the path itself.
std::optional<std::filesystem::path> LocalFileOf(StringView path);

/// The bytes that a file says that it holds at least, where its format says it cheaply. The last variable's cells
/// of a classic netCDF file need not be followed by the padding to 4 bytes that its header counts.
std::optional<uint64_t> LengthDeclared(const std::filesystem::path& file);

/// Whether the file, as it is now, holds all that its own structure declares (`LengthDeclared`), judged as
/// `WarnOfCutFiles` judges it; false where its structure declares nothing.
bool HoldsAllItDeclares(const std::filesystem::path& file);

/// Of a file that this process has just written whole: as it stands, it is not cut short, which need not be read
/// from it again as it is opened next.
void NoteWrittenWhole(StringView path);

/// A path of the format library as the user names the raster: a GeoPackage's table `GPKG:file:table` as
/// `file/table`, and the file that keeps a raster of a .gdb as the raster's name in it.
String ShownRasterPath(StringView path);

/// Warns of a raster that opened although a file of it, or of its pyramids, is cut short: the format library reads
/// what lies beyond its end as 0 or leaves it out, without failing, as it does for the blocks of an .img and for the
/// tags of a .tif. One opened to be changed in place is refused where its own file or its file of cells is cut, as
/// what it would keep of the change is no whole raster; its pyramids can be built again. Whether it warned.
bool WarnOfCutFiles(StringView path, bool toChange);

/// Warns of a raster whose bands hold complex cells, of which every tool that computes with them reads the real part
/// alone, as the format library gives them as numbers: their imaginary parts are left out of what is computed.
void WarnOfComplexCells(GDALDataset& dataset, StringView path);

/// Whether the format library's words tell of a file that ends before what it has to read: one cut short, as by a
/// copy or a download that stopped, or whose header points beyond its end.
bool TellsOfWantOfBytes(StringView cause);

/// The address of the server that a path of the format library reads from: that of a coverage of a service (its
/// text), or of a file read in ranges (`c_webAccessPrefix`), or the path where it is an address; else empty.
String ServerAddressOf(StringView path);

/// A failure to read a file's header or cells, in our words: a file cut short is named as such with its size; one
/// that the user may not read, so; any other as damaged. The format library's own words go to the debug output
/// alone. Paths that name no local file, such as a service's, keep the library's words.
Message ExplainReadFailure(StringView action, StringView path, StringView cause);

/// The same for a step that reads a file and does more, such as resampling or building pyramids: a file cut short,
/// or whose cells cannot be decoded, is named as such, and any other failure, which need not be the file's, is told
/// as the library tells it.
Message ExplainIfCutOrDamaged(StringView action, StringView path, StringView cause);

/// The keyword of a cell type that the format library names as it does, such as "Byte" or "Int16".
String KeywordOfGdalType(StringView name);

/// A failure to write a raster or to change what it keeps beside its cells, in our words with what to do, where the
/// format library's words say why: cells of a type, a number of bands or a coordinate system that the format does
/// not hold, a NoData value that no cell could have, a change that the format takes only as the raster is written,
/// a file that may not be written. Any other cause is told as the library tells it, so that a fault of an option is
/// not taken for one of these.
Message ExplainWriteFailure(StringView action, StringView path, StringView cause);

/// While it lives, a GeoPackage that the format library opens to write or writes on this thread, at `path`, commits
/// without syncs where it is a draft, a file that a stage holds on its way to its place: a draft goes with a failure,
/// and is synced once before it becomes a file of its own, or goes into its file by a commit of the file's, so that
/// SQLite's syncs of each of the library's small commits to it only cost time.
class DraftWithoutSyncs {
public:
    explicit DraftWithoutSyncs(StringView path) {
        String file(path);
        if (StartsWithNoCase(file, "GPKG:")) {
            file = file.substr(5);
            file = file.substr(0, file.rfind(':'));
        }
        if (!EndsWithNoCase(file, ".gpkg") || PublishedPath(file.c_str()) == std::filesystem::path(file.c_str()))
            return;
        m_set = true;
        if (const char* before = CPLGetThreadLocalConfigOption(c_option, nullptr))
            m_before = before;
        CPLSetThreadLocalConfigOption(c_option, "OFF");
    }
    ~DraftWithoutSyncs() {
        if (m_set)
            CPLSetThreadLocalConfigOption(c_option, m_before ? m_before->c_str() : nullptr);
    }
    DraftWithoutSyncs(const DraftWithoutSyncs&) = delete;
    DraftWithoutSyncs& operator=(const DraftWithoutSyncs&) = delete;

private:
    static constexpr const char* c_option = "OGR_SQLITE_SYNCHRONOUS";
    bool m_set = false;
    std::optional<String> m_before;
};

/// Statistics, histograms and tables go into `.aux.xml` files where a format has no place of its own for them.
/// The vector side turns that off for the whole process, so rasters turn it on for their own calls.
/// GDAL decides on its first use of them, so every call that may touch them needs it.
class SidecarsOn {
public:
    explicit SidecarsOn(bool on = true) : m_before(CPLGetThreadLocalConfigOption("GDAL_PAM_ENABLED", "")) {
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", on ? "YES" : "NO");
    }
    ~SidecarsOn() { CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", m_before.empty() ? nullptr : m_before.c_str()); }

private:
    String m_before;
};

/// What GDAL fetches from a server that has a login (see `UseServerLogin`), it fetches with it: the login is this
/// thread's setting for the length of a call, and is kept nowhere else.
class LoginOn {
public:
    explicit LoginOn(const std::optional<ServerLogin>& login) : m_set(login.has_value()) {
        if (!m_set)
            return;
        m_before = CPLGetThreadLocalConfigOption("GDAL_HTTP_USERPWD", "");
        CPLSetThreadLocalConfigOption("GDAL_HTTP_USERPWD", (login->user + ":" + login->password).c_str());
    }
    ~LoginOn() {
        if (m_set)
            CPLSetThreadLocalConfigOption("GDAL_HTTP_USERPWD", m_before.empty() ? nullptr : m_before.c_str());
    }

private:
    bool m_set;
    String m_before;
};

GDALDataType GdalTypeOf(PixelType type);
/// The complex type (`PixelType::CS16` to `CF64`) that a type of the format library is; none for one of plain numbers.
std::optional<PixelType> ComplexTypeOf(GDALDataType type);

/// F64 for complex cells, whose real parts every reader that computes reads.
PixelType PixelTypeOf(GDALRasterBand& band);

/// The band's NoData as its cells hold it. A header keeps the value as text, which for cells of 32-bit floats may be
/// the double nearest the written text, such as -3.4e+38, where the cells hold the float nearest it: the two are
/// matched in the band's own type, as other readers of the file match them.
std::optional<double> NoDataOf(GDALRasterBand& band);
/// The first value of a tag of shorts of the first image of a .tif, such as its ExtraSamples (338: 1 for alpha that
/// its colours are premultiplied by, which the format library reads as plain alpha) or Predictor (317); none where
/// the file is no .tif or the image has no such tag.
std::optional<unsigned> FirstTiffShort(const String& path, int tag);

/// Creation options that make the pixel type, where the format holds it as it is inside a wider type of the format
/// library's: cells of fewer bits than a byte, and bytes with a sign.
void AddTypeOptions(const NewRasterStore& spec, CPLStringList& options);

/// A coordinate system as WKT2.
String WktOf(const OGRSpatialReference& reference);

String WktOf(const GDALDataset& dataset);

/// The coordinate system of a dataset whose georeferencing has been read. PROJ takes a millisecond to make one of a
/// GeoTIFF's keys, and much longer the first time on each thread, while the tiles of a folder mostly share their
/// keys: a GeoTIFF whose keys alone give its system (no GCPs, nothing in its .aux.xml) takes the system that GDAL
/// made of the same keys before.
String SystemOf(GDALDataset& dataset);
/// The system of a dataset, as the shape that it reads gives it: of a GeoTIFF opened to be read whose keys alone give
/// its system and which GDAL has not yet made a system of, read from those keys only where it is asked for, so that a
/// run that never asks does not pay for PROJ; otherwise `readNow()`.
SystemText SystemToRead(GDALDataset& dataset, const std::function<String()>& readNow);
/// Makes, on a thread of its own, the system of the keys that a new GeoTIFF of `reference`, created with the GeoTIFF
/// `options` of its own, stores, as `SystemOf` then finds it: so that the written file, once read back, need not wait
/// for PROJ while its cells are being written. A file that stores other keys is read as before.
std::future<void> LearnSystemOfKeysAhead(std::unique_ptr<OGRSpatialReference> reference, StringArray options);

using GdalDatasetCloser = std::unique_ptr<GDALDataset, void (*)(GDALDataset*)>;

/// What `driver` is to copy `dataset` from. GDAL's GeoPackage writer, where it lays the tiles out by a tiling scheme,
/// warps them with the first band's NoData as that of one band only, and of three bands or more reads the others
/// past the end of what it holds. It gets the cells without NoData values instead, and the first band's NoData as the
/// mask of the whole raster, which leads the warp to the same tiles. A band of colours that `ColoursRepeat` says the
/// GeoPackage would change goes into it without them, as values. Other copies take `dataset` itself.
GdalDatasetCloser CopySource(GDALDataset& dataset, const GDALDriver& driver, const CPLStringList& options,
                             const GdalWatch& watch);

/// GDAL's reader of an .img takes a projected system named "unknown" for none at all, so such a system, given to the
/// dataset of an .img, is named after its projection. Only the name changes: naming it anew as a projected system
/// would drop its projection and parameters.
void NameForItsFormat(const GDALDataset& dataset, OGRSpatialReference& reference);

/// The format library keeps the system of a GeoPackage raster, and of a .bil, in the first version of well-known text
/// alone (`extension` names the format), which has no words for a system derived from another by a conversion, as
/// one whose pole is rotated.
void RequireFirstWkt(const OGRSpatialReference& reference, StringView extension);

/// A GeoPackage's copy of `source`, as `driver.CreateCopy` makes it at `path` with `options`. The format library
/// encodes each tile (a PNG, or a TIFF of reals) on the one thread that copies, which took five of the six seconds of a
/// mosaic of 121 million reals. A raster of many rows of tiles in the format's own tiling is copied in stripes of rows
/// of tiles on all threads instead, each through a virtual raster of its own, which reads `source`'s file through a
/// handle of its own, into a GeoPackage of its own; the copy itself is made without cells, and the stripes' tiles, with
/// the records of each tile's values, then join it, moved down by the rows of tiles above them.
GDALDataset* CopyIntoGeoPackage(GDALDataset& source, GDALDriver& driver, const CPLStringList& options,
                                const String& path, const GdalWatch& watch, PolledSteps& steps);

/// How `CopyIntoGeoPackage` lays a raster out in stripes of rows of tiles, each written into a GeoPackage of its own
/// beside the copy, and how the stripes' tiles then join the copy.
class GeoPackageStripes {
public:
    /// None where the raster is copied whole: where `options` name no table or a tiling scheme of its own, where it is
    /// small, or where its rows of tiles are too few for the threads.
    static std::optional<GeoPackageStripes> Plan(const CPLStringList& options, int columns, int rows, int bands,
                                                 String path);

    const String& Path() const { return m_path; }
    int Count() const { return m_stripes; }
    /// The rows of cells of each stripe but the last.
    int Rows() const { return m_stripeRows; }
    /// How many stripes may be under way at once, in memory and on disk.
    size_t UnderWay() const { return m_underWay; }

    String PartPath(int stripe) const;
    void RemovePart(int stripe) const;
    void RemoveParts() const;

    /// The virtual raster's text of the stripe's rows of `source`, with its bands' NoData, colours and scales.
    String ViewOf(GDALDataset& source, int stripe, const GdalWatch& watch) const;
    /// Writes the stripe's tiles, of the virtual raster `view`, into its own GeoPackage, on any thread.
    void Write(int stripe, const String& view, GDALDriver& driver, const CPLStringList& options,
               const GdalWatch& watch) const;
    /// Writes the stripe's tiles of `cut`, which holds the stripe's rows alone, into its own GeoPackage.
    void WriteOf(int stripe, GDALDataset& cut, GDALDriver& driver, const CPLStringList& options,
                 const GdalWatch& watch) const;

    /// The virtual raster's text of `source` without its cells, which has every other part of it that the copy takes.
    static String WithoutCells(GDALDataset& source, const GdalWatch& watch);

    /// The copy of `source` without its tiles, at the plan's path; false where `steps` were stopped.
    bool MakeEmpty(GDALDataset& source, GDALDriver& driver, const CPLStringList& options, const GdalWatch& watch,
                   PolledSteps& steps) const;

    /// Moves the tiles of each stripe written into the copy that `MakeEmpty` made, in the order of the stripes.
    class Merging {
    public:
        explicit Merging(const GeoPackageStripes& plan);
        ~Merging();
        void Merge(int stripe);
        /// Moves the tiles of the full resolution of the GeoPackage `file`, their rows of tiles moved down by `down`.
        void MergeFrom(const String& file, int64_t down);

    private:
        const GeoPackageStripes& m_plan;
        std::unique_ptr<gpkg::Database> m_database;
        String m_quoted;
        int64_t m_zoom = 0;
        bool m_ancillary = false;
    };

    /// The copy, once every stripe has joined it.
    GDALDataset* Open() const;

private:
    GeoPackageStripes() = default;

    String m_path, m_table;
    int m_columns = 0, m_rows = 0, m_stripeTiles = 0, m_stripeRows = 0, m_stripes = 0;
    size_t m_underWay = 0;
};

/// GDAL keeps no statistics of the rasters of a GeoPackage, so they are a record of the GeoPackage's metadata of our
/// own, in JSON, that refers to the raster's table: other readers of the file list it among its metadata.
constexpr const char* c_statisticsStandard = "http://kessaline.org/raster-statistics";

/// The statistics and histograms of a GeoPackage's raster, in the record of its table.
class GeoPackageStatistics {
public:
    GeoPackageStatistics(GDALDataset& dataset, String table) : m_dataset(dataset), m_table(std::move(table)) {}

    nlohmann::json Read() const {
        if (!HasMetadataTables())
            return nlohmann::json::object();
        OGRLayer* rows = m_dataset.ExecuteSQL(
            Format("SELECT m.metadata FROM gpkg_metadata m JOIN gpkg_metadata_reference r ON r.md_file_id = m.id "
                   "WHERE m.md_standard_uri = '{}' AND r.reference_scope = 'table' AND lower(r.table_name) = lower({}) "
                   "ORDER BY m.id DESC LIMIT 1",
                   c_statisticsStandard, Literal(m_table))
                .c_str(),
            nullptr, "SQLITE");
        nlohmann::json json = nlohmann::json::object();
        if (rows) {
            if (OGRFeature* row = rows->GetNextFeature()) {
                json = nlohmann::json::parse(row->GetFieldAsString(0), nullptr, false);
                OGRFeature::DestroyFeature(row);
            }
            m_dataset.ReleaseResultSet(rows);
        }
        CPLErrorReset();
        return json.is_object() ? json : nlohmann::json::object();
    }

    /// What is kept of one band; an empty object where nothing is.
    nlohmann::json Band(int band) const {
        const nlohmann::json all = Read();
        const nlohmann::json own =
            all.contains("bands") && band < std::ssize(all["bands"]) ? all["bands"][band] : nlohmann::json();
        return own.is_object() ? own : nlohmann::json::object();
    }

    void Write(const nlohmann::json& json, const String& path) {
        const GdalWatch watch("store the statistics of", path);
        if (!HasMetadataTables()) {
            Run("CREATE TABLE IF NOT EXISTS gpkg_metadata (id INTEGER CONSTRAINT m_pk PRIMARY KEY ASC NOT NULL, "
                "md_scope TEXT NOT NULL DEFAULT 'dataset', md_standard_uri TEXT NOT NULL, mime_type TEXT NOT NULL "
                "DEFAULT 'text/xml', metadata TEXT NOT NULL DEFAULT '')");
            Run("CREATE TABLE IF NOT EXISTS gpkg_metadata_reference (reference_scope TEXT NOT NULL, table_name TEXT, "
                "column_name TEXT, row_id_value INTEGER, timestamp DATETIME NOT NULL DEFAULT "
                "(strftime('%Y-%m-%dT%H:%M:%fZ','now')), md_file_id INTEGER NOT NULL, md_parent_id INTEGER, "
                "CONSTRAINT crmr_mfi_fk FOREIGN KEY (md_file_id) REFERENCES gpkg_metadata(id), CONSTRAINT "
                "crmr_mpi_fk FOREIGN KEY (md_parent_id) REFERENCES gpkg_metadata(id))");
            // A file of tiles alone may have no extensions yet.
            Run("CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT "
                "NOT NULL, definition TEXT NOT NULL, scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, "
                "column_name, extension_name))");
            for (const char* table : {"gpkg_metadata", "gpkg_metadata_reference"})
                Run(Format(
                    "INSERT INTO gpkg_extensions (table_name, column_name, extension_name, definition, scope) "
                    "SELECT '{0}', NULL, 'gpkg_metadata', 'http://www.geopackage.org/spec120/#extension_metadata',"
                    " 'read-write' WHERE NOT EXISTS (SELECT 1 FROM gpkg_extensions WHERE table_name = '{0}' "
                    "AND extension_name = 'gpkg_metadata')",
                    table));
        }
        const String owned = Format("SELECT m.id FROM gpkg_metadata m JOIN gpkg_metadata_reference r ON r.md_file_id "
                                    "= m.id WHERE m.md_standard_uri = '{}' AND lower(r.table_name) = lower({})",
                                    c_statisticsStandard, Literal(m_table));
        Run(Format("DELETE FROM gpkg_metadata_reference WHERE md_file_id IN ({})", owned));
        Run(Format("DELETE FROM gpkg_metadata WHERE md_standard_uri = '{}' AND id NOT IN (SELECT md_file_id FROM "
                   "gpkg_metadata_reference)",
                   c_statisticsStandard));
        Run(Format("INSERT INTO gpkg_metadata (md_scope, md_standard_uri, mime_type, metadata) VALUES ('dataset', "
                   "'{}', 'application/json', {})",
                   c_statisticsStandard, Literal(json.dump())));
        Run(Format("INSERT INTO gpkg_metadata_reference (reference_scope, table_name, md_file_id) VALUES ('table', {}, "
                   "(SELECT max(id) FROM gpkg_metadata WHERE md_standard_uri = '{}'))",
                   Literal(m_table), c_statisticsStandard));
        watch.Check();
    }

private:
    static String Literal(StringView text) { return "'" + ReplaceAll(text, "'", "''") + "'"; }

    bool HasMetadataTables() const {
        OGRLayer* rows = m_dataset.ExecuteSQL(
            "SELECT count(*) FROM sqlite_master WHERE name IN ('gpkg_metadata', 'gpkg_metadata_reference')", nullptr,
            "SQLITE");
        bool found = false;
        if (rows) {
            if (OGRFeature* row = rows->GetNextFeature()) {
                found = row->GetFieldAsInteger(0) == 2;
                OGRFeature::DestroyFeature(row);
            }
            m_dataset.ReleaseResultSet(rows);
        }
        CPLErrorReset();
        return found;
    }

    void Run(const String& statement) {
        if (OGRLayer* result = m_dataset.ExecuteSQL(statement.c_str(), nullptr, "SQLITE"))
            m_dataset.ReleaseResultSet(result);
    }

    GDALDataset& m_dataset;
    String m_table;
};

/// Reserves the disk space of a new uncompressed GeoTIFF's blocks before they are written, so that the file system
/// finds room for them at once rather than as each block comes; the file keeps its size. The bytes reserved, none
/// where the format, the compression or the file system leaves nothing to reserve, or where the file is small: the
/// file system places a small file, which goes to the disk once written, in one piece, but the room reserved after its
/// header is written would leave that apart from the rest, and every read and removal of the file would take two
/// pieces.
int64_t ReserveBlocks(GDALDataset& dataset, const String& path);

/// Gives back what was reserved beyond the end of a file that `ReserveBlocks` reserved room for.
void ReleaseReserve(const String& path);

/// A .ntf gives the centres of its corner cells in a field of fixed width: in a UTM zone by eastings of six digits
/// and northings of seven, whole metres, or by degrees of latitude and longitude. A raster whose corners that field
/// cannot hold is refused before GDAL would give up on it.
void RequireCornersThatTheFormatHolds(GDALDataset& dataset, const NewRasterStore& target);

/// Warps a part of the window, whose cell (0, 0) is the window's first, from a box of the band's cells.
using WarpPart = std::function<bool(const CellWindow& part, const CellWindow& box)>;

/// Warps `part` of the warper's target, whose cell (0, 0) is the window's first, from the box of the band's cells that
/// `SourceWindowOf` finds for it rather than the one that the warper would find from the part's edges alone, which
/// misses a pole or a corner of the band that lies within: through `warp`, or else into the operation's target. A
/// part that needs more memory than the warper may take is halved along its longer side; one whose cells map onto
/// none of the band's is handed to `beyond`.
bool WarpInParts(GDALWarpOperation& operation, const CellWindow& window, const CellWindow& part,
                 const CellMapping& mapping, std::pair<int64_t, int64_t> band, StringView resampling,
                 double bytesPerCell, const std::function<bool(const CellWindow&)>& beyond, const WarpPart& warp = {});

/// Refuses a file of cells without compression, such as a .bil or .dat, that ends before the cells that its header
/// describes: GDAL would read the cells beyond its end as 0.
void RefuseCutRawFile(GDALDataset& dataset, const String& path);

}  // namespace kessaline::gdal_rasters
