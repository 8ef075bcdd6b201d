/*
 * Carries serving settings between a tool's parameters and the definition kept with a mosaic
 * dataset, in both directions. During validation, FillFromDataset proposes stored values for
 * parameters that the user has left alone, after which Validate lines up dependent parameters and
 * checks the templates. At run time ExecuteImpl copies the definition, writes the given parameters
 * into the copy and hands it back as a whole with SetDefinition, followed by Finish. Both
 * directions use the same key names and keyword tables, so a change to a key or a code has to be
 * made on both sides. An exception before SetDefinition discards the copy and leaves the stored
 * definition as it was.
 */
#include <filesystem>

#include "host/data/mosaic/serving_properties.h"
#include "host/data/raster/cell_sizes.h"
#include "host/data/raster/functions/function_template.h"
#include "host/geometry/geodesy/transformation.h"
#include "platform/messages.h"
#include "server/image_tool.h"
#include "server/messages.h"

namespace kessaline {

class GPSetMosaicDatasetProperties final : public ImageToolComponent<GPSetMosaicDatasetProperties> {
public:
    GPSetMosaicDatasetProperties() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPSetMosaicDatasetProperties",
        .classId = "46E1C2EA-C273-4CD7-B08F-F3883F035868"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Set Mosaic Dataset Properties",
        .summary = "Sets how a mosaic dataset is served: the largest image of a request, compressions, resampling, "
                   "clipping, mosaic methods and operator, item counts, fields and time, geographic transformations, "
                   "its data source type and processing templates.",
    };

private:
    // The values are parameter positions and follow the order of the calls in ParameterInfo, which
    // pass no index of their own. A new parameter has to go into both at the same place. Output is
    // not the last one here: the two time interval parameters come after it.
    enum Index {
        InMosaic,
        RowsMaximum,
        ColumnsMaximum,
        AllowedCompressions,
        DefaultCompression,
        JpegQuality,
        LercTolerance,
        ResamplingType,
        ClipToFootprints,
        FootprintsMayContainNoData,
        ClipToBoundary,
        ColorCorrection,
        AllowedMensuration,
        DefaultMensuration,
        AllowedMethods,
        DefaultMethod,
        OrderField,
        OrderBase,
        SortingOrder,
        MosaicOperatorKeyword,
        BlendWidth,
        ViewPointX,
        ViewPointY,
        MaxPerMosaic,
        CellSizeTolerance,
        CellSize,
        MetadataLevel,
        TransmissionFields,
        UseTime,
        StartTimeField,
        EndTimeField,
        TimeFormat,
        GeographicTransform,
        MaxDownloadItems,
        MaxRecordsReturned,
        DataSourceType,
        MinimumPixelContribution,
        ProcessingTemplates,
        DefaultProcessingTemplate,
        Output,
        TimeInterval,
        TimeIntervalUnits
    };

    // The stored resampling code is the position in this table counted from 0, so CUBIC is 2.
    // Reordering the entries would change the meaning of codes that datasets already hold.
    static constexpr StringView c_resamplings[] = {"NEAREST", "BILINEAR", "CUBIC", "MAJORITY"};
    // The stored operator code counts from 1, so FIRST is 1 and BLEND is 6. The callers pass that
    // first code along with the table.
    static constexpr StringView c_operators[] = {"FIRST", "LAST", "MIN", "MAX", "MEAN", "BLEND", "SUM"};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label image{5650, "Image Properties"}, mosaic{5651, "Mosaic Properties"},
            item{5652, "Catalog Item Properties"};
        const auto number = [&](StringView name, Label label, DataType type, StringView byDefault, Label category) {
            list.Input(name, label, type).Optional(byDefault).Category(category);
        };
        // Empty keywords leave the parameter open to free text. That suits the fields, whose
        // choices depend on the dataset and are set as domains in FillFromDataset.
        const auto text = [&](StringView name, Label label, StringView keywords, StringView byDefault, Label category) {
            ParameterBuilder parameter = list.Input(name, label, DataType::Text);
            parameter.Optional(byDefault).Category(category);
            if (!keywords.empty())
                parameter.Keywords(keywords);
        };
        const auto texts = [&](StringView name, Label label, StringView keywords, StringView byDefault,
                               Label category) {
            ParameterBuilder parameter = list.Input(name, label, DataType::MultiValue(DataType::Text));
            parameter.Optional(byDefault).Category(category);
            if (!keywords.empty())
                parameter.Keywords(keywords);
        };
        AddMosaicDatasetParameter(list, Direction::Input);
        number("rows_maximum_imagesize", {5663, "Rows of Maximum Image Size of Requests"}, DataType::Long, "4100",
               image);
        number("columns_maximum_imagesize", {5664, "Columns of Maximum Image Size of Requests"}, DataType::Long,
               "15000", image);
        texts("allowed_compressions", {5665, "Allowed Transmission Compression"}, "None,JPEG,LZ77,LERC",
              "None;LZ77;JPEG;LERC", image);
        text("default_compression_type", {5666, "Default Compression Type"}, "None,JPEG,LZ77,LERC", "NONE", image);
        number("JPEG_quality", {5667, "JPEG Quality"}, DataType::Long, "75", image);
        number("LERC_Tolerance", {5300, "LERC Tolerance"}, DataType::Double, "0", image);
        text("resampling_type", {2332, "Resampling Technique"}, "NEAREST,BILINEAR,CUBIC,MAJORITY", "BILINEAR", image);
        list.Switch("clip_to_footprints", {5668, "Clip To Footprints"}, "CLIP", "NOT_CLIP", false).Category(image);
        list.Switch("footprints_may_contain_nodata", {5836, "Footprints May Contain NoData"},
                    "FOOTPRINTS_MAY_CONTAIN_NODATA", "FOOTPRINTS_DO_NOT_CONTAIN_NODATA", true)
            .Category(image);
        list.Switch("clip_to_boundary", {5669, "Clip To Boundary"}, "CLIP", "NOT_CLIP", true).Category(image);
        list.Switch("color_correction", {2221, "Color Correction"}, "APPLY", "NOT_APPLY", false).Category(image);
        const StringView mensuration = "None,Basic,Base-Top Height,Base-Top Shadow Height,Top-Top Shadow Height,3D";
        texts("allowed_mensuration_capabilities", {5629, "Allowed Mensuration Capabilities"}, mensuration, {}, image);
        text("default_mensuration_capabilities", {5630, "Default Mensuration"}, mensuration, "None", image);
        const StringView methods = "None,Center,NorthWest,LockRaster,ByAttribute,Nadir,Viewpoint,Seamline";
        texts("allowed_mosaic_methods", {5631, "Allowed Mosaic Methods"}, methods,
              "Center;NorthWest;LockRaster;ByAttribute;Nadir;Viewpoint;Seamline;None", mosaic);
        text("default_mosaic_method", {5632, "Default Mosaic Methods"}, methods, "Center", mosaic);
        text("order_field", {5635, "Order Field"}, {}, {}, mosaic);
        text("order_base", {5636, "Order Base"}, {}, {}, mosaic);
        list.Switch("sorting_order", {5633, "Sorting Order Ascending"}, "ASCENDING", "DESCENDING", true)
            .Category(mosaic);
        text("mosaic_operator", {5634, "Mosaic Operator"}, "FIRST,LAST,MIN,MAX,MEAN,BLEND,SUM", "FIRST", mosaic);
        number("blend_width", {5744, "Blend Width"}, DataType::Long, "10", mosaic);
        number("view_point_x", {5637, "View Point Spacing X"}, DataType::Double, "600", mosaic);
        number("view_point_y", {5638, "View Point Spacing Y"}, DataType::Double, "300", mosaic);
        number("max_num_per_mosaic", {5639, "Max Number Per Mosaic"}, DataType::Long, "20", mosaic);
        number("cell_size_tolerance", {144, "Cell Size Tolerance Factor"}, DataType::Double, "0.8", mosaic);
        list.Input("cell_size", {2333, "Output Cell Size"}, DataType::CellSizes).Optional().Category(mosaic);
        text("metadata_level", {5641, "Metadata Level"}, "NONE,BASIC,FULL", "FULL", item);
        texts("transmission_fields", {5642, "Allowed Transmission Field"}, {}, {}, item);
        list.Switch("use_time", {5643, "Use Time"}, "ENABLED", "DISABLED", false).Category(item);
        text("start_time_field", {5644, "Start Time Field"}, {}, {}, item);
        text("end_time_field", {5645, "End Time Field"}, {}, {}, item);
        text("time_format", {5646, "Time Format"},
             "YYYY,YYYYMM,YYYY/MM,YYYY-MM,YYYYMMDD,YYYY/MM/DD,YYYY-MM-DD,YYYYMMDDhhmmss,YYYY/MM/DD hh:mm:ss,"
             "YYYY-MM-DD hh:mm:ss,YYYYMMDDhhmmss.s,YYYY/MM/DD hh:mm:ss.s,YYYY-MM-DD hh:mm:ss.s",
             {}, item);
        texts("geographic_transform", {2781, "Geographic Transformation"}, {}, {}, item);
        number("max_num_of_download_items", {5648, "Max Number of Download Items"}, DataType::Long, "20", item);
        number("max_num_of_records_returned", {5649, "Max Number of Records Returned"}, DataType::Long, "1000", item);
        text("data_source_type", {5653, "Data Source Type"}, {}, "GENERIC", image);
        number("minimum_pixel_contribution", {5893, "Minimum Pixel Contribution"}, DataType::Long, "1", item);
        texts("processing_templates", {353, "Processing Templates"}, {}, {}, image);
        text("default_processing_template", {354, "Default Processing Template"}, {}, "None", image);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
        // These two stay behind the output parameter to match Index; moving them up would shift
        // the position of Output.
        number("time_interval", {31242, "Time Interval"}, DataType::Double, {}, item);
        text("time_interval_units", {31241, "Time Interval Units"},
             "None,Milliseconds,Seconds,Minutes,Hours,Days,Weeks,Months,Years,Decades,Centuries", {}, item);
    }

    /// A path of a template as it is kept: without enclosing quotes, with "/" between folders.
    static String NormalisedTemplate(StringView text) {
        // One pair of single quotes comes off first, then one pair of double quotes. A path in
        // double quotes inside single quotes therefore loses both, while the reverse nesting keeps
        // its inner single quotes. The length test keeps a lone quote character from counting as
        // both the opening and the closing one.
        String path(Trim(text));
        for (const char quote : {'\'', '"'}) {
            if (path.size() >= 2 && path.front() == quote && path.back() == quote)
                path = path.substr(1, path.size() - 2);
        }
        return ReplaceAll(path, "\\", "/");
    }

    /// The cell size that 0 and 0 stand for: the dataset's own, on which it shows its items; none where it shows none.
    static std::optional<std::pair<double, double>> OwnCellSize(const MosaicDataset& mosaic) {
        // A dataset that cannot give a view or a grid throws an Error, which becomes an empty
        // result here. Validation then leaves the given 0 and 0 standing, and a run stores no cell
        // size.
        try {
            const RasterGrid grid = mosaic.View().Grid();
            return std::pair(grid.cellWidth, grid.cellHeight);
        } catch (const Error&) {
            return std::nullopt;
        }
    }

    /// Whether the cell size given is 0 and 0, which stand for the dataset's own (`OwnCellSize`).
    static bool NamesOwnCellSize(const std::optional<std::pair<double, double>>& numbers) {
        // Text that does not parse as numbers, such as the path of a raster, arrives as an empty
        // optional and gives false.
        return numbers && numbers->first == 0 && numbers->second == 0;
    }

    // A size of 30 by 30 becomes one number, and 30 by 15 becomes two with a space between, width
    // first. The same form is proposed in validation and stored by a run when the cells are not
    // square.
    static String CellSizeText(std::pair<double, double> size) {
        return size.first == size.second ? NumberText(size.first)
                                         : NumberText(size.first) + " " + NumberText(size.second);
    }

    /// The properties that the dataset has are proposed where the user gives none.
    static void FillFromDataset(Validation& validation, const MosaicDataset& mosaic) {
        // This refers into the caller's dataset. Validate passes a temporary, which lives until
        // this call returns, so nothing here may keep the reference for longer.
        const MosaicDefinition& definition = mosaic.Definition();
        // A given 0 and 0 is replaced by the real size even though the user entered it, so this
        // does not go through propose, which leaves altered parameters alone.
        if (validation.Has(CellSize) && NamesOwnCellSize(ParseCellSizes(validation.Text(CellSize))))
            if (const std::optional<std::pair<double, double>> own = OwnCellSize(mosaic))
                validation.Set(CellSize, CellSizeText(*own));
        // A property that the dataset does not have proposes nothing, and a parameter that the
        // user altered keeps its value. Settings that fill two parameters together make the same
        // test themselves.
        const auto propose = [&](int index, const std::optional<String>& value) {
            if (value && !validation.IsAltered(index))
                validation.Set(index, *value);
        };
        const auto number = [&](int index, StringView name) { propose(index, ServingText(definition, name)); };
        const auto yes = [&](int index, StringView name) {
            if (const std::optional<bool> value = ServingBool(definition, name))
                propose(index, String(*value ? "true" : "false"));
        };
        // A code that names no keyword reads as `other`.
        const auto keyword = [&](int index, StringView name, std::span<const StringView> keywords, int64_t first,
                                 StringView other) {
            // With the operators, where the first code is 1, code 2 gives position 1, LAST. Code 0
            // fails the lower bound and code 9 the upper one, since position 8 lies past the seven
            // entries, so both read as `other`. The lower bound also keeps a negative position
            // from being cast to size_t.
            if (const std::optional<int64_t> code = ServingLong(definition, name))
                propose(index, String(*code >= first && *code - first < std::ssize(keywords)
                                          ? keywords[static_cast<size_t>(*code - first)]
                                          : other));
        };
        number(RowsMaximum, "MaxImageHeight");
        number(ColumnsMaximum, "MaxImageWidth");
        // The list and its default are filled as a pair, and only if both are untouched, so that a
        // stored default never joins a list of the user's. The first stored entry is the default
        // because AllowedList writes it there.
        if (const StringArray allowed = ServingList(definition, "AllowedCompressions");
            !allowed.empty() && !validation.IsAltered(AllowedCompressions) &&
            !validation.IsAltered(DefaultCompression)) {
            validation.Set(AllowedCompressions, Join(allowed, ";"));
            validation.Set(DefaultCompression, allowed.front());
        }
        number(JpegQuality, "DefaultCompressionQuality");
        number(LercTolerance, "DefaultCompressionTolerance");
        keyword(ResamplingType, "DefaultResamplingMethod", c_resamplings, 0, "BILINEAR");
        yes(ClipToFootprints, "ClipToFootprint");
        yes(FootprintsMayContainNoData, "FootprintMayContainNoData");
        yes(ClipToBoundary, "ClipToBoundary");
        yes(ColorCorrection, "ApplyColorCorrection");
        if (const StringArray allowed = ServingList(definition, "AllowedMensurationCapabilities");
            !allowed.empty() && !validation.IsAltered(AllowedMensuration) &&
            !validation.IsAltered(DefaultMensuration)) {
            StringArray listed;
            for (String entry : allowed) {
                // The stored names Height and Shadow are turned into the keywords that the
                // parameter offers.
                if (EqualsNoCase(entry, "Height"))
                    entry = "Base-Top Height";
                else if (EqualsNoCase(entry, "Shadow"))
                    entry = "Base-Top Shadow Height";
                // NONE stands for no capability, so it is left out of the list of allowed ones.
                if (!EqualsNoCase(entry, "NONE"))
                    listed.push_back(entry);
            }
            validation.Set(AllowedMensuration, Join(listed, ";"));
            validation.Set(DefaultMensuration, allowed.front());
        }
        // Unlike the compressions, the stored methods are proposed even when the user has already
        // chosen a default, which then stays.
        if (const StringArray allowed = ServingList(definition, "AllowedMosaicMethods");
            !allowed.empty() && !validation.IsAltered(AllowedMethods)) {
            validation.Set(AllowedMethods, Join(allowed, ";"));
            if (!validation.IsAltered(DefaultMethod))
                validation.Set(DefaultMethod, allowed.front());
        }
        propose(OrderField, ServingText(definition, "SortField"));
        propose(OrderBase, ServingText(definition, "SortValue"));
        yes(SortingOrder, "SortAscending");
        keyword(MosaicOperatorKeyword, "MosaicOperator", c_operators, 1, "LAST");
        number(BlendWidth, "BlendWidth");
        number(ViewPointX, "ViewpointSpacingX");
        number(ViewPointY, "ViewpointSpacingY");
        number(MaxPerMosaic, "MaxMosaicImageCount");
        number(CellSizeTolerance, "CellSizeTolerance");
        propose(MetadataLevel, ServingText(definition, "AllowedItemMetadata"));
        if (const StringArray allowed = ServingList(definition, "AllowedFields"); !allowed.empty()) {
            // An allowed field is offered while the catalog's names hold it, also as part of a longer name; those
            // that can order the items are the choices of the order field.
            const Fields fields = mosaic.OpenTable()->GetFields();
            StringArray names, offered, orderable;
            for (const Field& field : fields)
                names.push_back(field.name);
            const String joined = Join(names, ",");
            for (const String& name : allowed) {
                if (ContainsNoCase(joined, name))
                    offered.push_back(name);
                // The comparison rests on the order of the FieldType enumerators: types placed
                // after Oid cannot order the items, and Text is ruled out on its own. An allowed
                // name that matches no field exactly may still be offered above, but is not a
                // choice here.
                if (const std::optional<int> found = fields.Find(name);
                    found && static_cast<int>(fields[*found].type) <= static_cast<int>(FieldType::Oid) &&
                    fields[*found].type != FieldType::Text)
                    orderable.push_back(name);
            }
            propose(TransmissionFields, Join(offered, ";"));
            // Without an orderable field the domain is left alone, so the parameter does not end
            // up with an empty set of choices.
            if (!orderable.empty())
                validation.SetDomain(OrderField, Domain::Keywords(orderable));
        }
        yes(UseTime, "UseTime");
        propose(StartTimeField, ServingText(definition, "StartTimeFieldName"));
        propose(EndTimeField, ServingText(definition, "EndTimeFieldName"));
        {
            // The time fields take a field of the catalog, or NONE, whether given or proposed.
            StringArray names;
            for (const Field& field : mosaic.OpenTable()->GetFields())
                names.push_back(field.name);
            // NONE comes last as the choice for no field. A run stores that word like any other
            // text.
            names.push_back("NONE");
            validation.SetDomain(StartTimeField, Domain::Keywords(names));
            validation.SetDomain(EndTimeField, Domain::Keywords(names));
        }
        propose(TimeFormat, ServingText(definition, "TimeValueFormat"));
        if (!definition.transformations.empty()) {
            // The dataset's transformations follow those that the list holds, whether given or not; one that it
            // holds already is not named twice.
            StringArray names =
                validation.Has(GeographicTransform) ? validation.Texts(GeographicTransform) : StringArray{};
            // Only the name is carried over, since ExecuteImpl derives the direction again from a
            // leading "~". A run replaces the whole stored list with the names given, so adding
            // the stored ones here is what lets them survive it.
            for (const auto& [name, direction] : definition.transformations) {
                if (std::ranges::none_of(names, [&](const String& listed) { return EqualsNoCase(listed, name); }))
                    names.push_back(name);
            }
            validation.Set(GeographicTransform, Join(names, ";"));
        }
        number(MaxDownloadItems, "MaxDownloadImageCount");
        number(MaxRecordsReturned, "MaxRecordCount");
        number(MinimumPixelContribution, "MinimumPixelContribution");
        // The flag takes precedence over the DataType property. Without it, the stored text is
        // turned back into a keyword, so "Vector-UV" becomes VECTOR_UV, the reverse of
        // DataSourceTypeText.
        if (const std::optional<bool> processed = ServingBool(definition, "IsPreprocessedData"))
            propose(DataSourceType, String(*processed ? "PROCESSED" : "GENERIC"));
        else if (const auto type = definition.properties.find("DataType"); type != definition.properties.end())
            propose(DataSourceType, ToUpper(ReplaceAll(type->second, "-", "_")));
        number(TimeInterval, "TimeInterval");
        propose(TimeIntervalUnits, ServingText(definition, "TimeIntervalUnits"));
        // The first stored template is the default one, as ExecuteImpl puts the chosen template at
        // the front.
        if (!definition.processingTemplates.empty()) {
            propose(ProcessingTemplates, Join(definition.processingTemplates, ";"));
            propose(DefaultProcessingTemplate, definition.processingTemplates.front());
        }
    }

    void Validate(Validation& validation) override {
        // The stored values are filled in before anything else, because the steps below read the
        // lists that this may have set. The conditions run from left to right, so the dataset is
        // opened only after CheckMosaicParameter has accepted it.
        if (validation.IsAltered(InMosaic) && validation.UpdateValues() &&
            CheckMosaicParameter(validation, InMosaic, false))
            FillFromDataset(validation, MosaicDataset::Open(MosaicPath(validation, InMosaic)));
        // A default follows its list until the user chooses it.
        for (const auto& [allowed, chosen] :
             {std::pair(AllowedCompressions, DefaultCompression), std::pair(AllowedMensuration, DefaultMensuration),
              std::pair(AllowedMethods, DefaultMethod)}) {
            // With the list "JPEG;LERC" and an untouched default, the default becomes JPEG. Has is
            // tested first because front() needs at least one entry.
            if (validation.IsAltered(allowed) && !validation.IsAltered(chosen) && validation.Has(allowed))
                validation.Set(chosen, validation.Texts(allowed).front());
        }
        // The loop above passes over an empty list, so a list that the user has cleared gets its
        // default of NONE here.
        if (validation.IsAltered(AllowedMensuration) && !validation.Has(AllowedMensuration))
            validation.Set(DefaultMensuration, "NONE");
        const StringArray methods = validation.Texts(AllowedMethods);
        // An order field and base matter only for the ByAttribute method, so both are disabled
        // unless the allowed methods include it.
        const bool byAttribute =
            std::ranges::any_of(methods, [](const String& method) { return EqualsNoCase(method, "ByAttribute"); });
        validation.EnableParameter(OrderField, byAttribute);
        validation.EnableParameter(OrderBase, byAttribute);
        // The list is written back in its normal form, so what the user sees is what a run
        // compares and loads.
        if (validation.IsAltered(ProcessingTemplates) && validation.Has(ProcessingTemplates)) {
            StringArray templates;
            for (const String& entry : validation.Texts(ProcessingTemplates))
                templates.push_back(NormalisedTemplate(entry));
            validation.Set(ProcessingTemplates, Join(templates, ";"));
        }
        if (!validation.InternalValidate() || !validation.Has(ProcessingTemplates))
            return;
        // The first entry that is neither a file nor one of the dataset's templates.
        StringArray known{"None"};
        // The dataset's own templates are looked up only if the input really is a mosaic dataset,
        // since this point can be reached with an input that is empty or of another kind.
        if (validation.Has(InMosaic) && IsMosaicDataset(MosaicPath(validation, InMosaic))) {
            // Held while its templates are read: a temporary's definition would be gone by the loop's body.
            const MosaicDataset mosaic = MosaicDataset::Open(MosaicPath(validation, InMosaic));
            for (const String& path : mosaic.Definition().processingTemplates)
                known.push_back(path);
        }
        for (const String& entry : validation.Texts(ProcessingTemplates)) {
            const String path = NormalisedTemplate(entry);
            // The overload of exists that takes an error code does not throw for a path that
            // cannot be examined; such a path simply counts as not existing.
            std::error_code unreadable;
            if (path.empty() || std::filesystem::exists(path, unreadable) ||
                std::ranges::any_of(known, [&](const String& name) { return EqualsNoCase(name, path); }))
                continue;
            // The message shows the entry as the user gave it, not its normal form. One refusal is
            // enough for the parameter, so the loop ends here.
            validation.SetBadParameter(ProcessingTemplates, msg::CannotLoadRasterFunction(entry, "it does not exist."));
            break;
        }
    }

    /// `WriteAllowedListProperty`: the list with its default first, and no entry equal to it again.
    static String AllowedList(const ParameterValues& values, int allowed, int chosen, const MosaicDefinition& stored,
                              StringView name) {
        // Whatever the user leaves out comes from the stored list: its first entry as the default,
        // the whole of it as the allowed entries. With nothing given, the stored order is
        // therefore kept.
        const StringArray storedList = ServingList(stored, name);
        // The default goes in front even if the allowed list does not name it. A default of LERC
        // with the list "None;LZ77;JPEG;LERC" gives "LERC,None,LZ77,JPEG", and readers take the
        // first entry as the default.
        const String first = values.Has(chosen) ? values.Text(chosen) : storedList.empty() ? String() : storedList[0];
        StringArray entries;
        if (!first.empty())
            entries.push_back(first);
        const StringArray given = values.Has(allowed) ? values.Texts(allowed) : storedList;
        for (const String& entry : given) {
            if (entry.empty() || !EqualsNoCase(entry, first))
                entries.push_back(entry);
        }
        return Join(entries, ",");
    }

    /// The stored form of a data source type.
    static String DataSourceTypeText(StringView keyword) {
        // Keywords match without regard to case or surrounding spaces, and any other text falls
        // through to Generic. A new type must be spelt so that upper case, with "-" turned into
        // "_", gives its keyword again, because FillFromDataset converts it back that way.
        for (const auto& [key, stored] :
             {std::pair("THEMATIC", "Thematic"), std::pair("PROCESSED", "Processed"),
              std::pair("ELEVATION", "Elevation"), std::pair("SCIENTIFIC", "Scientific"),
              std::pair("VECTOR_UV", "Vector-UV"), std::pair("VECTOR_MAGDIR", "Vector-MagDir")}) {
            if (EqualsNoCase(Trim(keyword), key))
                return stored;
        }
        return "Generic";
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        run.Set(Output, mosaic.Path());
        // This is a copy, and every edit below goes into it. An invalid field, a raster that does
        // not open or a template that does not load throws before SetDefinition, so no part of the
        // settings is stored.
        MosaicDefinition definition = mosaic.Definition();
        // A reference into the copy, so it must not be used once the definition has been moved
        // into SetDefinition.
        std::map<String, ServingValue>& serving = definition.serving;
        // This helper and the ones after it write a key only when the parameter has a value;
        // otherwise the stored entry stays. Whole numbers are widened to 64 bits, the width in
        // which ServingLong reads them.
        const auto whole = [&](int index, StringView name) {
            if (const std::optional<int> value = run.Long(index); run.Has(index) && value)
                serving[String(name)] = static_cast<int64_t>(*value);
        };
        const auto real = [&](int index, StringView name) {
            if (const std::optional<double> value = run.Double(index); run.Has(index) && value)
                serving[String(name)] = *value;
        };
        const auto yes = [&](int index, StringView name) {
            if (run.Has(index))
                serving[String(name)] = run.Boolean(index);
        };
        const auto text = [&](int index, StringView name) {
            if (run.Has(index))
                serving[String(name)] = run.Text(index);
        };
        // The reverse of `keyword` in FillFromDataset: BLEND, at position 5 with a first code of
        // 1, is stored as 6. Text that matches no keyword leaves the stored code as it is.
        const auto code = [&](int index, StringView name, std::span<const StringView> keywords, int64_t first) {
            for (size_t i = 0; i < keywords.size(); ++i) {
                if (run.Has(index) && EqualsNoCase(run.Text(index), keywords[i]))
                    serving[String(name)] = first + static_cast<int64_t>(i);
            }
        };
        whole(RowsMaximum, "MaxImageHeight");
        whole(ColumnsMaximum, "MaxImageWidth");
        // The three allowed lists are written on each run, given or not, because AllowedList falls
        // back to the stored entries. It reads them from the definition before the assignment
        // replaces them.
        serving["AllowedCompressions"] =
            AllowedList(run, AllowedCompressions, DefaultCompression, definition, "AllowedCompressions");
        whole(JpegQuality, "DefaultCompressionQuality");
        real(LercTolerance, "DefaultCompressionTolerance");
        code(ResamplingType, "DefaultResamplingMethod", c_resamplings, 0);
        yes(ClipToFootprints, "ClipToFootprint");
        yes(FootprintsMayContainNoData, "FootprintMayContainNoData");
        yes(ClipToBoundary, "ClipToBoundary");
        yes(ColorCorrection, "ApplyColorCorrection");
        serving["AllowedMensurationCapabilities"] =
            AllowedList(run, AllowedMensuration, DefaultMensuration, definition, "AllowedMensurationCapabilities");
        serving["AllowedMosaicMethods"] =
            AllowedList(run, AllowedMethods, DefaultMethod, definition, "AllowedMosaicMethods");
        // The name is looked up in the catalog first, so the items are never set to be ordered by
        // a field that the catalog does not have.
        if (run.Has(OrderField)) {
            const TablePtr catalog = mosaic.OpenTable();
            if (!catalog->GetFields().Find(run.Text(OrderField)))
                throw Error(msg::InvalidFieldName(run.Text(OrderField)), E_FAIL);
            serving["SortField"] = run.Text(OrderField);
        }
        text(OrderBase, "SortValue");
        yes(SortingOrder, "SortAscending");
        code(MosaicOperatorKeyword, "MosaicOperator", c_operators, 1);
        whole(BlendWidth, "BlendWidth");
        real(ViewPointX, "ViewpointSpacingX");
        real(ViewPointY, "ViewpointSpacingY");
        whole(MaxPerMosaic, "MaxMosaicImageCount");
        real(CellSizeTolerance, "CellSizeTolerance");
        text(MetadataLevel, "AllowedItemMetadata");
        // An empty list keeps the stored fields rather than clearing them. The parameter separates
        // names with semicolons, the stored text with commas.
        if (const StringArray fields = run.Texts(TransmissionFields); !fields.empty())
            serving["AllowedFields"] = Join(fields, ",");
        yes(UseTime, "UseTime");
        text(StartTimeField, "StartTimeFieldName");
        text(EndTimeField, "EndTimeFieldName");
        text(TimeFormat, "TimeValueFormat");
        // The transformations are replaced by those named that are known; a reversed one goes backwards.
        definition.transformations.clear();
        for (const String& name : run.Texts(GeographicTransform)) {
            // A name that the lookup does not find is dropped without a message. The "~" stays
            // part of the stored name, and the number beside it is 1 for a reversed transformation
            // and 0 otherwise.
            if (LookUpTransformation(name))
                definition.transformations.emplace_back(name, name.starts_with('~') ? 1 : 0);
        }
        whole(MaxDownloadItems, "MaxDownloadImageCount");
        whole(MaxRecordsReturned, "MaxRecordCount");
        whole(MinimumPixelContribution, "MinimumPixelContribution");
        // The type is kept among the properties, not the serving values. The flag has to go,
        // because FillFromDataset reads it first and would go on proposing the old type.
        if (run.Has(DataSourceType)) {
            definition.properties["DataType"] = DataSourceTypeText(run.Text(DataSourceType));
            serving.erase("IsPreprocessedData");
        }
        real(TimeInterval, "TimeInterval");
        text(TimeIntervalUnits, "TimeIntervalUnits");
        // A width and a height, one number for both, or the cells of a raster: square cells keep one number.
        if (run.Has(CellSize)) {
            const String& given = run.Text(CellSize);
            std::pair<double, double> size;
            // Text that parses as numbers is taken as a size; anything else is opened as a raster
            // whose cells give it. For 0 and 0 the dataset's own size is used, or zeros again if
            // it has none.
            if (const std::optional<std::pair<double, double>> numbers = ParseCellSizes(given)) {
                size = NamesOwnCellSize(numbers) ? OwnCellSize(mosaic).value_or(std::pair(0.0, 0.0)) : *numbers;
            } else {
                const RasterGrid cells =
                    OnFailure(msg::CannotOpen(given), [&] { return RasterDataset::Open(run.Path(CellSize)).Grid(); });
                size = {cells.cellWidth, cells.cellHeight};
            }
            // Only a positive width and height are stored, so zeros left from above keep the
            // previous setting.
            if (size.first > 0 && size.second > 0)
                serving["CellSize"] =
                    size.first == size.second ? ServingValue(size.first) : ServingValue(CellSizeText(size));
        }
        // The stored templates change only when the list is given; a default template on its own
        // has no effect.
        if (run.Has(ProcessingTemplates)) {
            // Every template must load, or nothing is stored.
            const String chosen =
                run.Has(DefaultProcessingTemplate) ? NormalisedTemplate(run.Text(DefaultProcessingTemplate)) : String();
            StringArray templates;
            // The chosen template goes first, which marks it as the default. "None" adds nothing
            // here, and a "None" in the list is then skipped below because it equals the chosen
            // name.
            if (!chosen.empty() && !EqualsNoCase(chosen, "None"))
                templates.push_back(chosen);
            for (const String& entry : run.Texts(ProcessingTemplates)) {
                const String path = NormalisedTemplate(entry);
                // The chosen template is already in front, so its own entry in the list is passed
                // over. Choosing b from "a;b" gives b, then a.
                if (!path.empty() && !EqualsNoCase(path, chosen))
                    templates.push_back(path);
            }
            for (const String& path : templates) {
                try {
                    // The loaded template is not kept; the call serves only to find out whether it
                    // loads. Its error is thrown again with the path added, so the user can tell
                    // which entry failed.
                    FunctionTemplate::Load(path);
                } catch (const Error& error) {
                    throw Error(
                        msg::NotCarriedOut(Format("The processing template {} cannot be set: {}", path, error.what())),
                        E_FAIL);
                }
            }
            definition.processingTemplates = std::move(templates);
        }
        // The definition is stored in one step after everything that can refuse a value. The
        // commit check follows, directly before Finish.
        mosaic.SetDefinition(std::move(definition));
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

// The class is not used by name anywhere else here; this explicit instantiation generates its
// class record in this translation unit.
template struct ClassRecordOf<GPSetMosaicDatasetProperties>;

}  // namespace kessaline
