/*
 * Makes a session layer that shows a chosen part of a LAS dataset's points and surface
 * constraints. Validate reads the input and fills the parameters left unset; where the input is a
 * layer it takes them from that layer's filter, so the new layer starts with the same view.
 * Execute turns the parameter texts back into a LasPointFilter, adds the processing extent and
 * stores the layer. The two share nothing but those texts, so what validation writes must be
 * readable by CodesOf and the switches at the run.
 */
#include "host/data/catalog.h"
#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "host/framework/dataset_types.h"
#include "host/framework/value_text.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"

namespace kessaline {

class GPMakeLasDatasetLayer final : public ToolComponent<GPMakeLasDatasetLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMakeLasDatasetLayer",
        .classId = "926923A7-AF2E-4766-ADE5-4CD8F945D068"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make LAS Dataset Layer",
        .summary = "Makes a layer of the session that shows the points of a LAS dataset of chosen classes, returns and "
                   "flags, with chosen surface constraints, within the processing extent.",
    };

private:
    // The values are positions in the list that ParameterInfo declares, so both must keep one
    // order. NoFlag, Synthetic, KeyPoint and Withheld must also stay adjacent and in this order,
    // because Validate reaches them as NoFlag + bit, with the bits 0 to 3 of the filter's flags.
    enum Index { InLasDataset, OutLayer, ClassCodes, ReturnValues, NoFlag, Synthetic, KeyPoint, Withheld, Constraints };

    /// The texts of the return values beside the numbers 1 to 5, with their codes.
    static constexpr std::pair<StringView, int> c_returns[] = {{"Last Return", LastReturn},
                                                               {"First of Many", FirstOfMany},
                                                               {"Last of Many", LastOfMany},
                                                               {"Single Return", SingleReturn}};
    static constexpr StringView c_baseName = "LasDatasetLayer";
    // Bounds the name before a number is added, so a numbered name can be longer: up to 28 + 5 =
    // 33 characters.
    static constexpr size_t c_longestName = 28;
    static constexpr int c_lastSuffix = 99999;

    static const DataType& LasDatasetLayerType() {
        static const DataType type = MakeDatasetType(
            "LAS dataset layer", {.kinds = {&DatasetKind::File, &DatasetKind::Folder}, .outputIsLayer = true});
        return type;
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_las_dataset", {5519, "Input LAS Dataset"}, LasDatasetLayerType());
        list.Output("out_layer", {2736, "Output Layer"}, LasDatasetLayerType());
        StringArray classes;
        for (int code = 0; code < 32; ++code)
            classes.push_back(Format("{}", code));
        list.Input("class_code", {5520, "Class Codes"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .Within(Domain::Keywords(classes))
            .DefaultFrom("those that the input layer shows; all of a LAS dataset");
        list.Input("return_values", {5521, "Return Values"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .Keywords("Last Return,First of Many,Last of Many,Single Return,1,2,3,4,5")
            .DefaultFrom("those that the input layer shows; all of a LAS dataset");
        list.Switch("no_flag", {5749, "Unflagged Points"}, "INCLUDE_UNFLAGGED", "EXCLUDE_UNFLAGGED", false)
            .DefaultFrom("as the input layer shows them; INCLUDE_UNFLAGGED for a LAS dataset");
        list.Switch("synthetic", {5621, "Synthetic Points"}, "INCLUDE_SYNTHETIC", "EXCLUDE_SYNTHETIC", false)
            .DefaultFrom("as the input layer shows them; INCLUDE_SYNTHETIC for a LAS dataset");
        list.Switch("keypoint", {5622, "Model Key-points"}, "INCLUDE_KEYPOINT", "EXCLUDE_KEYPOINT", false)
            .DefaultFrom("as the input layer shows them; INCLUDE_KEYPOINT for a LAS dataset");
        list.Switch("withheld", {5623, "Withheld Points"}, "INCLUDE_WITHHELD", "EXCLUDE_WITHHELD", true)
            .DefaultFrom("as the input layer shows them; EXCLUDE_WITHHELD for a LAS dataset");
        list.Input("surface_constraints", {5616, "Surface Constraints"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .DefaultFrom("those that the input layer shows; all of a LAS dataset");
    }

    /// The input's base name without blanks, what follows its first dot, and the base text; then a number where a
    /// layer of the session has that name already.
    static std::optional<String> MakeOutputLayerName(const String& input, const String& current) {
        String stem = ReplaceAll(GPCatalogPath(input).GetBaseName(), " ", "");
        // A stem "db.owner.pts" becomes "owner.pts", one that starts with a dot becomes "BASE",
        // and one whose only dot is its last character becomes empty, which leaves the base text
        // alone as the name.
        if (const size_t dot = stem.find('.'); dot != String::npos)
            stem = dot == 0 ? String("BASE") : stem.substr(dot + 1);
        String name = stem.empty() ? String(c_baseName) : Format("{}_{}", stem, c_baseName);
        // The underscore and the 15 characters of the base text leave room for a stem of 12; a
        // longer stem costs the end of the base text. A stem of 20 gives 36 characters, cut to 28.
        if (name.size() > c_longestName)
            name.resize(c_longestName);
        for (int counter = 0; counter < c_lastSuffix; ++counter) {
            const String candidate = counter == 0 ? name : Format("{}{}", name, counter);
            // A name that the parameter already holds is kept even if a layer has it, so a
            // repeated validation does not move on to the next number.
            if (EqualsNoCase(current, candidate) || !LayerStore::Session().Find(candidate))
                return candidate;
        }
        return std::nullopt;
    }

    static String ReturnText(int code) {
        for (const auto& [text, value] : c_returns)
            if (value == code)
                return String(text);
        return Format("{}", code);
    }

    /// Derived values go only into parameters that the user has not set.
    static void Derive(Validation& validation, int index, StringView text) {
        if (!validation.IsAltered(index))
            validation.Set(index, text);
    }

    void Validate(Validation& validation) override {
        if (!validation.UpdateValues() || !validation.IsAltered(InLasDataset) || !validation.Has(InLasDataset))
            return;
        const String& input = validation.Text(InLasDataset);
        // The name comes from the input's text alone, before the input is opened, so it is filled
        // even where decoding then fails. With no free name the parameter stays as it is.
        if (!validation.IsAltered(OutLayer)) {
            if (const std::optional<String> name = MakeOutputLayerName(input, validation.Text(OutLayer)))
                validation.Set(OutLayer, *name);
        }
        std::optional<LasInput> decoded;
        try {
            decoded = DecodeLasInput(input);
        } catch (const Error&) {
            // Failure to open the input is not reported here; Execute decodes it again and raises
            // the message.
            return;
        }
        const StringArray names = decoded->dataset.SurfaceConstraintNames();
        validation.SetDomain(Constraints, Domain::Exact(names));
        // Starts with all constraints of the dataset; where the input is a layer, those that it
        // shows are put in their place further down.
        Derive(validation, Constraints, JoinMembers(names));
        // 7 is binary 0111: bits 0 to 2 include unflagged, synthetic and key points, while the
        // clear bit 3 leaves out withheld ones. This serves a plain dataset; a layer replaces it
        // with its own filter.
        LasPointFilter shown{.flags = 7};
        if (const LayerPtr& layer = decoded->layer) {
            shown = layer->lasFilter;
            StringArray classes, returns;
            for (const int code : shown.classCodes)
                classes.push_back(Format("{}", code));
            for (const int code : shown.returnValues)
                returns.push_back(ReturnText(code));
            Derive(validation, ClassCodes, JoinMembers(classes));
            Derive(validation, ReturnValues, JoinMembers(returns));
            Derive(validation, Constraints, JoinMembers(shown.surfaceConstraints));
        }
        const StringView flags[][2] = {{"EXCLUDE_UNFLAGGED", "INCLUDE_UNFLAGGED"},
                                       {"EXCLUDE_SYNTHETIC", "INCLUDE_SYNTHETIC"},
                                       {"EXCLUDE_KEYPOINT", "INCLUDE_KEYPOINT"},
                                       {"EXCLUDE_WITHHELD", "INCLUDE_WITHHELD"}};
        // The bit picks the column: flags 7 shifted by 3 gives 0, hence EXCLUDE_WITHHELD; shifted
        // by 1 it gives 3, whose lowest bit is 1, hence INCLUDE_SYNTHETIC.
        for (int bit = 0; bit < 4; ++bit)
            Derive(validation, NoFlag + bit, flags[bit][(shown.flags >> bit) & 1]);
    }

    /// Class codes or return values: the four texts of returns, in any case, else the number that a text begins
    /// with; a text without one counts for nothing.
    static std::vector<int> CodesOf(const StringArray& texts) {
        std::vector<int> codes;
        for (const String& text : texts) {
            std::optional<int> code;
            for (const auto& [name, value] : c_returns)
                if (EqualsNoCase(Trim(text), name))
                    code = value;
            if (!code) {
                const String trimmed(Trim(text));
                // A leading sign is stepped over so that the digit scan can start behind it: "2
                // ground" yields "2", and "-3x" yields "-3".
                size_t digits = trimmed.starts_with('-') || trimmed.starts_with('+') ? 1 : 0;
                while (digits < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[digits])))
                    ++digits;
                if (const std::optional<int64_t> number = ParseInteger(trimmed.substr(0, digits)))
                    code = static_cast<int>(*number);
            }
            if (code)
                codes.push_back(*code);
        }
        return codes;
    }

    void Execute(Execution& run) override {
        const auto [dataset, inputLayer] = OnFailure(msg::LasDatasetUnreadable(run.Text(InLasDataset)),
                                                     [&] { return DecodeLasInput(run.Text(InLasDataset)); });
        // A layer is made only of files whose headers can be read; a file that is not there keeps its own number.
        try {
            dataset.ReadHeaders();
        } catch (const Error& error) {
            // An error that has a message number goes on unchanged; one without gets the general
            // message, with its own text and status kept.
            if (error.GetMessage().id != 0)
                throw;
            throw Error(msg::LasDatasetUnreadable(run.Text(InLasDataset)).With(error.what()), error.Status());
        }
        const String& name = run.Text(OutLayer);
        if (name.empty())
            throw Error(msg::LasLayerNameMissing(), E_FAIL);
        LasPointFilter filter{.classCodes = CodesOf(run.Texts(ClassCodes)),
                              .returnValues = CodesOf(run.Texts(ReturnValues)),
                              .flags = (run.Boolean(NoFlag) ? 1 : 0) | (run.Boolean(Synthetic) ? 2 : 0) |
                                       (run.Boolean(KeyPoint) ? 4 : 0) | (run.Boolean(Withheld) ? 8 : 0)};
        // A constraint that the dataset does not have is left out silently, and the match is exact
        // in case.
        const StringArray names = dataset.SurfaceConstraintNames();
        for (const String& chosen : run.Texts(Constraints))
            if (std::ranges::find(names, chosen) != names.end())
                filter.surfaceConstraints.push_back(chosen);
        const String wkt = dataset.Wkt();
        // The extent is asked for in the dataset's own coordinate system; a dataset without one
        // passes an empty reference.
        filter.extent = run.ProcessingExtentIn(wkt.empty() ? SpatialReference() : SpatialReference::Parse(wkt));
        Layer layer{
            .name = name, .kind = LayerKind::LasDatasetLayer, .lasDataset = dataset.Path(), .lasFilter = filter};
        if (inputLayer)
            layer.renderer = inputLayer->renderer;
        // Nothing in the session has changed up to here, so a refusal at this point leaves no
        // half-made layer behind.
        run.CheckMayCommit();
        run.Set(OutLayer, LayerStore::Session().Add(std::move(layer))->name);
    }
};

template struct ClassRecordOf<GPMakeLasDatasetLayer>;

}  // namespace kessaline
