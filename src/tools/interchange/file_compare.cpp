/*
 * Compares two files, as text or byte by byte, and reports the differences. The tool itself only
 * declares parameters and passes them on: CompareFiles fills the results, and the base class turns
 * them into a status, messages and a report.
 */
#include "host/compare/file_comparer.h"
#include "server/tool_component.h"
#include "tools/interchange/geocompare_base.h"

namespace kessaline {

class GPFileGeocompare final : public ToolComponent<GPFileGeocompare, GPGeocompareFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPFileGeocompare",
        .classId = "AD410048-57C0-481C-9E82-3399BF6C5CA1"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "File Compare",
        .summary = "Compares two files, line by line as text or byte by byte, and reports the differences.",
    };

private:
    // The last three values match the order of the three base class calls that end ParameterInfo.
    enum Index { InBase, InTest, FileType, ContinueCompare, OutCompareFile, CompareStatus };
    // Serves both as the list of keywords offered and as the lookup from the chosen keyword to the
    // comparer's type.
    static constexpr Keyword<compare::FileCompareType> c_types[] = {{"ASCII", compare::FileCompareType::Ascii},
                                                                    {"BINARY", compare::FileCompareType::Binary}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_base_file", {2208, "Input Base File"}, DataType::File);
        list.Input("in_test_file", {2212, "Input Test File"}, DataType::File);
        list.Input("file_type", {2213, "File Type"}, DataType::Text).Keywords(c_types).Optional("ASCII");
        AddContinueCompare(list);
        AddReportFile(list);
        AddCompareStatus(list);
    }

    void Execute(Execution& run) override {
        // Filled by reference in the call below, so the report has to come after it.
        compare::CompareResults results;
        compare::CompareFiles(run.Path(InBase), run.Path(InTest), run.Choice(FileType, c_types),
                              run.Boolean(ContinueCompare), results, run.Poller());
        ReportCompareResults(run, CompareStatus, results, OutCompareFile);
    }
};

template struct ClassRecordOf<GPFileGeocompare>;

}  // namespace kessaline
