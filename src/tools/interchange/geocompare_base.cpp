/*
 * Holds what the compare tools share: the parameters at the end of their lists, the field names
 * offered for sorting and omitting, the reading of table-like values, and the reporting of
 * results. Validation reads the fields of parameters 0 and 1, so a tool that uses it must have its
 * base and test inputs there. After a comparison, ReportCompareResults sets the status first and
 * then sends the findings to messages, to a file or to both, depending on their number and on
 * whether a file was named.
 */
#include "tools/interchange/geocompare_base.h"

#include "host/compare/compare_report.h"
#include "host/data/files/file.h"
#include "host/data/raster/raster_dataset.h"
#include "tools/interchange/messages.h"

namespace kessaline {

namespace {

// Gives the names for one input, or none while it cannot be described. With skipSpecialTypes,
// geometry, blob, raster and XML fields are dropped; the names from a raster's attribute tables
// are not filtered that way.
StringArray FieldNamesOf(const Validation& validation, int index, bool skipSpecialTypes) {
    StringArray names;
    const DataElement* element = validation.Element(index);
    if (!element)
        return names;
    for (const Field& field : element->schema.fields) {
        using enum FieldType;
        const bool special = field.type == Geometry || field.type == Blob || field.type == Raster || field.type == Xml;
        if ((!skipSpecialTypes || !special) && !field.name.empty())
            names.push_back(field.name);
    }
    // A raster's fields are those of its bands' attribute tables, which only its store knows.
    if (element->Is(DatasetKind::RasterDataset) && RasterExists(element->path)) {
        try {
            const RasterDataset raster = RasterDataset::Open(element->path);
            const std::unique_ptr<RasterStore> store = raster.OpenStore();
            // Bands may repeat a field, so a name is added only if it is not there yet in any
            // case: "Value" in one band and "VALUE" in the next give the single entry "Value".
            for (int band = 0; band < raster.BandCount(); ++band) {
                if (const std::optional<RasterValueTable> table = store->GetAttributeTable(band)) {
                    for (const RasterTableField& field : table->fields) {
                        if (!FindNoCase(names, field.name))
                            names.push_back(field.name);
                    }
                }
            }
        } catch (const Error&) {
            // One that cannot be read is refused as the inputs are checked.
        }
    }
    return names;
}

}  // namespace

void GPGeocompareFunctionBase::AddContinueCompare(ParameterListBuilder& list) {
    list.Switch("continue_compare", {2203, "Continue Comparison"}, "CONTINUE_COMPARE", "NO_CONTINUE_COMPARE", false);
}

void GPGeocompareFunctionBase::AddReportFile(ParameterListBuilder& list) {
    list.Output("out_compare_file", {2204, "Output Compare File"}, DataType::File)
        .Optional()
        .Note("Up to 1500 findings are messages too. Of more, only the report holds them, which without this file goes "
              "to Sylvar/FeatureCompareOut.txt (or _1, _2, ... where that is taken) in the documents folder "
              "(XDG_DOCUMENTS_DIR, else ~/Documents); that folder is not made, and where it is missing nothing is "
              "written, which a warning says.");
}

void GPGeocompareFunctionBase::AddCompareStatus(ParameterListBuilder& list) {
    list.Derived("compare_status", {2207, "Compare Status"}, DataType::Boolean);
}

void GPGeocompareFunctionBase::AddAttributeTolerances(ParameterListBuilder& list) {
    using enum FieldType;
    // The first column takes numeric fields only and the second a tolerance from 0 upwards. The
    // fields are tied to parameter 0, the base input.
    list.Input("attribute_tolerances", {2199, "Attribute Tolerance"},
               DataType::ValueTable({{{2241, "Field"}, DataType::Field}, {{2198, "Tolerance"}, DataType::Double}}))
        .Within(Domain::Columns({Domain::FieldTypes({SmallInteger, Integer, Single, Double}),
                                 Domain::Range(0, std::numeric_limits<double>::infinity())}))
        .DependsOn(0)
        .Optional();
}

void GPGeocompareFunctionBase::AddOmitFields(ParameterListBuilder& list) {
    list.Input("omit_field", {2200, "Omit Fields"}, DataType::MultiValue(DataType::Text)).Optional();
}

// The order of these calls fixes the positions of the last five parameters, which the tools' Index
// enums repeat.
void GPGeocompareFunctionBase::AddRowCompareEnd(ParameterListBuilder& list) {
    AddAttributeTolerances(list);
    AddOmitFields(list);
    AddContinueCompare(list);
    AddReportFile(list);
    AddCompareStatus(list);
}

// Rows can be sorted only by fields that both inputs have, and not by special types, while a field
// to omit may be in either input and of any type. The domains are set before InternalValidate so
// that it works with the names of the present inputs.
void GPGeocompareFunctionBase::ValidateRowCompare(Validation& validation, int sortField, int omitField) {
    PutFieldNamesDomain(validation, sortField, true, true);
    PutFieldNamesDomain(validation, omitField, false, false);
    validation.InternalValidate();
}

void GPGeocompareFunctionBase::PutFieldNamesDomain(Validation& validation, int target, bool commonNames,
                                                   bool skipSpecialTypes) {
    const StringArray first = FieldNamesOf(validation, 0, skipSpecialTypes);
    const StringArray second = FieldNamesOf(validation, 1, skipSpecialTypes);
    StringArray names;
    // Take ID and NAME in the base and id and CODE in the test. The common names are just ID, in
    // the base's spelling; the other branch gives ID, NAME and CODE, the base's fields first.
    if (commonNames) {
        for (const String& name : first) {
            if (FindNoCase(second, name))
                names.push_back(name);
        }
    } else {
        names = first;
        for (const String& name : second) {
            if (!FindNoCase(first, name))
                names.push_back(name);
        }
    }
    // Until both inputs can be read, or where they have no fields, there are no names to hold the values to.
    const Domain domain = validation.Element(0) && validation.Element(1) && !names.empty() ? Domain::Keywords(names)
                                                                                           : Domain::Suggestions(names);
    // A value table needs its domain given per column, a plain or multiple value takes it
    // directly. The sort field of Feature Compare is of the first sort and the omitted fields are
    // of the second.
    const bool isTable = !validation.Parameters()[target].dataType.Columns().empty();
    validation.SetDomain(target, isTable ? Domain::Columns({domain}) : domain);
}

void GPGeocompareFunctionBase::ReportCompareResults(Execution& run, int status, const compare::CompareResults& results,
                                                    int report) {
    // Set before anything is reported, so the status stands even if the report cannot be written.
    // It is "true" when no differences were found; notes may still be there.
    run.Set(status, results.HasDifferences() ? "false" : "true");
    String path = run.Text(report);
    // The limit itself still goes to messages: with 1500 as the limit, 1500 findings are messages
    // and 1501 go to the report only. Differences and notes count alike.
    const bool inReport = results.Count() > compare::c_mostFindingMessages;
    if (inReport) {
        if (path.empty()) {
            // The default folder is not made here: where it is missing, that is said below and nothing is written.
            const std::filesystem::path folder = compare::DefaultReportFolder();
            // Found only when the user named no file; if no free name is left, the run fails
            // rather than overwrite an earlier report.
            const auto free = compare::FreeReportPath(folder);
            if (!free)
                throw Error(msg::NoFreeReportName(folder.string()));
            path = free->string();
        }
        run.Warn(msg::FindingsInReport(path));
    } else {
        // Two passes over the findings put all differences ahead of all notes, each group in the
        // order it was found.
        for (const compare::FindingKind kind : {compare::FindingKind::Difference, compare::FindingKind::Note}) {
            for (const compare::Finding& finding : results.Findings()) {
                if (finding.kind != kind)
                    continue;
                if (kind == compare::FindingKind::Difference)
                    run.Warn(finding.text);
                else
                    run.Inform(finding.text);
            }
        }
    }
    // The path is empty here only if no file was named and the findings fitted into messages, as
    // the branch above has otherwise filled it.
    if (path.empty())
        return;
    const std::filesystem::path file = compare::ReportFilePath(path);
    // A bare file name has an empty parent path, which is taken as the current folder. A missing
    // folder brings a warning and not an error, so the comparison still counts as done.
    if (!std::filesystem::is_directory(file.parent_path().empty() ? "." : file.parent_path())) {
        run.Warn("Output directory does not exist.  No report file generated.");
        return;
    }
    // Both checks come before the write, so a refused output or a cancelled run leaves the file
    // untouched.
    run.CheckOutput(file.string());
    run.CheckMayCommit();
    OnFailure(msg::CannotCreateOutput(file.string()), [&] { compare::WriteCompareReport(file, results); });
}

StringArray GPGeocompareFunctionBase::FirstColumn(const ParameterValues& values, int index) {
    StringArray texts;
    for (const Value& row : values[index].Members()) {
        // A row may be a list of cells or a single text; the first cell or the text itself is
        // used. It is trimmed, and blanks are dropped, so " NAME " gives "NAME" and an empty row
        // gives nothing.
        const StringView text = Trim(row.Members().empty() ? row.Text() : row[0].Text());
        if (!text.empty())
            texts.emplace_back(text);
    }
    return texts;
}

std::vector<std::pair<String, double>> GPGeocompareFunctionBase::FieldTolerances(const ParameterValues& values,
                                                                                 int index) {
    std::vector<std::pair<String, double>> tolerances;
    for (const Value& row : values[index].Members()) {
        // A row without a second cell, or with no number in it, is passed over silently. The size
        // is tested first, so row[1] is not read where it does not exist. A field listed twice
        // gives two entries, in the order of the rows.
        if (row.Members().size() >= 2 && row[1].Number())
            tolerances.emplace_back(row[0].Text(), *row[1].Number());
    }
    return tolerances;
}

}  // namespace kessaline
