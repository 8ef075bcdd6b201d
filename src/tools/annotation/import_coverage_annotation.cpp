#include <cmath>
#include <numbers>

#include "server/tool_component.h"
#include "tools/annotation/import_annotation.h"

namespace kessaline {
namespace {

/// Whether a field is the coverage's item `item` ("$TEXT"): a geodatabase that holds coverage annotation spells its
/// "$" as "_".
bool IsItem(StringView name, StringView item) {
    return name.size() == item.size() && (name[0] == '$' || name[0] == '_') &&
           EqualsNoCase(name.substr(1), item.substr(1));
}

std::optional<int> FindItem(const Fields& fields, StringView item) {
    for (int i = 0; i < fields.Count(); ++i) {
        if (IsItem(fields[i].name, item))
            return i;
    }
    return std::nullopt;
}

}  // namespace

/// The sources are the annotation subclasses of coverages. A text's level is its $LEVEL, and its symbol its $SYMBOL;
/// its height is $SIZE, and its baseline runs along its shape from the anchor.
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
            if (IsItem(name, carried)) {
                name = String(carried + 1);
                return true;
            }
        }
        for (const char* dropped : {"$SIZE", "$TEXT", "$OFFSETX", "$OFFSETY", "$JUSTIFY", "$FIT", "$ALIGN"}) {
            if (IsItem(name, dropped))
                return false;
        }
        return true;
    }

    void BindLevelField(const TableSource& source) override {
        m_levelField = FindItem(source.GetFields(), "$LEVEL").value_or(-1);
    }

    int GetFeatureLevel(const Row& feature) override {
        const std::optional<int64_t> level = m_levelField >= 0 ? feature[m_levelField].ToInteger() : std::nullopt;
        return level ? static_cast<int>(*level) : -1;
    }

    String GetFeatureLevelName(const Row& feature) const override {
        const std::optional<int64_t> level = m_levelField >= 0 ? feature[m_levelField].ToInteger() : std::nullopt;
        return level ? Format("{}", *level) : String();
    }

    std::optional<SourceText> ReadText(const TableSource& source, const Row& feature) const override {
        const Fields& fields = source.GetFields();
        const auto value = [&](StringView name) {
            const std::optional<int> position = FindItem(fields, name);
            return position ? feature[*position] : Variant();
        };
        if (!value("$TEXT").IsText() || value("$TEXT").Text().empty() || feature.shape.IsEmpty())
            return std::nullopt;
        const std::span<const WKSPoint> points = feature.shape.XY();
        SourceText read{.text = value("$TEXT").Text(),
                        .anchor = points.front(),
                        .height = value("$SIZE").ToDouble().value_or(0),
                        .symbolId = static_cast<int>(value("$SYMBOL").ToInteger().value_or(-1))};
        if (!(read.height > 0))
            return std::nullopt;
        if (points.size() > 1) {
            const WKSPoint along = points[1] - points[0];
            read.angle = std::atan2(along.y, along.x) * 180 / std::numbers::pi;
        }
        return read;
    }

    String SourceName(const TableSource& source) const override { return source.Name(); }

    int m_levelField = -1;
};

template const ComponentClass& ClassOf<GPImportCovAnno>();

}  // namespace kessaline
