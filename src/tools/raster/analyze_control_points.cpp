/*
 * Counts the tie points and ground control points of each image of a mosaic dataset, and the tie
 * points that overlapping images have in common. Execute reads the control points once into a
 * record per image, and both outputs draw on those records: a coverage row for each image and, if
 * asked for, a polygon for each pair that overlaps enough. Points, footprints and mask share the
 * mosaic dataset's spatial reference, so they can be intersected directly.
 */
#include <set>

#include "host/geometry/set_operators.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPAnalyzeControlPoints final : public ToolComponent<GPAnalyzeControlPoints> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAnalyzeControlPoints",
        .classId = "2B967C53-D20A-409F-8F53-58202B4B7917"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Analyze Control Points",
        .summary = "Measures how well control points cover the images of a mosaic dataset: how many fall on each "
                   "image's footprint, and which pairs of overlapping images share tie points.",
    };

private:
    enum Index { InMosaic, InControlPoints, OutCoverage, OutOverlap, InMask, MinimumArea, MaximumLevel };

    // These descriptors serve twice, in the field list that creates an output and as the key when
    // a value is set. TiePoints is in both outputs: an image's own count in the coverage, the
    // shared count in the overlaps.
    const Field c_imageId{.name = "ImageID", .type = FieldType::Integer};
    const Field c_tiePoints{.name = "TiePoints", .type = FieldType::Integer};
    const Field c_controlPoints{.name = "ControlPoints", .type = FieldType::Integer};
    const Field c_image1{.name = "ImageID1", .type = FieldType::Integer};
    const Field c_image2{.name = "ImageID2", .type = FieldType::Integer};
    const Field c_level{.name = "OverlapLevel", .type = FieldType::SmallInteger};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Input("in_control_points", {31066, "Input Control Points"}, DataType::FeatureLayer);
        list.Output("out_coverage_table", {356, "Output Control Point Coverage Table"}, DataType::FeatureClass);
        list.Output("out_overlap_table", {355, "Output Overlap Feature Class"}, DataType::FeatureClass).Optional();
        list.Input("in_mask_dataset", {31067, "Input Mask"}, DataType::FeatureLayer).Optional();
        list.Input("minimum_area", {357, "Minimum Overlap Area"}, DataType::Double).Optional("0.2");
        list.Input("maximum_level", {5379, "Maximum Overlap Level"}, DataType::Long).Optional("2");
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutCoverage, InMosaic, "Coverage");
        validation.InternalValidate();
    }

    /// The points of each image: its tie point ids and its number of ground control points on its footprint.
    struct ImagePoints {
        // A set, so a point measured twice on one image counts once: rows with PointID 5, 5 and 7
        // for an image give 2.
        std::set<int64_t> ties;
        int64_t control = 0;
    };

    void Execute(Execution& run) override {
        PrimaryItems block = OpenPrimaryItems(run, InMosaic);
        const SpatialReference reference = block.mosaic.Reference();
        // A selection on the control points does not narrow the analysis.
        const FeatureSource points = run.DecodeFeatureLayer(InControlPoints).Everywhere();
        const Fields& fields = points.GetFields();
        const auto pointId = fields.Find("PointID"), imageId = fields.Find("ImageID"), type = fields.Find("Type");
        // The three indexes are dereferenced for each row below, so a missing field has to stop
        // the run here; the message names the first one missing.
        if (!pointId || !imageId || !type)
            throw Error(msg::NotAControlPointTable(run.Text(InControlPoints), !pointId   ? "PointID"
                                                                              : !imageId ? "ImageID"
                                                                                         : "Type"),
                        E_INVALIDARG);
        std::map<int64_t, ImagePoints> byImage;
        std::vector<WKSPoint> control;
        for (const Row& row : run.Read(points, reference)) {
            // A null Type equals neither 1 nor 2, so its row is left out. Tie points go by the
            // ImageID and PointID in the table; ground control points go by position alone, so
            // their ImageID is not looked at.
            const auto kind = row[*type].ToInteger();
            if (kind == 1 && row[*imageId].ToInteger() && row[*pointId].ToInteger())
                byImage[*row[*imageId].ToInteger()].ties.insert(*row[*pointId].ToInteger());
            else if (kind == 2 && !row.shape.IsEmpty())
                control.push_back(row.shape.XY()[0]);
        }
        // The envelope test is a cheap filter that spares the exact intersection for distant
        // points; a point inside the envelope but off the footprint fails the second test.
        for (ObjectId oid : block.items)
            for (const WKSPoint& p : control)
                if (block.mosaic.Item(oid).shape.Envelope().Contains(p) &&
                    !Intersect(block.mosaic.Item(oid).shape, Geometry::Point(p)).IsEmpty())
                    ++byImage[oid].control;

        FeatureOutput coverage =
            run.CreateFeatureClass(OutCoverage, {.shapeType = GeometryType::Polygon,
                                                 .extraFields = {c_imageId, c_tiePoints, c_controlPoints},
                                                 .spatialReference = reference});
        for (ObjectId oid : block.items) {
            coverage.Set(c_imageId, oid);
            // An image without points gets an empty record from operator[], and so a row with two
            // zeros. Records of images that are not among the items are not looked up here.
            coverage.Set(c_tiePoints, static_cast<int64_t>(byImage[oid].ties.size()));
            coverage.Set(c_controlPoints, byImage[oid].control);
            coverage.Insert(block.mosaic.Item(oid).shape);
        }

        std::optional<FeatureOutput> overlap;
        if (run.Has(OutOverlap)) {
            Geometry mask;
            if (run.Has(InMask)) {
                std::vector<Geometry> shapes;
                for (const Row& row : run.Read(FeaturesOverRaster(run, InMask, reference)))
                    shapes.push_back(row.shape);
                mask = Union(shapes);
            }
            const double minimum = run.Double(MinimumArea).value_or(0.2);
            // A higher level is accepted with a warning only: the loop below compares images two
            // by two, so each row it writes has level 2.
            if (const int level = run.Long(MaximumLevel).value_or(2); level > 2)
                run.Warn(msg::OnlyPairwiseOverlaps(level));
            overlap.emplace(
                run.CreateFeatureClass(OutOverlap, {.shapeType = GeometryType::Polygon,
                                                    .extraFields = {c_image1, c_image2, c_level, c_tiePoints},
                                                    .spatialReference = reference}));
            // j starts after i, so each pair is met once and no image is paired with itself: 4
            // images give 6 pairs.
            for (size_t i = 0; i < block.items.size(); ++i)
                for (size_t j = i + 1; j < block.items.size(); ++j) {
                    run.CheckTrackCancel();
                    const Geometry& a = block.mosaic.Item(block.items[i]).shape;
                    const Geometry& b = block.mosaic.Item(block.items[j]).shape;
                    if (!a.Envelope().Intersects(b.Envelope()))
                        continue;
                    Geometry shared = Intersect(a, b, GeometryType::Polygon);
                    // Clipping comes before the area test, so the share is measured on what lies
                    // inside the mask. With footprints of 100 and 50 and a minimum of 0.2 the
                    // threshold is 10: an overlap of 15 with 8 inside the mask is skipped, one
                    // with exactly 10 inside is kept.
                    if (!mask.IsEmpty())
                        shared = Intersect(shared, mask, GeometryType::Polygon);
                    // The minimum area is a share of the smaller footprint.
                    if (shared.IsEmpty() ||
                        std::abs(shared.Area()) < minimum * std::min(std::abs(a.Area()), std::abs(b.Area())))
                        continue;
                    // References into a std::map stay valid when the second lookup inserts, so
                    // tiesA survives it.
                    const auto& tiesA = byImage[block.items[i]].ties;
                    const auto& tiesB = byImage[block.items[j]].ties;
                    const auto common = std::ranges::count_if(tiesA, [&](int64_t id) { return tiesB.contains(id); });
                    overlap->Set(c_image1, block.items[i]);
                    overlap->Set(c_image2, block.items[j]);
                    overlap->Set(c_level, int64_t{2});
                    overlap->Set(c_tiePoints, static_cast<int64_t>(common));
                    overlap->Insert(std::move(shared));
                }
        }
        CommitTogether({&coverage, overlap ? &*overlap : nullptr});
    }
};

template struct ClassRecordOf<GPAnalyzeControlPoints>;

}  // namespace kessaline
