/*
 * Creates an empty mosaic dataset from a location, a name, a coordinate system and optional pixel
 * and product properties. While parameters are edited, Validate keeps the product, its band table
 * and the number of bands in step, since each can decide the others. Execute repeats the checks of
 * name, location and coordinate system, fills a MosaicDefinition from the values and creates the
 * dataset from it. Both phases build the path with OutputPath, so the path checked during editing
 * is formed like the one created.
 */
#include "host/data/field_checker.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/framework/dataset_types.h"
#include "host/framework/messages.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "server/output_location.h"
#include "server/tool_component.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPCreateMosaicDataset final : public ToolComponent<GPCreateMosaicDataset> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateMosaicDataset",
        .classId = "80D92F50-F7C5-4D9B-B7BB-7EC41D9DA6CB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Mosaic Dataset",
        .summary = "Makes an empty mosaic dataset in a geodatabase, with its coordinate system and, where given, its "
                   "pixel type, number of bands and product definition.",
    };

private:
    enum Index { InWorkspace, Name, CoordinateSystem, BandCount, PixelTypeKeyword, Product, BandTable, Output };

    static constexpr StringView c_pixelTypes = "1_BIT,2_BIT,4_BIT,8_BIT_UNSIGNED, 8_BIT_SIGNED, "
                                               "16_BIT_UNSIGNED,16_BIT_SIGNED,32_BIT_UNSIGNED,32_BIT_SIGNED,"
                                               "32_BIT_FLOAT,64_BIT";

    // NONE comes first and CUSTOM last, with the known products between them, so a product added
    // to ProductDefinitions is offered without a change here.
    static String ProductKeywords() {
        StringArray keywords{"NONE"};
        for (const ProductDefinition& definition : ProductDefinitions())
            keywords.emplace_back(definition.keyword);
        keywords.emplace_back("CUSTOM");
        return Join(keywords, ",");
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2045, "Output Location"}, OutputLocationType());
        list.Input("in_mosaicdataset_name", {2127, "Mosaic Dataset Name"}, DataType::Text).DependsOn(InWorkspace);
        list.Input("coordinate_system", {2131, "Coordinate System"}, DataType::CoordinateSystem)
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Input("num_bands", {3130, "Number of Bands"}, DataType::Long).Optional().Category({0, "Pixel Properties"});
        list.Input("pixel_type", {3128, "Pixel Type"}, DataType::Text)
            .Optional()
            .Keywords(c_pixelTypes)
            .Category({0, "Pixel Properties"});
        list.Input("product_definition", {274, "Product Definition"}, DataType::Text)
            .Optional("NONE")
            .Keywords(ProductKeywords());
        list.Input("product_band_definitions", {281, "Product Band Definitions"},
                   DataType::ValueTable({{{275, "Band Name"}, DataType::Text},
                                         {{276, "Wavelength Minimum"}, DataType::Double},
                                         {{277, "Wavelength Maximum"}, DataType::Double}}))
            .Optional()
            .Category({0, "Product Properties"});
        list.Derived("out_mosaic_dataset", {2127, "Mosaic Dataset Name"}, DataType::MosaicDataset);
    }

    /// "NONE" in any case and an empty text stand for no product.
    static bool IsNone(StringView product) { return Trim(product).empty() || EqualsNoCase(Trim(product), "NONE"); }

    // Writes one row of the band table as text, with # for a missing limit. A band named Near
    // Infrared without limits becomes 'Near Infrared' # #.
    static String RowText(const MosaicBand& band) {
        const auto number = [](const std::optional<double>& value) { return value ? NumberText(*value) : "#"; };
        return Format("{} {} {}", QuoteIfNeeded(band.name), number(band.wavelengthMin), number(band.wavelengthMax));
    }

    // The cells of a row are parted by spaces, so a text with a space needs quotes to stay one
    // cell. An empty text becomes '' because it would otherwise vanish and the wavelengths would
    // move one cell to the left.
    static String QuoteIfNeeded(const String& text) {
        return text.find(' ') == String::npos && !text.empty() ? text : "'" + text + "'";
    }

    /// A chosen product fills the band table with its bands; no product empties it.
    static void ApplyProductDefinition(Validation& validation) {
        const String product = validation.Text(Product);
        if (IsNone(product)) {
            validation.Set(BandTable, "");
            validation.EnableParameter(BandTable, false);
            // A number of bands that counts as altered survives the change to no product;
            // otherwise it is cleared along with the table.
            if (!validation.IsAltered(BandCount))
                validation.Set(BandCount, "");
            validation.EnableParameter(BandCount, true);
            return;
        }
        validation.EnableParameter(BandTable, true);
        // A text that matches no definition leaves the rows as they are. This serves CUSTOM, which
        // ProductKeywords adds apart from the definitions.
        if (const ProductDefinition* definition = FindProductDefinition(product)) {
            StringArray rows;
            for (const MosaicBand& band : definition->bands)
                rows.push_back(RowText(band));
            validation.Set(BandTable, Join(rows, ";"));
        }
    }

    static int64_t RowCount(const ParameterValues& values) {
        return values.Has(BandTable) ? static_cast<int64_t>(values[BandTable].Members().size()) : 0;
    }

    void Validate(Validation& validation) override {
        // A folder is refused as a location. The test for an earlier error keeps a message already
        // on the parameter from being replaced.
        if (validation.Has(InWorkspace) && !validation.HasError(InWorkspace) &&
            WorkspaceTypeOf(GPCatalogPath(validation.Path(InWorkspace)).Format()) == WorkspaceType::Folder)
            validation.SetBadParameter(InWorkspace, msg::WrongValueType(validation.Path(InWorkspace), "geodatabase"));
        if (validation.UpdateValues() && !validation.HasError(InWorkspace) && validation.Has(InWorkspace) &&
            validation.Has(Name)) {
            const DataFormat format = GPCatalogPath(validation.Path(InWorkspace)).Format();
            const String name = validation.Text(Name);
            const String valid = FieldChecker(format).ValidTableName(name);
            // A percent sign may mark a model variable that is not replaced yet, so such a name is
            // let through here; Execute checks the name without this exception.
            if (valid != name && name.find('%') == String::npos)
                validation.SetBadParameter(Name, msg::NameHasInvalidCharacters(name, valid).With(msg::c_nameRefused));
            else if (!valid.empty()) {
                const String path = OutputPath(validation);
                if (!validation.HasError(Name))
                    validation.CheckReplaceable(Name, path, DatasetExists(path));
                // The derived output gets its path before the run, so that it can be known before
                // the dataset exists.
                validation.Set(Output, path);
            }
        }
        if (validation.IsAltered(CoordinateSystem) && validation.Has(CoordinateSystem)) {
            const auto reference = validation.Get<SpatialReference>(CoordinateSystem);
            if (reference && reference->IsUnknown())
                validation.SetBadParameter(CoordinateSystem, msg::UnknownSystemForMosaic());
        }
        if (validation.IsAltered(Product))
            ApplyProductDefinition(validation);
        const String product = validation.Text(Product);
        // Once the table is altered, the name of a known product no longer vouches for its rows:
        // the product becomes CUSTOM where rows remain and NONE where the table is empty.
        if (validation.IsAltered(BandTable) && !IsNone(product) && FindProductDefinition(product))
            validation.Set(Product, RowCount(validation) > 0 ? "CUSTOM" : "NONE");
        // With a product, the number of bands is that of its table.
        const int64_t given = std::max<int64_t>(0, validation.Long(BandCount).value_or(0));
        // The text is read afresh because the lines above may have changed the product; the copy
        // in product would be out of date.
        const bool none = IsNone(validation.Text(Product));
        const int64_t count = none ? given : RowCount(validation);
        validation.EnableParameter(BandCount, none);
        // With a product of four rows the number becomes 4, whatever was typed. Without a product,
        // a typed 3 stays, while 0 or -2 both give 0 in given and are cleared.
        if (!none || (validation.Has(BandCount) && given == 0))
            validation.Set(BandCount, count == 0 ? "" : std::to_string(count));
        validation.EnableParameter(BandTable, !none);
    }

    // Takes the base type ParameterValues so that Validate and Execute can both call it. The
    // location and the name must be present.
    static String OutputPath(const ParameterValues& values) {
        GPCatalogPath path(values.Path(InWorkspace));
        path.AppendFile(values.Text(Name));
        return path.Text();
    }

    static std::vector<MosaicBand> BandsOf(const ParameterValues& values) {
        std::vector<MosaicBand> bands;
        if (!values.Has(BandTable))
            return bands;
        for (const Value& row : values[BandTable].Members()) {
            MosaicBand band;
            // Rows may be shorter than three cells, so the length is tested before a cell is read.
            // A row with nothing but a name gives a band with both wavelength limits unset, which
            // differs from limits of 0.
            if (row.Members().size() > 0 && !row[0].IsEmpty())
                band.name = row[0].Text();
            if (row.Members().size() > 1 && !row[1].IsEmpty())
                band.wavelengthMin = row[1].Number();
            if (row.Members().size() > 2 && !row[2].IsEmpty())
                band.wavelengthMax = row[2].Number();
            bands.push_back(std::move(band));
        }
        return bands;
    }

    void Execute(Execution& run) override {
        // The ampersand belongs to name alone: valid is a String of its own that holds the
        // checker's result. The check stands here as well because Validate only marks parameters.
        if (const String& name = run.Text(Name),
            valid = FieldChecker(GPCatalogPath(run.Path(InWorkspace)).Format()).ValidTableName(name);
            valid != name)
            throw Error(msg::NameHasInvalidCharacters(name, valid).With(msg::c_nameRefused), E_INVALIDARG);
        if (WorkspaceTypeOf(GPCatalogPath(run.Path(InWorkspace)).Format()) == WorkspaceType::Folder)
            throw Error(msg::WrongValueType(run.Path(InWorkspace), "geodatabase"), E_INVALIDARG);
        const String path = OutputPath(run);
        // Has to come before Create, while whatever lies at the path is still untouched.
        run.CheckOutput(path);
        MosaicDefinition definition;
        // Without a value the definition keeps the reference that it was constructed with; a
        // system that is given but unknown ends the run.
        if (const auto reference = run.Get<SpatialReference>(CoordinateSystem)) {
            if (reference->IsUnknown())
                throw Error(msg::UnknownSystemForMosaic(), E_INVALIDARG);
            definition.reference = *reference;
        }
        const String product(Trim(run.Text(Product)));
        const ProductDefinition* known = FindProductDefinition(product);
        // A known product is stored by its key, not by the keyword the user chose. An empty text
        // is stored as NONE, and other texts, such as CUSTOM, as they stand.
        definition.product = known ? String(known->key) : (product.empty() ? "NONE" : product);
        definition.bands = BandsOf(run);
        definition.bandCount = static_cast<int>(std::max<int64_t>(0, run.Long(BandCount).value_or(0)));
        // A number that is given wins; only a missing, zero or negative one is taken from the
        // table. With four rows and no number the dataset gets 4 bands, with four rows and a
        // number of 3 it gets 3.
        if (definition.bandCount == 0 && !definition.bands.empty())
            definition.bandCount = static_cast<int>(definition.bands.size());
        if (run.Has(PixelTypeKeyword))
            definition.pixelType = PixelTypeOfKeyword(run.Text(PixelTypeKeyword));
        // Last stop before Create writes to the geodatabase; the checks that can refuse the values
        // stand above it.
        run.CheckMayCommit();
        const String keyword = run.GetEnvironment().Get(GPEnvConstants::c_configKeyword).Text();
        MosaicDataset::Create(path, definition, keyword);
        // Given as it is made, not read again: a failure to read it now would not undo the run.
        const DataElement made{
            .path = path, .kind = &DatasetKind::MosaicDataset, .format = GPCatalogPath(path).Format()};
        run.Put(Output, Value(path, DatasetValue{.path = path, .element = made}));
    }
};

template struct ClassRecordOf<GPCreateMosaicDataset>;

}  // namespace kessaline
