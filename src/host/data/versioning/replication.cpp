#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/field_checker.h"
#include "host/data/joined_commits.h"
#include "host/data/postgres/connection_file.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/table_writer.h"
#include "host/data/versioning/child_writing.h"
#include "host/data/versioning/messages.h"
#include "host/data/versioning/replica_messages.h"
#include "host/data/versioning/replica_store.h"
#include "host/data/versioning/versions.h"
#include "host/geometry/projection.h"
#include "host/geometry/relations/relation_index.h"
#include "host/geometry/wkb.h"
#include "host/geometry/wkt.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/external_sort.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

using nlohmann::json;
/// A row's values as they travel: one text per field of the replica's dataset, unset for null.
using Encoded = std::vector<std::optional<String>>;

constexpr StringView c_shapeField = "SHAPE";

void AppendHex(String& text, std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    size_t at = text.size();
    text.resize(at + bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text[at++] = digits[byte >> 4];
        text[at++] = digits[byte & 15];
    }
}

String Hex(std::span<const uint8_t> bytes) {
    String text;
    AppendHex(text, bytes);
    return text;
}

std::vector<uint8_t> FromHex(StringView text) {
    if (text.size() % 2)
        throw Error("A shape in a replica message is no hexadecimal well-known binary.", E_INVALIDARG);
    std::vector<uint8_t> bytes(text.size() / 2);
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        throw Error("A shape in a replica message is no hexadecimal well-known binary.", E_INVALIDARG);
    };
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
    return bytes;
}

/// GlobalIDs as this system writes them: upper case, in braces.
String NormalGlobalId(const Variant& value) {
    String text = value.ToText();
    // Most are stored so already.
    const bool normal = text.size() == 38 && text.front() == '{' && text.back() == '}' &&
                        std::ranges::all_of(StringView(text).substr(1, 36), [at = 0](char c) mutable {
                            const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
                            ++at;
                            return dash ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                        });
    if (normal)
        return text;
    const std::optional<Guid> guid = Guid::Parse(text);
    return guid ? guid->Text() : String();
}

std::optional<String> EncodeValue(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return std::nullopt;
        case Variant::Kind::Integer: return Format("{}", value.Integer());
        case Variant::Kind::Real: return Format("{}", value.Real());
        default: return value.ToText();
    }
}

std::optional<String> EncodeShape(const Geometry& shape) {
    if (shape.IsEmpty())
        return std::nullopt;
    std::vector<uint8_t> bytes;
    AppendWkb(shape, bytes);
    return Hex(bytes);
}

/// Whether two coordinates are one, given that each format keeps them on a grid of its own: they may differ by a
/// billionth of their size, which is less than a millimetre 500 km from the origin.
bool SameCoordinate(double a, double b) {
    return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

/// Whether two values of a field are the same, shapes within the grids of the formats.
bool SameValue(bool isShape, const std::optional<String>& a, const std::optional<String>& b) {
    if (a == b)
        return true;
    if (!isShape || !a || !b)
        return false;
    Geometry one, other;
    ReadWkb(FromHex(*a), one);
    ReadWkb(FromHex(*b), other);
    if (one.Type() != other.Type() || one.XY().size() != other.XY().size() || one.Z().size() != other.Z().size())
        return false;
    for (size_t i = 0; i < one.XY().size(); ++i) {
        if (!SameCoordinate(one.XY()[i].x, other.XY()[i].x) || !SameCoordinate(one.XY()[i].y, other.XY()[i].y))
            return false;
    }
    for (size_t i = 0; i < one.Z().size(); ++i) {
        if (!SameCoordinate(one.Z()[i], other.Z()[i]))
            return false;
    }
    return true;
}

/// The characters that JSON escapes by a letter, and their letters.
constexpr std::pair<char, char> c_escapes[] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                               {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};

/// For each byte, the letter that JSON escapes it by, 'u' for those written as a code, 0 for the others.
constexpr std::array<char, 256> c_escapeOf = [] {
    std::array<char, 256> letters{};
    for (int c = 0; c < 0x20; ++c)
        letters[c] = 'u';
    for (const auto& [c, letter] : c_escapes)
        letters[static_cast<unsigned char>(c)] = letter;
    return letters;
}();

/// Appends the text as a JSON string, in the bytes that the JSON library would give it. False where the text is not
/// ASCII, which that library must check; `text` is then half written.
bool AppendQuoted(String& text, StringView value) {
    static constexpr char digits[] = "0123456789abcdef";
    text += '"';
    size_t plain = 0;
    for (size_t at = 0; at < value.size(); ++at) {
        const auto c = static_cast<unsigned char>(value[at]);
        if (c >= 0x80)
            return false;
        const char letter = c_escapeOf[c];
        if (!letter)
            continue;
        text.append(value.substr(plain, at - plain));
        plain = at + 1;
        text += '\\';
        if (letter == 'u') {
            text += "u00";
            text += digits[c >> 4];
            text += digits[c & 15];
        } else {
            text += letter;
        }
    }
    text.append(value.substr(plain));
    text += '"';
    return true;
}

/// A JSON array of the texts, null for those unset, in the bytes that the JSON library would give it: bases hold
/// rows packed by either, and rows are compared by their packed texts.
String Pack(const Encoded& row) {
    String text = "[";
    for (const std::optional<String>& value : row) {
        if (text.size() > 1)
            text += ',';
        if (!value) {
            text += "null";
        } else if (!AppendQuoted(text, *value)) {
            json values = json::array();
            for (const std::optional<String>& each : row)
                values.push_back(each ? json(*each) : json());
            return values.dump();
        }
    }
    text += ']';
    return text;
}

/// Reads what `Pack` wrote directly; leaves to the JSON library what it would not have written.
std::optional<Encoded> UnpackPlain(StringView text) {
    Encoded row;
    size_t at = 0;
    const auto next = [&]() -> int { return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1; };
    if (next() != '[')
        return std::nullopt;
    if (text.size() == 2 && text[1] == ']')
        return row;
    for (;;) {
        const int first = next();
        if (first == 'n') {
            if (text.substr(at, 3) != "ull")
                return std::nullopt;
            at += 3;
            row.emplace_back();
        } else if (first == '"') {
            String& value = row.emplace_back(String()).value();
            for (int c = next(); c != '"'; c = next()) {
                if (c < 0)
                    return std::nullopt;
                if (c != '\\') {
                    value += static_cast<char>(c);
                    continue;
                }
                const int letter = next();
                if (const auto* escape = std::ranges::find(c_escapes, letter, &std::pair<char, char>::second);
                    escape != std::end(c_escapes)) {
                    value += escape->first;
                    continue;
                }
                switch (letter) {
                    case '/': value += '/'; break;
                    case 'u': {
                        // Pack writes control characters so; anything else is the library's to read.
                        int code = 0;
                        for (int i = 0; i < 4; ++i) {
                            const int digit = next();
                            const size_t place = StringView("0123456789abcdef0123456789ABCDEF")
                                                     .find(static_cast<char>(digit < 0 ? 'x' : digit));
                            if (place == StringView::npos)
                                return std::nullopt;
                            code = code * 16 + static_cast<int>(place % 16);
                        }
                        if (code >= 0x80)
                            return std::nullopt;
                        value += static_cast<char>(code);
                        break;
                    }
                    default: return std::nullopt;
                }
            }
        } else {
            return std::nullopt;
        }
        const int after = next();
        if (after == ']')
            return at == text.size() ? std::optional(std::move(row)) : std::nullopt;
        if (after != ',')
            return std::nullopt;
    }
}

Encoded Unpack(StringView text) {
    if (std::optional<Encoded> plain = UnpackPlain(text))
        return std::move(*plain);
    Encoded row;
    for (const json& value : json::parse(text))
        row.push_back(value.is_null() ? std::nullopt : std::optional<String>(value.get<String>()));
    return row;
}

/// The name that a dataset has in messages and in the child: without its owner.
String PlainName(StringView name) {
    const size_t dot = name.rfind('.');
    return String(dot == name.npos ? name : name.substr(dot + 1));
}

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

    Known& Of(const String& dataset) {
        auto [at, added] = m_known.try_emplace(FoldCase(dataset));
        if (!added)
            return at->second;
        const TablePtr table = m_workspace->OpenTable(dataset);
        const std::optional<int> field = table->GetFields().Find(FieldType::GlobalId);
        if (!field)
            return at->second;
        const CursorPtr cursor = table->Search({.subFields = std::vector<int>{*field}, .withShapes = false});
        for (Row row; cursor->Next(row);) {
            String globalId = NormalGlobalId(row[*field]);
            if (globalId.empty())
                continue;
            at->second.ids.emplace(globalId, row.oid);
            at->second.globalIds.emplace(row.oid, std::move(globalId));
        }
        return at->second;
    }

    Workspace* m_workspace;
    std::unordered_map<String, Known> m_known;
};

/// What to do about a table that has no Global IDs.
String NoGlobalIdsAdvice(const Table& table) {
    const String taken = GlobalIdNameTaken(table.GetFields());
    return taken.empty() ? String("Add Global IDs gives it one.") : taken;
}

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
    FieldMap(const Table& table, const ReplicaDataset& dataset, RowIdentities* identities = nullptr)
        : originOf(dataset.fields.size()), identities(identities) {
        const std::optional<int> found = table.GetFields().Find(FieldType::GlobalId);
        if (!found)
            throw Error(Format("{} has no GlobalID field, which replicas know rows by. {}", table.Path(),
                               NoGlobalIdsAdvice(table)),
                        E_INVALIDARG);
        globalId = *found;
        for (const String& name : dataset.fields)
            positions.push_back(name == c_shapeField ? -1 : table.FieldIndex(name));
        for (const ReplicaIdKey& key : dataset.idKeys) {
            const std::optional<int> at = FindNoCase(dataset.fields, key.field);
            if (!at)
                continue;
            if (!identities)
                throw Error(Format("The keys of {} cannot be read without the rows that they name.", table.Path()),
                            E_UNEXPECTED);
            originOf[*at] = &key.origin;
            hasKeys = true;
            identities->Load(key.origin);
        }
    }

    /// The GlobalID of the row that a key names, or none.
    std::optional<String> KeyText(size_t field, const Variant& value) const {
        const std::optional<int64_t> id = value.IsNull() ? std::nullopt : value.ToInteger();
        return id ? identities->GlobalIdOf(*originOf[field], *id) : std::nullopt;
    }

    Encoded Encode(const Row& row) const {
        Encoded values;
        values.reserve(positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            const int at = positions[i];
            values.push_back(at < 0        ? EncodeShape(row.shape)
                             : originOf[i] ? KeyText(i, row[at])
                                           : EncodeValue(row[at]));
        }
        return values;
    }

    /// `Pack(Encode(row))`, written directly where every text is ASCII, as nearly every row's is.
    String Packed(const Row& row) const {
        if (hasKeys)
            return Pack(Encode(row));
        String text = "[";
        thread_local std::vector<uint8_t> wkb;
        for (const int at : positions) {
            if (text.size() > 1)
                text += ',';
            if (at < 0) {
                if (row.shape.IsEmpty()) {
                    text += "null";
                    continue;
                }
                wkb.clear();
                AppendWkb(row.shape, wkb);
                text += '"';
                AppendHex(text, wkb);
                text += '"';
                continue;
            }
            const Variant& value = row[at];
            switch (value.GetKind()) {
                case Variant::Kind::Null: text += "null"; continue;
                case Variant::Kind::Integer: {
                    char digits[24];
                    const auto end = std::to_chars(std::begin(digits), std::end(digits), value.Integer()).ptr;
                    text += '"';
                    text.append(digits, end);
                    text += '"';
                    continue;
                }
                case Variant::Kind::Real:
                    text += '"';
                    text += NumberText(value.Real());
                    text += '"';
                    continue;
                case Variant::Kind::Text:
                    if (!AppendQuoted(text, value.Text()))
                        return Pack(Encode(row));
                    continue;
                default:
                    if (!AppendQuoted(text, value.ToText()))
                        return Pack(Encode(row));
            }
        }
        text += ']';
        return text;
    }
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

Digest DigestOf(const std::optional<String>& text) {
    if (!text)
        return {};
    uint64_t fnv = 14695981039346656037ull;
    for (const char c : *text)
        fnv = (fnv ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return {std::hash<String>{}(*text) | 1, fnv};
}

struct BaseDigest {
    Digest acked, sent;
    bool seen = false;
};

/// Which rows of a side's dataset the replica holds: on the parent, those of its filter and area, unless it takes
/// them all.
QueryFilter FilterOf(const ReplicaInfo& info, const ReplicaDataset& dataset, const Table& table) {
    const bool filtered = info.IsParent() && !dataset.allRows;
    QueryFilter filter{.whereClause = filtered ? dataset.whereClause : String()};
    if (filtered)
        filter.ids = dataset.selection;
    if (filtered && !info.geometry.empty() && table.Schema().HasShapes())
        filter.extent = FromWkt(info.geometry).Envelope();
    return filter;
}

/// The ids of the rows of the dataset that its filter and the replica's area admit.
std::vector<ObjectId> OwnRows(Workspace& workspace, const ReplicaInfo& info, const ReplicaDataset& dataset) {
    std::vector<ObjectId> ids;
    if (dataset.schemaOnly)
        return ids;
    const TablePtr table = workspace.OpenTable(dataset.name);
    QueryFilter filter = FilterOf(info, dataset, *table);
    filter.subFields.emplace();
    std::optional<ReplicaArea> area;
    if (filter.extent)
        area.emplace(FromWkt(info.geometry), table->GetSpatialReference());
    filter.withShapes = area.has_value();
    const CursorPtr cursor = table->Search(filter);
    for (Row row; cursor->Next(row);) {
        if (!area || area->Holds(row.shape))
            ids.push_back(row.oid);
    }
    return ids;
}

/// A key as relations compare it: GlobalIDs and GUIDs as this system writes them, numbers of either kind alike.
std::optional<String> KeyOf(const Field& field, int at, const Row& row) {
    if (field.type == FieldType::Oid)
        return Format("{}", row.oid);
    const Variant& value = row[at];
    if (value.GetKind() == Variant::Kind::Null)
        return std::nullopt;
    if (field.type == FieldType::GlobalId || field.type == FieldType::Guid) {
        String text = NormalGlobalId(value);
        return text.empty() ? std::nullopt : std::optional<String>(std::move(text));
    }
    return EncodeValue(value);
}

using Keys = std::unordered_set<String>;

/// The values of the field `key` in the rows of the ids `ids`, or in all rows.
Keys KeysOf(const Table& table, StringView key, const std::optional<IdSet>& ids = std::nullopt) {
    Keys keys;
    const int at = table.FieldIndex(key);
    const Field& field = table.GetFields()[at];
    const CursorPtr cursor = table.Search({.ids = ids, .subFields = std::vector<int>{at}, .withShapes = false});
    for (Row row; cursor->Next(row);) {
        if (std::optional<String> value = KeyOf(field, at, row))
            keys.insert(std::move(*value));
    }
    return keys;
}

/// The ids of the rows whose field `key` holds one of the keys.
std::vector<ObjectId> RowsWithKeys(const Table& table, StringView key, const Keys& keys) {
    std::vector<ObjectId> ids;
    if (keys.empty())
        return ids;
    const int at = table.FieldIndex(key);
    const Field& field = table.GetFields()[at];
    const CursorPtr cursor = table.Search({.subFields = std::vector<int>{at}, .withShapes = false});
    for (Row row; cursor->Next(row);) {
        const std::optional<String> value = KeyOf(field, at, row);
        if (value && keys.contains(*value))
            ids.push_back(row.oid);
    }
    return ids;
}

/// Which rows a parent's replica holds of its datasets with relations, as one workspace (its version, or a state of
/// it) shows them: the rows of their own, and those related to the rows held of their origins, and so on, until no
/// more come along.
class HeldRows {
public:
    HeldRows(Workspace& workspace, const ReplicaInfo& info) {
        const std::vector<ReplicaDataset>& datasets = info.datasets;
        m_held.resize(datasets.size());
        if (!Needed(info))
            return;
        const auto indexOf = [&](const String& name) -> std::optional<size_t> {
            for (size_t i = 0; i < datasets.size(); ++i) {
                if (EqualsNoCase(datasets[i].name, name))
                    return i;
            }
            return std::nullopt;
        };
        std::vector<bool> involved(datasets.size());
        for (size_t i = 0; i < datasets.size(); ++i) {
            for (const ReplicaRelation& relation : datasets[i].related) {
                const std::optional<size_t> origin = indexOf(relation.origin);
                if (!origin)
                    throw Error(Format("The replica {} relates {} to {}, which it does not hold.", info.name,
                                       datasets[i].name, relation.origin),
                                E_FAIL);
                involved[i] = involved[*origin] = true;
            }
        }
        std::vector<std::set<ObjectId>> members(datasets.size());
        std::vector<TablePtr> tables(datasets.size());
        std::deque<size_t> grown;
        for (size_t i = 0; i < datasets.size(); ++i) {
            if (!involved[i])
                continue;
            tables[i] = workspace.OpenTable(datasets[i].name);
            if (HoldsPairs(datasets[i]))
                continue;
            for (const ObjectId id : OwnRows(workspace, info, datasets[i]))
                members[i].insert(id);
            grown.push_back(i);
        }
        while (!grown.empty()) {
            const size_t origin = grown.front();
            grown.pop_front();
            if (members[origin].empty())
                continue;
            const IdSet held(std::vector<ObjectId>(members[origin].begin(), members[origin].end()));
            for (size_t i = 0; i < datasets.size(); ++i) {
                for (const ReplicaRelation& relation : datasets[i].related) {
                    if (relation.pairs || indexOf(relation.origin) != origin)
                        continue;
                    Keys keys = KeysOf(*tables[origin], relation.originKey, held);
                    if (!relation.through.empty()) {
                        const TablePtr through = workspace.OpenTable(relation.through);
                        keys = KeysOf(*through, relation.throughKey,
                                      IdSet(RowsWithKeys(*through, relation.throughOriginKey, keys)));
                    }
                    bool grew = false;
                    for (const ObjectId id : RowsWithKeys(*tables[i], relation.key, keys))
                        grew |= members[i].insert(id).second;
                    if (grew && std::ranges::find(grown, i) == grown.end())
                        grown.push_back(i);
                }
            }
        }
        // The tables of classes pair the rows that all that holds.
        for (size_t i = 0; i < datasets.size(); ++i) {
            std::optional<std::set<ObjectId>> pairs;
            for (const ReplicaRelation& relation : datasets[i].related) {
                if (!relation.pairs)
                    continue;
                const size_t origin = *indexOf(relation.origin);
                const Keys keys =
                    members[origin].empty()
                        ? Keys{}
                        : KeysOf(*tables[origin], relation.originKey,
                                 IdSet(std::vector<ObjectId>(members[origin].begin(), members[origin].end())));
                std::set<ObjectId> pairing;
                for (const ObjectId id : RowsWithKeys(*tables[i], relation.key, keys)) {
                    if (!pairs || pairs->contains(id))
                        pairing.insert(id);
                }
                pairs = std::move(pairing);
            }
            if (pairs)
                members[i] = std::move(*pairs);
        }
        for (size_t i = 0; i < datasets.size(); ++i) {
            if (!datasets[i].related.empty())
                m_held[i] = IdSet(std::vector<ObjectId>(members[i].begin(), members[i].end()));
        }
    }

    /// Whether it is the table of a class, which holds the rows that pair those held of its ends.
    static bool HoldsPairs(const ReplicaDataset& dataset) {
        return std::ranges::any_of(dataset.related, &ReplicaRelation::pairs);
    }

    static bool Needed(const ReplicaInfo& info) {
        return info.IsParent() &&
               std::ranges::any_of(info.datasets, [](const ReplicaDataset& each) { return !each.related.empty(); });
    }

    /// Null for a dataset without relations: its filter and the replica's area say which rows it holds.
    const IdSet* Of(size_t dataset) const { return m_held[dataset] ? &*m_held[dataset] : nullptr; }

private:
    std::vector<std::optional<IdSet>> m_held;
};

using RowVisitor = std::function<void(const String& globalId, ObjectId oid, String packed)>;

/// Each row of the replica's in the workspace, with its GlobalID and its values packed; only those of `only` and of
/// the ids `ids` where they are given. `held` are those that the dataset holds where it has relations.
void VisitRows(Workspace& workspace, const ReplicaInfo& info, const ReplicaDataset& dataset, const RowVisitor& visit,
               const GlobalIds* only = nullptr, const std::optional<IdSet>& ids = std::nullopt,
               const IdSet* held = nullptr) {
    const TablePtr table = workspace.OpenTable(dataset.name);
    RowIdentities identities(workspace);
    const FieldMap fields(*table, dataset, &identities);
    QueryFilter filter;
    if (held)
        filter.ids = ids ? ids->Intersection(*held) : *held;
    else
        filter = FilterOf(info, dataset, *table);
    if (ids && !held)
        filter.And(*ids);
    if (only) {
        // Only the rows that hold the GlobalIDs wanted are read.
        std::vector<Guid> guids;
        guids.reserve(only->size());
        for (const String& globalId : *only) {
            if (const std::optional<Guid> guid = Guid::Parse(globalId))
                guids.push_back(*guid);
        }
        filter.And(table->IdsOfGuids(fields.globalId, guids));
    }
    std::optional<ReplicaArea> area;
    if (filter.extent)
        area.emplace(FromWkt(info.geometry), table->GetSpatialReference());
    const CursorPtr cursor = table->Search(filter);
    for (Row row; cursor->Next(row);) {
        if (area && !area->Holds(row.shape))
            continue;
        const String globalId = NormalGlobalId(row[fields.globalId]);
        if (!globalId.empty() && (!only || only->contains(globalId)))
            visit(globalId, row.oid, fields.Packed(row));
    }
}

/// One side of a replica: its workspace (for a parent, in the replica's version), its store and its record.
struct Side {
    WorkspacePtr workspace;
    std::unique_ptr<ReplicaStore> store;
    ReplicaInfo info;
    /// A parent's merge base is what its history held, at a state of its version or at a moment of its archive
    /// noted for each generation that it sent, rather than rows that it keeps: for a replica that sends only from
    /// there, and a check-out.
    bool baseFromStates = false;

    TablePtr Table(const ReplicaDataset& dataset) const { return workspace->OpenTable(dataset.name); }

    QueryFilter Filter(const ReplicaDataset& dataset, const kessaline::Table& table) const {
        return FilterOf(info, dataset, table);
    }

    bool IsParentOf() const { return info.IsParent(); }

    /// The rows held of the datasets with relations, as the side's workspace shows them now.
    const HeldRows& Held() const {
        if (!held)
            held = std::make_shared<const HeldRows>(*workspace, info);
        return *held;
    }
    /// The same as the parent's history showed them at a state or a moment.
    const HeldRows& HeldAt(const HistoryPoint& point) const {
        std::shared_ptr<const HeldRows>& found = heldAt[point];
        if (!found)
            found = std::make_shared<const HeldRows>(HeldRows::Needed(info) ? *OpenAt(point) : *workspace, info);
        return *found;
    }

    void Visit(const ReplicaDataset& dataset, const RowVisitor& visit) const {
        VisitRows(*workspace, info, dataset, visit, nullptr, std::nullopt, Held().Of(IndexOf(dataset)));
    }

    size_t IndexOf(const ReplicaDataset& dataset) const {
        for (size_t i = 0; i < info.datasets.size(); ++i) {
            if (info.datasets[i].name == dataset.name)
                return i;
        }
        throw Error(Format("The replica {} has no dataset {}.", info.name, dataset.name), E_UNEXPECTED);
    }

    Versions& ParentVersions() const { return *workspace->Offers<Versions>(); }
    /// Where the parent's history is now: the state of the replica's version, or a moment of the archive that has
    /// settled.
    HistoryPoint Now() const {
        if (info.archiving)
            return {.moment = ParentVersions().SettledMoment()};
        return {.state = ParentVersions().CurrentVersion().stateId};
    }
    /// The database as its history held it there, read only.
    WorkspacePtr OpenAt(const HistoryPoint& point) const {
        return point.moment ? ParentVersions().OpenAtMoment(*point.moment) : ParentVersions().OpenAtState(point.state);
    }
    /// The ids of the rows of the dataset that may differ between two points of the history.
    std::vector<int64_t> RowsChangedBetween(const ReplicaDataset& dataset, const HistoryPoint& from,
                                            const HistoryPoint& to) const {
        if (from.moment && to.moment)
            return ParentVersions().RowsChangedBetweenMoments(dataset.name, *from.moment, *to.moment);
        return ParentVersions().RowsChangedBetween(dataset.name, from.state, to.state);
    }
    /// The state or moment whose rows the generation sent.
    HistoryPoint SentAt(int64_t generation) const {
        const std::optional<HistoryPoint> point = store->SentAt(info.guid, generation);
        if (!point)
            throw Error(Format("The replica {} has no record of what it sent in generation {}.", info.name, generation),
                        E_FAIL);
        return *point;
    }

    /// Of the rows of `only`, wherever they are: also those that have left the replica's filters, area or relations
    /// since the other side had them.
    SideRows Read(const ReplicaDataset& dataset, const GlobalIds& only) const {
        SideRows rows;
        const ReplicaDataset anywhere{
            .name = dataset.name, .fields = dataset.fields, .allRows = true, .idKeys = dataset.idKeys};
        VisitRows(
            *workspace, info, anywhere,
            [&](const String& globalId, ObjectId oid, String packed) {
                rows[globalId] = {oid, std::move(packed)};
            },
            &only);
        return rows;
    }

    /// What `Held` and `HeldAt` found, once each.
    mutable std::shared_ptr<const HeldRows> held;
    mutable std::map<HistoryPoint, std::shared_ptr<const HeldRows>> heldAt;
};

/// A file read through a mapping of its first `size` bytes.
class MappedFile {
public:
    MappedFile(std::FILE* file, uint64_t size) : m_size(size) {
        if (size == 0)
            return;
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
        if (mapped != MAP_FAILED)
            m_bytes = static_cast<const char*>(mapped);
    }
    ~MappedFile() {
        if (m_bytes)
            munmap(const_cast<char*>(m_bytes), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// Whether every byte can be read.
    bool Holds() const { return m_size == 0 || m_bytes; }
    StringView At(uint64_t at, uint64_t size) const {
        if (at + size > m_size)
            throw Error("The merge base of the new replica could not be read back from its scratch file.", E_FAIL);
        return {m_bytes + at, size};
    }

private:
    uint64_t m_size;
    const char* m_bytes = nullptr;
};

/// The merge base of a new replica on its way to the stores of both sides, in a file rather than in memory: every
/// row as both sides hold it. It is handed on in the order of the GlobalIDs, the order of the stores' keys, so that
/// each store adds its entries at the end of its index rather than all over it; to one side after the other.
class BaseSpool {
public:
    explicit BaseSpool(String table) : m_table(std::move(table)) {}

    /// `globalId` is in the form that `NormalGlobalId` gives.
    void Add(const String& globalId, const String& packed) {
        const std::optional<Guid> guid = Guid::Parse(globalId);
        if (!guid)
            throw Error(Format("{} is no GlobalID.", globalId), E_INVALIDARG);
        // Their bytes sort as their texts do.
        m_keys.Add({.guid = *guid, .at = m_size, .size = static_cast<uint32_t>(packed.size())});
        if (std::fwrite(packed.data(), 1, packed.size(), m_file.get()) != packed.size())
            Failed("write");
        m_size += packed.size();
    }

    int64_t Count() const { return m_keys.Count(); }

    /// Hands the entries to `put` a chunk at a time, by GlobalID.
    void Replay(const std::function<void(std::shared_ptr<const NewBase>)>& put) {
        // The entries are read where they lie, in the order of their keys: from a mapping of the file rather than by
        // a call each.
        const bool flushed = std::fflush(m_file.get()) == 0;
        const MappedFile file(m_file.get(), m_size);
        if (!flushed || !file.Holds())
            throw Error("The merge base of the new replica could not be read back from its scratch file.", E_FAIL);
        auto chunk = std::make_shared<NewBase>();
        std::optional<Guid> previous;
        // The keys come out of their sort once; they are kept in their order for the next time.
        const bool again = m_replayed;
        m_replayed = true;
        if (std::fseek(m_sorted.get(), 0, SEEK_SET) != 0)
            Failed("read");
        bool kept = true;
        int64_t replayed = 0;
        const auto next = [&](Key& key) {
            if (again) {
                if (std::fread(&key, sizeof key, 1, m_sorted.get()) != 1)
                    return false;
                ++replayed;
                return true;
            }
            if (!m_keys.Next(key))
                return false;
            kept = kept && std::fwrite(&key, sizeof key, 1, m_sorted.get()) == 1;
            return true;
        };
        for (Key key; next(key); previous = key.guid) {
            String globalId = key.guid.Text();
            if (key.guid == previous)
                throw Error(
                    Format("{} holds two rows with the GlobalID {}, by which replicas know rows.", m_table, globalId),
                    E_INVALIDARG);
            chunk->emplace_back(std::move(globalId), String(file.At(key.at, key.size)));
            if (chunk->size() == c_chunk) {
                put(std::move(chunk));
                chunk = std::make_shared<NewBase>();
            }
        }
        // A second reading that ends early is a fault of the file, not the end of the base.
        if (again && (std::ferror(m_sorted.get()) || replayed != Count()))
            Failed("read");
        if (!chunk->empty())
            put(std::move(chunk));
        if (!kept || std::fflush(m_sorted.get()) != 0)
            Failed("keep");
    }

private:
    [[noreturn]] static void Failed(StringView doing) {
        throw Error(Format("Cannot {} the merge base of the new replica in a temporary file: {}.", doing,
                           std::strerror(errno)));
    }

    static constexpr size_t c_chunk = 20000;
    /// Runs of keys this large are sorted on threads of their own while the rows are read.
    static constexpr size_t c_sortBudget = size_t{4} << 20;

    struct Key {
        Guid guid;
        uint64_t at = 0;
        uint32_t size = 0;

        bool operator<(const Key& other) const { return guid < other.guid; }
    };

    String m_table;
    /// Files without names, so that nothing of them outlives the process.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file = OpenNamelessFile();
    uint64_t m_size = 0;
    ExternalSort<Key> m_keys{{}, c_sortBudget};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_sorted = OpenNamelessFile();
    bool m_replayed = false;
};

[[noreturn]] void NoSuchReplica(const Workspace& workspace, StringView name) {
    throw Error(Format("{} holds no replica named {}.", workspace.Path(), name), E_FAIL);
}

std::unique_ptr<ReplicaStore> RequireStore(Workspace& workspace) {
    std::unique_ptr<ReplicaStore> store = ReplicaStore::Open(workspace, true);
    if (!store)
        throw Error(
            Format("{} cannot hold replicas: only a PostgreSQL geodatabase, a .gpkg and a .gdb can.", workspace.Path()),
            E_INVALIDARG);
    return store;
}

/// Refuses a side that is to receive changes, before anything is written on either side, when its user may not edit
/// one of its datasets.
void RequireEditable(const Side& side) {
    for (const ReplicaDataset& dataset : side.info.datasets) {
        if (const TablePtr table = side.Table(dataset); !table->CanEdit())
            throw Error(table->NotEditableMessage(), E_ACCESSDENIED);
    }
}

/// The replica's side that the workspace holds, found by name or by GlobalID.
Side OpenSide(Workspace& workspace, StringView replica) {
    const std::vector<ReplicaInfo> known = ListReplicas(workspace);
    if (std::ranges::none_of(known, [&](const ReplicaInfo& each) {
            return EqualsNoCase(each.name, replica) || EqualsNoCase(each.guid, replica);
        }))
        NoSuchReplica(workspace, replica);
    Side side{.store = RequireStore(workspace)};
    for (ReplicaInfo& each : side.store->Load()) {
        if (EqualsNoCase(each.name, replica) || EqualsNoCase(each.guid, replica)) {
            side.info = std::move(each);
            side.workspace = workspace.shared_from_this();
            if (side.info.IsParent() && !side.info.version.empty())
                side.workspace = workspace.Offers<Versions>()->OpenInVersion(side.info.version);
            side.baseFromStates = side.info.IsParent() && side.store->SentAt(side.info.guid, 0).has_value();
            return side;
        }
    }
    NoSuchReplica(workspace, replica);
}

/// A value of a message, as the field takes it.
Variant DecodeValue(const Field& field, const std::optional<String>& text) {
    if (!text)
        return {};
    switch (field.type) {
        case FieldType::SmallInteger:
        case FieldType::Integer:
        case FieldType::BigInteger:
        case FieldType::Oid:
            if (const std::optional<int64_t> number = ParseInteger(*text))
                return *number;
            break;
        case FieldType::Single:
        case FieldType::Double:
            if (const std::optional<double> number = ParseDouble(*text))
                return *number;
            break;
        case FieldType::Blob: return Blob(FromHex(*text));
        default: return *text;
    }
    throw Error(Format("The value \"{}\" of a replica message does not suit the field {}.", *text, field.name),
                E_INVALIDARG);
}

/// A key of a row that a message inserts or changes, which names a row that the same message inserts into `origin`:
/// it takes that row's object ID once the row is in.
struct DeferredKey {
    /// The place of the row among the inserts, or none for the updated row of the id `oid`.
    std::optional<size_t> insert;
    ObjectId oid = -1;
    int field = -1;
    String origin, globalId;
};

/// What a message holds for one dataset, as the receiver's changes.
struct Planned {
    std::vector<Row> inserts;
    /// Of the inserts, in their order.
    std::vector<String> insertedGlobalIds;
    std::vector<DeferredKey> deferred;
    std::vector<std::pair<Row, std::vector<int>>> updates;
    std::vector<bool> updateShapes;
    std::vector<ObjectId> deletes;
    std::vector<std::pair<String, BaseEntry>> base;
    int64_t conflicts = 0;
    /// Those that MANUAL leaves as the receiver holds them, for the user to decide.
    std::vector<ReplicaConflict> noted;
};

/// How a message names a side of its replica.
const char* SideName(int role) {
    return role == 0 ? "parent" : "child";
}

/// Refuses a message that this side did not get from its partner: its own, one of another pair of sides, or one
/// that names no sides.
void RequireFromPartner(const ReplicaMessage& message, const ReplicaInfo& info, StringView workspace) {
    const String own = SideName(info.role), partner = SideName(1 - info.role);
    if (message.sender == partner && message.target == own)
        return;
    const String says = message.sender.empty()
                            ? String("names neither the side that sent it nor the side that it is for")
                            : Format("was sent by its {} for its {}", message.sender, message.target);
    throw Error(msg::MessageNotForThisSide(info.name, says, workspace, own), E_INVALIDARG);
}

bool MaySend(const ReplicaInfo& replica) {
    switch (replica.kind) {
        case ReplicaKind::OneWay: return replica.IsParent();
        case ReplicaKind::ChildToParent: return !replica.IsParent();
        case ReplicaKind::TwoWay: return replica.sender;
    }
    return false;
}

/// The changes from `before` to `after`, packed rows, as a message holds them.
std::vector<MessageChange> Difference(const ReplicaDataset& dataset,
                                      const std::function<const String*(const String&)>& before,
                                      const std::function<const String*(const String&)>& after,
                                      const std::vector<String>& globalIds) {
    std::vector<MessageChange> changes;
    for (const String& globalId : globalIds) {
        const String* wasPacked = before(globalId);
        const String* isPacked = after(globalId);
        if (!wasPacked && !isPacked)
            continue;
        if (!isPacked) {
            changes.push_back({.kind = ChangeKind::Delete, .globalId = globalId});
            continue;
        }
        if (wasPacked && *wasPacked == *isPacked)
            continue;
        const Encoded is = Unpack(*isPacked);
        const std::optional<Encoded> was = wasPacked ? std::optional<Encoded>(Unpack(*wasPacked)) : std::nullopt;
        MessageChange change{.kind = was ? ChangeKind::Update : ChangeKind::Insert, .globalId = globalId};
        for (size_t i = 0; i < dataset.fields.size(); ++i) {
            if (!was || !SameValue(dataset.fields[i] == c_shapeField, (*was)[i], is[i]))
                change.fields.push_back({dataset.fields[i], is[i]});
        }
        if (!change.fields.empty())
            changes.push_back(std::move(change));
    }
    return changes;
}

/// The rows of a parent's dataset, of the ids given, as its history held them at a state or a moment, by GlobalID.
std::unordered_map<String, String> RowsAtState(const Side& side, const ReplicaDataset& dataset,
                                               const HistoryPoint& point, const IdSet& ids) {
    std::unordered_map<String, String> rows;
    if (ids.empty())
        return rows;
    const WorkspacePtr atState = side.OpenAt(point);
    VisitRows(
        *atState, side.info, dataset,
        [&](const String& globalId, ObjectId, String packed) { rows[globalId] = std::move(packed); }, nullptr, ids,
        side.HeldAt(point).Of(side.IndexOf(dataset)));
    return rows;
}

/// The rows of a parent's dataset that changed from one state or moment to another, or that the replica holds at
/// only one of them (where relations bring rows along).
IdSet ChangedBetween(const Side& side, const ReplicaDataset& dataset, const HistoryPoint& from,
                     const HistoryPoint& to) {
    IdSet ids(side.RowsChangedBetween(dataset, from, to));
    const IdSet* before = side.HeldAt(from).Of(side.IndexOf(dataset));
    const IdSet* after = side.HeldAt(to).Of(side.IndexOf(dataset));
    if (before && after)
        ids = ids.Union(before->Difference(*after)).Union(after->Difference(*before));
    return ids;
}

/// The changes of a parent's dataset from what one state saw to what another saw; only of the rows that the states
/// `among` changed too, where they are given.
std::vector<MessageChange> ChangesBetweenStates(
    const Side& side, const ReplicaDataset& dataset, const HistoryPoint& from, const HistoryPoint& to,
    std::optional<std::pair<HistoryPoint, HistoryPoint>> among = std::nullopt) {
    IdSet ids = ChangedBetween(side, dataset, from, to);
    if (among)
        ids = ids.Intersection(ChangedBetween(side, dataset, among->first, among->second));
    const std::unordered_map<String, String> before = RowsAtState(side, dataset, from, ids),
                                             after = RowsAtState(side, dataset, to, ids);
    std::set<String> globalIds;
    for (const auto* rows : {&before, &after}) {
        for (const auto& [globalId, packed] : *rows)
            globalIds.insert(globalId);
    }
    const auto in = [](const std::unordered_map<String, String>& rows) {
        return [&rows](const String& globalId) -> const String* {
            const auto found = rows.find(globalId);
            return found == rows.end() ? nullptr : &found->second;
        };
    };
    return Difference(dataset, in(before), in(after), {globalIds.begin(), globalIds.end()});
}

/// A parent's merge base from states, of the rows `named`: as the acknowledged state saw them. The rows that no state
/// since has changed are as the side holds them now, in `rows`.
MergeBase BaseAtState(const Side& side, const ReplicaDataset& dataset, const GlobalIds& named, const SideRows& rows) {
    const HistoryPoint acked = side.SentAt(side.info.acked);
    const IdSet changed(side.RowsChangedBetween(dataset, acked, side.Now()));
    MergeBase base;
    for (auto& [globalId, packed] : RowsAtState(side, dataset, acked, changed)) {
        if (named.contains(globalId))
            base.emplace(globalId, BaseEntry{packed, packed});
    }
    for (const auto& [globalId, row] : rows) {
        if (!changed.Contains(row.oid))
            base.emplace(globalId, BaseEntry{row.packed, row.packed});
    }
    return base;
}

}  // namespace

std::optional<String> FindPartner(const ReplicaInfo& replica) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!replica.partner.empty() && fs::exists(fs::path(replica.partner), error))
        return replica.partner;
    const fs::path folder = UserConfigDirectory() / "connections";
    if (!replica.partnerDatabase || !fs::is_directory(folder, error))
        return std::nullopt;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const String name = entry.path().filename().string();
        if (!name.starts_with('.') && EndsWithNoCase(name, ".brv") && entry.is_regular_file(error))
            files.push_back(entry.path());
    }
    std::ranges::sort(files);
    for (const fs::path& path : files) {
        try {
            const ConnectionFile file = ConnectionFile::Read(path.string());
            const PartnerDatabase named{
                .server = file.server, .instance = file.instance, .database = file.database, .user = file.user};
            if (named == *replica.partnerDatabase)
                return path.string();
        } catch (const Error&) {
            // A file that cannot be read names no partner.
        }
    }
    return std::nullopt;
}

namespace {

/// What a replica that another of its name replaces is called while the new one is being made: no replica or version
/// can be given such a name.
String SetAsideName(StringView name) {
    return Format("{};replaced", name);
}

bool IsSetAside(const ReplicaInfo& replica) {
    return replica.name.find(';') != String::npos;
}

}  // namespace

std::vector<ReplicaInfo> ListReplicas(Workspace& workspace) {
    const std::unique_ptr<ReplicaStore> store = ReplicaStore::Open(workspace);
    std::vector<ReplicaInfo> replicas = store ? store->Load() : std::vector<ReplicaInfo>{};
    std::erase_if(replicas, IsSetAside);
    return replicas;
}

std::optional<ReplicaInfo> FindReplica(Workspace& workspace, StringView name) {
    for (ReplicaInfo& replica : ListReplicas(workspace)) {
        if (EqualsNoCase(replica.name, name))
            return std::move(replica);
    }
    return std::nullopt;
}

namespace {

/// A relationship class of a replica's parent, with the names that the tables it joins have in the replica's list of
/// datasets, and its own table's name (empty where it has none).
struct JoinedClass {
    RelationshipClass relation;
    String origin, destination, table;
};

String ListedName(const Workspace& parent, const Table& table) {
    return table.Path().substr(parent.Path().size() + 1);
}

/// The classes of the parent whose tables are there.
std::vector<JoinedClass> ClassesOfParent(Workspace& parent) {
    std::vector<JoinedClass> joined;
    auto* classes = parent.Offers<RelationshipClasses>();
    if (!classes)
        return joined;
    const auto listedName = [&](StringView name) -> String {
        try {
            return ListedName(parent, *parent.OpenTable(name));
        } catch (const Error&) {
            return {};
        }
    };
    for (RelationshipClass& relation : classes->Classes()) {
        JoinedClass each{.origin = listedName(relation.origin), .destination = listedName(relation.destination)};
        if (each.origin.empty() || each.destination.empty())
            continue;
        if (relation.HasTable())
            each.table = listedName(relation.name);
        each.relation = std::move(relation);
        joined.push_back(std::move(each));
    }
    return joined;
}

/// The tables that the classes join to those listed, and to those in turn, each once, in the order found.
StringArray JoinedTables(const std::vector<JoinedClass>& classes, StringArray listed) {
    const auto isListed = [&](const String& name) {
        return std::ranges::any_of(listed, [&](const String& each) { return EqualsNoCase(each, name); });
    };
    const size_t given = listed.size();
    for (size_t next = 0; next < listed.size(); ++next) {
        for (const JoinedClass& each : classes) {
            const String at = listed[next];
            if (!EqualsNoCase(each.origin, at) && !EqualsNoCase(each.destination, at) &&
                (each.table.empty() || !EqualsNoCase(each.table, at)))
                continue;
            for (const String* other : {&each.origin, &each.destination, &each.table}) {
                if (!other->empty() && !isListed(*other))
                    listed.push_back(*other);
            }
        }
    }
    return {listed.begin() + static_cast<ptrdiff_t>(given), listed.end()};
}

/// How the classes bring the rows of the datasets along with those of others, from origin to destination; through a
/// class's table, which takes the rows of its own of those at its origin where the replica holds it.
void RelateDatasets(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes) {
    const auto find = [&](const String& name) -> ReplicaDataset* {
        for (ReplicaDataset& dataset : datasets) {
            if (EqualsNoCase(dataset.name, name))
                return &dataset;
        }
        return nullptr;
    };
    for (const JoinedClass& each : classes) {
        const RelationshipClass& relation = each.relation;
        ReplicaDataset* origin = find(each.origin);
        ReplicaDataset* destination = find(each.destination);
        if (!origin || !destination)
            continue;
        if (!relation.HasTable()) {
            destination->related.push_back(
                {.origin = origin->name, .originKey = relation.originPrimaryKey, .key = relation.originForeignKey});
            continue;
        }
        if (each.table.empty())
            continue;
        // Read through the class's table: where the replica holds it too, it holds the pairs of what comes.
        destination->related.push_back({.origin = origin->name,
                                        .originKey = relation.originPrimaryKey,
                                        .key = relation.destinationPrimaryKey,
                                        .through = each.table,
                                        .throughOriginKey = relation.originForeignKey,
                                        .throughKey = relation.destinationForeignKey});
    }
}

/// Why a replica cannot hold the table, if it cannot.
std::optional<String> WhyNotReplicated(const Table& table) {
    if (!table.IsVersioned())
        return String("it is not registered as versioned");
    if (!table.GetFields().Find(FieldType::GlobalId))
        return String("it has no GlobalID field, which replicas know rows by");
    return std::nullopt;
}

/// Whether the parent of the new replica finds its changes in the history of its datasets.
bool UsesArchive(const NewReplica& options) {
    return options.archiving && options.kind == ReplicaKind::OneWay && !options.checkOut;
}

/// The sources with the tables that the expansion adds to them, each taking the rows that it asks for, and the tables
/// of the classes between them, which hold the rows that pair theirs.
std::vector<ReplicaSource> Expanded(const std::vector<ReplicaSource>& sources, Workspace& parent,
                                    const NewReplica& options) {
    std::vector<ReplicaSource> expanded = sources;
    const std::vector<JoinedClass> classes = ClassesOfParent(parent);
    StringArray listed;
    for (const ReplicaSource& source : sources)
        listed.push_back(ListedName(parent, *source.table));
    const auto leaveOut = [&](const String& name, StringView why) {
        if (options.warn)
            options.warn(Format("{} is related to the replica's datasets but is left out: {}.", name, why));
    };
    // A replica that uses archiving finds the changes of each of its tables in its history.
    const auto whyNot = [&](const String& name, const Table& table) -> std::optional<String> {
        if (std::optional<String> why = WhyNotReplicated(table))
            return why;
        if (UsesArchive(options) && !parent.Offers<Versions>()->IsArchiving(name))
            return String("it keeps no history, which a one-way replica that uses archiving reads its changes from");
        return std::nullopt;
    };
    // The table of a class comes below, where the replica holds both its ends.
    const auto isClassTable = [&](const String& name) {
        return std::ranges::any_of(classes, [&](const JoinedClass& each) { return EqualsNoCase(each.table, name); });
    };
    for (const String& name : options.expansion == Expansion::None ? StringArray{} : JoinedTables(classes, listed)) {
        if (isClassTable(name))
            continue;
        const TablePtr table = parent.OpenTable(name);
        if (const std::optional<String> why = whyNot(name, *table)) {
            leaveOut(name, *why);
            continue;
        }
        listed.push_back(name);
        ReplicaSource& added = expanded.emplace_back(ReplicaSource{.table = table});
        switch (options.expansion) {
            case Expansion::Defaults: added.schemaOnly = !table->Schema().HasShapes(); break;
            case Expansion::SchemaOnly: added.schemaOnly = true; break;
            case Expansion::AllRows: added.allRows = true; break;
            case Expansion::Filtered:
            case Expansion::None: break;
        }
    }
    const auto isListed = [&](const String& name) {
        return std::ranges::any_of(listed, [&](const String& each) { return EqualsNoCase(each, name); });
    };
    for (const JoinedClass& each : classes) {
        if (each.table.empty() || isListed(each.table) || !isListed(each.origin) || !isListed(each.destination))
            continue;
        const TablePtr table = parent.OpenTable(each.table);
        if (const std::optional<String> why = whyNot(each.table, *table)) {
            if (options.warn)
                options.warn(Format("The relationship class {} between the replica's datasets is left out, as its "
                                    "table cannot come along: {}. {}",
                                    each.relation.name, *why,
                                    WhyNotReplicated(*table)
                                        ? "Add Global IDs and Register As Versioned take the class for its table."
                                        : "Enable Archiving takes the class for its table."));
            continue;
        }
        listed.push_back(each.table);
        expanded.push_back({.table = table, .schemaOnly = true});
    }
    return expanded;
}

size_t IndexOfDataset(const std::vector<ReplicaDataset>& datasets, const String& name) {
    for (size_t i = 0; i < datasets.size(); ++i) {
        if (EqualsNoCase(datasets[i].name, name))
            return i;
    }
    throw Error(Format("A replica has no dataset {}.", name), E_UNEXPECTED);
}

std::optional<size_t> FindDataset(const std::vector<ReplicaDataset>& datasets, const String& name) {
    for (size_t i = 0; i < datasets.size(); ++i) {
        if (EqualsNoCase(datasets[i].name, name))
            return i;
    }
    return std::nullopt;
}

bool IsObjectId(const Table& table, const String& field) {
    const std::optional<int> at = field.empty() ? std::nullopt : table.GetFields().Find(field);
    return at && table.GetFields()[*at].type == FieldType::Oid;
}

/// The table of each class with one between two of the datasets holds the rows that pair their rows.
void PairDatasets(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes) {
    for (const JoinedClass& each : classes) {
        const RelationshipClass& relation = each.relation;
        const std::optional<size_t> origin = FindDataset(datasets, each.origin);
        const std::optional<size_t> destination = FindDataset(datasets, each.destination);
        const std::optional<size_t> table = each.table.empty() ? std::nullopt : FindDataset(datasets, each.table);
        if (!origin || !destination || !table)
            continue;
        ReplicaDataset& pairs = datasets[*table];
        pairs.related.push_back({.origin = datasets[*origin].name,
                                 .originKey = relation.originPrimaryKey,
                                 .key = relation.originForeignKey,
                                 .pairs = true});
        pairs.related.push_back({.origin = datasets[*destination].name,
                                 .originKey = relation.destinationPrimaryKey,
                                 .key = relation.destinationForeignKey,
                                 .pairs = true});
    }
}

/// The keys of the classes between the datasets that hold object IDs of the rows that they name.
void NoteIdKeys(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes,
                const std::vector<TablePtr>& tables) {
    const auto note = [&](size_t holder, const String& field, size_t origin) {
        ReplicaIdKey key{.field = field, .origin = datasets[origin].name};
        std::vector<ReplicaIdKey>& keys = datasets[holder].idKeys;
        if (FindNoCase(datasets[holder].fields, field) && std::ranges::find(keys, key) == keys.end())
            keys.push_back(std::move(key));
    };
    for (const JoinedClass& each : classes) {
        const RelationshipClass& relation = each.relation;
        const std::optional<size_t> origin = FindDataset(datasets, each.origin);
        const std::optional<size_t> destination = FindDataset(datasets, each.destination);
        if (!origin || !destination)
            continue;
        if (!relation.HasTable()) {
            if (IsObjectId(*tables[*origin], relation.originPrimaryKey))
                note(*destination, relation.originForeignKey, *origin);
            continue;
        }
        const std::optional<size_t> table = each.table.empty() ? std::nullopt : FindDataset(datasets, each.table);
        if (!table)
            continue;
        if (IsObjectId(*tables[*origin], relation.originPrimaryKey))
            note(*table, relation.originForeignKey, *origin);
        if (IsObjectId(*tables[*destination], relation.destinationPrimaryKey))
            note(*table, relation.destinationForeignKey, *destination);
    }
}

/// The numbers 0 to `count`, each after those that `precedes` puts before it, as far as they do not precede each
/// other; where they do, in their own order.
std::vector<size_t> PrecedenceOrder(size_t count, const std::function<bool(size_t first, size_t then)>& precedes) {
    std::vector<size_t> order;
    std::vector<bool> placed(count);
    while (order.size() < count) {
        std::optional<size_t> next;
        for (size_t i = 0; i < count && !next; ++i) {
            bool waits = placed[i];
            for (size_t j = 0; j < count && !waits; ++j)
                waits = !placed[j] && j != i && precedes(j, i);
            if (!waits)
                next = i;
        }
        for (size_t i = 0; !next; ++i) {
            if (!placed[i])
                next = i;
        }
        placed[*next] = true;
        order.push_back(*next);
    }
    return order;
}

/// The datasets in the order in which the child's rows are written: those whose object IDs keys hold before the
/// keys, as far as they do not hold each other's.
std::vector<size_t> WriteOrder(const std::vector<ReplicaDataset>& datasets) {
    return PrecedenceOrder(datasets.size(), [&](size_t origin, size_t holder) {
        return std::ranges::any_of(datasets[holder].idKeys, [&](const ReplicaIdKey& key) {
            return EqualsNoCase(key.origin, datasets[origin].name);
        });
    });
}

/// Gives the child the classes of the parent between the tables that it holds, attachments among them, under their
/// own names; a key that held the parent's object IDs holds the child's. A class with a table of its own comes where
/// the child holds that table.
void AddChildClasses(Workspace& child, const std::vector<ReplicaDataset>& datasets,
                     const std::vector<JoinedClass>& classes, const std::vector<TablePtr>& tables) {
    auto* childClasses = child.Offers<RelationshipClasses>();
    if (!childClasses)
        return;
    for (const JoinedClass& each : classes) {
        const RelationshipClass& relation = each.relation;
        const std::optional<size_t> origin = FindDataset(datasets, each.origin);
        const std::optional<size_t> destination = FindDataset(datasets, each.destination);
        const std::optional<size_t> table = each.table.empty() ? std::nullopt : FindDataset(datasets, each.table);
        if (!origin || !destination || (relation.HasTable() && !table))
            continue;
        const TablePtr childOrigin = child.OpenTable(PlainName(datasets[*origin].name));
        const TablePtr childDestination = child.OpenTable(PlainName(datasets[*destination].name));
        const auto fieldName = [](const Table& table, const String& name) {
            const std::optional<int> at = table.GetFields().Find(name);
            return at ? table.GetFields()[*at].name : name;
        };
        // A primary key that was the parent's object ID is the child's.
        const auto primaryKey = [&](size_t end, const Table& childTable, const String& name) {
            return IsObjectId(*tables[end], name) ? *childTable.GetFields().NameOf(FieldType::Oid)
                                                  : fieldName(childTable, name);
        };
        RelationshipClass made = relation;
        made.name = PlainName(relation.name.substr(relation.name.rfind('/') + 1));
        made.group.clear();
        made.origin = childOrigin->Name();
        made.destination = childDestination->Name();
        made.originPrimaryKey = primaryKey(*origin, *childOrigin, relation.originPrimaryKey);
        if (!relation.HasTable()) {
            made.originForeignKey = fieldName(*childDestination, relation.originForeignKey);
            childClasses->AddClass(made, childClasses->FindClass(made.name).has_value());
            continue;
        }
        // The class takes the table that the child holds already, with the rows that it was given.
        const TablePtr pairs = child.OpenTable(PlainName(datasets[*table].name));
        made.name = PlainName(pairs->Name());
        made.destinationPrimaryKey = primaryKey(*destination, *childDestination, relation.destinationPrimaryKey);
        made.originForeignKey = fieldName(*pairs, relation.originForeignKey);
        made.destinationForeignKey = fieldName(*pairs, relation.destinationForeignKey);
        childClasses->AddClassOverTable(made);
    }
}

/// A key of a row of a new replica's child that names a row written after it: the field at `to` of the child's
/// table, the dataset's field `field`, which names the row of the dataset `origin` of the parent's id `named`.
struct PendingKey {
    int to = -1;
    size_t origin = 0;
    ObjectId named = -1;
    size_t field = 0;
};

/// A row of the child with such keys, and its entry in the child's merge base, which waits for them.
struct RowWithLaterKeys {
    size_t dataset = 0;
    ObjectId row = -1;
    String globalId;
    Encoded encoded;
    std::vector<PendingKey> keys;
};

/// Gives the rows of the child their keys that name rows written after them, and their entries in its merge base.
void GiveLaterKeys(Workspace& child, const std::vector<ReplicaDataset>& datasets, std::vector<RowWithLaterKeys>& rows,
                   const std::vector<std::unordered_map<ObjectId, ObjectId>>& childIds,
                   const std::vector<std::unique_ptr<BaseSpool>>& bases) {
    std::map<size_t, AutoEditSession> edits;
    for (RowWithLaterKeys& each : rows) {
        auto edit = edits.find(each.dataset);
        if (edit == edits.end())
            edit = edits.emplace(each.dataset, child.OpenTable(PlainName(datasets[each.dataset].name))).first;
        for (const PendingKey& key : each.keys) {
            const auto found = childIds[key.origin].find(key.named);
            if (found != childIds[key.origin].end()) {
                edit->second.SetValue(each.row, key.to, found->second);
                continue;
            }
            // The row that it names is none of the child's.
            each.encoded[key.field].reset();
        }
        bases[each.dataset]->Add(each.globalId, Pack(each.encoded));
    }
    for (auto& [dataset, edit] : edits)
        edit.Finish();
    for (auto& [dataset, edit] : edits)
        edit.Commit();
}

/// A table of a new replica's child: a new one, or, where the schema is reused, the one that the child has, emptied.
class ChildTable {
public:
    ChildTable(const String& path, const TableSchema& schema, bool reuse) {
        if (reuse && DatasetExists(path)) {
            const TablePtr table = OpenTable(path);
            if (!table->GetFields().Find(FieldType::GlobalId))
                throw Error(Format("The schema of {} cannot be reused: it has no GlobalID field.", path), E_INVALIDARG);
            for (const Field& field : schema.fields) {
                if ((field.IsAttribute() || field.type == FieldType::GlobalId) && !table->GetFields().Find(field.name))
                    throw Error(Format("The schema of {} cannot be reused: it has no field {}.", path, field.name),
                                E_INVALIDARG);
            }
            m_edit.emplace(table);
            m_edit->KeepGlobalIds();
            m_edit->DeleteAll();
            return;
        }
        m_writer.emplace(path, schema);
        m_writer->KeepGlobalIds();
    }

    /// Where the field at `field` of the source's schema lies here.
    std::optional<int> PositionOf(const Fields& source, int field) const {
        if (m_writer)
            return m_writer->PositionOf(field);
        return m_edit->GetTable().GetFields().Find(source[field].name);
    }
    Row NewRow() const {
        if (m_writer)
            return m_writer->NewRow();
        return Row{.values = std::vector<Variant>(m_edit->GetTable().GetFields().size())};
    }
    ObjectId Insert(Row row) {
        if (m_writer)
            return m_writer->Insert(std::move(row));
        return m_edit->Insert(std::move(row));
    }
    void Finish() {
        if (m_writer)
            m_writer->Finish();
        else
            m_edit->Finish();
    }
    void Commit() {
        if (m_writer)
            m_writer->Commit();
        else
            m_edit->Commit();
    }

private:
    std::optional<TableWriter> m_writer;
    std::optional<AutoEditSession> m_edit;
};

/// How the database of a connection file is known without it: its user is the one that the file names, else the one
/// that it connected as. None for a workspace that is no database.
std::optional<PartnerDatabase> PartnerDatabaseOf(const String& path, const String& user) {
    if (!EndsWithNoCase(path, ".brv"))
        return std::nullopt;
    const ConnectionFile file = ConnectionFile::Read(path);
    return PartnerDatabase{.server = file.server,
                           .instance = file.instance,
                           .database = file.database,
                           .user = file.user.empty() ? user : file.user};
}

/// A database that is to be a replica's child keeps the replica's records in its catalogue, beside the rows, and is
/// another database than the parent: the two sides' records of a replica share its GlobalID.
void RequireChildDatabase(Workspace& parent, StringView childPath) {
    const WorkspacePtr child = OpenWorkspace(childPath);
    Versions* versions = child->Offers<Versions>();
    if (!versions)
        throw Error(msg::NoVersioningCatalogue(childPath), E_FAIL);
    // The version that the child is edited in is there.
    versions->CurrentVersion();
    // Two connections reach one database where they see the same database of a server started at the same moment,
    // whatever names they give the server by.
    const auto identity = [](const Workspace& workspace) -> std::optional<String> {
        const auto* server = dynamic_cast<const ServerWorkspace*>(&workspace);
        if (!server)
            return std::nullopt;
        return server->Connect()->Run("SELECT current_database() || ' ' || pg_postmaster_start_time()").Text(0, 0);
    };
    const std::optional<String> from = identity(parent);
    if (from && from == identity(*child))
        throw Error(Format("{} cannot be a replica's child: it connects to the database that the replica's datasets "
                           "come from.",
                           childPath),
                    E_INVALIDARG);
}

/// The names of a new replica's datasets in its child. A child database's tables are in the schema of the user who
/// made them, which the search paths of its other users need not hold, so its records name them with that schema.
std::vector<String> NamesInChild(Workspace& child, const std::vector<ReplicaDataset>& datasets, bool isDatabase) {
    std::vector<String> names;
    for (const ReplicaDataset& dataset : datasets) {
        String name = PlainName(dataset.name);
        if (isDatabase)
            name = child.OpenTable(name)->Path().substr(child.Path().size() + 1);
        names.push_back(std::move(name));
    }
    return names;
}

/// The child's record of a new replica whose tables the workspace `made` holds.
ReplicaInfo ChildRecord(const ReplicaInfo& replica, Workspace& made, const Workspace& parent,
                        const std::optional<PartnerDatabase>& childDatabase, const String& user,
                        const NewReplica& options) {
    ReplicaInfo child = replica;
    child.role = 1;
    // A child database's record is of the user whose tables hold the rows there.
    if (childDatabase)
        child.owner = childDatabase->user;
    child.version.clear();
    child.partner = parent.Path();
    child.partnerDatabase = PartnerDatabaseOf(parent.Path(), user);
    child.sender = options.checkOut || options.childSendsFirst;
    const std::vector<String> childNames = NamesInChild(made, replica.datasets, childDatabase.has_value());
    // Names of the parent's datasets become the child's; others lose their owner.
    const auto inChild = [&](const String& name) {
        const std::optional<size_t> at = FindDataset(replica.datasets, name);
        return at ? childNames[*at] : PlainName(name);
    };
    for (size_t i = 0; i < child.datasets.size(); ++i) {
        ReplicaDataset& dataset = child.datasets[i];
        dataset.name = childNames[i];
        dataset.whereClause.clear();
        dataset.selection.reset();
        for (ReplicaRelation& relation : dataset.related) {
            relation.origin = inChild(relation.origin);
            relation.through = inChild(relation.through);
        }
        for (ReplicaIdKey& key : dataset.idKeys)
            key.origin = inChild(key.origin);
    }
    return child;
}

/// Whether the parent's replica is one that its child does not hold: a run that made it stopped after the parent's
/// commit and before the child's. A child that cannot be read is not judged.
bool IsUnfinished(const ReplicaInfo& replica) {
    try {
        if (!DatasetExists(replica.partner))
            return EndsWithNoCase(replica.partner, ".gpkg") || EndsWithNoCase(replica.partner, ".gdb");
        return std::ranges::none_of(ListReplicas(*OpenWorkspace(replica.partner)),
                                    [&](const ReplicaInfo& each) { return EqualsNoCase(each.guid, replica.guid); });
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        return false;
    }
}

/// Removes the parent's record of a replica, and a check-out's version; in the store's transaction.
void Forget(ReplicaStore& store, Versions& versions, const ReplicaInfo& replica) {
    store.Remove(replica.guid);
    if (replica.checkOut && versions.FindVersion(replica.version))
        versions.DeleteVersion(replica.version);
}

/// The parent's record of the replica of that name that a run of Create Replica set aside to replace it.
std::optional<ReplicaInfo> FindSetAside(ReplicaStore& store, StringView name) {
    for (ReplicaInfo& replica : store.Load()) {
        if (EqualsNoCase(replica.name, SetAsideName(name)))
            return std::move(replica);
    }
    return std::nullopt;
}

/// A run that replaced a replica and stopped before it was done leaves the old one set aside: where its child still
/// holds it and not the new one, it takes its name back, and the new one goes; where the child took the new one, it
/// goes.
void SettleSetAside(Workspace& parent, StringView name) {
    const std::unique_ptr<ReplicaStore> store = RequireStore(parent);
    const std::optional<ReplicaInfo> aside = FindSetAside(*store, name);
    if (!aside)
        return;
    const std::optional<ReplicaInfo> current = FindReplica(parent, name);
    Versions& versions = *parent.Offers<Versions>();
    store->ShareWithEdits(parent);
    if (!IsUnfinished(*aside) && (!current || IsUnfinished(*current))) {
        if (current)
            Forget(*store, versions, *current);
        store->Rename(aside->guid, String(name));
    } else {
        Forget(*store, versions, *aside);
    }
    store->Commit();
}

/// Takes the parent's record of a new replica back, and a check-out's version, once its child could not be written;
/// the replica that it was to replace takes its name back. Where that fails too, the next run of its name does so.
void TakeBack(Workspace& parent, const ReplicaInfo& replica, const std::optional<ReplicaInfo>& aside) {
    try {
        const std::unique_ptr<ReplicaStore> store = RequireStore(parent);
        store->ShareWithEdits(parent);
        Forget(*store, *parent.Offers<Versions>(), replica);
        if (aside)
            store->Rename(aside->guid, replica.name);
        store->Commit();
    } catch (const std::exception&) {
        // What the run failed of is what the user is told.
    }
}

/// Once the new replica is made, the one that it replaced goes. Where that fails, the next run of its name does so.
void DropSetAside(Workspace& parent, const ReplicaInfo& aside) {
    try {
        const std::unique_ptr<ReplicaStore> store = RequireStore(parent);
        store->ShareWithEdits(parent);
        Forget(*store, *parent.Offers<Versions>(), aside);
        store->Commit();
    } catch (const std::exception&) {
        // The replica is made; what is left of the old one is settled later.
    }
}

}  // namespace

ReplicaInfo CreateReplica(const std::vector<ReplicaSource>& givenSources, StringView childPath,
                          const NewReplica& options, const ReplicaProgress& progress) {
    const auto report = [&](StringView activity, int64_t done, int64_t total, bool mayStop = true) {
        if (progress)
            progress(activity, done, total, mayStop);
    };
    if (givenSources.empty())
        throw Error("A replica needs at least one dataset.", E_INVALIDARG);
    const WorkspacePtr parent = givenSources.front().table->GetWorkspace();
    Versions* versions = parent->Offers<Versions>();
    if (!versions)
        throw Error(msg::NoVersioningCatalogue(parent->Path()), E_FAIL);
    for (const ReplicaSource& source : givenSources) {
        if (source.table->GetWorkspace() != parent)
            throw Error("The datasets of a replica must come from one geodatabase.", E_INVALIDARG);
    }
    const bool byMoments = UsesArchive(options);
    if (byMoments) {
        if (!versions->CurrentVersion().IsDefault())
            throw Error(Format("A one-way replica that uses archiving reads the history of DEFAULT, so it is made from "
                               "brv.DEFAULT, not from {}.",
                               versions->CurrentVersion().QualifiedName()),
                        E_INVALIDARG);
        for (const ReplicaSource& source : givenSources) {
            const String name = source.table->Path().substr(parent->Path().size() + 1);
            if (!versions->IsArchiving(name))
                throw Error(msg::NotArchivedForReplica(name), E_INVALIDARG);
        }
    }
    const std::vector<ReplicaSource> sources = Expanded(givenSources, *parent, options);
    if (!EndsWithNoCase(childPath, ".gpkg") && !EndsWithNoCase(childPath, ".gdb") && !EndsWithNoCase(childPath, ".brv"))
        throw Error(Format("{} cannot be a replica's child: it must be a .gpkg, a .gdb or the .brv connection of a "
                           "PostgreSQL geodatabase (or, for data changes, an .xml message).",
                           childPath),
                    E_INVALIDARG);
    if (EndsWithNoCase(childPath, ".brv"))
        RequireChildDatabase(*parent, childPath);
    else
        // What a stopped run left beside the child is finished where it committed, and swept away elsewhere, before
        // the child is judged.
        RecoverFolder(std::filesystem::absolute(std::filesystem::path(String(childPath))).parent_path());
    SettleSetAside(*parent, options.name);
    const std::optional<ReplicaInfo> replaced = FindReplica(*parent, options.name);
    const std::optional<ReplicaInfo> replacedChild =
        DatasetExists(childPath) ? FindReplica(*OpenWorkspace(childPath), options.name) : std::nullopt;
    // The parent knows its child by the child's absolute path, from wherever it is synchronized.
    const String childAt = CanonicalPath(childPath);
    const bool sameChild = replaced && (replaced->partner == childAt || replaced->partner == childPath);
    // A run that stopped after the parent's commit left a replica that its child does not hold; this one takes its
    // place, and that of the tables that it made there.
    const bool unfinished = sameChild && IsUnfinished(*replaced);
    if ((replaced && !((options.replace || unfinished) && sameChild)) || (replacedChild && !options.replace))
        throw Error(Format("A replica named {} exists already.", options.name), E_ALREADY_EXISTS);
    if (options.name.empty() || options.name.size() > 62 || options.name.find_first_of(".'\";") != String::npos)
        throw Error(Format("A replica cannot be named \"{}\": a name must not be empty, hold a full stop, a quote or "
                           "a semicolon, or be longer than 62 characters.",
                           options.name),
                    E_INVALIDARG);
    const String user = versions->ConnectedUser();
    const String parentVersion = versions->CurrentVersion().QualifiedName();
    // A check-out's version starts where its parent is, so the rows are read there; it is made with the parent's
    // record of the replica, once all is read.
    String version = options.checkOut ? user + '.' + options.name : parentVersion;
    const bool versionReplaced = replaced && replaced->checkOut && EqualsNoCase(replaced->version, version);
    if (options.checkOut && !versionReplaced && versions->FindVersion(version))
        throw Error(msg::VersionNameTaken(version), E_ALREADY_EXISTS);
    // A parent that only sends, or that takes the edits of a check-out back once, keeps no merge base of its own: the
    // rows are read at a state, which is the base, and which Compress then keeps.
    const std::unique_ptr<ReplicaStore> parentStore = RequireStore(*parent);
    // One that uses archiving reads them at a moment of the archive instead.
    const bool baseFromStates = (options.checkOut || options.kind == ReplicaKind::OneWay) && parentStore->KeepsStates();
    if (byMoments && !baseFromStates)
        throw Error("The replica catalogue of this database is older than replicas that use archiving. Upgrade it "
                    "(Upgrade Geodatabase) first.",
                    E_FAIL);
    const HistoryPoint sourcePoint = byMoments ? HistoryPoint{.moment = versions->SettledMoment()}
                                               : HistoryPoint{.state = versions->CurrentVersion().stateId};
    const WorkspacePtr source = !baseFromStates ? versions->OpenInVersion(parentVersion)
                                : byMoments     ? versions->OpenAtMoment(*sourcePoint.moment)
                                                : versions->OpenAtState(sourcePoint.state);

    const std::optional<PartnerDatabase> childDatabase =
        EndsWithNoCase(childPath, ".brv")
            ? PartnerDatabaseOf(String(childPath), OpenWorkspace(childPath)->Offers<Versions>()->ConnectedUser())
            : std::nullopt;
    ReplicaInfo replica{.name = options.name,
                        .guid = Guid::Create().Text(),
                        .owner = user,
                        .role = 0,
                        .kind = options.checkOut ? ReplicaKind::TwoWay : options.kind,
                        .model = options.model,
                        .checkOut = options.checkOut,
                        .version = version,
                        .partner = childAt,
                        .partnerDatabase = childDatabase,
                        .geometry = options.geometry ? ToWkt(*options.geometry) : String(),
                        .sender = !options.childSendsFirst && !options.checkOut,
                        .archiving = byMoments};
    const bool reuse = options.reuseSchema && DatasetExists(childPath);
    // A table of the child that is in the way, such as one of a database user's own, stays unless it may go.
    if (!reuse && !options.replace && DatasetExists(childPath)) {
        for (const ReplicaSource& input : sources) {
            const String name = PlainName(input.table->Path().substr(parent->Path().size() + 1));
            const bool leftOver =
                unfinished && std::ranges::any_of(replaced->datasets, [&](const ReplicaDataset& each) {
                    return EqualsNoCase(PlainName(each.name), name);
                });
            if (const String path = Format("{}/{}", childPath, name); DatasetExists(path) && !leftOver)
                throw Error(msg::OutputExists(path), E_ALREADY_EXISTS);
        }
    }
    ChildWriting into{String(childPath)};
    std::vector<std::unique_ptr<BaseSpool>> bases;
    std::vector<ChildTable> writers;
    std::vector<TablePtr> tables;
    for (const ReplicaSource& input : sources) {
        const TablePtr& table =
            tables.emplace_back(source->OpenTable(input.table->Path().substr(parent->Path().size() + 1)));
        if (!table->IsVersioned())
            throw Error(Format("{} is not registered as versioned, which replicas need.", table->Path()), E_INVALIDARG);
        ReplicaDataset& dataset = replica.datasets.emplace_back(
            ReplicaDataset{.name = input.table->Path().substr(parent->Path().size() + 1),
                           .whereClause = input.allRows ? String() : input.filter.whereClause,
                           .schemaOnly = input.schemaOnly || options.schemaOnly,
                           .allRows = input.allRows && !input.schemaOnly && !options.schemaOnly,
                           .selection = input.allRows ? std::nullopt : input.filter.ids});
        for (const Field& field : table->GetFields()) {
            if (field.IsAttribute() && field.type != FieldType::GlobalId)
                dataset.fields.push_back(field.name);
        }
        if (table->Schema().HasShapes())
            dataset.fields.push_back(String(c_shapeField));
    }
    const std::vector<JoinedClass> classes = ClassesOfParent(*parent);
    if (options.relatedData && !options.schemaOnly) {
        // Rows related through a class's table are found at each moment of the history, which that table must keep
        // too; without it the class is left out, and so are the rows that it would bring.
        std::vector<JoinedClass> relating = classes;
        if (byMoments)
            std::erase_if(relating, [&](const JoinedClass& each) {
                return !each.table.empty() && !versions->IsArchiving(each.table);
            });
        RelateDatasets(replica.datasets, relating);
    }
    if (!options.schemaOnly)
        PairDatasets(replica.datasets, classes);
    NoteIdKeys(replica.datasets, classes, tables);
    // The rows that relations bring along, as the rows read show them.
    const HeldRows held(*source, replica);
    // The child numbers its rows itself. Its keys of object IDs take its own ids of the rows that they name, written
    // before them; in its merge base, a key that names a row which the child does not hold names none.
    RowIdentities identities(*source);
    std::vector<std::unordered_map<ObjectId, ObjectId>> childIds(sources.size());
    std::vector<std::unique_ptr<BaseSpool>> childBases(sources.size());
    std::vector<size_t> order;
    std::vector<RowWithLaterKeys> later;
    for (size_t at = 0; at < sources.size(); ++at) {
        const TablePtr& table = tables[at];
        TableSchema schema = table->Schema();
        // The child keeps the GlobalIDs that the rows have.
        for (Field& field : schema.fields) {
            if (field.type == FieldType::GlobalId)
                field.editable = true;
        }
        writers.emplace_back(Format("{}/{}", into.Path(), PlainName(replica.datasets[at].name)), schema, reuse);
        bases.push_back(std::make_unique<BaseSpool>(table->Path()));
        if (!replica.datasets[at].idKeys.empty())
            childBases[at] = std::make_unique<BaseSpool>(table->Path());
    }
    for (const size_t at : WriteOrder(replica.datasets)) {
        const ReplicaDataset& dataset = replica.datasets[at];
        const TablePtr& table = tables[at];
        const FieldMap fields(*table, dataset, &identities);
        ChildTable& writer = writers[at];
        BaseSpool& base = *bases[at];
        if (!dataset.HoldsRows()) {
            order.push_back(at);
            continue;
        }
        // Where its keys lie in the table and in the child, and the datasets whose rows they name.
        std::vector<std::tuple<int, int, size_t, size_t>> keys;
        for (size_t i = 0; i < dataset.fields.size(); ++i) {
            if (!fields.originOf[i])
                continue;
            const std::optional<int> to = writer.PositionOf(table->GetFields(), fields.positions[i]);
            if (!to)
                throw Error(Format("The child cannot hold the key {} of {}.", dataset.fields[i], dataset.name),
                            E_INVALIDARG);
            keys.emplace_back(fields.positions[i], *to, IndexOfDataset(replica.datasets, *fields.originOf[i]), i);
        }
        const bool noteIds = std::ranges::any_of(replica.datasets, [&](const ReplicaDataset& each) {
            return std::ranges::any_of(each.idKeys,
                                       [&](const ReplicaIdKey& key) { return EqualsNoCase(key.origin, dataset.name); });
        });
        QueryFilter filter;
        if (const IdSet* ids = held.Of(at)) {
            filter.ids = *ids;
        } else {
            filter = FilterOf(replica, dataset, *table);
        }
        const String activity = Format("Copying the rows of {}", dataset.name);
        int64_t read = 0;
        // The rows are counted for the progress in a session of their own, while this one reads the first of them.
        std::future<int64_t> counting = std::async(table->IsBeingEdited() ? std::launch::deferred : std::launch::async,
                                                   [&table, &filter] { return table->Count(filter); });
        std::optional<int64_t> total;
        const auto counted = [&] {
            if (!total) {
                total = counting.get();
                report(activity, 0, *total);
            }
            return *total;
        };
        const CursorPtr cursor = table->Search(filter);
        std::optional<ReplicaArea> area;
        if (filter.extent)
            area.emplace(*options.geometry, table->GetSpatialReference());
        // Where each value read goes in the child.
        std::vector<std::pair<int, int>> copied;
        for (int i = 0; i < table->GetFields().Count(); ++i) {
            const Field& field = table->GetFields()[i];
            if (const std::optional<int> to = writer.PositionOf(table->GetFields(), i);
                to && (field.IsAttribute() || field.type == FieldType::GlobalId))
                copied.emplace_back(i, *to);
        }
        for (Row row; cursor->Next(row);) {
            report(activity, ++read, counted());
            if (area && !area->Holds(row.shape))
                continue;
            const String globalId = NormalGlobalId(row[fields.globalId]);
            if (globalId.empty())
                throw Error(Format("Row {} of {} has no GlobalID.", row.oid, table->Path()), E_INVALIDARG);
            std::optional<Encoded> encoded;
            if (childBases[at])
                encoded = fields.Encode(row);
            base.Add(globalId, encoded ? Pack(*encoded) : fields.Packed(row));
            Row copy = writer.NewRow();
            // The keys, as the child numbers the rows that they name, before the values move. A row that is written
            // later (of the same table, or of one whose keys name this one's rows) gives its id once all are in.
            std::vector<std::pair<int, Variant>> keyValues;
            std::vector<PendingKey> pending;
            for (size_t k = 0; k < keys.size(); ++k) {
                const auto& [position, to, origin, field] = keys[k];
                const std::optional<int64_t> named = row[position].IsNull() ? std::nullopt : row[position].ToInteger();
                const auto found = named ? childIds[origin].find(*named) : childIds[origin].end();
                if (found != childIds[origin].end()) {
                    keyValues.emplace_back(to, found->second);
                    continue;
                }
                keyValues.emplace_back(to, Variant());
                if (named && std::ranges::find(order, origin) == order.end())
                    pending.push_back({.to = to, .origin = origin, .named = *named, .field = field});
            }
            if (encoded) {
                // A key that names a row which the child does not hold names none in its base.
                for (size_t k = 0; k < keys.size(); ++k) {
                    const size_t field = std::get<3>(keys[k]);
                    if (keyValues[k].second.IsNull() &&
                        std::ranges::none_of(pending, [&](const PendingKey& key) { return key.field == field; }))
                        (*encoded)[field].reset();
                }
            }
            for (const auto& [from, to] : copied)
                copy[to] = std::move(row[from]);
            for (auto& [to, value] : keyValues)
                copy[to] = std::move(value);
            copy.shape = std::move(row.shape);
            const ObjectId made = writer.Insert(std::move(copy));
            if (noteIds)
                childIds[at].emplace(row.oid, made);
            if (!pending.empty())
                later.push_back({.dataset = at,
                                 .row = made,
                                 .globalId = globalId,
                                 .encoded = std::move(*encoded),
                                 .keys = std::move(pending)});
            else if (encoded)
                childBases[at]->Add(globalId, Pack(*encoded));
        }
        counted();
        order.push_back(at);
    }
    for (ChildTable& writer : writers)
        writer.Finish();

    const auto writeBase = [&](BaseSpool& spool, size_t dataset, ReplicaStore& store) {
        const String activity = Format("Writing the merge base of {}", replica.datasets[dataset].name);
        int64_t written = 0;
        spool.Replay([&](const std::shared_ptr<const NewBase>& chunk) {
            store.AddBase(replica.guid, static_cast<int>(dataset), chunk);
            written += static_cast<int64_t>(chunk->size());
            report(activity, written, spool.Count());
        });
    };
    // The parent commits in one transaction: its record, the merge base that it keeps and a check-out's version.
    // A replica that is replaced is set aside in it, under a name that the index of names allows beside the new one's,
    // until the child holds the new one; one that its child does not hold goes at once.
    std::optional<ReplicaInfo> aside;
    const auto commitParent = [&] {
        parentStore->ShareWithEdits(*parent);
        if (replaced && unfinished) {
            Forget(*parentStore, *versions, *replaced);
        } else if (replaced) {
            parentStore->Rename(replaced->guid, SetAsideName(replaced->name));
            aside = replaced;
            aside->name = SetAsideName(replaced->name);
            if (aside->checkOut)
                aside->version = Format("{}.{}", aside->version.substr(0, aside->version.rfind('.')), aside->name);
        }
        if (options.checkOut)
            versions->CreateVersion(parentVersion, options.name, VersionAccess::Private,
                                    Format("The check-out {} to {}.", options.name, childPath));
        parentStore->Save(replica);
        if (baseFromStates)
            parentStore->NoteGeneration(replica.guid, 0, "sent", sourcePoint);
        for (size_t i = 0; i < bases.size() && !baseFromStates; ++i)
            writeBase(*bases[i], i, *parentStore);
        InjectedFault::Check(DataOperation::Write);
        parentStore->Commit();
    };
    const auto writeChild = [&] {
        for (size_t i = 0; i < writers.size(); ++i)
            into.WillMake(Format("{}/{}", into.Path(), PlainName(replica.datasets[i].name)), reuse);
        for (ChildTable& writer : writers)
            writer.Commit();
        writers.clear();
        const WorkspacePtr made = OpenWorkspace(into.Path());
        GiveLaterKeys(*made, replica.datasets, later, childIds, childBases);
        AddChildClasses(*made, replica.datasets, classes, tables);
        ReplicaStore& childStore = into.Store();
        if (replacedChild)
            childStore.Remove(replacedChild->guid);
        childStore.Save(ChildRecord(replica, *made, *parent, childDatabase, user, options));
        // Where the child's base differs from the parent's, it is written on its own.
        for (size_t i = 0; i < bases.size(); ++i)
            writeBase(childBases[i] ? *childBases[i] : *bases[i], i, childStore);
    };
    // The child commits last, so that a failure until then leaves it as it was; the parent's record is then taken
    // back. Where nobody sees the child's writes before it commits, they are all made before the parent commits. A run
    // that stops between the two commits leaves the parent a replica that its child does not hold, which the next run
    // of its name to that child replaces (`IsUnfinished`).
    if (into.WritesUnseen())
        writeChild();
    commitParent();
    try {
        if (!into.WritesUnseen())
            writeChild();
        into.Publish();
    } catch (...) {
        TakeBack(*parent, replica, aside);
        throw;
    }
    if (aside)
        DropSetAside(*parent, *aside);
    return replica;
}

bool ExportDataChanges(Workspace& workspace, StringView replica, StringView path, ChangesMode mode,
                       bool switchToReceiver) {
    Side side = OpenSide(workspace, replica);
    if (!MaySend(side.info))
        throw Error(Format("The replica {} does not send data changes from {} now.", side.info.name, workspace.Path()),
                    E_FAIL);
    ReplicaMessage message{.kind = "DataChanges",
                           .replica = side.info.name,
                           .guid = side.info.guid,
                           .sender = SideName(side.info.role),
                           .target = SideName(1 - side.info.role),
                           .switchSender = switchToReceiver && side.info.kind == ReplicaKind::TwoWay};
    // Sending again what was sent makes no new generation.
    const bool again = mode == ChangesMode::Unacknowledged || mode == ChangesMode::MostRecent;
    const int64_t generation = std::max(side.info.sent, side.info.acked) + (again ? 0 : 1);
    message.first = mode == ChangesMode::New          ? std::max(side.info.sent, side.info.acked) + 1
                    : mode == ChangesMode::MostRecent ? generation
                                                      : side.info.acked + 1;
    message.last = generation;
    bool any = false;
    // What the child holds after this message, as the state that it shows.
    std::optional<HistoryPoint> sentState;
    if (side.baseFromStates) {
        const HistoryPoint acked = side.SentAt(side.info.acked),
                           lastSent = side.SentAt(std::max(side.info.sent, side.info.acked));
        const HistoryPoint now = side.Now();
        for (const ReplicaDataset& dataset : side.info.datasets) {
            MessageDataset changes{.name = PlainName(dataset.name)};
            if (dataset.HoldsRows()) {
                switch (mode) {
                    case ChangesMode::Both: changes.changes = ChangesBetweenStates(side, dataset, acked, now); break;
                    case ChangesMode::New: changes.changes = ChangesBetweenStates(side, dataset, lastSent, now); break;
                    case ChangesMode::Unacknowledged:
                        changes.changes = ChangesBetweenStates(side, dataset, acked, lastSent);
                        break;
                    case ChangesMode::MostRecent:
                        if (generation > side.info.acked)
                            changes.changes = ChangesBetweenStates(side, dataset, acked, lastSent,
                                                                   std::pair(side.SentAt(generation - 1), lastSent));
                        break;
                    case ChangesMode::Neither: break;
                }
            }
            any = any || !changes.changes.empty();
            message.datasets.push_back(std::move(changes));
        }
        sentState = mode == ChangesMode::Both || mode == ChangesMode::New ? now : lastSent;
    }
    for (size_t i = 0; i < side.info.datasets.size() && !side.baseFromStates; ++i) {
        const ReplicaDataset& dataset = side.info.datasets[i];
        const int index = static_cast<int>(i);
        // The base is first seen as digests alone; only the rows that differ from it are then held whole.
        std::unordered_map<String, BaseDigest> digests;
        side.store->VisitBase(side.info.guid, index, [&](const String& globalId, const BaseEntry& entry) {
            if (mode != ChangesMode::MostRecent || (entry.sentIn == generation && generation > side.info.acked))
                digests.emplace(globalId, BaseDigest{DigestOf(entry.acked), DigestOf(entry.sent)});
        });
        // The rows as they are now, of those that differ from what the base holds of them.
        std::unordered_map<String, std::optional<String>> current;
        GlobalIds candidates;
        if (!again && mode != ChangesMode::Neither && dataset.HoldsRows()) {
            side.Visit(dataset, [&](const String& globalId, ObjectId, String packed) {
                const auto found = digests.find(globalId);
                const Digest now = DigestOf(packed);
                if (found != digests.end()) {
                    found->second.seen = true;
                    if (found->second.acked == now && found->second.sent == now)
                        return;
                }
                candidates.insert(globalId);
                current.emplace(globalId, std::move(packed));
            });
            for (const auto& [globalId, digest] : digests) {
                if (!digest.seen && (digest.acked != Digest{} || digest.sent != Digest{})) {
                    candidates.insert(globalId);
                    current.emplace(globalId, std::nullopt);
                }
            }
        } else if (again) {
            for (const auto& [globalId, digest] : digests) {
                if (digest.acked != digest.sent)
                    candidates.insert(globalId);
            }
        }
        digests.clear();
        const MergeBase base = side.store->Base(side.info.guid, index, &candidates);
        std::vector<String> globalIds(candidates.begin(), candidates.end());
        std::ranges::sort(globalIds);
        const auto fromBase = [&](const String& globalId, bool acked) -> const String* {
            const auto found = base.find(globalId);
            if (found == base.end())
                return nullptr;
            const std::optional<String>& text = acked ? found->second.acked : found->second.sent;
            return text ? &*text : nullptr;
        };
        const auto now = [&](const String& globalId) -> const String* {
            const auto found = current.find(globalId);
            return found == current.end() || !found->second ? nullptr : &*found->second;
        };
        MessageDataset changes{.name = PlainName(dataset.name)};
        switch (mode) {
            case ChangesMode::Both:
                changes.changes = Difference(
                    dataset, [&](const String& id) { return fromBase(id, true); }, now, globalIds);
                break;
            case ChangesMode::New:
                changes.changes = Difference(
                    dataset, [&](const String& id) { return fromBase(id, false); }, now, globalIds);
                break;
            case ChangesMode::Unacknowledged:
            case ChangesMode::MostRecent:
                changes.changes = Difference(
                    dataset, [&](const String& id) { return fromBase(id, true); },
                    [&](const String& id) { return fromBase(id, false); }, globalIds);
                break;
            case ChangesMode::Neither: break;
        }
        any = any || !changes.changes.empty();
        message.datasets.push_back(std::move(changes));
        if (mode == ChangesMode::Both || mode == ChangesMode::New) {
            std::vector<std::pair<String, BaseEntry>> sent;
            for (const String& globalId : globalIds) {
                const auto found = base.find(globalId);
                BaseEntry entry = found == base.end() ? BaseEntry{} : found->second;
                std::optional<String>& packed = current[globalId];
                if (entry.sent == packed)
                    continue;
                entry.sent = std::move(packed);
                entry.sentIn = generation;
                sent.emplace_back(globalId, std::move(entry));
            }
            side.store->PutBase(side.info.guid, index, sent);
        }
    }
    side.info.sent = generation;
    if (message.switchSender)
        side.info.sender = false;
    side.store->Save(side.info);
    side.store->NoteGeneration(side.info.guid, generation, "sent", sentState);
    WriteReplicaMessage(message, path);
    try {
        InjectedFault::Check(DataOperation::Write);
        side.store->Commit();
    } catch (...) {
        // A message whose generation is not recorded as sent goes: the next one sends its changes.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(String(path)), ignored);
        throw;
    }
    return any;
}

void ExportAcknowledgement(Workspace& workspace, StringView replica, StringView path) {
    const Side side = OpenSide(workspace, replica);
    WriteReplicaMessage({.kind = "Acknowledgement",
                         .replica = side.info.name,
                         .guid = side.info.guid,
                         .sender = SideName(side.info.role),
                         .target = SideName(1 - side.info.role),
                         .first = side.info.received,
                         .last = side.info.received},
                        path);
}

namespace {

String FieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::SmallInteger: return "SHORT";
        case FieldType::Integer: return "LONG";
        case FieldType::BigInteger: return "BIGINTEGER";
        case FieldType::Single: return "FLOAT";
        case FieldType::Double: return "DOUBLE";
        case FieldType::Text: return "TEXT";
        case FieldType::Date: return "DATE";
        case FieldType::Blob: return "BLOB";
        case FieldType::Guid: return "GUID";
        case FieldType::GlobalId: return "GLOBALID";
        case FieldType::Xml: return "XML";
        default: return "OTHER";
    }
}

std::vector<SchemaDataset> SchemaOf(const Side& side) {
    std::vector<SchemaDataset> schema;
    for (const ReplicaDataset& dataset : side.info.datasets) {
        const TablePtr table = side.Table(dataset);
        SchemaDataset& described = schema.emplace_back(SchemaDataset{.name = PlainName(dataset.name)});
        if (table->Schema().HasShapes())
            described.shapeType = String(WkbTypeName(WkbTypeOf(table->ShapeType(), false)));
        // Both sides have the GlobalIDs that rows are known by, whichever of them keeps them itself.
        for (const Field& field : table->GetFields()) {
            if (field.IsAttribute() && field.type != FieldType::GlobalId)
                described.fields.push_back({field.name, FieldTypeName(field.type), field.length});
        }
    }
    return schema;
}

}  // namespace

void ExportReplicaSchema(Workspace& workspace, StringView replica, StringView path) {
    const Side side = OpenSide(workspace, replica);
    WriteReplicaMessage({.kind = "Schema",
                         .replica = side.info.name,
                         .guid = side.info.guid,
                         .first = side.info.sent,
                         .last = side.info.sent,
                         .schema = SchemaOf(side)},
                        path);
}

void CompareReplicaSchema(Workspace& workspace, StringView schemaPath, StringView changesPath) {
    const ReplicaMessage other = ReadReplicaMessage(schemaPath);
    if (other.kind != "Schema")
        throw Error(
            Format("{} is no replica schema. Export Replica Schema writes one of the other side of the replica.",
                   schemaPath),
            E_INVALIDARG);
    const Side side = OpenSide(workspace, other.guid);
    ReplicaMessage changes{.kind = "SchemaChanges", .replica = side.info.name, .guid = side.info.guid};
    for (const SchemaDataset& here : SchemaOf(side)) {
        const auto there = std::ranges::find_if(
            other.schema, [&](const SchemaDataset& each) { return EqualsNoCase(each.name, here.name); });
        if (there == other.schema.end())
            continue;
        SchemaDataset missing{.name = here.name};
        for (const SchemaField& field : there->fields) {
            if (std::ranges::none_of(here.fields,
                                     [&](const SchemaField& own) { return EqualsNoCase(own.name, field.name); }))
                missing.fields.push_back(field);
        }
        if (!missing.fields.empty())
            changes.schema.push_back(std::move(missing));
    }
    WriteReplicaMessage(changes, changesPath);
}

void ImportReplicaSchema(Workspace& workspace, StringView changesPath) {
    const ReplicaMessage changes = ReadReplicaMessage(changesPath);
    if (changes.kind != "SchemaChanges")
        throw Error(
            Format("{} holds no replica schema changes. Compare Replica Schema writes them from the replica schema "
                   "of the other side.",
                   changesPath),
            E_INVALIDARG);
    Side side = OpenSide(workspace, changes.guid);
    static const std::map<String, FieldType> types{
        {"SHORT", FieldType::SmallInteger}, {"LONG", FieldType::Integer},  {"BIGINTEGER", FieldType::BigInteger},
        {"FLOAT", FieldType::Single},       {"DOUBLE", FieldType::Double}, {"TEXT", FieldType::Text},
        {"DATE", FieldType::Date},          {"BLOB", FieldType::Blob},     {"GUID", FieldType::Guid}};
    // Every dataset and field is checked before the first field is added, so that a file that does not fit
    // changes nothing.
    std::vector<std::pair<TablePtr, Fields>> additions;
    for (const SchemaDataset& dataset : changes.schema) {
        const auto own = std::ranges::find_if(side.info.datasets, [&](const ReplicaDataset& each) {
            return EqualsNoCase(PlainName(each.name), dataset.name);
        });
        if (own == side.info.datasets.end())
            throw Error(Format("The replica {} has no dataset {}.", side.info.name, dataset.name), E_INVALIDARG);
        const TablePtr table = side.Table(*own);
        const FieldChecker checker(table->Format());
        Fields& fields = additions.emplace_back(table, Fields{}).second;
        for (const SchemaField& field : dataset.fields) {
            const auto type = types.find(field.type);
            if (type == types.end())
                throw Error(Format("A field of the type {} cannot be added.", field.type), E_INVALIDARG);
            if (table->GetFields().Find(field.name) || fields.Find(field.name))
                throw Error(Format("The dataset {} has a field {} already.", dataset.name, field.name),
                            E_ALREADY_EXISTS);
            if (checker.ValidFieldName(field.name) != field.name)
                throw Error(Format("A field of {} cannot be named \"{}\".", dataset.name, field.name), E_INVALIDARG);
            fields.push_back(Field{.name = field.name, .type = type->second, .length = field.length});
        }
    }
    for (const auto& [table, fields] : additions) {
        AutoEditSession session(table);
        for (const Field& field : fields)
            session.AddField(field);
        session.Finish();
        session.Commit();
    }
}

std::pair<String, bool> ReadMessageHeader(StringView path) {
    const ReplicaMessage message = ReadReplicaMessage(path);
    return {message.replica, message.kind == "DataChanges"};
}

namespace {

/// The receiver's plan for one dataset of a message.
/// By the receiver's names of the datasets: the GlobalIDs of the rows that a message inserts.
using MessageInserts = std::map<String, GlobalIds, LessNoCase>;

Planned PlanDataset(const Side& side, int index, const TablePtr& table, const MessageDataset& changes,
                    ConflictPolicy policy, bool byAttribute, const MessageInserts& inserting) {
    const ReplicaDataset& dataset = side.info.datasets[index];
    RowIdentities identities(*side.workspace);
    const FieldMap fields(*table, dataset, &identities);
    const auto inserted = [&](const String& origin, const String& globalId) {
        const auto found = inserting.find(origin);
        return found != inserting.end() && found->second.contains(globalId);
    };
    // Only the rows that the message names are read whole.
    GlobalIds named;
    for (const MessageChange& change : changes.changes)
        named.insert(change.globalId);
    const SideRows rows = side.Read(dataset, named);
    const MergeBase base =
        side.baseFromStates ? BaseAtState(side, dataset, named, rows) : side.store->Base(side.info.guid, index, &named);
    Planned plan;
    const Fields& schema = table->GetFields();
    // A value of the message, as the field at `i` of the dataset takes it. A key of an object ID gets this side's id
    // of the row that it names, or that of the row that the message inserts with that GlobalID, once it is in;
    // without either it names none.
    const auto decode = [&](size_t i, std::optional<String>& value, std::optional<size_t> insert,
                            ObjectId oid) -> Variant {
        const int position = fields.positions[i];
        const String* origin = fields.originOf[i];
        if (!origin || !value)
            return DecodeValue(schema[position], value);
        if (const std::optional<ObjectId> id = identities.IdOf(*origin, *value))
            return *id;
        if (inserted(*origin, *value))
            plan.deferred.push_back(
                {.insert = insert, .oid = oid, .field = position, .origin = *origin, .globalId = *value});
        else
            value.reset();
        return {};
    };
    for (const MessageChange& change : changes.changes) {
        std::vector<std::pair<size_t, std::optional<String>>> given;
        for (const MessageField& field : change.fields) {
            const auto at = std::ranges::find_if(dataset.fields,
                                                 [&](const String& name) { return EqualsNoCase(name, field.name); });
            if (at == dataset.fields.end())
                throw Error(Format("The replica {} has no field {} in {}.", side.info.name, field.name, changes.name),
                            E_INVALIDARG);
            std::optional<String> value = field.value;
            // A key that names a row which this side does not hold names none here.
            if (const String* origin = fields.originOf[at - dataset.fields.begin()];
                origin && value && !identities.IdOf(*origin, *value) && !inserted(*origin, *value))
                value.reset();
            given.emplace_back(at - dataset.fields.begin(), std::move(value));
        }
        const auto found = rows.find(change.globalId);
        const SideRow* row = found == rows.end() ? nullptr : &found->second;
        const Encoded here = row ? Unpack(row->packed) : Encoded();
        const auto entry = base.find(change.globalId);
        const std::optional<Encoded> acked = entry != base.end() && entry->second.acked
                                                 ? std::optional<Encoded>(Unpack(*entry->second.acked))
                                                 : std::nullopt;
        // What the receiver changed since the base, field by field.
        std::vector<bool> changedHere(dataset.fields.size(), false);
        bool anyHere = false;
        if (row && acked) {
            for (size_t i = 0; i < changedHere.size(); ++i)
                anyHere |= changedHere[i] = !SameValue(dataset.fields[i] == c_shapeField, here[i], (*acked)[i]);
        } else {
            anyHere = static_cast<bool>(row) != static_cast<bool>(acked);
        }
        // The outcome, as the base will hold it.
        Encoded outcome = row ? here : acked.value_or(Encoded(dataset.fields.size()));
        bool conflict = false;
        std::vector<size_t> apply;
        const bool noting = policy == ConflictPolicy::Manual;
        if (change.kind == ChangeKind::Delete) {
            conflict = row && anyHere;
            if (row && (!conflict || policy == ConflictPolicy::FavourImported))
                plan.deletes.push_back(row->oid);
            plan.conflicts += conflict;
            if (conflict && noting)
                plan.noted.push_back(
                    {.dataset = index, .oid = row->oid, .globalId = change.globalId, .kind = "delete-update"});
            const bool deleted = row && (!conflict || policy == ConflictPolicy::FavourImported);
            // The row leaves the base whether it is gone here or the receiver keeps it against the deletion:
            // then the other side learns of it as an insert.
            if (deleted || !row || acked)
                plan.base.push_back({change.globalId, {}});
            continue;
        }
        // What the sender holds: the shared base with the sender's changes.
        Encoded incoming = acked ? *acked : outcome;
        for (const auto& [i, value] : given)
            incoming[i] = value;
        if (!row) {
            // A row that is new here, or that the receiver deleted while the other side changed it.
            conflict = change.kind == ChangeKind::Update && acked.has_value();
            plan.conflicts += conflict;
            if (conflict && noting)
                plan.noted.push_back({.dataset = index, .globalId = change.globalId, .kind = "update-delete"});
            if (change.kind == ChangeKind::Update && !acked)
                continue;
            if (conflict && policy != ConflictPolicy::FavourImported) {
                plan.base.push_back({change.globalId, {Pack(incoming), Pack(incoming)}});
                continue;
            }
            Row inserted{.values = std::vector<Variant>(schema.size())};
            for (size_t i = 0; i < dataset.fields.size(); ++i) {
                if (fields.positions[i] < 0)
                    inserted.shape = incoming[i] ? [&] {
                        Geometry shape;
                        ReadWkb(FromHex(*incoming[i]), shape);
                        return shape;
                    }()
                                                 : Geometry();
                else
                    inserted[fields.positions[i]] = decode(i, incoming[i], plan.inserts.size(), -1);
            }
            inserted[fields.globalId] = change.globalId;
            plan.inserts.push_back(std::move(inserted));
            plan.insertedGlobalIds.push_back(change.globalId);
            plan.base.push_back({change.globalId, {Pack(incoming), Pack(incoming)}});
            continue;
        }
        StringArray clashing;
        for (const auto& [i, value] : given) {
            if (SameValue(dataset.fields[i] == c_shapeField, here[i], value))
                continue;
            const bool clash = byAttribute ? changedHere[i] : anyHere;
            conflict |= clash;
            if (clash)
                clashing.push_back(dataset.fields[i]);
            if (!clash || policy == ConflictPolicy::FavourImported) {
                apply.push_back(i);
                outcome[i] = value;
            }
        }
        plan.conflicts += conflict;
        if (conflict && noting)
            plan.noted.push_back({.dataset = index,
                                  .oid = row->oid,
                                  .globalId = change.globalId,
                                  .kind = "update-update",
                                  .fields = std::move(clashing)});
        if (!apply.empty()) {
            Row updated{.oid = row->oid, .values = std::vector<Variant>(schema.size())};
            std::vector<int> positions;
            bool withShape = false;
            for (const size_t i : apply) {
                if (fields.positions[i] < 0) {
                    withShape = true;
                    if (outcome[i])
                        ReadWkb(FromHex(*outcome[i]), updated.shape);
                } else {
                    updated[fields.positions[i]] = decode(i, outcome[i], std::nullopt, row->oid);
                    positions.push_back(fields.positions[i]);
                }
            }
            plan.updates.emplace_back(std::move(updated), std::move(positions));
            plan.updateShapes.push_back(withShape);
        }
        // The base takes what the other side holds, so that what the receiver kept travels back as its change.
        BaseEntry next{.acked = Pack(incoming), .sent = Pack(incoming)};
        // The receiver's own changes of the row that are on their way to the other side, unacknowledged, are what
        // the other side holds once it has applied them: the acknowledgement makes the base hold both sides' changes,
        // so that neither counts as a change again, as after a Synchronize Changes in both directions.
        if (acked && entry->second.sent && entry->second.sent != entry->second.acked) {
            const Encoded ours = Unpack(*entry->second.sent);
            Encoded merged = incoming;
            for (size_t i = 0; i < merged.size() && i < ours.size() && i < acked->size(); ++i) {
                if (!SameValue(dataset.fields[i] == c_shapeField, ours[i], (*acked)[i]) &&
                    std::ranges::find(apply, i) == apply.end())
                    merged[i] = ours[i];
            }
            next.sent = Pack(merged);
            next.sentIn = entry->second.sentIn;
        }
        plan.base.emplace_back(change.globalId, std::move(next));
    }
    return plan;
}

/// A message whose changes are read and decided, and not yet written.
struct PendingImport {
    Side side;
    ReplicaMessage message;
    std::vector<std::pair<TablePtr, Planned>> planned;
    std::vector<int> indexes;
    ImportOutcome outcome;
};

/// Reads what the message changes on this side and decides each change; writes nothing.
PendingImport PlanImport(Side side, ReplicaMessage message, ConflictPolicy policy, bool byAttribute) {
    PendingImport pending{.side = std::move(side), .message = std::move(message)};
    const ReplicaInfo& info = pending.side.info;
    const ReplicaMessage& incoming = pending.message;
    pending.outcome.replica = info.name;
    pending.outcome.first = incoming.first;
    pending.outcome.last = incoming.last;
    if (incoming.kind != "DataChanges" && incoming.kind != "Acknowledgement")
        throw Error(Format("A {} message cannot be imported as data changes.", incoming.kind), E_INVALIDARG);
    RequireFromPartner(incoming, info, pending.side.workspace->Path());
    if (incoming.kind == "Acknowledgement") {
        // What the partner received, it received of what this side sent.
        if (incoming.last > info.sent)
            throw Error(msg::AcknowledgesUnsent(incoming.last, info.name, info.sent), E_INVALIDARG);
        pending.outcome.acknowledgement = true;
        return pending;
    }
    // Such a parent sends alone, and its merge base moves only with what it sends.
    if (pending.side.baseFromStates && !info.checkOut)
        throw Error(Format("The replica {} sends its changes from {} and takes none there.", info.name,
                           pending.side.workspace->Path()),
                    E_FAIL);
    if (incoming.first > info.received + 1) {
        const String missing =
            incoming.first == info.received + 2
                ? Format("the generation {} is missing before it.", info.received + 1)
                : Format("the generations {} to {} are missing before it.", info.received + 1, incoming.first - 1);
        const String before = info.received == 0
                                  ? String("this side has received none yet, and ")
                                  : Format("{} was the last one that this side received, and ", info.received);
        throw Error(msg::GenerationsMissing(incoming.first, incoming.last, info.name, before + missing), E_FAIL);
    }
    if (incoming.last <= info.received) {
        pending.outcome.alreadyReceived = true;
        return pending;
    }
    const auto ownDataset = [&](const MessageDataset& dataset) {
        const auto own = std::ranges::find_if(info.datasets, [&](const ReplicaDataset& each) {
            return EqualsNoCase(PlainName(each.name), dataset.name);
        });
        if (own == info.datasets.end())
            throw Error(Format("The replica {} has no dataset {}.", info.name, dataset.name), E_INVALIDARG);
        return own;
    };
    MessageInserts inserting;
    for (const MessageDataset& dataset : pending.message.datasets) {
        GlobalIds& globalIds = inserting[ownDataset(dataset)->name];
        for (const MessageChange& change : dataset.changes) {
            if (change.kind != ChangeKind::Delete)
                globalIds.insert(change.globalId);
        }
    }
    for (const MessageDataset& dataset : pending.message.datasets) {
        const auto own = ownDataset(dataset);
        const int index = static_cast<int>(own - info.datasets.begin());
        const TablePtr table = pending.side.Table(*own);
        if (!dataset.changes.empty() && !table->CanEdit())
            throw Error(table->NotEditableMessage(), E_ACCESSDENIED);
        pending.planned.emplace_back(table,
                                     PlanDataset(pending.side, index, table, dataset, policy, byAttribute, inserting));
        pending.indexes.push_back(index);
        pending.outcome.applied += static_cast<int64_t>(pending.planned.back().second.inserts.size() +
                                                        pending.planned.back().second.updates.size() +
                                                        pending.planned.back().second.deletes.size());
        pending.outcome.conflicts += pending.planned.back().second.conflicts;
    }
    return pending;
}

/// Writes the edits of all the imports, which either all commit or none does, and then their records; where a side's
/// records are in the database of its edits, they commit in one transaction. `beforeCommit` writes more in that
/// transaction once the edits are done.
void CommitImports(std::vector<PendingImport*> imports, const std::function<void()>& beforeCommit = {}) {
    // A workspace that joins commits takes the edits and the records that it keeps beside them in one step.
    std::vector<std::unique_ptr<JoinedCommits>> joined;
    for (PendingImport* pending : imports)
        joined.push_back(std::make_unique<JoinedCommits>(pending->side.workspace.get()));
    for (size_t i = 0; i < imports.size(); ++i) {
        PendingImport* pending = imports[i];
        Side& side = pending->side;
        side.store->ShareWithEdits(*side.workspace);
        side.store->PublishWith(*joined[i]);
        if (pending->outcome.acknowledgement) {
            if (pending->message.last >= side.info.sent && side.info.acked < side.info.sent) {
                for (size_t i = 0; i < side.info.datasets.size() && !side.baseFromStates; ++i) {
                    std::vector<std::pair<String, BaseEntry>> acked;
                    side.store->VisitBase(side.info.guid, static_cast<int>(i),
                                          [&](const String& globalId, const BaseEntry& entry) {
                                              if (entry.acked != entry.sent)
                                                  acked.push_back({globalId, {entry.sent, entry.sent, entry.sentIn}});
                                          });
                    side.store->PutBase(side.info.guid, static_cast<int>(i), acked);
                }
                side.info.acked = side.info.sent;
                side.store->NoteGeneration(side.info.guid, pending->message.last, "acknowledged");
            }
            side.store->Save(side.info);
            continue;
        }
        if (pending->message.last <= side.info.received)
            continue;
        for (size_t i = 0; i < pending->planned.size() && !side.baseFromStates; ++i)
            side.store->PutBase(side.info.guid, pending->indexes[i], pending->planned[i].second.base);
        side.info.received = pending->message.last;
        if (pending->message.switchSender)
            side.info.sender = true;
        side.store->Save(side.info);
        side.store->NoteGeneration(side.info.guid, pending->message.last, "received");
        std::vector<ReplicaConflict> noted;
        for (const auto& [table, plan] : pending->planned)
            noted.insert(noted.end(), plan.noted.begin(), plan.noted.end());
        if (!noted.empty())
            side.store->NoteConflicts(side.info.guid, noted);
    }
    std::vector<AutoEditSession> sessions;
    struct Written {
        PendingImport* import;
        Planned* plan;
        const String* dataset;
        std::vector<ObjectId> inserted;
    };
    std::vector<Written> written;
    for (PendingImport* pending : imports) {
        for (size_t i = 0; i < pending->planned.size(); ++i) {
            auto& [table, plan] = pending->planned[i];
            if (plan.inserts.empty() && plan.updates.empty() && plan.deletes.empty())
                continue;
            AutoEditSession& session = sessions.emplace_back(table);
            Written& done = written.emplace_back(
                Written{pending, &plan, &pending->side.info.datasets[static_cast<size_t>(pending->indexes[i])].name});
            session.KeepGlobalIds();
            for (const ObjectId oid : plan.deletes)
                session.Delete(oid);
            for (size_t j = 0; j < plan.updates.size(); ++j)
                session.Update(plan.updates[j].first, plan.updates[j].second, plan.updateShapes[j]);
            for (Row& row : plan.inserts)
                done.inserted.push_back(session.Insert(std::move(row)));
        }
    }
    // Keys that name rows which the imports inserted get their ids.
    for (size_t i = 0; i < written.size(); ++i) {
        for (const DeferredKey& key : written[i].plan->deferred) {
            std::optional<ObjectId> named;
            for (const Written& other : written) {
                if (other.import != written[i].import || !EqualsNoCase(*other.dataset, key.origin))
                    continue;
                for (size_t j = 0; j < other.inserted.size() && !named; ++j) {
                    if (other.plan->insertedGlobalIds[j] == key.globalId)
                        named = other.inserted[j];
                }
            }
            if (named)
                sessions[i].SetValue(key.insert ? written[i].inserted[*key.insert] : key.oid, key.field, *named);
        }
    }
    // An edit finishes before those of the tables into which its classes follow its deletions, which join them.
    std::vector<size_t> order;
    {
        std::vector<StringArray> followed(sessions.size());
        for (size_t i = 0; i < sessions.size(); ++i) {
            Table& table = sessions[i].GetTable();
            if (auto* classes = table.GetWorkspace()->Offers<RelationshipClasses>())
                followed[i] = classes->TablesFollowedFrom(table.Name());
        }
        const auto own = [](StringView name) { return name.substr(name.rfind('/') + 1); };
        const auto follows = [&](size_t from, size_t into) {
            const Table& target = sessions[into].GetTable();
            return from != into && sessions[from].GetTable().GetWorkspace() == target.GetWorkspace() &&
                   std::ranges::any_of(followed[from],
                                       [&](const String& name) { return EqualsNoCase(own(name), own(target.Name())); });
        };
        order = PrecedenceOrder(sessions.size(), follows);
    }
    for (const size_t i : order)
        sessions[i].Finish();
    for (AutoEditSession& session : sessions)
        session.Commit();
    if (beforeCommit)
        beforeCommit();
    for (PendingImport* pending : imports) {
        InjectedFault::Check(DataOperation::Write);
        pending->side.store->Commit();
    }
    for (const std::unique_ptr<JoinedCommits>& each : joined)
        each->Publish();
}

}  // namespace

ImportOutcome ImportMessage(Workspace& workspace, StringView path, ConflictPolicy policy, bool byAttribute) {
    // A message that cannot be read is an input that is not valid, whatever else may fail later.
    ReplicaMessage message = [&] {
        try {
            return ReadReplicaMessage(path);
        } catch (const Error& error) {
            if (error.IsCancellation() || error.GetMessage().id != 0)
                throw;
            throw Error(msg::InvalidInput(error.what()), error.Status());
        }
    }();
    const std::vector<ReplicaInfo> replicas = ListReplicas(workspace);
    if (std::ranges::none_of(replicas, [&](const ReplicaInfo& each) { return EqualsNoCase(each.guid, message.guid); }))
        throw Error(msg::ForeignMessage(message.replica), E_FAIL);
    Side side = OpenSide(workspace, message.guid);
    PendingImport pending = PlanImport(std::move(side), std::move(message), policy, byAttribute);
    CommitImports({&pending});
    return pending.outcome;
}

namespace {

/// A file for a message in passing, removed with the object.
struct PassingFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kessaline-replica-" + Guid::Create().Text() + ".xml");
    ~PassingFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

/// Writes the changes of a side into a message in passing; connected, either side of a two-way replica may send.
void ExportPassing(Workspace& workspace, const String& guid, const PassingFile& file) {
    Side sender = OpenSide(workspace, guid);
    if (sender.info.kind == ReplicaKind::TwoWay && !sender.info.sender) {
        sender.info.sender = true;
        sender.store->Save(sender.info);
        sender.store->Commit();
    }
    ExportDataChanges(workspace, guid, file.path.string(), ChangesMode::Both, false);
}

/// Has the receiver acknowledge what it received of the sender's changes.
void PassAcknowledgement(Workspace& receiver, Workspace& sender, const String& guid) {
    const PassingFile acknowledgement;
    ExportAcknowledgement(receiver, guid, acknowledgement.path.string());
    ImportMessage(sender, acknowledgement.path.string(), ConflictPolicy::Manual, false);
}

}  // namespace

int64_t Synchronize(Workspace& first, Workspace& second, StringView replica, int direction, ConflictPolicy policy,
                    bool byAttribute) {
    const ReplicaInfo one = OpenSide(first, replica).info;
    const String guid = one.guid;
    const ReplicaInfo two = OpenSide(second, guid).info;
    const bool firstSends = direction != 2 && MaySend({.role = one.role, .kind = one.kind, .sender = true});
    const bool secondSends = direction != 1 && MaySend({.role = 1 - one.role, .kind = one.kind, .sender = true});
    // Sending moves the sender's records on, so a receiver that could not take the changes must be found first.
    if (secondSends)
        RequireEditable(OpenSide(first, guid));
    if (firstSends)
        RequireEditable(OpenSide(second, guid));
    // Each side commits on its own, and acknowledges afterwards: a run that stopped in between left a side that
    // received all that the other sent, which the other learns now, so that it sends none of it again.
    if (one.acked < one.sent && two.received >= one.sent)
        PassAcknowledgement(second, first, guid);
    if (two.acked < two.sent && one.received >= two.sent)
        PassAcknowledgement(first, second, guid);
    const PassingFile fromFirst, fromSecond;
    if (firstSends)
        ExportPassing(first, guid, fromFirst);
    if (secondSends)
        ExportPassing(second, guid, fromSecond);
    // Both sides' changes are read and decided before either is written, and both are written together: where both
    // changed a row, the first keeps its values (or, with FavourImported, takes the second's) and the second takes
    // what the first keeps. In one direction, a manual receiver keeps its own and notes the conflict.
    const bool manual = policy == ConflictPolicy::Manual && direction != 3;
    const ConflictPolicy atFirst = policy == ConflictPolicy::FavourImported ? policy
                                   : manual                                 ? ConflictPolicy::Manual
                                                                            : ConflictPolicy::FavourDatabase;
    const ConflictPolicy atSecond = policy == ConflictPolicy::FavourImported ? ConflictPolicy::FavourDatabase
                                    : manual                                 ? ConflictPolicy::Manual
                                                                             : ConflictPolicy::FavourImported;
    std::optional<PendingImport> intoFirst, intoSecond;
    if (secondSends)
        intoFirst =
            PlanImport(OpenSide(first, guid), ReadReplicaMessage(fromSecond.path.string()), atFirst, byAttribute);
    if (firstSends)
        intoSecond =
            PlanImport(OpenSide(second, guid), ReadReplicaMessage(fromFirst.path.string()), atSecond, byAttribute);
    std::vector<PendingImport*> imports;
    for (std::optional<PendingImport>* pending : {&intoFirst, &intoSecond}) {
        if (*pending)
            imports.push_back(&**pending);
    }
    // Each side opened its store for the plan; the sessions that read for it are over.
    CommitImports(imports);
    const int64_t conflicts =
        std::max(intoFirst ? intoFirst->outcome.conflicts : 0, intoSecond ? intoSecond->outcome.conflicts : 0);
    if (firstSends)
        PassAcknowledgement(second, first, guid);
    if (secondSends)
        PassAcknowledgement(first, second, guid);
    return conflicts;
}

std::optional<ReplicaInfo> FindCheckOut(Workspace& child, Workspace& parent) {
    Versions* versions = parent.Offers<Versions>();
    if (!versions)
        return std::nullopt;
    for (ReplicaInfo& replica : ListReplicas(child)) {
        if (replica.checkOut && !replica.IsParent() && versions->FindVersion(replica.name))
            return std::move(replica);
    }
    return std::nullopt;
}

namespace {

/// A check-out whose parent has taken its edits back, and whose parent's record waits for the child's to go.
bool HasEnded(const ReplicaInfo& parentRecord) {
    return parentRecord.checkOut && parentRecord.version.empty();
}

/// The check-outs that the parent keeps a record of, once taken back, whose child's record has gone.
StringArray LeftRecordsOf(Workspace& parent, Workspace& child) {
    StringArray guids;
    for (const ReplicaInfo& each : ListReplicas(parent)) {
        std::error_code unknown;
        if (each.IsParent() && HasEnded(each) && std::filesystem::equivalent(each.partner, child.Path(), unknown))
            guids.push_back(each.guid);
    }
    return guids;
}

/// Ends the check-out on both sides: the child's record goes first, for the parent's shows a run that stopped in
/// between what is left to do.
void EndCheckOut(Workspace& parent, Workspace* child, const String& guid) {
    if (child) {
        const std::unique_ptr<ReplicaStore> own = RequireStore(*child);
        own->Remove(guid);
        InjectedFault::Check(DataOperation::Write);
        own->Commit();
    }
    const std::unique_ptr<ReplicaStore> store = RequireStore(parent);
    store->Remove(guid);
    InjectedFault::Check(DataOperation::Write);
    store->Commit();
}

/// Reconciles the check-out's version with its parent version and posts it, in the transaction of the import.
/// Returns the number of conflicts, which the check-out's edits win.
int64_t ReconcileCheckOut(Versions& versions, const String& versionName) {
    const std::optional<VersionInfo> version = versions.FindVersion(versionName);
    if (!version || !version->parentId)
        return 0;
    for (const VersionInfo& each : versions.ListVersions()) {
        if (each.id == *version->parentId)
            return versions
                .Reconcile(version->QualifiedName(), each.QualifiedName(), {.favourEditVersion = true, .post = true})
                .conflicts;
    }
    return 0;
}

}  // namespace

bool HasCheckOut(Workspace& child, Workspace& parent) {
    return FindCheckOut(child, parent) || !LeftRecordsOf(parent, child).empty();
}

int64_t CheckIn(Workspace& parent, Workspace* child, StringView deltaPath, bool reconcile) {
    const PassingFile passing;
    String path(deltaPath);
    if (child) {
        const std::optional<ReplicaInfo> replica = FindCheckOut(*child, parent);
        if (!replica) {
            // A run that stopped after the child's record went leaves the parent's, which ends here.
            const StringArray left = LeftRecordsOf(parent, *child);
            if (left.empty())
                throw Error(msg::NoCheckOut(child->Path(), parent.Path()), E_FAIL);
            for (const String& guid : left)
                EndCheckOut(parent, nullptr, guid);
            return 0;
        }
        const std::vector<ReplicaInfo> known = ListReplicas(parent);
        const auto parentRecord =
            std::ranges::find_if(known, [&](const ReplicaInfo& each) { return each.guid == replica->guid; });
        if (parentRecord != known.end() && HasEnded(*parentRecord)) {
            EndCheckOut(parent, child, replica->guid);
            return 0;
        }
        // Exporting moves the child's records on, so a parent that could not take the changes must be found first.
        RequireEditable(OpenSide(parent, replica->guid));
        ExportDataChanges(*child, replica->guid, passing.path.string(), ChangesMode::Both, false);
        path = passing.path.string();
    }
    const ReplicaMessage message = ReadReplicaMessage(path);
    // A delta outlives its check-out, which the parent forgets once it is checked in.
    if (!child && std::ranges::none_of(ListReplicas(parent),
                                       [&](const ReplicaInfo& each) { return EqualsNoCase(each.guid, message.guid); }))
        throw Error(Format("{} holds no check-out {} that this delta could be checked in to: it has been checked in "
                           "already, or was made from another geodatabase.",
                           parent.Path(), message.replica),
                    E_FAIL);
    Side side = OpenSide(parent, message.guid);
    if (!side.info.checkOut)
        throw Error(Format("The replica {} is no check-out.", side.info.name), E_INVALIDARG);
    if (HasEnded(side.info))
        throw Error(Format("The check-out {} has been checked in already.", side.info.name), E_FAIL);
    PendingImport pending = PlanImport(std::move(side), message, ConflictPolicy::FavourImported, false);
    Side& applied = pending.side;
    const String version = applied.info.version;
    // The edits, the reconcile and post, and the end of the check-out in the parent are one transaction: a run that
    // fails before it commits leaves the parent as it was, and its child's message can be checked in again.
    int64_t conflicts = 0;
    CommitImports({&pending}, [&] {
        if (reconcile)
            conflicts = ReconcileCheckOut(applied.ParentVersions(), version);
        if (child) {
            // The record stays, without its version, until the child's has gone.
            ReplicaInfo ended = applied.info;
            ended.version.clear();
            applied.store->Save(ended);
        } else {
            applied.store->Remove(applied.info.guid);
        }
    });
    if (child)
        EndCheckOut(parent, child, applied.info.guid);
    return conflicts;
}

void CreateReplicaFootprints(Workspace& workspace, StringView outputPath) {
    const std::vector<ReplicaInfo> replicas = ListReplicas(workspace);
    TableSchema schema{.geometry = {.type = GeometryType::Polygon}};
    schema.fields.push_back(Field{.name = "name", .type = FieldType::Text, .length = 64});
    schema.fields.push_back(Field{.name = "kind", .type = FieldType::Integer});
    schema.fields.push_back(Field{.name = "role", .type = FieldType::Integer});
    schema.fields.push_back(Field{.name = "partner", .type = FieldType::Text, .length = 255});
    // A replica's area is kept in the coordinates of its datasets, which the first of them with shapes gives; the
    // footprints are in those of the first replica that has such a dataset.
    std::vector<std::vector<TablePtr>> shaped(replicas.size());
    std::optional<SpatialReference> reference;
    for (size_t i = 0; i < replicas.size(); ++i) {
        for (const ReplicaDataset& dataset : replicas[i].datasets) {
            if (TablePtr table = workspace.OpenTable(dataset.name); table->Schema().HasShapes())
                shaped[i].push_back(std::move(table));
        }
        if (!reference && !shaped[i].empty())
            reference = shaped[i].front()->GetSpatialReference();
    }
    if (reference)
        schema.geometry.spatialReference = *reference;
    TableWriter writer(outputPath, schema);
    for (size_t i = 0; i < replicas.size(); ++i) {
        const ReplicaInfo& replica = replicas[i];
        Row row = writer.NewRow();
        const auto put = [&](int field, Variant value) {
            if (const std::optional<int> at = writer.PositionOf(field))
                row[*at] = std::move(value);
        };
        put(0, replica.name);
        put(1, replica.KindCode());
        put(2, replica.role);
        put(3, replica.partner);
        if (!replica.geometry.empty()) {
            row.shape = FromWkt(replica.geometry);
        } else if (!shaped[i].empty()) {
            // Without an area, the footprint is the extent of the replica's data.
            WKSEnvelope extent = shaped[i].front()->Extent();
            for (const TablePtr& table : shaped[i])
                extent.Include(Projector(table->GetSpatialReference(), shaped[i].front()->GetSpatialReference())
                                   .Project(table->Extent()));
            row.shape = Geometry::Rectangle(extent);
        }
        if (!shaped[i].empty())
            Projector(shaped[i].front()->GetSpatialReference(), *reference).Project(row.shape);
        writer.Insert(std::move(row));
    }
    writer.Finish();
    writer.Commit();
}

}  // namespace kessaline
