#include "host/data/gdal/gdb_workspace.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gdal/vector_file.h"
#include "host/data/gdal_formats.h"

namespace kessaline {
namespace {

class Formats final : public GdalFormats {
public:
    Formats() { StartGdal(); }

    WorkspacePtr OpenGdb(const String& path) override { return kessaline::OpenGdb(path); }
    void CreateGdb(const String& path) override { kessaline::CreateGdb(path); }
    bool IsVectorFile(const String& path) override { return kessaline::IsVectorFile(path); }
    WorkspacePtr OpenVectorFile(const String& path) override { return kessaline::OpenVectorFile(path); }

    void IndexShp(const String& path, std::span<const TableIndex> indexes) override {
        GDALDatasetUniquePtr dataset = OpenOgr(path, OgrAccess::Update, &DriverFor("shp"));
        const GdalWatch watch("index", "the table");
        for (const TableIndex& index : indexes) {
            // The driver splits these commands at blanks and reads no quote within a name.
            if (index.name.find('"') != String::npos)
                throw Error(Format("The field {} cannot be indexed because of the quote in its name.", index.name));
            const char* table = dataset->GetLayer(0)->GetName();
            RunOgrCommand(*dataset,
                          index.spatial ? Format("CREATE SPATIAL INDEX ON {}", table)
                                        : Format("CREATE INDEX ON {} USING \"{}\"", table, index.name),
                          watch);
        }
        CloseOgr(dataset, "the index");
    }
};

}  // namespace
}  // namespace kessaline

kessaline::GdalFormats* KessalineGdalFormats() {
    static kessaline::Formats formats;
    return &formats;
}
