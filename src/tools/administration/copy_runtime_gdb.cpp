#include <filesystem>

#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

/// A file value whose extension is `extension`, in any case.
Domain FileExtension(StringView extension) {
    return Domain([extension](const Value& value) -> std::optional<Message> {
        if (value.IsEmpty() || EqualsNoCase(GPCatalogPath(value.Text()).GetExtension(), extension))
            return std::nullopt;
        return msg::InvalidInput(Format("{} is no .{} file.", value.Text(), extension));
    });
}

/// `path` with the extension "gdb" in the place of any other.
String WithGdbExtension(const String& path) {
    return std::filesystem::path(path).replace_extension("gdb").string();
}

}  // namespace

/// The tables, shapes and catalogue of a .geodatabase file are described nowhere and read by no library here, so
/// its reader refuses every file (1730) before an output is made.
class GPCopySqliteGdbToFileGdb final : public ToolComponent<GPCopySqliteGdbToFileGdb> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCopySqliteGdbToFileGdb",
        .classId = "DA7DF580-26F2-4C9F-A9DA-627052092C6C"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Copy Runtime Geodatabase To File Geodatabase",
        .summary = "Would copy the feature datasets, feature classes, tables and relationship classes of a runtime "
                   "geodatabase into a new .gdb; no reader for .geodatabase files is installed, so it fails and "
                   "makes no output.",
    };

private:
    enum Index { Input, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_file", {5899, "Input Runtime Geodatabase"}, DataType::File).Within(FileExtension("geodatabase"));
        list.Output("out_file", {5900, "Output File Geodatabase"}, DataType::File).Within(FileExtension("gdb"));
    }

    void Validate(Validation& validation) override {
        if (!validation.UpdateValues() || !validation.Has(Input) || validation.HasError(Input))
            return;
        if (!validation.Has(Output)) {
            const GPCatalogPath input(validation.Path(Input));
            GPCatalogPath output(input.GetPath());
            output.AppendFile(input.GetBaseName() + ".gdb");
            validation.Set(Output, output.Text());
        } else if (!EqualsNoCase(GPCatalogPath(validation.Path(Output)).GetExtension(), "gdb")) {
            validation.Set(Output, WithGdbExtension(validation.Path(Output)));
        }
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        const String& output = run.Path(Output);
        run.CheckOutput(output);
        run.CheckTrackCancel();
        throw Error(msg::CannotOpenRuntimeGeodatabase(run.Path(Input)), E_FAIL);
    }
};

template struct ClassRecordOf<GPCopySqliteGdbToFileGdb>;

}  // namespace kessaline
