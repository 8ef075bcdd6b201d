#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/annotation/import_annotation.h"

namespace kessaline {

/// The sources are the "Annotation" classes of drawings: their TEXT, MTEXT and ATTRIB entities, each on a layer, which
/// is its level.
class GPImportCadAnno final : public ToolComponent<GPImportCadAnno, GPImportAnno> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPImportCadAnno",
        .classId = "A4C71E9B-2D53-4F80-8E6A-5B1F0C7D9E32"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Import CAD Annotation",
        .summary = "Turns the text of drawings into an annotation class of a geodatabase: a class for each layer, or "
                   "one for all, each text outlined at the reference scale.",
    };

private:
    bool IsSource(const TableSource& source) const override {
        return source.GetFeatureType() == FeatureType::CoverageAnnotation && source.GetFields().Find("Layer");
    }

    bool MapSourceField(int position, String&) const override { return position > 1; }

    void BindLevelField(const TableSource& source) override {
        const Fields& fields = source.GetFields();
        m_layerField = fields.Find("Layer").value_or(-1);
        for (size_t i = 0; i < std::size(c_textFields); ++i)
            m_textFields[i] = fields.Find(c_textFields[i]).value_or(-1);
    }

    /// Layers are numbered in the order in which they first appear, over all sources of a run; names that differ
    /// only in case are different layers.
    int GetFeatureLevel(const Row& feature) override {
        if (m_layerField < 0 || !feature[m_layerField].IsText())
            return -1;
        const String& layer = feature[m_layerField].Text();
        return m_layerLevels.try_emplace(layer, static_cast<int>(m_layerLevels.size())).first->second;
    }

    String GetFeatureLevelName(const Row& feature) const override {
        return m_layerField >= 0 && feature[m_layerField].IsText() ? feature[m_layerField].Text() : String();
    }

    std::optional<SourceText> ReadText(const TableSource&, const Row& feature) const override {
        const auto value = [&](StringView name) {
            const auto slot = std::ranges::find(c_textFields, name) - std::begin(c_textFields);
            return m_textFields[slot] >= 0 ? feature[m_textFields[slot]] : Variant();
        };
        String text = value("TxtMemo").IsText() ? value("TxtMemo").Text() : String();
        if (text.empty())
            text = value("TxtValue").IsText() ? value("TxtValue").Text() : String();
        if (text.empty() || feature.shape.IsEmpty())
            return std::nullopt;
        SourceText read{.text = std::move(text),
                        .anchor = feature.shape.Envelope().Center(),
                        .height = value("TxtHt").ToDouble().value_or(0),
                        .angle = value("TxtRotate").ToDouble().value_or(0),
                        .font = value("TxtFont").IsText() ? value("TxtFont").Text() : String()};
        if (!(read.height > 0))
            return std::nullopt;
        // The justification codes of a drawing: left, centre, right, aligned, middle, fit; baseline, bottom,
        // middle, top. An MTEXT attaches its box at one of nine points instead.
        static constexpr HorizontalAlignment c_horizontal[] = {HorizontalAlignment::Left,   HorizontalAlignment::Center,
                                                               HorizontalAlignment::Right,  HorizontalAlignment::Full,
                                                               HorizontalAlignment::Center, HorizontalAlignment::Full};
        static constexpr VerticalAlignment c_vertical[] = {VerticalAlignment::Baseline, VerticalAlignment::Bottom,
                                                           VerticalAlignment::Center, VerticalAlignment::Top};
        if (const auto attach = value("TxtAttach").ToInteger(); attach && *attach >= 1 && *attach <= 9) {
            read.horizontal = c_horizontal[(*attach - 1) % 3];
            read.vertical = std::array{VerticalAlignment::Top, VerticalAlignment::Center,
                                       VerticalAlignment::Bottom}[(*attach - 1) / 3];
            return read;
        }
        if (const auto code = value("TxtJust").ToInteger(); code && *code >= 0 && *code <= 5)
            read.horizontal = c_horizontal[*code];
        if (const auto code = value("VertAlign").ToInteger(); code && *code >= 0 && *code <= 3)
            read.vertical = c_vertical[*code];
        return read;
    }

    /// The drawing's file name without its extensions: "site" for "data/site.dxf/Annotation".
    String SourceName(const TableSource& source) const override {
        const String file = GPCatalogPath(GPCatalogPath(source.table->Path()).WorkspacePath()).GetFile();
        return file.substr(0, file.find('.'));
    }

    void ResetRun() override {
        m_layerLevels.clear();
        m_layerField = -1;
    }

    /// The fields of a drawing's texts, and their positions in the source last bound.
    static constexpr StringView c_textFields[] = {"TxtMemo", "TxtValue",  "TxtHt",   "TxtRotate",
                                                  "TxtFont", "TxtAttach", "TxtJust", "VertAlign"};
    std::array<int, std::size(c_textFields)> m_textFields{};

    std::map<String, int> m_layerLevels;
    int m_layerField = -1;
};

template const ComponentClass& ClassOf<GPImportCadAnno>();

}  // namespace kessaline
