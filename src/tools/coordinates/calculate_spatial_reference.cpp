/*
 * Builds a spatial reference from a coordinate system or a template dataset and replaces its
 * domains where the user or other data call for it. Execute picks the system first, then sets the
 * Z and M domains, and last the XY domain, whose extent may have to be projected into the chosen
 * system. The result goes out as a derived parameter and its name and domains as messages.
 * Validate proposes the system ahead of the run, without the domains.
 */
#include "server/tool_component.h"
#include "tools/coordinates/coordinate_systems.h"
#include "tools/coordinates/messages.h"

namespace kessaline {

class GPCalculateSpatialReference final : public ToolComponent<GPCalculateSpatialReference> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCalculateSpatialReference",
        .classId = "F786BA18-FD99-454B-A08D-3FD73404E9AD"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Calculate Spatial Reference",
        .summary = "Makes a spatial reference for new data from a coordinate system or a template, with the XY, Z and "
                   "M domains that are given or that other data need.",
    };

private:
    enum Index { Reference, ReferenceTemplate, XYDomain, ZDomain, MDomain, Templates, ExpandRatio, OutReference };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("spatial_reference", {2060, "Spatial Reference"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Input("spatial_reference_template", {3187, "Spatial Reference Template"},
                   DataType::Composite({DataType::FeatureLayer, DataType::FeatureDataset, DataType::RasterLayer}))
            .Optional();
        list.Input("xy_domain", {3169, "XY Domain"}, DataType::Envelope).Optional();
        list.Input("z_domain", {3170, "Z Domain (min max)"}, DataType::Text).Optional();
        list.Input("m_domain", {3171, "M Domain (min max)"}, DataType::Text).Optional();
        list.Input("template", {3168, "Template XYDomains"}, DataType::MultiValue(DataType::FeatureLayer)).Optional();
        list.Input("expand_ratio", {3172, "Grow XYDomain By Percentage"}, DataType::Double).Optional("0");
        list.Derived("out_spatial_reference", {3167, "Output Spatial Reference"}, DataType::CoordinateSystem);
    }

    void Validate(Validation& validation) override {
        // The template's system has to be proposed before InternalValidate, so that the output
        // proposed after it can be read from Reference alone.
        if (validation.Element(ReferenceTemplate))
            validation.SetDefault(Reference, SystemOf(validation, ReferenceTemplate).Text());
        if (validation.InternalValidate())
            validation.SetDefault(OutReference, SystemOf(validation, Reference).Text());
    }

    void Execute(Execution& run) override {
        // A system that is given outright wins over the template.
        SpatialReference reference = SystemOf(run, run.Has(Reference) ? Reference : ReferenceTemplate);
        if (run.Has(ZDomain))
            reference.ZDomain() = ParseRange(run.Text(ZDomain));
        if (run.Has(MDomain))
            reference.MDomain() = ParseRange(run.Text(MDomain));
        // Without a given domain or any template data the extent is empty, and the reference keeps
        // the XY domain it came with. The growth applies to a given domain as well as to one
        // gathered from templates.
        if (const WKSEnvelope extent = DataExtent(run, reference); !extent.IsEmpty())
            reference.XYDomain() = Grown(extent, run.Double(ExpandRatio).value_or(0));
        run.Put(OutReference, Value(reference.Text(), reference));

        const WKSEnvelope& xy = reference.XYDomain();
        run.Inform(msg::SpatialReferenceName(reference.Name()));
        run.Inform(msg::XYDomain(xy.xMin, xy.yMin, xy.xMax, xy.yMax));
        run.Inform(msg::ZDomain(reference.ZDomain().min, reference.ZDomain().max));
        run.Inform(msg::MDomain(reference.MDomain().min, reference.MDomain().max));
    }

    /// The first two words; any more are ignored.
    static ValueRange ParseRange(StringView text) {
        // Tabs count as blanks, and the empty words that repeated blanks leave are erased, so "0",
        // two blanks and "1000" still give 0 and 1000. The resize guarantees that both words exist
        // when they are parsed. Equal values pass as a domain.
        StringArray words = Split(ReplaceAll(text, "\t", " "), ' ');
        std::erase(words, "");
        words.resize(2);
        const auto min = ParseDouble(words[0]), max = ParseDouble(words[1]);
        if (!min || !max || *min > *max)
            throw Error(
                Format("\"{}\" is not a domain. Give the least and the greatest value, such as \"0 1000\".", text));
        return {*min, *max};
    }

    // A given XY domain is taken as it stands and the templates are not read. Otherwise each
    // template's extent is projected into the new reference before it is included, since the
    // templates may lie in different systems.
    static WKSEnvelope DataExtent(const Execution& run, const SpatialReference& reference) {
        if (const auto given = run.Get<WKSEnvelope>(XYDomain))
            return *given;
        WKSEnvelope extent;
        for (const FeatureSource& source : run.DecodeFeatureLayers(Templates))
            extent.Include(run.ProjectorBetween(source.GetSpatialReference(), reference, {&source.table, 1})
                               .Project(source.table->Extent()));
        return extent;
    }

    static WKSEnvelope Grown(const WKSEnvelope& extent, double percent) {
        if (percent <= -100)
            throw Error(Format("Growing the XY domain by {} percent would leave nothing of it.", percent));
        // Half of the growth goes to each side, hence 200: a width of 1000 grown by 10 percent
        // gets 50 on the left and 50 on the right, 1100 in all. A negative percentage shrinks the
        // extent about its center, and at -100 the width would be 0.
        const double dx = extent.Width() * percent / 200, dy = extent.Height() * percent / 200;
        return {extent.xMin - dx, extent.yMin - dy, extent.xMax + dx, extent.yMax + dy};
    }
};

template struct ClassRecordOf<GPCalculateSpatialReference>;

}  // namespace kessaline
