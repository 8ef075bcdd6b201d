#pragma once

#include "host/data/cad/dgn_design.h"
#include "host/data/workspace_factory.h"

namespace kessaline {
class RasterDriver;

/// One page of a PDF to be rendered into a TIFF.
struct PdfRendering {
    String pdf;
    /// From 1.
    int page = 1;
    int dpi = 250;
    String password;
    /// Four separated samples of cyan, magenta, yellow and black in place of red, green and blue.
    bool cmyk = false;
    /// NONE, LZW, DEFLATE, JPEG or PACKBITS.
    String compression = "LZW";
    String output;
    /// The cells of the page that the TIFF keeps, from its top left: all of them where none is given.
    struct Window {
        int column = 0, row = 0, columns = 0, rows = 0;
    };
    std::optional<Window> window;
    /// A georeference, (x0, a, b, y0, c, d) from the top left of what is kept, and a coordinate system's WKT, which
    /// the TIFF's GeoTIFF tags carry; none leaves the TIFF without them.
    std::optional<std::array<double, 6>> transform;
    String wkt;
};

/// The cells of a rendered page across and down.
struct PdfPageSize {
    int columns = 0, rows = 0;
};
}  // namespace kessaline

namespace kessaline {

/// All that we ask of GDAL. It is implemented in gdal/, which is built as a library of its own and loaded on first
/// use: GDAL needs over a hundred other libraries, and loading them takes longer than most runs do.
class GdalFormats {
public:
    virtual WorkspacePtr OpenGdb(const String& path) = 0;
    virtual void CreateGdb(const String& path) = 0;
    /// A new .gdb at `output` with what can be read of a damaged one; `warn` hears what is lost.
    virtual void RecoverGdb(const String& damaged, const String& output, const std::function<void(const String&)>& warn,
                            const std::function<void()>& poll) = 0;

    /// The word that begins the tokens that GDAL writes into a .gdb's definitions, such as the types of fields and
    /// shapes; feature sets in JSON name their types with the same tokens, which GDAL's reader of them knows.
    virtual const String& DefinitionTokenPrefix() = 0;

    /// Whether a vector driver knows the file's extension and the start of its content.
    virtual bool IsVectorFile(const String& path) = 0;
    /// Whether some format that GDAL reads has files of `extension`, given without its dot.
    virtual bool IsReadExtension(const String& extension) = 0;
    virtual WorkspacePtr OpenVectorFile(const String& path) = 0;
    /// A coverage's folder, or a .e00 file, as a read-only workspace of its feature classes.
    virtual WorkspacePtr OpenCoverage(const String& path) = 0;

    /// Writes the `.idm` and `.ind` files of a `.dbf` beside it.
    virtual void IndexDbf(const String& path, const StringArray& fields) = 0;

    virtual RasterDriver& Rasters() = 0;
    /// The coordinate system, as WKT, that GeoTIFF keys make as other files keep them in records of their own, as a
    /// LAS file does: the key directory, its numbers and its texts (either of the last two may be empty), read as
    /// GeoTIFF's own library reads them, with the vertical system that they name. Empty where they make none; throws
    /// where they cannot be read.
    virtual String SystemOfGeoTiffKeys(std::string_view directory, std::string_view numbers,
                                       std::string_view texts) = 0;

    /// The size of the page, as its media box shows, at the rendering's resolution. Throws when it cannot be opened.
    virtual PdfPageSize MeasurePdfPage(const PdfRendering& rendering) = 0;
    /// Renders the page, as its media box shows, or the window of it, into a new TIFF of strips, a band of rows at a
    /// time, each band's strips compressed on all threads. Throws when the page cannot be rendered or the file not
    /// written.
    virtual void RenderPdfPage(const PdfRendering& rendering, const std::function<void()>& poll) = 0;

    /// DGN V7 design files, whose elements GDAL's element library reads and writes. A V8 file, as input or seed,
    /// is refused.
    virtual cad::DgnDesign ReadDgn(const std::filesystem::path& path) = 0;
    /// The seed that GDAL ships, 2D or 3D.
    virtual std::filesystem::path DgnSeed(bool threeD) = 0;
    /// A new design file at `path`, with what the seed holds and the design's units.
    virtual void WriteDgn(const cad::DgnDesign& design, const std::filesystem::path& seed,
                          const std::filesystem::path& path) = 0;
    /// The same, its elements written as they are handed on: the design's own are not.
    virtual std::unique_ptr<cad::DgnElementSink> CreateDgn(const cad::DgnDesign& design,
                                                           const std::filesystem::path& seed,
                                                           const std::filesystem::path& path) = 0;

protected:
    ~GdalFormats() = default;
};

GdalFormats& Gdal();

/// Whether files of `extension` (without its dot, in any case) are of kinds of our own, packages, archives and a
/// shapefile's parts, which stay plain files whatever a driver of GDAL's would make of them: GDAL need not be loaded to
/// tell what they are.
bool IsOwnFileExtension(StringView extension);
/// Whether `path` is a .zip named for the file of a format that it holds, as "N10W110.hgt.zip" or "roads.shp.zip",
/// which GDAL reads as that file, not as an archive of ours.
bool IsZippedFormatFile(const std::filesystem::path& path);

WorkspaceFactory GdbWorkspaceFactory();
/// Any other vector file that GDAL reads, as a read-only container of its layers.
WorkspaceFactory VectorFileWorkspaceFactory();

}  // namespace kessaline

/// The one entry point of that library.
extern "C" kessaline::GdalFormats* KessalineGdalFormats();
