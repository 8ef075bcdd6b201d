#pragma once

#include "host/framework/function_base.h"
#include "host/geometry/geodesy/geodetic_frame.h"

namespace kessaline {

/// The base of the tools that draw one geodetic line from the numbers in each row of a table. Their first parameters
/// are the table and the output, and their last the id field and the spatial reference.
class TableToLines : public GPFunctionBase {
protected:
    enum CommonIndex { InTable, OutFeatureClass, FirstOwnIndex };

    /// What a tool draws with. `step` is the distance between the vertices of a line, in meters.
    struct Canvas {
        GeodeticFrame frame;
        double step = 0;
    };
    /// Gets the row's numbers in the order of the tool's field parameters, 0 for a field that was not given.
    /// Returns an empty shape when they describe no line. It runs on any thread.
    using Draw = std::function<Geometry(const Canvas& canvas, std::span<const double> numbers)>;

    virtual void AddOwnParameters(ParameterListBuilder& list) const = 0;
    virtual Draw PrepareDrawing(const Execution& run) const = 0;
    virtual void OnFailedRow(Execution&, ObjectId) const {}

    static ParameterBuilder AddNumberField(ParameterListBuilder& list, StringView name, Label label);
    /// These keywords can also be given by their codes; each has its reader below.
    static void AddDistanceUnits(ParameterListBuilder& list);
    static ParameterBuilder AddAngleUnits(ParameterListBuilder& list, StringView name, Label label);
    static void AddLineType(ParameterListBuilder& list);

    /// Meters, and degrees, in the chosen unit.
    static double GetDistanceFactor(const Execution& run, int index);
    static double GetAzimuthFactor(const Execution& run, int index);
    static GeodeticType GetLineType(const Execution& run, int index);

private:
    void ParameterInfo(ParameterListBuilder& list) const final;
    void Validate(Validation& validation) final;
    void Execute(Execution& run) final;
};

}  // namespace kessaline
