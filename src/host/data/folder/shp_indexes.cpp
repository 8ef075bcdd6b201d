#include "host/data/folder/shp_indexes.h"

#include "host/data/files/xml_text.h"
#include "host/data/gdal_formats.h"
#include "platform/directories.h"

namespace kessaline {

namespace fs = std::filesystem;

std::optional<TableIndex> AsShpIndex(const TableIndex& index, const Fields& fields) {
    const std::optional<int> position = index.spatial              ? fields.Find(FieldType::Geometry)
                                        : index.fields.size() == 1 ? fields.Find(index.fields.front())
                                                                   : std::nullopt;
    if (!position)
        return std::nullopt;
    const Field& field = fields[*position];
    if (!index.spatial && !(field.IsAttribute() && (IsNumericType(field.type) || field.type == FieldType::Text)))
        return std::nullopt;
    return TableIndex{.name = field.name, .fields = {field.name}, .spatial = index.spatial};
}

std::vector<TableIndex> ReadShpIndexes(const DatasetFiles& files, const Fields& fields) {
    std::vector<TableIndex> indexes;
    const auto add = [&](const TableIndex& index) {
        if (const std::optional<TableIndex> held = AsShpIndex(index, fields))
            indexes.push_back(*held);
    };
    if (!files.SpatialIndexFiles().empty())
        add({.spatial = true});
    for (const String& name : XmlElementTexts(files.ReadSidecar(".idm"), "FieldName"))
        add({.fields = {name}});
    return indexes;
}

void BuildShpIndexes(const FileStage& stage, const DatasetFiles& files, std::span<const TableIndex> indexes) {
    if (indexes.empty())
        return;
    const fs::path whole = stage.Scratch("indexed");
    MakeFolder(whole);
    // GDAL takes the table's name in a command, so it gets a plain one.
    const String stem = files.Stem(), plain = "table";
    for (const char* ending : {".shp", ".shx", ".dbf", ".cpg"}) {
        const fs::path stored = files.Sidecar(ending);
        for (const fs::path& source :
             {stage.Incoming(stored.filename().string()), stage.Incoming(stem + ending), stored}) {
            if (IsRegularFile(source) && !IsRegularFile(whole / (plain + ending)))
                LinkFile(source, whole / (plain + ending));
        }
    }
    Gdal().IndexShp(whole / (plain + (files.GetKind() == DatasetFiles::Kind::Shp ? ".shp" : ".dbf")), indexes);
    for (const char* ending : {".qix", ".idm", ".ind"}) {
        if (IsRegularFile(whole / (plain + ending)))
            MoveFile(whole / (plain + ending), stage.Incoming(stem + ending));
    }
    if (const fs::path list = stage.Incoming(stem + ".idm"); IsRegularFile(list))
        ReplaceFile(list, RenameInIndexList(ReadFile(list), plain, stem));
}

String RenameInIndexList(StringView list, StringView oldStem, StringView newStem) {
    const auto element = [](StringView stem) {
        return Format(">{}.ind<", ReplaceAll(ReplaceAll(stem, "&", "&amp;"), "<", "&lt;"));
    };
    return ReplaceAll(list, element(oldStem), element(newStem));
}

}  // namespace kessaline
