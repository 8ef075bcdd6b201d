/*
 * Holds the steps that tools working with displacement links share: reading line features as
 * from-to pairs, writing those pairs with their residuals, reporting the RMSE, and refusing
 * unsuitable inputs. The three lists in Links run in parallel, and WriteLinkTable relies on their
 * order to match each link with its residual.
 */
#include "tools/conflation/links.h"

#include "host/data/catalog.h"
#include "tools/conflation/messages.h"

namespace kessaline {
namespace {

const Field c_origFid{.name = "Orig_FID", .type = FieldType::Integer};

Field Coordinate(StringView name) {
    return {.name = String(name), .type = FieldType::Double, .scale = 10};
}

}  // namespace

Links ReadLinks(Execution& run, const FeatureSource& lines, const SpatialReference* into) {
    Links links;
    for (const Feature& line : run.Read((into ? lines.OnlyShapes().ProjectedTo(*into) : lines.OnlyShapes()).Usable())) {
        if (line.shape.IsEmpty())
            continue;
        // Inner vertices play no part: a line of five points gives a link from the first to the
        // fifth. The empty test above is what makes front and back valid.
        const std::span<const WKSPoint> points = line.shape.XY();
        links.from.push_back(points.front());
        links.to.push_back(points.back());
        links.ids.push_back(line.oid);
    }
    return links;
}

OutputSpec LinkTableSpec() {
    return {.extraFields = {c_origFid, Coordinate("X_Source"), Coordinate("Y_Source"), Coordinate("X_Destination"),
                            Coordinate("Y_Destination"), Coordinate("Residual_Error")}};
}

void WriteLinkTable(TableOutput& table, const Links& links, const TransformMethod& method) {
    for (size_t i = 0; i < links.Size(); ++i) {
        // Residuals are looked up by link number, so the method must have been defined from these
        // links in this order. A link without a residual gets 0.
        const double values[] = {links.from[i].x, links.from[i].y, links.to[i].x, links.to[i].y,
                                 method.Residual(i).value_or(0)};
        // Positions follow the field order of LinkTableSpec: 0 is the id, and 1 to 5 take
        // values[0] to values[4]. Reordering the fields there means reordering the array here.
        table.Set(table.ExtraPosition(0), links.ids[i]);
        for (int extra = 1; extra <= 5; ++extra)
            table.Set(table.ExtraPosition(extra), values[extra - 1]);
        table.Insert();
    }
}

void ReportRmseOf(Execution& run, int parameter, const std::function<std::optional<double>()>& work) {
    // Read before the work starts, because report overwrites the same parameter.
    const double prior = run.Double(parameter).value_or(0);
    const auto report = [&](double rmse) {
        run.Set(parameter, NumberText(rmse));
        run.Inform(msg::RootMeanSquareError(Format("{:f}", rmse)));
    };
    try {
        report(work().value_or(prior));
    } catch (...) {
        // The earlier value is reported before the bare throw passes the original exception on
        // unchanged.
        report(prior);
        throw;
    }
}

void CheckNotTheInput(Validation& validation, int links, int input) {
    const DataElement* first = validation.Element(input);
    const DataElement* second = validation.Element(links);
    // Canonical paths are compared, so two spellings of one path count as the same data. A
    // parameter without an element is not marked.
    if (first && second && CanonicalPath(first->path) == CanonicalPath(second->path))
        validation.SetBadParameter(links, msg::SameDataAsInput(validation.Text(links), validation.Text(input)));
}

void CheckSameDatum(const FeatureSource& input, const FeatureSource& other) {
    const SpatialReference &first = input.GetSpatialReference(), &second = other.GetSpatialReference();
    // An unknown system on either side passes, as there is no datum to compare.
    if (!first.IsUnknown() && !second.IsUnknown() && !first.SameDatum(second))
        throw Error(msg::DatumsDiffer(other.text, input.text));
}

}  // namespace kessaline
