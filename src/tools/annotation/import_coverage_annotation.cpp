#include "server/tool_component.h"
#include "tools/annotation/import_annotation.h"

namespace kessaline {
/// The sources are the annotation subclasses of coverages. A text's level is its $LEVEL, and its symbol its $SYMBOL;
/// its height is $SIZE, and its baseline runs along its shape from the anchor (see `CoverageTexts`). A drawing's texts
/// are coverage annotation too, read as Import CAD Annotation reads them, without levels.
class GPImportCovAnno final : public ToolComponent<GPImportCovAnno, GPImportAnno> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPImportCovAnno",
        .classId = "5E9D2B7C-41A8-4C63-9F0E-7A3B8D1C6E54"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Import Coverage Annotation",
        .summary = "Turns the annotation of coverages into an annotation class of a geodatabase: a class for each "
                   "level, or one for all, each text outlined at the reference scale.",
    };

private:
    bool IsSource(const TableSource& source) const override {
        return source.GetFeatureType() == FeatureType::CoverageAnnotation;
    }

    /// The coverage's own items of a text are carried without their "$", or not at all when the element holds them.
    bool MapSourceField(int position, String& name) const override {
        if (position <= 1)
            return false;
        for (const char* carried : {"$ID", "$SYMBOL", "$LEVEL"}) {
            if (IsCoverageItem(name, carried)) {
                name = String(carried + 1);
                return true;
            }
        }
        for (const char* dropped : {"$SIZE", "$TEXT", "$OFFSETX", "$OFFSETY", "$JUSTIFY", "$FIT", "$ALIGN"}) {
            if (IsCoverageItem(name, dropped))
                return false;
        }
        return true;
    }

    void BindLevelField(const TableSource& source) override {
        const Fields& fields = source.GetFields();
        m_texts.emplace(fields);
        m_drawingTexts.reset();
        if (!FindCoverageItem(fields, "$TEXT") && fields.Contains("TxtValue"))
            m_drawingTexts.emplace(fields);
    }

    int GetFeatureLevel(const Row& feature) override { return m_texts->LevelOf(feature); }

    String GetFeatureLevelName(const Row& feature) const override {
        const int level = m_texts->LevelOf(feature);
        return level >= 0 ? Format("{}", level) : String();
    }

    std::optional<SourceText> ReadText(const TableSource&, const Row& feature) const override {
        return m_drawingTexts ? m_drawingTexts->Read(feature) : m_texts->Read(feature);
    }

    String SourceName(const TableSource& source) const override { return source.Name(); }

    std::optional<CoverageTexts> m_texts;
    std::optional<CadTexts> m_drawingTexts;
};

template struct ClassRecordOf<GPImportCovAnno>;

}  // namespace kessaline
