/*
 * Counts the values of a raster into attribute table rows, reads colour files, and changes the
 * attribute table, colormap and world file of a dataset. The RasterStore bodies are what a format
 * gets without code of its own: some return an empty answer, others throw E_NOTIMPL, and a few are
 * worked out from other store calls. The free functions that change a table or colormap share one
 * order: open the store from the dataset, look at what band 0 holds, write, then Close.
 */
#include "host/data/raster/raster_tables.h"

#include <algorithm>

#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "platform/directories.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Height of the strips CountValues reads. A strip spans the full width, so its window holds up to
// 256 times the column count in cells.
constexpr int c_rows = 256;
constexpr size_t c_actColours = 256;

String Trimmed(const String& text) {
    return String(Trim(text));
}

}  // namespace

// Counts the values of band 0 strip by strip and merges the counts; the rows come out in ascending
// order of value because the maps are sorted.
std::vector<RasterTableRow> CountValues(const RasterDataset& dataset, const Poll& poll) {
    if (IsFloatingPoint(dataset.GetPixelType()))
        throw Error(Format("{} holds real numbers, whose values cannot be counted in a table.", dataset.Path()),
                    E_INVALIDARG);
    const RasterGrid& grid = dataset.Grid();
    const std::optional<double> noData = dataset.NoData(0);
    // Rounds up so that a last, shorter strip is read too: 600 rows give (600 + 255) / 256 = 3
    // strips, of 256, 256 and 88 rows.
    const size_t strips = static_cast<size_t>((grid.rows + c_rows - 1) / c_rows);
    // Each strip counts into its own map, so the callbacks of different strips share no counter.
    std::vector<std::map<double, int64_t>> counts(strips);
    ReadWindows(
        dataset, 0, strips,
        [&](size_t strip) {
            const int64_t row = static_cast<int64_t>(strip) * c_rows;
            return CellWindow{0, row, grid.columns, std::min<int64_t>(c_rows, grid.rows - row)};
        },
        [&](size_t strip, const CellWindow&, std::span<const double> cells) {
            for (const double value : cells) {
                // NaN must stay out of the map: it compares false with everything, which breaks
                // the key order. The equality test alone would not catch a NaN that is itself the
                // NoData value.
                if (!(noData && value == *noData) && !std::isnan(value))
                    ++counts[strip][value];
            }
        });
    if (poll)
        poll();
    std::map<double, int64_t> total;
    for (const auto& strip : counts) {
        for (const auto& [value, count] : strip)
            total[value] += count;
    }
    std::vector<RasterTableRow> rows;
    for (const auto& [value, count] : total)
        rows.push_back({value, count});
    return rows;
}

// False tells the caller that no cells were delivered in their stored type; the buffer is left
// untouched.
bool RasterStore::ReadStored(int, const CellWindow&, PixelType, void*) {
    return false;
}

// Widens the cells to doubles and hands them to Write, so a format that only implements Write can
// still take cells in their stored type.
void RasterStore::WriteStored(int band, const CellWindow& window, PixelType type, const void* cells) {
    std::vector<double> values(static_cast<size_t>(window.CellCount()));
    StoredToDoubles(type, cells, values);
    Write(band, window, values.data());
}

void RasterStore::AddTextColumn(int, const String& name, int, const std::function<String(double)>&) {
    throw Error(Format("The attribute table of this format keeps no texts, so {} was not added.", name), E_NOTIMPL);
}

// Index of the field that names the classes. A field with the Name role wins; with orText, a text
// field will do, but only if it is the sole one, since two would leave the choice open.
std::optional<size_t> ClassNamesField(const RasterValueTable& table, bool orText) {
    const auto has = [&](auto&& matches) { return std::ranges::find_if(table.fields, matches); };
    if (const auto name = has([](const RasterTableField& field) { return field.role == RasterTableField::Role::Name; });
        name != table.fields.end())
        return static_cast<size_t>(name - table.fields.begin());
    const auto isText = [](const RasterTableField& field) { return field.kind == Variant::Kind::Text; };
    if (orText && std::ranges::count_if(table.fields, isText) == 1)
        return static_cast<size_t>(has(isText) - table.fields.begin());
    return std::nullopt;
}

// Class names stand in a comma-separated list in an ENVI header, so a comma within a name would
// split it in two: "Oak, old" becomes "Oak; old".
String EnviClassName(StringView name) {
    String own(name);
    std::ranges::replace(own, ',', ';');
    return own;
}

ValueScaling RasterStore::GetScaling(int) {
    return {};
}

// Passes on scale and offset alone; whatever else GetScaling fills in falls back to its default.
ValueScaling RasterStore::GetScaleAndOffset(int band) {
    const ValueScaling scaling = GetScaling(band);
    return {.scale = scaling.scale, .offset = scaling.offset};
}

// Accepts the call and keeps nothing, where the other setters here throw.
void RasterStore::SetScaling(int, const ValueScaling&) {}

void RasterStore::SetSpatialReference(const String&) {
    throw Error("This format cannot change the coordinate system of a raster it holds.", E_NOTIMPL);
}

std::optional<GeoTransform> RasterStore::GetGeoTransform() {
    const RasterGrid grid = Shape().grid;
    // The origin is the top left corner, and the row step is negative because rows run downwards
    // while y grows upwards.
    return GeoTransform{grid.left, grid.cellWidth, 0, grid.top, 0, -grid.cellHeight};
}

// Lets a transform through if the format keeps turned cells, or if it is plain north up: no cross
// terms, x growing by column and y falling by row. A positive transform[5] is a flip and is
// refused as well.
void RefuseTurnedCells(StringView path, const RasterFormat& format, const GeoTransform& transform) {
    if (format.turns || (transform[2] == 0 && transform[4] == 0 && transform[1] > 0 && transform[5] < 0))
        return;
    throw Error(
        Format("{} would lose the turn, skew or flip of its cells: the format {} keeps them north up only. Copy "
               "the raster with Transform, which lays its cells north up, or into a .tif or .img, which keep "
               "them as they are.",
               path, format.Shown(path)),
        E_INVALIDARG);
}

void RasterStore::SetGeoTransform(const GeoTransform&) {
    throw Error("This format cannot change where a raster it holds lies.", E_NOTIMPL);
}

std::vector<GroundControlPoint> RasterStore::GroundControlPoints() {
    return {};
}

void RasterStore::SetGroundControlPoints(const std::vector<GroundControlPoint>&, const String&) {
    throw Error("This format cannot keep ground control points of a raster it holds.", E_NOTIMPL);
}

void RasterStore::WriteOverviewRows(int, int, int64_t, int64_t, PixelType, const void*) {
    throw Error("The pyramids of this format are built by the format library alone.", E_NOTIMPL);
}

std::unique_ptr<RasterStore> RasterStore::OpenOverview(int overview) {
    // Levels count from 0 in code and from 1 in the message.
    throw Error(Format("This raster has no pyramid level {}.", overview + 1), E_INVALIDARG);
}

void BuildAttributeTable(const RasterDataset& dataset, bool replace, const Poll& poll) {
    const std::unique_ptr<RasterStore> store = dataset.OpenStore(true);
    if (!replace && store->GetAttributeTable(0))
        return;
    // Counted before the old table is touched, so an error while reading leaves that table in
    // place.
    const std::vector<RasterTableRow> rows = CountValues(dataset, poll);
    // An empty table removes the old one, as in DeleteAttributeTable, before the new rows are
    // written.
    store->SetAttributeTable(0, {});
    store->SetAttributeTable(0, {.rows = rows});
    store->Close();
}

void DeleteAttributeTable(const RasterDataset& dataset) {
    const std::unique_ptr<RasterStore> store = dataset.OpenStore(true);
    if (!store->GetAttributeTable(0))
        throw Error(Format("{} has no attribute table.", dataset.Path()));
    store->SetAttributeTable(0, {});
    store->Close();
}

// Reads a binary .act table or, for other extensions, text lines of value, red, green and blue.
// Entries keep the file's order, and repeated values are not merged.
std::vector<ColormapEntry> ReadColormapFile(const String& path) {
    const String content = ReadFile(path);
    std::vector<ColormapEntry> entries;
    if (EndsWithNoCase(path, ".act")) {
        if (content.size() != 3 * c_actColours && content.size() != 3 * c_actColours + 4)
            throw Error(Format("{} is no colour table: it has {} bytes, not 768 or 772.", path, content.size()));
        size_t count = c_actColours;
        if (content.size() > 3 * c_actColours) {
            const auto byte = [&](size_t at) { return static_cast<unsigned char>(content[at]); };
            // The two bytes after the 768 colour bytes hold the number of colours in use, high
            // byte first: 1 and 0 give 256, 0 and 16 give 16. Larger numbers are capped, and 0
            // means the full 256.
            count = std::min<size_t>(c_actColours, byte(768) << 8 | byte(769));
            if (count == 0)
                count = c_actColours;
        }
        for (size_t i = 0; i < count; ++i) {
            // Through unsigned char, since a plain char may be signed and would turn 200 into -56.
            const auto colour = [&](size_t part) { return static_cast<unsigned char>(content[3 * i + part]); };
            entries.push_back({static_cast<int>(i), colour(0), colour(1), colour(2)});
        }
        return entries;
    }
    int line = 0;
    for (const String& text : Split(content, '\n')) {
        // Counted before blank lines and # lines are skipped, so the number in an error matches
        // the file.
        ++line;
        const String trimmed = Trimmed(ReplaceAll(ReplaceAll(text, "\r", ""), "\t", " "));
        if (trimmed.empty() || trimmed.starts_with('#'))
            continue;
        StringArray words;
        for (const String& word : Split(trimmed, ' ')) {
            // Runs of spaces split into empty words, which would otherwise shift the columns.
            if (!word.empty())
                words.push_back(word);
        }
        std::array<std::optional<int64_t>, 4> numbers;
        for (size_t i = 0; i < numbers.size() && i < words.size(); ++i)
            numbers[i] = ParseInteger(words[i]);
        // The first two tests guard the third, which dereferences the numbers. Only the colours
        // are held to 0 to 255, not the value, and words after the fourth are ignored: "12 255 0 0
        // forest" makes value 12 red.
        const bool valid =
            words.size() >= 4 && std::ranges::all_of(numbers, [](const auto& n) { return n.has_value(); }) &&
            std::all_of(numbers.begin() + 1, numbers.end(), [](const auto& n) { return *n >= 0 && *n <= 255; });
        if (!valid)
            throw Error(Format("Line {} of {} is no value with a red, green and blue from 0 to 255.", line, path));
        entries.push_back({static_cast<int>(*numbers[0]), static_cast<int>(*numbers[1]), static_cast<int>(*numbers[2]),
                           static_cast<int>(*numbers[3])});
    }
    if (entries.empty())
        throw Error(Format("{} holds no colours.", path));
    return entries;
}

namespace {

bool IsColour(const RasterTableField& field) {
    using enum RasterTableField::Role;
    return field.role == Red || field.role == Green || field.role == Blue || field.role == Alpha;
}

}  // namespace

// A colormap may be held as such or as colour fields of the attribute table; one field with a
// colour role is enough.
bool HasColormap(RasterStore& store, int band) {
    if (store.GetColormap(band))
        return true;
    const std::optional<RasterValueTable> table = store.GetAttributeTable(band);
    return table && std::ranges::any_of(table->fields, IsColour);
}

// Replaces the colormap of band 0, or removes it if entries is empty.
void SetColormap(const RasterDataset& dataset, const std::vector<ColormapEntry>& entries) {
    const std::unique_ptr<RasterStore> store = dataset.OpenStore(true);
    // The colours of an attribute table are the colormap to the formats that keep one as such a table, so a colormap
    // removed takes them too, the table's other fields staying.
    if (std::optional<RasterValueTable> table = store->GetAttributeTable(0);
        entries.empty() && table && std::ranges::any_of(table->fields, IsColour)) {
        RasterValueTable kept{.rows = table->rows, .valueField = table->valueField, .countField = table->countField};
        // The cells in others line up with fields by index, so both are rebuilt together: fields
        // Name, Red, Note with cells a, 9, b become Name, Note with a, b.
        for (RasterTableRow& row : kept.rows)
            row.others.clear();
        for (size_t field = 0; field < table->fields.size(); ++field) {
            if (IsColour(table->fields[field]))
                continue;
            kept.fields.push_back(table->fields[field]);
            // A row with fewer cells than fields gets an empty Variant, which keeps the later
            // cells under their own fields.
            for (size_t row = 0; row < kept.rows.size(); ++row)
                kept.rows[row].others.push_back(field < table->rows[row].others.size() ? table->rows[row].others[field]
                                                                                       : Variant());
        }
        store->SetAttributeTable(0, kept);
    }
    // Asked after the table was rewritten, since its colours may have been the colormap; nothing
    // is left to remove then.
    if (!entries.empty() || store->GetColormap(0))
        store->SetColormap(0, entries);
    store->Close();
}

String WorldFilePath(const RasterDataset& dataset) {
    const RasterLocation& location = dataset.Location();
    const StringView extension = dataset.Format().worldFileExtension;
    // Only the last extension is replaced, and the format gives its own without the dot: "a.b.tif"
    // with "tfw" becomes "a.b.tfw".
    return fs::path(location.folder) /
           fs::path(location.fileName).replace_extension(extension.empty() ? String(".wld") : "." + String(extension));
}

void WriteWorldFile(const RasterDataset& dataset) {
    if (dataset.Location().workspaceFormat != DataFormat::Shp || dataset.Format().IsGrid())
        throw Error(Format("{} is no raster file in a folder, and so has no world file.", dataset.Path()),
                    E_INVALIDARG);
    const RasterGrid& grid = dataset.Grid();
    // The centre of the first cell, and the steps to the next column and row, turned ones too.
    const GeoTransform t =
        dataset.Shape().turned.value_or(GeoTransform{grid.left, grid.cellWidth, 0, grid.top, 0, -grid.cellHeight});
    const WKSPoint centre = GroundOf(t, 0.5, 0.5);
    const String path = WorldFilePath(dataset);
    String content;
    // World file order puts both terms of the column step before those of the row step, then the
    // centre. With left 100, top 200 and cells of 10 the lines are 10, 0, 0, -10, 105, 195.
    for (const double number : {t[1], t[4], t[2], t[5], centre.x, centre.y})
        content += NumberText(number) + '\n';
    // Written aside and renamed into place, so that a kill leaves the old world file or the new one.
    WriteFileOfChange(path, content);
}

}  // namespace kessaline
