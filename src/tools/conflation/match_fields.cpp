/*
 * Declares, checks and reads the pairs of fields whose values should agree between source and
 * target features. Validation reports the first unusable pair to the user, whereas
 * ReadMatchFieldPairs turns the rows into field positions for the engine and passes over what it
 * cannot resolve. Both skip incomplete rows alike.
 */
#include "tools/conflation/match_fields.h"

#include "engines/conflation/match_engine.h"
#include "host/data/catalog.h"
#include "host/framework/dataset_types.h"
#include "platform/messages.h"
#include "server/messages.h"
#include "tools/conflation/messages.h"

namespace kessaline {

void AddMatchFieldsParameter(ParameterListBuilder& list) {
    list.Input("match_fields", {31037, "Match Fields"},
               DataType::ValueTable(
                   {{{31035, "Source Fields"}, DataType::Text}, {{31036, "Target Fields"}, DataType::Text}}))
        .Optional();
}

void CheckSearchDistance(Validation& validation, int index) {
    // A missing distance is caught first, so its value is read only when there is one. Zero is
    // refused as well as negative values.
    const auto distance = validation[index].Get<LinearDistance>();
    if (!distance || distance->value <= 0)
        validation.SetBadParameter(index, msg::ValueTooSmall(validation.Text(index)));
}

void ValidateMatchFields(Validation& validation, int source, int target, int pairs) {
    const DataElement* first = validation.Element(source);
    const DataElement* second = validation.Element(target);
    if (first && second && CanonicalPath(first->path) == CanonicalPath(second->path)) {
        // The error goes on the target, and the pairs are not examined, since callers rely on this
        // mark to leave the output undescribed.
        validation.SetBadParameter(target, msg::SameDataAsInput(validation.Text(target), validation.Text(source)));
        return;
    }
    // Untouched pairs, or layers already marked with an error, end the check before anything is
    // decoded.
    if (!validation.IsAltered(pairs) || !validation.Has(pairs) || validation.HasError(source) ||
        validation.HasError(target))
        return;
    const FeatureSource sourceFeatures = validation.DecodeFeatureLayer(source);
    const FeatureSource targetFeatures = validation.DecodeFeatureLayer(target);
    for (const Value& row : validation[pairs].Members()) {
        // A row that is still being filled in, with one field named and the other empty, is no
        // error.
        if (row.Members().size() < 2 || row[0].IsEmpty() || row[1].IsEmpty())
            continue;
        const std::optional<int> a = sourceFeatures.FindField(row[0].Text());
        const std::optional<int> b = targetFeatures.FindField(row[1].Text());
        if (!a || !b) {
            // When both fields are missing, the source field is the one reported, because `a` is
            // tested first.
            validation.SetBadParameter(
                pairs, a ? MissingField(row[1].Text(), targetFeatures.GetFields(), validation.Text(target))
                         : MissingField(row[0].Text(), sourceFeatures.GetFields(), validation.Text(source)));
            return;
        }
        // Types must be identical: an Integer field paired with a Double field is refused,
        // although both hold numbers.
        if (sourceFeatures.GetFields()[*a].type != targetFeatures.GetFields()[*b].type) {
            validation.SetBadParameter(pairs, msg::FieldTypesDiffer(row[0].Text(), row[1].Text()));
            return;
        }
    }
}

conflation::FieldPairs ReadMatchFieldPairs(const ParameterValues& values, const FeatureSource& source,
                                           const FeatureSource& target, int pairs) {
    conflation::FieldPairs positions;
    if (!values.IsAltered(pairs))
        return positions;
    for (const Value& row : values[pairs].Members()) {
        if (row.Members().size() < 2 || row[0].IsEmpty() || row[1].IsEmpty())
            continue;
        const std::optional<int> a = source.FindField(row[0].Text());
        const std::optional<int> b = target.FindField(row[1].Text());
        // Keyed by the source field's position: the rows A-X and then A-Y leave only A-Y, while
        // A-X and B-X are both kept.
        if (a && b)
            positions[*a] = *b;
    }
    return positions;
}

std::optional<TableOutput> CreateMatchTable(Execution& run, int index) {
    // An empty result tells the caller that no table was asked for, which is not a failure.
    if (!run.Has(index))
        return std::nullopt;
    return run.CreateTable(index, {.attributes = AttributeMode::None, .extraFields = conflation::MatchTableFields()});
}

}  // namespace kessaline
