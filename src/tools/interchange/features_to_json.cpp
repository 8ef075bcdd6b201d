/*
 * Writes the features of a layer to a JSON file, either as a feature set or as GeoJSON. Execute
 * picks the visible fields under their output names, streams the rows through a FeatureJsonWriter
 * into a staged file, and publishes that file only once it is complete. While the rows pass, it
 * notes which fields ever had a value and how many shapes had curves, because GeoJSON cannot carry
 * everything a feature set can. Warnings before and after the writing tell the user what the file
 * does not hold.
 */
#include <fstream>

#include "host/data/feature_dataset.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/json/feature_json.h"
#include "host/data/rules/domains_held.h"
#include "host/data/vector_keeps.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/interchange/messages.h"

namespace kessaline {

class GPFeaturesToJSON final : public ToolComponent<GPFeaturesToJSON> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPFeaturesToJSON",
        .classId = "392B75A1-AA13-483E-A23E-97206D94F900"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Features To JSON",
        .summary = "Writes the features of a class or layer to a JSON file, as a feature set or as GeoJSON.",
    };

private:
    enum Index { InFeatures, OutJsonFile, FormatJson, IncludeZ, IncludeM, GeoJson };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum GeometryType;
        list.Input("in_features", {316, "Input features"}, DataType::FeatureLayer)
            .ShapeTypes({Point, Multipoint, Polyline, Polygon});
        list.Output("out_json_file", {317, "Output JSON"}, JsonFileType()).Within(FileTypes({"json"}));
        list.Switch("format_json", {318, "Formatted JSON"}, "FORMATTED", "NOT_FORMATTED", false);
        list.Switch("include_z_values", {324, "Include Z values"}, "Z_VALUES", "NO_Z_VALUES", false);
        list.Switch("include_m_values", {323, "Include M values"}, "M_VALUES", "NO_M_VALUES", false);
        list.Switch("geoJSON", {0, "GeoJSON"}, "GEOJSON", "NO_GEOJSON", false);
    }

    /// A file, or one that the catalogue reads as a table of features because it is JSON already.
    static DataType JsonFileType() { return DataType::Composite({DataType::File, DataType::FeatureClass}); }

    void UpdateParameters(Validation& validation) override {
        if (!validation.Has(OutJsonFile))
            validation.GenerateDefaultOutputPath(OutJsonFile, InFeatures, {}, ".json");
        // The input may not be readable yet, or may have no shapes; the Z and M switches are then
        // left as they are.
        const DataElement* input = validation.Element(InFeatures);
        if (!input || !input->schema.HasShapes())
            return;
        // A switch is open only if the input's shapes have that dimension, and is otherwise also
        // set to false, so that a choice made for an earlier input does not linger. For shapes
        // with Z but no M, include_z_values stays as chosen and include_m_values is shut and
        // cleared.
        for (const auto& [index, has] :
             {std::pair{IncludeZ, input->schema.geometry.hasZ}, {IncludeM, input->schema.geometry.hasM}}) {
            validation.EnableParameter(index, has);
            if (!has)
                validation.Set(index, "false");
        }
    }

    // Called for GeoJSON only, after all rows are written. The entries of valued run parallel to
    // those of fields, while the number in each field pair is a position in the input's own field
    // list.
    static void WarnOfKindsLeftOut(Execution& run, const FeatureSource& input,
                                   const std::vector<std::pair<int, String>>& fields, const std::vector<bool>& valued,
                                   int64_t rows) {
        const String shown = run.Text(InFeatures);
        // Without rows every field is without a value, so this case gets a warning of its own and
        // returns; otherwise the second warning would name them all as null in every row.
        if (rows == 0) {
            const GeometryType type = input.table->Schema().geometry.type;
            // Object ID fields are not counted among those lost.
            const auto attributes = std::ranges::count_if(
                fields, [&](const auto& field) { return input.GetFields()[field.first].type != FieldType::Oid; });
            run.Warn(
                Format("{} has no feature, and a GeoJSON file holds the kinds of fields and shapes only in its "
                       "features: its {} field(s){} are left out of the file. Leave GeoJSON out to keep them.",
                       shown, attributes,
                       type == GeometryType::Null ? "" : Format(" and its shape type, {},", GeometryTypeName(type))));
            return;
        }
        // With the fields NAME and AGE and valued as {true, false}, only AGE is named. The names
        // are the output names, as they stand in the file.
        StringArray unvalued;
        for (size_t k = 0; k < fields.size(); ++k) {
            if (!valued[k])
                unvalued.push_back(fields[k].second);
        }
        if (!unvalued.empty())
            run.Warn(Format("The field(s) {} of {} are null in every row, and a GeoJSON file holds the kind of a field "
                            "only in its values: they are written without theirs, and read back as texts. Leave "
                            "GeoJSON out to keep them.",
                            Join(unvalued, ", "), shown));
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // Made absolute so that a bare name such as "out.json" still has a parent folder, which
        // the stage below is given.
        const std::filesystem::path path = std::filesystem::absolute(run.Path(OutJsonFile));
        run.CheckOutput(path.string());
        const bool geoJson = run.Boolean(GeoJson);
        // The layer must really have M values, so that the warning is not given for a switch that
        // has no measures to drop.
        const bool withM = run.Boolean(IncludeM) && input.table->Schema().geometry.hasM;
        if (geoJson && withM)
            run.Warn(msg::MeasuresNotInGeoJson(run.Text(InFeatures)));
        // Curves are written for a feature set only; for GeoJSON this flag is off, and the row
        // loop counts the shapes concerned.
        const FeatureJsonOptions options{.formatted = run.Boolean(FormatJson),
                                         .withZ = run.Boolean(IncludeZ),
                                         .withM = run.Boolean(IncludeM),
                                         .geoJson = geoJson,
                                         .writeCurves = !geoJson};
        // Position in the input's field list, paired with the name to write. Hidden fields leave
        // gaps, so the position in this list is not the one to use on a row.
        std::vector<std::pair<int, String>> fields;
        // A table has one raster field at most.
        std::optional<String> raster;
        const Fields& all = input.GetFields();
        // The layer's field settings decide the name and whether a field goes out at all: a new
        // name wins over the field's own. Hidden fields are passed over before the raster test, so
        // a hidden raster field brings no warning. The geometry is no attribute and is left out of
        // the list.
        for (int i = 0; i < all.Count(); ++i) {
            const FieldInfo::Entry entry = input.fieldInfo.Of(all[i].name);
            const String name = entry.newName.empty() ? all[i].name : entry.newName;
            if (!entry.visible || all[i].type == FieldType::Geometry)
                continue;
            if (all[i].type == FieldType::Raster)
                raster = name;
            else
                fields.emplace_back(i, name);
        }
        if (raster)
            run.Warn(msg::RasterFieldNotInJson(*raster, run.Text(InFeatures)));
        // Only the fields that go out are checked for domains, so a hidden field with a domain
        // causes no warning.
        Fields written;
        for (const auto& [index, name] : fields)
            written.push_back(all[index]);
        if (const auto lost = DomainsLeftOut(written, ShownPath(path.string())))
            run.Warn(*lost);

        // The rows go to the stage's incoming path, and the real name comes in only with Publish.
        // An exception or a cancel on the way skips that step.
        FileStage stage(path.parent_path());
        const String name = path.filename().string();
        // A GeoJSON file holds the kind of a field, and of the shapes, only in the values of its features.
        int64_t rows = 0, curved = 0;
        std::vector<bool> valued(fields.size());
        OnFailure(msg::CannotCreateOutput(ShownPath(path.string())), [&] {
            // Opening is not tested by itself. A stream that failed to open keeps its error state,
            // which is caught after the first row or, where there are no rows, by the check after
            // close.
            std::ofstream out(stage.Incoming(name), std::ios::binary);
            FeatureJsonWriter writer(out, input.table->Schema(), fields, options);
            // A write that fails is told of at once, while errno is still that of its call.
            for (const Row& row : run.Read(input)) {
                ++rows;
                // A flag once set stays set, so one value in any row is enough to mark a field as
                // valued.
                for (size_t k = 0; k < fields.size(); ++k)
                    valued[k] = valued[k] || !row[fields[k].first].IsNull();
                // Adds 1 for a shape with curves when curves are not written; for a feature set
                // the count stays 0.
                curved += !options.writeCurves && row.shape.HasCurves();
                writer.Write(row);
                if (!out)
                    throw FileError("write", path);
            }
            // Finish may still write, and close flushes what the stream has buffered, so a full
            // disk can show up only here. That is why the stream is tested once more.
            writer.Finish();
            out.close();
            if (!out)
                throw FileError("write", path);
        });
        if (geoJson)
            WarnOfKindsLeftOut(run, input, fields, valued, rows);
        // The last point at which the run can stop before the output appears under its own name;
        // keep it directly ahead of Publish.
        run.CheckMayCommit();
        stage.Publish({}, name);
        SayCurvesStraightened(path.string(), curved);
        if (const std::optional<Message> lost =
                FeatureJsonLosses(input.table->Schema(), fields, options, path.string()))
            run.Warn(*lost);
    }
};

template struct ClassRecordOf<GPFeaturesToJSON>;

}  // namespace kessaline
