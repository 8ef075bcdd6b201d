/*
 * Opens the input of the attachment tools and pairs its rows with those of a match table.
 * JoinParameters puts the four shared parameters at fixed positions, and UpdateJoinFieldParameters
 * relies on these while the parameters are checked. At run time OpenDatasetParameter yields the
 * table and, if asked, its attachments; ForEachMatch then reads the keys of the input into memory
 * and goes through the match rows once, calling back for each pair.
 */
#include "tools/domains/attachment_tools.h"

#include "tools/domains/messages.h"

namespace kessaline {

Domain GPAttachmentFunctionBase::JoinFieldTypes() {
    return Domain::FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double,
                               FieldType::Text, FieldType::Date, FieldType::Oid, FieldType::Guid, FieldType::GlobalId});
}

// These must be the first parameters that a tool adds: the join fields depend on positions 0 and
// 2, and UpdateJoinFieldParameters uses 0 to 3 as plain numbers.
void GPAttachmentFunctionBase::JoinParameters(ParameterListBuilder& list) {
    list.Input("in_dataset", {5459, "Input Dataset"}, DataType::TableView);
    list.Input("in_join_field", {2646, "Input Join Field"}, DataType::Field).DependsOn(0).Within(JoinFieldTypes());
    list.Input("in_match_table", {254, "Match Table"}, DataType::TableView);
    list.Input("in_match_join_field", {247, "Match Join Field"}, DataType::Field).DependsOn(2).Within(JoinFieldTypes());
}

GPAttachmentFunctionBase::AttachmentInput GPAttachmentFunctionBase::OpenDatasetParameter(Execution& run, int index,
                                                                                         bool withAttachments) {
    AttachmentInput input;
    try {
        input.source = run.DecodeTableView(index);
    } catch (const Error& error) {
        // A cancelled run has to stay recognizable as one, so its error passes through unchanged.
        // Every other error is reworded to name the parameter's text, with the first message added
        // and the status kept.
        if (error.IsCancellation())
            throw;
        throw Error(msg::CannotOpenGiven(run.Text(index)).With(error.GetMessage().text), error.Status());
    }
    // A caller that passes false gets no attachments even if the table has them, and neither of
    // the checks below is made.
    if (withAttachments) {
        input.attachments = Attachments::Of(*input.source.table);
        if (!input.attachments)
            throw Error(msg::AttachmentsNotEnabled(input.source.text), E_FAIL);
        // Edits to a table that is not versioned are seen in every version, so a versioned input
        // needs a versioned attachment table as well.
        if (input.source.table->IsVersioned() && !input.attachments->Files()->IsVersioned())
            throw Error(Format("{} is registered as versioned, but {}, which keeps its attachments, is not, so they "
                               "would change in every version at once. Register it as versioned first.",
                               input.source.text, input.attachments->Files()->Path()),
                        E_FAIL);
    }
    return input;
}

bool GPAttachmentFunctionBase::IsNarrowed(const TableSource& source) {
    const LayerPtr& layer = source.layer;
    // A source without a layer is a whole table and counts as not narrowed. A query of nothing but
    // spaces does not narrow either.
    return layer && (!Trim(layer->definitionQuery).empty() || layer->definitionIds || layer->selection);
}

void GPAttachmentFunctionBase::UpdateJoinFieldParameters(Validation& validation) {
    const DataElement* input = validation.Element(0);
    const DataElement* match = validation.Element(2);
    // An empty path never counts as the same table; otherwise two inputs that both lack a path
    // would be taken for one.
    const bool same = input && match && !input->path.empty() && EqualsNoCase(input->path, match->path);
    if (same) {
        // A table without an id field gives an empty name, and the join fields are then set to
        // empty text.
        const String name = input->schema.fields.NameOf(FieldType::Oid).value_or("");
        for (int parameter : {1, 3}) {
            validation.Set(parameter, name);
            validation.ClearMessage(parameter);
        }
    }
    // Set on every call, in both directions, so the join fields open again once the two tables
    // differ.
    validation.EnableParameter(1, !same);
    validation.EnableParameter(3, !same);
}

void GPAttachmentFunctionBase::ForEachMatch(Execution& run, const TableSource& input, StringView inputJoinField,
                                            const TableSource& match, StringView matchJoinField, StringView valueField,
                                            const std::function<void(const MatchRow&)>& visit) {
    const std::optional<int> value = valueField.empty() ? std::nullopt : std::optional(match.FieldIndex(valueField));
    std::vector<int> valueFields;
    if (value)
        valueFields.push_back(*value);
    // For a single table the join fields are not used at all, and each row is paired with itself
    // by id. One read is enough: the input's filter is narrowed by the query and the ids of the
    // match view, so a row must be shown by both.
    if (EqualsNoCase(input.table->Path(), match.table->Path())) {
        TableSource both = input.Only(valueFields);
        if (!match.filter.whereClause.empty())
            both.filter.And(match.filter.whereClause);
        if (match.filter.ids)
            both.filter.And(*match.filter.ids);
        for (const Row& row : run.Read(both))
            visit({.input = row.oid, .match = row.oid, .value = value ? row[*value] : Variant(), .key = row.oid});
        return;
    }
    if (inputJoinField.empty() || matchJoinField.empty())
        throw Error("The match table is another table than the input, so both join fields must be given.",
                    E_INVALIDARG);
    const int inputKey = input.FieldIndex(inputJoinField), matchKey = match.FieldIndex(matchJoinField);
    // As in every join, numbers match by value, and keys of unlike kinds, such as a text and a number, as texts.
    const FieldType inputType = input.table->Schema().fields[inputKey].type;
    const FieldType matchType = match.table->Schema().fields[matchKey].type;
    // A SmallInteger key and a Double key are compared as numbers, so 5 meets 5.0. A Text key and
    // an Integer key both become texts, so "5" meets 5, but "05" does not.
    const bool asTexts = inputType != matchType && !(IsNumericType(inputType) && IsNumericType(matchType));
    const auto keyOf = [&](const Variant& value) { return asTexts ? Variant(value.ToText()) : value; };
    // Several input rows can hold one key. If inputs 3 and 7 both hold "A", a match row with "A"
    // is visited twice, first with 3 and then with 7 if they were read in that order.
    std::map<Variant, std::vector<ObjectId>> inputsOf;
    for (const Row& row : run.Read(input.Only({inputKey}))) {
        // Null keys are left out here and skipped among the match rows below, so null never pairs
        // with null.
        if (!row[inputKey].IsNull())
            inputsOf[keyOf(row[inputKey])].push_back(row.oid);
    }
    // The key is read along with the value field. Rows are indexed by the field's position in the
    // table, not by its place in this list.
    valueFields.push_back(matchKey);
    for (const Row& row : run.Read(match.Only(valueFields))) {
        const auto inputs = row[matchKey].IsNull() ? inputsOf.end() : inputsOf.find(keyOf(row[matchKey]));
        if (inputs == inputsOf.end())
            continue;
        // The key is passed on as the match table holds it, even where texts were compared.
        for (ObjectId oid : inputs->second)
            visit({.input = oid, .match = row.oid, .value = value ? row[*value] : Variant(), .key = row[matchKey]});
    }
}

String GPAttachmentFunctionBase::GetWorkingFolder(const ParameterValues& values, int index) {
    // For example, "C:\photos" becomes "C:/photos/". Empty text stays empty, because a lone "/"
    // would mean the root and not the absence of a folder.
    String folder = ReplaceAll(values.Text(index), "\\", "/");
    if (!folder.empty() && !folder.ends_with('/'))
        folder += '/';
    return folder;
}

}  // namespace kessaline
