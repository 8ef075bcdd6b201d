/*
 * Compares two feature layers and reports how they differ, in full or in one respect such as
 * shapes or schema. Validation fills the tolerance parameters from the base input's coordinate
 * system and remembers that system, so that a later change of input can be told from a value the
 * user typed. Execute gathers the options, settles whether the given tolerances or the comparer's
 * defaults apply, and runs the one comparison chosen. The results go to the shared base class,
 * which sets the status and writes messages or a report.
 */
#include "host/compare/table_comparer.h"
#include "server/tool_component.h"
#include "tools/interchange/geocompare_base.h"

namespace kessaline {

class GPFeatureGeocompare final : public ToolComponent<GPFeatureGeocompare, GPGeocompareFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPFeatureGeocompare",
        .classId = "01587841-82DF-4340-8730-72A5CE13E759"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Feature Compare",
        .summary = "Compares two feature classes or layers, their shapes, values, schema or coordinate system, and "
                   "reports the differences.",
    };

private:
    // The first two must stay at 0 and 1, because the base class looks up the inputs by those
    // numbers. The run from AttributeTolerances to CompareStatus follows the order in which
    // AddRowCompareEnd adds its five parameters, so a change there has to be made here as well.
    enum Index {
        InBase,
        InTest,
        SortField,
        CompareType,
        IgnoreOptions,
        XYTolerance,
        MTolerance,
        ZTolerance,
        AttributeTolerances,
        OmitField,
        ContinueCompare,
        OutCompareFile,
        CompareStatus
    };
    enum class Type { All, GeometryOnly, AttributesOnly, SchemaOnly, SpatialReferenceOnly };
    // Both the keywords that the parameter offers and the choice that Execute reads come from this
    // table, so the two cannot drift apart.
    static constexpr Keyword<Type> c_types[] = {
        {"ALL", Type::All},
        {"GEOMETRY_ONLY", Type::GeometryOnly},
        {"ATTRIBUTES_ONLY", Type::AttributesOnly},
        {"SCHEMA_ONLY", Type::SchemaOnly},
        {"SPATIAL_REFERENCE_ONLY", Type::SpatialReferenceOnly},
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_base_features", {2167, "Input Base Features"}, DataType::FeatureLayer);
        list.Input("in_test_features", {2168, "Input Test Features"}, DataType::FeatureLayer);
        // A value table of one column, not a plain list, which is why Execute reads it with
        // FirstColumn.
        list.Input("sort_field", {2171, "Sort Field"}, DataType::ValueTable({{{2287, "Sort Field"}, DataType::Text}}))
            .Optional();
        list.Input("compare_type", {2172, "Compare Type"}, DataType::Text).Keywords(c_types).Optional("ALL");
        list.Input("ignore_options", {2173, "Ignore Options"}, DataType::MultiValue(DataType::Text))
            .Keywords("IGNORE_M,IGNORE_Z,IGNORE_POINTID,IGNORE_EXTENSION_PROPERTIES,IGNORE_SUBTYPES,"
                      "IGNORE_RELATIONSHIPCLASSES,IGNORE_REPRESENTATIONCLASSES,IGNORE_FIELDALIAS")
            .Optional();
        list.Input("xy_tolerance", {2179, "XY Tolerance"}, DataType::LinearUnit)
            .Optional()
            .DefaultEnvironment("XYTolerance")
            .DependsOn(InBase)
            .Note("Left unset, it is the base input's coordinate system's, as are the M and Z tolerances that are not "
                  "given beside it; 0 with no M or Z tolerance above 0 compares by the system's tolerances too.");
        list.Input("m_tolerance", {2187, "M Tolerance"}, DataType::Double).Optional("0");
        list.Input("z_tolerance", {2188, "Z Tolerance"}, DataType::Double).Optional("0");
        AddRowCompareEnd(list);
    }

    void Validate(Validation& validation) override {
        // This call also runs the framework's own validation, so the tolerances are filled in only
        // after it.
        ValidateRowCompare(validation, SortField, OmitField);
        UpdateToleranceDefaults(validation);
    }

    /// A tolerance that the user typed stays while the base input keeps its coordinate system; a new system brings
    /// its own tolerances. An XY tolerance left unset takes the system's, and so do M and Z where they are unset too:
    /// an M or Z tolerance given beside it is kept.
    void UpdateToleranceDefaults(Validation& validation) {
        const DataElement* base = validation.Element(InBase);
        if (!base || !base->schema.HasShapes())
            return;
        const GeometryDef& geometry = base->schema.geometry;
        // On the first pass m_reference is empty, so nothing counts as changed and tolerances
        // given before it are kept. The comparison has to come before the next line, which
        // overwrites the remembered system.
        const bool changed = m_reference && !(*m_reference == geometry.spatialReference);
        m_reference = geometry.spatialReference;
        // Once XY has a value and the system is the same, all three tolerances are left alone. An
        // M or Z value cleared later is therefore not filled again until XY is cleared too or the
        // system changes.
        if (!changed && validation.Has(XYTolerance))
            return;
        // Fixed notation with 12 decimals: a tolerance of 0.001 becomes "0.001000000000", never an
        // exponent form.
        const auto text = [](double tolerance) { return Format("{:.12f}", tolerance); };
        const SpatialReference& reference = geometry.spatialReference;
        validation.Set(XYTolerance, text(reference.XY().tolerance));
        // Nothing counts as typed after a change of system, so M and Z are then both replaced.
        // Otherwise a value is kept only if it was altered and is not empty.
        const auto typed = [&](int index) { return !changed && validation.IsAltered(index) && validation.Has(index); };
        // Where the base has no M values the tolerance is set to 0, not to that of its coordinate
        // system; Z below is treated alike.
        if (!typed(MTolerance))
            validation.Set(MTolerance, text(geometry.hasM ? reference.M().tolerance : 0.0));
        if (!typed(ZTolerance))
            validation.Set(ZTolerance, text(geometry.hasZ ? reference.Z().tolerance : 0.0));
    }

    void Execute(Execution& run) override {
        const FeatureSource base = run.DecodeFeatureLayer(InBase);
        const FeatureSource test = run.DecodeFeatureLayer(InTest);
        const Type type = run.Choice(CompareType, c_types);
        compare::TableCompareOptions options{
            .sortFields = FirstColumn(run, SortField),
            .omitFields = run.Texts(OmitField),
            .ignoreOptions = run.Texts(IgnoreOptions),
            .attributeTolerances = FieldTolerances(run, AttributeTolerances),
            .continueCompare = run.Boolean(ContinueCompare),
            .poll = run.Poller(),
        };
        // The distance is read against the base's coordinate system, never the test's. A tolerance
        // left unset becomes 0 here, which the test below treats like a typed 0.
        const double xy = run.Distance(XYTolerance, base.GetSpatialReference()).value_or(0);
        const double m = run.Double(MTolerance).value_or(0), z = run.Double(ZTolerance).value_or(0);
        // Nothing to go by: the comparer takes the tolerances of the base's coordinate system.
        const bool useDefaults = xy < 0 || (xy == 0 && !(m > 0) && !(z > 0));
        // The defaults are taken for all three or for none, with -1 as the sign for them. XY 0, M
        // 0 and Z 0.5 go through as they are, and 0, 0, 0 become -1, -1, -1. A negative XY brings
        // the defaults even if M or Z is above 0.
        options.xyTolerance = useDefaults ? -1 : xy;
        options.mTolerance = useDefaults ? -1 : m;
        options.zTolerance = useDefaults ? -1 : z;
        // This option is not among the keywords that a user can pick. It has to be added before
        // the comparer is built from the options below.
        if (type == Type::GeometryOnly)
            options.ignoreOptions.emplace_back("GEOMETRY_ONLY");
        run.CheckTrackCancel();

        const compare::TableComparer comparer({base.table, base.filter}, {test.table, test.filter}, options);
        compare::CompareResults results;
        // There is no default branch, so a new Type needs its case here; without one the results
        // would stay empty.
        switch (type) {
            case Type::All: comparer.CompareAll(results); break;
            case Type::GeometryOnly: comparer.CompareFeatures(results); break;
            case Type::AttributesOnly: comparer.CompareAttributes(results); break;
            case Type::SchemaOnly: comparer.CompareSchema(results); break;
            case Type::SpatialReferenceOnly: comparer.CompareSpatialReference(results); break;
        }
        ReportCompareResults(run, CompareStatus, results, OutCompareFile);
    }

    // The base input's coordinate system as the last validation saw it, empty until a base with
    // shapes has been seen. It has to outlive a single Validate call, since the next one compares
    // with it.
    std::optional<SpatialReference> m_reference;
};

template struct ClassRecordOf<GPFeatureGeocompare>;

}  // namespace kessaline
