/*
 * Compares two triangulated surfaces read from LandXML files. Execute reads both files into
 * compare::Tin values, checks for a cancel, and lets the compare type choose between the full
 * comparison, the properties alone and the spatial reference alone. Whichever runs writes its
 * findings into one CompareResults, which ReportCompareResults then turns into the report file and
 * the status output.
 */
#include "host/compare/table_comparer.h"
#include "host/compare/tin_comparer.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/interchange/geocompare_base.h"

namespace kessaline {

class GPTinGeocompare final : public ToolComponent<GPTinGeocompare, GPGeocompareFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTinGeocompare",
        .classId = "47081960-1785-4821-B6CC-355604F9E304"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "TIN Compare",
        .summary = "Compares two TINs of LandXML files, their nodes, triangles, extent and coordinate system, and "
                   "reports the differences.",
    };

private:
    // These are the positions of the parameters. The three Add calls that end ParameterInfo fill
    // the last three, in this order, so moving one of those calls means moving its enumerator too.
    enum Index { InBase, InTest, CompareType, ContinueCompare, OutCompareFile, CompareStatus };
    enum class Type { All, PropertiesOnly, SpatialReferenceOnly };
    static constexpr Keyword<Type> c_types[] = {{"ALL", Type::All},
                                                {"PROPERTIES_ONLY", Type::PropertiesOnly},
                                                {"SPATIAL_REFERENCE_ONLY", Type::SpatialReferenceOnly}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_base_tin", {2222, "Input Base Tin"}, DataType::File).Within(FileTypes({"xml"}));
        list.Input("in_test_tin", {2227, "Input Test Tin"}, DataType::File).Within(FileTypes({"xml"}));
        list.Input("compare_type", {2172, "Compare Type"}, DataType::Text).Keywords(c_types).Optional("ALL");
        AddContinueCompare(list);
        AddReportFile(list);
        AddCompareStatus(list);
    }

    void Execute(Execution& run) override {
        const compare::Tin base = compare::ReadLandXmlTin(run.Path(InBase));
        const compare::Tin test = compare::ReadLandXmlTin(run.Path(InTest));
        run.CheckTrackCancel();
        compare::CompareResults results;
        switch (run.Choice(CompareType, c_types)) {
            case Type::All:
                // The tolerance is the vertical one of the base file's spatial reference; that of
                // the test file is not consulted, so swapping the inputs can change the outcome.
                // Only this case reads the Continue Compare parameter.
                compare::CompareTins(base, test, run.Boolean(ContinueCompare), base.spatialReference.Z().tolerance,
                                     results);
                break;
            case Type::PropertiesOnly: compare::CompareTinProperties(base, test, results); break;
            // CompareSpatialReferences writes to a sink and not to the results directly, so one is
            // wrapped around them here. The braces keep the sink local to this case: it is gone
            // before the results are reported, and a case added below would not jump over its
            // construction.
            case Type::SpatialReferenceOnly: {
                compare::FindingSink sink(results, true);
                compare::CompareSpatialReferences(base.spatialReference, test.spatialReference, false, false, sink);
                break;
            }
        }
        ReportCompareResults(run, CompareStatus, results, OutCompareFile);
    }
};

template struct ClassRecordOf<GPTinGeocompare>;

}  // namespace kessaline
