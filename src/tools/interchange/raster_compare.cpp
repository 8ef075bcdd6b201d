/*
 * Compares a base and a test raster, raster catalog or mosaic dataset and reports the differences.
 * The compare type steers the work: it picks the properties that can be ignored, the checks made
 * on the inputs and the comparison that runs. Validation narrows the choices and flags inputs of
 * the wrong kind. Execution gathers the parameters into one options object, opens both inputs and
 * hands them over with one result collector, from which the report is made at the end. The class
 * keeps no state between these steps; each reads its values from the object it is given.
 */
#include "host/compare/raster_comparer.h"
#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "server/tool_component.h"
#include "tools/interchange/geocompare_base.h"
#include "tools/interchange/messages.h"
#include "tools/raster/messages.h"

namespace kessaline {

class GPRasterGeocompare final : public ToolComponent<GPRasterGeocompare, GPGeocompareFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRasterGeocompare",
        .classId = "153A026F-23E6-4E75-B3C3-7647AA52E955"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Raster Compare",
        .summary = "Compares two rasters, raster catalogs or mosaic datasets property by property, their cells among "
                   "them, and reports the differences.",
    };

private:
    // Positions of the parameters, in the order in which ParameterInfo adds them. The Add helpers
    // there fill places too, so moving or inserting a parameter means changing both lists
    // together.
    enum Index {
        InBase,
        InTest,
        CompareType,
        IgnoreOption,
        ContinueCompare,
        OutCompareFile,
        ParameterTolerances,
        AttributeTolerances,
        OmitField,
        CompareStatus
    };
    // The values also index c_properties, so enumerators and property strings must stay in the
    // same order: GdbRasterCatalog is 2 and picks the third string.
    enum class Type { RasterDataset, GdbRasterDataset, GdbRasterCatalog, MosaicDataset };
    static constexpr Keyword<Type> c_types[] = {
        {"RASTER_DATASET", Type::RasterDataset},
        {"GDB_RASTER_DATASET", Type::GdbRasterDataset},
        {"GDB_RASTER_CATALOG", Type::GdbRasterCatalog},
        {"MOSAIC_DATASET", Type::MosaicDataset},
    };
    /// What each compare type compares, and so what can be ignored. Entries are read without the blanks around them.
    static constexpr StringView c_properties[] = {
        "BandCount;Extent;Columns And Rows; Pixel Type; NoData;    Spatial Reference; Pixel Value; Colormap; Raster "
        "Attribute Table; Statistics;    Metadata; Pyramids Exist; Compression Type",
        "BandCount;Extent;Columns And Rows;Pixel Type;NoData;    Spatial Reference;Pixel Value;Colormap;Raster "
        "Attribute Table;Statistics;Metadata;    Pyramids Exist;Cellsize;Compression;Pyramid Origin;Pyramid "
        "Parameters;Tile Size",
        "Schema;Attributes;IsManaged;Item Count;Raster Column Spatial Reference;    Feature Column Spatial "
        "Reference;BandCount;Extent;Columns And Rows;Pixel Type;NoData;    Spatial Reference;Pixel Value;Colormap;"
        "Raster Attribute Table;Statistics;Metadata;    Pyramids Exist;Cellsize;Compression;Pyramid Origin;Pyramid "
        "Parameters;Tile Size",
        "Schema;Attributes;IsManaged;Item Count;Raster Column Spatial Reference;    Feature Column Spatial "
        "Reference;BandCount;Extent;Columns And Rows;Pixel Type;NoData;    Spatial Reference;Pixel Value;Statistics;"
        "Metadata;Compression;IsEmbedded;HasFunction;Boundary;Seamline",
    };
    // The names that a first row of "All" expands to. They match the keywords of the first
    // "parameter_tolerances" column, except "All" itself. They are written with underscores, so
    // "Pixel_Value" here and the property "Pixel Value" are different strings.
    static constexpr StringView c_expandedParameters[] = {"Extent",
                                                          "Pixel_Value",
                                                          "Statistics_Minimum",
                                                          "Statistics_Maximum",
                                                          "Statistics_Mean",
                                                          "Statistics_Standard_Deviation"};

    // Splits the string of the type at semicolons and trims each piece, so "    Spatial Reference"
    // becomes "Spatial Reference". The keyword domain and Execute both take their names from here,
    // which keeps a picked option equal to the name it is looked up by.
    static StringArray PropertiesOf(Type type) {
        StringArray properties;
        for (const String& entry : Split(c_properties[static_cast<int>(type)], ';'))
            properties.emplace_back(Trim(entry));
        return properties;
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        const DataType input =
            DataType::Composite({DataType::RasterDataset, DataType::RasterLayer, DataType::RasterCatalog,
                                 DataType::RasterCatalogLayer, DataType::MosaicDataset, DataType::MosaicLayer});
        list.Input("in_base_raster", {2215, "Input Base Raster"}, input);
        list.Input("in_test_raster", {2216, "Input Test Raster"}, input);
        list.Input("compare_type", {2172, "Compare Type"}, DataType::Text).Keywords(c_types).Optional("RASTER_DATASET");
        // The first domain is that of RASTER_DATASET because this is the default compare type;
        // Validate replaces it once a type is chosen.
        list.Input("ignore_option", {2173, "Ignore Options"}, DataType::MultiValue(DataType::Text))
            .Within(Domain::Keywords(PropertiesOf(Type::RasterDataset)))
            .Optional();
        AddContinueCompare(list);
        AddReportFile(list);
        // Tolerances reads these columns by position as name, number and type, so their order
        // matters. The range starts at 0, which leaves no room for negative tolerances.
        list.Input("parameter_tolerances", {5314, "Parameter Tolerance"},
                   DataType::ValueTable({{{5312, "Parameter"}, DataType::Text},
                                         {{2198, "Tolerance"}, DataType::Double},
                                         {{5313, "Type"}, DataType::Text}}))
            .Within(Domain::Columns({Domain::Keywords("All,Extent,Pixel_Value,Statistics_Minimum,Statistics_Maximum,"
                                                      "Statistics_Mean,Statistics_Standard_Deviation"),
                                     Domain::Range(0, std::numeric_limits<double>::infinity()),
                                     Domain::Keywords("Fraction,Value")}))
            .Optional();
        list.Input("attribute_tolerances", {2199, "Attribute Tolerance"},
                   DataType::ValueTable({{{2241, "Field"}, DataType::Text}, {{2198, "Tolerance"}, DataType::Double}}))
            .Within(Domain::Columns({Domain::Suggestions(StringArray{"Value", "Count"}),
                                     Domain::Range(0, std::numeric_limits<double>::infinity())}))
            .Optional();
        AddOmitFields(list);
        AddCompareStatus(list);
    }

    void Validate(Validation& validation) override {
        // The properties that can be ignored follow the compare type.
        const Type type = validation.Choice(CompareType, c_types);
        // Both domains are put in place before InternalValidate is called, so that the ignore
        // options can be judged by the list of the chosen type and not by the initial one.
        validation.SetDomain(IgnoreOption, Domain::Keywords(PropertiesOf(type)));
        PutFieldNamesDomain(validation, OmitField, false, false);
        // The checks below look into the data itself, so they are made only for parameters that
        // have passed this one.
        if (!validation.InternalValidate())
            return;
        // A map cache is read as tiles, not compared cell by cell.
        for (const int input : {InBase, InTest}) {
            // The conditions are ordered so that the raster is opened only when a value is present
            // and the raster exists.
            if (type == Type::RasterDataset && validation.Has(input) && RasterExists(validation.Path(input)) &&
                IsMapCache(RasterDataset::Open(validation.Path(input)).Format()))
                validation.SetBadParameter(input, msg::CacheTarget());
        }
        if (type == Type::MosaicDataset) {
            for (const int input : {InBase, InTest}) {
                // The path is resolved just as Execute does it, so a layer name accepted here
                // leads to the same dataset there.
                if (!IsMosaicDataset(MosaicPath(validation, input)))
                    validation.SetBadParameter(input, msg::NotMosaicDataset(validation.Text(input)));
            }
        }
        if (type == Type::GdbRasterCatalog) {
            for (const int input : {InBase, InTest}) {
                if (!IsCatalog(validation, input))
                    validation.SetBadParameter(input, msg::NotRasterCatalog(validation.Text(input)));
            }
        }
    }

    /// The mosaic dataset that a value names, itself or through a layer of the session.
    static String MosaicPath(const ParameterValues& values, int index) {
        // The raster of a layer comes first, then the path of its table. Without a matching layer,
        // or with one that has neither, the value itself is taken as a path.
        const LayerPtr layer = FindLayer(values.Text(index));
        if (layer && layer->raster)
            return layer->raster->dataset;
        return layer && layer->table ? layer->table->Path() : values.Path(index);
    }

    static bool IsCatalog(const ParameterValues& values, int index) {
        // A value without an element counts as no catalog, so Validate flags it for
        // GDB_RASTER_CATALOG and OpenInput opens it as a plain raster dataset.
        const DataElement* element = values.Element(index);
        return element && IsRasterCatalog(element->schema);
    }

    void Execute(Execution& run) override {
        const Type type = run.Choice(CompareType, c_types);
        // The remaining members, the properties and the tolerances by parameter, are filled in
        // below, before any comparison starts.
        compare::RasterCompareOptions options{
            .omitFields = run.Texts(OmitField),
            .attributeTolerances = FieldTolerances(run, AttributeTolerances),
            .continueCompare = run.Boolean(ContinueCompare),
            .poll = run.Poller(),
        };
        const StringArray ignored = run.Texts(IgnoreOption);
        // The options list what to compare, so the ignored names are taken out of the full list,
        // whatever their case. Ignoring "pixel type" for RASTER_DATASET leaves 12 of its 13
        // properties. An ignored name that the type does not have changes nothing.
        for (const String& property : PropertiesOf(type)) {
            if (!FindNoCase(ignored, property))
                options.properties.push_back(property);
        }
        options.tolerances = Tolerances(run);
        run.CheckTrackCancel();

        compare::CompareResults results;
        if (type == Type::MosaicDataset) {
            compare::CompareMosaicDatasets(MosaicDataset::Open(MosaicPath(run, InBase)),
                                           MosaicDataset::Open(MosaicPath(run, InTest)), options, results);
        } else if (type == Type::GdbRasterCatalog) {
            compare::CompareRasterCatalogs(RasterCatalog::Open(run.Path(InBase)), RasterCatalog::Open(run.Path(InTest)),
                                           options, results);
        } else {
            // Each input has its own scratch directory for an item opened from a catalog. They are
            // declared before the datasets because locals are destroyed in reverse order, so both
            // datasets are gone before their directories.
            const TemporaryDirectory baseScratch, testScratch;
            const RasterDataset base = OpenInput(run, InBase, baseScratch), test = OpenInput(run, InTest, testScratch);
            // The comparisons share one result collector. Both raster types go through the first
            // two; GDB_RASTER_DATASET adds a third for its geodatabase properties.
            compare::CompareRasters(base, test, options, results);
            compare::CompareRasterDatasets(base, test, options, results);
            if (type == Type::GdbRasterDataset)
                compare::CompareGeodatabaseRasters(base, test, options, results);
        }
        // Every branch ends here, so the status and the report file are produced the same way for
        // each compare type.
        ReportCompareResults(run, CompareStatus, results, OutCompareFile);
    }

    /// A raster dataset, or the first item of a raster catalog.
    static RasterDataset OpenInput(const Execution& run, int index, const TemporaryDirectory& scratch) {
        if (!IsCatalog(run, index)) {
            // A file of subdatasets has no cells of its own to compare.
            RasterDataset dataset = RasterDataset::Open(run.Path(index));
            dataset.RequireBands();
            return dataset;
        }
        const RasterCatalog catalog = RasterCatalog::Open(run.Path(index));
        // Only the first row that the cursor yields is used, and no sort order is asked for.
        // Shapes are left out because opening the item needs just the row.
        const CursorPtr rows = catalog.GetTable().Search({.withShapes = false});
        Row first;
        if (!rows->Next(first))
            throw Error(msg::EmptyRasterCatalog(run.Path(index)));
        return catalog.OpenItem(first, scratch);
    }

    /// The rows of "parameter_tolerances"; a first row of "All" stands for each parameter, and later rows follow it.
    static std::map<String, compare::ParameterTolerance, LessNoCase> Tolerances(const Execution& run) {
        // Keys ignore case, so "extent" and "Extent" share one entry and the later row wins. With
        // the rows All 0.1 Fraction and Extent 2 Value, Extent ends as the value 2 and the other
        // five parameters keep the fraction 0.1.
        std::map<String, compare::ParameterTolerance, LessNoCase> tolerances;
        const std::span<const Value> rows = run[ParameterTolerances].Members();
        for (size_t i = 0; i < rows.size(); ++i) {
            const Value& row = rows[i];
            // An empty number becomes 0. Any type text other than "Fraction", a blank one
            // included, makes the tolerance a plain value.
            const compare::ParameterTolerance tolerance{row[1].Number().value_or(0),
                                                        EqualsNoCase(row[2].Text(), "Fraction")};
            if (i == 0 && StartsWithNoCase(row[0].Text(), "All")) {
                for (const StringView parameter : c_expandedParameters)
                    tolerances[String(parameter)] = tolerance;
            } else {
                tolerances[row[0].Text()] = tolerance;
            }
        }
        return tolerances;
    }
};

// Explicit instantiation has the record of this tool compiled here, although nothing else refers
// to it.
template struct ClassRecordOf<GPRasterGeocompare>;

}  // namespace kessaline
