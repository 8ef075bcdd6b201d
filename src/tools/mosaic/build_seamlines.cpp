#include "host/data/mosaic/mosaic_operations.h"
#include "host/geometry/set_operators.h"
#include "server/image_tool.h"
#include "server/messages.h"

namespace kessaline {

class GPBuildSeamlines final : public ImageToolComponent<GPBuildSeamlines> {
public:
    GPBuildSeamlines() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPBuildSeamlines",
        .classId = "1E51651F-1FB6-40C3-8D4D-04D720DE52C8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Build Seamlines",
        .summary = "Ranks the items of a mosaic dataset and gives each the part of the mosaic that it shows, so that "
                   "where items overlap the mosaic takes the one ranked first.",
    };

private:
    enum Index {
        InMosaic,
        CellSize,
        SortMethod,
        SortOrder,
        OrderByAttribute,
        OrderByBaseValue,
        ViewPoint,
        ComputationMethod,
        BlendWidth,
        BlendType,
        RequestSize,
        RequestSizeType,
        BlendWidthUnits,
        AreaOfInterest,
        WhereClause,
        UpdateExisting,
        Output,
        MinRegionSize,
        MinThinnessRatio,
        MaxSliverSize
    };

    static constexpr Keyword<SeamlineSort> c_sorts[] = {{"NORTH_WEST", SeamlineSort::NorthWest},
                                                        {"CLOSEST_TO_VIEWPOINT", SeamlineSort::ClosestToViewpoint},
                                                        {"BY_ATTRIBUTE", SeamlineSort::ByAttribute}};
    static constexpr Keyword<SeamlineMethod> c_methods[] = {{"GEOMETRY", SeamlineMethod::Geometry},
                                                            {"RADIOMETRY", SeamlineMethod::Radiometry},
                                                            {"COPY_FOOTPRINT", SeamlineMethod::CopyFootprint},
                                                            {"COPY_TO_SIBLING", SeamlineMethod::CopyToSibling},
                                                            {"EDGE_DETECTION", SeamlineMethod::EdgeDetection},
                                                            {"VORONOI", SeamlineMethod::Voronoi},
                                                            {"DISPARITY", SeamlineMethod::Disparity}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label processing{31073, "Processing"}, advanced{0, "Advanced Options"}, slivers{0, "Sliver Removal Options"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("cell_size", {5389, "Cell Size"}, DataType::MultiValue(DataType::Double))
            .Optional()
            .Category(advanced);
        list.Input("sort_method", {147, "Sort Method"}, DataType::Text).Optional("NORTH_WEST").Keywords(c_sorts);
        list.Switch("sort_order", {2228, "Sort Ascending"}, "ASCENDING", "DESCENDING", true);
        list.Input("order_by_attribute", {148, "Sort Attribute"}, DataType::Field)
            .Optional()
            .DependsOn(InMosaic)
            .FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double,
                         FieldType::Date, FieldType::Oid});
        list.Input("order_by_base_value", {2251, "Sort Base Value"}, DataType::Text).Optional();
        list.Input("view_point", {2268, "View Point"}, DataType::Point).Optional();
        list.Input("computation_method", {279, "Computation Method"}, DataType::Text)
            .Optional("RADIOMETRY")
            .Keywords(c_methods);
        list.Input("blend_width", {5750, "Blend Width"}, DataType::Double).Optional().Category(processing);
        list.Input("blend_type", {5751, "Blend Type"}, DataType::Text)
            .Optional("BOTH")
            .Keywords("BOTH, INSIDE, OUTSIDE")
            .Category(processing);
        list.Input("request_size", {5752, "Request Size"}, DataType::Long)
            .Optional("1000")
            .Within(Domain::Range(0, 25000000))
            .Category(processing);
        list.Input("request_size_type", {31013, "Request Size Type"}, DataType::Text)
            .Optional("PIXELS")
            .Keywords("PIXELS, PIXELSIZE_FACTOR")
            .Category(processing);
        list.Input("blend_width_units", {315, "Blend Width Units"}, DataType::Text)
            .Optional("PIXELS")
            .Keywords("PIXELS, GROUND_UNITS")
            .Category(processing);
        list.Input("area_of_interest", {5859, "Area of Interest"}, DataType::FeatureLayer).Optional();
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Switch("update_existing", {31065, "Update Existing Seamlines"}, "UPDATE_EXISTING", "IGNORE_EXISTING",
                    false);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
        list.Input("min_region_size", {491, "Minimum Region Size"}, DataType::Long)
            .Optional("100")
            .Within(Domain::Range(1, 2147483647))
            .Category(advanced);
        list.Input("min_thinness_ratio", {492, "Minimum Thinness Ratio"}, DataType::Double)
            .Optional("0.05")
            .Category(slivers);
        list.Input("max_sliver_size", {493, "Maximum Sliver Size"}, DataType::Long).Optional("20").Category(slivers);
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, true);
        const SeamlineSort sort = validation.Choice(SortMethod, c_sorts);
        validation.EnableParameter(OrderByAttribute, sort == SeamlineSort::ByAttribute);
        validation.EnableParameter(OrderByBaseValue, sort == SeamlineSort::ByAttribute);
        validation.EnableParameter(ViewPoint, sort == SeamlineSort::ClosestToViewpoint);
        for (const Value& member : validation[CellSize].Members()) {
            if (!(member.Number().value_or(0) > 0))
                validation.SetWarningParameter(CellSize, msg::CellSizeNotPositive());
        }
    }

    /// The base value of BY_ATTRIBUTE: a number, or a date as its serial number.
    static double BaseValueOf(const ParameterValues& values) {
        const String& text = values.Text(OrderByBaseValue);
        if (Trim(text).empty())
            return 0;
        if (const auto number = ParseDouble(text))
            return *number;
        if (const auto date = DateTime::Parse(text))
            return date->Serial();
        throw Error(msg::InvalidInputData(text).With("The sort base value is a number or a date."), E_INVALIDARG);
    }

    static Geometry AreaOf(Execution& run) {
        if (!run.Has(AreaOfInterest))
            return {};
        std::vector<Geometry> shapes;
        for (const Row& feature : run.Read(run.DecodeFeatureLayer(AreaOfInterest)))
            if (!feature.shape.IsEmpty())
                shapes.push_back(feature.shape);
        return shapes.empty() ? Geometry() : Union(std::span<const Geometry>(shapes));
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        SeamlineOptions options{.items = mosaic.SelectItems(run.Text(WhereClause)),
                                .sort = run.Choice(SortMethod, c_sorts),
                                .ascending = BooleanOr(run, SortOrder, true),
                                .method = run.Has(ComputationMethod) ? run.Choice(ComputationMethod, c_methods)
                                                                     : SeamlineMethod::Radiometry,
                                .blendWidth = run.Double(BlendWidth).value_or(-1),
                                .updateExisting = run.Boolean(UpdateExisting)};
        if (options.sort == SeamlineSort::ByAttribute) {
            options.attribute = run.Text(OrderByAttribute);
            options.baseValue = BaseValueOf(run);
        }
        if (options.sort == SeamlineSort::ClosestToViewpoint && run.Has(ViewPoint)) {
            const auto point = run.Get<WKSPoint>(ViewPoint);
            if (!point)
                throw Error(msg::InvalidInputData(run.Text(ViewPoint)), E_INVALIDARG);
            options.viewPoint = point;
        }
        options.areaOfInterest = AreaOf(run);
        BuildSeamlines(mosaic, options);
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template const ComponentClass& ClassOf<GPBuildSeamlines>();

}  // namespace kessaline
