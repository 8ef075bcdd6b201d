/*
 * Reads, builds and renames the index files of a shapefile dataset. Reading passes what the
 * sidecars name through `AsShpIndex`, so an entry whose field the schema lacks is dropped.
 * Building splits the list in two: GDAL indexes the fields in a scratch folder, and the shapes get
 * a `.qix`. Both halves read the staged files where there are some, so those must be complete and
 * written out beforehand.
 */
#include "host/data/folder/shp_indexes.h"

#include "host/data/files/xml_text.h"
#include "host/data/folder/qix_file.h"
#include "host/data/gdal_formats.h"
#include "platform/directories.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The dataset's file with this ending as it will be once the stage is published.
fs::path Newest(const FileStage& stage, const DatasetFiles& files, const char* ending) {
    // The stored file may be spelled otherwise than stem and ending, so both names are looked for
    // among the incoming files before the stored one is taken.
    fs::path stored = files.Sidecar(ending);
    for (const String& name : {stored.filename().string(), files.Stem() + ending}) {
        if (IsRegularFile(stage.Incoming(name)))
            return stage.Incoming(name);
    }
    return stored;
}

void BuildAttributeIndexes(const FileStage& stage, const DatasetFiles& files, const StringArray& fields) {
    // GDAL takes the table's name in a command, so it gets a plain one.
    const fs::path folder = stage.Scratch("indexed");
    MakeFolder(folder);
    LinkFile(Newest(stage, files, ".dbf"), folder / "table.dbf");
    if (IsRegularFile(Newest(stage, files, ".cpg")))
        LinkFile(Newest(stage, files, ".cpg"), folder / "table.cpg");
    Gdal().IndexDbf(folder / "table.dbf", fields);
    MoveFile(folder / "table.ind", stage.Incoming(files.Stem() + ".ind"));
    // The `.idm` still names `table.ind`, which has just been moved, so its text must follow the
    // new name.
    ReplaceFile(stage.Incoming(files.Stem() + ".idm"),
                RenameInIndexList(ReadFile(folder / "table.idm"), "table", files.Stem()));
}

}  // namespace

std::optional<TableIndex> AsShpIndex(const TableIndex& index, const Fields& fields) {
    // An index on several fields finds no position here and so is turned down.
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
    StringArray fields;
    for (const TableIndex& index : indexes) {
        if (!index.spatial)
            fields.push_back(index.name);
    }
    if (!fields.empty())
        BuildAttributeIndexes(stage, files, fields);
    // Fewer fields than indexes means that at least one is spatial; several spatial ones still
    // give a single `.qix`.
    if (fields.size() < indexes.size()) {
        ShpFile shapes = ShpFile::Open(Newest(stage, files, ".shp"), Newest(stage, files, ".shx"));
        File(stage.Incoming(files.Stem() + ".qix"), File::Mode::Create).WriteAt(0, BuildQix(shapes));
    }
}

String RenameInIndexList(StringView list, StringView oldStem, StringView newStem) {
    // The brackets limit the match to a whole element text: `>table.ind<` is replaced,
    // `>mytable.ind<` is not. The ampersand is escaped first, or the one in `&lt;` would be
    // escaped again.
    const auto element = [](StringView stem) {
        return Format(">{}.ind<", ReplaceAll(ReplaceAll(stem, "&", "&amp;"), "<", "&lt;"));
    };
    return ReplaceAll(list, element(oldStem), element(newStem));
}

}  // namespace kessaline
