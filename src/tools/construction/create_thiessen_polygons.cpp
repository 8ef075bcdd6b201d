/*
 * Writes one polygon for each point, covering the places nearest to it, and labels it with the
 * object id of the point's feature. Validate and Execute both start from CellSpec, so the
 * announced schema and the written one share their geometry and their Input_FID field. WriteCells
 * does the geometry in one pass: it gathers the sites, builds the diagram, then inserts the cells
 * and commits. When attributes are wanted, the cells go to a scratch table first, are joined there
 * to the input by Input_FID, and are then copied to the real output.
 */
#include "host/data/dataset_kinds.h"
#include "host/framework/value_text.h"
#include "host/geometry/tolerance.h"
#include "host/geometry/voronoi.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

const Field c_inputFid{.name = "Input_FID", .type = FieldType::Integer};

// Asks for no input attributes. Validate raises this to the first input's attributes for "ALL",
// whereas Execute leaves it and brings them in through the join.
OutputSpec CellSpec(const Environment& environment) {
    return {.attributes = AttributeMode::None,
            .shapeType = GeometryType::Polygon,
            .extraFields = {c_inputFid},
            .hasZ = environment.OutputHasZ(false),
            .hasM = environment.OutputHasM(false)};
}

// Returns the visible attribute fields under the names the layer gives them, in field order. An
// empty result sends Execute down the path without a join.
StringArray AttributeNames(const FeatureSource& input) {
    StringArray names;
    for (const Field& field : input.GetFields()) {
        if (const FieldInfo::Entry shown = input.fieldInfo.Of(field.name); field.IsAttribute() && shown.visible)
            names.push_back(shown.newName);
    }
    return names;
}

WKSEnvelope Around(WKSPoint center, double width, double height) {
    return {center.x - width / 2, center.y - height / 2, center.x + width / 2, center.y + height / 2};
}

/// Where the outer cells end when no extent is set. Sites in a row, or in one place, still get cells with an area.
WKSEnvelope DefaultBounds(Execution& run, const WKSEnvelope& sites, const SpatialReference& reference) {
    const double tolerance = run.XYToleranceOf(reference);
    const double longer = std::max(sites.Width(), sites.Height());
    // A side no longer than the tolerance borrows the longer side, or 1000 tolerances if that is
    // greater. Sites in a row 100 wide and 0 high get a box of 110 by 110; a single site with
    // tolerance 0.001 gets 1.1 by 1.1.
    const auto side = [&](double size) { return 1.1 * (size > tolerance ? size : std::max(longer, 1000 * tolerance)); };
    const WKSEnvelope enlarged = Around(sites.Center(), side(sites.Width()), side(sites.Height()));
    // The box is cut to the coordinate domain only if the sites all lie in it, since otherwise the
    // cut could take away the area around some of them.
    const WKSEnvelope bounds =
        reference.XYDomain().Contains(sites) ? enlarged.Intersection(reference.XYDomain()) : enlarged;
    // Shrinking about the centre by 0.01 percent moves sides that were cut at the domain just
    // inside its border. A width of 110 becomes 109.989.
    return Around(bounds.Center(), bounds.Width() * 0.9999, bounds.Height() * 0.9999);
}

// Takes over the output and commits it as its last step, so a caller can open the table as soon as
// this returns. Execute passes either the real output or the scratch one.
void WriteCells(Execution& run, const FeatureSource& input, FeatureOutput output) {
    // Projecting before the sites are gathered means that nearness is measured in the output's
    // coordinates.
    const FeatureSource points = input.OnlyShapes().ProjectedTo(output.GetSpatialReference()).Usable();
    std::vector<WKSPoint> sites;
    std::vector<ObjectId> ids;
    WKSEnvelope extent;
    for (const Feature& feature : run.Read(points)) {
        sites.insert(sites.end(), feature.shape.XY().begin(), feature.shape.XY().end());
        // Keeps ids parallel to sites, with one entry per vertex. If 5 sites are there and feature
        // 7 is a multipoint of 3, the size grows from 5 to 8 and ids[5] to ids[7] become 7. A
        // multipoint therefore yields several cells with the same Input_FID.
        ids.resize(sites.size(), feature.oid);
        extent.Include(feature.shape.Envelope());
    }
    // The sites are moved away here, so everything below counts and looks up by ids. An extent in
    // the filter takes precedence over the computed bounds.
    const VoronoiCells cells(std::move(sites), points.filter.extent
                                                   ? *points.filter.extent
                                                   : DefaultBounds(run, extent, output.GetSpatialReference()));

    Progressor progress = run.Progress("Converting to Voronoi polygons", std::ssize(ids));
    size_t next = 0;
    // The first function hands out site indexes until ids is used up, the second builds the cell
    // and the third writes it. Without any site the first call returns false, and an empty output
    // is committed.
    TransformInOrder<size_t>([&](size_t& site) { return (site = next++) < ids.size(); },
                             [&](size_t site) { return cells.CellOf(site); },
                             [&](size_t site, Geometry& cell) {
                                 // Steps before the test for an empty cell, so that skipped sites
                                 // count too and the progress reaches its total.
                                 progress.Step();
                                 if (cell.IsEmpty())
                                     return;
                                 output.Set(c_inputFid, ids[site]);
                                 output.Insert(std::move(cell));
                             });
    output.Commit();
}

}  // namespace

class GPCreateThiessenPolygons final : public ToolComponent<GPCreateThiessenPolygons> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateThiessenPolygons",
        .classId = "053CA6C1-7F96-43AF-B121-76D74A07DB77"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Create Thiessen Polygons",
        .summary = "Writes for each point the polygon of all places that are nearer to it than to any other point.",
    };

private:
    // The values are positions in the parameter list, so they must keep the order in which
    // ParameterInfo adds the parameters.
    enum Index { InFeatures, OutFeatureClass, FieldsToCopy };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Multipoint, GeometryType::Point});
        list.Output("out_feature_class", {4065, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("fields_to_copy", {4067, "Output Fields"}, DataType::Text)
            .Optional("ONLY_FID")
            .Keywords("ONLY_FID,ALL");
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (!validation.InternalValidate())
            return;
        OutputSpec spec = CellSpec(validation.GetEnvironment());
        if (validation.Text(FieldsToCopy) == "ALL")
            spec.attributes = AttributeMode::FirstInput;
        validation.PopulateOutputDataElement(OutFeatureClass, InFeatures, spec);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // The object id is both the value written to Input_FID and the key of the join, so an
        // input without one is refused before anything is created.
        const std::optional<int> idField = input.GetFields().Find(FieldType::Oid);
        if (!idField)
            throw Error(msg::NoObjectIds(input.text));
        OutputSpec spec = CellSpec(run.GetEnvironment());
        spec.spatialReference = run.OutputSpatialReference(OutFeatureClass, input);
        // The join needs the name as the input has it, while the output's own id field takes the
        // unqualified form.
        const String& idName = input.GetFields()[*idField].name;
        spec.idName = UnqualifiedName(idName);
        // "ALL" on an input without visible attributes also gives an empty list, and the cells are
        // then written directly.
        const StringArray joinedFields = run.Text(FieldsToCopy) == "ALL" ? AttributeNames(input) : StringArray();
        if (joinedFields.empty())
            return WriteCells(run, input, run.CreateFeatureClass(OutFeatureClass, spec));

        // The join edits its table in place, so it works on a scratch one and the output still appears whole.
        const String cellPath = run.ScratchPath("cells");
        spec.warnIfEmpty = false;
        WriteCells(run, input, run.CreateFeatureClass(cellPath, spec));
        // Matches Input_FID in the cells to the input's object id. The cells must be committed by
        // now, and the table is opened only afterwards so that its field list includes the joined
        // fields.
        run.RunTool("JoinField", {cellPath, c_inputFid.name, run.Text(InFeatures), idName, JoinMembers(joinedFields)});
        const FeatureSource joined(OpenTable(cellPath));
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, {.like = {joined}, .idName = spec.idName});
        // Attributes are set on the output first, because Insert writes the row together with the
        // shape that is moved out of the cell.
        for (Feature& cell : run.Read(joined)) {
            output.CopyAttributes(cell);
            output.Insert(std::move(cell.shape));
        }
        output.Commit();
    }
};

template struct ClassRecordOf<GPCreateThiessenPolygons>;

}  // namespace kessaline
