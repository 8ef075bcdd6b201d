/*
 * Brings an existing annotation class up to the annotation schema and can copy each text's
 * properties into attribute fields. The checks and the upgrade of the class's extension come first
 * and touch nothing stored; after them one table edit carries all changes to the class itself.
 * Within that edit the missing fields are added before the rows are filled, because filling looks
 * those fields up by name, and the indexes and subtypes follow the rows. The id of the first
 * class, found while upgrading the extension, becomes the class of every feature that is filled.
 */
#include "host/data/annotation/annotation_class.h"
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/annotation/anno_function_base.h"
#include "tools/annotation/messages.h"

namespace kessaline {

class GPUpdateAnno final : public ToolComponent<GPUpdateAnno, GPAnnoFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPUpdateAnno",
        .classId = "6F1D2C4A-8B3E-4C5D-9A7F-2E0B1C3D4A51"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Update Annotation Feature Class",
        .summary = "Brings an annotation class up to the annotation schema: adds the fields that it lacks, a Default "
                   "class where it has none, its indexes and a subtype for each class; and fills the attribute fields "
                   "of its features from their elements.",
    };

private:
    // Positions of the parameters, in the order in which ParameterInfo lists them; a new parameter
    // has to go into both at the same place.
    enum Index { InFeatures, UpdateValues, OutFeatures };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {3091, "Input features"}, DataType::FeatureLayer);
        list.Switch("update_values", {3092, "Populate Attribute Fields"}, "POPULATE", "DO_NOT_POPULATE", true);
        list.Derived("out_features", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const Table& table = *input.table;
        CheckAnnotationClass(input);
        // The run defines subtypes of its own from the annotation classes at the end, so a table
        // that already has a subtype field is refused before anything is changed.
        if (table.Schema().subtypes.HasField())
            throw Error(msg::AnnotationHasSubtypes(input.text), E_FAIL);
        const bool populate = run.Boolean(UpdateValues);
        // Only the writing of rows is refused for versioned data; with the switch off, such a
        // class still gets its schema brought up to date.
        if (populate && table.IsVersioned())
            throw Error(msg::CannotPopulateVersioned(input.text), E_FAIL);
        // Worked out before the edit begins, as both the domains and the new fields are made from
        // this list.
        const Fields missing = MissingAnnotationFields(table.GetFields());
        AnnotationExtension extension = ReadExtension(input);
        const int defaultClass = UpgradeClasses(extension);

        // The domains come before the fields, which are tied to the workspace's domains through
        // WithDomain below.
        AddAnnotationDomains(run, table.GetWorkspace(), missing);
        TableEdit edit = run.Edit(input);
        OnFailure(
            Message{msg::NoUniqueFieldName.id, Format("The schema of {} cannot be brought up to date.", input.text)},
            [&] {
                OnFailure(msg::CannotWriteNewFields(input.text), [&] {
                    for (Field field : missing)
                        edit.AddField(WithDomain(std::move(field), *table.GetWorkspace()));
                });
                // Stores the extension as UpgradeClasses left it, so that a "Default" class or
                // symbol made there is kept with the table.
                edit.SetFeatureType(FeatureType::Annotation, extension.ToJson());
            });
        if (populate) {
            OnFailure(msg::CannotWriteNewFields(input.text),
                      [&] { PopulateAttributes(run, edit, input, extension, defaultClass); });
        }
        // Indexed after the rows are written, so that their writing need not keep the indexes up.
        OnFailure(
            Message{msg::NoUniqueFieldName.id, Format("The schema of {} cannot be brought up to date.", input.text)},
            [&] {
                AddAnnotationIndexes(edit);
                AddClassSubtypes(edit, extension);
            });
        edit.Commit();
    }

    /// Gives a class without classes a "Default" one and its first class a symbol; returns the first class's id.
    static int UpgradeClasses(AnnotationExtension& extension) {
        std::vector<AnnotationSymbol>& symbols = extension.symbols;
        // A class list that is not empty stays as it is, so the first class may have an id other
        // than 0, and that id is what the features get.
        if (extension.classes.empty()) {
            extension.classes.push_back({.id = 0, .name = "Default"});
        }
        AnnotationSubclass& first = extension.classes.front();
        if (symbols.empty())
            symbols.push_back({.id = 0, .name = "Default"});
        // Takes the lowest id, not the first in the list: symbols 3, 1 and 2 give 1. The list
        // cannot be empty here, since a "Default" symbol was added above if it was.
        first.symbolId = std::ranges::min_element(symbols, {}, &AnnotationSymbol::id)->id;
        return first.id;
    }

    /// Every feature of the input gets the attribute fields of its element and its symbol, the default class and the
    /// status of a placed text, in one pass over the class. A feature without an element of ours keeps the fields
    /// that it has but those two, which it gets in a second pass over such features alone.
    void PopulateAttributes(Execution& run, TableEdit& edit, const FeatureSource& input,
                            const AnnotationExtension& extension, int defaultClass) const {
        // Taken from the table under edit, after Execute has added the missing fields.
        const Fields& fields = edit.GetTable().GetFields();
        enum Slot {
            Text,
            Symbol,
            Angle,
            Font,
            Size,
            Bold,
            Italic,
            Underline,
            Vertical,
            Horizontal,
            XOffset,
            YOffset,
            Override,
            SlotCount
        };
        // In the order of Slot, which indexes it: a slot added there needs its field name at the
        // same place here.
        static constexpr const char* c_names[] = {
            "TextString", "SymbolID", "Angle",     "FontName",          "FontSize",
            "Bold",       "Italic",   "Underline", "VerticalAlignment", "HorizontalAlignment",
            "XOffset",    "YOffset",  "Override"};
        std::array<int, SlotCount> at{};
        for (int slot = 0; slot < SlotCount; ++slot)
            at[slot] = *fields.Find(c_names[slot]);
        // The two values that both passes write alike to their rows: the class id from
        // UpgradeClasses, and status 0.
        const FieldValues placed{{*fields.Find("AnnotationClassID"), defaultClass}, {*fields.Find("Status"), 0}};
        Progressor progress = run.Progress("Populating attribute fields", input);
        const std::optional<int> element = fields.Find("Element");
        const std::vector<int> writes(at.begin(), at.end());
        std::vector<int> reads;
        if (element)
            reads.push_back(*element);
        std::vector<ObjectId> bare;
        const auto populate = [&](Row& row) {
            progress.Step();
            // Without an "Element" field no row has a text, and every one goes to the second pass.
            std::optional<AnnotationElement> text =
                element ? ElementIn(row[*element], ElementParts::AllButAnchor) : std::nullopt;
            if (!text) {
                // Remembers the id and returns false, which leaves the row's own values alone in
                // this pass.
                bare.push_back(row.oid);
                return false;
            }
            // Stands in for a symbol id that the class does not list: the font, size and alignment
            // fields then hold a symbol's defaults, while SymbolID still takes the element's id.
            // It is static so that the reference below stays valid.
            static const AnnotationSymbol c_noSymbol;
            const AnnotationSymbol* found = extension.FindSymbol(text->symbolId);
            const AnnotationSymbol& symbol = found ? *found : c_noSymbol;
            row[at[Text]] = std::move(text->text);
            row[at[Symbol]] = text->symbolId;
            row[at[Angle]] = text->angle;
            row[at[Font]] = symbol.font;
            row[at[Size]] = symbol.size;
            row[at[Bold]] = symbol.bold ? 1 : 0;
            row[at[Italic]] = symbol.italic ? 1 : 0;
            row[at[Underline]] = symbol.underline ? 1 : 0;
            row[at[Vertical]] = static_cast<int>(symbol.vertical);
            row[at[Horizontal]] = static_cast<int>(symbol.horizontal);
            row[at[XOffset]] = symbol.xOffset;
            row[at[YOffset]] = symbol.yOffset;
            // Tells only whether the element overrides anything of its symbol, not what.
            row[at[Override]] = text->overrides.empty() ? 0 : 1;
            return true;
        };
        edit.UpdateEach(input.filter, reads, writes, populate, placed);
        if (bare.empty())
            return;
        // Keeps the input's own filter and narrows it to the ids gathered above.
        QueryFilter rest = input.filter;
        rest.And(IdSet(std::move(bare)));
        // Nothing is read or computed for these rows; accepting each one is enough for it to get
        // the placed values.
        edit.UpdateEach(
            rest, {}, {}, [](Row&) { return true; }, placed);
    }
};

template struct ClassRecordOf<GPUpdateAnno>;

}  // namespace kessaline
