/*
 * Keeps a drawing in memory: tables of named records, blocks of entities, and objects reached
 * through dictionaries, with one handle counter shared by all of them. New records take the next
 * handle, and a handle that an entity brings along is noted so that the counter moves past it.
 * Adding under a name that is already present returns the present record. The constructor sets up
 * the tables and the root dictionary first, because AddObject needs an existing owner dictionary.
 * The visiting functions at the end walk the holders of handles to list them or find the highest.
 * The helpers at the start turn handles into text and back and tie each group code to the kind of
 * value it may hold.
 */
#include "host/data/cad/drawing.h"

#include <charconv>

#include "host/data/cad/dxf.h"
#include "platform/error.h"

namespace kessaline::cad {

// Hexadecimal in upper case without prefix or padding, so 255 becomes "FF" and 0 becomes "0".
String HandleText(Handle handle) {
    char buffer[20];
    // The sixteen digits of a 64-bit value fit the buffer. to_chars writes no terminator, so the
    // text's length comes from the end pointer it returns.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, handle, 16).ptr;
    return ToUpper(StringView(buffer, end - buffer));
}

// Reads "1F", with or without blanks around it, as 31. The whole text must be digits: "0x1F" is
// refused because parsing stops at the x. Empty and overflowing text give none, while "0" gives
// the handle 0, so callers can tell a null handle from a bad one.
std::optional<Handle> ParseHandle(StringView text) {
    text = Trim(text);
    Handle handle = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), handle, 16);
    if (text.empty() || fault != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return handle;
}

// Codes outside the listed ranges, such as 125, have no kind, and TaggedValue::Of refuses them.
std::optional<ValueKind> KindOfCode(int code) {
    const auto in = [code](int first, int last) { return code >= first && code <= last; };
    if (in(0, 9) || code == 100 || code == 102 || code == 999 || in(300, 309) || in(410, 419) || in(430, 439) ||
        in(470, 479) || in(1000, 1003) || code == 1009)
        return ValueKind::Text;
    if (code == 5 || code == 105 || in(320, 369) || in(390, 399) || in(480, 481) || code == 1005)
        return ValueKind::Handle;
    if (in(310, 319) || code == 1004)
        return ValueKind::Binary;
    // A point code stands for all its coordinates in one Point3. Code 10 is a point, while 20 and
    // 30 on their own fall into the real range below.
    if (in(10, 18) || in(110, 112) || code == 210 || in(1010, 1013))
        return ValueKind::Point;
    if (in(19, 59) || in(140, 149) || in(211, 239) || in(460, 469) || in(1014, 1059))
        return ValueKind::Real;
    if (in(60, 99) || in(160, 179) || in(170, 179) || in(270, 299) || in(370, 389) || in(400, 409) || in(420, 429) ||
        in(440, 459) || code == 1060 || code == 1070 || code == 1071)
        return ValueKind::Integer;
    return std::nullopt;
}

// The value must already be of the type its code calls for; nothing is converted. Code 40 with an
// integer 2 throws, since it needs a double. Code 340 takes the text "1F" but throws for "XYZ",
// which is no hexadecimal number.
TaggedValue TaggedValue::Of(int code, std::variant<String, double, int64_t, Point3> value) {
    const auto kind = KindOfCode(code);
    // The lambda runs only when a kind was found, so dereferencing `kind` inside it cannot meet an
    // empty optional.
    const bool fits = kind && [&] {
        switch (*kind) {
            case ValueKind::Text:
            case ValueKind::Binary: return std::holds_alternative<String>(value);
            case ValueKind::Handle:
                return std::holds_alternative<String>(value) && ParseHandle(std::get<String>(value)).has_value();
            case ValueKind::Real: return std::holds_alternative<double>(value);
            case ValueKind::Integer: return std::holds_alternative<int64_t>(value);
            case ValueKind::Point: return std::holds_alternative<Point3>(value);
        }
        return false;
    }();
    if (!fits)
        throw Error(Format("Group code {} cannot hold that kind of value.", code));
    return {code, std::move(value)};
}

// The returned view may point into `data`, so copy it if it has to outlive the entity.
StringView DxfName(const EntityData& data) {
    static constexpr StringView c_names[] = {"LINE",      "POINT",
                                             "CIRCLE",    "ARC",
                                             "ELLIPSE",   "SPLINE",
                                             "TEXT",      "ATTDEF",
                                             "SHAPE",     "TRACE",
                                             "SOLID",     "3DFACE",
                                             "INSERT",    "POLYLINE",
                                             "POLYLINE",  "LWPOLYLINE",
                                             "HATCH",     "DIMENSION",
                                             "LEADER",    "RAY",
                                             "XLINE",     "MTEXT",
                                             "MLINE",     "IMAGE",
                                             "OLE2FRAME", "ACAD_PROXY_ENTITY",
                                             ""};
    // This checks the number of names, not their order. The table is indexed by the variant's
    // alternative, so reordering the alternatives without reordering the names would still compile
    // and name entities wrongly.
    static_assert(std::size(c_names) == std::variant_size_v<EntityData>);
    if (const auto* other = std::get_if<OtherEntity>(&data))
        return other->type;
    // A table is stored as an insert with a non-empty `table` and must be caught here, or the
    // lookup below would name it INSERT.
    if (const auto* insert = std::get_if<Insert>(&data); insert && !insert->table.empty())
        return "ACAD_TABLE";
    return c_names[data.index()];
}

// Ignores case and returns the first match, so an earlier entry hides a later one with the same
// key.
std::optional<Handle> Dictionary::Find(StringView key) const {
    for (const auto& [name, handle] : entries)
        if (EqualsNoCase(name, key))
            return handle;
    return std::nullopt;
}

namespace {

// Returns a pointer into the vector, which is invalid once the vector grows.
template <class Record>
Record* FindNamed(std::vector<Record>& records, StringView name) {
    for (Record& record : records)
        if (EqualsNoCase(record.name, name))
            return &record;
    return nullptr;
}

// A known name, compared without case, returns its record unchanged and uses up no handle. The
// reference lasts only until the next record is added to the same table.
template <class Record>
Record& AddNamed(Drawing& drawing, std::vector<Record>& records, StringView name) {
    if (Record* known = FindNamed(records, name))
        return *known;
    Record& record = records.emplace_back();
    record.name = String(name);
    record.handle = drawing.NewHandle();
    return record;
}

// Handle 0 means none given yet. A handle already present is kept and noted so that NewHandle goes
// past it. The owner is overwritten in both cases.
void GiveHandles(Drawing& drawing, EntityCommon& common, Handle owner) {
    if (common.handle == 0)
        common.handle = drawing.NewHandle();
    else
        drawing.NoteHandle(common.handle);
    common.owner = owner;
}

}  // namespace

Drawing::Drawing() {
    AddLayer("0");
    AddLinetype("ByBlock");
    AddLinetype("ByLayer");
    AddLinetype("Continuous").description = "Solid line";
    AddTextStyle("Standard");
    AddAppId("ACAD");
    viewports.push_back({.handle = NewHandle()});
    AddBlock("*Model_Space");
    AddBlock("*Paper_Space");
    namedObjects = NewHandle();
    // The root dictionary is stored directly, because AddObject would look for an owner dictionary
    // and throw. The entries below can then be added to it in the usual way.
    objects[namedObjects] = {.handle = namedObjects, .data = Dictionary{}};
    AddObject(namedObjects, "ACAD_GROUP", Dictionary{});
    const Handle styles = AddObject(namedObjects, "ACAD_MLINESTYLE", Dictionary{}).handle;
    AddObject(styles, "Standard", MLineStyle{.name = "Standard", .elements = {{.offset = 0.5}, {.offset = -0.5}}});
}

Handle Drawing::NewHandle() {
    return m_next++;
}

// Only ever raises the counter: with 40 next, noting 100 makes it 101, and noting 10 afterwards
// leaves it at 101.
void Drawing::NoteHandle(Handle handle) {
    m_next = std::max(m_next, handle + 1);
}

Layer& Drawing::AddLayer(StringView name) {
    return AddNamed(*this, layers, name);
}
Linetype& Drawing::AddLinetype(StringView name) {
    return AddNamed(*this, linetypes, name);
}
TextStyle& Drawing::AddTextStyle(StringView name) {
    return AddNamed(*this, textStyles, name);
}
AppId& Drawing::AddAppId(StringView name) {
    return AddNamed(*this, appIds, name);
}
Layer* Drawing::FindLayer(StringView name) {
    return FindNamed(layers, name);
}

// Replaces refused characters in layer names by underscores and carries the new names over to the
// entities and insert attributes that use them. Returns the pairs of old and new name, empty if
// nothing changed.
std::vector<std::pair<String, String>> Drawing::MendLayerNames() {
    std::vector<std::pair<String, String>> renamed;
    for (Layer& layer : layers) {
        // A leading asterisk is left out of the check and kept in the mended name.
        const StringView own = layer.name.starts_with('*') ? StringView(layer.name).substr(1) : StringView(layer.name);
        if (IsAllowedCadName(own))
            continue;
        String mended = layer.name;
        for (size_t at = layer.name.starts_with('*') ? 1 : 0; at < mended.size(); ++at)
            if (!IsAllowedCadName(StringView(mended).substr(at, 1)))
                mended[at] = '_';
        const String base = mended;
        // Mending can make two names equal. If a layer "a_b" exists, another that mends to "a_b"
        // becomes "a_b_2", or "a_b_3" if that is taken too. The number is added to `base`, so
        // suffixes do not pile up.
        for (int number = 2; FindLayer(mended); ++number)
            mended = Format("{}_{}", base, number);
        renamed.emplace_back(layer.name, mended);
        layer.name = mended;
    }
    if (renamed.empty())
        return renamed;
    const auto rename = [&](String& name) {
        for (const auto& [from, to] : renamed)
            if (name == from) {
                // Stopping at the first match renames each reference at most once, so a new name
                // is not run through the later pairs.
                name = to;
                return;
            }
    };
    for (Block& block : blocks)
        for (Entity& entity : block.entities) {
            rename(entity.common.layer);
            if (auto* insert = std::get_if<Insert>(&entity.data))
                for (InsertAttribute& attribute : insert->attributes)
                    rename(attribute.common.layer);
        }
    return renamed;
}
Linetype* Drawing::FindLinetype(StringView name) {
    return FindNamed(linetypes, name);
}
TextStyle* Drawing::FindTextStyle(StringView name) {
    return FindNamed(textStyles, name);
}
AppId* Drawing::FindAppId(StringView name) {
    return FindNamed(appIds, name);
}
Block* Drawing::FindBlock(StringView name) {
    return FindNamed(blocks, name);
}
const Block* Drawing::FindBlock(StringView name) const {
    // The cast only lets the const overload share the search, which changes nothing; the result is
    // const again.
    return FindNamed(const_cast<std::vector<Block>&>(blocks), name);
}

// A block takes three handles: for its record, its beginning and its end. The record's handle is
// the one its entities get as owner.
Block& Drawing::AddBlock(StringView name) {
    if (Block* known = FindBlock(name))
        return *known;
    Block& block = blocks.emplace_back();
    block.name = String(name);
    block.record = NewHandle();
    block.begin = NewHandle();
    block.end = NewHandle();
    return block;
}

// Handles are given before the entity moves into the block. The returned reference is valid until
// the block's entity list next grows.
Entity& Drawing::Add(Block& block, Entity entity) {
    GiveHandles(block, entity);
    return block.entities.emplace_back(std::move(entity));
}

// Completes an entity and its parts. With 50 as the next handle, a new polyline of two vertices
// takes 50, its vertices 51 and 52, and its sequence end 53.
void Drawing::GiveHandles(const Block& block, Entity& entity) {
    // The qualified name is needed because the member function hides the free one of the same
    // name.
    kessaline::cad::GiveHandles(*this, entity.common, block.record);
    // Read after the call above, which may just have assigned it; the attributes of an insert are
    // owned by this handle.
    const Handle self = entity.common.handle;
    std::visit(
        [&]<class Kind>(Kind& data) {
            if constexpr (std::is_base_of_v<Polyline, Kind>) {
                for (PolylineVertex& vertex : data.vertices)
                    vertex.handle = vertex.handle ? (NoteHandle(vertex.handle), vertex.handle) : NewHandle();
                data.sequenceEnd = data.sequenceEnd ? (NoteHandle(data.sequenceEnd), data.sequenceEnd) : NewHandle();
            } else if constexpr (std::is_same_v<Kind, Insert>) {
                for (InsertAttribute& attribute : data.attributes)
                    kessaline::cad::GiveHandles(*this, attribute.common, self);
                // An insert without attributes has no sequence to end and gets no handle for it,
                // unlike a polyline, which gets one even without vertices.
                if (!data.attributes.empty())
                    data.sequenceEnd =
                        data.sequenceEnd ? (NoteHandle(data.sequenceEnd), data.sequenceEnd) : NewHandle();
            }
        },
        entity.data);
}

Object* Drawing::Find(Handle handle) {
    const auto found = objects.find(handle);
    return found == objects.end() ? nullptr : &found->second;
}

const Object* Drawing::Find(Handle handle) const {
    return const_cast<Drawing*>(this)->Find(handle);
}

// Null both when no object has the handle and when the object is not a dictionary. DictionaryOf
// throws in these cases instead.
const Dictionary* Drawing::DictionaryAt(Handle handle) const {
    const Object* object = Find(handle);
    return object ? std::get_if<Dictionary>(&object->data) : nullptr;
}

Dictionary& Drawing::DictionaryOf(Handle handle) {
    Object* object = Find(handle);
    Dictionary* dictionary = object ? std::get_if<Dictionary>(&object->data) : nullptr;
    if (!dictionary)
        throw Error(Format("The drawing has no dictionary {}.", HandleText(handle)));
    return *dictionary;
}

// If the key already leads to an object, that object is returned as it is and `data` is dropped,
// so callers cannot use this to replace one. Throws if `owner` is no dictionary.
Object& Drawing::AddObject(Handle owner, StringView key, decltype(Object::data) data) {
    Dictionary& dictionary = DictionaryOf(owner);
    if (const auto known = dictionary.Find(key))
        if (Object* object = Find(*known))
            return *object;
    const Handle handle = NewHandle();
    dictionary.entries.emplace_back(String(key), handle);
    return objects[handle] = {.handle = handle, .owner = owner, .data = std::move(data)};
}

// Null if the owner is no dictionary, the key is absent, or the entry's handle leads to no object.
const Object* Drawing::Entry(Handle owner, StringView key) const {
    const Dictionary* dictionary = DictionaryAt(owner);
    const auto handle = dictionary ? dictionary->Find(key) : std::nullopt;
    return handle ? Find(*handle) : nullptr;
}

// Creates the dictionary on first use, and again if the stored handle leads to no dictionary. The
// entity needs its own handle beforehand, since that is copied as the owner.
Handle Drawing::ExtensionDictionary(EntityCommon& entity) {
    if (entity.extensionDictionary == 0 || !DictionaryAt(entity.extensionDictionary)) {
        entity.extensionDictionary = NewHandle();
        objects[entity.extensionDictionary] = {
            .handle = entity.extensionDictionary, .owner = entity.handle, .data = Dictionary{.hardOwner = true}};
    }
    return entity.extensionDictionary;
}

// Makes the ACAD_GROUP dictionary again if it is missing. A group whose name is already taken is
// not replaced: the existing object is returned.
Object& Drawing::AddGroup(StringView name, Group group) {
    const Object* groups = Entry(namedObjects, "ACAD_GROUP");
    const Handle owner = groups ? groups->handle : AddObject(namedObjects, "ACAD_GROUP", Dictionary{}).handle;
    return AddObject(owner, name, std::move(group));
}

namespace {

/// Calls `note` with each handle that an entity holds and a function that says what holds it.
template <class Note>
void VisitEntityHandles(const Entity& entity, Note&& note) {
    // The description is passed as a function, so its text is built only by a caller that wants
    // it. Handles of 0 are passed on too, and callers filter them.
    note(entity.common.handle, [&] { return String(DxfName(entity.data)); });
    if (const auto* polyline = std::get_if<Polyline2d>(&entity.data)) {
        for (const PolylineVertex& vertex : polyline->vertices)
            note(vertex.handle, [] { return String("VERTEX"); });
        note(polyline->sequenceEnd, [] { return String("SEQEND"); });
    } else if (const auto* polyline3d = std::get_if<Polyline3d>(&entity.data)) {
        for (const PolylineVertex& vertex : polyline3d->vertices)
            note(vertex.handle, [] { return String("VERTEX"); });
        note(polyline3d->sequenceEnd, [] { return String("SEQEND"); });
    } else if (const auto* insert = std::get_if<Insert>(&entity.data)) {
        for (const InsertAttribute& attribute : insert->attributes)
            note(attribute.common.handle, [] { return String("ATTRIB"); });
        note(insert->sequenceEnd, [] { return String("SEQEND"); });
    }
}

}  // namespace

// Appends to `handles` without clearing it, so one list can gather several entities.
void Drawing::HandlesOf(const Entity& entity, std::vector<Handle>& handles) {
    VisitEntityHandles(entity, [&handles](Handle handle, const auto&) {
        if (handle)
            handles.push_back(handle);
    });
}

// A new kind of record with a handle has to be added here, or the lists and the highest handle
// below will miss it.
template <class Note>
void Drawing::VisitHandles(Note&& note) const {
    for (const Layer& layer : layers)
        note(layer.handle, [&] { return Format("layer {}", layer.name); });
    for (const Linetype& linetype : linetypes)
        note(linetype.handle, [&] { return Format("linetype {}", linetype.name); });
    for (const TextStyle& style : textStyles)
        note(style.handle, [&] { return Format("text style {}", style.name); });
    for (const AppId& app : appIds)
        note(app.handle, [&] { return Format("application {}", app.name); });
    for (const Viewport& viewport : viewports)
        note(viewport.handle, [&] { return Format("viewport {}", viewport.name); });
    for (const DimStyle& style : dimStyles)
        note(style.handle, [&] { return Format("dimension style {}", style.name); });
    for (const auto& [name, head] : tableHeads)
        note(head.handle, [&] { return Format("table {}", name); });
    for (const Block& block : blocks) {
        note(block.record, [&] { return Format("block record {}", block.name); });
        note(block.begin, [&] { return Format("block {}", block.name); });
        note(block.end, [&] { return Format("end of block {}", block.name); });
        for (const Entity& entity : block.entities)
            VisitEntityHandles(entity, note);
    }
    for (const auto& [handle, object] : objects)
        note(handle, [] { return String("object"); });
}

// Nothing is merged: a handle held by two records appears twice, each time with its own
// description, which shows who shares it.
std::vector<std::pair<Handle, String>> Drawing::AllHandles() const {
    std::vector<std::pair<Handle, String>> all;
    VisitHandles([&all](Handle handle, const auto& what) {
        if (handle)
            all.emplace_back(handle, what());
    });
    return all;
}

// The same handles in the same order as AllHandles, without the cost of building descriptions.
std::vector<Handle> Drawing::Handles() const {
    std::vector<Handle> all;
    VisitHandles([&all](Handle handle, const auto&) {
        if (handle)
            all.push_back(handle);
    });
    return all;
}

// Counts the handles held now, not those given out, so it can lie well below the counter. A 0
// cannot affect the maximum and needs no filter.
Handle Drawing::HighestHandle() const {
    Handle highest = 0;
    VisitHandles([&highest](Handle handle, const auto&) { highest = std::max(highest, handle); });
    return highest;
}

}  // namespace kessaline::cad
