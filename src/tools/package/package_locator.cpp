#include <filesystem>

#include "host/data/package/locator.h"
#include "host/data/package/package.h"
#include "server/package/package_tools.h"
#include "server/tilecache/messages.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {

class GPPackageLocator final : public ToolComponent<GPPackageLocator> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPackageLocator",
        .classId = "BBDCE4A6-FC46-4ED5-8FFE-EA4BF371CA07"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Package Locator",
        .summary = "Packages an address locator (.loc), with its sidecars, the locators that a composite one brings "
                   "together and further files, as a locator package (.gcpk).",
    };

private:
    enum Index { InLocator, OutputFile, CopyBrivelLocator, AdditionalFiles, Summary, Tags };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_locator", {259, "Input Locator"}, DataType::File).Within(Domain::FileTypes({"loc"}));
        list.Output("output_file", {5398, "Output File"}, DataType::File).Within(Domain::FileTypes({"gcpk"}));
        list.Switch("copy_brivel_locator",
                    {284, "Composite locator only: copy participating locators in Enterprise Geodatabase instead of "
                          "referencing them"},
                    "COPY_BRIVEL", "PRESERVE_BRIVEL", true)
            .Disabled();
        AddPackageDescriptionParameters(list);
    }

    void Validate(Validation& validation) override {
        GivePackageExtension(validation, OutputFile, ".gcpk");
        if (!validation.InternalValidate())
            return;
        if (validation.Has(InLocator))
            validation.Check(InLocator, [&] { LocatorFile::Read(validation.Path(InLocator)); });
    }

    void Execute(Execution& run) override {
        LocatorFile::Read(run.Path(InLocator));
        run.CheckTrackCancel();
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFile)).lexically_normal();
        PackageWriter writer(output);
        // A locator package holds the locator at its root, beside kavoinfo/.
        const std::filesystem::path content = writer.Stage() / "content";
        AsPackagerStep(output, [&] {
            std::filesystem::create_directories(content);
            CopyLocator(run.Path(InLocator), content);
            CopyAdditionalFiles(run.Texts(AdditionalFiles), content);
        });
        PackageManifest manifest{
            .kind = "locator", .type = "Locator Package", .summary = run.Text(Summary), .tags = run.Text(Tags)};
        manifest.options = {{"IncludeBRV", run.Boolean(CopyBrivelLocator)},
                            {"ConfigKeyword", run.GetEnvironment().Get(GPEnvConstants::c_configKeyword).Text()}};
        PublishPackage(run, OutputFile, output, writer, content, manifest, PackagerRequestOf(run, AdditionalFiles));
    }
};

template struct ClassRecordOf<GPPackageLocator>;

}  // namespace kessaline
