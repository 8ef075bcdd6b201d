/*
 * Brings rasters into a folder, either one file from a server address or the sources of selected
 * items of a mosaic dataset. Execute settles the extent, collects the sources, and for each one
 * asks LocalPath for a destination and then converts, copies or downloads it. A raster that fails
 * becomes a warning and the loop goes on, while a cancellation ends the run; if nothing arrives,
 * the tool fails. Validation mainly keeps the dependent parameters, such as format and
 * compression, enabled only where they apply.
 */
#include "host/data/catalog.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/files/http.h"
#include "host/data/layer.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_format.h"
#include "host/data/run_folders.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

namespace fs = std::filesystem;

class GPDownloadRasters final : public ToolComponent<GPDownloadRasters> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDownloadRasters",
        .classId = "CB52A85A-8997-4ED2-9A4B-86BEBEE1B6DE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Download Rasters",
        .summary = "Copies the rasters of the items of a mosaic dataset that a query, a selection feature or the "
                   "processing extent chooses, or a raster file on a server, into a folder, clipped or converted on "
                   "request.",
    };

private:
    // Kept in the order in which ParameterInfo registers the parameters, as values are looked up
    // by these numbers.
    enum Index {
        InService,
        OutFolder,
        WhereClause,
        SelectionFeature,
        Clipping,
        ConvertRasters,
        OutFormat,
        Compression,
        Quality,
        MaintainFolder,
        DerivedOutFolder
    };

    static constexpr StringView c_agent = "Image Server Layer";

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_image_service", {2163, "Input Image Service"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Text}));
        list.Input("out_folder", {2746, "Output Folder"}, DataType::Folder);
        list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional();
        list.Input("selection_feature", {5770, "Selection Feature"}, DataType::Extent).Optional();
        // Clipping needs a selection feature; Validate turns it off and disables it while there is
        // none.
        list.Switch("clipping", {5771, "Clipping Using Selection Feature"}, "CLIPPING", "NO_CLIPPING", false);
        list.Switch("convert_rasters", {5726, "Convert Rasters"}, "ALWAYS_CONVERT", "CONVERT_AS_REQUIRED", false);
        list.Input("format", {5385, "Output Format"}, DataType::Text)
            .Optional("TIFF")
            .Keywords("TIFF,BIL,BSQ,BIP,BMP,ENVI,IMAGINE Image,JPEG,GIF,JP2,PNG")
            .Disabled();
        list.Input("compression_method", {106, "Compression Method"}, DataType::Text).Optional("NONE").Disabled();
        list.Input("compression_quality", {107, "Compression Quality"}, DataType::Long).Optional().Disabled();
        list.Switch("MAINTAIN_FOLDER", {5482, "Maintain Folder Structure"}, "MAINTAIN_FOLDER", "NO_MAINTAIN_FOLDER",
                    false);
        list.Derived("derived_out_folder", {2746, "Output Folder"}, DataType::Folder).SameAs(OutFolder);
    }

    /// The compressions that a format takes, as value and shown name.
    static std::vector<std::pair<StringView, StringView>> CompressionsOf(StringView format) {
        if (EqualsNoCase(format, "IMAGINE Image"))
            return {{"NONE", "NONE"}, {"RLE", "RLE"}};
        // Value and shown name differ for the CCITT entries only: CCITT_GROUP4 is shown, while
        // CCITTFAX4 is the value that reaches the write options.
        if (EqualsNoCase(format, "TIFF"))
            return {{"NONE", "NONE"},
                    {"JPEG", "JPEG"},
                    {"LZW", "LZW"},
                    {"PACKBITS", "PACKBITS"},
                    {"RLE", "RLE"},
                    {"CCITTFAX3", "CCITT_GROUP3"},
                    {"CCITTFAX4", "CCITT_GROUP4"},
                    {"CCITTRLE", "CCITT_1D"}};
        return {{"NONE", "NONE"}};
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues()) {
            const bool extent = validation.Has(SelectionFeature);
            // Reset before the value is read again further down, so that a leftover CLIPPING
            // cannot keep the format enabled.
            if (!extent)
                validation.Set(Clipping, "NO_CLIPPING");
            validation.EnableParameter(Clipping, extent);
            const String& format = validation.Text(OutFormat);
            std::vector<Domain::Code> codes;
            // The views point at string literals, so they outlive the temporary vector; the codes
            // take copies.
            for (const auto& [value, name] : CompressionsOf(format))
                codes.push_back({.name = String(name), .value = String(value)});
            validation.SetDomain(Compression, Domain::Coded(codes));
            const bool compressible = EqualsNoCase(format, "IMAGINE Image") || EqualsNoCase(format, "TIFF");
            validation.EnableParameter(Compression, compressible);
            // A new format may not know the old compression, so a compression that the user has
            // not altered goes back to NONE, which every list contains.
            if (validation.IsAltered(OutFormat) && !validation.IsAltered(Compression))
                validation.Set(Compression, "NONE");
            const String& compression = validation.Text(Compression);
            // Quality applies when either the compression or the format itself is JPEG or JP2.
            validation.EnableParameter(Quality, EqualsNoCase(compression, "JPEG") || EqualsNoCase(compression, "JP2") ||
                                                    EqualsNoCase(format, "JPEG") || EqualsNoCase(format, "JP2"));
            // Format and compression matter only when a raster is written anew. A plain copy keeps
            // those of its source.
            const bool converting = validation.Boolean(Clipping) || validation.Boolean(ConvertRasters);
            validation.EnableParameter(OutFormat, converting);
            // Has to come after the compression was enabled by format above, which it overrules.
            if (!converting)
                validation.EnableParameter(Compression, false);
        }
        if (!validation.InternalValidate() || !validation.Has(InService))
            return;
        const String& service = validation.Text(InService);
        // Other text that cannot be opened is not reported here; Execute refuses it. A layer of
        // the session that is not a mosaic is refused in both.
        if (IsServiceProtocolAddress(service))
            validation.SetBadParameter(InService, msg::NoImageService(service));
        else if (LayerStore::Session().Find(service) && !MosaicOfParameter(validation, InService))
            validation.SetBadParameter(InService, msg::NotAnImageServiceLayer(service));
    }

    /// An address of an image service's own protocol, which is not spoken here: only rasters at addresses are read.
    static bool IsServiceProtocolAddress(StringView text) {
        const size_t service = text.find("/ImageServer");
        return StartsWithNoCase(text, "http://") && service != StringView::npos && service > 0;
    }

    /// A name that stays in the folder it is put in: no root, no "." or "..", no separators.
    static String PlainName(StringView part) {
        // Separators are replaced first, so "../x" becomes ".._x", a single name that no longer
        // leads upward. What is then blank, "." or ".." becomes "_".
        String name(Trim(part));
        for (char& c : name)
            if (c == '/' || c == '\\' || c == ':')
                c = '_';
        return name.empty() || name == "." || name == ".." ? String("_") : name;
    }

    /// Where a file of the service goes in the folder: its name, below the folders that it lay in on the server when
    /// they are kept, without a host, a drive, a root or a staging folder; each folder made as it is named.
    static fs::path LocalPath(const fs::path& folder, String item, bool keepFolders) {
        item = String(Trim(item));
        // A leading asterisk is dropped and the rest is turned into a file name: "*tile?1.0"
        // becomes "tile_1_0.tif". Dots are replaced too, so the added extension is the only one.
        if (item.starts_with('*')) {
            item = item.substr(1);
            for (char& c : item)
                if (c == '?' || c == '.' || c == ' ')
                    c = '_';
            item += ".tif";
        }
        // Both kinds of slash separate folders, whichever system the path comes from.
        StringArray parts = Split(ReplaceAll(item, "\\", "/"), '/');
        // Removes what leading or doubled slashes leave behind. The skipping by position below
        // counts on it, since the "//" of an address would otherwise add a part.
        std::erase(parts, String());
        // With no parts left, the name becomes "_", so the result is still a file in the folder.
        const String name = PlainName(parts.empty() ? String("_") : parts.back());
        fs::path local = folder;
        if (keepFolders && parts.size() > 1) {
            // An address splits into scheme, host, folders and name, so skipping two parts leaves
            // the folders. "C:/data/x.tif" skips one and keeps data.
            size_t first = IsServerAddress(item) ? 2 : 0;
            // A host, or a drive, is no folder of the file's.
            if (!IsServerAddress(item) && parts[0].size() == 2 && parts[0][1] == ':')
                first = 1;
            // Stops one short of the end, as the last part is the file name.
            for (size_t i = first; i + 1 < parts.size(); ++i) {
                // A staging folder discards itself and everything above it: the parts a, x_slv_1,
                // b and f.tif end up as b/f.tif.
                if (ContainsNoCase(parts[i], "_slv_") || ContainsNoCase(parts[i], "_isdl_")) {
                    local = folder;
                    continue;
                }
                // Each part is cleaned by itself, so a ".." in the source path cannot climb out of
                // the output folder.
                local /= PlainName(parts[i]);
            }
            // Made with what the run puts in it, so that a killed run leaves none of them empty.
            local = FolderOfRun(local);
        }
        return local / name;
    }

    /// The chosen items' sources: by the where clause and the extent; never all of them unasked.
    static StringArray ChosenSources(Execution& run, const String& service, StringView layerQuery,
                                     const std::optional<WKSEnvelope>& extent) {
        // Trimmed so that a clause of nothing but spaces does not pass for a selection.
        const String where(Trim(run.Text(WhereClause)));
        if (!extent && where.empty())
            throw Error(msg::DownloadWithoutSelection(), E_FAIL);
        const MosaicDataset mosaic = MosaicDataset::Open(service);
        StringArray sources;
        // The parentheses keep an OR inside either query from mixing with the AND: "a OR b" with
        // "c" must mean (a OR b) AND c. With an extent alone the clause may be empty.
        const String clause = layerQuery.empty() ? where
                              : where.empty()    ? String(layerQuery)
                                                 : Format("( {} ) AND ( {} )", layerQuery, where);
        for (const ObjectId oid : mosaic.SelectItems(clause)) {
            const MosaicItem& item = const_cast<MosaicDataset&>(mosaic).Item(oid);
            // Items of other categories are passed over even if the query matches them.
            if (item.category != c_primaryItem)
                continue;
            if (extent) {
                const WKSEnvelope box = item.shape.Envelope();
                // Boxes that merely touch count as overlapping: an item from 10 to 20 is kept for
                // an extent from 0 to 10. The test uses the item's envelope, so a slanted
                // footprint can be chosen without its shape meeting the extent.
                if (box.xMin > extent->xMax || box.xMax < extent->xMin || box.yMin > extent->yMax ||
                    box.yMax < extent->yMin)
                    continue;
            }
            sources.push_back(item.raster);
        }
        // Fails here instead of returning an empty list, so a query that matches nothing gets a
        // message of its own.
        if (sources.empty())
            throw Error(msg::DownloadSelectedNothing(), E_FAIL);
        return sources;
    }

    void Execute(Execution& run) override {
        const String& service = run.Text(InService);
        const fs::path folder = run.Path(OutFolder);
        std::optional<WKSEnvelope> extent;
        // An empty selection feature counts as none, and the processing extent of the run takes
        // its place.
        if (const std::optional<Extent> chosen = run.Get<Extent>(SelectionFeature);
            chosen && !chosen->envelope.IsEmpty())
            extent = chosen->envelope;
        else
            extent = run.ProcessingExtentIn({});
        StringArray sources;
        // Must precede the test for a server address, since such an address could pass that one as
        // well and be fetched as a file.
        if (IsServiceProtocolAddress(service))
            throw Error(msg::NoImageService(service), E_INVALIDARG);
        // One address is one source; the where clause and the extent play no part for it.
        if (IsServerAddress(service))
            sources.push_back(service);
        else if (const auto shown = MosaicOfParameter(run, InService))
            sources = ChosenSources(run, shown->first, shown->second, extent);
        else if (LayerStore::Session().Find(service))
            throw Error(msg::NotAnImageServiceLayer(service), E_INVALIDARG);
        else
            throw Error(msg::CannotOpen(service).With("Give a mosaic dataset, a layer of one, or the http://, https:// "
                                                      "or ftp:// address of a raster file."),
                        E_INVALIDARG);

        // Clipping needs an extent as well as the switch.
        const bool keep = run.Boolean(MaintainFolder), clip = run.Boolean(Clipping) && extent.has_value();
        // A clipped raster has to be written anew, so clipping implies conversion even when
        // converting was not asked for.
        const bool convert = run.Boolean(ConvertRasters) || clip;
        // Counts only rasters that are completely in place; it decides at the end whether the run
        // succeeded.
        int arrived = 0;
        for (const String& source : sources) {
            run.CheckTrackCancel();
            // Outside the try block, so an error in naming the destination ends the run instead of
            // becoming a warning about one raster.
            fs::path local = LocalPath(folder, source, keep);
            try {
                // A server address is fetched as it is, even when conversion is on.
                if (convert && !IsServerAddress(source)) {
                    // Written as every raster of the run into its output folder, each whole.
                    local = Converted(run, source, local, clip ? extent : std::nullopt);
                } else {
                    // Each raster appears whole, with the files beside it, or not at all; one that fails leaves
                    // nothing of it.
                    run.Inform(Format("Downloading {}", local.string()));
                    FileStage stage(local.parent_path());
                    const String keyFile = local.filename().string();
                    if (IsServerAddress(source)) {
                        DownloadFile(source, stage.Incoming(keyFile), c_agent, std::nullopt, run.Poller());
                    } else {
                        // Copies the raster with the files that belong to it, each under its own
                        // name.
                        for (const String& file : RasterDataset::Open(source).Files())
                            CopyFile(file, stage.Incoming(fs::path(file).filename().string()));
                    }
                    // The last chance to cancel before the files are published; a cancellation
                    // here leaves this raster out entirely.
                    run.CheckTrackCancel();
                    stage.Publish({}, keyFile);
                }
                ++arrived;
            } catch (const Error& error) {
                // Without this a cancellation would be reported as one failed raster and the loop
                // would carry on with the next.
                if (error.IsCancellation())
                    throw;
                run.Warn(msg::NotDownloaded(source, WithPublishedPaths(error.what())));
            }
        }
        // One raster that arrived is enough for success; the others have been reported as
        // warnings.
        if (arrived == 0)
            throw Error(msg::NothingDownloaded(), E_FAIL);
        run.Set(DerivedOutFolder, folder.string());
    }

    /// The raster in the chosen format, cut to the extent where asked.
    static fs::path Converted(Execution& run, const String& source, fs::path local,
                              const std::optional<WKSEnvelope>& extent) {
        // An empty or unknown format keyword falls back to TIFF.
        const RasterFormat* format = RasterFormatOfKeyword(run.Text(OutFormat));
        if (!format)
            format = RasterFormatOfKeyword("TIFF");
        // Changed before the message and the write, so both use the final name: the source's
        // extension gives way to that of the chosen format. The new path is returned for the
        // caller.
        local.replace_extension(format->NewExtension());
        run.Inform(Format("Downloading {}", local.string()));
        Raster raster(RasterDataset::Open(source));
        // Set before saving, because SaveRaster writes the raster as it is configured at that
        // time.
        if (extent)
            raster.SetClipArea(extent, std::nullopt);
        RasterWriteOptions options{.format = String(format->keyword)};
        // With NONE or no text, the compression option keeps its default and is not set to the
        // word itself.
        if (const String& compression = run.Text(Compression);
            !compression.empty() && !EqualsNoCase(compression, "NONE"))
            options.compression = compression;
        // Asked for each converted raster, right before it is written.
        run.CheckMayCommit();
        SaveRaster(raster, local.string(), options, run.Poller());
        return local;
    }
};

template struct ClassRecordOf<GPDownloadRasters>;

}  // namespace kessaline
