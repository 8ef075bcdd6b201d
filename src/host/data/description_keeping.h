#pragma once

#include <memory>

namespace kessaline {

/// A table that asks a server for its description keeps the description as it is now for as long as the result of
/// `KeepDescription` is held: opening the table again meanwhile gives it as described, rather than asking anew. Its
/// rows, and the state of the version that they are of, are read afresh as ever, and its own changes to its schema are
/// described again at once.
class DescriptionKeeping {
public:
    virtual std::shared_ptr<const void> KeepDescription() = 0;

protected:
    ~DescriptionKeeping() = default;
};

}  // namespace kessaline
