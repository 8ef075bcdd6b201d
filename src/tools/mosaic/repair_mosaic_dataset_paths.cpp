#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/raster/functions/function_template.h"
#include "server/messages.h"
#include "tools/mosaic/item_messages.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPRepairMosaicDatasetPaths final : public ImageToolComponent<GPRepairMosaicDatasetPaths> {
public:
    GPRepairMosaicDatasetPaths() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPRepairMosaicDatasetPaths",
        .classId = "70D43539-5EFD-4F0D-A19D-2BC9C40558E4"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Repair Mosaic Dataset Paths",
        .summary = "Points the raster and cache paths of the items of a mosaic dataset from the folders where they "
                   "were to where they are now, or a referenced mosaic dataset at a new source.",
    };

private:
    enum Index { InMosaic, PathsList, WhereClause, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("paths_list", {31003, "Paths List"},
                   DataType::ValueTable({{{0, ""}, DataType::Text},
                                         {{31001, "Original Path"}, DataType::Text},
                                         {{31002, "New Path"}, DataType::Text}}));
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    /// The rows that name an original and a new path. A row given as a pair, without its first column, is read as
    /// the pair.
    static std::vector<std::pair<String, String>> Pairs(const ParameterValues& values) {
        std::vector<std::pair<String, String>> pairs;
        for (const Value& row : values[PathsList].Members()) {
            StringArray cells;
            for (const Value& cell : row.Members())
                cells.push_back(cell.Text());
            cells.resize(3);
            if (!cells[1].empty() && !cells[2].empty())
                pairs.emplace_back(cells[1], cells[2]);
            else if (cells[2].empty() && !cells[0].empty() && !cells[1].empty())
                pairs.emplace_back(cells[0], cells[1]);
        }
        // Items keep absolute paths, and a relative one is meant from the working folder.
        for (auto& [from, to] : pairs) {
            for (String* path : {&from, &to}) {
                if (*path != "*" && !IsFunctionText(*path) && std::filesystem::path(*path).is_relative())
                    *path = std::filesystem::absolute(*path).string();
            }
        }
        return pairs;
    }

    /// Whether a new source of a referenced mosaic dataset could be a raster catalog or mosaic dataset: a name that
    /// its workspace takes.
    static bool CanBeSource(const String& path) {
        try {
            const GPCatalogPath target(path);
            return IsGeodatabase(target.Format()) && !target.NameInWorkspace().empty() &&
                   DatasetExists(target.WorkspacePath());
        } catch (const Error&) {
            return false;
        }
    }

    void Validate(Validation& validation) override {
        if (!validation.IsAltered(InMosaic) || !CheckMosaicParameter(validation, InMosaic, false))
            return;
        const bool referenced = MosaicDataset::Open(MosaicPath(validation, InMosaic)).IsReferenced();
        validation.EnableParameter(WhereClause, !referenced);
        if (!referenced || !validation.Has(PathsList))
            return;
        // Both refusals are the tool's "cannot run with the values given", saying why.
        const Message refused = msg::CannotRunWithValues(c_info.title);
        if (validation[PathsList].Members().size() > 1)
            validation.SetBadParameter(PathsList, refused.With(msg::OneSourcePath().text));
        else if (const auto pairs = Pairs(validation); !pairs.empty() && !CanBeSource(pairs.front().second))
            validation.SetBadParameter(PathsList, refused.With(msg::NotASourcePath(pairs.front().second).text));
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        run.Set(Output, mosaic.Path());
        const std::vector<std::pair<String, String>> pairs = Pairs(run);
        if (mosaic.IsReferenced()) {
            // Its items are those of its source, which moves as a whole, also when the old one no longer opens.
            if (pairs.empty())
                throw Error("The paths list has no row with an original and a new path, so the source of the "
                            "referenced mosaic dataset cannot be moved.",
                            E_FAIL);
            MosaicDefinition definition = mosaic.Definition();
            definition.referencedSource = pairs.front().second;
            mosaic.SetDefinition(std::move(definition));
            mosaic.Log(c_info.title, "{}", pairs.front().second);
            run.CheckMayCommit();
            mosaic.Finish();
            return;
        }
        RepairPaths(mosaic, pairs, ItemFilterOf(run, WhereClause, settings, mosaic));
        run.CheckMayCommit();
        mosaic.Finish();
        run.Inform(msg::ItemPathsRepaired(mosaic.EditedItemPaths()));
    }
};

template struct ClassRecordOf<GPRepairMosaicDatasetPaths>;

}  // namespace kessaline
