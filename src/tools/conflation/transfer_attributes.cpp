#include "engines/conflation/match_engine.h"
#include "host/data/field_checker.h"
#include "server/messages.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"
#include "tools/conflation/match_fields.h"
#include "tools/conflation/messages.h"

namespace kessaline {

class GPTransferAttributes final : public ToolComponent<GPTransferAttributes> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTransferAttributes",
        .classId = "9A62836F-A25D-409B-A0E6-26EBA86326F5"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Transfer Attributes",
        .summary = "Matches the source lines with the target lines that run along them within a distance, and "
                   "copies the chosen fields of each source line into fields added to its target lines.",
    };

private:
    enum Index {
        SourceFeatures,
        TargetFeatures,
        TransferFields,
        SearchDistance,
        MatchFields,
        OutMatchTable,
        OutFeatureClass
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("source_features", {31032, "Source Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("target_features", {31033, "Target Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("transfer_fields", {31047, "Transfer Field(s)"}, DataType::MultiValue(DataType::Field))
            .FieldTypes({SmallInteger, Integer, Single, Double, Text, Date, Blob, Raster, Xml, Guid, BigInteger})
            .DependsOn(SourceFeatures);
        list.Input("search_distance", {2868, "Search Distance"}, DataType::LinearUnit).DependsOn(SourceFeatures);
        AddMatchFieldsParameter(list);
        list.Output("out_match_table", {31046, "Output Match Table"}, DataType::Table).Optional();
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer)
            .SameAs(TargetFeatures);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        ValidateMatchFields(validation, SourceFeatures, TargetFeatures, MatchFields);
        CheckSearchDistance(validation, SearchDistance);
    }

    void Execute(Execution& run) override {
        const FeatureSource source = run.DecodeFeatureLayer(SourceFeatures);
        const FeatureSource target = StoredFeatures(run.DecodeFeatureLayer(TargetFeatures));
        CheckSameDatum(source, target);
        const SpatialReference& reference = source.GetSpatialReference();
        const auto distance = run[SearchDistance].Get<LinearDistance>();
        const double searchDistance = distance ? reference.ToUnits(*distance) : 1.0;
        const conflation::FieldPairs pairs = ReadMatchFieldPairs(run, source, target, MatchFields);

        std::vector<int> chosen;
        for (const String& name : run.Texts(TransferFields)) {
            const std::optional<int> position = source.FindField(name);
            if (!position)
                throw Error(msg::FieldNotFound(name, run.Text(SourceFeatures)));
            const FieldType type = source.GetFields()[*position].type;
            if (type != FieldType::Oid && type != FieldType::Geometry && type != FieldType::GlobalId &&
                std::ranges::find(chosen, *position) == chosen.end())
                chosen.push_back(*position);
        }
        std::optional<TableOutput> table = CreateMatchTable(run, OutMatchTable);

        // The fields are added inside the edit, so that a run that fails leaves the target as it was.
        TableEdit edit = run.Edit(target);
        const bool sameWorkspace = source.table->GetWorkspace() == target.table->GetWorkspace();
        Fields all = target.GetFields();
        const auto existing = static_cast<size_t>(all.Count());
        for (const int position : chosen) {
            Field& field = all.emplace_back(source.GetFields()[position]);
            field.nullable = true;
            field.required = false;
            field.editable = true;
            field.defaultValue = {};
            if (!sameWorkspace)
                field.domain.clear();
        }
        all = FieldChecker(target.table->Format()).Validate(std::move(all));
        std::map<int, int> transfer;
        for (size_t i = 0; i < chosen.size(); ++i)
            transfer[chosen[i]] = edit.AddField(all[static_cast<int>(existing + i)]);

        conflation::MatchEngine engine;
        engine.Match(run,
                     {.source = source,
                      .target = target,
                      .searchDistance = searchDistance,
                      .matchFields = pairs,
                      .sourceFields = chosen},
                     table ? &*table : nullptr);
        engine.TransferMatchedAttributes(run, edit, transfer);
        CommitTogether({table ? &*table : nullptr}, {&edit});
    }
};

template const ComponentClass& ClassOf<GPTransferAttributes>();

}  // namespace kessaline
