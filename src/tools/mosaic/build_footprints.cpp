/*
 * Gives the items of a mosaic dataset new footprints by one of several methods, and by default
 * remakes the boundary from them afterwards. Validate translates older method keywords, proposes a
 * maximum data value from the pixel type, and enables the parameters that suit the method.
 * ExecuteImpl reads the values into FootprintOptions, refuses unusable combinations, picks the
 * items and calls BuildFootprints, then BuildBoundary. MethodOf is shared by both, so that a
 * keyword means the same in the dialog and in the run. Items that fail are reported as warnings
 * and do not stop the others from being finished.
 */
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPBuildFootprints final : public ImageToolComponent<GPBuildFootprints> {
public:
    GPBuildFootprints() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPBuildFootprints",
        .classId = "0C70363D-874A-4141-83D5-B48CB677E174"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Build Footprints",
        .summary = "Gives the items of a mosaic dataset new footprints: the extent of each raster, the outline of "
                   "its cells whose values lie in a range, or the footprint of its group's primary item.",
    };

private:
    // The values are positions in the parameter list, so they must follow the order in which
    // ParameterInfo adds the parameters. A parameter put in the middle of one and not the other
    // shifts the meaning of each index after it.
    enum Index {
        InMosaic,
        WhereClause,
        Method,
        MinDataValue,
        MaxDataValue,
        ApproxVertices,
        ShrinkDistance,
        MaintainEdges,
        SkipDerivedImages,
        UpdateBoundary,
        RequestSize,
        MinRegionSize,
        SimplificationMethod,
        EdgeTolerance,
        MaxSliverSize,
        MinThinnessRatio,
        Output
    };

    static constexpr Keyword<FootprintMethod> c_methods[] = {{"RADIOMETRY", FootprintMethod::Radiometry},
                                                             {"GEOMETRY", FootprintMethod::Geometry},
                                                             {"COPY_TO_SIBLING", FootprintMethod::CopyToSibling},
                                                             {"NONE", FootprintMethod::None}};
    static constexpr Keyword<Simplification> c_simplifications[] = {{"NONE", Simplification::None},
                                                                    {"CONVEX_HULL", Simplification::ConvexHull},
                                                                    {"ENVELOPE", Simplification::Envelope}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label advanced{0, "Advanced Options"}, slivers{0, "Sliver Removal Options"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        // Offers six words where c_methods has four: the two older ones are accepted here and
        // translated by Validate and MethodOf.
        list.Input("reset_footprint", {121, "Computation Method"}, DataType::Text)
            .Optional("RADIOMETRY")
            .Keywords("RADIOMETRY,GEOMETRY,COPY_TO_SIBLING,NONE,RESET_FOOTPRINT,NO_RESET_FOOTPRINT");
        list.Input("min_data_value", {117, "Minimum Data Value"}, DataType::Double).Optional("1");
        list.Input("max_data_value", {118, "Maximum Data Value"}, DataType::Double).Optional("254");
        // The range alone lets 0 to 3 through; Validate and ExecuteImpl turn those down, while -1
        // stays valid and keeps all vertices.
        list.Input("approx_num_vertices", {115, "Approximate number of vertices"}, DataType::Long)
            .Optional("80")
            .Within(Domain::Range(-1, 10000));
        list.Input("shrink_distance", {116, "Shrink distance"}, DataType::Double).Optional("0");
        list.Switch("maintain_edges", {119, "Maintain sheet edges"}, "MAINTAIN_EDGES", "NO_MAINTAIN_EDGES", false);
        list.Switch("skip_derived_images", {122, "Skip overviews"}, "SKIP_DERIVED_IMAGES", "NO_SKIP_DERIVED_IMAGES",
                    true);
        list.Switch("update_boundary", {195, "Update Boundary"}, "UPDATE_BOUNDARY", "NO_BOUNDARY", true);
        list.Input("request_size", {191, "Request Size"}, DataType::Long)
            .Optional("2000")
            .Within(Domain::Range(-1, 2147483647))
            .Category(advanced);
        list.Input("min_region_size", {131, "Minimum Region Size"}, DataType::Long)
            .Optional("100")
            .Within(Domain::Range(1, 2147483647))
            .Category(advanced);
        list.Input("simplification_method", {260, "Simplification Method"}, DataType::Text)
            .Optional("NONE")
            .Keywords(c_simplifications);
        list.Input("edge_tolerance", {314, "Edge tolerance"}, DataType::Double).Optional().Category(advanced);
        list.Input("max_sliver_size", {339, "Maximum Sliver Size"}, DataType::Long).Optional("20").Category(slivers);
        list.Input("min_thinness_ratio", {338, "Minimum Thinness Ratio"}, DataType::Double)
            .Optional("0.05")
            .Category(slivers);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    /// The keywords of an earlier boolean form of the method still work.
    static FootprintMethod MethodOf(const ParameterValues& values) {
        // The older keywords are tested first because c_methods does not hold them. An empty text
        // means Radiometry, the default of the parameter, whereas a word that matches nothing
        // falls through to None.
        const String& text = values.Text(Method);
        if (EqualsNoCase(text, "RESET_FOOTPRINT"))
            return FootprintMethod::Geometry;
        if (EqualsNoCase(text, "NO_RESET_FOOTPRINT") || text.empty())
            return FootprintMethod::Radiometry;
        for (const auto& keyword : c_methods) {
            if (EqualsNoCase(keyword.name, text))
                return keyword.meaning;
        }
        return FootprintMethod::None;
    }

    void Validate(Validation& validation) override {
        // Replaces the older keyword in the parameter itself, so that the user sees the current
        // one. The pairs must agree with MethodOf, which translates them again for a run whose
        // values were not rewritten here.
        if (validation.IsAltered(Method) && EqualsNoCase(validation.Text(Method), "RESET_FOOTPRINT"))
            validation.Set(Method, "GEOMETRY");
        if (validation.IsAltered(Method) && EqualsNoCase(validation.Text(Method), "NO_RESET_FOOTPRINT"))
            validation.Set(Method, "RADIOMETRY");
        // The mosaic is opened last, after the cheaper tests, and not at all once the user has
        // given a maximum, which is thus never overwritten by the proposal.
        if (validation.IsAltered(InMosaic) && validation.UpdateValues() &&
            CheckMosaicParameter(validation, InMosaic, true) && !validation.IsAltered(MaxDataValue)) {
            // The greatest value of the items' pixel type.
            const MosaicDataset mosaic = MosaicDataset::Open(MosaicPath(validation, InMosaic));
            std::optional<PixelType> type = mosaic.Definition().pixelType;
            // The type in the definition wins. Without one, the first item whose keyword yields a
            // type decides, as the test of type passes over the items after it.
            for (const MosaicItem& item : mosaic.Items()) {
                if (!type && !item.pixelType.empty())
                    type = PixelTypeOfKeyword(item.pixelType);
            }
            if (type) {
                // Depths of more than 32 bits stop at the greatest 32-bit value.
                const int bits = std::min(BitsOf(*type), 32);
                // 8 bits give 2^8 - 1 = 255, 16 bits give 65535, and a 64-bit type, cut to 32,
                // gives 4294967295. Working in double avoids the overflow that shifting a 32-bit
                // integer by 32 would bring.
                validation.SetDefault(MaxDataValue, NumberText(std::ldexp(1.0, bits) - 1));
            }
        }
        // Read after the keywords above have been rewritten and before anything is enabled, since
        // each group of parameters below depends on it.
        const FootprintMethod method = MethodOf(validation);
        const bool radiometry = method == FootprintMethod::Radiometry;
        // These parameters steer the search for cells by value, which Radiometry alone performs
        // among the methods.
        for (const int index :
             {MinDataValue, MaxDataValue, MaintainEdges, RequestSize, MinRegionSize, MinThinnessRatio, MaxSliverSize})
            validation.EnableParameter(index, radiometry);
        // Needs both conditions: the tolerance has a use only while sheet edges are maintained,
        // and that switch is itself disabled for the other methods.
        validation.EnableParameter(EdgeTolerance, radiometry && validation.Boolean(MaintainEdges));
        const bool shaped = method != FootprintMethod::CopyToSibling;
        // A copied footprint takes its shape from the primary item of the group, so the options
        // that shape one are disabled for it. They stay enabled for the other methods, None
        // included.
        for (const int index : {ApproxVertices, ShrinkDistance, SimplificationMethod, SkipDerivedImages})
            validation.EnableParameter(index, shaped);
        // Four vertices are enough for the corners of a rectangular extent, so the 80 proposed for
        // tracing cells is lowered, unless the user has set a number.
        if (!radiometry && !validation.IsAltered(ApproxVertices) && validation.UpdateValues())
            validation.SetDefault(ApproxVertices, "4");
        if (validation.IsAltered(ApproxVertices) && validation.Has(ApproxVertices)) {
            // A value of 3 is marked as bad, 4 and -1 pass. The fallback of 4 lets a value that
            // cannot be read as a number pass this test.
            const int64_t vertices = validation.Long(ApproxVertices).value_or(4);
            if (vertices < 4 && vertices != -1)
                validation.SetBadParameter(ApproxVertices, msg::TooFewVertices());
        }
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        const FootprintMethod method = run.Has(Method) ? MethodOf(run) : FootprintMethod::None;
        FootprintOptions options{.method = method,
                                 .minDataValue = run.Double(MinDataValue).value_or(10),
                                 .maxDataValue = run.Double(MaxDataValue).value_or(254),
                                 .approxVertices = run.Long(ApproxVertices).value_or(80),
                                 .shrinkDistance = run.Double(ShrinkDistance).value_or(0),
                                 .requestSize = run.Long(RequestSize).value_or(2000),
                                 .minRegionSize = run.Long(MinRegionSize).value_or(100),
                                 .simplification = run.Choice(SimplificationMethod, c_simplifications),
                                 .maxSliverSize = run.Long(MaxSliverSize).value_or(20),
                                 .minThinnessRatio = run.Double(MinThinnessRatio).value_or(0.05)};
        // A range left as it was proposed, for images of bytes, may leave out cells of other values, such as the
        // heights below 0 of a surface: each item whose cells it leaves out is named.
        const bool proposed = !run.Parameters()[MinDataValue].altered || !run.Parameters()[MaxDataValue].altered;
        // The callback is set if at least one limit was left as proposed. It captures run, mosaic
        // and options by reference, so it may be called only while this method is running, as it
        // is by BuildFootprints below.
        if (proposed)
            options.outOfRange = [&](ObjectId oid, const CellsOutOfRange& cells) {
                const String& raster = mosaic.Item(oid).raster;
                // Each side is tested by itself, so a limit the user chose gives no warning. With
                // the minimum left at 1 and cells down to -12, the message suggests -12 or less.
                if (cells.below > 0 && !run.Parameters()[MinDataValue].altered)
                    run.Warn(Format("{} cells with data of item {} ({}), as its footprint reads them, lie below the "
                                    "minimum data value {}, down to "
                                    "{}, and are left out of its footprint. Give a minimum data value of {} or less "
                                    "to keep them.",
                                    cells.below, oid, raster, NumberText(options.minDataValue), NumberText(cells.least),
                                    NumberText(cells.least)));
                if (cells.above > 0 && !run.Parameters()[MaxDataValue].altered)
                    run.Warn(Format("{} cells with data of item {} ({}), as its footprint reads them, lie above the "
                                    "maximum data value {}, up to "
                                    "{}, and are left out of its footprint. Give a maximum data value of {} or more "
                                    "to keep them.",
                                    cells.above, oid, raster, NumberText(options.maxDataValue),
                                    NumberText(cells.greatest), NumberText(cells.greatest)));
            };
        // Validate tests the number only when it was altered, so the limit is enforced again here,
        // before any footprint is built.
        if (options.approxVertices < 4 && options.approxVertices != -1)
            throw Error(msg::CannotRunWithValues(c_info.title)
                            .With("A footprint has at least 4 vertices; give 4 or more, or -1 to keep all of them."),
                        E_FAIL);
        // Copying replaces footprints by those of other items, so it has to be told which items to
        // change. A clause of nothing but spaces counts as none.
        const String& where = run.Text(WhereClause);
        if (Trim(where).empty() && method == FootprintMethod::CopyToSibling)
            throw Error(msg::NoItemsNamed(), E_FAIL);
        // Overviews are left out as a parsed condition beside the user's clause, never by joining texts.
        for (const ObjectId oid : FilterItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic))) {
            // With skipping on, an item must have the category c_primaryItem to be kept, so items
            // of any other category are left out as well as overviews. The switch is read for each
            // method, even where Validate disables it.
            if (!BooleanOr(run, SkipDerivedImages, true) || mosaic.Item(oid).category == c_primaryItem)
                options.items.push_back(oid);
        }
        // The returned ids are the items without a new footprint; each is named with its raster,
        // and the run carries on.
        for (const ObjectId oid : BuildFootprints(mosaic, options, run.Poller()))
            run.Warn(msg::FootprintsNotBuilt(std::to_string(oid)).With(mosaic.Item(oid).raster));
        // Has to follow BuildFootprints, because the boundary is made from the footprints. Default
        // options are passed, so neither the where clause nor the simplification chosen for the
        // footprints applies to it.
        if (BooleanOr(run, UpdateBoundary, true))
            BuildBoundary(mosaic, {});
        // Finish comes last, after the boundary, so that a run stopped by the check before it ends
        // without finishing the mosaic.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPBuildFootprints>;

}  // namespace kessaline
