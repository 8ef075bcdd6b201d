/*
 * Matches source lines with target lines and copies chosen source fields into new fields of the
 * target. The same two helpers choose and shape the added fields during validation and during the
 * run, so the previewed schema and the real one follow one set of rules. Execute adds the fields
 * inside an edit, lets the match engine pair the lines, and then has the engine copy values by a
 * map from source to target field positions. The optional match table and the edit are committed
 * together at the end.
 */
#include "engines/conflation/match_engine.h"
#include "host/data/field_checker.h"
#include "server/messages.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"
#include "tools/conflation/match_fields.h"
#include "tools/conflation/messages.h"

namespace kessaline {
namespace {

/// The source fields named that can be copied, each once, by position; a name that the source lacks throws.
std::vector<int> ChooseTransferFields(const Fields& source, const std::function<std::optional<int>(StringView)>& find,
                                      const StringArray& names, StringView sourceName) {
    // Positions keep the order in which the names first appear. Two names that both resolve to
    // position 4 give one entry, because duplicates are judged by position and not by spelling.
    std::vector<int> chosen;
    for (const String& name : names) {
        const std::optional<int> position = find(name);
        if (!position)
            throw Error(msg::FieldNotFound(name, sourceName));
        // Object id, geometry and global id fields are passed over without an error, since their
        // values identify or shape the source row itself.
        const FieldType type = source[*position].type;
        if (type != FieldType::Oid && type != FieldType::Geometry && type != FieldType::GlobalId &&
            std::ranges::find(chosen, *position) == chosen.end())
            chosen.push_back(*position);
    }
    return chosen;
}

/// The target's fields followed by the chosen source fields as the target takes them: nullable, renamed where a
/// name is taken or not allowed in the target's format.
Fields WithTransferFields(Fields target, const Fields& source, std::span<const int> chosen, DataFormat format,
                          bool sameWorkspace) {
    // Added fields go to the end in the order of the chosen positions; Execute counts on this to
    // find each one again after validation.
    for (const int position : chosen) {
        Field& field = target.emplace_back(source[position]);
        // Target lines without a match have no value to receive, so the copy must accept null even
        // where the source field does not.
        field.nullable = true;
        field.required = false;
        field.editable = true;
        field.defaultValue = {};
        // A domain belongs to its workspace, so the name of one would mean nothing in a different
        // workspace.
        if (!sameWorkspace)
            field.domain.clear();
    }
    // The whole list is checked at once, so that an added name is compared with the target's own
    // names as well as with the other added ones.
    return FieldChecker(format).Validate(std::move(target));
}

}  // namespace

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
    // The order is that of the calls in ParameterInfo, and the two must stay in step.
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
        // Later checks run only when the basic ones pass, and the output schema is described only
        // when no error has been set.
        if (!validation.InternalValidate())
            return;
        ValidateMatchFields(validation, SourceFeatures, TargetFeatures, MatchFields);
        CheckSearchDistance(validation, SearchDistance);
        if (!validation.UpdateValues() || validation.HasError())
            return;
        // The output shows the fields that the run adds, as it adds them.
        const DataElement* source = validation.Element(SourceFeatures);
        const DataElement* target = validation.Element(TargetFeatures);
        const StringArray names = validation.Texts(TransferFields);
        // Without both schemas, or with no field named, there is nothing to add to the output's
        // description.
        if (!source || !target || names.empty())
            return;
        validation.Check(TransferFields, [&] {
            const std::vector<int> chosen = ChooseTransferFields(
                source->schema.fields, [&](StringView name) { return source->schema.fields.Find(name); }, names,
                validation.Text(SourceFeatures));
            // Here the workspace is judged by the parent path: "/data/a.gdb/roads" and
            // "/data/a.gdb/streets" share "/data/a.gdb". Execute compares the workspaces of the
            // opened tables instead.
            const bool sameWorkspace = std::filesystem::path(source->path.c_str()).parent_path() ==
                                       std::filesystem::path(target->path.c_str()).parent_path();
            validation.Describe(OutFeatureClass)
                .SetFields(WithTransferFields(target->schema.fields, source->schema.fields, chosen, target->format,
                                              sameWorkspace));
        });
    }

    void Execute(Execution& run) override {
        const FeatureSource source = run.DecodeFeatureLayer(SourceFeatures);
        const FeatureSource target = StoredFeatures(run.DecodeFeatureLayer(TargetFeatures));
        CheckSameDatum(source, target);
        const SpatialReference& reference = source.GetSpatialReference();
        // The distance is expressed in the units of the source's spatial reference, and is 1 of
        // them if the parameter yields none.
        const double searchDistance = run.Distance(SearchDistance, reference).value_or(1.0);
        const conflation::FieldPairs pairs = ReadMatchFieldPairs(run, source, target, MatchFields);

        // Names are looked up through the source layer here, whereas validation looks them up in
        // the schema's field list.
        const std::vector<int> chosen = ChooseTransferFields(
            source.GetFields(), [&](StringView name) { return source.FindField(name); }, run.Texts(TransferFields),
            run.Text(SourceFeatures));
        std::optional<TableOutput> table = CreateMatchTable(run, OutMatchTable);

        // The fields are added inside the edit, so that a run that fails leaves the target as it was.
        TableEdit edit = run.Edit(target);
        const bool sameWorkspace = source.table->GetWorkspace() == target.table->GetWorkspace();
        // The count is taken before fields are added. With 5 target fields and 2 chosen ones, the
        // additions stand at positions 5 and 6 of the combined list.
        const auto existing = static_cast<size_t>(target.GetFields().Count());
        const Fields all =
            WithTransferFields(target.GetFields(), source.GetFields(), chosen, target.table->Format(), sameWorkspace);
        // The two lists run in parallel, the name in the source beside the name after checking, so
        // that renamed fields can be reported.
        StringArray asked, made;
        for (size_t i = 0; i < chosen.size(); ++i) {
            asked.push_back(source.GetFields()[chosen[i]].name);
            made.push_back(all[static_cast<int>(existing + i)].name);
        }
        SayRenamedFields(target.table->Path(), asked, made);
        // Keys are field positions in the source and values are what AddField returned for the new
        // target fields. The map is filled before matching and used only by the transfer.
        std::map<int, int> transfer;
        for (size_t i = 0; i < chosen.size(); ++i)
            transfer[chosen[i]] = edit.AddField(all[static_cast<int>(existing + i)]);

        conflation::MatchEngine engine;
        // Matching has to precede the transfer, which copies along the matches it found. The table
        // pointer is null when no match table was asked for.
        engine.Match(run,
                     {.source = source,
                      .target = target,
                      .searchDistance = searchDistance,
                      .matchFields = pairs,
                      .sourceFields = chosen},
                     table ? &*table : nullptr);
        engine.ReleaseMatchingData(false);
        engine.TransferMatchedAttributes(run, edit, transfer);
        // The edit and the match table are handed over in one call, after the transfer has
        // succeeded, so an earlier exception commits neither.
        CommitTogether({table ? &*table : nullptr}, {&edit});
    }
};

template struct ClassRecordOf<GPTransferAttributes>;

}  // namespace kessaline
