#pragma once

#include <array>
#include <optional>

#include "host/data/versioning/replicas.h"
#include "host/geometry/relations/relation_index.h"
#include "platform/guid.h"

/// How the rows of a replica travel: each value as a text, a row as a packed list of them, and what the two sides
/// compare them by.
namespace kessaline::replication {

/// A row's values as they travel: one text per field of the replica's dataset, unset for null.
using Encoded = std::vector<std::optional<String>>;

constexpr StringView c_shapeField = "SHAPE";

/// The bytes of a shape that travels as hexadecimal well-known binary.
std::vector<uint8_t> FromHex(StringView text);

/// GlobalIDs as this system writes them: upper case, in braces.
String NormalGlobalId(const Variant& value);
/// The GlobalID that a value holds, in whatever form; none for a value that holds none.
std::optional<Guid> GlobalIdOf(const Variant& value);

std::optional<String> EncodeValue(const Variant& value);

/// Whether two values of a field are the same, shapes within the grids of the formats: coordinates that differ by a
/// billionth of their size, or by `resolution` (of x and y, and of z) where a side keeps them on such a grid.
bool SameValue(bool isShape, const std::optional<String>& a, const std::optional<String>& b,
               std::pair<double, double> resolution = {});

/// What two values of each field of a replica's dataset are the same by, as one side's table keeps them: shapes
/// within the grids of the formats, or within a resolution of the side's grid where it keeps them on one, and dates
/// as the side keeps them (`Field::Kept`), so that a side that keeps either on a coarser grid than the other side, as
/// a .gdb does, finds no change where a row holds what it took, rounded there.
class Likeness {
public:
    /// Of the fields of `table`, the side's table of the dataset; without a table, dates are compared whole.
    Likeness(const ReplicaDataset& dataset, const Table* table);

    bool Same(size_t field, const std::optional<String>& a, const std::optional<String>& b) const;
    /// Whether the side keeps every value as it takes it: shapes off any grid, and dates to the millisecond.
    bool KeepsAsTaken() const {
        return !m_onGrid && std::ranges::none_of(m_dates, [](const auto& date) { return date.has_value(); });
    }

private:
    std::vector<bool> m_shapes;
    bool m_onGrid = false;
    /// Of x and y, and of z, where the side keeps its shapes on a grid.
    std::pair<double, double> m_resolution;
    /// By the dataset's fields: those of dates that the side keeps with less than a millisecond.
    std::vector<std::optional<Field>> m_dates;
};

/// A JSON array of the texts, null for those unset, in the bytes that the JSON library would give it: bases hold
/// rows packed by either, and rows are compared by their packed texts.
String Pack(const Encoded& row);

/// Of a dataset of `fields` fields: a row packed before the dataset gained its last fields holds none of them, and
/// reads null there.
Encoded Unpack(StringView text, size_t fields);

/// A packed row in fewer bytes, for a merge base to keep: each value in its own kind, a shape's well-known binary and
/// a whole number as such rather than as texts. None where the text is not as `Pack` writes it, which is then kept as
/// it is.
std::optional<std::vector<uint8_t>> Compact(StringView packed);
/// The packed row whose bytes `Compact` gave, to the byte.
String Uncompact(std::span<const uint8_t> bytes);

/// A value of a message, as the field takes it.
Variant DecodeValue(const Field& field, const std::optional<String>& text);

/// The GlobalIDs of the rows of a side's datasets by their object IDs, and the other way round, as one workspace shows
/// them: what keys of object IDs travel as. Each dataset is read once, when it is loaded.
class RowIdentities {
public:
    explicit RowIdentities(Workspace& workspace) : m_workspace(&workspace) {}

    /// Reads the dataset, unless it is read already.
    void Load(const String& dataset) { Of(dataset); }

    std::optional<String> GlobalIdOf(const String& dataset, ObjectId oid) {
        const Known& known = Of(dataset);
        const auto found = known.globalIds.find(oid);
        return found == known.globalIds.end() ? std::nullopt : std::optional<String>(found->second);
    }

    std::optional<ObjectId> IdOf(const String& dataset, const String& globalId) {
        const Known& known = Of(dataset);
        const auto found = known.ids.find(globalId);
        return found == known.ids.end() ? std::nullopt : std::optional<ObjectId>(found->second);
    }

private:
    struct Known {
        std::unordered_map<ObjectId, String> globalIds;
        std::unordered_map<String, ObjectId> ids;
    };

    Known& Of(const String& dataset);

    Workspace* m_workspace;
    std::unordered_map<String, Known> m_known;
};

/// Where the fields of a replica's dataset lie in one side's table.
struct FieldMap {
    std::vector<int> positions;  ///< -1 for the shape
    int globalId = -1;
    /// The dataset's fields that hold object IDs of rows of other datasets, by their places among its fields: those
    /// datasets' names.
    std::vector<const String*> originOf;
    bool hasKeys = false;
    RowIdentities* identities = nullptr;

    /// `identities` tell the GlobalIDs that keys of object IDs travel as; the datasets that they name are read here,
    /// before any of the table's rows.
    FieldMap(const Table& table, const ReplicaDataset& dataset, RowIdentities* identities = nullptr);

    /// The GlobalID of the row that a key names, or none.
    std::optional<String> KeyText(size_t field, const Variant& value) const {
        const std::optional<int64_t> id = value.IsNull() ? std::nullopt : value.ToInteger();
        return id ? identities->GlobalIdOf(*originOf[field], *id) : std::nullopt;
    }

    Encoded Encode(const Row& row) const;

    /// `Pack(Encode(row))`, written directly where every text is ASCII, as nearly every row's is.
    String Packed(const Row& row) const;
};

/// The area of a replica, and whether a row's shape has a point in common with it: the shape itself, not its envelope.
/// A row without a shape belongs to the replica.
class ReplicaArea {
public:
    ReplicaArea(const Geometry& area, const SpatialReference& reference)
        : m_index(RelationIndex::For({.reference = reference})) {
        m_index->Add(area);
        m_index->Finish();
    }

    bool Holds(const Geometry& shape) const { return shape.IsEmpty() || !m_index->Search(shape, true).empty(); }

private:
    std::unique_ptr<RelationIndex> m_index;
};

/// The rows of a dataset as one side holds them, by GlobalID.
struct SideRow {
    ObjectId oid = -1;
    String packed;
};
using SideRows = std::unordered_map<String, SideRow>;

/// What a text is known by when the texts themselves are not kept: two hashes of it, of which no two texts that a
/// replica could hold share both. Zero for no text.
using Digest = std::array<uint64_t, 2>;

Digest DigestOf(const std::optional<String>& text);

struct BaseDigest {
    Digest acked, sent;
    bool seen = false;
};

}  // namespace kessaline::replication
