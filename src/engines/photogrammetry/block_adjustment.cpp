/*
 * Translates between adjustment models and their keywords, and hands the adjustment itself to the
 * library behind `Photogrammetry()`.
 */
#include "engines/photogrammetry/block_adjustment.h"

#include "engines/photogrammetry/kernels.h"

namespace kessaline {

StringView KeywordOf(AdjustmentModel model) {
    switch (model) {
        case AdjustmentModel::Shift: return "POLYORDER0";
        case AdjustmentModel::Affine: return "POLYORDER1";
        case AdjustmentModel::Frame: return "Frame";
        case AdjustmentModel::Rpc: return "RPC";
    }
    return {};
}

std::optional<AdjustmentModel> AdjustmentModelOf(StringView keyword) {
    // A new model must be added to this list as well as to `KeywordOf`, or its keyword is not
    // recognised. Case and surrounding blanks do not matter: " rpc " gives Rpc.
    for (AdjustmentModel model :
         {AdjustmentModel::Shift, AdjustmentModel::Affine, AdjustmentModel::Frame, AdjustmentModel::Rpc})
        if (EqualsNoCase(Trim(keyword), KeywordOf(model)))
            return model;
    return std::nullopt;
}

AdjustmentSolution AdjustBlock(std::span<const AdjustmentObservation> observations, const AdjustmentSettings& settings,
                               const Poll& poll) {
    return Photogrammetry().AdjustBlock(observations, settings, poll);
}

}  // namespace kessaline
