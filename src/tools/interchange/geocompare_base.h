#pragma once

#include "host/compare/compare_results.h"
#include "host/framework/function_base.h"

namespace kessaline {

/// The base of the compare tools. They differ by their inputs and the table of their compare types; each hands its
/// inputs to a comparer of `host/compare/` and reports the findings through this base.
class GPGeocompareFunctionBase : public GPFunctionBase {
protected:
    /// The optional "continue_compare" (NO_CONTINUE_COMPARE) and "out_compare_file", and the derived
    /// "compare_status", which every compare tool has.
    static void AddContinueCompare(ParameterListBuilder& list);
    static void AddReportFile(ParameterListBuilder& list);
    static void AddCompareStatus(ParameterListBuilder& list);
    /// The "attribute_tolerances" of the numeric fields of input 0, and the "omit_field" list.
    static void AddAttributeTolerances(ParameterListBuilder& list);
    static void AddOmitFields(ParameterListBuilder& list);
    /// What Feature Compare and Table Compare end in: tolerances, omitted fields, continue, report and status.
    static void AddRowCompareEnd(ParameterListBuilder& list);

    /// Offers as the values of `target` the field names of inputs 0 and 1: with `commonNames` those that both have,
    /// compared without regard to case and spelled as the base spells them, else all of the base's and then those of
    /// the test that the base lacks; a raster's are those of its attribute tables. `skipSpecialTypes` leaves out
    /// shapes, blobs, rasters and XML. A value table gets them as the domain of its first column.
    static void PutFieldNamesDomain(Validation& validation, int target, bool commonNames, bool skipSpecialTypes);
    /// The sort fields that both inputs have, and any field of either to omit; then the standard checks.
    static void ValidateRowCompare(Validation& validation, int sortField, int omitField);

    /// Sets the derived status output to "false" when there are differences, else "true". Up to 1500 findings are
    /// posted, differences as warnings and then notes; beyond that none is, and a report goes to the given file or
    /// else to a free one in the default folder (1620). The report is written when a path is given and its folder
    /// exists; a report that cannot be written fails the run (210).
    static void ReportCompareResults(Execution& run, int status, const compare::CompareResults& results, int report);

    /// The texts of the first column of a value table's rows.
    static StringArray FirstColumn(const ParameterValues& values, int index);
    /// The rows of a value table of fields and tolerances.
    static std::vector<std::pair<String, double>> FieldTolerances(const ParameterValues& values, int index);
};

}  // namespace kessaline
