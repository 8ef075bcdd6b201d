/*
 * Turns the overlapping image pairs of a mosaic dataset into a ground surface, written either as
 * LAS points or as a triangle mesh, by two geoprocessing tools that differ in their parameters and
 * in the last step. Both tools list the shared parameters first and validate through
 * ValidateShared. Their ExecuteImpl packs the user's numbers into SurfaceThresholds and hands them
 * to RunStereoSurface. That run settles the coordinate system and ground spacing, picks pairs with
 * ChosenPairs, matches each into points, merges all the points into one grid and writes it. Files
 * are gathered in a FileStage and published at the end, so the order of stage, check and publish
 * matters.
 */
#include <cmath>
#include <filesystem>

#include "engines/photogrammetry/stereo.h"
#include "host/data/files/file_stage.h"
#include "host/data/raster/raster_catalog.h"
#include "host/geometry/projection.h"
#include "server/image_tool.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The parameters that Generate DSM and Generate Mesh share, at the same places.
enum SharedIndex { InMosaic, MatchingMethod, OutFolder, OutBaseName };

// The order of these calls must follow SharedIndex, since parameters are read by position. Each
// tool calls this before adding its own parameters, which therefore start at position 4.
void AddSharedParameters(ParameterListBuilder& list, Label folder, Label baseName) {
    list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
               DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
    // The run maps the keyword through DenseMatchingOfKeyword and throws where that gives nothing,
    // so a keyword added here must be known there and named in that error too.
    list.Input("matching_method", {483, "Matching Method"}, DataType::Text).Default("ETM").Keywords("ETM,SGM,ESGM");
    list.Output("out_folder", folder, DataType::Folder);
    list.Output("out_base_name", baseName, DataType::Text);
}

/// Both tools' validation: a folder that exists takes the files, a file of the base name there is replaced only where
/// outputs may be overwritten, and the mosaic dataset needs stereo models.
void ValidateShared(Validation& validation, StringView extension) {
    validation.InternalValidate();
    // An existing folder is a normal target here, so this one message is taken back; it has to
    // follow InternalValidate, and other messages on the folder stay.
    if (validation.MessageId(OutFolder) == msg::OutputExists.id)
        validation.ClearMessage(OutFolder);
    if (validation.Has(OutFolder) && validation.Has(OutBaseName)) {
        // The base name is trimmed just as the run trims it, so that validation tests the name
        // that will be written. Files of several blocks carry other names, which the run checks
        // once it knows them.
        const fs::path file =
            fs::absolute(validation.Text(OutFolder)) / (String(Trim(validation.Text(OutBaseName))) + String(extension));
        validation.CheckReplaceable(OutBaseName, file.string(), fs::exists(file));
    }
    // The stereo table is looked for only in an input that is present and has no error so far, so
    // an earlier message is not replaced.
    if (validation.HasError(InMosaic) || !validation.Has(InMosaic))
        return;
    const String path = validation.Path(InMosaic);
    try {
        if (IsMosaicDataset(path) && !MosaicDataset::Open(path).HasSideTable("_stereo"))
            validation.SetBadParameter(InMosaic, msg::NoStereoModelTable(path));
    } catch (const Error&) {
        // What does not open is the run's to report.
    }
}

/// The UTM zone of the middle of the extent, on WGS 84.
SpatialReference UtmZoneOf(const WKSEnvelope& extent, const SpatialReference& reference) {
    // Coordinates of a geographic or unknown system are taken as degrees as they stand; those of a
    // projected one are first turned into longitude and latitude.
    WKSPoint centre = extent.Center();
    if (!reference.IsUnknown() && !reference.IsGeographic()) {
        if (const std::optional<WKSPoint> degrees =
                Projector(reference, SpatialReference::FromEpsg(4326)).Project(centre))
            centre = *degrees;
    }
    // Zones are 6 degrees wide, counted from 180 west. Longitude 13.4 gives floor(193.4 / 6) + 1 =
    // 33, so EPSG 32633 north of the equator and 32733 south of it. Longitude 180 would give 61,
    // which the clamp brings back to 60.
    const int zone = std::clamp(static_cast<int>(std::floor((centre.x + 180) / 6)) + 1, 1, 60);
    return SpatialReference::FromEpsg((centre.y >= 0 ? 32600 : 32700) + zone);
}

/// What both tools take from the user, beyond the shared parameters, as their runs read them.
struct SurfaceThresholds {
    /// 0 where none is given.
    double groundSpacing = 0, objectSize = 0;
    // A maximum below 0 means no limit: ChosenPairs then skips that test.
    double minimumPairs = 2, minimumArea = 0.6, minimumAdjustmentQuality = -1, maximumGsdDifference = -1,
           maximumOmegaPhiDifference = -1;
    /// The ground spacing is at least three cells of the images where it is given, and five where it is not.
    bool spacingGiven = true;
};

/// The stereo models of the table that the thresholds admit: each image keeps its best pairs, by their overlap, as
/// many as the minimum number of pairs asks (all where it is 0 or less).
std::vector<MosaicSideRow> ChosenPairs(const std::vector<MosaicSideRow>& rows, const SurfaceThresholds& thresholds,
                                       const std::vector<ObjectId>& items) {
    // A field that is absent or holds no number counts as the fallback, and the fallbacks below
    // are chosen per field: a row without Selected counts as selected, one without GSDRatio as
    // having equal cell sizes, and one without Overlap as having none.
    const auto number = [](const MosaicSideRow& row, StringView field, double fallback) {
        const auto found = row.values.find(String(field));
        return found == row.values.end() ? fallback : found->second.ToDouble().value_or(fallback);
    };
    const auto id = [&](const MosaicSideRow& row, StringView field) {
        return static_cast<ObjectId>(number(row, field, -1));
    };
    // Pointers into rows avoid copying while filtering and sorting; they hold because rows is not
    // changed here. The result is made of copies, so it may outlive the table.
    std::vector<const MosaicSideRow*> admitted;
    for (const MosaicSideRow& row : rows) {
        // Both images must be among the run's items. The binary search needs items in ascending
        // order; in another order it would miss images and drop their pairs silently.
        if (number(row, "Selected", 1) == 0 || !std::ranges::binary_search(items, id(row, "ItemOID1")) ||
            !std::ranges::binary_search(items, id(row, "ItemOID2")))
            continue;
        if (number(row, "Overlap", 0) < thresholds.minimumArea)
            continue;
        if (thresholds.maximumGsdDifference >= 0 && number(row, "GSDRatio", 1) > thresholds.maximumGsdDifference)
            continue;
        if (thresholds.maximumOmegaPhiDifference >= 0 &&
            number(row, "OmegaPhiDifference", 0) > thresholds.maximumOmegaPhiDifference)
            continue;
        admitted.push_back(&row);
    }
    // Largest overlap first, because the loop below takes pairs greedily in this order. The stable
    // sort keeps pairs of equal overlap in table order, so the same table gives the same choice.
    std::ranges::stable_sort(admitted, std::greater<>(),
                             [&](const MosaicSideRow* row) { return number(*row, "Overlap", 0); });
    // Rounded down: 2.7 asks for 2 pairs, and 0.5 becomes 0, which sets no limit.
    const auto most = static_cast<int64_t>(std::floor(thresholds.minimumPairs));
    std::map<ObjectId, int64_t> taken;
    std::vector<MosaicSideRow> chosen;
    for (const MosaicSideRow* row : admitted) {
        const ObjectId a = id(*row, "ItemOID1"), b = id(*row, "ItemOID2");
        // A pair is passed over only when both its images have enough, so an image can end up with
        // more than the number asked. With a limit of 1 and pairs A-B 0.9, B-C 0.8 and A-C 0.7,
        // A-B is taken, B-C is taken because C has none yet, and A-C is dropped.
        if (most > 0 && taken[a] >= most && taken[b] >= most)
            continue;
        ++taken[a];
        ++taken[b];
        chosen.push_back(*row);
    }
    return chosen;
}

/// The run that both tools share: pairs matched into points, one file of points for each pair, then the surface
/// points or the mesh. What the run writes into the folder appears there together when it succeeds.
void RunStereoSurface(Execution& run, const SurfaceThresholds& given, bool mesh) {
    auto [mosaic, selected] = OpenPrimaryItems(run, InMosaic);
    // Checked again here because validation lets a mosaic dataset that fails to open pass without
    // a message.
    if (!mosaic.HasSideTable("_stereo"))
        throw Error(msg::NoStereoModelTable(mosaic.Path()), E_INVALIDARG);
    const fs::path folder = fs::absolute(run.Text(OutFolder)).lexically_normal();
    const String baseName(Trim(run.Text(OutBaseName)));
    // The base name becomes part of file names inside the folder; a separator in it would lead to
    // another folder.
    if (baseName.empty() || baseName.find_first_of("/\\") != String::npos || baseName == "." || baseName == "..")
        throw Error(Format("The base name \"{}\" is no file name. Give a name without folders.", baseName),
                    E_INVALIDARG);
    const std::optional<DenseMatching> method = DenseMatchingOfKeyword(run.Text(MatchingMethod));
    if (!method)
        throw Error(Format("{} is no matching method; choose ETM, SGM or ESGM.", run.Text(MatchingMethod)),
                    E_INVALIDARG);

    // The surface's system: the mosaic dataset's where it is projected, else its first image's, else a UTM zone.
    SpatialReference reference = mosaic.Reference();
    // The first selected item stands for all of them below: its cell size sets the spacing, its
    // extent the size check, and its sensor the options.
    std::optional<RasterDataset> first;
    if (!selected.empty())
        first = RasterDataset::Open(mosaic.Item(selected.front()).raster);
    if (!reference.IsProjected() && first)
        reference = first->GetSpatialReference();
    if (!reference.IsProjected()) {
        WKSEnvelope all;
        // Unites the footprints of all selected items, so that the zone is that of the middle of
        // the whole area and not of one image.
        for (ObjectId oid : selected)
            all.Include(mosaic.Item(oid).shape.Envelope());
        reference = UtmZoneOf(all, mosaic.Reference());
    }

    SurfaceThresholds thresholds = given;
    // A reference into the local copy, so raising the spacing below leaves the caller's thresholds
    // as they were.
    double& spacing = thresholds.groundSpacing;
    // Stays 0 without a first image, so a DSM run over no items stops at the check for 100 cells
    // even when a spacing was given.
    int64_t cells = 0;
    String options = "dem=_SRTM";
    if (first) {
        const double mean = CellSizeIn(*first, reference);
        WKSEnvelope extent = first->Grid().Extent();
        // The extent must be in the surface's units before it is divided by the spacing; an image
        // in another known system is projected for that.
        if (const SpatialReference own = first->GetSpatialReference();
            !own.IsUnknown() && !own.SameCoordinateSystem(reference)) {
            extent = Projector(own, reference).Project(extent);
        } else if (PlacingRpcOf(*first)) {
            // An image that its sensor's model alone places lies where its footprint does.
            Geometry footprint = mosaic.Item(selected.front()).shape;
            Projector(mosaic.Reference(), reference).Project(footprint);
            extent = footprint.Envelope();
        }
        // With cells of 0.2, no given spacing makes 1.0, a given 0.5 is raised to 0.6, and a given
        // 2 stays. The mesh passes spacingGiven as false and so always takes five cells.
        if (spacing <= 0 || !thresholds.spacingGiven)
            spacing = 5 * mean;
        else if (3 * mean > spacing)
            spacing = 3 * mean;
        // Each side is rounded down before multiplying: 95 by 100 at a spacing of 10 counts 9 * 10
        // = 90 cells, too few to go on.
        cells = static_cast<int64_t>(extent.Height() / spacing) * static_cast<int64_t>(extent.Width() / spacing);
        if (first->OpenStore()->Rpc())
            options += ";sensorType=RPC";
        else if (FrameCameraOf(*first))
            options += ";sensorType=Frame";
    } else if (mesh) {
        throw Error(
            Format("{} has no items of category 1, from whose cells a mesh takes its ground spacing.", mosaic.Path()),
            E_FAIL);
    }
    // Written as a negation so that a spacing that is not a number is refused as well as zero or
    // less.
    if (!(spacing > 0))
        throw Error(Format("{} gives no ground spacing: give one, or items whose cells have a size.", mosaic.Path()),
                    E_FAIL);
    if (cells < 100)
        throw Error(msg::SurfaceTooSmall(cells, Format("{:.4g}", spacing)), E_FAIL);
    if (mesh)
        options += ";3D=true";
    run.Inform(Format("Ground spacing {:.4g}, options {}", spacing, options));

    const std::vector<MosaicSideRow> pairs = ChosenPairs(mosaic.SideRows("_stereo"), thresholds, selected);
    if (pairs.empty())
        throw Error(msg::NoStereoModelToMatch(mosaic.Path()), E_FAIL);

    // A folder that the run makes goes again where the run fails, and after a kill with the next open of the folder
    // that holds it, where it holds no file.
    std::unique_ptr<MadeStore> madeRecord;
    // Runs on every way out, exceptions included. It goes from the innermost folder outwards,
    // since fs::remove takes only empty folders, and the error code keeps the destructor from
    // throwing. Being declared before the stage, it is destroyed after it.
    struct MadeFolders {
        std::vector<fs::path> made;
        bool kept = false;
        ~MadeFolders() {
            std::error_code ignored;
            for (auto folder = made.rbegin(); !kept && folder != made.rend(); ++folder)
                fs::remove(*folder, ignored);
        }
    } madeFolders;
    // Walks up to the nearest folder that exists, inserting at the front so that the outermost
    // comes first. For /data/a/b where only /data exists, made becomes /data/a, /data/a/b. This
    // must run before anything is created, or the new folders would be taken for old ones.
    for (fs::path up = folder; !up.empty() && !fs::exists(up); up = up.parent_path())
        madeFolders.made.insert(madeFolders.made.begin(), up);
    if (!madeFolders.made.empty()) {
        fs::path outermost = fs::absolute(madeFolders.made.front()).lexically_normal();
        // A path that ends in a separator has an empty filename, so the step to its parent
        // recovers the name that the record needs.
        if (outermost.filename().empty())
            outermost = outermost.parent_path();
        madeRecord = std::make_unique<MadeStore>(outermost.parent_path(), outermost.filename().string(), c_madeFolder);
    }
    // The outermost that it makes is known before it takes its name, and holds the others.
    if (madeRecord)
        madeRecord->MakeFolder();
    // Makes the folders still absent below the outermost one, and changes nothing where the folder
    // is already there.
    fs::create_directories(folder);
    FileStage stage(folder);
    // Each pair's points, kept until the surface is made of them all.
    std::vector<SurfacePoint> all;
    int number = 0;
    for (const MosaicSideRow& pair : pairs) {
        // Asked before each pair, so a cancelled run leaves by exception and the clean-up above
        // takes place.
        run.CheckTrackCancel();
        const auto item = [&](StringView field) {
            // ChosenPairs admitted the row by these two ids, so at() finds both fields.
            return mosaic.Item(static_cast<ObjectId>(pair.values.at(String(field)).ToInteger().value_or(-1)));
        };
        const RasterDataset a = RasterDataset::Open(item("ItemOID1").raster);
        const RasterDataset b = RasterDataset::Open(item("ItemOID2").raster);
        // The overlap, kept in the mosaic dataset's system, is matched in the surface's.
        Geometry overlap = pair.shape;
        Projector(mosaic.Reference(), reference).Project(overlap);
        const std::vector<SurfacePoint> points =
            MatchStereoPair(a, b, overlap, reference, *method, spacing, run.Poller());
        // Numbers start at 1 and follow the order of ChosenPairs, so pair 1 is the one with the
        // largest overlap.
        ++number;
        run.Inform(msg::PairMatched(number, points.size()));
        WriteSurfacePoints(points, reference, stage.Scratch(Format("{}_pair_{}.las", baseName, number)));
        all.insert(all.end(), points.begin(), points.end());
    }
    if (all.empty())
        throw Error(msg::NoStereoSurfacePoints(mosaic.Path()), E_FAIL);

    // Merging needs the points of all pairs together, which is why they are held in memory until
    // the loop ends.
    const SurfaceGrid surface = MergeSurfacePoints(all, spacing, thresholds.objectSize);
    StringArray incoming;
    if (mesh) {
        const String name = baseName + ".obj";
        WriteSurfaceMesh(surface, stage.Incoming(name));
        incoming.push_back(name);
    } else {
        // In blocks of the block size, one file each where there are several.
        const double block = std::max(1000 * spacing, 2 * thresholds.objectSize);
        const RasterGrid& grid = surface.grid;
        const auto blocksAcross = static_cast<int64_t>(std::ceil(static_cast<double>(grid.columns) * spacing / block));
        const auto blocksDown = static_cast<int64_t>(std::ceil(static_cast<double>(grid.rows) * spacing / block));
        const auto cellsPerBlock = std::max<int64_t>(1, static_cast<int64_t>(block / spacing));
        for (int64_t i = 0; i < blocksDown; ++i) {
            for (int64_t j = 0; j < blocksAcross; ++j) {
                std::vector<SurfacePoint> points;
                // Heights are stored row by row, so in a grid of 200 columns row 3, column 5 is at
                // 605. A height that is not finite marks a cell without surface and gives no
                // point. The std::min stops the last block at the grid's edge.
                for (int64_t r = i * cellsPerBlock; r < std::min(grid.rows, (i + 1) * cellsPerBlock); ++r)
                    for (int64_t c = j * cellsPerBlock; c < std::min(grid.columns, (j + 1) * cellsPerBlock); ++c)
                        if (const double z = surface.heights[static_cast<size_t>(r * grid.columns + c)];
                            std::isfinite(z)) {
                            const WKSPoint centre = grid.CellCenter(c, r);
                            points.push_back({centre.x, centre.y, z});
                        }
                // An empty block writes no file, so the numbers in the file names may have gaps.
                if (points.empty())
                    continue;
                // The plain name depends on how many blocks the grid has, not on how many hold
                // points. Otherwise the row comes first and both count from 1: row 0, column 2 of
                // base name dsm is dsm_1_3.las.
                const String name =
                    blocksAcross * blocksDown == 1 ? baseName + ".las" : Format("{}_{}_{}.las", baseName, i + 1, j + 1);
                WriteSurfacePoints(points, reference, stage.Incoming(name));
                incoming.push_back(name);
            }
        }
    }
    // The pairs' files of this base name that an earlier run left go, as the new ones do.
    StringArray obsolete;
    const String prefix = baseName + "_pair_";
    // Names are just collected here and handed to PublishNew, so a run that fails before then
    // leaves the earlier files in place. For base name dsm, dsm_pair_3.las is listed and
    // dsm_1_3.las is not.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const String name = entry.path().filename();
        if (entry.is_regular_file() && name.starts_with(prefix) && name.ends_with(".las"))
            obsolete.push_back(name);
    }
    // The names of the blocks are known only after merging, so this check cannot come earlier. It
    // precedes publishing, so one existing file stops the run before any new one takes its place.
    for (const String& name : incoming)
        if (!run.GetEnvironment().overwriteOutputs && fs::exists(folder / name))
            throw Error(msg::OutputExists((folder / name).string()), E_ALREADY_EXISTS);
    run.CheckMayCommit();
    stage.PublishNew(obsolete, "", incoming, run.GetEnvironment().overwriteOutputs);
    // Set only after publishing returns; if that throws, the destructor still removes the folders
    // that the run made, as far as they are empty.
    madeFolders.kept = true;
    run.Set(OutFolder, folder.string());
}

}  // namespace

// The point version of the tool: the user may set the spacing and the object size, and the grid is
// written in blocks.
class GPGenerateDSM final : public ImageToolComponent<GPGenerateDSM> {
public:
    GPGenerateDSM() {
        inputParameterIndex = InMosaic;
        // RunStereoSurface opens the mosaic dataset and its items itself, through
        // OpenPrimaryItems.
        openInputDataset = false;
    }

    static constexpr ToolInfo c_info{
        .className = "GPGenerateDSM",
        .classId = "FE15F88C-3648-420B-95D1-0470A42A4AB5"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Generate DSM",
        .summary = "Matches the stereo models of a mosaic dataset along their epipolar lines and writes the surface "
                   "that they show as LAS points, one for each cell of the ground spacing.",
    };

private:
    // Continues SharedIndex, so ObjectSize is 4 and MaximumOmegaPhi is 10. The order must match
    // the calls in ParameterInfo; inserting a parameter in one place alone would make the run read
    // its neighbour's value.
    enum Index {
        ObjectSize = OutBaseName + 1,
        GroundSpacing,
        MinimumPairs,
        MinimumArea,
        MinimumQuality,
        MaximumGsd,
        MaximumOmegaPhi
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddSharedParameters(list, {394, "Output LAS Folder"}, {5378, "Output LAS Base Name"});
        list.Input("object_size", {385, "Maximum Object Size (in meter)"}, DataType::Double).Optional("50");
        // Has no default: left empty it reaches the run as 0, which selects five image cells.
        list.Input("ground_spacing", {392, "DSM Ground Spacing (in meter)"}, DataType::Double).Optional();
        list.Input("minimum_pairs", {397, "Number of Image Pairs"}, DataType::Double).Optional("2");
        list.Input("minimum_area", {398, "Overlap Area Threshold"}, DataType::Double).Optional("0.6");
        list.Input("minimum_adjustment_quality", {404, "Adjustment Quality Threshold"}, DataType::Double)
            .Optional("0.2");
        list.Input("maximum_diff_gsd", {405, "GSD Difference Threshold"}, DataType::Double).Optional("2");
        list.Input("maximum_diff_OP", {406, "Omega/Phi Difference Threshold"}, DataType::Double).Optional("8");
    }

    void Validate(Validation& validation) override { ValidateShared(validation, ".las"); }

    void ExecuteImpl(Execution& run, const ImageRunSettings&) override {
        // The fallback counts where the parameter holds no value. For the two maximum differences
        // it is -1, which turns their tests off.
        const auto number = [&](int index, double fallback) { return run.Double(index).value_or(fallback); };
        RunStereoSurface(run,
                         {.groundSpacing = number(GroundSpacing, 0),
                          .objectSize = number(ObjectSize, 0),
                          .minimumPairs = number(MinimumPairs, 2),
                          .minimumArea = number(MinimumArea, 0.6),
                          .minimumAdjustmentQuality = number(MinimumQuality, -1),
                          .maximumGsdDifference = number(MaximumGsd, -1),
                          .maximumOmegaPhiDifference = number(MaximumOmegaPhi, -1)},
                         false);
    }
};

// The mesh version: it offers no spacing or object size, writes a single .obj file, and needs at
// least one item to take its spacing from.
class GPGenerateMesh final : public ImageToolComponent<GPGenerateMesh> {
public:
    GPGenerateMesh() {
        inputParameterIndex = InMosaic;
        openInputDataset = false;
    }

    static constexpr ToolInfo c_info{
        .className = "GPGenerateMesh",
        .classId = "5BC9AE4E-FBB3-442E-98AC-C32EB190D810"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Generate Mesh",
        .summary = "Matches the stereo models of a mosaic dataset and writes the surface that they show as a mesh of "
                   "triangles, a Wavefront .obj file.",
    };

private:
    // Starts at 4 as well, but with other members than the DSM tool's, so the two enumerations
    // cannot be exchanged: position 4 is the number of pairs here and the object size there.
    enum Index { MinimumPairs = OutBaseName + 1, MinimumArea, MinimumQuality, MaximumGsd, MaximumOmegaPhi };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddSharedParameters(list, {2746, "Output Folder"}, {418, "Output Base Name"});
        list.Input("minimum_pairs", {397, "Number of Image Pairs"}, DataType::Double).Optional("4");
        const Label category{417, "Stereo Pair Parameters"};
        list.Input("minimum_area", {398, "Overlap Area Threshold"}, DataType::Double)
            .Optional("0.6")
            .Category(category);
        list.Input("minimum_adjustment_quality", {404, "Adjustment Quality Threshold"}, DataType::Double)
            .Optional("0.2")
            .Category(category);
        list.Input("maximum_diff_gsd", {405, "GSD Difference Threshold"}, DataType::Double)
            .Optional("2")
            .Category(category);
        list.Input("maximum_diff_OP", {406, "Omega/Phi Difference Threshold"}, DataType::Double)
            .Optional("8")
            .Category(category);
    }

    void Validate(Validation& validation) override { ValidateShared(validation, ".obj"); }

    void ExecuteImpl(Execution& run, const ImageRunSettings&) override {
        const auto number = [&](int index, double fallback) { return run.Double(index).value_or(fallback); };
        // The ground spacing and the object size keep their default of 0.
        RunStereoSurface(run,
                         {.minimumPairs = number(MinimumPairs, 2),
                          .minimumArea = number(MinimumArea, 0.6),
                          .minimumAdjustmentQuality = number(MinimumQuality, -1),
                          .maximumGsdDifference = number(MaximumGsd, -1),
                          .maximumOmegaPhiDifference = number(MaximumOmegaPhi, -1),
                          .spacingGiven = false},
                         true);
    }
};

// Explicit instantiation makes the compiler emit the record of each class although nothing in the
// code above refers to it.
template struct ClassRecordOf<GPGenerateDSM>;
template struct ClassRecordOf<GPGenerateMesh>;

}  // namespace kessaline
