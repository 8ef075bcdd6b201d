#pragma once

// A drawing as DXF holds it: tables, blocks, entities and the objects that hang from the named-object dictionary.
// Angles are in degrees, as the drawing stores them, but for the parameters of ellipses, which are radians.
//
// Guarantees (each has a test of its name):
// - UniqueHandles: every record, block, entity, vertex and object that a `Drawing` adds gets a handle that no other
//   part of it has, and none is 0; `NewHandle` never gives one twice, also after handles read from a file.
// - NamesWithoutCase: a table has at most one record of a name, compared without regard to case, and so has a
//   dictionary of an entry; adding a second replaces nothing and gives the first.
// - StandardRecords: a new drawing has layer "0", the linetypes "ByBlock", "ByLayer" and "Continuous", text style
//   "Standard", application "ACAD", viewport "*Active", the blocks "*Model_Space" and "*Paper_Space", and a
//   named-object dictionary with "ACAD_GROUP" and "ACAD_MLINESTYLE" (holding "Standard").
// - OwnersListTheirs: an object added under a dictionary is an entry of it and names it as its owner; an extension
//   dictionary names its entity, and the entity it.
// - TypedValues: an XDATA item or xrecord value holds the kind of value that its group code stands for (text,
//   real, integer, handle, binary or point), and is refused otherwise.

#include <array>
#include <map>
#include <variant>

#include "platform/string.h"

namespace kessaline::cad {

/// 0 is no handle.
using Handle = uint64_t;

String HandleText(Handle handle);
/// None for a text that is no hexadecimal handle.
std::optional<Handle> ParseHandle(StringView text);

struct Point3 {
    double x = 0, y = 0, z = 0;
    bool operator==(const Point3&) const = default;
};

/// What the group codes of DXF stand for.
enum class ValueKind { Text, Real, Integer, Handle, Binary, Point };
/// Codes that no value kind has are none.
std::optional<ValueKind> KindOfCode(int code);

/// One item of XDATA or of an xrecord. Handles and binary chunks are kept as their hexadecimal text.
struct TaggedValue {
    int code = 0;
    std::variant<String, double, int64_t, Point3> value;

    /// Refuses a value of another kind than its code's.
    static TaggedValue Of(int code, std::variant<String, double, int64_t, Point3> value);
    bool operator==(const TaggedValue&) const = default;
};

/// The XDATA of one registered application.
struct XData {
    String application;
    std::vector<TaggedValue> values;
    bool operator==(const XData&) const = default;
};

// Tables.

struct Layer {
    Handle handle = 0;
    String name;
    /// 1 to 255; the drawing stores an off layer's colour negated, which `off` stands for here.
    int16_t color = 7;
    std::optional<uint32_t> trueColor;
    String linetype = "Continuous";
    /// Hundredths of a millimetre, or -3 for the default.
    int16_t lineWeight = -3;
    bool frozen = false, locked = false, off = false, frozenInNewViewports = false, plottable = true;
    bool operator==(const Layer&) const = default;
};

struct Linetype {
    Handle handle = 0;
    String name, description;
    /// Dashes and gaps (negative), dots (0), in drawing units.
    std::vector<double> pattern;
    bool operator==(const Linetype&) const = default;
};

struct TextStyle {
    Handle handle = 0;
    String name, font = "txt", bigFont;
    /// 0 lets each text give its own height.
    double height = 0, widthFactor = 1;
    double oblique = 0;
    /// Bit 4 vertical; the generation flags 2 backwards and 4 upside down.
    int flags = 0, generation = 0;
    bool operator==(const TextStyle&) const = default;
};

struct AppId {
    Handle handle = 0;
    String name;
    bool operator==(const AppId&) const = default;
};

/// A dimension style, kept as it came so that the dimensions that name it keep it: its groups after its name and
/// flags, up to its extended data.
struct DimStyle {
    Handle handle = 0;
    String name;
    int flags = 0;
    std::vector<TaggedValue> groups;
    bool operator==(const DimStyle&) const = default;
};

/// The head of a table of a drawing read, by which the objects that hang from it know it.
struct TableHead {
    Handle handle = 0;
    Handle extensionDictionary = 0;
    bool operator==(const TableHead&) const = default;
};

struct Viewport {
    Handle handle = 0;
    String name = "*Active";
    Point3 center;
    double height = 1, aspect = 1;
    bool operator==(const Viewport&) const = default;
};

// Entities.

struct EntityCommon {
    Handle handle = 0, owner = 0;
    String layer = "0";
    /// 0 by block, 256 by layer.
    int16_t color = 256;
    std::optional<uint32_t> trueColor;
    String linetype = "ByLayer";
    double linetypeScale = 1;
    /// -1 by layer, -2 by block, -3 the default, else hundredths of a millimetre.
    int16_t lineWeight = -1;
    double thickness = 0;
    Point3 extrusion{0, 0, 1};
    bool invisible = false;
    Handle extensionDictionary = 0;
    std::vector<XData> xdata;
    bool operator==(const EntityCommon&) const = default;
};

struct Line {
    Point3 start, end;
    bool operator==(const Line&) const = default;
};

struct PointEntity {
    Point3 position;
    double angle = 0;
    bool operator==(const PointEntity&) const = default;
};

struct Circle {
    Point3 center;
    double radius = 0;
    bool operator==(const Circle&) const = default;
};

/// Counter-clockwise about the extrusion from the start angle to the end angle.
struct Arc {
    Point3 center;
    double radius = 0, startAngle = 0, endAngle = 0;
    bool operator==(const Arc&) const = default;
};

struct Ellipse {
    Point3 center;
    /// The end of the major axis, from the centre.
    Point3 majorAxis{1, 0, 0};
    double ratio = 1, startParameter = 0, endParameter = 6.283185307179586;
    bool operator==(const Ellipse&) const = default;
};

struct Spline {
    /// 1 closed, 2 periodic, 4 rational, 8 planar.
    int flags = 8, degree = 3;
    std::vector<double> knots, weights;
    std::vector<Point3> controlPoints, fitPoints;
    std::optional<Point3> startTangent, endTangent;
    double knotTolerance = 1e-10, controlTolerance = 1e-10, fitTolerance = 1e-10;
    bool operator==(const Spline&) const = default;
};

/// What texts, attributes and attribute definitions share.
struct TextBase {
    Point3 position, alignment;
    double height = 1, rotation = 0, widthFactor = 1, oblique = 0;
    String value, style = "Standard";
    /// 2 backwards, 4 upside down.
    int generation = 0;
    /// 0 left, 1 centre, 2 right, 3 aligned, 4 middle, 5 fit; 0 baseline, 1 bottom, 2 middle, 3 top.
    int horizontal = 0, vertical = 0;
    bool operator==(const TextBase&) const = default;
};

struct Text : TextBase {
    bool operator==(const Text&) const = default;
};

struct AttributeDefinition : TextBase {
    String tag, prompt;
    /// 1 invisible, 2 constant, 4 verify, 8 preset.
    int flags = 0, fieldLength = 0;
    bool operator==(const AttributeDefinition&) const = default;
};

struct Attribute : TextBase {
    String tag;
    int flags = 0, fieldLength = 0;
    bool operator==(const Attribute&) const = default;
};

struct InsertAttribute {
    EntityCommon common;
    Attribute attribute;
    bool operator==(const InsertAttribute&) const = default;
};

struct Insert {
    String block;
    Point3 position, scale{1, 1, 1};
    double rotation = 0;
    int columns = 1, rows = 1;
    double columnSpacing = 0, rowSpacing = 0;
    std::vector<InsertAttribute> attributes;
    Handle sequenceEnd = 0;
    /// Of a table, which references the block that draws its cells: its groups as they came, with which it is written
    /// again.
    std::vector<TaggedValue> table;
    bool operator==(const Insert&) const = default;
};

struct Shape {
    Point3 position;
    String name;
    double size = 1, rotation = 0, widthFactor = 1, oblique = 0;
    bool operator==(const Shape&) const = default;
};

/// A trace, a solid or a 3D face: four corners, the last two equal for a triangle.
struct Corners {
    std::array<Point3, 4> corners;
    /// Of a 3D face: 1, 2, 4, 8 for its first to fourth edge.
    int invisibleEdges = 0;
    bool operator==(const Corners&) const = default;
};
struct Trace : Corners {
    bool operator==(const Trace&) const = default;
};
struct Solid : Corners {
    bool operator==(const Solid&) const = default;
};
struct Face : Corners {
    bool operator==(const Face&) const = default;
};

struct PolylineVertex {
    Handle handle = 0;
    Point3 position;
    double startWidth = 0, endWidth = 0, bulge = 0;
    /// 64 a vertex of a mesh; 128 with it a vertex of a polyface mesh, alone one of its faces.
    int flags = 0;
    /// Of a face of a polyface mesh: its vertices, from 1, negative where the edge from it is hidden; 0 for none.
    std::array<int, 4> face{};
    bool operator==(const PolylineVertex&) const = default;
};

/// A heavy polyline, whose vertices are entities of their own. Bit 1 of `flags` closes it; 8 makes it 3D, 16 a
/// polygon mesh of `meshSize` vertices (closed across its rows by 1 and across its columns by 32), 64 a polyface
/// mesh, whose faces follow its vertices.
struct Polyline {
    int flags = 0;
    /// A polygon mesh's M and N; a polyface mesh's numbers of vertices and faces.
    std::array<int, 2> meshSize{};
    double elevation = 0, startWidth = 0, endWidth = 0;
    std::vector<PolylineVertex> vertices;
    Handle sequenceEnd = 0;
    bool operator==(const Polyline&) const = default;
};
struct Polyline2d : Polyline {
    bool operator==(const Polyline2d&) const = default;
};
struct Polyline3d : Polyline {
    bool operator==(const Polyline3d&) const = default;
};

struct LwVertex {
    double x = 0, y = 0, startWidth = 0, endWidth = 0, bulge = 0;
    bool operator==(const LwVertex&) const = default;
};

struct LwPolyline {
    bool closed = false;
    double elevation = 0, constantWidth = 0;
    std::vector<LwVertex> vertices;
    bool operator==(const LwPolyline&) const = default;
};

/// One edge of a hatch boundary, in the plane of the hatch.
struct HatchEdge {
    enum class Kind { Line = 1, Arc = 2, Ellipse = 3, Spline = 4 };
    Kind kind = Kind::Line;
    /// Line: from `start` to `end`. Arc: `start` is the centre. Ellipse: `start` the centre, `end` the major axis.
    Point3 start, end;
    /// Arc: radius; ellipse: the ratio of the axes.
    double radius = 0;
    double startAngle = 0, endAngle = 0;
    bool counterClockwise = true;
    Spline spline;
    bool operator==(const HatchEdge&) const = default;
};

struct HatchLoop {
    static constexpr int c_external = 1, c_polyline = 2, c_outermost = 16;
    /// Of those above.
    int flags = c_external;
    bool closed = true;
    /// A polyline loop has vertices (x, y, bulge); any other has edges.
    std::vector<LwVertex> vertices;
    std::vector<HatchEdge> edges;
    bool operator==(const HatchLoop&) const = default;
};

struct Hatch {
    String pattern = "SOLID";
    bool solid = true, associative = false;
    double elevation = 0, angle = 0, scale = 1;
    /// 0 normal, 1 outer, 2 ignore; 0 user-defined, 1 predefined, 2 custom.
    int style = 0, patternType = 1;
    std::vector<HatchLoop> loops;
    std::vector<Point3> seeds;
    bool operator==(const Hatch&) const = default;
};

struct Dimension {
    String block, style = "Standard", text;
    /// 0 rotated, 1 aligned, 2 angular, 3 diameter, 4 radius, 5 angular by three points, 6 ordinate.
    int type = 1, attachment = 5;
    Point3 definition, textMiddle, first, second, third, fourth;
    double measurement = 0, rotation = 0, leaderLength = 0;
    bool operator==(const Dimension&) const = default;
};

struct Leader {
    String style = "Standard";
    bool arrowhead = true, spline = false;
    double textHeight = 0, textWidth = 0;
    std::vector<Point3> vertices;
    Handle annotation = 0;
    bool operator==(const Leader&) const = default;
};

/// A ray starts at `base`; a construction line passes through it both ways.
struct Ray {
    Point3 base, direction{1, 0, 0};
    bool operator==(const Ray&) const = default;
};
struct XLine : Ray {
    bool operator==(const XLine&) const = default;
};

struct MText {
    /// Its direction is that of its first line in world coordinates, or none where `rotation` gives its angle.
    Point3 position, direction;
    /// The height of its letters; the width and height of its box (0 for none).
    double height = 1, referenceWidth = 0, boxHeight = 0, lineSpacing = 1, rotation = 0;
    /// 1 to 9: top left to bottom right, row by row; 1 left to right, 3 top to bottom, 5 by style.
    int attachment = 1, drawingDirection = 1, lineSpacingStyle = 1;
    String value, style = "Standard";
    bool operator==(const MText&) const = default;
};

struct MLineVertex {
    Point3 position, direction{1, 0, 0}, miter{0, 1, 0};
    /// For each element of the style, its parameters and its fill parameters.
    std::vector<std::vector<double>> parameters, fills;
    bool operator==(const MLineVertex&) const = default;
};

struct MLine {
    String style = "Standard";
    Handle styleHandle = 0;
    double scale = 1;
    /// 0 top, 1 zero, 2 bottom; flags 1 has vertices, 2 closed.
    int justification = 0, flags = 1, elements = 2;
    Point3 start;
    std::vector<MLineVertex> vertices;
    bool operator==(const MLine&) const = default;
};

struct RasterImage {
    Point3 position, u{1, 0, 0}, v{0, 1, 0};
    double pixelsU = 1, pixelsV = 1;
    Handle definition = 0;
    int display = 7, brightness = 50, contrast = 50, fade = 0;
    bool clipping = false;
    /// The clip boundary in pixels, from the middle of the top left one, x right and y down: two opposite corners of
    /// a rectangle or the corners of a polygon; none for the whole image. Inverted, it keeps what lies outside it.
    std::vector<std::array<double, 2>> clip;
    bool clipInverted = false;
    bool operator==(const RasterImage&) const = default;
};

struct Ole2Frame {
    Point3 upperLeft, lowerRight;
    String description;
    int objectType = 2;
    /// The object's bytes.
    String data;
    bool operator==(const Ole2Frame&) const = default;
};

/// An entity of a class that only its own application understands, kept as it came.
struct Proxy {
    String className;
    /// What it draws and what it holds, as the application wrote them.
    String graphics, data;
    bool operator==(const Proxy&) const = default;
};

/// An entity of a kind that is not read, kept as it came so that a drawing written again still holds it: its groups
/// after those that every entity has, up to its extended data.
struct OtherEntity {
    String type;
    std::vector<TaggedValue> groups;
    bool operator==(const OtherEntity&) const = default;
};

using EntityData = std::variant<Line, PointEntity, Circle, Arc, Ellipse, Spline, Text, AttributeDefinition, Shape,
                                Trace, Solid, Face, Insert, Polyline2d, Polyline3d, LwPolyline, Hatch, Dimension,
                                Leader, Ray, XLine, MText, MLine, RasterImage, Ole2Frame, Proxy, OtherEntity>;

struct Entity {
    EntityCommon common;
    EntityData data;
    bool operator==(const Entity&) const = default;
};

/// The DXF name of the entity's kind: "LINE", "LWPOLYLINE", "ACAD_PROXY_ENTITY"; of another kind, its own.
StringView DxfName(const EntityData& data);

struct Block {
    /// Of the block record, the BLOCK entity and the ENDBLK entity.
    Handle record = 0, begin = 0, end = 0;
    String name, description;
    Point3 base;
    /// 1 anonymous, 2 with attribute definitions.
    int flags = 0;
    std::vector<Entity> entities;
    bool operator==(const Block&) const = default;
};

// Objects.

struct Dictionary {
    /// In the order added.
    std::vector<std::pair<String, Handle>> entries;
    bool hardOwner = false;

    std::optional<Handle> Find(StringView key) const;
    bool operator==(const Dictionary&) const = default;
};

struct Xrecord {
    std::vector<TaggedValue> values;
    bool operator==(const Xrecord&) const = default;
};

struct Group {
    String description;
    bool selectable = true;
    std::vector<Handle> entities;
    bool operator==(const Group&) const = default;
};

struct MLineStyleElement {
    double offset = 0;
    int16_t color = 256;
    String linetype = "BYLAYER";
    bool operator==(const MLineStyleElement&) const = default;
};

struct MLineStyle {
    String name, description;
    int flags = 0;
    int16_t fillColor = 256;
    double startAngle = 90, endAngle = 90;
    std::vector<MLineStyleElement> elements;
    bool operator==(const MLineStyle&) const = default;
};

struct ImageDefinition {
    String file;
    double pixelsU = 1, pixelsV = 1, pixelWidth = 1, pixelHeight = 1;
    bool operator==(const ImageDefinition&) const = default;
};

/// An object of a kind that this model does not interpret, kept as its groups after its handle and owner.
struct OtherObject {
    String type;
    std::vector<TaggedValue> groups;
    bool operator==(const OtherObject&) const = default;
};

struct Object {
    Handle handle = 0, owner = 0;
    /// A dictionary hanging from this object.
    Handle extensionDictionary = 0;
    std::variant<Dictionary, Xrecord, Group, MLineStyle, ImageDefinition, OtherObject> data;
    bool operator==(const Object&) const = default;
};

/// A class that the CLASSES section declares.
struct ClassRecord {
    String dxfName, cppName, application = "ObjectDBX Classes";
    int flags = 0;
    bool isEntity = false;
    bool operator==(const ClassRecord&) const = default;
};

class Drawing {
public:
    /// With the standard records.
    Drawing();
    /// With nothing at all, for a reader to fill.
    struct Blank {};
    explicit Drawing(Blank) {}

    /// "AC1009" to "AC1032".
    String version = "AC1027";
    /// $DWGCODEPAGE, for the texts of drawings before AC1021.
    String codePage = "ANSI_1252";
    Point3 extentMin, extentMax;
    /// $INSUNITS.
    int units = 0;
    /// Of a drawing read: whether it writes its handles in lower case, as the entities' Handle then gives them.
    bool lowerCaseHandles = false;

    std::vector<Layer> layers;
    std::vector<Linetype> linetypes;
    std::vector<TextStyle> textStyles;
    std::vector<AppId> appIds;
    std::vector<Viewport> viewports;
    /// Beside Standard, which every drawing has.
    std::vector<DimStyle> dimStyles;
    /// Of a drawing read, by the table's name ("LAYER"): the handles that its tables had.
    std::map<String, TableHead> tableHeads;
    /// *Model_Space first, then *Paper_Space, then the others.
    std::vector<Block> blocks;
    std::map<Handle, Object> objects;
    std::vector<ClassRecord> classes;
    Handle namedObjects = 0;
    /// Of a drawing read: how many entities of model space of each kind that this model does not hold were left out.
    std::map<String, size_t> unreadEntities;

    Handle NewHandle();
    /// The handle that `NewHandle` gives next, above every handle that the drawing has held.
    Handle UnusedHandle() const { return m_next; }
    /// Keeps `NewHandle` above a handle that came from elsewhere.
    void NoteHandle(Handle handle);

    Block& ModelSpace() { return blocks[0]; }
    const Block& ModelSpace() const { return blocks[0]; }

    Layer& AddLayer(StringView name);
    Linetype& AddLinetype(StringView name);
    TextStyle& AddTextStyle(StringView name);
    AppId& AddAppId(StringView name);
    Block& AddBlock(StringView name);
    Layer* FindLayer(StringView name);
    /// Gives each layer whose name drawings do not allow (but for a leading "*", which the CAD program's own layers
    /// have) a name with "_" for each character that they do not allow, unique among the layers, and renames it
    /// wherever an entity names it. Returns the names before and after, in the order of the layers.
    std::vector<std::pair<String, String>> MendLayerNames();
    Linetype* FindLinetype(StringView name);
    TextStyle* FindTextStyle(StringView name);
    AppId* FindAppId(StringView name);
    Block* FindBlock(StringView name);
    const Block* FindBlock(StringView name) const;

    /// Gives the entity, and its vertices and attributes, handles where they have none; the block owns it.
    Entity& Add(Block& block, Entity entity);
    /// Gives the entity of `block`, and its vertices and attributes, handles where they have none, without adding it.
    void GiveHandles(const Block& block, Entity& entity);
    /// Adds every handle that an entity holds, of its vertices and attributes too, 0 left out.
    static void HandlesOf(const Entity& entity, std::vector<Handle>& handles);

    Object* Find(Handle handle);
    const Object* Find(Handle handle) const;
    Dictionary& DictionaryOf(Handle handle);
    const Dictionary* DictionaryAt(Handle handle) const;
    /// The entry `key` of the dictionary `owner`, made from `data` unless there is one.
    Object& AddObject(Handle owner, StringView key, decltype(Object::data) data);
    /// The object that `key` names in the dictionary `owner`, if any.
    const Object* Entry(Handle owner, StringView key) const;
    /// Of an entity: made when it has none.
    Handle ExtensionDictionary(EntityCommon& entity);
    /// A group in "ACAD_GROUP".
    Object& AddGroup(StringView name, Group group);

    /// For `NewHandle` and the checks of a reader: every handle that the drawing holds, with what holds it.
    std::vector<std::pair<Handle, String>> AllHandles() const;
    /// The greatest handle that the drawing holds, 0 for none.
    Handle HighestHandle() const;
    /// Every handle that the drawing holds, as often as it holds it, in no order.
    std::vector<Handle> Handles() const;

private:
    /// Calls `note` with each handle that the drawing holds and a function that says what holds it.
    template <class Note>
    void VisitHandles(Note&& note) const;

    Handle m_next = 1;
};

}  // namespace kessaline::cad
