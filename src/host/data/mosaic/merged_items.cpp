/*
 * Merges the items of a mosaic dataset into fewer ones and splits them back. A merged item's
 * raster is the JSON of a Mosaic function that holds the members' rasters for drawing and, in an
 * extra argument, the members themselves as JSON text. MergeItems groups and chunks the chosen
 * items, replaces each chunk by such an item, and SplitItems reads that argument to put the
 * members back. Splitting therefore needs nothing but the merged item, and whatever the JSON
 * leaves out of a member is lost by merging.
 */
#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/mosaic/mosaic_items.h"
#include "host/data/raster/functions/function_template.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/wkt.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using Json = nlohmann::ordered_json;

// Written by MergedRaster and looked up by MergedMembers. Under another name, items merged before
// the change would no longer be recognised, and SplitItems would pass them over.
constexpr StringView c_membersArgument = "Items";

// The key records the kind, so that the integer 5 and the text "5" come back as different values.
// Kinds without a case of their own are kept as text and come back as text.
Json VariantJson(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return nullptr;
        case Variant::Kind::Integer: return {{"integer", *value.ToInteger()}};
        case Variant::Kind::Real: return {{"real", *value.ToDouble()}};
        case Variant::Kind::Date: return {{"date", value.ToDate()->Milliseconds()}};
        default: return {{"text", value.ToText()}};
    }
}

// Undoes VariantJson: null, like anything else that is no object, gives a null value.
Variant VariantOf(const Json& json) {
    if (!json.is_object())
        return {};
    if (json.contains("integer"))
        return Variant(json["integer"].get<int64_t>());
    if (json.contains("real"))
        return Variant(json["real"].get<double>());
    if (json.contains("date"))
        return Variant(DateTime::FromMilliseconds(json["date"].get<int64_t>()));
    return Variant(json.value("text", String()));
}

/// All that an item holds but its id, so that splitting gives it back as it was.
Json ItemJson(const MosaicItem& item) {
    Json extra = Json::object();
    for (const auto& [name, value] : item.extra)
        extra[name] = VariantJson(value);
    // An empty shape is stored as an empty text, which ItemOfJson leaves unparsed. A field added
    // to MosaicItem needs an entry both here and there, or splitting returns it at its default.
    return {{"shape", item.shape.IsEmpty() ? String() : ToWkt(item.shape)},
            {"raster", item.raster},
            {"name", item.name},
            {"rasterType", item.rasterType},
            {"category", item.category},
            {"tag", item.tag},
            {"groupName", item.groupName},
            {"productName", item.productName},
            {"centerX", item.centerX},
            {"centerY", item.centerY},
            {"zOrder", item.zOrder},
            {"lowPS", item.lowPS},
            {"highPS", item.highPS},
            {"minPS", item.minPS},
            {"maxPS", item.maxPS},
            {"bands", item.bands},
            {"pixelType", item.pixelType},
            {"noData", item.noData},
            {"stale", item.stale},
            {"itemTS", item.itemTS.Milliseconds()},
            {"srcTime", item.srcTime.Milliseconds()},
            {"srcSize", item.srcSize},
            {"cachePath", item.cachePath},
            {"extra", extra}};
}

// The keys must match those of ItemJson. A key that is absent takes the default given here, so
// texts written before a field existed can still be read.
MosaicItem ItemOfJson(const Json& json) {
    MosaicItem item;
    if (const String shape = json.value("shape", String()); !shape.empty())
        item.shape = FromWkt(shape);
    item.raster = json.value("raster", String());
    item.name = json.value("name", String());
    item.rasterType = json.value("rasterType", String());
    // Without a category the member counts as primary, which also lets MergeItems take it up
    // again.
    item.category = json.value("category", c_primaryItem);
    item.tag = json.value("tag", String());
    item.groupName = json.value("groupName", String());
    item.productName = json.value("productName", String());
    item.centerX = json.value("centerX", 0.0);
    item.centerY = json.value("centerY", 0.0);
    item.zOrder = json.value("zOrder", 0);
    item.lowPS = json.value("lowPS", 0.0);
    item.highPS = json.value("highPS", 0.0);
    item.minPS = json.value("minPS", 0.0);
    item.maxPS = json.value("maxPS", 0.0);
    item.bands = json.value("bands", 0);
    item.pixelType = json.value("pixelType", String());
    item.noData = json.value("noData", String());
    item.stale = json.value("stale", false);
    item.itemTS = DateTime::FromMilliseconds(json.value("itemTS", int64_t{0}));
    item.srcTime = DateTime::FromMilliseconds(json.value("srcTime", int64_t{0}));
    item.srcSize = json.value("srcSize", int64_t{0});
    item.cachePath = json.value("cachePath", String());
    if (const auto extra = json.find("extra"); extra != json.end() && extra->is_object()) {
        for (const auto& [name, value] : extra->items())
            item.extra[name] = VariantOf(value);
    }
    return item;
}

/// The value of the block field of each item, as the catalog holds it; nulls as none.
std::map<ObjectId, std::optional<String>> BlockValues(const MosaicDataset& mosaic, StringView field) {
    std::map<ObjectId, std::optional<String>> values;
    const TablePtr catalog = mosaic.OpenTable();
    // Checked before any row is read, so a wrong field name fails while the mosaic is still
    // unchanged.
    const std::optional<int> position = catalog->GetFields().Find(field);
    if (!position)
        throw Error(Format("{} has no field {} to merge its items by.", mosaic.Path(), field), E_INVALIDARG);
    const CursorPtr cursor = catalog->Search({.withShapes = false});
    for (Row row; cursor->Next(row);) {
        // For OBJECTID the id comes from the row itself and not from its values. Grouping compares
        // the values as text, whatever the field's type.
        const Variant& value = (*position == catalog->GetFields().Find("OBJECTID")) ? Variant(row.oid) : row[*position];
        values[row.oid] = value.IsNull() ? std::nullopt : std::optional(value.ToText());
    }
    return values;
}

}  // namespace

StringArray BlockFields(const MosaicDataset& mosaic) {
    StringArray names;
    const TablePtr catalog = mosaic.OpenTable();
    for (const Field& field : catalog->GetFields()) {
        // Relies on the order in which FieldType declares its types: whatever stands up to Oid is
        // offered, and GlobalId is added by name. Reordering that enumeration changes this list.
        if (static_cast<int>(field.type) <= static_cast<int>(FieldType::Oid) || field.type == FieldType::GlobalId)
            names.push_back(field.name);
    }
    return names;
}

// None means that the item is not a merged one: its raster is no function text, the template does
// not parse, or the argument is missing or holds no JSON array.
std::optional<std::vector<MosaicItem>> MergedMembers(const MosaicItem& item) {
    if (!IsFunctionText(item.raster))
        return std::nullopt;
    try {
        const FunctionTemplate merged = FunctionTemplate::Parse(item.raster);
        const FunctionValue* members = merged.Root().Find(c_membersArgument);
        if (!members || members->Resolved().kind != FunctionValue::Kind::Text)
            return std::nullopt;
        // Parsing with exceptions turned off gives a discarded value for malformed text, which the
        // array test then rejects.
        const Json parsed = Json::parse(members->Resolved().text, nullptr, false);
        if (!parsed.is_array())
            return std::nullopt;
        std::vector<MosaicItem> items;
        for (const Json& member : parsed)
            items.push_back(ItemOfJson(member));
        return items;
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The rasters and the stored members follow the same order, which matters because the operator is
// FIRST.
String MergedRaster(const std::vector<MosaicItem>& members) {
    std::vector<FunctionValue> rasters;
    Json items = Json::array();
    for (const MosaicItem& member : members) {
        rasters.push_back(FunctionValue::Text(member.raster));
        items.push_back(ItemJson(member));
    }
    RasterFunctionNode mosaic{.function = "Mosaic"};
    mosaic.Set("Rasters", FunctionValue::List(std::move(rasters)));
    mosaic.Set("Operator", FunctionValue::Text("FIRST"));
    mosaic.Set(String(c_membersArgument), FunctionValue::Text(items.dump()));
    return FunctionTemplate(std::move(mosaic)).ToJson();
}

int64_t MergeItems(MosaicDataset& mosaic, const MergeItemsOptions& options) {
    // A limit of 1 is accepted but merges nothing, since chunks of a single item are skipped
    // below.
    if (options.maxRows < 1)
        throw Error(Format("A merged item takes from 1 row up, not {}.", options.maxRows), E_INVALIDARG);
    // Left unset without a block field; all items then share the key of none and form one group.
    std::optional<std::map<ObjectId, std::optional<String>>> blocks;
    if (!Trim(options.blockField).empty())
        blocks = BlockValues(mosaic, options.blockField);
    // Groups by the block field's value, all items without one in one group; each in id order.
    std::map<std::optional<String>, std::vector<ObjectId>> groups;
    for (const ObjectId oid : FilterItems(mosaic, options.filter)) {
        // Only primary items are merged. An item whose block value is null joins the group of
        // none.
        if (mosaic.Item(oid).category == c_primaryItem)
            groups[blocks ? (*blocks)[oid] : std::nullopt].push_back(oid);
    }
    std::vector<std::vector<ObjectId>> chunks;
    for (const auto& [value, ids] : groups) {
        // Cuts a group into runs of at most maxRows ids: 7 ids with a limit of 3 give runs of 3, 3
        // and 1. No run is empty, so the front that the sort below reads exists.
        for (size_t start = 0; start < ids.size(); start += static_cast<size_t>(options.maxRows))
            chunks.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                ids.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(ids.size(), start + static_cast<size_t>(options.maxRows))));
    }
    // The groups come ordered by block value; sorting by first id makes the merged items get added
    // in the order of their first members.
    std::ranges::sort(chunks, {}, [](const std::vector<ObjectId>& chunk) { return chunk.front(); });
    int64_t merged = 0;
    for (const std::vector<ObjectId>& chunk : chunks) {
        // A single item stays as it is and keeps its id.
        if (chunk.size() < 2)
            continue;
        std::vector<MosaicItem> members;
        std::vector<Geometry> shapes;
        for (const ObjectId oid : chunk) {
            // Copied while the items still exist, because the copies are what MergedRaster stores
            // after the originals' ids are given up.
            members.push_back(mosaic.Item(oid));
            shapes.push_back(members.back().shape);
        }
        // The merged item takes the fields of its first member.
        MosaicItem item = members.front();
        item.shape = Union(std::span<const Geometry>(shapes));
        const WKSPoint centre = item.shape.Envelope().Center();
        item.centerX = centre.x;
        item.centerY = centre.y;
        // Widens the range to cover the members: lowPS 0.5 and 1 with highPS 2 and 4 give 0.5 to
        // 4. The band count is the largest of any member.
        for (const MosaicItem& member : members) {
            item.lowPS = std::min(item.lowPS, member.lowPS);
            item.highPS = std::max(item.highPS, member.highPS);
            item.bands = std::max(item.bands, member.bands);
        }
        // These were copied from the first member and do not describe the merged raster. Each
        // member's own values stay in its stored JSON.
        item.cachePath.clear();
        item.srcTime = {};
        item.srcSize = 0;
        item.raster = MergedRaster(members);
        // Removal waits until the merged item is complete, so an error while uniting shapes or
        // building the text leaves this chunk's items in place.
        for (const ObjectId oid : chunk)
            mosaic.RemoveItem(oid);
        mosaic.AddItem(std::move(item));
        ++merged;
    }
    return merged;
}

int64_t SplitItems(MosaicDataset& mosaic, const ItemFilter& filter) {
    int64_t split = 0;
    for (const ObjectId oid : FilterItems(mosaic, filter)) {
        // Read before the item is removed, as its raster text is the only source of the members. A
        // member that was itself merged comes back as a merged item.
        std::optional<std::vector<MosaicItem>> members = MergedMembers(mosaic.Item(oid));
        if (!members)
            continue;
        mosaic.RemoveItem(oid);
        for (MosaicItem& member : *members) {
            // Saved before the move and written back after the add, so the member keeps its old
            // time stamp whatever AddItem sets. The id is the one that AddItem returns, not the
            // one from before the merge.
            const DateTime stamp = member.itemTS;
            const ObjectId added = mosaic.AddItem(std::move(member));
            mosaic.Item(added).itemTS = stamp;
        }
        // Counts the merged items taken apart, not the members put back.
        ++split;
    }
    return split;
}

}  // namespace kessaline
