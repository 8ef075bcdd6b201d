#include "host/data/raster/raster_inventory.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "host/data/raster/raster_keeps.h"
#include "host/geometry/spatial_reference.h"
#include "host/geometry/system_differences.h"
#include "platform/error.h"

namespace kessaline {

namespace {

/// Whether an item of a header is compared: the kind of cells' place, and a new raster's own mark, are their writers'
/// to tell.
bool IsComparedItem(const String& key) {
    return key != "AREA_OR_POINT" && key != "EMPTY";
}

}  // namespace

RasterInventory RasterInventoryOf(RasterStore& store, int bands, const RasterInventory* meant,
                                  const RasterInventory* given) {
    RasterInventory kept{
        .place = store.GetGeoTransform(), .wkt = store.SystemWkt(), .othersWkt = store.SystemOthersRead()};
    if (kept.place && !kept.wkt.empty())
        kept.extent = store.Shape().grid.Extent();
    if (bands > 0) {
        kept.colormap = store.GetColormap(0).value_or(std::vector<ColormapEntry>{});
        kept.table = store.GetAttributeTable(0);
    }
    const auto asked = [&](const auto RasterInventory::*part) { return meant && !(meant->*part).empty(); };
    const bool masks = meant && std::ranges::any_of(meant->masks, [](BandMask mask) { return mask != BandMask::None; });
    // What was kept of the unit is not told.
    for (int band = 0; band < bands; ++band) {
        kept.scalings.push_back(store.GetScaleAndOffset(band));
        const std::optional<RasterValueTable> table = band == 0 ? kept.table : store.GetAttributeTable(band);
        kept.tableRows.push_back(table ? table->rows.size() : 0);
        kept.bandNames.push_back(store.BandName(band));
        const auto index = static_cast<size_t>(band);
        kept.bandItems.push_back(!given || (index < given->bandItems.size() && !given->bandItems[index].empty())
                                     ? store.BandMetadata(band)
                                     : std::map<String, String>());
        if (asked(&RasterInventory::roles))
            kept.roles.push_back(store.BandRole(band));
        if (masks)
            kept.masks.push_back(store.MaskOf(band));
        if (asked(&RasterInventory::bits))
            kept.bits.push_back(store.StoredBits(band));
    }
    if (!given || std::ranges::any_of(given->items, [](const auto& item) { return IsComparedItem(item.first); })) {
        kept.items = store.Metadata();
        std::erase_if(kept.items, [&](const auto& item) { return store.TellsOfItsFile(item.first); });
    }
    if (asked(&RasterInventory::rpc))
        kept.rpc = store.DomainItems("RPC");
    if (asked(&RasterInventory::geolocation))
        kept.geolocation = store.DomainItems("GEOLOCATION");
    // Control points that a store keeps only for our own readers are told of whatever the writer meant.
    kept.controlPoints = store.GroundControlPoints().size();
    if (kept.controlPoints > 0)
        kept.controlWkt = store.GroundControlWkt();
    return kept;
}

namespace {

/// What a written coordinate system keeps of the one that its store was given.
struct SystemKept {
    /// None where the text given does not parse.
    std::optional<SpatialReference> asked;
    /// Unknown where the text written does not parse, and where none was asked.
    SpatialReference kept;
    bool sameDatum = true;
    /// Whether the datum, the system or the datum's shift differ.
    bool changed = false;
    /// What changes, beyond the datum: a unit, a parameter, the ellipsoid, the datum's shift.
    String changes;
    /// Whether the datum's shift to WGS 84 is left out or changed.
    bool shiftLost = false;
};

/// The systems of two texts compared once for each pair of them: the many rasters that a run writes in one system,
/// such as the pieces of a split, are all given the same text and keep the same.
std::shared_ptr<const SystemKept> CompareSystems(const String& given, const String& written,
                                                 const WKSEnvelope& extent) {
    static std::mutex mutex;
    static std::map<std::pair<String, String>, std::shared_ptr<const SystemKept>> compared;
    std::pair key{given + Format("\n{} {} {} {}", extent.xMin, extent.yMin, extent.xMax, extent.yMax), written};
    {
        const std::lock_guard lock(mutex);
        if (const auto found = compared.find(key); found != compared.end())
            return found->second;
    }
    auto system = std::make_shared<SystemKept>();
    try {
        if (!given.empty())
            system->asked = SpatialReference::Parse(given);
    } catch (const Error&) {
    }
    if (system->asked) {
        // A system written that no reader can make sense of is none.
        try {
            if (!written.empty())
                system->kept = SpatialReference::Parse(written);
        } catch (const Error&) {
        }
        const SpatialReference &asked = *system->asked, &kept = system->kept;
        // A system is kept where it places the cells where the one asked places them, whatever its form.
        if (!kept.IsUnknown() && given != written) {
            const String shift = LostDatumShift(asked, kept);
            system->shiftLost = !shift.empty();
            system->sameDatum = asked.SameDatum(kept);
            system->changes = SystemChangeWhenRead(asked, kept, extent);
            // A shift that moves no point is still one that a reader needs to shift the datum without naming a way.
            if (system->changes.empty())
                system->changes = shift;
            system->changed = !system->changes.empty();
        }
    }
    const std::lock_guard lock(mutex);
    // A run writes in few systems.
    if (compared.size() >= 64)
        compared.clear();
    return compared.try_emplace(std::move(key), std::move(system)).first->second;
}

/// Whether a scale and offset read back are those written. Formats keep them as text, such as that of an .aux.xml,
/// of 16 significant digits: a difference in the last bit of the double is none.
bool SameScaling(const ValueScaling& written, const ValueScaling& asked) {
    const auto same = [](double a, double b) {
        return a == b || std::abs(a - b) <= 1e-15 * std::max(std::abs(a), std::abs(b));
    };
    return same(written.scale, asked.scale) && same(written.offset, asked.offset);
}

/// A list of at most four texts, and how many more: "A, B, C, D and 2 more".
String ListedText(const StringArray& texts) {
    constexpr size_t c_shown = 4;
    StringArray shown(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), c_shown)));
    if (texts.size() > c_shown)
        return Join(shown, ", ") + Format(" and {} more", texts.size() - c_shown);
    if (shown.size() < 2)
        return Join(shown, "");
    const String last = shown.back();
    shown.pop_back();
    return Join(shown, ", ") + " and " + last;
}

/// The keys of `given` that `written` lacks or holds otherwise. The kind of cells' place, and a new raster's own
/// mark, are their writers' to tell.
StringArray ItemsLeftOut(const std::map<String, String>& given, const std::map<String, String>& written) {
    StringArray left;
    for (const auto& [key, value] : given) {
        const auto found = written.find(key);
        if (IsComparedItem(key) && !value.empty() && (found == written.end() || found->second != value))
            left.push_back(key);
    }
    return left;
}

/// What the written raster no longer has of the names of its bands and the items of its headers, or keeps only where
/// other programs do not read them.
void AddHeaderLoss(const RasterInventory& given, const RasterInventory& written, const RasterFormat& format,
                   Differences& differences) {
    StringArray names, bandItems;
    for (size_t band = 0; band < given.bandNames.size(); ++band) {
        const String& name = given.bandNames[band];
        if (!name.empty() && (band >= written.bandNames.size() || written.bandNames[band] != name))
            names.push_back(Format("band {} (\"{}\")", band + 1, name));
        if (band >= given.bandItems.size())
            continue;
        const StringArray left =
            ItemsLeftOut(given.bandItems[band],
                         band < written.bandItems.size() ? written.bandItems[band] : std::map<String, String>());
        if (!left.empty())
            bandItems.push_back(Format("{} of band {}", ListedText(left), band + 1));
    }
    if (!names.empty())
        differences.Add({.property = names.size() == 1 ? "the name" : "the names",
                         .where = "of " + ListedText(names),
                         .detail = "left out",
                         .formatCannotHold = true});
    if (!bandItems.empty())
        differences.Add({.property = "the items of its bands' headers",
                         .detail = ListedText(bandItems) + " left out",
                         .formatCannotHold = true});
    // Those that it holds otherwise, as a format that trims the blanks round a text, are told with what they hold.
    StringArray items, changed;
    for (const String& key : ItemsLeftOut(given.items, written.items)) {
        if (const auto found = written.items.find(key); found == written.items.end() || found->second.empty())
            items.push_back(key);
        else
            changed.push_back(Format("{} as \"{}\" where it was \"{}\"", key, found->second, given.items.at(key)));
    }
    if (!items.empty())
        differences.Add({.property = "the items of its header",
                         .detail = Format("{} of them left out, {}", items.size(), ListedText(items)),
                         .formatCannotHold = true});
    if (!changed.empty())
        differences.Add({.property = "the items of its header",
                         .detail = Format("{} kept otherwise, {}", changed.size(), ListedText(changed)),
                         .formatCannotHold = true});
    const RasterStoreKeeps& keeps = KeepsOf(format);
    StringArray kept, keptNames, keptBandItems;
    for (const auto& [key, value] : given.items)
        if (IsComparedItem(key) && written.items.contains(key))
            kept.push_back(key);
    for (size_t band = 0; band < given.bandNames.size() && band < written.bandNames.size(); ++band) {
        if (!given.bandNames[band].empty() && written.bandNames[band] == given.bandNames[band])
            keptNames.push_back(Format("\"{}\"", given.bandNames[band]));
        if (band < given.bandItems.size() && !given.bandItems[band].empty() && band < written.bandItems.size() &&
            !written.bandItems[band].empty())
            keptBandItems.push_back(Format("band {}", band + 1));
    }
    const auto onlyOurs = [&](RasterPart part, const StringArray& parts, StringView what) {
        if (!parts.empty() && keeps.KeepsOnlyForUs(part))
            differences.Add({.property = String(what),
                             .detail = Format("{} kept only in {}, which other programs do not read", ListedText(parts),
                                              keeps.oursOnlyPlace)});
    };
    onlyOurs(RasterPart::HeaderItems, kept, "the items of its header");
    onlyOurs(RasterPart::BandNames, keptNames, "the names of its bands");
    onlyOurs(RasterPart::BandItems, keptBandItems, "the items of its bands' headers");
}

/// What the written raster leaves behind of the colours of its values.
void AddColoursLoss(const RasterInventory& given, const RasterInventory& written, const RasterFormat& format,
                    Differences& differences) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    // Of the transparency of its colours, `RasterDifferences` tells.
    const auto held = [&](const ColormapEntry& entry) {
        return std::ranges::any_of(written.colormap, [&](const ColormapEntry& kept) {
            return kept.value == entry.value && kept.red == entry.red && kept.green == entry.green &&
                   kept.blue == entry.blue;
        });
    };
    const String values = Counted(std::ssize(given.colormap), "value", "values");
    if (const auto kept = std::ranges::count_if(given.colormap, held); kept < std::ssize(given.colormap))
        differences.Add({.property = "the colormap",
                         .detail = kept == 0 ? Format("left out, so that the colours of its {} are lost", values)
                                             : Format("the colours of {} of its {} kept, as many as the format holds",
                                                      kept, values),
                         .formatCannotHold = true});
    else if (!given.colormap.empty() && keeps.KeepsOnlyForUs(RasterPart::Colormap))
        differences.Add({.property = "the colormap",
                         .detail = Format("the colours of its {} kept only in {}, which other programs do not read, "
                                          "as the format has no place for them in its tiles",
                                          values, keeps.oursOnlyPlace)});
    // A store whose tiles would take values that share a colour back as one of them keeps the cells as values, and
    // the colormap beside its statistics, where only our own readers find it.
    if (keeps.sharedColoursAside && written.colormap.size() == given.colormap.size() && !given.colormap.empty()) {
        std::map<std::array<int, 3>, size_t> colours;
        for (const ColormapEntry& entry : given.colormap)
            ++colours[{entry.red, entry.green, entry.blue}];
        size_t sharing = 0;
        for (const auto& [colour, count] : colours)
            sharing += count > 1 ? count : 0;
        if (sharing > 0)
            differences.Add({.property = "the colormap",
                             .detail = Format("kept only in a record of its own beside the tiles, which other "
                                              "programs do not read, as the format would give the values that share "
                                              "a colour, {} of its {}, back as one of them",
                                              sharing, values)});
    }
}

/// What the written raster leaves behind of the scale and offset of its bands.
void AddScalingLoss(const RasterInventory& given, const RasterInventory& written, const RasterFormat& format,
                    Differences& differences) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    for (size_t band = 0; band < given.scalings.size(); ++band) {
        const ValueScaling& asked = given.scalings[band];
        const bool kept = band < written.scalings.size() && SameScaling(written.scalings[band], asked);
        const int bandNumber = static_cast<int>(band) + 1;
        const String what = Format("{} and {}", NumberText(asked.scale), NumberText(asked.offset));
        if (!asked.IsIdentity() && kept && keeps.KeepsOnlyForUs(RasterPart::Scaling))
            differences.Add({.property = "the scale and offset",
                             .where = BandsText(std::span(&bandNumber, 1)),
                             .detail = Format("{} kept only in {}, which other programs do not read, so that they "
                                              "read its cells as they are stored rather than as the values they "
                                              "stand for",
                                              what, keeps.oursOnlyPlace)});
        if (asked.IsIdentity() || kept)
            continue;
        // A GeoPackage keeps them in its coverages of whole numbers alone, which hold one band.
        differences.Add(
            {.property = "the scale and offset",
             .where = BandsText(std::span(&bandNumber, 1)),
             .detail = Format("{} left out, so that its cells read as they are stored rather than as the values they "
                              "stand for{}",
                              what,
                              keeps.coverages ? ": the format keeps them only for one band of whole numbers of 16 "
                                                "bits or fewer without a colormap, whose coverage its readers scale"
                                              : ""),
             .formatCannotHold = !keeps.coverages});
    }
}

/// What the written raster leaves behind of the names of its classes and of its attribute tables.
void AddClassesLoss(const RasterInventory& given, const RasterInventory& written, const RasterFormat& format,
                    Differences& differences) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    // An ENVI header separates the names of its classes by commas.
    if (keeps.classNamesByCommas && given.table) {
        const std::optional<size_t> field = ClassNamesField(*given.table, true);
        size_t changed = 0;
        String example;
        for (const RasterTableRow& row : given.table->rows) {
            const String name = field && *field < row.others.size() ? row.others[*field].ToText() : String();
            if (EnviClassName(name) != name && changed++ == 0)
                example = name;
        }
        if (changed > 0)
            differences.Add({.property = "the names of its classes",
                             .detail = Format("{} named with semicolons for their commas, which the format separates "
                                              "the names by, such as \"{}\" as \"{}\"",
                                              changed, example, EnviClassName(example)),
                             .formatCannotHold = true});
    }
    for (size_t band = 0; band < given.tableRows.size(); ++band) {
        const size_t rows = given.tableRows[band];
        const int bandNumber = static_cast<int>(band) + 1;
        const String of = given.tableRows.size() > 1 ? BandsText(std::span(&bandNumber, 1)) : String();
        if (rows > 0 && (band >= written.tableRows.size() || written.tableRows[band] == 0))
            differences.Add({.property = "the attribute table",
                             .where = of,
                             .detail = "left out",
                             .count = static_cast<int64_t>(rows),
                             .unit = DifferenceUnit::Rows,
                             .formatCannotHold = true});
        else if (rows > 0 && keeps.KeepsOnlyForUs(RasterPart::AttributeTable))
            differences.Add({.property = "the attribute table",
                             .where = of,
                             .detail = Format("kept, with any class names, only in {}, which other programs do not "
                                              "read",
                                              keeps.oursOnlyPlace),
                             .count = static_cast<int64_t>(rows),
                             .unit = DifferenceUnit::Rows});
    }
}

/// What the written raster leaves behind of its coordinate system; true where that is the shift of its datum to WGS 84,
/// which a .img keeps.
bool AddSystemLoss(const RasterInventory& given, const RasterInventory& written, const RasterFormat& format,
                   Differences& differences) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    const std::shared_ptr<const SystemKept> system = CompareSystems(given.wkt, written.wkt, written.extent);
    const std::optional<SpatialReference>& asked = system->asked;
    // Its tiles name a system by its EPSG code alone, through the database's own list of systems.
    if (asked && keeps.KeepsOnlyForUs(RasterPart::System) && written.othersWkt && written.othersWkt->empty()) {
        const std::optional<int> code = asked->EpsgCode();
        differences.Add(
            {.property = "the coordinate system",
             .detail = code ? Format("{} kept only in the comment on its raster column, which other programs do not "
                                     "read, as the format names a system in its tiles by its row in the database's "
                                     "spatial_ref_sys, which has none of EPSG {}, so that they find none (add that "
                                     "row to spatial_ref_sys to give them one)",
                                     asked->Name(), *code)
                            : Format("{} kept only in the comment on its raster column, which other programs do not "
                                     "read, as the format names a system in its tiles by an EPSG code, which it has "
                                     "none of, so that they find none",
                                     asked->Name())});
    }
    if (!asked)
        return false;
    const SpatialReference& kept = system->kept;
    // What a .tif cannot hold, a .img may: a .tif names a system of EPSG by its code alone, without a shift to WGS 84
    // that it carries.
    const bool elsewhere = system->shiftLost && format.driver != "HFA";
    if (kept.IsUnknown()) {
        differences.Add({.property = "the coordinate system",
                         .detail = Format("{} left out", asked->Name()),
                         .formatCannotHold = true});
        return false;
    }
    if (system->changed) {
        const String what = system->changes.empty() ? String() : " (" + system->changes + ")";
        differences.Add(
            {.property = "the coordinate system",
             .detail = !system->sameDatum
                           ? Format("{} kept on {} rather than {}, the nearest that the format holds{}{}",
                                    asked->Name(), kept.GeographicBase().Name(), asked->GeographicBase().Name(), what,
                                    elsewhere ? ", which a .img keeps" : "")
                           : Format("{} kept as {}, the nearest that the format holds{}{}", asked->Name(), kept.Name(),
                                    what, elsewhere ? ", which a .img keeps" : "")});
    }
    return system->changed && elsewhere;
}

/// Where the written raster lies otherwise than its cells lay.
void AddPlaceLoss(const RasterInventory& given, const RasterInventory& written, Differences& differences) {
    if (!given.place || !written.place)
        return;
    const GeoTransform &a = *given.place, &b = *written.place;
    const double cell = std::max(std::hypot(a[1], a[4]), std::hypot(a[2], a[5]));
    const bool moved = std::abs(a[0] - b[0]) > 1e-6 * cell || std::abs(a[3] - b[3]) > 1e-6 * cell;
    bool resized = false;
    for (const int term : {1, 2, 4, 5})
        resized = resized || std::abs(a[term] - b[term]) > 1e-9 * cell;
    // Only the half that changed is told: a cell whose size shows alike in both is left out.
    const String sizeNow = Format("{} by {}", NumberText(std::hypot(b[1], b[4])), NumberText(std::hypot(b[2], b[5])));
    const String sizeWas = Format("{} by {}", NumberText(std::hypot(a[1], a[4])), NumberText(std::hypot(a[2], a[5])));
    StringArray changes;
    if (moved)
        changes.push_back(Format("the corner at ({}, {}) rather than ({}, {})", NumberText(b[0]), NumberText(b[3]),
                                 NumberText(a[0]), NumberText(a[3])));
    if (resized && sizeNow != sizeWas)
        changes.push_back(Format("cells of {} rather than {}", sizeNow, sizeWas));
    if (!changes.empty())
        differences.Add({.property = "the exact place of its cells",
                         .detail = ListedText(changes) + ", the nearest that the format keeps",
                         .formatCannotHold = true});
}

/// Control points that the written raster keeps where only our own readers find them: other programs read its cells
/// on the grid of its store alone, which places them nowhere that the points do.
void AddControlPointsForUs(const RasterInventory& written, const RasterFormat& format, Differences& differences) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    if (written.controlPoints == 0 || !keeps.KeepsOnlyForUs(RasterPart::ControlPoints))
        return;
    differences.Add({.property = "the control points that place its cells",
                     .detail = Format("{} kept only in {}, which other programs do not read, so that they find its "
                                      "cells placed by no point; Copy Raster's Transform places them on a grid that "
                                      "they read",
                                      written.controlPoints, keeps.oursOnlyPlace)});
}

/// Where the written raster has a place that its cells had not.
void AddPlaceGained(const RasterInventory& given, const RasterInventory& written, Differences& differences) {
    if (given.place || !written.place)
        return;
    const GeoTransform& b = *written.place;
    const String corner =
        Format("its corner lies at ({}, {}) with cells of {} by {}", NumberText(b[0]), NumberText(b[3]),
               NumberText(std::hypot(b[1], b[4])), NumberText(std::hypot(b[2], b[5])));
    if (given.placedByGrid)
        differences.Add({.property = "the want of a place",
                         .detail = Format("its cells come from a raster without a georeference, which is read with "
                                          "its last row on the x axis and cells of 1 by 1, so that {}; other programs "
                                          "read such a raster with its first row on the x axis, and may show the two "
                                          "apart",
                                          corner)});
    else
        differences.Add({.property = "the want of a place",
                         .detail = Format("the format places every raster, so that {}, where they were counted as "
                                          "they are read",
                                          corner),
                         .formatCannotHold = true});
}

}  // namespace

bool AddLosses(const RasterInventory& given, const RasterInventory& written, const RasterFormat& format,
               Differences& differences) {
    AddColoursLoss(given, written, format, differences);
    AddScalingLoss(given, written, format, differences);
    AddClassesLoss(given, written, format, differences);
    const bool shiftLost = AddSystemLoss(given, written, format, differences);
    AddPlaceLoss(given, written, differences);
    AddHeaderLoss(given, written, format, differences);
    AddPlaceGained(given, written, differences);
    AddControlPointsForUs(written, format, differences);
    return shiftLost;
}

std::map<String, String> RpcOfWindow(std::map<String, String> rpc, const RasterGrid& grid, const RasterGrid& window) {
    const double columns = (window.left - grid.left) / grid.cellWidth, rows = (grid.top - window.top) / grid.cellHeight;
    const auto whole = [](double cells) { return std::abs(cells - std::round(cells)) <= 1e-6; };
    if (rpc.empty() || std::abs(window.cellWidth - grid.cellWidth) > 1e-9 * grid.cellWidth ||
        std::abs(window.cellHeight - grid.cellHeight) > 1e-9 * grid.cellHeight || !whole(columns) || !whole(rows))
        return {};
    for (const auto& [key, moved] : {std::pair("LINE_OFF", rows), std::pair("SAMP_OFF", columns)}) {
        const auto found = rpc.find(key);
        const std::optional<double> offset = found == rpc.end() ? std::nullopt : ParseDouble(Trim(found->second));
        if (!offset)
            return {};
        found->second = NumberText(*offset - std::round(moved));
    }
    return rpc;
}

String VerticalSystemOf(StringView wkt) {
    // WKT 1 names it VERT_CS, WKT 2 VERTCRS or VERTICALCRS.
    for (const StringView key : {"VERT_CS[\"", "VERTCRS[\"", "VERTICALCRS[\""}) {
        const size_t at = wkt.find(key);
        if (at == StringView::npos)
            continue;
        const size_t start = at + key.size(), end = wkt.find('"', start);
        return String(wkt.substr(start, end == StringView::npos ? StringView::npos : end - start));
    }
    return {};
}

namespace {

/// Whether a band keeps what it stands for, where a role tells that a band stands for nothing in particular. The first
/// band of a raster of no colours reads as grey whatever it is tagged, and a format may tag any band grey; a band after
/// the first that was grey is so only where it says so, and a .tif that tags it Undefined has lost that. A band of a
/// palette is one where its colormap is, which is told of on its own.
bool SameRole(StringView meant, StringView kept, size_t band) {
    const auto plain = [](StringView role) { return role.empty() || role == "Undefined" || role == "Palette"; };
    return meant == kept || ((plain(meant) || (meant == "Gray" && band == 0)) && (plain(kept) || kept == "Gray"));
}

void AddRoles(const RasterInventory& meant, const RasterInventory& written, Differences& differences) {
    std::vector<int> bands;
    StringArray was, now;
    for (size_t band = 0; band < meant.roles.size(); ++band) {
        const String kept = band < written.roles.size() ? written.roles[band] : String();
        if (meant.roles[band].empty() || SameRole(meant.roles[band], kept, band))
            continue;
        bands.push_back(static_cast<int>(band) + 1);
        was.push_back(meant.roles[band]);
        now.push_back(kept.empty() ? String("Undefined") : kept);
    }
    if (!bands.empty())
        differences.Add({.property = "what it stands for",
                         .where = BandsText(bands),
                         .detail = Format("{} read as {}", Join(was, ", "), Join(now, ", ")),
                         .formatCannotHold = true});
}

/// A mask left out is told where the written NoData does not stand for it: where there is none, and where the source
/// had a NoData of its own beside a mask of the dataset, whose cells the mask showed as data or hid whatever they held.
void AddMask(const RasterInventory& meant, const RasterInventory& written, Differences& differences) {
    std::vector<int> bands;
    bool alpha = false, besideNoData = false;
    for (size_t band = 0; band < meant.masks.size(); ++band) {
        const bool masked = meant.masks[band] != BandMask::None;
        const bool kept = band < written.masks.size() && written.masks[band] != BandMask::None;
        const bool noData = band < written.noData.size() && written.noData[band].has_value();
        const bool ownNoData =
            meant.masks[band] == BandMask::OfDataset && band < meant.noData.size() && meant.noData[band].has_value();
        if (masked && !kept && (!noData || ownNoData)) {
            bands.push_back(static_cast<int>(band) + 1);
            alpha = alpha || meant.masks[band] == BandMask::Alpha;
            besideNoData = besideNoData || (noData && ownNoData);
        }
    }
    if (bands.empty())
        return;
    const std::optional<int64_t> cells =
        meant.countMasked && bands.front() == 1 ? std::optional(meant.countMasked()) : std::nullopt;
    differences.Add(
        {.property = alpha ? "the transparency that its alpha band gives" : "the mask of its cells without data",
         .where = BandsText(bands),
         .detail = alpha          ? "the cells that it makes transparent read as data"
                   : besideNoData ? "the cells that it marks take the NoData value, and those that hold that value "
                                    "where it shows them read as without data"
                                  : "the cells that it marks read as data",
         .count = cells,
         .formatCannotHold = true});
}

void AddBits(const RasterInventory& meant, const RasterInventory& written, Differences& differences) {
    std::map<std::pair<int, int>, std::vector<int>> changed;
    for (size_t band = 0; band < meant.bits.size(); ++band) {
        const int kept = band < written.bits.size() ? written.bits[band] : 0;
        if (meant.bits[band] > 0 && kept != meant.bits[band])
            changed[{meant.bits[band], kept}].push_back(static_cast<int>(band) + 1);
    }
    for (const auto& [bits, bands] : changed)
        differences.Add({.property = "the bits stored of each cell",
                         .where = BandsText(bands),
                         .detail = bits.second > 0 ? Format("{} read as {}", bits.first, bits.second)
                                                   : Format("{} read as all those of its type", bits.first),
                         .formatCannotHold = true});
}

void AddTransparency(const RasterInventory& meant, const RasterInventory& written, Differences& differences) {
    int64_t opaque = 0;
    for (const ColormapEntry& entry : meant.colormap) {
        if (entry.alpha == 255)
            continue;
        const auto kept = std::ranges::find_if(written.colormap, [&](const ColormapEntry& own) {
            return own.value == entry.value && own.red == entry.red && own.green == entry.green &&
                   own.blue == entry.blue;
        });
        opaque += kept != written.colormap.end() && kept->alpha != entry.alpha ? 1 : 0;
    }
    if (opaque > 0)
        differences.Add(
            {.property = "the transparency of its colormap",
             .where = "of band 1",
             .detail = Format("{} read as opaque", Counted(opaque, "transparent entry", "transparent entries")),
             .formatCannotHold = true});
}

/// Whether a model of a sensor was kept as `meant`: each of its items, whose numbers agree to the 15 digits that a
/// double keeps through text, as a format writes them in another notation. The bounds of the model that a format
/// adds of its own (a .ntf's MIN_LAT and the like) change nothing of it.
bool SameRpc(const std::map<String, String>& meant, const std::map<String, String>& b) {
    if (b.empty())
        return false;
    for (const auto& [key, value] : meant) {
        const auto other = b.find(key);
        if (other == b.end())
            return false;
        const StringArray ours = Split(String(Trim(value)), ' '), theirs = Split(String(Trim(other->second)), ' ');
        const auto numbers = [](const StringArray& words) {
            std::vector<double> values;
            for (const String& word : words)
                if (!Trim(word).empty())
                    values.push_back(ParseDouble(Trim(word)).value_or(std::nan("")));
            return values;
        };
        const std::vector<double> x = numbers(ours), y = numbers(theirs);
        if (x.size() != y.size() || x.empty()) {
            if (Trim(value) != Trim(other->second))
                return false;
            continue;
        }
        for (size_t i = 0; i < x.size(); ++i)
            if (!(std::abs(x[i] - y[i]) <= 1e-14 * std::max(std::abs(x[i]), std::abs(y[i]))))
                return false;
    }
    return true;
}

}  // namespace

Differences RasterDifferences(const RasterInventory& meant, const RasterInventory& written) {
    Differences differences;
    AddRoles(meant, written, differences);
    AddMask(meant, written, differences);
    AddBits(meant, written, differences);
    AddTransparency(meant, written, differences);
    // What places the cells of the input on its own grid places those of another grid no longer.
    constexpr StringView c_otherGrid = ", as its cells lie on a grid other than the one that it places";
    if (!meant.rpc.empty() && !SameRpc(meant.rpc, written.rpc))
        differences.Add({.property = "the rational polynomial model of its sensor",
                         .detail = !written.rpc.empty() ? String("changed")
                                   : meant.rpcOnOtherGrid
                                       ? "left out" + String(c_otherGrid)
                                       : String("left out, so that no transformation places its cells by it"),
                         .formatCannotHold = written.rpc.empty() && !meant.rpcOnOtherGrid});
    if (!meant.geolocation.empty() && written.geolocation.empty())
        differences.Add({.property = "the arrays that give the places of its cells",
                         .detail = meant.onOtherGrid ? "left out" + String(c_otherGrid) : String("left out"),
                         .formatCannotHold = !meant.onOtherGrid});
    if (meant.controlPoints > 0 && written.controlPoints < meant.controlPoints)
        differences.Add({.property = "the control points that place its cells",
                         .detail = Format("{} of {} kept{}", written.controlPoints, meant.controlPoints,
                                          meant.onOtherGrid ? c_otherGrid : StringView()),
                         .formatCannotHold = !meant.onOtherGrid});
    if (const String vertical = VerticalSystemOf(meant.wkt); !vertical.empty() && VerticalSystemOf(written.wkt).empty())
        differences.Add({.property = "the vertical part of its coordinate system",
                         .detail = Format("{} left out, so that its heights are in no system", vertical),
                         .formatCannotHold = true});
    return differences;
}

}  // namespace kessaline
