/*
 * Converts coverage annotation into a geodatabase annotation class by going through the same
 * sources twice. Validation and execution both open the sources, plan the fields and check the
 * linked class with the same methods, so they agree on the result. Execute gathers the run's state
 * in a Conversion and calls ConvertSources without an insert function, which picks a class and
 * symbol for each text. The output class is then created from what was gathered, and a second call
 * writes the rows. The passes are matched by feature index alone, so both must read the sources in
 * the same order.
 */
#include "tools/annotation/import_annotation.h"

#include "host/data/annotation/text_extent.h"
#include "host/data/catalog.h"
#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "platform/parallel.h"
#include "tools/annotation/messages.h"

namespace kessaline {

/// One source and where its carried fields go among the planned ones.
struct GPImportAnno::Source {
    FeatureSource features;
    // From a field's position in the source to its position in the planned fields. PlanFields
    // fills it, so it is empty until then.
    std::map<int, int> fieldMap;
};

/// What one run builds: the output's classes and symbols, and where the features go.
struct GPImportAnno::Conversion {
    // Its classes and symbols grow while planning and must stay unchanged in the writing pass,
    // where FillRow looks symbols up from several threads.
    AnnotationExtension extension;
    // Keyed by the feature's level, or by -1 for the one class that takes everything when levels
    // are not used.
    std::map<int, ClassRecord> classesByLevel;
    int singleClassId = -1;
    bool useLevels = true;
    /// Of a point at the reference scale, in map units.
    double pointInMapUnits = 1;
    Fields fields;
    /// Whether the texts are only gone through for their classes and symbols.
    bool planning = false;
    /// Of the annotation fields that each text sets, among `fields`.
    std::vector<int> positions;
    /// Of each feature of the sources in their order, what its text takes.
    std::vector<Choice> choices;
    /// Of a feature-linked class: the ids of the linked class's features. A text is linked to the feature of its
    /// own id in its source, where there is one.
    std::optional<IdSet> linkedIds;
    // Stays -1 when the planned fields have no FeatureID, and then no text is linked.
    int featureIdPosition = -1;
};

namespace {

constexpr StringView c_mismatch = "_Mismatch";

// Names are left out on purpose: the caller has already matched them, and a planned field may have
// been renamed to be unique.
bool SameDefinition(const Field& field, const Field& other) {
    return field.type == other.type && field.length == other.length && field.precision == other.precision &&
           field.scale == other.scale;
}

}  // namespace

void GPImportAnno::ParameterInfo(ParameterListBuilder& list) const {
    list.Input("input_features", {2071, "Input features"}, DataType::MultiValue(DataType::FeatureLayer))
        .FeatureTypes({FeatureType::CoverageAnnotation});
    list.Output("output_featureclass", {2072, "Output feature class"}, DataType::FeatureClass);
    list.Input("reference_scale", {2073, "Reference scale"}, DataType::Double);
    list.Switch("use_levels", {2090, "Create annotation classes from levels"}, "CLASSES_FROM_LEVELS", "ONE_CLASS_ONLY",
                true);
    list.Switch("match_symbols_from_first_input", {2091, "Match symbols from first input"}, "MATCH_FIRST_INPUT",
                "NO_MATCH", false);
    list.Switch("require_symbol_from_table", {2074, "Require symbols to be selected from the symbol table"},
                "REQUIRE_SYMBOL", "NO_SYMBOL_REQUIRED", false);
    list.Switch("feature_linked", {2092, "Feature-linked"}, "FEATURE_LINKED", "STANDARD", false);
    list.Input("linked_feature_class", {2093, "Linked feature class"}, DataType::FeatureLayer)
        .Optional()
        .FeatureTypes({FeatureType::Simple})
        .Disabled();
    AddFeatureLinkedOptions(list);
}

void GPImportAnno::Validate(Validation& validation) {
    // Comes before the general validation, so that this already sees the suggested output.
    SuggestOutputName(validation);
    const bool linked = validation.Boolean(FeatureLinked);
    for (const int index : {LinkedClass, AutoCreate, AutoUpdate})
        validation.EnableParameter(index, linked);
    validation.InternalValidate();
    // With no map to take a scale from, none is offered.
    if (validation.Double(ReferenceScale).value_or(0) <= 0)
        validation.SetBadParameter(ReferenceScale, msg::NoReferenceScale());
    // A linked class that is not there is one that is missing, whatever the general check of inputs found.
    if (linked && (!validation.Has(LinkedClass) || validation.MessageId(LinkedClass) == msg::DatasetNotFound.id))
        validation.SetBadParameter(LinkedClass, msg::LinkedClassMissing());
    // The checks below open the sources and the linked class, so they wait until the parameters
    // themselves are in order.
    if (validation.HasError())
        return;
    if (linked)
        validation.Check(LinkedClass, [&] { CheckLinkedFeatureClass(validation); });
    validation.Check(Inputs, [&] {
        std::vector<Source> sources = OpenSources(validation);
        // An output inside a feature dataset takes the dataset's coordinate system, so the sources
        // only have to agree with each other outside one. The call is made for the error it
        // throws; its result is not needed here.
        if (!FeatureDatasetOf(validation.Path(Output)))
            CommonSpatialReference(sources);
        if (validation.UpdateValues())
            validation.Describe(Output).SetFields(PlanFields(sources)).SetShapeType(GeometryType::Polygon);
    });
}

// Offers an output name until the user has altered that parameter. The scratch workspace is
// preferred to the current one, and a setting that is not a geodatabase is passed over. With
// neither usable, nothing is suggested.
void GPImportAnno::SuggestOutputName(Validation& validation) const {
    constexpr size_t c_longestStem = 28;
    constexpr int c_candidates = 1000;
    const std::span<const Value> inputs = validation[Inputs].Members();
    if (!validation.UpdateValues() || validation.IsAltered(Output) || inputs.empty())
        return;
    String workspace;
    for (const StringView setting : {GPEnvConstants::c_scratchWorkspace, GPEnvConstants::c_workspace}) {
        const String& text = validation.GetEnvironment().Get(setting).Text();
        if (!text.empty() && IsGeodatabase(GPCatalogPath(text).Format())) {
            workspace = text;
            break;
        }
    }
    if (workspace.empty())
        return;
    String input = GPCatalogPath(inputs.front().Text()).GetBaseName();
    std::ranges::replace(input, ' ', '_');
    const String name = FieldChecker(GPCatalogPath(workspace).Format())
                            .ValidTableName(input.empty() ? Info().Name() : Format("{}_{}", input, Info().Name()));
    // The stem is cut to 28 characters before a number is added. The highest number is 999, so a
    // suggested name has at most 31 characters.
    const String stem(Left(name, c_longestStem));
    // Tries the bare stem first, then the stem followed by 1, 2 and so on. If all 1000 candidates
    // exist, the output is left as it was.
    for (int i = 0; i < c_candidates; ++i) {
        const String candidate = workspace + '/' + (i > 0 ? Format("{}{}", stem, i) : stem);
        // Reaching the name already in the parameter ends the search, so repeated validation does
        // not move on to another number.
        if (EqualsNoCase(candidate, validation[Output].Text()))
            return;
        if (!DatasetExists(candidate)) {
            validation.SetDefault(Output, candidate);
            return;
        }
    }
}

// Throws unless the output and the linked class share both the workspace and the container within
// it. An output in a feature dataset therefore cannot be linked to a class at the root of the same
// geodatabase.
void GPImportAnno::CheckLinkedFeatureClass(const ParameterValues& values) {
    const String& output = values.Path(Output);
    const FeatureSource linked = values.DecodeFeatureLayer(LinkedClass);
    const String datasetOf = GPCatalogPath(linked.table->Path()).GetPath();
    const bool sameWorkspace =
        CanonicalPath(GPCatalogPath(output).WorkspacePath()) == CanonicalPath(linked.table->GetWorkspace()->Path());
    const bool sameDataset = EqualsNoCase(CanonicalPath(GPCatalogPath(output).GetPath()), CanonicalPath(datasetOf));
    if (!sameWorkspace || !sameDataset)
        throw Error(msg::LinkedClassElsewhere(linked.text, output), E_FAIL);
}

// Inputs that IsSource turns down are dropped without a message. The rest keep their order, which
// decides which one counts as the first input when symbols are matched.
std::vector<GPImportAnno::Source> GPImportAnno::OpenSources(const ParameterValues& values) const {
    std::vector<Source> sources;
    for (FeatureSource& features : values.DecodeFeatureLayers(Inputs)) {
        if (IsSource(features))
            sources.push_back({std::move(features)});
    }
    return sources;
}

// Returns the annotation fields followed by the carried source fields, and fills each source's
// fieldMap on the way. The maps hold positions in the returned list, so they are only valid
// together with it.
Fields GPImportAnno::PlanFields(std::vector<Source>& sources) const {
    Fields planned = AnnotationFields();
    // By the name that the field is carried under, the position of the field last planned for it.
    std::map<String, int> byName;
    for (Source& source : sources) {
        // Drops positions from an earlier plan, which would point into another field list.
        source.fieldMap.clear();
        const Fields& fields = source.features.GetFields();
        for (int position = 0; position < fields.Count(); ++position) {
            String name = fields[position].name;
            if (!fields[position].IsAttribute() || !MapSourceField(position, name))
                continue;
            Field copy = CopiedField(fields[position], name);
            int target = -1;
            // Fields of the same name share one output field only if their definitions match. With
            // NOTE of length 20 in two sources, both go to one field; a third source with length
            // 50 gets a new field under a unique name. The map then remembers that last one, so a
            // fourth source with length 20 again gets a field of its own.
            if (const auto found = byName.find(name);
                found != byName.end() && SameDefinition(copy, planned[found->second]))
                target = found->second;
            else {
                // The annotation fields are in the planned list but not in byName, so a source
                // field called Status is never merged with the annotation's own Status and is
                // carried under another name.
                copy.name = MakeUniqueName(name, [&](StringView taken) { return planned.Find(taken).has_value(); });
                target = planned.Count();
                byName[name] = target;
                planned.push_back(std::move(copy));
            }
            source.fieldMap.emplace(position, target);
        }
    }
    return planned;
}

// Each source is compared with the one before it, which has already been found equal to the first;
// that is why the error can name the first source. Without sources the result is a default
// reference.
SpatialReference GPImportAnno::CommonSpatialReference(const std::vector<Source>& sources) {
    std::optional<SpatialReference> common;
    for (const Source& source : sources) {
        const SpatialReference& own = source.features.GetSpatialReference();
        if (common && !(*common == own))
            throw Error(msg::CoordinateSystemsDiffer(source.features.text, sources.front().features.text), E_FAIL);
        common = own;
    }
    return common.value_or(SpatialReference());
}

void GPImportAnno::Execute(Execution& run) {
    ResetRun();
    std::vector<Source> sources = OpenSources(run);
    const String& output = run.Path(Output);
    CheckGeodatabaseRelease(GPCatalogPath(output).Format(), output);
    const std::optional<DataElement> dataset = FeatureDatasetOf(output);
    const SpatialReference reference =
        dataset ? dataset->schema.geometry.spatialReference : CommonSpatialReference(sources);
    const double scale = run.Double(ReferenceScale).value_or(0);
    // Checked again here because the scale is divided by and multiplied with from now on, and a
    // missing value has become 0.
    if (scale <= 0)
        throw Error(msg::NoReferenceScale(), E_FAIL);
    String linkedClass;
    std::optional<IdSet> linkedIds;
    if (run.Boolean(FeatureLinked)) {
        if (!run.Has(LinkedClass))
            throw Error(msg::LinkedClassMissing(), E_FAIL);
        CheckLinkedFeatureClass(run);
        const FeatureSource linked = run.DecodeFeatureLayer(LinkedClass);
        linkedClass = linked.table->Name();
        // Only the ids are kept, to tell later whether a text has a feature to link to.
        std::vector<ObjectId> ids;
        for (const Row& row : run.Read(linked.Only({})))
            ids.push_back(row.oid);
        linkedIds = IdSet(std::move(ids));
    }

    // Automatic creation and updating depend on a linked class, so both are turned off when its
    // name is empty.
    Conversion conversion{.extension = {.referenceScale = scale,
                                        .autoCreate = run.Boolean(AutoCreate) && !linkedClass.empty(),
                                        .updateOnShapeChange = run.Boolean(AutoUpdate) && !linkedClass.empty(),
                                        .requireSymbolId = run.Boolean(RequireSymbol),
                                        .linkedClass = linkedClass},
                          .useLevels = run.Boolean(UseLevels),
                          .linkedIds = std::move(linkedIds)};
    // An unknown reference, or one without a positive unit size, is treated as if its units were
    // metres.
    const double metresPerUnit = reference.IsUnknown() ? 1 : reference.MetersPerUnit();
    conversion.pointInMapUnits = EmInMapUnits(1, scale, metresPerUnit > 0 ? metresPerUnit : 1);
    conversion.fields = PlanFields(sources);
    conversion.featureIdPosition = conversion.fields.Find("FeatureID").value_or(-1);

    // The features are placed first, so that the class is made with the classes and symbols that they need.
    // The class is made with the classes and symbols that the texts need, so they are found first.
    ConvertSources(run, sources, conversion, {});
    FeatureOutput out = CreateAnnotationClass(run, Output, conversion.fields, reference, conversion.extension);
    // The created class may place a field elsewhere than the plan does, so each planned position
    // is translated once before the rows are written.
    std::vector<int> positions;
    for (int i = 0; i < conversion.fields.Count(); ++i)
        positions.push_back(out.ExtraPosition(i));
    ConvertSources(run, sources, conversion, [&](Row row) { InsertRow(out, positions, std::move(row)); });
    out.Commit();
}

// An empty insert function makes this the planning pass, which fills choices and the extension.
// With a function, the choices are read and one row is handed over for each text that could be
// read. Warnings and messages are given in the writing pass only, so they do not appear twice.
void GPImportAnno::ConvertSources(Execution& run, std::vector<Source>& sources, Conversion& conversion,
                                  const std::function<void(Row)>& insert) {
    conversion.planning = !insert;
    if (conversion.planning)
        conversion.choices.clear();
    else
        PlanPositions(conversion);
    // A feature, and where it stands among all features of the sources.
    struct Feature {
        Row row;
        size_t index = 0;
    };
    // Runs on across the sources instead of starting again for each. With 3 features in the first
    // source and 2 in the second, the second source's first feature has index 3, which is its
    // place in choices.
    size_t index = 0;
    int64_t failures = 0, unlinked = 0, placed = 0;
    for (size_t at = 0; at < sources.size(); ++at) {
        Source& source = sources[at];
        const String name = SourceName(source.features);
        // When symbols are matched to the first input, later sources can only reuse its symbols; a
        // text that finds none takes its class's mismatch symbol.
        const bool addNewSymbols = !run.Boolean(MatchSymbols) || at == 0;
        BindLevelField(source.features);
        if (insert)
            run.Inform(Format("Converting annotations ({})", source.features.table->Name()));
        int64_t failed = 0;
        Rows features = run.Read(source.features);
        // The texts are read, and their rows made, on all threads; the classes and symbols that they take are chosen
        // in their order while they are planned, and taken from that plan when they are written.
        struct Converted {
            std::optional<SourceText> text;
            Row row;
        };
        TransformInOrder<Feature>(
            [&](Feature& feature) {
                if (!features.Next(feature.row))
                    return false;
                // Counted while reading, which happens in order, and not in the conversion step
                // that runs on several threads.
                feature.index = index++;
                return true;
            },
            [&](Feature& feature) {
                Converted converted{ReadText(source.features, feature.row)};
                if (converted.text && !conversion.planning) {
                    // A text that the plan does not know is one of a source that changed in between.
                    if (feature.index >= conversion.choices.size() || conversion.choices[feature.index].symbolId < 0)
                        throw Error(Format("{} changed while its texts were read.", name));
                    // Only the plan looks at the feature again, so its values are moved: each source field is
                    // carried to one field of the class.
                    converted.row.values.resize(conversion.fields.size());
                    for (const auto& [from, to] : source.fieldMap)
                        converted.row[to] = std::move(feature.row[from]);
                    // Comes after the source fields have been moved over, and sets the shape and
                    // the annotation fields, which the field map never targets.
                    FillRow(conversion, *converted.text, conversion.choices[feature.index], converted.row);
                }
                return converted;
            },
            [&](Feature& feature, Converted& converted) {
                // Choose adds classes and symbols to shared state, so it is called in this ordered
                // step. An unreadable text still gets an empty Choice; without it, all later
                // features would take the choice of their neighbour.
                if (conversion.planning)
                    conversion.choices.push_back(
                        converted.text ? Choose(conversion, feature.row, *converted.text, addNewSymbols) : Choice{});
                if (!converted.text) {
                    ++failed;
                } else if (!conversion.planning) {
                    ++placed;
                    if (conversion.linkedIds && conversion.featureIdPosition >= 0) {
                        // A text without a matching feature is still written, with FeatureID
                        // unset, and is counted for the warning at the end.
                        if (conversion.linkedIds->Contains(feature.row.oid))
                            converted.row[conversion.featureIdPosition] = feature.row.oid;
                        else
                            ++unlinked;
                    }
                    insert(std::move(converted.row));
                }
            });
        if (failed > 0 && insert)
            run.Warn(msg::SourceTextsLeftOut(failed, name));
        failures += failed;
    }
    if (failures > 0 && insert)
        run.Warn(msg::TextsLeftOut(failures));
    if (unlinked > 0 && insert)
        run.Warn(msg::AnnotationNotLinked(unlinked, placed, run.Text(LinkedClass)));
}

// Ids start at 0 and continue from the last symbol, so symbols must only be appended. The size is
// converted from map units to points: a height of 10 with 2.5 map units to the point gives size 4.
int GPImportAnno::AddSymbol(Conversion& conversion, const SourceText& text, const String& name) const {
    std::vector<AnnotationSymbol>& symbols = conversion.extension.symbols;
    AnnotationSymbol symbol{.id = symbols.empty() ? 0 : symbols.back().id + 1,
                            .name = name,
                            .size = text.height / conversion.pointInMapUnits,
                            .horizontal = text.horizontal,
                            .vertical = text.vertical};
    if (!text.font.empty())
        symbol.font = text.font;
    symbols.push_back(symbol);
    return symbol.id;
}

// Picks the class by level and the symbol by the text's source symbol, making either where needed.
// Take a level named Roads. Its first text, with symbol 5, makes the class and the symbol Roads_5,
// and later texts with 5 reuse it. A text with symbol 7 adds Roads_7 if new symbols are allowed.
// Otherwise, or when it has no symbol (-1), it takes Roads_Mismatch.
GPImportAnno::Choice GPImportAnno::Choose(Conversion& conversion, const Row& feature, const SourceText& text,
                                          bool addNewSymbols) {
    const int level = conversion.useLevels ? GetFeatureLevel(feature) : -1;
    String className = conversion.useLevels ? GetFeatureLevelName(feature) : String();
    if (className.empty())
        className = "Default";
    // A symbol for a source symbol is named after its class and that symbol; the class's first, when the text has
    // none, after the class alone.
    const auto symbolName = [&](int source) { return source == -1 ? className : Format("{}_{}", className, source); };
    // Made when first needed and then shared by the class's other mismatches, so its size and
    // alignment are those of the first such text.
    const auto mismatch = [&](ClassRecord& record) {
        if (record.mismatchSymbolId == -1)
            record.mismatchSymbolId = AddSymbol(conversion, text, className + String(c_mismatch));
        return record.mismatchSymbolId;
    };
    int symbolId = -1;
    auto found = conversion.classesByLevel.find(level);
    if (found == conversion.classesByLevel.end()) {
        // A class is made for its level's first text, which brings the class's first symbol.
        ClassRecord made;
        if (addNewSymbols)
            symbolId = made.symbols[text.symbolId] = AddSymbol(conversion, text, symbolName(text.symbolId));
        else
            symbolId = mismatch(made);
        std::vector<AnnotationSubclass>& classes = conversion.extension.classes;
        made.classId = classes.empty() ? 0 : classes.back().id + 1;
        // The symbol of the first text is also recorded as the class's own symbol, so it has to be
        // chosen before the class is added.
        classes.push_back({.id = made.classId, .name = className, .symbolId = symbolId});
        found = conversion.classesByLevel.emplace(level, std::move(made)).first;
    } else {
        ClassRecord& record = found->second;
        const auto known = record.symbols.find(text.symbolId);
        // A text without a source symbol is never looked up, even if the class's first text was
        // stored under -1.
        if (text.symbolId != -1 && known != record.symbols.end())
            symbolId = known->second;
        else if (text.symbolId != -1 && addNewSymbols)
            symbolId = record.symbols[text.symbolId] = AddSymbol(conversion, text, symbolName(text.symbolId));
        else
            symbolId = mismatch(record);
    }
    return {.symbolId = symbolId, .classId = found->second.classId};
}

// The order of the names must match the order of the values in FillRow, since the two lists are
// paired by index. Every name has to be among the planned fields, because the result of Find is
// used without a test.
void GPImportAnno::PlanPositions(Conversion& conversion) {
    // The positions of the annotation fields, found once: a run sets them for every text.
    static constexpr const char* c_names[] = {"Element",
                                              "AnnotationClassID",
                                              "SymbolID",
                                              "Status",
                                              "TextString",
                                              "FontName",
                                              "FontSize",
                                              "Bold",
                                              "Italic",
                                              "Underline",
                                              "VerticalAlignment",
                                              "HorizontalAlignment",
                                              "XOffset",
                                              "YOffset",
                                              "Angle",
                                              "Override"};
    conversion.positions.clear();
    for (const char* name : c_names)
        conversion.positions.push_back(*conversion.fields.Find(name));
}

// Works on a constant Conversion and writes only to the given row, because it is called from
// several threads at once.
void GPImportAnno::FillRow(const Conversion& conversion, const SourceText& text, Choice choice, Row& row) {
    const AnnotationSymbol& symbol = *conversion.extension.FindSymbol(choice.symbolId);
    // A text in another font than its symbol's, as those that share a class's symbol for mismatches, keeps its own.
    const bool ownFont = !text.font.empty() && text.font != symbol.font;
    const String& font = ownFont ? text.font : symbol.font;
    const AnnotationElement element{.text = text.text,
                                    .anchor = text.anchor,
                                    .angle = text.angle,
                                    .symbolId = choice.symbolId,
                                    .overrides = ownFont ? FontOverrides(font) : String()};
    const TextExtent extent = MeasureText(text.text, font, symbol.bold, symbol.italic);
    double em = text.height;
    TextForm form{.widthFactor = text.widthFactor, .backward = text.backward, .upsideDown = text.upsideDown};
    // Fits the text to its baseline when it has one and its measured width is not zero, which also
    // keeps the divisions valid. For a baseline of 20, a measured width of 4 and a width factor of
    // 1, stretching the height makes the em 20 / (4 * 1) = 5. Otherwise an em of 2.5 is kept and
    // the width factor becomes 20 / (4 * 2.5) = 2.
    if (text.baseline > 0 && extent.width > 0) {
        if (text.stretchesHeight)
            em = text.baseline / (extent.width * form.widthFactor);
        else
            form.widthFactor = text.baseline / (extent.width * em);
    }
    row.shape =
        TextOutline(extent, em, text.anchor, text.angle, text.horizontal, text.vertical, text.lineSpacing, form);
    // One value for each name in PlanPositions, in the same order; a field added here must be
    // added there too. The font size comes from the fitted em, so it can differ from the symbol's
    // size.
    Variant values[] = {ElementValue(element),
                        choice.classId,
                        choice.symbolId,
                        0,
                        text.text,
                        font,
                        em / conversion.pointInMapUnits,
                        0,
                        0,
                        0,
                        static_cast<int>(text.vertical),
                        static_cast<int>(text.horizontal),
                        0.0,
                        0.0,
                        text.angle,
                        ownFont ? 1 : 0};
    for (size_t i = 0; i < std::size(values); ++i)
        row[conversion.positions[i]] = std::move(values[i]);
}

}  // namespace kessaline
