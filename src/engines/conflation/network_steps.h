#pragma once

#include "engines/conflation/feature_record.h"
#include "host/framework/execution.h"

/// Small steps that the passes of a feature network share.
namespace kessaline::conflation {

inline void Tick(Execution* run) {
    if (run)
        run->Tick();
}

/// The square of half-side `distance` about the point.
inline WKSEnvelope Around(WKSPoint point, double distance) {
    return WKSEnvelope{point.x, point.y, point.x, point.y}.Expanded(distance);
}

/// The sum of the turns computed for the record.
inline double TotalTurning(const FeatureRecord& record) {
    return std::accumulate(record.turns.begin(), record.turns.end(), 0.0);
}

}  // namespace kessaline::conflation
