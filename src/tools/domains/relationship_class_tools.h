#pragma once

#include "host/data/table_writer.h"
#include "host/framework/execution.h"
#include "host/framework/parameter.h"
#include "host/framework/validation.h"

/// What Create Relationship Class and Table To Relationship Class share: the first eight parameters and the four keys,
/// the labels, output and key lists that validation derives, and the creation.
namespace kessaline {

struct RelationshipKeyParameters {
    int originPrimary, originForeign, destinationPrimary, destinationForeign;
};

class RelationshipClassTool {
protected:
    enum Common { OriginTable, DestinationTable, OutClass, Type, ForwardLabel, BackwardLabel, Direction, Cardinality_ };

    /// Parameters 0 to 7.
    static void CommonParameters(ParameterListBuilder& list, bool fromTable);
    static void KeyParameters(ParameterListBuilder& list, const RelationshipKeyParameters& keys, bool allRequired);

    /// The labels and the output that follow the tables, and the list of the origin primary key. Returns the fields
    /// of the destination that can be keys, if it is a table.
    static std::optional<Fields> DeriveFromTables(Validation& validation, const RelationshipKeyParameters& keys,
                                                  bool keepsQualifiedName);
    /// After the standard validation: 139 for tables of two workspaces, 177 for an output in a third.
    static void CheckWorkspaces(Validation& validation);

    /// The fields of a table that can be keys, of one type or of every type that can.
    static Fields KeyFields(const Fields& fields, std::optional<FieldType> like = std::nullopt);
    static void OfferKeys(Validation& validation, int index, const std::optional<Fields>& fields);

    /// Reads the common parameters and the keys into a new class, in the workspace of the origin.
    static RelationshipClass ReadClass(Execution& run, const RelationshipKeyParameters& keys);
    /// Replaces a class of the same name only when the new one, with the rows that `fill` writes, has been made.
    static void CreateClass(Execution& run, const RelationshipClass& relation,
                            const std::function<void(TableWriter&)>& fill = {});
};

}  // namespace kessaline
