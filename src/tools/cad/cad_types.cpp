/*
 * Checks drawing parameters by adding a test of three file extensions to the host's dataset check,
 * and searches a list of drawings for the first usable coordinate system.
 */
#include "tools/cad/cad_types.h"

#include "host/data/cad/cad_workspace.h"
#include "host/data/catalog.h"
#include "host/data/files/file.h"
#include "host/framework/dataset_types.h"
#include "host/framework/value.h"
#include "platform/error.h"

namespace kessaline {

const DataType& CadDrawingType() {
    static const DataType base =
        MakeDatasetType("CAD drawing", {.kinds = {&DatasetKind::CadDrawing, &DatasetKind::File}, .layers = false});
    // The lambdas use base without capturing it, which works because it is static. Its message
    // goes first, so the extension is tested once the dataset check has passed.
    static const DataType type(
        "CAD drawing", [](const String& text, const ValueContext& context) { return base.Read(text, context); },
        [](const Value& value, const ValueContext& context) -> std::optional<Message> {
            if (auto message = base.Check(value, context))
                return message;
            const String extension = ToLower(GPCatalogPath(value.Text()).GetExtension());
            if (extension != "dxf" && extension != "dwg" && extension != "dgn")
                return Message{0, Format("{} is no drawing: give a .dxf, .dwg or .dgn file.", value.Text())};
            return std::nullopt;
        });
    return type;
}

std::optional<SpatialReference> FirstKnownReference(const StringArray& drawings) {
    for (const String& drawing : drawings) {
        // An Error from one drawing is swallowed so that the next can still answer. An empty list,
        // or one with no known system, ends in nullopt.
        try {
            // A drawing named by its file is not read for its classes, only for what says its system.
            SpatialReference reference = IsRegularFile(drawing.c_str())
                                             ? cad::DrawingReference(drawing.c_str())
                                             : OpenTable(drawing + "/Point")->GetSpatialReference();
            if (!reference.IsUnknown())
                return reference;
        } catch (const Error&) {
        }
    }
    return std::nullopt;
}

}  // namespace kessaline
