/*
 * Merges the features of several annotation classes into one class, translating class ids, symbol
 * ids and text sizes on the way. OpenInputs reads the extension of each input. Planning the fields
 * and MergeSymbolsAndClasses then fill the maps in AnnoInputClass, which TransferAnnoFeatures
 * looks up for each feature, so both have to be done before it starts. Execute goes one of two
 * ways: a new class is planned, created and filled, while an existing one gets its missing fields,
 * symbols and classes within one edit. Validate uses the same opening and planning to describe a
 * new output.
 */
#include <map>

#include "host/data/annotation/annotation_class.h"
#include "host/data/catalog.h"
#include "host/data/computed_defaults.h"
#include "host/data/dataset_kinds.h"
#include "host/data/feature_dataset.h"
#include "server/small_helpers.h"
#include "server/tool_component.h"
#include "tools/annotation/anno_function_base.h"
#include "tools/annotation/messages.h"

namespace kessaline {
namespace {

/// One input annotation class and how its classes, symbols and fields translate into the output.
struct AnnoInputClass {
    FeatureSource source;
    // Stays at its default values for a class whose extension cannot be read, which then counts as
    // an input without classes.
    AnnotationExtension extension;
    // Both lead from an id in the input to the id in the output. Under key 0 stands the default
    // entry of an input without classes.
    std::map<int, int> classIdMap, symbolIdMap;
    /// Input field position to the position of its target among the output's fields.
    std::map<int, int> fieldIndexMap;
    /// Of the input's text sizes to the output's: R_in / R_out.
    double sizeRatio = 1;
};

/// Where the features go: the fields of a new class as it is planned, or those of an existing one.
struct AnnoTarget {
    // The values in AnnoInputClass::fieldIndexMap are positions in this list, so it must not be
    // reordered once they are set.
    Fields fields;
    AnnotationExtension extension;
};

/// The feature dataset that a table lies in, by its name in the workspace; empty for none.
String FeatureDatasetName(const Table& table) {
    const String inWorkspace = GPCatalogPath(table.Path()).NameInWorkspace();
    const size_t slash = inWorkspace.rfind('/');
    // "transport/road_names" gives "transport", and "road_names" gives an empty name.
    return slash == String::npos ? String() : inWorkspace.substr(0, slash);
}

/// Two definitions hold the same values, whatever their alias and nullability; a smaller precision is raised first.
bool SameDefinition(Field field, const Field& other) {
    // The order of the arguments matters. A precision of 5 against an `other` of 9 is raised to 9
    // and matches; 9 against an `other` of 5 stays 9 and does not, so values are not put into a
    // field of smaller precision.
    field.precision = std::max(field.precision, other.precision);
    return field.type == other.type && field.length == other.length && field.precision == other.precision &&
           field.scale == other.scale;
}

// One above the largest id, or 0 for an empty list. Ids 0 and 4 give 5: gaps are not filled, so
// the result cannot clash with an id in use.
int NextId(const auto& items, auto member) {
    int next = 0;
    for (const auto& item : items)
        next = std::max(next, item.*member + 1);
    return next;
}

}  // namespace

class GPAppendAnno final : public ToolComponent<GPAppendAnno, GPAnnoFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAppendAnno",
        .classId = "3B8E5D21-7C4F-4A96-B0E3-9D2A6F1C8E47"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Append Annotation Feature Classes",
        .summary = "Appends the annotation of annotation classes of one geodatabase into a new annotation class, or "
                   "into one that exists: each input class becomes an output class of its own, or all go into one, "
                   "and every symbol is kept at the output's reference scale.",
    };

private:
    // Follows the order of ParameterInfo, where the last two are the switches that
    // AddFeatureLinkedOptions adds.
    enum Index { Inputs, Output, ReferenceScale, SingleClass, RequireSymbol, AutoCreate, AutoUpdate };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_features", {2071, "Input features"}, DataType::MultiValue(DataType::FeatureLayer));
        list.Output("output_featureclass", {2072, "Output feature class"}, DataType::FeatureClass);
        list.Input("reference_scale", {2073, "Reference scale"}, DataType::Double);
        list.Switch("create_single_class", {2080, "Create a single annotation class"}, "ONE_CLASS_ONLY",
                    "CREATE_CLASSES", false);
        list.Switch("require_symbol_from_table", {2074, "Require symbols to be selected from the symbol table"},
                    "REQUIRE_SYMBOL", "NO_SYMBOL_REQUIRED", false);
        AddFeatureLinkedOptions(list);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(Output, Inputs);
        // Runs ahead of the checks below, which replace or clear some of the messages it may have
        // set.
        validation.InternalValidate();
        std::vector<double> scales;
        double largest = 0;
        // The first input that is no annotation class, and the first given twice.
        String bad, repeated;
        // Canonical paths of the annotation inputs, for finding repeats here and for comparing
        // with the output further down.
        StringArray seen;
        for (const Value& member : validation[Inputs].Members()) {
            const DataElement* element = member[0].Element();
            // Without an element there is no schema to look at, so the loop ends at the first
            // input that cannot be found.
            if (!element) {
                validation.SetBadParameter(Inputs, msg::DoesNotExist(member[0].Text()));
                break;
            }
            if (!IsAnnotation(element->schema)) {
                // The loop goes on after a wrong input, so that the scales and paths of the others
                // are still gathered.
                if (bad.empty())
                    bad = member[0].Text();
                continue;
            }
            // An extension that is missing or unreadable, or has no positive scale, adds nothing
            // to the choice of scales; it is no error at this point.
            if (const auto extension = ExtensionOf(element->schema); extension && extension->referenceScale > 0) {
                scales.push_back(extension->referenceScale);
                largest = std::max(largest, extension->referenceScale);
            }
            // The canonical form makes two spellings of one path meet in the search.
            const String path = CanonicalPath(element->path);
            if (FindNoCase(seen, path) && repeated.empty())
                repeated = member[0].Text();
            seen.push_back(path);
        }
        if (!bad.empty())
            validation.SetBadParameter(Inputs, msg::NotAnnotation(bad));
        else if (!repeated.empty())
            validation.SetBadParameter(Inputs, msg::RepeatedInput(repeated));

        const String& output = validation.Path(Output);
        const bool exists = !output.empty() && DatasetExists(output);
        // An existing output is something to append to here, so a message left on it is cleared,
        // but only after it has been ruled out that the output is one of the inputs.
        if (output.empty())
            validation.SetBadParameter(Output, msg::OutputNeeded("Appending annotation", "an output feature class"));
        else if (std::ranges::any_of(seen, [&](const String& input) { return WouldOverwrite(output, input); }))
            validation.SetBadParameter(Output, msg::OutputIsAnInput(output));
        else if (exists)
            validation.ClearMessage(Output);

        // These settings belong to the class. They can be chosen for a new one, while an existing
        // class brings its own.
        for (const int index : {ReferenceScale, RequireSymbol, AutoCreate, AutoUpdate})
            validation.EnableParameter(index, !exists);
        // What follows, the list of scales, the default scale and the planned fields, concerns a
        // new class only.
        if (exists)
            return TakeOutputSettings(validation, output);

        std::vector<Domain::Code> codes;
        for (const double scale : scales)
            codes.push_back({Format("{}", RoundToLong(scale)), Format("{}", scale)});
        // When no input has a scale, an empty domain replaces the one set for earlier inputs.
        validation.SetDomain(ReferenceScale, codes.empty() ? Domain() : Domain::Coded(std::move(codes)));
        // Fills only an empty parameter, so a scale that was entered stays. Inputs at 5000 and
        // 24000 propose 24000.
        if (!validation.Has(ReferenceScale) && largest > 0 && validation.UpdateValues())
            validation.Set(ReferenceScale, Format("{}", largest));
        // A missing value counts as 0 and is refused like a scale that is zero or negative.
        if (validation.Double(ReferenceScale).value_or(0) <= 0)
            validation.SetBadParameter(ReferenceScale, msg::NoReferenceScale());
        else
            validation.ClearMessage(ReferenceScale);
        // OpenInputs opens the tables and throws at the first problem, so it waits until the
        // cheaper checks have found no error. Check ties what it throws to the input parameter.
        if (validation.UpdateValues() && !validation.HasError()) {
            validation.Check(Inputs, [&] {
                std::vector<AnnoInputClass> inputs = OpenInputs(validation);
                validation.Describe(Output).SetFields(PlanNewFields(inputs)).SetShapeType(GeometryType::Polygon);
            });
        }
    }

    /// An existing output keeps its own scale and options, and shows them.
    static void TakeOutputSettings(Validation& validation, const String& output) {
        const std::optional<DataElement> element = Describe(output);
        if (!element || !IsAnnotation(element->schema)) {
            validation.SetBadParameter(Output, msg::OutputNotAnnotation(output));
            return;
        }
        const std::optional<AnnotationExtension> extension = ExtensionOf(element->schema);
        // Nothing can be shown from an extension that does not parse; Execute reports it through
        // ReadExtension.
        if (!extension)
            return;
        validation.Set(ReferenceScale, Format("{}", extension->referenceScale));
        // The scale of the output need not be among those of the inputs, so the list made from
        // them must not restrict it.
        validation.SetDomain(ReferenceScale, Domain());
        validation.ClearMessage(ReferenceScale);
        validation.Set(RequireSymbol, extension->requireSymbolId ? "REQUIRE_SYMBOL" : "NO_SYMBOL_REQUIRED");
        validation.Set(AutoCreate, extension->autoCreate ? "AUTO_CREATE" : "NO_AUTO_CREATE");
        validation.Set(AutoUpdate, extension->updateOnShapeChange ? "AUTO_UPDATE" : "NO_AUTO_UPDATE");
    }

    // Gives no value both for a missing extension and for one that does not parse, so that
    // validation can go on where ReadExtension would throw.
    static std::optional<AnnotationExtension> ExtensionOf(const TableSchema& schema) {
        try {
            return schema.annotation.empty() ? std::nullopt
                                             : std::optional(AnnotationExtension::FromJson(schema.annotation));
        } catch (const Error&) {
            return std::nullopt;
        }
    }

    void Execute(Execution& run) override {
        std::vector<AnnoInputClass> inputs = OpenInputs(run);
        const String linkedClass = FindLinkedFeatureClass(inputs);
        const bool oneClass = run.Boolean(SingleClass);
        const String& output = run.Path(Output);
        // The branch depends on whether the output exists now, not on what validation saw.
        if (!DatasetExists(output))
            return AppendIntoNewClass(run, inputs, output, oneClass, linkedClass);

        const TableSource target(OpenTable(output));
        if (!IsAnnotation(target.table->Schema()))
            throw Error(msg::NoAnnotationExtension(output), E_FAIL);
        CheckGeodatabaseRelease(target.table->Format(), output);
        AnnotationExtension extension = ReadExtension(FeatureSource(target));
        if (!linkedClass.empty()) {
            CheckOverposterClass(inputs, &extension, output);
            // An output without a link has an empty name here and is refused as well, since the
            // linked class of the inputs is not empty.
            if (!EqualsNoCase(extension.linkedClass, linkedClass))
                throw Error(msg::ClassLinkedElsewhere(output), E_FAIL);
        }
        // A single class needs exactly one to go into: with several the choice would be open, and
        // with none there would be no id to map to.
        if (oneClass && extension.classes.size() > 1)
            throw Error(msg::OutputHasSeveralClasses(output), E_FAIL);
        if (oneClass && extension.classes.empty())
            throw Error(msg::OutputHasNoClass(output), E_FAIL);
        AppendIntoExistingClass(run, inputs, target, std::move(extension), oneClass);
    }

    /// The inputs as they are to be read, each with its extension; throws 85, 662, 15 or 430.
    static std::vector<AnnoInputClass> OpenInputs(const ParameterValues& values) {
        std::vector<AnnoInputClass> inputs;
        StringArray seen;
        // Taken by reference and not const, because each source is moved into the result.
        for (FeatureSource& source : values.DecodeFeatureLayers(Inputs)) {
            if (!IsAnnotation(source.table->Schema()))
                throw Error(msg::NotAnnotation(source.text), E_FAIL);
            const String path = CanonicalPath(source.table->Path());
            if (FindNoCase(seen, path))
                throw Error(msg::RepeatedInput(source.text), E_FAIL);
            seen.push_back(path);
            CheckGeodatabaseRelease(source.table->Format(), source.text);
            // Read before the next line moves the source away, as the reading still needs its
            // table.
            AnnotationExtension extension = ReadExtensionToRead(source);
            inputs.push_back({.source = std::move(source), .extension = std::move(extension)});
        }
        return inputs;
    }

    /// The class that all feature-linked inputs are linked to; empty when none is. Throws 19 at one linked elsewhere.
    static String FindLinkedFeatureClass(const std::vector<AnnoInputClass>& inputs) {
        String linked;
        for (const AnnoInputClass& input : inputs) {
            const String& own = input.extension.linkedClass;
            // Inputs without a link do not take part. Links to "Roads", none and "ROADS" agree, as
            // letter case is ignored.
            if (own.empty())
                continue;
            if (!linked.empty() && !EqualsNoCase(linked, own))
                throw Error(msg::InputsLinkedToOthers(input.source.text), E_FAIL);
            linked = own;
        }
        return linked;
    }

    /// Feature-linked inputs place their labels in one way, and an existing output in theirs. An output is compared
    /// only with a way that some input has.
    static void CheckOverposterClass(const std::vector<AnnoInputClass>& inputs, const AnnotationExtension* output,
                                     StringView outputText) {
        // Being optional, it tells "no input seen yet" from an input whose placement is an empty
        // text.
        std::optional<String> placement;
        for (const AnnoInputClass& input : inputs) {
            if (placement && !EqualsNoCase(*placement, input.extension.placement))
                throw Error(msg::InputsPlaceDifferently(input.source.text), E_FAIL);
            placement = input.extension.placement;
        }
        // A new class passes no output, since it takes over the placement of the first input.
        if (output && placement && !EqualsNoCase(*placement, output->placement))
            throw Error(msg::OtherPlacementThanOutput(outputText), E_FAIL);
    }

    /// All inputs lie in one workspace and one feature dataset, where the first that lies in one fixes it.
    static void CheckCommonLocation(const std::vector<AnnoInputClass>& inputs) {
        std::optional<String> workspace, dataset;
        for (const AnnoInputClass& input : inputs) {
            const Table& table = *input.source.table;
            const String own = CanonicalPath(table.GetWorkspace()->Path());
            if (workspace && *workspace != own)
                throw Error(msg::InputsInOtherWorkspaces(input.source.text), E_FAIL);
            workspace = own;
            const String ownDataset = FeatureDatasetName(table);
            // Inputs outside a feature dataset pass until one inside fixes it. The datasets "" and
            // then "transport" pass, while "transport" and then "" throws.
            if (dataset && !dataset->empty() && !EqualsNoCase(*dataset, ownDataset))
                throw Error(msg::InputsInOtherDatasets(input.source.text), E_FAIL);
            if (!dataset || dataset->empty())
                dataset = ownDataset;
        }
    }

    /// That of the inputs' feature dataset, else that of the first input, which every other must have.
    static SpatialReference OutputSpatialReference(const std::vector<AnnoInputClass>& inputs) {
        // The classes of a feature dataset share its spatial reference, so the first dataset found
        // settles the matter without comparing the inputs.
        for (const AnnoInputClass& input : inputs) {
            if (const auto dataset = FeatureDatasetOf(input.source.table->Path()))
                return dataset->schema.geometry.spatialReference;
        }
        // Needs at least one input.
        const AnnoInputClass& first = inputs.front();
        for (const AnnoInputClass& input : inputs) {
            if (!(input.source.GetSpatialReference() == first.source.GetSpatialReference()))
                throw Error(msg::SpatialReferencesDiffer(input.source.text, first.source.text), E_FAIL);
        }
        return first.source.GetSpatialReference();
    }

    /// The annotation fields, then the attribute fields of the inputs: a field of a name and definition that an input
    /// before has given is not added again, and one of a name that is taken gets a number.
    static Fields PlanNewFields(std::vector<AnnoInputClass>& inputs) {
        Fields fields = AnnotationFields();
        // Positions below this belong to the annotation fields, which have to stay first in the
        // list.
        const int required = fields.Count();
        // From the unqualified name of an input field to the position of the output field most
        // recently made for it, whose own name may carry a number.
        std::map<String, int> added;
        for (AnnoInputClass& input : inputs) {
            input.fieldIndexMap.clear();
            const Fields& own = input.source.GetFields();
            for (int i = 0; i < own.Count(); ++i) {
                const Field& field = own[i];
                const std::optional<int> named = fields.Find(field.name);
                // Fields such as the shape are left out, and the annotation fields are copied by
                // name during the transfer. The spelling has to match exactly for that, so a field
                // that Find matches under another spelling is carried along as an attribute.
                if (!field.IsAttribute() || (named && *named < required && fields[*named].name == field.name))
                    continue;
                Field copy = CopiedField(field, UnqualifiedName(field.name));
                copy.alias = UnqualifiedName(field.alias);
                // If two inputs have NOTE with length 50, the second shares the field of the
                // first. A third with length 80 gets NOTE_1, and the entry for NOTE then leads
                // there, so a fourth with length 80 shares NOTE_1.
                if (const auto found = added.find(copy.name);
                    found != added.end() && SameDefinition(copy, fields[found->second])) {
                    input.fieldIndexMap[i] = found->second;
                    continue;
                }
                copy.name = MakeUniqueName(copy.name, [&](StringView name) { return fields.Find(name).has_value(); });
                // The count before the push is the position the new field will get, so both maps
                // have to be set first.
                added[UnqualifiedName(field.name)] = fields.Count();
                input.fieldIndexMap[i] = fields.Count();
                fields.push_back(std::move(copy));
            }
        }
        return fields;
    }

    /// Every input's symbols and classes, named after their input, into the output's extension. A new output's names
    /// are not numbered; those added to an existing one are, against what it holds.
    static void MergeSymbolsAndClasses(std::vector<AnnoInputClass>& inputs, AnnotationExtension& output, bool oneClass,
                                       bool numbered) {
        // The one class that everything goes into. It has to be in the output before this call, as
        // no class is added for the inputs in that case.
        const std::optional<int> single =
            oneClass && !output.classes.empty() ? std::optional(output.classes.front().id) : std::nullopt;
        // Looks at the output as it grows, so a name added for an earlier input counts as taken
        // too.
        const auto symbolName = [&](const String& name) {
            return numbered
                       ? MakeUniqueName(name,
                                        [&](StringView taken) {
                                            return std::ranges::any_of(output.symbols, [&](const AnnotationSymbol& s) {
                                                return s.name == taken;
                                            });
                                        })
                       : name;
        };
        const auto className = [&](const String& name) {
            return numbered ? MakeUniqueName(name,
                                             [&](StringView taken) {
                                                 return std::ranges::any_of(
                                                     output.classes,
                                                     [&](const AnnotationSubclass& c) { return c.name == taken; });
                                             })
                            : name;
        };
        for (AnnoInputClass& input : inputs) {
            input.classIdMap.clear();
            input.symbolIdMap.clear();
            const String name = input.source.table->Name();
            const AnnotationExtension& own = input.extension;
            // Text keeps its size on the ground: size 12 at an input scale of 5000 becomes 6 at an
            // output scale of 10000, a ratio of 0.5. Without a scale on either side, sizes stay as
            // they are.
            input.sizeRatio =
                own.referenceScale > 0 && output.referenceScale > 0 ? own.referenceScale / output.referenceScale : 1;
            if (own.classes.empty()) {
                // An input without classes gives its text the default symbol and a class of its own.
                AnnotationSymbol symbol{.id = NextId(output.symbols, &AnnotationSymbol::id),
                                        .name = symbolName(name + "_Default")};
                // Key 0 is also where the transfer looks up a feature that has no class id.
                input.symbolIdMap[0] = symbol.id;
                output.symbols.push_back(symbol);
                if (single) {
                    input.classIdMap[0] = *single;
                    continue;
                }
                const int id = NextId(output.classes, &AnnotationSubclass::id);
                output.classes.push_back({.id = id, .name = className(name + "_Default"), .symbolId = symbol.id});
                input.classIdMap[0] = id;
                continue;
            }
            // Copied, because id, name and size are changed for the output while the extension of
            // the input stays as it was read.
            for (AnnotationSymbol symbol : own.symbols) {
                const int from = symbol.id;
                // Asked again for each symbol, since the push at the end of the loop raises the
                // next free id.
                symbol.id = NextId(output.symbols, &AnnotationSymbol::id);
                symbol.name = symbolName(name + "_" + symbol.name);
                symbol.size *= input.sizeRatio;
                input.symbolIdMap.emplace(from, symbol.id);
                output.symbols.push_back(std::move(symbol));
            }
            for (AnnotationSubclass subclass : own.classes) {
                // In this case the classes only get mapped; their symbols have been added above
                // all the same, so the features keep their look.
                if (single) {
                    input.classIdMap.emplace(subclass.id, *single);
                    continue;
                }
                const int from = subclass.id;
                subclass.id = NextId(output.classes, &AnnotationSubclass::id);
                subclass.name = className(name + "_" + subclass.name);
                // Relies on the loop over the symbols having run first. A symbol id that is not
                // among them stays as it is.
                if (const auto mapped = input.symbolIdMap.find(subclass.symbolId); mapped != input.symbolIdMap.end())
                    subclass.symbolId = mapped->second;
                input.classIdMap.emplace(from, subclass.id);
                output.classes.push_back(std::move(subclass));
            }
        }
    }

    void AppendIntoNewClass(Execution& run, std::vector<AnnoInputClass>& inputs, const String& output, bool oneClass,
                            const String& linkedClass) const {
        if (!linkedClass.empty())
            CheckOverposterClass(inputs, nullptr, output);
        // All the checks down to the format of the output come before the class is created, so a
        // refused run leaves nothing behind.
        CheckCommonLocation(inputs);
        const SpatialReference reference = OutputSpatialReference(inputs);
        const double scale = run.Double(ReferenceScale).value_or(0);
        if (scale <= 0)
            throw Error(msg::NoReferenceScale(), E_FAIL);
        // Canonical paths again, so that another spelling of the same geodatabase is accepted.
        if (CanonicalPath(GPCatalogPath(output).WorkspacePath()) !=
            CanonicalPath(inputs.front().source.table->GetWorkspace()->Path()))
            throw Error(msg::OutputOutsideInputsGeodatabase(output), E_FAIL);
        CheckGeodatabaseRelease(GPCatalogPath(output).Format(), output);

        // Units and placement come from the first input. Symbols and classes are still empty and
        // are filled by the merge.
        AnnotationExtension extension{.referenceScale = scale,
                                      .units = inputs.front().extension.units,
                                      .autoCreate = run.Boolean(AutoCreate),
                                      .updateOnShapeChange = run.Boolean(AutoUpdate),
                                      .requireSymbolId = run.Boolean(RequireSymbol),
                                      .placement = inputs.front().extension.placement,
                                      .linkedClass = linkedClass};
        // Added before the merge, which takes the first class of the output as the single one. Its
        // symbol stays at -1 until there are symbols to choose from.
        if (oneClass)
            extension.classes.push_back({.id = 0, .name = "Default", .symbolId = -1});
        MergeSymbolsAndClasses(inputs, extension, oneClass, false);
        // The symbols exist only after the merge, so the class gets the first of them here.
        if (oneClass && !extension.symbols.empty())
            extension.classes.front().symbolId = extension.symbols.front().id;

        // Sets the field maps of the inputs as well, which the transfer below depends on.
        const Fields fields = PlanNewFields(inputs);
        FeatureOutput out = CreateAnnotationClass(run, Output, fields, reference, extension);
        // From the planned order of the fields to their positions in the output, looked up once
        // and then only read by the threads.
        std::vector<int> positions;
        for (int i = 0; i < fields.Count(); ++i)
            positions.push_back(out.ExtraPosition(i));
        // The rows are fitted to the output on all threads too.
        TransferAnnoFeatures(
            run, inputs, {fields, extension}, true,
            [&](Row row) {
                // Each row is built on its own and not in the output's current row, because this
                // part may run on several threads at once.
                Row made = out.NewRow();
                for (size_t i = 0; i < positions.size(); ++i) {
                    if (positions[i] >= 0 && !row.values[i].IsNull())
                        out.SetOrDefaultIn(made, positions[i], std::move(row.values[i]));
                }
                made.shape = std::move(row.shape);
                return out.Prepare(std::move(made));
            },
            [&](FeatureOutput::PreparedRow prepared) { out.InsertRow(std::move(prepared)); });
        // The class appears only here; an error before this point ends the run without it.
        out.Commit();
    }

    void AppendIntoExistingClass(Execution& run, std::vector<AnnoInputClass>& inputs, const TableSource& target,
                                 AnnotationExtension extension, bool oneClass) const {
        TableEdit edit = run.Edit(target);
        const Table& table = edit.GetTable();
        for (AnnoInputClass& input : inputs) {
            // The map is filled anew for this table, with positions among its fields instead of
            // those of a planned class.
            input.fieldIndexMap.clear();
            const Fields& own = input.source.GetFields();
            for (int i = 0; i < own.Count(); ++i) {
                const Field& field = own[i];
                if (!field.IsAttribute() || IsAnnotationField(field.name))
                    continue;
                Field copy = CopiedField(field, UnqualifiedName(field.name));
                // Fetched again for each field, because AddField below changes the list, and a
                // name added a moment ago has to count as taken.
                const Fields& fields = table.GetFields();
                // A field of the same name and definition is used as it is. If the table has NOTE
                // with length 50 and the input has length 80, the input gets a new field NOTE_1.
                if (const auto found = fields.Find(copy.name); found && SameDefinition(copy, fields[*found])) {
                    input.fieldIndexMap[i] = *found;
                    continue;
                }
                copy.name = MakeUniqueName(copy.name, [&](StringView name) { return fields.Find(name).has_value(); });
                input.fieldIndexMap[i] = edit.AddField(copy);
            }
        }
        // Names are numbered here, because the class may already hold symbols and classes of the
        // same names, as after appending the same input twice.
        MergeSymbolsAndClasses(inputs, extension, oneClass, true);
        // Written after the merge, so that the stored extension holds the new symbols and classes
        // that the features will refer to.
        edit.SetFeatureType(FeatureType::Annotation, extension.ToJson());
        AddClassSubtypes(edit, extension);
        // A copy, taken once the last field has been added, so the positions and the size of a row
        // are settled for the transfer.
        const Fields fields = table.GetFields();
        // What a null becomes in each attribute field. Other fields, such as the shape, keep their
        // null.
        Row empty;
        for (const Field& field : fields)
            empty.values.push_back(field.IsAttribute() ? field.EmptyValue() : Variant());
        // The class's own fields that no input gives take what its store computes for them, as Append leaves them.
        std::vector<int> notGiven;
        for (int i = 0; i < fields.Count(); ++i) {
            // A field counts as given as soon as one input maps to it, even if the others do not.
            const bool given = std::ranges::any_of(inputs, [&](const AnnoInputClass& input) {
                return std::ranges::any_of(input.fieldIndexMap, [&](const auto& entry) { return entry.second == i; });
            });
            if (fields[i].IsAttribute() && !IsAnnotationField(fields[i].name) && !given)
                notGiven.push_back(i);
        }
        LeaveToDefaults(edit.GetTable(), notGiven);
        TransferAnnoFeatures(
            run, inputs, {fields, extension}, false,
            [&](Row row) {
                // Fields for which an input has no value arrive as nulls, since the transfer
                // starts from a row of nulls. `empty` is only read here, so threads can share it.
                for (int i = 0; i < fields.Count(); ++i) {
                    if (row[i].IsNull())
                        row[i] = empty[i];
                }
                return row;
            },
            [&](Row row) { edit.Insert(std::move(row)); });
        // New fields, extension, subtypes and rows take effect together, or none of them does.
        edit.Commit();
    }

    /// Copies each input's features with their elements, in their new classes and symbols. A feature whose element
    /// has no shape cannot be placed: it is left out and counted. `prepare` turns a row of the target's fields into
    /// what `insert` takes, on any thread; `insert` runs on this one, in the rows' order. Where `insert` writes
    /// elsewhere than into the inputs' geodatabase, as a new class's stage does, the inputs are read ahead on a
    /// thread of their own.
    template <class Prepare, class Insert>
    static void TransferAnnoFeatures(Execution& run, const std::vector<AnnoInputClass>& inputs,
                                     const AnnoTarget& target, bool writesElsewhere, Prepare&& prepare,
                                     Insert&& insert) {
        using Prepared = std::invoke_result_t<Prepare&, Row>;
        const Fields& out = target.fields;
        // Gives -1 for a field that is absent, which the code below tests before each use.
        const auto outAt = [&](StringView name) { return out.Find(name).value_or(-1); };
        const int outElement = outAt("Element"), outClass = outAt("AnnotationClassID"), outStatus = outAt("Status"),
                  outSymbol = outAt("SymbolID"), outSize = outAt("FontSize");
        int64_t failures = 0;
        for (const AnnoInputClass& input : inputs) {
            const Fields& in = input.source.GetFields();
            const auto inAt = [&](StringView name) { return in.Find(name).value_or(-1); };
            const int classId = inAt("AnnotationClassID"), status = inAt("Status"), inElement = inAt("Element");
            // The annotation fields go by name, the others as planned.
            std::vector<std::pair<int, int>> conversion(input.fieldIndexMap.begin(), input.fieldIndexMap.end());
            // Copied only where both sides have the field. Class, status, symbol, size and element
            // may then be replaced further down by their translated values.
            for (const Field& field : AnnotationFields()) {
                if (inAt(field.name) >= 0 && outAt(field.name) >= 0)
                    conversion.emplace_back(inAt(field.name), outAt(field.name));
            }
            // Counted in the writing part, which runs on one thread, so a plain integer will do.
            int64_t failed = 0;
            run.Inform(Format("Appending annotation feature classes ({})", input.source.table->Name()));
            // Elements are read and written again on all threads; the rows go out in their order.
            const auto transform = [&](auto&& compute, auto&& write) {
                // Reading ahead would otherwise have one thread read the geodatabase while this
                // one writes to it.
                if (writesElsewhere)
                    run.TransformReadingAhead(input.source, compute, write);
                else
                    run.Transform(input.source, compute, write);
            };
            transform(
                [&](const Row& row) {
                    // Starts with a null for each field of the target, so whatever is not copied
                    // or set below stays null.
                    std::optional<Row> added(Row{.values = std::vector<Variant>(out.size())});
                    const auto done = [&] { return std::optional<Prepared>(prepare(std::move(*added))); };
                    for (const auto& [from, to] : conversion)
                        (*added)[to] = row[from];
                    const Variant& ownClass = classId >= 0 ? row[classId] : Variant();
                    const Variant& ownStatus = status >= 0 ? row[status] : Variant();
                    // An element of ours that keeps its symbol is copied as it is stored.
                    std::optional<AnnotationElement> placed;
                    bool rewrite = true;
                    // Stays true unless the stored bytes can be read as an element. In the other
                    // cases the element is built from the fields and has to be written in our
                    // form.
                    if (inElement >= 0 && row[inElement].GetKind() == Variant::Kind::Bytes)
                        rewrite = !(placed = ElementIn(row[inElement]));
                    if (!placed)
                        placed = ElementOfFeature(row, in);
                    // A class id that is null or not an integer becomes -1, which means "no class"
                    // from here on.
                    int newClass =
                        ownClass.GetKind() == Variant::Kind::Integer ? static_cast<int>(ownClass.Integer()) : -1;
                    if (placed) {
                        // An empty result tells the writing part to leave the feature out. Only
                        // features with an element are held to this.
                        if (row.shape.IsEmpty())
                            return std::optional<Prepared>();
                        // A feature without a class is looked up under 0. With a map of 0 to 3 and
                        // 2 to 5, class 2 becomes 5, no class becomes 3, and class 7, which the
                        // map lacks, becomes -1.
                        const auto mapped = input.classIdMap.find(newClass == -1 ? 0 : newClass);
                        newClass = mapped == input.classIdMap.end() ? -1 : mapped->second;
                        // An element with symbol -1 refers to no symbol of the class and keeps its
                        // own. Otherwise, with symbol 0 mapped to 4, both the element and SymbolID
                        // get 4.
                        if (const auto symbol = input.symbolIdMap.find(placed->symbolId);
                            placed->symbolId != -1 && symbol != input.symbolIdMap.end()) {
                            // A symbol that maps to its own number leaves the stored bytes valid,
                            // so they need not be written again.
                            rewrite = rewrite || placed->symbolId != symbol->second;
                            placed->symbolId = symbol->second;
                            if (outSymbol >= 0)
                                (*added)[outSymbol] = symbol->second;
                            // Scaled by the ratio that the merge applied to the symbol, so that
                            // field and symbol agree: 12 at a ratio of 0.5 becomes 6. A null stays
                            // null.
                            if (outSize >= 0 && (*added)[outSize].IsNumber())
                                (*added)[outSize] = *(*added)[outSize].ToDouble() * input.sizeRatio;
                        }
                        if (outElement >= 0 && rewrite)
                            (*added)[outElement] = ElementValue(*placed);
                    }
                    if (outClass >= 0)
                        (*added)[outClass] = newClass;
                    // A status that is missing or not an integer is written as 0.
                    if (outStatus >= 0)
                        (*added)[outStatus] = ownStatus.GetKind() == Variant::Kind::Integer ? ownStatus : Variant(0);
                    // The shape is copied, as the input row is const. It has to be set before
                    // done(), which moves the row into `prepare`.
                    added->shape = row.shape;
                    return done();
                },
                [&](const Row&, std::optional<Prepared>& added) {
                    // Rows arrive in the order of the input, and an empty one is counted instead
                    // of inserted.
                    if (!added)
                        ++failed;
                    else
                        insert(std::move(*added));
                });
            // Reported for each input by name, and once more as a total after the last.
            if (failed > 0) {
                const String name = input.source.table->Name();
                run.Warn(msg::SourceTextsLeftOut(failed, name));
            }
            failures += failed;
        }
        if (failures > 0)
            run.Warn(msg::TextsLeftOut(failures));
    }
};

template struct ClassRecordOf<GPAppendAnno>;

}  // namespace kessaline
