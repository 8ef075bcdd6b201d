#pragma once

#include "host/data/rules/attachments.h"
#include "host/framework/execution.h"
#include "host/framework/parameter.h"
#include "host/framework/validation.h"

namespace kessaline {

/// What the attachment tools share: their input and its attachments, the rows of a match table joined to the input,
/// and the working folder that relative paths start from.
class GPAttachmentFunctionBase {
protected:
    struct AttachmentInput {
        TableSource source;
        /// Asked for, and there.
        std::optional<Attachments> attachments;
    };

    /// A pair of a match row and an input row whose join fields hold the same value.
    struct MatchRow {
        ObjectId input = -1, match = -1;
        /// Of the match row's path or name field.
        Variant value;
        /// The match row's join value; its id when the match table is the input.
        Variant key;
    };

    /// The field types that a join field can have.
    static Domain JoinFieldTypes();
    /// "in_dataset", "in_join_field", "in_match_table" and "in_match_join_field", at 0 to 3.
    static void JoinParameters(ParameterListBuilder& list);

    /// Throws 228 when the parameter names nothing with rows, and, asked for attachments, 1179 when it has none.
    static AttachmentInput OpenDatasetParameter(Execution& run, int index, bool withAttachments);
    /// Whether a layer or view shows only some of its table's rows.
    static bool IsNarrowed(const TableSource& source);
    /// With the input at 0, its join field at 1, the match table at 2 and its join field at 3: when the match table
    /// is the input itself, both join fields are its id field and cannot be changed.
    static void UpdateJoinFieldParameters(Validation& validation);

    /// The rows of the match table paired with those of the input whose join field holds the value of the match join
    /// field, in the order of the match rows; only the rows that each view shows count. A match table that is the
    /// input pairs each row with itself. Throws when the join fields are not given for two tables.
    static void ForEachMatch(Execution& run, const TableSource& input, StringView inputJoinField,
                             const TableSource& match, StringView matchJoinField, StringView valueField,
                             const std::function<void(const MatchRow&)>& visit);

    /// The folder's text with "/" at its end, unless it is empty. A "\" separates, as "/" does.
    static String GetWorkingFolder(const ParameterValues& values, int index);
};

}  // namespace kessaline
