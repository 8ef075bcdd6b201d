/*
 * Does the work shared by the tools that draw one shape for each table row. The derived tool puts
 * its own parameters between the common ones and supplies a drawing function; Execute collects the
 * numbers of its fields, draws in the given spatial reference, projects the shape into the
 * output's system and inserts it with the values of the chosen fields. Validate and Execute both
 * describe the output through LinesFrom, so the schema announced beforehand follows the same rules
 * as the one created. Rows that give no shape are skipped and logged.
 */
#include "tools/coordinates/table_to_lines.h"

#include <numbers>

#include "server/messages.h"
#include "tools/coordinates/coordinate_systems.h"
#include "tools/coordinates/failed_rows.h"
#include "tools/coordinates/messages.h"

namespace kessaline {
namespace {

template <class Meaning>
struct CodedKeyword {
    StringView name, code;
    Meaning meaning;
};

// The meaning is the length of one unit in meters.
constexpr CodedKeyword<double> c_distanceUnits[] = {
    {"METERS", "9001", 1},       {"KILOMETERS", "9036", 1000},
    {"MILES", "9093", 1609.344}, {"NAUTICAL_MILES", "9030", 1852},
    {"FEET", "9002", 0.3048},    {"US_SURVEY_FEET", "9003", 1200.0 / 3937},
};
// The meaning is the number of degrees in one unit: 200 GRADS times 0.9 make 180.
constexpr CodedKeyword<double> c_angleUnits[] = {{"DEGREES", "9102", 1},
                                                 {"MILS", "9114", 0.05625},
                                                 {"RADS", "9101", 180 / std::numbers::pi},
                                                 {"GRADS", "9105", 0.9}};
constexpr CodedKeyword<GeodeticType> c_lineTypes[] = {
    {"GEODESIC", "0", GeodeticType::Geodesic},
    {"GREAT_CIRCLE", "2", GeodeticType::GreatElliptic},
    {"RHUMB_LINE", "1", GeodeticType::Loxodrome},
    {"NORMAL_SECTION", "3", GeodeticType::NormalSection},
};

Domain DomainOf(const auto& keywords) {
    std::vector<Domain::Code> codes;
    for (const auto& keyword : keywords)
        codes.push_back({String(keyword.name), String(keyword.code)});
    return Domain::Coded(std::move(codes));
}

// Compares names only. A name that is not in the list gets the meaning of the first entry, so each
// list has to keep its default first: METERS, DEGREES, GEODESIC.
auto MeaningOf(const auto& keywords, StringView name) {
    const auto found = std::ranges::find_if(keywords, [&](const auto& keyword) { return keyword.name == name; });
    return (found == std::end(keywords) ? keywords[0] : *found).meaning;
}

// The number of parameters differs from tool to tool, so the position is counted from the end,
// where ParameterInfo puts the spatial reference.
int SpatialReferenceIndex(const ParameterValues& values) {
    return static_cast<int>(values.Parameters().size()) - 1;
}

/// The position in the table of each field parameter's field, the id field last; none where no field was given.
std::vector<std::optional<int>> ChosenFields(const ParameterValues& values, const TableSource& table) {
    std::vector<std::optional<int>> positions;
    for (const Parameter& parameter : values.Parameters()) {
        // Going by the type finds the fields of any derived tool without knowing its indexes. A
        // parameter left empty still takes a place, which keeps the later numbers at their
        // expected positions.
        if (parameter.dataType.Name() == DataType::Field.Name())
            positions.push_back(parameter.value.IsEmpty() ? std::nullopt
                                                          : std::optional(table.FieldIndex(parameter.value.Text())));
    }
    return positions;
}

/// Each chosen field once, in the table's order.
std::vector<int> CopiedFields(const ParameterValues& values, const TableSource& table) {
    // One field may serve two parameters, for example as a coordinate and as the id, and must not
    // be listed twice in the output.
    std::set<int> positions;
    for (std::optional<int> position : ChosenFields(values, table)) {
        if (position)
            positions.insert(*position);
    }
    return {positions.begin(), positions.end()};
}

OutputSpec LinesFrom(const ParameterValues& values, const TableSource& table) {
    OutputSpec spec{.like = {table},
                    .attributes = AttributeMode::Listed,
                    .shapeType = GeometryType::Polyline,
                    .spatialReference = SystemOf(values, SpatialReferenceIndex(values)),
                    .hasZ = false,
                    .hasM = false,
                    .idName = "OID"};
    for (int position : CopiedFields(values, table))
        spec.listedFields.push_back(table.fieldInfo.Of(table.GetFields()[position].name).newName);
    return spec;
}

std::optional<std::vector<double>> NumbersOf(const Row& row, std::span<const std::optional<int>> fields) {
    std::vector<double> numbers;
    for (std::optional<int> field : fields) {
        numbers.push_back(field ? row[*field].ToDouble().value_or(c_nan) : 0);
        if (!std::isfinite(numbers.back()))
            return std::nullopt;
    }
    return numbers;
}

}  // namespace

ParameterBuilder TableToLines::AddNumberField(ParameterListBuilder& list, StringView name, Label label) {
    using enum FieldType;
    return list.Input(name, label, DataType::Field)
        .DependsOn(InTable)
        .FieldTypes({Single, Double, SmallInteger, Integer});
}

void TableToLines::AddDistanceUnits(ParameterListBuilder& list) {
    list.Input("distance_units", {5443, "Distance Units"}, DataType::Text)
        .Within(DomainOf(c_distanceUnits))
        .Default("METERS");
}

ParameterBuilder TableToLines::AddAngleUnits(ParameterListBuilder& list, StringView name, Label label) {
    return list.Input(name, label, DataType::Text).Within(DomainOf(c_angleUnits)).Default("DEGREES");
}

void TableToLines::AddLineType(ParameterListBuilder& list) {
    list.Input("line_type", {5451, "Line Type"}, DataType::Text).Within(DomainOf(c_lineTypes)).Optional("GEODESIC");
}

double TableToLines::GetDistanceFactor(const Execution& run, int index) {
    return MeaningOf(c_distanceUnits, run.Text(index));
}

double TableToLines::GetAzimuthFactor(const Execution& run, int index) {
    return MeaningOf(c_angleUnits, run.Text(index));
}

GeodeticType TableToLines::GetLineType(const Execution& run, int index) {
    return MeaningOf(c_lineTypes, run.Text(index));
}

// The order matters. The first two parameters must match CommonIndex, the id field must follow the
// tool's own fields because Execute drops the last chosen field from the numbers, and the spatial
// reference must end the list for SpatialReferenceIndex.
void TableToLines::ParameterInfo(ParameterListBuilder& list) const {
    using enum FieldType;
    list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
    list.Output("out_featureclass", {2742, "Output Feature Class"}, DataType::FeatureClass);
    AddOwnParameters(list);
    list.Input("id_field", {5446, "ID"}, DataType::Field)
        .Optional()
        .DependsOn(InTable)
        .FieldTypes({Single, Double, SmallInteger, Integer, Text});
    list.Input("spatial_reference", {2060, "Spatial Reference"}, DataType::CoordinateSystem).Optional();
}

void TableToLines::Validate(Validation& validation) {
    validation.GenerateDefaultOutputPath(OutFeatureClass, InTable);
    // The spatial reference is dealt with before LinesFrom takes the output's system from it.
    ProposeSystemOfInput(validation, SpatialReferenceIndex(validation), InTable);
    ReplaceUnknownSystem(validation, SpatialReferenceIndex(validation));
    // LinesFrom looks fields up in the decoded table, so it waits until the parameters have been
    // accepted.
    if (validation.InternalValidate())
        validation.PopulateOutputDataElement(OutFeatureClass, {},
                                             LinesFrom(validation, validation.DecodeTableView(InTable)));
}

void TableToLines::Execute(Execution& run) {
    const TableSource table = run.DecodeTableView(InTable);
    std::vector<std::optional<int>> numberFields = ChosenFields(run, table);
    // The last entry is the id field, which is copied as an attribute but is not a number to draw
    // with and may even be text.
    numberFields.pop_back();
    const SpatialReference reference = SystemOf(run, SpatialReferenceIndex(run));
    // Thrown before the output is created, so a system that does not fit leaves no new feature
    // class behind.
    if (!reference.IsOnTheEarth())
        throw Error(msg::InvalidSpatialReference(reference.Name()));

    constexpr double c_unitsPerStep = 1000;
    // For a projected system the step is 1000 of its units: at 0.3048 meters per unit that is
    // 304.8 meters. For other systems it is 1000 meters.
    const Canvas canvas{GeodeticFrame(reference),
                        c_unitsPerStep * (reference.IsProjected() ? reference.MetersPerUnit() : 1)};
    const Draw draw = PrepareDrawing(run);
    FeatureOutput output = OnFailure(msg::CannotCreateFeatureClass(run.Path(OutFeatureClass)),
                                     [&] { return run.CreateFeatureClass(OutFeatureClass, LinesFrom(run, table)); });
    // A feature dataset gives the output its own system.
    const Projector projector = run.ProjectorBetween(reference, output.GetSpatialReference());

    FailedRows failed;
    // The first function draws and may run on any thread, so it only reads what it shares with
    // other rows. The log of failed rows and the output are touched in the second function alone.
    run.Transform(
        table.Only(CopiedFields(run, table)),
        [&](const Row& row) {
            const auto numbers = NumbersOf(row, numberFields);
            Geometry line = numbers ? draw(canvas, *numbers) : Geometry();
            projector.Project(line);
            return line;
        },
        [&](const Row& row, Geometry& line) {
            // Tested after the projection, so a shape that was lost there counts as failed just
            // like one that was never drawn.
            if (line.IsEmpty()) {
                failed.Add(row.oid);
                return OnFailedRow(run, row.oid);
            }
            output.CopyAttributes(row);
            output.Insert(std::move(line));
        });

    // Failed rows lead to a warning at most, and the lines that could be drawn are still
    // committed.
    if (const auto log = failed.Count() > 0 ? failed.WriteLog(run, Info().Name()) : std::nullopt)
        run.Warn(Format("Check file {} for errors", *log));
    output.Commit();
}

}  // namespace kessaline
