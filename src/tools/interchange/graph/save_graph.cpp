/*
 * Writes a graph to disk, as a graph file or as an image, by the extension of the output path.
 * Validation completes the path, enables the size parameters for images and keeps width and height
 * in the graph's proportion. The run works out the height again from the width, so it does not
 * depend on the two agreeing. Either kind of file is first written to a stage in the output's
 * folder and published under its name once the run may commit.
 */
#include <cmath>

#include "host/data/files/file_stage.h"
#include "host/graph/messages.h"
#include "server/tool_component.h"
#include "tools/interchange/graph/graph_values.h"

namespace kessaline {

class GPSaveGraph final : public ToolComponent<GPSaveGraph> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSaveGraph",
        .classId = "B38C4659-9D2F-435C-A6FF-E8D4E6C96100"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Save Graph",
        .summary = "Writes a graph to a graph file (.grf), or draws it into a PNG, SVG, PDF, JPEG, TIFF or BMP image "
                   "of a size in pixels.",
    };

private:
    // The positions of the parameters, in the order in which ParameterInfo adds them.
    enum Index { InGraph, OutFile, MaintainAspect, Width, Height };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_graph", {166, "Input graph"}, DataType::Composite({GraphType(), DataType::File}));
        list.Output("out_graph_file", {167, "Output graph file"}, DataType::File);
        list.Switch("maintain_image_aspect", {168, "Maintain aspect ratio of output image"}, "MAINTAIN_ASPECT_RATIO",
                    "IGNORE_ASPECT_RATIO", true);
        // The domain admits any positive 32-bit number; the limit of 20000 pixels is applied in
        // Execute, to the size that is really drawn.
        list.Input("image_width", {169, "Output image width"}, DataType::Long)
            .Optional("300")
            .Within(Domain::Range(1, 2147483647))
            .DefaultFrom("300; where the aspect ratio is kept and a height is given, that height times the graph's "
                         "width over its height");
        list.Input("image_height", {170, "Output image height"}, DataType::Long)
            .Optional("200")
            .Within(Domain::Range(1, 2147483647))
            .DefaultFrom("where the aspect ratio is kept, the width times the graph's height over its width; else "
                         "200");
    }

    /// A path without an extension names a graph file.
    static bool IsGraphFile(const std::filesystem::path& path) {
        // Execute tests for ".grf" alone, so it relies on UpdateParameters having completed a path
        // without an extension.
        return path.extension().empty() || EqualsNoCase(path.extension().string(), ".grf");
    }

    /// The graph's width over its height.
    static double AspectRatio(const graph::Graph& graph) { return static_cast<double>(graph.width) / graph.height; }

    // Halves go up: 151.5 becomes 152, and 101.33 becomes 101.
    static int64_t Rounded(double value) { return static_cast<int64_t>(std::floor(value + 0.5)); }

    void UpdateParameters(Validation& validation) override {
        if (!validation.Has(OutFile)) {
            if (validation.Has(InGraph))
                validation.GenerateDefaultOutputPath(OutFile, InGraph, {}, ".grf");
        } else if (std::filesystem::path(validation.Text(OutFile)).extension().empty()) {
            // "rain" becomes "rain.grf"; a path with an extension stays as typed, since that
            // extension picks the format.
            validation.Set(OutFile, validation.Text(OutFile) + ".grf");
        }
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // Make Graph also takes "tee" files as templates, but here a file must be a "grf".
        if (!validation.HasError(InGraph))
            if (auto refusal = GraphFileRefusal(validation.Text(InGraph), {"grf"}))
                validation.SetBadParameter(InGraph, *refusal);
        const bool image = validation.Has(OutFile) && !IsGraphFile(validation.Text(OutFile));
        // A graph file has no size in pixels, so the three parameters are off for it, and also
        // while no output is given.
        for (const int index : {MaintainAspect, Width, Height})
            validation.EnableParameter(index, image);
        if (validation.HasError(InGraph) || !validation.UpdateValues() || !validation.Boolean(MaintainAspect))
            return;
        if (image) {
            const std::filesystem::path path(validation.Text(OutFile));
            // An image path has an extension, or IsGraphFile would have accepted it, so there is a
            // dot to cut off.
            String extension = path.extension().string().substr(1);
            if (!graph::IsImageExtension(extension)) {
                validation.SetBadParameter(OutFile, msg::NotAnImageExtension(path.string(), graph::ImageExtensions()));
                return;
            }
        }
        const std::optional<graph::Graph> made = GraphIfAny(validation.Text(InGraph));
        if (!made)
            return;
        // For a graph of 600 by 400 the ratio is 1.5: a height of 100 just given sets the width to
        // 150, and otherwise a width of 300 sets the height to 200.
        const double ratio = AspectRatio(*made);
        // A height just given sets the width; otherwise the width sets the height.
        if (validation.IsAltered(Height) && !validation.IsValidated(Height))
            validation.Set(Width, Format("{}", Rounded(validation.Long(Height).value_or(200) * ratio)));
        else
            validation.Set(Height, Format("{}", Rounded(validation.Long(Width).value_or(300) / ratio)));
    }

    void Execute(Execution& run) override {
        const graph::Graph made = GraphOf(run.Text(InGraph));
        const std::filesystem::path path(run.Path(OutFile));
        run.CheckOutput(path.string());
        // A bare file name has an empty parent, which stands for the current folder.
        FileStage stage(path.parent_path().empty() ? "." : path.parent_path());
        const String name = path.filename().string();
        if (EqualsNoCase(path.extension().string(), ".grf")) {
            graph::WriteGraphFile(made, stage.Incoming(name));
        } else {
            const int64_t width = run.Long(Width).value_or(300);
            // Where the ratio is kept, the height parameter is not read: a height the user gave
            // counts through the width that validation derived from it. At a ratio of 1.5, a
            // height of 101 gave the width 152, and 152 / 1.5 rounds back to 101.
            const int64_t height =
                run.Boolean(MaintainAspect) ? Rounded(width / AspectRatio(made)) : run.Long(Height).value_or(200);
            // A derived height can fall outside the parameter's domain: a width of 1 at a ratio of
            // 3 rounds to 0. The check also comes before the casts to `int`, which it keeps in
            // range.
            if (width > 20000 || height > 20000 || height < 1)
                throw Error(msg::OutOfRange(Format("The image size {} by {}", width, height), 1, 20000), E_INVALIDARG);
            run.CheckTrackCancel();
            graph::ExportImage(made, stage.Incoming(name), static_cast<int>(width), static_cast<int>(height));
        }
        // Up to here the graph has been written just to the stage's incoming file, so a refusal at
        // this point comes before anything is published.
        run.CheckMayCommit();
        stage.Publish({}, name);
    }
};

template struct ClassRecordOf<GPSaveGraph>;

}  // namespace kessaline
