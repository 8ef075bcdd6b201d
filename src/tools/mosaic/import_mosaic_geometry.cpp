/*
 * Replaces footprints, seamlines or the boundary of a mosaic dataset with polygons from a feature
 * class, paired through a join field on each side. Validate opens the dataset to narrow the
 * keyword and field choices, then looks at the input features. ExecuteImpl tests the target and
 * the shape type itself, reads the polygons in the dataset's coordinate system, orders them by
 * object ID and hands them to ImportGeometry. The changes are completed by Finish, which comes
 * after the commit check.
 */
#include "host/framework/messages.h"
#include "server/messages.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPImportMosaicGeometry final : public ImageToolComponent<GPImportMosaicGeometry> {
public:
    GPImportMosaicGeometry() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPImportMosaicGeometry",
        .classId = "188903B6-2935-4E23-9A3E-62CEB62282D1"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Import Mosaic Geometry",
        .summary = "Replaces the footprints, seamlines or boundary of a mosaic dataset by the polygons of a feature "
                   "class that have the same value in a join field.",
    };

private:
    // These values are the positions at which ParameterInfo adds the parameters, so both orders
    // must change together: Output is 5 and is added sixth.
    enum Index { InMosaic, Target, TargetJoinField, InputFeatures, InputJoinField, Output };

    // ParameterInfo, Validate and ExecuteImpl all read this table. Validate also spells the
    // keywords out in its domain strings, so a new row has to be added there too.
    static constexpr Keyword<GeometryTarget> c_targets[] = {{"FOOTPRINT", GeometryTarget::Footprint},
                                                            {"SEAMLINE", GeometryTarget::Seamline},
                                                            {"BOUNDARY", GeometryTarget::Boundary}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("target_featureclass_type", {186, "Target Feature Class"}, DataType::Text).Keywords(c_targets);
        list.Input("target_join_field", {188, "Target Join Field"}, DataType::Text);
        list.Input("input_featureclass", {187, "Input Feature Class"}, DataType::FeatureLayer);
        list.Input("input_join_field", {2646, "Input Join Field"}, DataType::Field)
            .DependsOn(InputFeatures)
            .FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double,
                         FieldType::Text, FieldType::Date, FieldType::Oid});
        // The output is derived from InMosaic: ExecuteImpl sets it to the path of the dataset that
        // it changed in place.
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        // Data of another kind is refused with this tool's message, and nothing else is asked of it.
        if (validation.Has(InMosaic) &&
            validation.RefuseOtherKind(
                InMosaic, msg::DatasetNotFound(validation.Text(InMosaic)).With("It is no mosaic dataset.")))
            return;
        if (validation.Has(InMosaic) && CheckMosaicParameter(validation, InMosaic, false)) {
            const MosaicDataset mosaic = MosaicDataset::Open(MosaicPath(validation, InMosaic));
            // A referenced mosaic dataset has only a boundary of its own.
            validation.SetDomain(Target,
                                 Domain::Keywords(mosaic.IsReferenced() ? "BOUNDARY" : "FOOTPRINT,BOUNDARY,SEAMLINE"));
            // The fields to join on depend on the chosen target. While the target is empty or
            // matches no keyword, the join field gets no domain here.
            for (const auto& [name, target] : c_targets) {
                if (EqualsNoCase(name, validation.Text(Target)))
                    validation.SetDomain(TargetJoinField, Domain::Keywords(JoinFields(mosaic, target)));
            }
            // A seamline table without rows: Build Seamlines has not run, so there is nothing to replace.
            if (EqualsNoCase(validation.Text(Target), "SEAMLINE") && !mosaic.IsReferenced() &&
                mosaic.Seamlines().empty())
                validation.SetBadParameter(Target, msg::NoSeamlines(mosaic.Path()));
        }
        if (!validation.InternalValidate() || !validation.Has(InputFeatures))
            return;
        // An input whose element cannot be had gives a null pointer and passes without a complaint
        // here.
        if (const DataElement* input = validation.Element(InputFeatures);
            input && input->schema.geometry.spatialReference.IsUnknown())
            validation.SetBadParameter(InputFeatures,
                                       msg::HasNo("The input data", "known coordinate system, which this tool needs"));
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        run.Set(Output, mosaic.Path());
        const GeometryTarget target = run.Choice(Target, c_targets);
        // The domain set in Validate already leaves out these targets, but the run tests again
        // before it reads any polygon.
        if (mosaic.IsReferenced() && target != GeometryTarget::Boundary)
            throw Error(msg::MosaicIsReferenced(mosaic.Path()), E_INVALIDARG);
        const FeatureSource input = run.DecodeFeatureLayer(InputFeatures);
        if (input.ShapeType() != GeometryType::Polygon)
            throw Error(msg::WrongValueType(run.Text(InputFeatures), "polygon feature class"), E_INVALIDARG);
        const int join = input.FieldIndex(run.Text(InputJoinField));
        // Of several polygons on one value, the one of the lowest id.
        std::vector<std::pair<ObjectId, std::pair<Variant, Geometry>>> read;
        for (const Row& row : run.Read(input.Usable(), mosaic.Reference()))
            read.push_back({row.oid, {row[join], row.shape}});
        // Rows may arrive in any order. With object IDs 7 and 3 on one join value, sorting puts 3
        // first, which is what the warning below tells the user. Only the ID is compared, so
        // values and shapes need no order of their own.
        std::ranges::sort(read, {}, [](const auto& entry) { return entry.first; });
        std::vector<std::pair<Variant, Geometry>> polygons;
        // The IDs have done their work after sorting and are dropped. The pairs are moved out, so
        // `read` must not be used after this loop.
        for (auto& [oid, polygon] : read)
            polygons.push_back(std::move(polygon));
        const ImportResult result = ImportGeometry(mosaic, target, run.Text(TargetJoinField), polygons);
        for (const String& value : result.ambiguous)
            run.Warn(
                Format("Several polygons have the join value {}; the one of the lowest object ID is imported.", value));
        // The commit check has to stay ahead of Finish, while the changes are not yet completed.
        run.CheckMayCommit();
        mosaic.Finish();
        run.Inform(Format("{} imported.", Counted(result.imported, "shape was", "shapes were")));
    }
};

// Explicit instantiation emits the record of this tool here, although nothing else in the file
// uses it.
template struct ClassRecordOf<GPImportMosaicGeometry>;

}  // namespace kessaline
