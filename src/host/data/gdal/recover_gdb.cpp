#include "host/data/gdal/recover_gdb.h"

#include "host/data/gdal/gdb_catalog.h"
#include "host/data/gdal/ogr.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

constexpr int c_rowsBetweenPolls = 4096;

OGRLayer* CopyOfLayout(GDALDataset& target, OGRLayer& source) {
    OGRFeatureDefn& definition = *source.GetLayerDefn();
    const String geometryName = definition.GetGeomFieldCount() > 0 ? definition.GetGeomFieldDefn(0)->GetNameRef() : "";
    const String idName = source.GetFIDColumn();
    CPLStringList options;
    if (!geometryName.empty())
        options.SetNameValue("GEOMETRY_NAME", geometryName.c_str());
    if (!idName.empty())
        options.SetNameValue("FID", idName.c_str());
    const GdalWatch watch("copy the layout of", source.GetName());
    OGRLayer* copy = watch.Require(
        target.CreateLayer(source.GetName(), source.GetSpatialRef(), source.GetGeomType(), options.List()));
    for (int field = 0; field < definition.GetFieldCount(); ++field)
        watch.Check(copy->CreateField(definition.GetFieldDefn(field)));
    return copy;
}

/// The number of rows copied before the first that could not be read, or the end.
int64_t CopyRows(OGRLayer& source, OGRLayer& copy, const String& table, const std::function<void(const String&)>& warn,
                 const std::function<void()>& poll) {
    int64_t copied = 0;
    const GdalWatch reading("read", table);
    try {
        source.ResetReading();
        for (;;) {
            const OGRFeatureUniquePtr row(source.GetNextFeature());
            reading.Check();
            if (!row)
                return copied;
            OGRFeatureUniquePtr saved(OGRFeature::CreateFeature(copy.GetLayerDefn()));
            saved->SetFrom(row.get(), TRUE);
            saved->SetFID(row->GetFID());
            const GdalWatch writing("write", table);
            writing.Check(copy.CreateFeature(saved.get()));
            if (++copied % c_rowsBetweenPolls == 0)
                poll();
        }
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        warn(Format("{} rows of {} are saved; the next cannot be read. {}", copied, table, error.GetMessage().text));
        return copied;
    }
}

}  // namespace

void RecoverGdb(const String& damaged, const String& output, const std::function<void(const String&)>& warn,
                const std::function<void()>& poll) {
    // The damaged tables are read a row at a time, each with a seek and a read of its own; through a cache of
    // their blocks the rows come from memory. Only files opened for reading are cached.
    const CPLConfigOptionSetter cached("VSI_CACHE", "TRUE", true);
    const char* const drivers[] = {"OpenFileGDB", nullptr};
    GDALDatasetUniquePtr source(
        GDALDataset::Open(damaged.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!source)
        throw Error(msg::CannotOpen(damaged).With("GDAL finds no .gdb there that it can read."));
    GDALDatasetUniquePtr target = CreateGdbDataset(output);
    for (int index = 0; index < source->GetLayerCount(); ++index) {
        OGRLayer* const layer = source->GetLayer(index);
        if (!layer) {
            warn(Format("The table number {} of {} cannot be opened, and is left out.", index + 1, damaged));
            continue;
        }
        const String table = Format("{}/{}", damaged, layer->GetName());
        OGRLayer* copy = nullptr;
        try {
            copy = CopyOfLayout(*target, *layer);
        } catch (const Error& error) {
            warn(Format("{} cannot be opened, and is left out. {}", table, error.GetMessage().text));
            continue;
        }
        CopyRows(*layer, *copy, table, warn, poll);
    }
    CloseOgr(target, output);
}

}  // namespace kessaline
