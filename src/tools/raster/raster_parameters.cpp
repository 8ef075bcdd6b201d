/*
 * Holds what the raster tools share: opening and checking raster parameters, adding groups of
 * parameters, and turning environment settings into options. The statistics and pyramid settings
 * are space-separated texts read by position; one parser for each serves both the filling of
 * parameters during validation and the writing of the output. ApplyWriteEnvironment ties the
 * settings to a write by changing its options and chaining a step that runs before the dataset is
 * published. RasterChangeInPlace covers changes to an existing dataset: constructing it locks and
 * stages, the caller works on its target, and Publish brings the result into place.
 */
#include "tools/raster/raster_parameters.h"

#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster_catalog.h"
#include "host/framework/messages.h"
#include "host/framework/value_text.h"
#include "host/geometry/projection.h"
#include "platform/messages.h"
#include "server/image_tool.h"
#include "server/raster_mosaic.h"
#include "tools/raster/messages.h"

namespace kessaline {

// The bands are required straight after opening, so that callers may count bands or read cells
// without testing for them.
RasterDataset OpenRasterParameter(const ParameterValues& values, int index) {
    RasterDataset dataset = RasterDataset::Open(values.Path(index));
    dataset.RequireBands();
    return dataset;
}

RasterCells CellsOfRasterParameter(const ParameterValues& values, int index) {
    const RasterDataset raster = OpenRasterParameter(values, index);
    return {.bands = raster.BandCount(), .pixelType = raster.GetPixelType()};
}

// Answers a tool's OutputCells where the output has the cells of one input. The input is opened
// only when the question is about that output.
std::optional<RasterCells> CellsOfInputAt(const ParameterValues& values, int parameter, int output, int input) {
    return parameter == output ? std::optional(CellsOfRasterParameter(values, input)) : std::nullopt;
}

// Three outcomes: a blank text is no NoData value, "nan" in any case is NaN, and anything else has
// to parse as a number or is refused with an error.
std::optional<double> NoDataOfText(const String& text) {
    if (Trim(text).empty())
        return std::nullopt;
    // As the NoData of reals that are not a number is written.
    if (EqualsNoCase(Trim(text), "nan"))
        return std::nan("");
    const std::optional<double> value = ParseDouble(text);
    if (!value)
        throw Error(Format("The NoData value {} is no number.", text), E_INVALIDARG);
    return value;
}

void CheckNoDataParameter(Validation& validation, int parameter) {
    // The value is dropped; the parse is made for the error that it throws on a bad text.
    validation.Check(parameter, [&] { NoDataOfText(validation.Text(parameter)); });
}

// A mosaic dataset is judged by the mosaic rules alone. Anything else is reported, with the
// caller's message, when its raster field is managed. Without an element nothing is reported here.
void CheckItemPathsParameter(Validation& validation, int index, const Message& managed) {
    const DataElement* input = validation.Element(index);
    if (input && input->Is(DatasetKind::MosaicDataset)) {
        CheckMosaicParameter(validation, index, true);
        return;
    }
    if (const auto raster = input ? input->schema.fields.Find(FieldType::Raster) : std::nullopt;
        raster && input->schema.fields[*raster].managed)
        validation.SetBadParameter(index, managed);
}

void CheckNewRasterPath(Validation& validation, int parameter, const String& path) {
    validation.CheckReplaceable(parameter, path, RasterExists(path));
}

// In a geodatabase a name may hold no dot, whatever the number of bands. In a folder the rules
// touch only a name without an extension, which CheckNewRasterFormat takes to be a GRID.
void TestOutputRasterFileName(Validation& validation, int parameter, const String& path, int bands) {
    const GPCatalogPath output(path);
    const String name = output.GetFile();
    const DataFormat workspace = output.Format();
    if (workspace == DataFormat::Gdb) {
        if (name.find('.') != String::npos)
            validation.SetBadParameter(parameter, msg::DottedNameInGeodatabase(name));
        return;
    }
    if (workspace != DataFormat::Shp || !output.GetExtension().empty())
        return;
    // The two limits count differently: bytes for one band, characters for several. A name of 13
    // bytes passes for one band and 14 is reported; with three bands 9 characters pass and 10 are
    // reported.
    if (bands == 1 && name.size() > 13)
        validation.SetBadParameter(parameter, msg::GridNameTooLong(name));
    else if (bands > 1 && CharacterCount(name) > 9)
        validation.SetBadParameter(parameter, msg::MultibandGridNameTooLong(name));
}

void TestOutputRasterFileName(Validation& validation, int parameter, int input) {
    // An output that already has an error keeps that finding instead of getting another over it.
    if (!validation.Has(parameter) || validation.HasError(parameter))
        return;
    const String& path = validation.Path(input);
    // An input that is not given, or is no existing raster, counts as one band, so the longer
    // limit applies.
    const int bands = validation.Has(input) && RasterExists(path) ? RasterDataset::Open(path).BandCount() : 1;
    TestOutputRasterFileName(validation, parameter, validation.Path(parameter), bands);
}

// Bands count from 1, and name and value are the same text: a raster of three bands offers 1, 2
// and 3.
Domain BandNumberColumn(const String& path) {
    std::vector<Domain::Code> bands;
    for (int band = 1; band <= RasterDataset::Open(path).BandCount(); ++band)
        bands.push_back({NumberText(band), NumberText(band)});
    return Domain::Columns({Domain::Coded(std::move(bands))});
}

// Only an empty text falls back to 8_BIT_UNSIGNED. A keyword that is not recognised gives none, so
// that callers can tell it from the default.
std::optional<PixelType> NewRasterPixelType(const ParameterValues& values, int pixelType) {
    const String& text = values.Text(pixelType);
    return PixelTypeOfKeyword(text.empty() ? "8_BIT_UNSIGNED" : text);
}

std::optional<RasterCells> NewRasterCells(const ParameterValues& values, int pixelType, int bandCount) {
    const std::optional<PixelType> type = NewRasterPixelType(values, pixelType);
    if (!type)
        return std::nullopt;
    return RasterCells{.bands = values.Long(bandCount).value_or(1), .pixelType = *type};
}

// Checks that the location and format of a new raster can hold its pixel type, and that its name
// suits the format. The extensions must hold at least one entry, as the message about a wrong one
// is built from the last.
void CheckNewRasterFormat(Validation& validation, NewRasterParameters parameters, int bands,
                          std::span<const StringView> extensions) {
    const std::optional<PixelType> type = NewRasterPixelType(validation, parameters.pixelType);
    // The location is only a container, so a made-up name is appended to ask for the format of
    // what would lie in it.
    const DataFormat workspace = GPCatalogPath(validation.Path(parameters.location) + "/x").Format();
    if (!type)
        return;
    // Outside a folder no file format is involved: the one type reported is U2 in a geodatabase or
    // database, and the name is not examined here.
    if (workspace != DataFormat::Shp) {
        if (*type == PixelType::U2 && (workspace == DataFormat::Gdb || workspace == DataFormat::Database))
            validation.SetBadParameter(parameters.pixelType, msg::PixelTypeNotHeld("GDB Raster", KeywordOf(*type)));
        return;
    }
    const String& name = validation.Text(parameters.name);
    const String extension = GPCatalogPath(name).GetExtension();
    const RasterFormat* format = nullptr;
    if (extension.empty()) {
        // No extension means GRID, so the name also has to meet the length limits for that format.
        format = RasterFormatOfKeyword("GRID");
        TestOutputRasterFileName(validation, parameters.name, validation.Path(parameters.location) + "/" + name, bands);
    } else {
        if (!std::ranges::any_of(extensions, [&](StringView known) { return EqualsNoCase(known, extension); })) {
            StringArray taken;
            for (StringView known : extensions)
                taken.push_back("." + ToLower(known));
            // The last extension is split off for the wording: tif, img and crf read ".tif, .img
            // or .crf".
            const String last = taken.back();
            taken.pop_back();
            validation.SetBadParameter(parameters.name,
                                       msg::NoRasterExtension(name, Format("{} or {}", Join(taken, ", "), last)));
        }
        // Looked up even after a bad extension has been reported; if it belongs to no known
        // format, the check of the pixel type is left out.
        format = RasterFormatOfExtension(extension);
    }
    if (!format)
        return;
    // None means that the format cannot hold the type at all. A different type means that it would
    // be stored as that one, and the message names it.
    const std::optional<PixelType> stored = format->StoredType(*type);
    if (!stored)
        validation.SetBadParameter(parameters.pixelType, msg::PixelTypeNotHeld(format->title, KeywordOf(*type)));
    else if (*stored != *type)
        validation.SetBadParameter(parameters.pixelType, msg::PixelTypeHeldAs(KeywordOf(*stored)));
}

// Reads "STATISTICS skipX skipY values". "STATISTICS 4 5 0;255" gives skip factors 4 and 5 and the
// ignored values 0 and 255. An empty text or another first word gives the default setting, while a
// later word that is no number throws, which callers in validation have to expect.
RasterStatisticsSetting StatisticsSettingOf(const Environment& environment) {
    RasterStatisticsSetting setting;
    StringArray words;
    for (const String& word : Split(environment.Get(GPEnvConstants::c_statistics).Text(), ' ')) {
        if (!Trim(word).empty())
            words.emplace_back(Trim(word));
    }
    if (words.empty() || !EqualsNoCase(words.front(), "STATISTICS"))
        return setting;
    setting.calculate = true;
    // The values to ignore may also be separated by semicolons.
    if (words.size() > 3) {
        StringArray values;
        // Words from the fourth on are split at semicolons and put back one by one, so that the
        // loop below can go by position: "0;255" becomes two words at places 3 and 4.
        for (size_t i = 3; i < words.size(); ++i) {
            for (const String& value : Split(words[i], ';')) {
                if (!Trim(value).empty())
                    values.emplace_back(Trim(value));
            }
        }
        words.resize(3);
        words.insert(words.end(), values.begin(), values.end());
    }
    for (size_t i = 1; i < words.size(); ++i) {
        const std::optional<double> number = ParseDouble(words[i]);
        if (!number)
            throw Error(Format("The statistics setting {} holds {}, which is no number.",
                               environment.Get(GPEnvConstants::c_statistics).Text(), words[i]),
                        E_INVALIDARG);
        // Fractions are cut off and a factor is never below 1: 2.7 becomes 2, and 0 becomes 1.
        if (i == 1)
            setting.skipX = std::max(1, static_cast<int>(*number));
        else if (i == 2)
            setting.skipY = std::max(1, static_cast<int>(*number));
        else
            setting.ignoreValues.push_back(*number);
    }
    return setting;
}

// Adds two parameters, the operator and then the colormap mode. A tool that calls this has to keep
// two neighbouring indices for them, in that order.
void AddMosaicModes(ParameterListBuilder& list) {
    list.Input("mosaic_type", {3150, "Mosaic Operator"}, DataType::Text)
        .Optional("LAST")
        .Keywords("FIRST,LAST,BLEND,MEAN,MINIMUM,MAXIMUM,SUM");
    list.Input("colormap", {3163, "Mosaic Colormap Mode"}, DataType::Text)
        .Optional("FIRST")
        .Keywords("REJECT,FIRST,LAST,MATCH");
}

// Adds four parameters in this order, so the calling tool's indices have to follow it.
void AddMosaicSettings(ParameterListBuilder& list) {
    list.Input("background_value", {2583, "Ignore Background Value"}, DataType::Double).Optional();
    list.Input("nodata_value", {2584, "NoData Value"}, DataType::Double).Optional();
    list.Switch("onebit_to_eightbit", {2585, "Convert 1 bit data to 8 bit"}, "OneBitTo8Bit", "NONE", false);
    list.Input("mosaicking_tolerance", {3939, "Mosaicking Tolerance"}, DataType::Double).Optional("0");
}

void CheckMosaicTolerance(Validation& validation, int tolerance) {
    // Zero is allowed and one is not. The range is tested as a negated whole, so that NaN, for
    // which both comparisons fail, is reported too; an empty value passes.
    if (const std::optional<double> value = validation.Double(tolerance); value && !(*value >= 0 && *value < 1))
        validation.SetBadParameter(tolerance, msg::ToleranceOutOfRange());
}

// The builder is returned so that the tool can go on with its own settings, such as a category.
ParameterBuilder& AddColourMatching(ParameterListBuilder& list) {
    return list.Input("MatchingMethod", {5355, "Color Matching Method"}, DataType::Text)
        .Optional("NONE")
        .Keywords("NONE,STATISTIC_MATCHING,HISTOGRAM_MATCHING,LINEARCORRELATION_MATCHING");
}

// Exactly the limit is still allowed. One input more sets the method to NONE and disables it; with
// fewer inputs it is enabled again, but the earlier method does not come back.
void LimitColourMatching(Validation& validation, int matching, size_t inputs) {
    const bool tooMany = inputs > c_colourMatchingLimit;
    if (tooMany)
        validation.Set(matching, "NONE");
    validation.EnableParameter(matching, !tooMany);
}

// Reads the words by position: PYRAMIDS, levels, resampling, compression, quality, SKIP_FIRST.
// "PYRAMIDS 3 CUBIC JPEG 80 SKIP_FIRST" sets all five options, and "PYRAMIDS" alone keeps the
// defaults. None means that no pyramids are asked for.
std::optional<PyramidOptions> PyramidSettingOf(const Environment& environment) {
    StringArray words = Split(Trim(environment.Get(GPEnvConstants::c_pyramid).Text()), ' ');
    // Repeated spaces leave empty words, which would shift every later word out of its position.
    std::erase_if(words, [](const String& word) { return word.empty(); });
    if (words.empty() || !EqualsNoCase(words[0], "PYRAMIDS"))
        return std::nullopt;
    PyramidOptions options;
    // Unlike in the statistics setting, a word that is no number is passed over and the default
    // stays.
    if (words.size() > 1)
        if (const std::optional<double> levels = ParseDouble(words[1]))
            options.levels = static_cast<int>(*levels);
    if (words.size() > 2) {
        // Only bilinear and cubic are kept. Any other word, also a resampling method known
        // elsewhere, becomes nearest.
        const std::optional<Resampling> method = ResamplingOfKeyword(words[2]);
        options.resampling =
            method == Resampling::Bilinear || method == Resampling::Cubic ? *method : Resampling::Nearest;
    }
    if (words.size() > 3) {
        const String compression = ToUpper(words[3]);
        // The option takes the spelling of this list, not that of the setting: "jpeg_ycbcr" is
        // stored as "JPEG_YCbCr". A word that is not in the list leaves the default.
        for (const StringView known : {"DEFAULT", "NONE", "LZ77", "JPEG", "JPEG_YCbCr"}) {
            if (EqualsNoCase(known, compression))
                options.compression = String(known);
        }
    }
    if (words.size() > 4)
        if (const std::optional<double> quality = ParseDouble(words[4]))
            options.quality = static_cast<int>(*quality);
    options.skipFirst = words.size() > 5 && EqualsNoCase(words[5], "SKIP_FIRST");
    return options;
}

void FillPyramidParameters(Validation& validation, PyramidParameters parameters) {
    // The levels stand for the whole group: once they have a value, none of the five parameters is
    // filled from the environment again, and what the user has entered stays.
    if (!validation.Has(parameters.levels))
        if (const std::optional<PyramidOptions> options = PyramidSettingOf(validation.GetEnvironment())) {
            validation.Set(parameters.levels, NumberText(options->levels));
            validation.Set(parameters.skipFirst, options->skipFirst ? "SKIP_FIRST" : "NONE");
            validation.Set(parameters.resampling, KeywordOf(options->resampling));
            validation.Set(parameters.compression, options->compression);
            validation.Set(parameters.quality, NumberText(options->quality));
        }
    // Compared in capitals, because the stored keyword JPEG_YCbCr is in mixed case.
    const String compression = ToUpper(validation.Text(parameters.compression));
    validation.EnableParameter(parameters.quality, compression == "JPEG" || compression == "JPEG_YCBCR");
    // A quality outside 1 to 100 is replaced, not reported: 0 and 101 both become 75, whether or
    // not the parameter is enabled.
    if (const std::optional<int64_t> quality = validation.Long(parameters.quality);
        quality && (*quality < 1 || *quality > 100))
        validation.Set(parameters.quality, "75");
}

void FillStatisticsParameters(Validation& validation, int skipX, int skipY, int ignoreValues) {
    RasterStatisticsSetting setting;
    try {
        setting = StatisticsSettingOf(validation.GetEnvironment());
    } catch (const Error&) {
        // A malformed setting fills nothing here; the error is not passed on from validation.
        return;
    }
    if (!setting.calculate)
        return;
    validation.Set(skipX, NumberText(setting.skipX));
    validation.Set(skipY, NumberText(setting.skipY));
    if (setting.ignoreValues.empty())
        return;
    // Once each, as validation is repeated.
    StringArray members = validation.Texts(ignoreValues);
    // The values are cut to whole numbers before they are compared, so 255 and 255.5 give the
    // single member 255. Members that are already there stay, and stay first.
    for (const double value : setting.ignoreValues) {
        if (String member = NumberText(std::trunc(value)); !FindNoCase(members, member))
            members.push_back(std::move(member));
    }
    validation.Set(ignoreValues, JoinMembers(members));
}

// Does nothing without a pyramid setting, so callers need not test for one.
void BuildEnvironmentPyramids(Execution& run, const RasterDataset& dataset, StringView activity) {
    if (const std::optional<PyramidOptions> setting = PyramidSettingOf(run.GetEnvironment())) {
        // The levels and the resampling; the compression and the first level are Build Pyramids' own options.
        const PyramidOptions options{.levels = setting->levels, .resampling = setting->resampling};
        Progressor progress = run.Progress(String(activity));
        progress.Show(String(activity));
        BuildPyramids(dataset, options, [&] { progress.Step(); });
    }
}

// A setting that is absent or does not parse leaves the options as the caller filled them.
void ApplyCompressionEnvironment(const Environment& environment, RasterWriteOptions& options) {
    if (const std::optional<RasterCompression> compression =
            RasterCompressionOf(environment.Get(GPEnvConstants::c_compression).Text())) {
        options.compression = compression->keyword;
        options.compressionQuality = compression->quality;
    }
    // The tile size is a text of two whole numbers, columns and rows.
    StringArray size = Split(Trim(environment.Get(GPEnvConstants::c_tileSize).Text()), ' ');
    std::erase_if(size, [](const String& word) { return word.empty(); });
    const std::optional<double> columns = size.size() == 2 ? ParseDouble(size[0]) : std::nullopt;
    const std::optional<double> rows = size.size() == 2 ? ParseDouble(size[1]) : std::nullopt;
    // The bounds are tested on the reals before the casts, since converting a double that does not
    // fit into an int is undefined. "128 256" gives 128 columns and 256 rows; a single number,
    // three numbers or a zero changes nothing.
    if (columns && rows && *columns >= 1 && *rows >= 1 && *columns <= INT_MAX && *rows <= INT_MAX) {
        options.tileColumns = static_cast<int>(*columns);
        options.tileRows = static_cast<int>(*rows);
        options.tileSizeAsked = true;
    }
}

// Fits the options of a write to the environment, and returns whether statistics will be counted,
// either during the write or in the step before publishing. The callbacks keep a reference to the
// run, so the options must not outlive it.
bool ApplyWriteEnvironment(Execution& run, RasterWriteOptions& options) {
    const Environment& environment = run.GetEnvironment();
    std::optional<StatisticsOptions> counted;
    // Without a statistics setting they are counted in full, as the setting's default has it.
    if (!Trim(environment.Get(GPEnvConstants::c_statistics).Text()).empty() && options.statistics) {
        const RasterStatisticsSetting setting = StatisticsSettingOf(environment);
        // Skip factors of 1 and no ignored values are a plain full count, which the write does
        // itself. Anything else, such as a factor of 4, is left to a separate count, and the
        // write's own is switched off so that they are not counted twice.
        if (!setting.calculate)
            options.statistics = false;
        else if (setting.skipX > 1 || setting.skipY > 1 || !setting.ignoreValues.empty()) {
            // Counted once it is written, as the setting says.
            options.statistics = false;
            counted =
                StatisticsOptions{.skipX = setting.skipX, .skipY = setting.skipY, .ignoreValues = setting.ignoreValues};
        }
    }
    ApplyCompressionEnvironment(environment, options);
    options.lost = [&run](const String& what) { run.Warn(what); };
    options.said = [&run](const Message& warning) { run.Warn(warning); };
    // A step that the caller had set is moved into the new one and runs first; then come the
    // statistics, then the pyramids. With neither of these asked for, the caller's step stays in
    // place untouched.
    if (counted || PyramidSettingOf(environment))
        options.beforePublishing = [&run, counted,
                                    earlier = std::move(options.beforePublishing)](const RasterDataset& written) {
            if (earlier)
                earlier(written);
            if (counted)
                CalculateStatistics(written, *counted, run.Poller());
            BuildEnvironmentPyramids(run, written);
        };
    return options.statistics || counted;
}

// An output system that is set but unknown counts as not set.
SpatialReference OutputSystemOr(const Environment& environment, const SpatialReference& own) {
    const std::optional<SpatialReference> target = environment.OutputCoordinateSystem();
    return target && !target->IsUnknown() ? *target : own;
}

void WarnOfDataWithoutSystem(Execution& run, StringView text, const SpatialReference& own,
                             const SpatialReference& system) {
    WarnOfOneSystemUnknown(run, text, own, system, "raster",
                           "Define the raster's coordinate system (Define Projection) where they lie elsewhere.");
}

FeatureSource FeaturesOverRaster(Execution& run, int index, const SpatialReference& system) {
    const FeatureSource features = run.DecodeFeatureLayer(index);
    // Warned of before the features are projected, as the warning is about the system that they
    // bring themselves.
    WarnOfDataWithoutSystem(run, run.Text(index), features.GetSpatialReference(), system);
    return features.ProjectedTo(system).Usable();
}

namespace {

/// A database changes them in one transaction of its own. What is no dataset of its own, such as a layer or an item
/// read from a catalog's table, is refused before anything is copied.
std::unique_ptr<RasterStaging> StagingFor(const RasterDataset& dataset) {
    // Null means that the dataset is changed directly, without a staged copy.
    dataset.CheckChangeable();
    return dataset.Location().workspaceFormat == DataFormat::Database ? nullptr : std::make_unique<RasterStaging>();
}

}  // namespace

// None for a database, where no lock is taken. Otherwise the caller has to keep the result for as
// long as the change lasts, as RasterChangeInPlace does in m_lock.
std::optional<DatasetLock> LockToChange(const RasterDataset& dataset) {
    if (dataset.Location().workspaceFormat == DataFormat::Database)
        return std::nullopt;
    return dataset.AwaitLockForEdit();
}

// The target depends on the three members before it, so they have to be initialised first, and
// that follows their declaration in the class, not this list. With a lock the dataset is opened
// again, because it may have changed while the lock was awaited. Without staging the target is the
// dataset itself. Where only statistics change and they are kept beside the raster, only they are
// staged.
RasterChangeInPlace::RasterChangeInPlace(const RasterDataset& dataset, bool statisticsOnly)
    : m_beside(statisticsOnly && dataset.KeepsStatisticsBeside()),
      m_lock(LockToChange(dataset)),
      m_staging(StagingFor(dataset)),
      m_target(m_staging ? m_staging->Stage(m_lock ? RasterDataset::Open(dataset.Path()) : dataset,
                                            m_beside ? RasterStaging::Change::Statistics : RasterStaging::Change::Files)
                         : dataset) {}

RasterChangeInPlace::~RasterChangeInPlace() = default;

// Without staging the changes went into the dataset itself and nothing is left to bring over.
// Otherwise this has to be called once the target's store is closed, as its result stays staged
// until then.
void RasterChangeInPlace::Publish(Execution& run) {
    if (!m_staging)
        return;
    run.CheckMayCommit();
    m_staging->Publish();
}

// Puts NoData at an end of the pixel type's range, as the setting says; another or an empty
// setting leaves the raster alone. The pixel type of the input is passed apart from the raster's
// own because promotion compares the two.
void ApplyNoDataEnvironment(const Environment& environment, Raster& raster, PixelType input,
                            const RasterFormat* format) {
    const String rule = ToUpper(Trim(environment.Get(GPEnvConstants::c_nodata).Text()));
    const PixelRange range = RangeOf(raster.GetPixelType());
    if (rule == "MAXIMUM" || rule == "MAP_DOWN") {
        raster.SetNoData(range.maximum);
        // The step is -1 for MAP_DOWN, from the maximum back into the range, and 0 for MAXIMUM.
        // The minimum mirrors it with 1 and 0.
        raster.MoveDataOffNoData(rule == "MAP_DOWN" ? -1 : 0);
    } else if (rule == "MINIMUM" || rule == "MAP_UP") {
        raster.SetNoData(range.minimum);
        raster.MoveDataOffNoData(rule == "MAP_UP" ? 1 : 0);
    } else if (rule == "PROMOTION") {
        const std::optional<PixelType> wider = WiderType(raster.GetPixelType());
        // Widened only where the input can reach the top of the raster's range, so that no value
        // above its data is free. An 8-bit unsigned input in an 8-bit raster reaches it, 255
        // against 255; in a 16-bit unsigned raster it does not, and 65535 serves as NoData. A
        // format that would not store the wider type as it is also prevents widening.
        if (RangeOf(input).maximum >= range.maximum && wider && (!format || format->StoredType(*wider) == wider))
            raster.SetPixelType(*wider);
        // The range is asked for again, because the pixel type may just have changed and the one
        // above would be out of date.
        raster.SetNoData(RangeOf(raster.GetPixelType()).maximum);
    }
}

bool ProjectToOutputCoordinateSystem(Raster& raster, Execution& run) {
    const std::optional<SpatialReference> target = run.GetEnvironment().OutputCoordinateSystem();
    if (target && !target->IsUnknown() && raster.GetSpatialReference().IsUnknown())
        run.Warn(Format("{} has no coordinate system, so it is not projected into the output coordinate system, {}: "
                        "the output keeps its coordinates as they stand, and no coordinate system. Define its "
                        "coordinate system (Define Projection) first.",
                        raster.Dataset().Path(), target->Name()));
    // False where no output system is set; otherwise the answer is that of ProjectInto.
    return target && ProjectInto(raster, *target, run);
}

// The extent is brought into the raster's present coordinate system, so a raster that is to be
// projected has to be projected before this call. Snapping comes last, after the clip area and
// cell size are set.
void ApplyRasterEnvironment(Raster& raster, const ParameterValues& values, bool withCellSize) {
    const Environment& environment = values.GetEnvironment();
    const std::optional<double> cellSize =
        withCellSize ? environment.Get(GPEnvConstants::c_cellSize).Number() : std::nullopt;
    const std::optional<WKSEnvelope> extent = values.ProcessingExtentIn(raster.GetSpatialReference());
    if (const std::optional<Resampling> method =
            ResamplingOfKeyword(environment.Get(GPEnvConstants::c_resamplingMethod).Text()))
        raster.SetResampling(*method);
    if (cellSize || extent)
        raster.SetClipArea(extent, cellSize);
    SnapToEnvironment(raster, environment);
}

// Bilinear and cubic are shown as such, and any other method or none as NEAREST. ResamplingOf is
// wider: it takes the method of the environment whatever it is.
StringView ShownResampling(const Environment& environment) {
    const auto method = ResamplingOfKeyword(environment.Get(GPEnvConstants::c_resamplingMethod).Text());
    return method == Resampling::Bilinear ? "BILINEAR" : method == Resampling::Cubic ? "CUBIC" : "NEAREST";
}

// The parameter comes first, then the environment, then nearest. A text that is no known keyword
// is treated like an empty one and falls through to the environment.
Resampling ResamplingOf(const ParameterValues& values, int index) {
    const auto environment =
        ResamplingOfKeyword(values.GetEnvironment().Get(GPEnvConstants::c_resamplingMethod).Text());
    return ResamplingOfKeyword(values.Text(index)).value_or(environment.value_or(Resampling::Nearest));
}

// Gives 0 for a blank text and returns a number as it is, also a negative one, so the caller has
// to test for a positive size. For a raster the cell width counts, even where its cells are not
// square.
double CellSizeOfText(const String& text) {
    if (Trim(text).empty())
        return 0;
    if (const std::optional<double> number = ParseDouble(text))
        return *number;
    if (!RasterExists(text))
        throw Error(msg::CellSizeRasterUnreadable(text), E_INVALIDARG);
    // A raster that exists but cannot be read gives the same message as one that does not exist.
    return OnFailure(msg::CellSizeRasterUnreadable(text), [&] { return RasterDataset::Open(text).Grid().cellWidth; });
}

double DefaultFeatureCellSize(const Environment& environment, const WKSEnvelope& extent) {
    if (const std::optional<double> size = environment.Get(GPEnvConstants::c_cellSize).Number(); size && *size > 0)
        return *size;
    // The shorter side is cut into 250 cells: an extent of 1000 by 500 gives a cell of 2. Where
    // that side is 0, as for points on a level line, the longer one is taken. A single point
    // leaves 0, so the result is not always positive.
    const double side = std::min(extent.Width(), extent.Height());
    return (side > 0 ? side : std::max(extent.Width(), extent.Height())) / 250;
}

void CheckFeatureRasterParameters(Validation& validation) {
    // The positions are fixed, so a tool that uses this check has to keep its input, output,
    // priority field and cell size at these places in its list.
    constexpr int c_input = 0, c_output = 2, c_priority = 4, c_cellSize = 5;
    if (const String& output = validation.Path(c_output); !output.empty() && !validation.HasError(c_output)) {
        // A geodatabase's raster names take no dot, and a GRID's at most 13 bytes; else an output there is replaced.
        const bool geodatabase =
            std::ranges::any_of(std::initializer_list<StringView>{".mdb", ".gdb", ".gds", ".brv", "%scratchGDB%"},
                                [&](StringView part) { return ContainsNoCase(output, part); });
        const bool memory = StartsWithNoCase(output, "in_memory\\") || StartsWithNoCase(output, "in_memory/");
        const GPCatalogPath path(output);
        const String name = path.GetFile();
        // A path with .brv counts as a geodatabase here but may have dots in its name. The
        // branches form one chain, so whether an output may be replaced is asked only when its
        // name has passed.
        if (geodatabase && !ContainsNoCase(output, ".brv") && name.find('.') != String::npos)
            validation.SetBadParameter(c_output, msg::DottedNameInGeodatabase(name));
        else if (!geodatabase && !memory && path.GetExtension().empty() && name.size() > 13)
            validation.SetBadParameter(c_output, msg::GridNameTooLongForFolder(name));
        else
            CheckNewRasterPath(validation, c_output, output);
    }
    if (validation.Has(c_cellSize))
        validation.Check(c_cellSize, [&] {
            // Written as a negation so that NaN is refused along with zero and negative sizes.
            if (!(CellSizeOfText(validation.Text(c_cellSize)) > 0))
                throw Error(msg::CellSizeNotPositive(), E_INVALIDARG);
        });
    const String& priority = validation.Text(c_priority);
    if (validation.Has(c_priority) && priority != "NONE" && validation.Element(c_input)) {
        const Fields& fields = validation.Element(c_input)->schema.fields;
        const std::optional<int> at = fields.Find(priority);
        // A field that is missing and one that is not numeric get the same message.
        if (!at || !IsNumericType(fields[*at].type))
            validation.SetBadParameter(c_priority, msg::FieldNotFound(priority, validation.Text(c_input)));
    }
}

namespace {

// Each entry pairs the name that is shown with the code that stands for it, such as CRF with
// CACHE. The domain and the lookup below both read this table, so a format is added in one place.
const Domain::Code c_rasterFormats[] = {{"TIFF", "TIFF"},      {"IMAGINE Image", "IMAGINE Image"},
                                        {"Kavo Grid", "GRID"}, {"CRF", "CACHE"},
                                        {"MRF", "MRF"},        {"GDB Raster", ""}};

}  // namespace

Domain RasterFormatDomain() {
    return Domain::Coded(std::vector<Domain::Code>(std::begin(c_rasterFormats), std::end(c_rasterFormats)));
}

// Takes a name or a code, in any case and with blanks around it: " crf " and "cache" both give
// CACHE. A text that is in neither column comes back trimmed, so the caller has to be ready for
// one that is no known code.
String RasterFormatCode(StringView text) {
    for (const Domain::Code& format : c_rasterFormats)
        if (EqualsNoCase(format.name, Trim(text)) || EqualsNoCase(format.value, Trim(text)))
            return format.value;
    return String(Trim(text));
}

}  // namespace kessaline
