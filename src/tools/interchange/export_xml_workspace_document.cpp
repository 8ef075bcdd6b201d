/*
 * Lets a user export a geodatabase, or one dataset in it, to an XML workspace document. The
 * parameter methods declare the inputs, keep the storage choice tied to the export choice and turn
 * away inputs that such a document cannot hold. Execute then hands the paths, two flags and a set
 * of callbacks to ExportWorkspaceDocument, which does the writing and reports back through those
 * callbacks. The items it returns are listed for the user at the end.
 */
#include "host/data/catalog.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/workspace_document.h"
#include "server/parameter_domains.h"
#include "server/tilecache/tile_cache_tools.h"
#include "server/tool_component.h"
#include "tools/interchange/messages.h"
#include "tools/interchange/workspace_document_listing.h"

namespace kessaline {

class GPExportXMLWorkspaceDocument final : public ToolComponent<GPExportXMLWorkspaceDocument> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportXMLWorkspaceDocument",
        .classId = "1E8258B9-BCF9-43B9-9EB8-4509E6A45F57"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export XML Workspace Document",
        .summary = "Writes the schema of a geodatabase or of one of its datasets, and its rows if asked, to an XML "
                   "workspace document, plain or in a .zip.",
    };

private:
    // Each value is the position of a parameter in the order ParameterInfo adds them, so a
    // parameter added, dropped or moved there has to be matched here, or the other methods read
    // the wrong one.
    enum Index { InData, OutFile, ExportType, StorageType, ExportMetadata };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_data", {5490, "Input Data"},
                   DataType::Composite({DataType::Table, DataType::FeatureClass, DataType::FeatureDataset,
                                        DataType::RasterDataset, DataType::Workspace}));
        list.Output("out_file", {5491, "Output File"}, DataType::File).Within(FileTypes({"xml", "zip", "z"}));
        list.Input("export_type", {5492, "Export Options"}, DataType::Text)
            .Keywords("DATA,SCHEMA_ONLY")
            .Optional("DATA");
        list.Input("storage_type", {5493, "Storage Type"}, DataType::Text)
            .Keywords("BINARY,NORMALIZED")
            .Optional("BINARY");
        list.Switch("export_metadata", {5494, "Export Metadata"}, "METADATA", "NO_METADATA", true);
    }

    void UpdateParameters(Validation& validation) override {
        // The storage type concerns rows only, so it is open just while the export type is DATA,
        // in whatever case that is typed. Execute reads it either way and passes it on beside
        // withData.
        validation.EnableParameter(StorageType, EqualsNoCase(validation.Text(ExportType), "DATA"));
        // A default path is made only while the output is empty, which keeps a path the user has
        // already given.
        if (!validation.Has(OutFile))
            validation.GenerateDefaultOutputPath(OutFile, InData, {}, ".xml");
    }

    void Validate(Validation& validation) override {
        // The order of the tests counts: the general checks run first, and without an input there
        // is no path to look at below.
        if (!validation.InternalValidate() || !validation.Has(InData))
            return;
        // Drawings, VPF databases, tile caches and rasters have no place in a workspace document.
        const String& input = validation.Path(InData);
        // The tests form one chain, so an input gets one message at most. Describe comes after the
        // drawing, VPF and cache tests and is not called for an input that one of them has already
        // refused. An input that cannot be described passes through without a message here.
        const DataFormat format = GPCatalogPath(input).Format();
        if (format == DataFormat::Cad || format == DataFormat::Vpf)
            validation.SetBadParameter(
                InData, msg::NotInDocument(validation.Text(InData), "a class of a drawing or of a VPF database",
                                           "Bring it into a geodatabase with CAD to Geodatabase or "
                                           "Copy Features, and export that."));
        else if (IsCacheFolder(input))
            validation.SetBadParameter(InData, msg::NotInDocument(validation.Text(InData), "a tile cache",
                                                                  "Copy it as it is with Export Tile Cache."));
        else if (const auto element = Describe(input); element && element->Is(DatasetKind::RasterDataset))
            validation.SetBadParameter(InData, msg::NotInDocument(validation.Text(InData), "a raster dataset",
                                                                  "Copy it as it is with Copy Raster."));
        else if (element && (element->Is(DatasetKind::RasterCatalog) || IsRasterCatalog(element->schema)))
            validation.SetBadParameter(InData, msg::NotInDocument(validation.Text(InData), "a raster catalog",
                                                                  "Copy it as it is with Copy Raster Catalog Items."));
    }

    void Execute(Execution& run) override {
        const String& output = run.Path(OutFile);
        run.Inform(msg::WritingWorkspaceDocument(output));
        // The callbacks hold run by reference, so they are good only while this call lasts. With
        // "data" and "NORMALIZED", for example, withData is true and binary is false, since both
        // texts are compared without regard to case. The commit check is passed in rather than
        // made here, which leaves its moment to the exporter.
        const std::vector<WorkspaceDocumentItem> items = ExportWorkspaceDocument(
            run.Path(InData), output,
            {.withData = EqualsNoCase(run.Text(ExportType), "DATA"),
             .binary = EqualsNoCase(run.Text(StorageType), "BINARY"),
             .beforeWriting = [&] { run.CheckMayCommit(); },
             .leftOut =
                 [&](const DatasetEntry& entry, bool view) {
                     // Called with an entry that the document will not hold, to tell the user why
                     // and what to do instead. The entry must have a kind, as it is dereferenced
                     // without a test.
                     const bool catalog = *entry.kind == DatasetKind::RasterCatalog;
                     // Topologies and geometric networks are matched by kind before the view flag
                     // is looked at. The last branch takes whatever remains and words it as a
                     // raster catalog or else a raster dataset, so another kind that comes to be
                     // left out needs a branch of its own above it.
                     if (*entry.kind == DatasetKind::Topology)
                         run.Warn(msg::NotInDocument(
                             entry.name, "a topology",
                             "It is left out with its error and dirty area classes: make it again with Create "
                             "Topology where the document is imported."));
                     else if (*entry.kind == DatasetKind::GeometricNetwork)
                         run.Warn(msg::NotInDocument(
                             entry.name, "a geometric network",
                             "It is left out with its element, junction and build error classes: make it again with "
                             "Create Geometric Network where the document is imported."));
                     else if (view)
                         run.Warn(msg::NotInDocument(
                             entry.name, "a view of the database",
                             "It is left out: make it again with Create Database View where the document is "
                             "imported, or copy its rows into a table with Copy Rows or Copy Features and export "
                             "that."));
                     else
                         run.Warn(msg::NotInDocument(entry.name, catalog ? "a raster catalog" : "a raster dataset",
                                                     Format("It is left out: copy it as it is with {}.",
                                                            catalog ? "Copy Raster Catalog Items" : "Copy Raster")));
                 },
             .warn = [&](const Message& warning) { run.Warn(warning); }},
            run.Poller());
        // Reached only when the export has returned; an exception from it, or from one of the
        // callbacks that it lets through, skips the listing.
        ListWorkspaceDocumentContents(run, items);
    }
};

// Instantiates the whole record template for this class in this source file, which is why the line
// stands after the complete class definition.
template struct ClassRecordOf<GPExportXMLWorkspaceDocument>;

}  // namespace kessaline
