/*
 * Hands the rest of the program its GDAL-backed work through one object behind the `GdalFormats`
 * interface. A caller gets that object from the function at the end, and nearly every method
 * passes its arguments straight to a free function that does the work. The object has no fields of
 * its own. Its constructor calls `StartGdal`, so that call has returned before a method can run.
 */
#include "host/data/gdal/dgn_file.h"
#include "host/data/gdal/gdb_catalog.h"
#include "host/data/gdal/gdb_workspace.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gdal/pdf_rendering.h"
#include "host/data/gdal/recover_gdb.h"
#include "host/data/gdal/vector_file.h"
#include "host/data/gdal_formats.h"
#include "host/data/raster/gdal/gdal_raster.h"
#include "host/data/raster/gdal/geotiff_keys.h"

namespace kessaline {
namespace {

class Formats final : public GdalFormats {
public:
    Formats() { StartGdal(); }

    // The qualified name matters here and below: inside the class the bare name finds the method
    // itself, which would call itself without end.
    WorkspacePtr OpenGdb(const String& path) override { return kessaline::OpenGdb(path); }
    void CreateGdb(const String& path) override { kessaline::CreateGdb(path); }
    void RecoverGdb(const String& damaged, const String& output, const std::function<void(const String&)>& warn,
                    const std::function<void()>& poll) override {
        kessaline::RecoverGdb(damaged, output, warn, poll);
    }
    const String& DefinitionTokenPrefix() override { return GdalTokenPrefix(); }
    bool IsVectorFile(const String& path) override { return kessaline::IsVectorFile(path); }
    bool IsReadExtension(const String& extension) override { return kessaline::IsReadExtension(extension); }
    WorkspacePtr OpenVectorFile(const String& path) override { return kessaline::OpenVectorFile(path); }
    WorkspacePtr OpenCoverage(const String& path) override {
        return kessaline::OpenVectorFile(path, DataFormat::Coverage);
    }

    RasterDriver& Rasters() override { return GdalRasterDriver(); }
    String SystemOfGeoTiffKeys(std::string_view directory, std::string_view numbers, std::string_view texts) override {
        // Records that yield no keys give an empty text, not an error.
        const std::optional<std::string> keys = GeoTiffKeysOfRecords(directory, numbers, texts);
        return keys ? kessaline::SystemOfGeoTiffKeys(*keys, true) : String();
    }
    PdfPageSize MeasurePdfPage(const PdfRendering& rendering) override { return kessaline::MeasurePdfPage(rendering); }
    void RenderPdfPage(const PdfRendering& rendering, const std::function<void()>& poll) override {
        kessaline::RenderPdfPage(rendering, poll);
    }

    cad::DgnDesign ReadDgn(const std::filesystem::path& path) override { return cad::ReadDgnWithLibrary(path); }
    std::filesystem::path DgnSeed(bool threeD) override { return cad::DgnSeedFile(threeD); }
    void WriteDgn(const cad::DgnDesign& design, const std::filesystem::path& seed,
                  const std::filesystem::path& path) override {
        cad::WriteDgnWithLibrary(design, seed, path);
    }
    std::unique_ptr<cad::DgnElementSink> CreateDgn(const cad::DgnDesign& design, const std::filesystem::path& seed,
                                                   const std::filesystem::path& path) override {
        return cad::CreateDgnWithLibrary(design, seed, path);
    }

    void IndexDbf(const String& path, const StringArray& fields) override {
        GDALDatasetUniquePtr dataset = OpenOgr(path, OgrAccess::Update, &DriverFor("shp"));
        for (const String& field : fields) {
            // The name goes between double quotes in the statement below, where either character
            // could end or alter the quoted text. Names are checked one by one, so the commands
            // for earlier fields have already run when a later one is refused.
            if (field.find_first_of("\"\\") != String::npos)
                throw Error(Format("The field {} cannot be indexed because of the characters in its name.", field));
            // For the field NAME of a layer roads this runs: CREATE INDEX ON roads USING "NAME".
            RunOgrCommand(*dataset, Format("CREATE INDEX ON {} USING \"{}\"", dataset->GetLayer(0)->GetName(), field),
                          GdalWatch("index the field", field));
        }
        // Reached once every field has its index; when something above throws, the unique pointer
        // closes the dataset instead.
        CloseOgr(dataset, "the index");
    }
};

}  // namespace
}  // namespace kessaline

kessaline::GdalFormats* KessalineGdalFormats() {
    // Built on the first call, once even if several threads make it together. The object stays
    // owned here, so callers must not delete it.
    static kessaline::Formats formats;
    return &formats;
}
