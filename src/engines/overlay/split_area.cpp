#include "engines/overlay/split_area.h"

#include <set>

#include "engines/overlay/messages.h"
#include "engines/overlay/overlay_runner.h"
#include "host/data/field_checker.h"

namespace kessaline {
namespace {

constexpr int c_input = 0, c_splitFeatures = 1;

/// Turns values from the data into paths that lie directly in one workspace, and differ in more than case.
class OutputNames {
public:
    explicit OutputNames(const DataElement& workspace)
        : m_workspace(workspace.path),
          m_format(workspace.Is(DatasetKind::Folder) ? DataFormat::Shp : workspace.format),
          m_isFolder(WorkspaceTypeOf(m_format) == WorkspaceType::Folder) {}

    /// Values that are names as they stand have the first claim to them.
    StringArray Assign(std::span<const String> values) {
        StringArray names(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            if (Valid(values[i]) == values[i] && m_taken.insert(values[i]).second)
                names[i] = values[i];
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (names[i].empty())
                names[i] = ClaimLike(values[i]);
        }
        return names;
    }

    /// A valid name that is still free, ending in "_1", "_2", ... if need be.
    String ClaimLike(StringView value) {
        const String valid = Valid(value);
        String name = valid;
        for (int& number = m_lastNumbers[valid]; !m_taken.insert(name).second;) {
            const String suffix = Format("_{}", ++number);
            name = String(LeftBytes(valid, NamingRulesOf(m_format).maxTableNameLength - suffix.size())) + suffix;
        }
        return name;
    }

    String PathOf(const String& name) const {
        GPCatalogPath path(m_workspace);
        path.AppendFile(m_isFolder ? name + ".shp" : name);
        return path.Text();
    }

private:
    /// In a database a dot would name an owner, and at the start of a file's name it would hide the file.
    String Valid(StringView value) const {
        String name = m_isFolder ? String(value) : ReplaceAll(value, ".", "_");
        if (name.starts_with('.'))
            name.front() = '_';
        return FieldChecker(m_format).ValidTableName(name);
    }

    String m_workspace;
    DataFormat m_format;
    bool m_isFolder;
    std::set<String, LessNoCase> m_taken;
    std::map<String, int> m_lastNumbers;
};

/// Outputs that go together, of which there may be too many to hold back until all are written. They are committed in
/// batches, and the new ones are deleted again when the run does not get to its end.
class OutputSet {
public:
    /// Until its commit an output holds a few open files, or one of a database's few connections.
    OutputSet(Execution& run, DataFormat format)
        : m_run(run), m_batchSize(WorkspaceTypeOf(format) == WorkspaceType::Remote ? 8 : 100) {}

    void Add(FeatureOutput output) {
        output.Finish();
        m_finished.push_back(std::move(output));
        if (m_finished.size() == m_batchSize)
            CommitFinished();
    }

    void CommitFinished() {
        for (; !m_finished.empty(); m_finished.pop_front()) {
            FeatureOutput& output = m_finished.front();
            const bool replaces = m_run.GetEnvironment().overwriteOutputs && DatasetExists(output.Path());
            output.Commit();
            (replaces ? m_staying : m_created).push_back(output.Path());
        }
    }

    /// What has replaced an older dataset has to stay, and the user is told.
    void TakeBack() {
        m_finished.clear();
        for (const String& path : m_created) {
            try {
                DeleteDataset(path);
            } catch (const Error&) {
                m_staying.push_back(path);
            }
        }
        if (!m_staying.empty())
            m_run.Warn(Format("These outputs had been written before the run stopped: {}.", Join(m_staying, ", ")));
    }

private:
    Execution& m_run;
    size_t m_batchSize;
    std::deque<FeatureOutput> m_finished;
    StringArray m_created, m_staying;
};

class SplitArea {
public:
    SplitArea(Execution& run, const SplitRequest& request, const DataElement& workspace)
        : m_run(run),
          m_splitField(request.splitFeatures.FieldIndex(request.splitField)),
          m_names(workspace),
          m_outputs(run, workspace.format),
          m_spec{.like = {request.input}, .indexes = {{.spatial = true}}},
          m_layout(PlanOutput(m_spec, m_names.PathOf("zone"), true, run.GetEnvironment())),
          m_base(run, {{request.input, 1}, {request.splitFeatures, 2}}, m_layout.schema.geometry.spatialReference) {
        m_base.SetTolerance(SettleTolerance(run, request.clusterTolerance, m_layout.schema.geometry.spatialReference));
        for (const FieldMapObject& entry : m_layout.map)
            m_base.KeepRows(c_input, {&entry.inputIndex, 1});
        m_base.KeepRows(c_splitFeatures, {&m_splitField, 1});
    }

    void Run() {
        RunOverlayEngine(m_base, {.operation = OverlayOperation::Intersect}, m_layout.schema.geometry.type,
                         [&](const TE_Feature& result) { AddResultFeature(result); });
        if (m_zones.empty())
            m_run.Warn(msg::NoFeaturesFound());
        WriteZones();
    }

private:
    struct SplitPiece {
        Source feature;
        Geometry shape;
    };

    /// Where polygons of one zone overlap or touch, that zone still gets the piece only once.
    void AddResultFeature(const TE_Feature& result) {
        std::set<StringView> values;
        for (const Source& source : result.sources) {
            if (source.classNumber != c_splitFeatures)
                continue;
            if (const Variant& value = m_base.RowOf(source).row[m_splitField]; value.IsText())
                values.insert(Trim(value.Text()));
        }
        values.erase("");
        for (StringView value : values) {
            std::vector<SplitPiece>& pieces = m_zones[String(value)];
            for (const Source& source : result.sources) {
                if (source.classNumber == c_input)
                    pieces.push_back({source, result.shape});
            }
        }
    }

    void WriteZones() {
        StringArray values;
        for (const auto& zone : m_zones)
            values.push_back(zone.first);
        const StringArray names = m_names.Assign(values);
        for (const String& name : names)
            m_run.CheckOutput(m_names.PathOf(name));

        Progressor progress = m_run.Progress("Writing zones", std::ssize(values));
        try {
            for (size_t zone = 0; zone < values.size(); ++zone) {
                progress.Step();
                m_outputs.Add(WriteZone(names[zone], std::move(m_zones[values[zone]])));
            }
            m_outputs.CommitFinished();
        } catch (...) {
            m_outputs.TakeBack();
            throw;
        }
    }

    FeatureOutput WriteZone(const String& name, std::vector<SplitPiece> pieces) {
        FeatureOutput output = CreateZoneOutput(name);
        for (SplitPiece& piece : pieces) {
            m_base.CopyAttributes(piece.feature, piece.shape, output);
            output.Insert(std::move(piece.shape));
        }
        return output;
    }

    /// A name may be valid and yet not to be had, as that of a feature dataset is.
    FeatureOutput CreateZoneOutput(const String& name) {
        const String path = m_names.PathOf(name);
        try {
            return m_run.CreateFeatureClass(path, m_spec);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
        }
        return OnFailure(msg::CannotCreateFeatureClass(path), [&] {
            return m_run.CreateFeatureClass(m_names.PathOf(m_names.ClaimLike(name + "_")), m_spec);
        });
    }

    Execution& m_run;
    int m_splitField;
    OutputNames m_names;
    OutputSet m_outputs;
    OutputSpec m_spec;
    OutputLayout m_layout;
    OverlayBase m_base;
    std::map<String, std::vector<SplitPiece>> m_zones;
};

void CheckInputs(const SplitRequest& request) {
    const FeatureSource& splitFeatures = request.splitFeatures;
    for (const FeatureSource* source : {&request.input, &splitFeatures}) {
        if (!source->GetFields().Find(FieldType::Oid))
            throw Error(msg::NoObjectIds(source->text));
    }
    if (splitFeatures.ShapeType() != GeometryType::Polygon || request.input.ShapeType() == GeometryType::Multipatch) {
        throw Error({msg::OverlayOfLowerDimension.id,
                     Format("{} cannot be split by {}: only polygons can split, and only points, lines and polygons.",
                            request.input.text, splitFeatures.text)});
    }
    if (splitFeatures.GetFields()[splitFeatures.FieldIndex(request.splitField)].type != FieldType::Text)
        throw Error(msg::SplitFieldNotText(request.splitField));
}

}  // namespace

void RunSplitEngine(Execution& run, const SplitRequest& request) {
    CheckInputs(request);
    const std::optional<DataElement> workspace = Describe(request.workspace);
    if (!workspace)
        throw Error(msg::WorkspaceMissing(request.workspace));
    // All the outputs share one connection.
    const WorkspacePtr connection = OpenWorkspace(request.workspace);
    SplitArea(run, request, *workspace).Run();
}

}  // namespace kessaline
