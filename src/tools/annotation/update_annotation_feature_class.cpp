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
        if (table.Schema().subtypes.HasField())
            throw Error(msg::AnnotationHasSubtypes(input.text), E_FAIL);
        const bool populate = run.Boolean(UpdateValues);
        if (populate && table.IsVersioned())
            throw Error(msg::CannotPopulateVersioned(input.text), E_FAIL);
        const Fields missing = MissingAnnotationFields(table.GetFields());
        AnnotationExtension extension = ReadExtension(input);
        const int defaultClass = UpgradeClasses(extension);
        // The rows are read before the schema changes, so that no cursor is open while it does.
        const Fields original = table.GetFields();
        std::vector<Row> rows = populate ? ReadElements(run, input) : std::vector<Row>();

        AddAnnotationDomains(*table.GetWorkspace(), missing);
        TableEdit edit = run.Edit(input);
        OnFailure(
            Message{msg::NoUniqueFieldName.id, Format("The schema of {} cannot be brought up to date.", input.text)},
            [&] {
                OnFailure(msg::CannotWriteNewFields(input.text), [&] {
                    for (Field field : missing)
                        edit.AddField(WithDomain(std::move(field), *table.GetWorkspace()));
                });
                edit.SetFeatureType(FeatureType::Annotation, extension.ToJson());
                AddAnnotationIndexes(edit);
                AddClassSubtypes(edit, extension);
            });
        if (populate) {
            OnFailure(msg::CannotWriteNewFields(input.text),
                      [&] { PopulateAttributes(run, edit, original, rows, extension, defaultClass); });
        }
        edit.Commit();
    }

    /// Gives a class without classes a "Default" one and its first class a symbol; returns the first class's id.
    static int UpgradeClasses(AnnotationExtension& extension) {
        std::vector<AnnotationSymbol>& symbols = extension.symbols;
        if (extension.classes.empty()) {
            extension.classes.push_back({.id = 0, .name = "Default"});
        }
        AnnotationSubclass& first = extension.classes.front();
        if (symbols.empty())
            symbols.push_back({.id = 0, .name = "Default"});
        first.symbolId = std::ranges::min_element(symbols, {}, &AnnotationSymbol::id)->id;
        return first.id;
    }

    std::vector<Row> ReadElements(Execution& run, const FeatureSource& input) const {
        const Fields& fields = input.GetFields();
        std::vector<int> wanted;
        for (const char* name : {"Element", "AnnotationClassID", "Status"}) {
            if (const auto position = fields.Find(name))
                wanted.push_back(*position);
        }
        std::vector<Row> rows;
        for (Row& row : run.Read(input.Only(wanted)))
            rows.push_back(std::move(row));
        return rows;
    }

    /// Every feature gets the attribute fields of its element and its symbol; a class id that names no class and a
    /// status that is neither placed nor unplaced are replaced, and the others kept.
    void PopulateAttributes(Execution& run, TableEdit& edit, const Fields& original, const std::vector<Row>& read,
                            const AnnotationExtension& extension, int defaultClass) const {
        const Fields& fields = edit.GetTable().GetFields();
        const auto at = [&](const char* name) { return *fields.Find(name); };
        Progressor progress = run.Progress("Populating attribute fields", std::ssize(read));
        for (const Row& source : read) {
            progress.Step();
            Row row{.oid = source.oid, .values = std::vector<Variant>(fields.size())};
            std::vector<int> written;
            const auto set = [&](const char* name, Variant value) {
                row[at(name)] = std::move(value);
                written.push_back(at(name));
            };
            const auto value = [&](const char* name) {
                const std::optional<int> position = original.Find(name);
                return position ? source[*position] : Variant();
            };
            const Variant classId = value("AnnotationClassID");
            if (classId.IsNull() || !extension.FindClass(static_cast<int>(classId.Integer())))
                set("AnnotationClassID", defaultClass);
            const Variant status = value("Status");
            if (status.IsNull() || (status.Integer() != 0 && status.Integer() != 1))
                set("Status", 0);
            if (const std::optional<AnnotationElement> element = ElementIn(value("Element")))
                WriteElementFields(*element, extension, set);
            if (!written.empty())
                edit.Update(row, written);
        }
    }

    template <class Set>
    static void WriteElementFields(const AnnotationElement& element, const AnnotationExtension& extension, Set& set) {
        const AnnotationSymbol symbol =
            extension.FindSymbol(element.symbolId) ? *extension.FindSymbol(element.symbolId) : AnnotationSymbol();
        set("TextString", element.text);
        set("SymbolID", element.symbolId);
        set("Angle", element.angle);
        set("FontName", symbol.font);
        set("FontSize", symbol.size);
        set("Bold", symbol.bold ? 1 : 0);
        set("Italic", symbol.italic ? 1 : 0);
        set("Underline", symbol.underline ? 1 : 0);
        set("VerticalAlignment", static_cast<int>(symbol.vertical));
        set("HorizontalAlignment", static_cast<int>(symbol.horizontal));
        set("XOffset", symbol.xOffset);
        set("YOffset", symbol.yOffset);
        set("Override", element.overrides.empty() ? 0 : 1);
    }
};

template const ComponentClass& ClassOf<GPUpdateAnno>();

}  // namespace kessaline
