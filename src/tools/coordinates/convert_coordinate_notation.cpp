/*
 * Converts places between coordinate notations and writes them as points with attributes.
 * PointReader turns a row into a point in the input system, from one field, two fields or the
 * row's shape. Execute projects that point into the output system, writes its notation there and
 * inserts a feature. A row whose conversion yields no values counts as failed; it is logged, and
 * either left out or written without notation. Validate fits the fields and formats on offer to
 * the chosen input layout.
 */
#include "host/geometry/geodesy/geodetic_frame.h"
#include "server/tool_component.h"
#include "tools/coordinates/coordinate_systems.h"
#include "tools/coordinates/failed_rows.h"
#include "tools/coordinates/messages.h"
#include "tools/coordinates/notation_format.h"

namespace kessaline {
namespace {

using Layout = NotationFormat::Layout;

/// Finds the point that a row of the input describes.
class PointReader {
public:
    // The initializers depend on the order in which the members are declared: m_reference is
    // worked out from m_format, and m_frame from m_reference. The parameter format has been moved
    // from by then, so ReferenceOf must be given the member.
    PointReader(const TableSource& table, NotationFormat format, StringView xField, StringView yField,
                const SpatialReference& given)
        : m_format(std::move(format)), m_reference(ReferenceOf(table, m_format, given)), m_frame(m_reference) {
        // The field indexes stay 0 for shapes, as Read returns before it uses them.
        if (m_format.layout == Layout::Shape)
            return;
        m_xField = table.FieldIndex(xField);
        // Equal indexes are the sign by which Read knows that one field holds the whole place.
        m_yField = m_format.layout == Layout::OneField ? m_xField : table.FieldIndex(yField);
    }

    const SpatialReference& GetSpatialReference() const { return m_reference; }

    /// Empty when the row describes none.
    Geometry Read(const Row& row) const {
        if (m_format.layout == Layout::Shape)
            return row.shape;
        const String x = row[m_xField].ToText();
        // Latitude goes first: a y of 34.5 and an x of -117.25 become "34.5,-117.25". With one
        // field its text is parsed as it is.
        const String text = m_yField == m_xField ? x : Format("{},{}", row[m_yField].ToText(), x);
        const auto place = ParseNotation(text, m_format.notation, m_reference.GetEllipsoid());
        // Two steps can fail, the parsing of the text and the projection of the place. Either one
        // ends in an empty geometry, not in an error, so one bad row does not stop the run.
        const auto point = place ? m_frame.FromPlace(*place) : std::nullopt;
        return point ? Geometry::Point(*point) : Geometry();
    }

private:
    /// A text names a place on the datum of the given system, whatever its projection; a shape has its own system.
    static SpatialReference ReferenceOf(const TableSource& table, const NotationFormat& format,
                                        const SpatialReference& given) {
        if (format.layout != Layout::Shape)
            return given.GeographicBase();
        if (table.ShapeType() != GeometryType::Point)
            throw Error(msg::InvalidShapeType(
                Format("The format SHAPE needs single points, which {} does not hold.", table.text)));
        // Shapes whose own system is unknown are taken to lie in the given one.
        return table.GetSpatialReference().IsUnknown() ? given : table.GetSpatialReference();
    }

    NotationFormat m_format;
    SpatialReference m_reference;
    GeodeticFrame m_frame;
    int m_xField = 0, m_yField = 0;
};

// Tries the base name, then base_1 up to base_99, and throws when all 100 are taken.
String UniqueNotationFieldName(const String& base, const Fields& fields) {
    constexpr int c_candidates = 100;
    for (int number = 0; number < c_candidates; ++number) {
        const String name = number == 0 ? base : Format("{}_{}", base, number);
        if (!fields.Contains(name))
            return name;
    }
    throw Error(msg::NoUniqueFieldName(base));
}

}  // namespace

class GPConvertCoordinateNotation final : public ToolComponent<GPConvertCoordinateNotation> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConvertCoordinateNotation",
        .classId = "7BEBBA6F-78F6-4F0B-BE58-4EC8DA7E5475"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Convert Coordinate Notation",
        .summary = "Reads places written in one notation, such as degrees, UTM or MGRS, and writes them as points with "
                   "their text in another.",
    };

private:
    // The order must match that in which ParameterInfo adds the parameters, because they are
    // looked up by these numbers.
    enum Index {
        InTable,
        OutFeatureClass,
        XField,
        YField,
        InFormat,
        OutFormat,
        IdField,
        OutSystem,
        InSystem,
        ExcludeInvalid
    };

    // The formats that can be both read and written. SHAPE is added for input only, and DD_NUMERIC
    // is listed for output only.
    static constexpr StringView c_textFormats =
        "DD_1,DD_2,DDM_1,DDM_2,DMS_1,DMS_2,GARS,GEOREF,UTM_BANDS,UTM_ZONES,USNG,MGRS";

    /// A row that failed has no values.
    struct Conversion {
        Geometry point;
        std::vector<Variant> values;
    };

    static Domain InputFormats(bool withShapes) {
        return Domain::Keywords(Format("{}{}", c_textFormats, withShapes ? ",SHAPE" : ""));
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        const Domain types = Domain::FieldTypes({Single, Double, SmallInteger, Integer, Text});
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Output("out_featureclass", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("x_field", {5434, "X Field (Longitude)"}, DataType::Field).DependsOn(InTable).Within(types);
        list.Input("y_field", {5435, "Y Field (Latitude)"}, DataType::Field).DependsOn(InTable).Within(types);
        list.Input("input_coordinate_format", {5436, "Input Coordinate Format"}, DataType::Text)
            .Within(InputFormats(true))
            .Default("DD_2");
        list.Input("output_coordinate_format", {5437, "Output Coordinate Format"}, DataType::Text)
            .Keywords("DD_1,DD_2,DD_NUMERIC,DDM_1,DDM_2,DMS_1,DMS_2,GARS,GEOREF,UTM_BANDS,UTM_ZONES,USNG,MGRS")
            .Default("DD_2");
        list.Input("id_field", {5446, "ID"}, DataType::Field).Optional().DependsOn(InTable).Within(types).Disabled();
        list.Input("spatial_reference", {2780, "Output Coordinate System"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Input("in_coor_system", {5011, "Input Coordinate System"}, DataType::CoordinateSystem).Optional();
        list.Input("exclude_invalid_records", {31250, "Exclude records with invalid notation"}, DataType::Boolean)
            .Within(Domain::Coded({{"EXCLUDE_INVALID", "true"}, {"INCLUDE_INVALID", "false"}}))
            .Default("INCLUDE_INVALID");
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InTable);
        // SHAPE is offered only when the input has shapes to read.
        if (validation.Element(InTable))
            validation.SetDomain(InFormat, InputFormats(validation.ShapeType(InTable) != GeometryType::Null));
        const Layout layout = NotationFormat::Of(validation.Text(InFormat)).layout;
        FitParametersTo(layout, validation);
        ProposeSystemOfInput(validation, InSystem, InTable);
        ReplaceUnknownSystem(validation, OutSystem);
        ReplaceUnknownSystem(validation, InSystem);

        // The messages cleared below are those that this call may leave, so the clearing has to
        // follow it. Short forms of a format name are not among the listed keywords but are
        // accepted, and with one field the Y field is disabled and needs no message.
        validation.InternalValidate();
        for (int format : {InFormat, OutFormat}) {
            if (NotationFormat::IsShortForm(validation.Text(format)))
                validation.ClearMessage(format);
        }
        if (layout == Layout::OneField)
            validation.ClearMessage(YField);
        const bool needsTwoFields =
            layout == Layout::TwoFields && !NotationFormat::IsShortForm(validation.Text(InFormat));
        // Two coordinates cannot come from one field. Short forms are exempt from this check.
        if (needsTwoFields && validation.Has(XField) && EqualsNoCase(validation.Text(XField), validation.Text(YField)))
            validation.SetBadParameter(YField, msg::SameCoordinateFields());
        // The output is described only once the parameters are free of errors.
        if (!validation.HasError())
            validation.PopulateOutputDataElement(
                OutFeatureClass, InTable,
                {.shapeType = GeometryType::Point, .spatialReference = SystemOf(validation, OutSystem)});
    }

    static void FitParametersTo(Layout layout, Validation& validation) {
        const bool readsShapes = layout == Layout::Shape;
        validation.SetDomain(
            InTable, readsShapes ? Domain::ShapeTypes({GeometryType::Point, GeometryType::Multipoint}) : Domain());
        validation.EnableParameter(XField, !readsShapes);
        validation.EnableParameter(YField, !readsShapes && layout != Layout::OneField);
        // X is emptied before Y copies it, so that for shapes both end up empty. With one field Y
        // repeats X, and PointReader takes its single index from X.
        if (readsShapes)
            validation.Set(XField, "");
        if (readsShapes || layout == Layout::OneField)
            validation.Set(YField, String(validation.Text(XField)));
    }

    void Execute(Execution& run) override {
        const TableSource table = run.DecodeTableView(InTable);
        const NotationFormat format = NotationFormat::Of(run.Text(OutFormat));
        // The output falls back to WGS 84, and an input system that is not given falls back to the
        // output's.
        const SpatialReference wanted =
            run.Has(OutSystem) ? SystemOf(run, OutSystem) : SpatialReference::FromEpsg(4326);
        const PointReader reader(table, NotationFormat::Of(run.Text(InFormat)), run.Text(XField), run.Text(YField),
                                 run.Has(InSystem) ? SystemOf(run, InSystem) : wanted);
        const Fields extras = ExtraFields(table, format);
        FeatureOutput output = OnFailure(msg::CannotCreateFeatureClass(run.Path(OutFeatureClass)), [&] {
            return run.CreateFeatureClass(OutFeatureClass, {.like = {table},
                                                            .shapeType = GeometryType::Point,
                                                            .extraFields = extras,
                                                            .extraFieldsReplace = false,
                                                            .spatialReference = wanted,
                                                            .idName = "OID"});
        });
        // Asked of the created feature class, not taken from the wanted system, so that points and
        // notation agree with what the output reports.
        const SpatialReference reference = output.GetSpatialReference();
        const Projector projector = run.ProjectorBetween(reader.GetSpatialReference(), reference);
        const GeodeticFrame frame(reference);
        const bool hasIds = table.GetFields().Find(FieldType::Oid).has_value();

        FailedRows failed;
        // The work is split in two: the first function converts a row and leaves shared state
        // unchanged, while the second alone adds to the failures and the output. Keep changes to
        // either of those in the second.
        run.Transform(
            table,
            [&](const Row& row) {
                Conversion result{reader.Read(row)};
                projector.Project(result.point);
                // The point may be empty, from the reader or after projection, so this is tested
                // before its first coordinate is taken.
                if (const auto place = result.point.IsEmpty() ? std::nullopt : frame.ToPlace(result.point.XY()[0]))
                    result.values = format.Write(*place, reference.GetEllipsoid());
                return result;
            },
            [&](const Row& row, Conversion& result) {
                // Empty values mark the failure, whichever step caused it. The row is recorded
                // even when it is then left out of the output.
                if (result.values.empty())
                    failed.Add(row.oid);
                if (result.values.empty() && run.Boolean(ExcludeInvalid))
                    return;
                output.CopyAttributes(row);
                // Value i belongs to extra field i, as ExtraFields puts the notation's fields
                // first. A failed row has no values, so the loop leaves its notation fields unset.
                for (int i = 0; i < std::ssize(result.values); ++i)
                    output.Set(output.ExtraPosition(i), std::move(result.values[i]));
                // ExtraFields appends the id field last and under the same condition as hasIds,
                // which makes back() the right field. With two notation fields it is the third.
                if (hasIds)
                    output.Set(extras.back(), row.oid);
                output.Insert(std::move(result.point));
            });
        if (failed.Count() > 0)
            run.Warn(msg::RowsNotConverted(failed.Count()).With(failed.WriteLog(run, c_info.Name()).value_or("")));
        output.Commit();
    }

    /// The notation's fields, then that of the input's ids if it has any.
    static Fields ExtraFields(const TableSource& table, const NotationFormat& format) {
        Fields extras = format.OutputFields();
        if (table.GetFields().Find(FieldType::Oid))
            extras.push_back({.name = "ORIG_OID", .type = FieldType::Integer});
        // Only names of the input's own fields are avoided: if the input already has an ORIG_OID,
        // the new field becomes ORIG_OID_1.
        for (Field& field : extras)
            field.name = UniqueNotationFieldName(field.name, table.GetFields());
        return extras;
    }
};

template struct ClassRecordOf<GPConvertCoordinateNotation>;

}  // namespace kessaline
