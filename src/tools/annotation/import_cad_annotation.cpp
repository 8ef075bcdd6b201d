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
        m_texts.emplace(fields);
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
        return m_texts->Read(feature);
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

    std::optional<CadTexts> m_texts;
    std::map<String, int> m_layerLevels;
    int m_layerField = -1;
};

template struct ClassRecordOf<GPImportCadAnno>;

}  // namespace kessaline
