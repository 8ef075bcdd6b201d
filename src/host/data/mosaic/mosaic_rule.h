#pragma once

// Mosaic methods, by the keywords that tools offer ("CLOSEST_TO_CENTER") and by the names that mosaic datasets store
// ("Center"), and the rule by which a layer of a mosaic dataset orders and combines its items.

#include <optional>

#include "platform/string.h"

namespace kessaline {

/// The stored name of a keyword, in any case; any other text comes back as it is, so that a stored name stays one.
String MosaicMethodKeywordToName(StringView keyword);
/// The keyword of a stored name, in any case; any other text comes back as it is.
String MosaicMethodNameToKeyword(StringView name);

/// The code that a mosaic dataset stores for an operator keyword (FIRST 1 ... SUM 7), in any case; none for another.
std::optional<int> MosaicOperatorCode(StringView keyword);
/// The keyword of a stored operator code; none for another number.
std::optional<StringView> MosaicOperatorKeyword(int64_t code);

/// How a layer of a mosaic dataset orders and combines the items that cover a cell, in place of the dataset's own
/// defaults.
struct MosaicRule {
    /// A stored name, such as "Center".
    String method;
    /// Of LockRaster: the ids of the items shown, in order, separated by commas or blanks.
    String lockRasterIds;
    /// Of ByAttribute: the field whose values order the items, the value that they are ordered by their distance
    /// from (none orders them by value), and whether the nearest come first.
    String orderField, orderBase;
    /// A keyword such as "FIRST".
    String mosaicOperator;
    bool sortAscending = true;

    /// The rule as a layer stores it: six elements, one after the other, each text escaped.
    String ToXml() const;
    /// Throws where the text is no such fragment.
    static MosaicRule FromXml(StringView xml);

    bool operator==(const MosaicRule&) const = default;
};

}  // namespace kessaline
