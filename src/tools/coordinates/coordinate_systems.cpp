#include "tools/coordinates/coordinate_systems.h"

#include <filesystem>

#include "host/data/feature_dataset.h"
#include "host/data/files/file.h"
#include "host/data/joined_table.h"
#include "host/data/raster/raster_dataset.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/system_differences.h"
#include "tools/coordinates/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

SpatialReference SystemOf(const ParameterValues& values, int index) {
    if (const DataElement* dataset = values.Element(index)) {
        // A raster's element holds no schema; its system is read from it.
        if (dataset->Is(DatasetKind::RasterDataset)) {
            try {
                return RasterDataset::Open(dataset->path).GetSpatialReference();
            } catch (const Error&) {
                return SpatialReference();
            }
        }
        return dataset->schema.geometry.spatialReference;
    }
    return values.Get<SpatialReference>(index).value_or(SpatialReference());
}

void ProposeSystemOfInput(Validation& validation, int index, int input) {
    if (const SpatialReference own = SystemOf(validation, input); !own.IsUnknown())
        validation.SetDefault(index, own.Text());
}

void ReplaceUnknownSystem(Validation& validation, int index) {
    if (SystemOf(validation, index).IsUnknown() && !validation.Parameters()[index].readFailure)
        validation.Set(
            index,
            validation.GetEnvironment().OutputCoordinateSystem().value_or(SpatialReference::FromEpsg(4326)).Text());
}

bool IsRasterDataset(const DatasetValue& dataset) {
    return dataset.element && dataset.element->Is(DatasetKind::RasterDataset);
}

std::optional<String> ObstacleToDefinition(const DatasetValue& dataset) {
    if (IsRasterDataset(dataset)) {
        try {
            const RasterDataset raster = RasterDataset::Open(dataset.path);
            raster.CheckChangeable();
            // An .mrf writes its system into its header only as it is written.
            if (raster.Format().driver == "MRF")
                return "The format MRF keeps a coordinate system only as the raster is written. Define it on a copy "
                       "in a .tif or .img, and copy that into an .mrf with Copy Raster.";
        } catch (const Error& error) {
            return error.GetMessage().text;
        }
        return std::nullopt;
    }
    if (dataset.element && dataset.element->Is(DatasetKind::FeatureDataset))
        return OpenWorkspace(dataset.path)->IsWritable() ? std::nullopt
                                                         : std::optional<String>("Its geodatabase is read-only.");
    if (!dataset.table || !dataset.table->Schema().HasShapes())
        return "It is neither a feature class nor a feature dataset.";
    const TablePtr table = BaseTable(dataset.table);
    if (!table->CanEdit())
        return "It is read-only. Copy it to a format and a place that can be written.";
    if (const auto group = FeatureDatasetOf(table->Path()))
        return Format("It shares that of the feature dataset {}; give that as the input.", group->path);
    return std::nullopt;
}

namespace {

/// Writes the system into the raster as its format keeps it.
void RecordRasterSystem(Execution& run, const DatasetValue& dataset, const SpatialReference& reference) {
    if (RasterDataset::Open(dataset.path).DefineSystemBeside(reference))
        return;
    RasterChangeInPlace change(RasterDataset::Open(dataset.path));
    const RasterDataset& target = change.Target();
    if (target.Format().IsGrid()) {
        // A GRID keeps its system in its folder's prj.adf, which the format library reads but does not write; one
        // that is there is replaced.
        const std::filesystem::path prj = std::filesystem::path(target.Location().storagePath) / "prj.adf";
        RemoveFile(prj);
        if (!reference.IsUnknown())
            File(prj, File::Mode::Create).WriteAt(0, reference.Wkt(SpatialReference::WktDialect::PrjFile));
    } else {
        const std::unique_ptr<RasterStore> store = target.OpenStore(true);
        store->SetSpatialReference(reference.Wkt());
        store->Close();
    }
    change.Publish(run);
}

/// The refusal of a definition that the dataset would not give back as it was meant.
Error NotKeptError(StringView path, const SpatialReference& reference, StringView change, StringView keptBy) {
    return Error(msg::CannotRecordCoordinateSystem(path).With(
        Format("Its format cannot keep the coordinate system {}: as it would be read again, {}. Define it on a copy "
               "in {}, which keeps it.",
               reference.Name(), change, keptBy)));
}

}  // namespace

void DefineRasterProjection(Execution& run, const DatasetValue& dataset, const SpatialReference& reference) {
    SpatialReference before;
    WKSEnvelope extent;
    try {
        const RasterDataset raster = RasterDataset::Open(dataset.path);
        before = raster.GetSpatialReference();
        extent = raster.Grid().Extent();
    } catch (const Error&) {
    }
    RecordRasterSystem(run, dataset, reference);
    // What the format keeps is what the next reader finds: a system that it does not give back as it was meant is
    // refused, and the one that it had put back.
    SpatialReference kept;
    try {
        kept = RasterDataset::Open(dataset.path).GetSpatialReference();
    } catch (const Error& error) {
        run.Warn(Format("The coordinate system of {} is defined, but the raster could not be read again to see "
                        "whether it keeps it: {}",
                        dataset.path, error.GetMessage().text));
        return;
    }
    if (const String change = SystemChangeWhenRead(reference, kept, extent); !change.empty()) {
        try {
            RecordRasterSystem(run, dataset, before);
        } catch (const Error&) {
        }
        // An .img that cannot keep it is sent to the format that keeps the most.
        const bool isImg = EqualsNoCase(std::filesystem::path(dataset.path).extension().string(), ".img");
        throw NotKeptError(dataset.path, reference, change, isImg ? "a .tif" : "a .tif or .img");
    }
}

void DefineDatasetProjection(const DatasetValue& dataset, const SpatialReference& reference) {
    if (const auto obstacle = ObstacleToDefinition(dataset))
        throw Error(msg::CannotAlterCoordinateSystem(dataset.path).With(*obstacle));
    const Message failure = msg::CannotRecordCoordinateSystem(dataset.path);
    if (!dataset.table)
        return OnFailure(failure, [&] { SetFeatureDatasetReference(dataset.path, reference); });

    const TablePtr table = BaseTable(dataset.table);
    const SpatialReference before = table->Schema().geometry.spatialReference;
    const WKSEnvelope extent = table->Extent();
    const auto record = [&](const SpatialReference& system) {
        AutoEditSession edit =
            OnFailure(msg::CannotLockForDefinition(dataset.path), [&] { return AutoEditSession(table); });
        OnFailure(failure, [&] {
            edit.SetSpatialReference(system);
            edit.Commit();
        });
    };
    record(reference);
    // What the format keeps is what the next reader finds: a system that it does not give back as it was meant is
    // refused, and the one that it had put back.
    SpatialReference kept;
    try {
        kept = OpenTable(table->Path())->Schema().geometry.spatialReference;
    } catch (const Error&) {
        return;
    }
    if (const String change = SystemChangeWhenRead(reference, kept, extent); !change.empty()) {
        try {
            record(before);
        } catch (const Error&) {
        }
        throw NotKeptError(dataset.path, reference, change, "a .gpkg");
    }
}

}  // namespace kessaline
