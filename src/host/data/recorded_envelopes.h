#pragma once

#include <functional>
#include <optional>

#include "host/data/row.h"

namespace kessaline {

/// The capability of a feature class that stores an envelope beside each shape. Searches by extent trust it, so they
/// miss a shape whose envelope is wrong. Writing a shape records its envelope anew.
class RecordedEnvelopes {
public:
    /// Gives the envelope that is stored with a row whose shape has been read, if there is one.
    using Lookup = std::function<std::optional<WKSEnvelope>(ObjectId)>;

    /// Null when this table cannot tell. The lookup must not outlive the table.
    virtual Lookup OpenRecordedEnvelopes() const = 0;

protected:
    ~RecordedEnvelopes() = default;
};

}  // namespace kessaline
