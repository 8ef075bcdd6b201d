#pragma once

// The entity of a drawing as the CAD conversions see it: symbology, placement, geometry and text values, written
// into a `Drawing` on export and read from one on import.
//
// Guarantees (each has a test of its name):
// - SamePointComparesCoordinates: two points are the same when each coordinate differs by at most 1e-9, signs
//   included, so (1, 2, 0) and (-1, 2, 0) differ.
// - TypeNamesGiveTheirCodes: `EntityTypeFromName` of a type's name gives the code of the class that writes it
//   ("LW Pline" 36, "Hatch" 37, "2d Polyline" 38, "Group" 44), so that what an import names is exported alike.
// - WholeOrNothing: a writer places all the entities of a feature or none: a shape that it cannot write, a negative
//   width or a failure halfway leave the drawing as it was, and the answer is false.
// - FullCircleAsTwoHalves: a closed circle written as a polyline has two vertices of bulge 1 (or -1).
// - PointsStayPut: a point is written where the feature is, whatever its scale.
// - ObliqueInDegrees: "TxtOblique" is degrees in the field and in the drawing.
// - StylesKeepTheirWidth: only a text style that the export makes takes "TxtRefWd"; an existing one keeps its own.
// - SolidOutline: a solid, a trace and a 3D face read as the outline of their corners, in drawing order.

#include <memory>

#include "host/data/cad/drawing.h"
#include "host/data/row.h"
#include "host/data/schema.h"

namespace kessaline::cad {

class CadDoc;
class CadDocDWG;
struct ClipBoundary;
class GPCadFeatureClass;

/// The entity type codes of the entity classes. DGN elements are 255 plus their element type.
enum EntityType : int {
    c_unknownEntity = 0,
    c_line = 1,
    c_point = 2,
    c_circle = 3,
    c_shape = 4,
    c_ellipse = 5,
    c_spline = 6,
    c_text = 7,
    c_arc = 8,
    c_trace = 9,
    c_solid = 11,
    c_insert = 14,
    c_attributeDefinition = 15,
    c_attribute = 16,
    c_polyline3d = 19,
    c_face = 22,
    c_dimension = 23,
    c_ray = 26,
    c_xline = 27,
    c_mtext = 28,
    c_leader = 29,
    c_mline = 31,
    c_lwPolyline = 36,
    c_hatch = 37,
    c_polyline2d = 38,
    c_rasterImage = 40,
    c_ole2Frame = 41,
    c_proxy = 42,
    c_group = 44,
    /// A subdivision mesh (MESH), which this model keeps as the groups it came with.
    c_mesh = 45,
    c_dgnTextNodeEntity = 262,
};

/// The display name of a type code: "Line", "LW Pline", a DGN element's name from 255 on; "Unknown" otherwise.
String EntityTypeName(int code);
/// Of DGN element types 0 to 108; "Unknown" beyond.
StringView DgnElementTypeName(int type);
/// The type code that writes the entity a name stands for, compared without case; 0 for none.
int EntityTypeFromName(StringView name);

/// The DGN entity type code of a name: "attribute" and "attribute definition" are texts, a DGN element type's
/// name is 255 plus its number, "insert" a shared cell instance; 0 for none. Only case is ignored.
int DgnEntityTypeFromName(StringView name);
/// The DGN entity type code that suits a shape: a cell for parts that do not join, else by the kind of its
/// segments; 0 for none.
int DgnEntityTypeForGeometry(const Geometry& shape);

/// Whether `shape` is a polygon with a hole, which no polyline or shape holds by itself.
bool HasHoles(const Geometry& shape);
/// The type code that writes `shape` as the type `named` would where it can: a polygon with a hole, which no
/// polyline holds, is a hatch whatever polyline it names, and a multipatch 3D faces whatever it names; a hatch of
/// any other shape is 0, none.
int AreaTypeFor(int named, const Geometry& shape);

/// Each coordinate within 1e-9; null equals only null. A NaN Z equals a NaN Z.
bool SamePoint(const Vertex* a, const Vertex* b);
bool CadPointsEqual(const Point3& a, const Point3& b);
/// Makes a path of a shape end exactly where it starts, as every reader of a ring asks: ends that are the same point
/// (`SamePoint`) become one, and a path that ends elsewhere repeats its start.
void CloseCadRing(Geometry& shape, size_t path);

/// The text values of one feature, by the positions that the conversions share.
struct CadFeatureValues {
    enum Slot {
        TxtHt,
        TxtRotate,
        TxtWidth,
        TxtOblique,
        TxtGenType,
        TxtJust,
        VertAlign,
        Mirrored,
        VerticalCode,
        HorizontalCode,
        TxtValue,
        TxtMemo,
        TxtStyle,
        TxtFont,
        TxtBoxHt,
        TxtBoxWd,
        TxtRefWd,
        TxtAttach,
        TxtDir,
        LnSpace,
        SpaceFact,
        Color,
        TrueType,
        Bold,
        Italic,
        ThirdStyle,
        SlotCount
    };
    std::array<Variant, SlotCount> values;
    /// Red in the lowest byte; 0 for none.
    uint32_t rgb = 0;
    bool positionOverride = false;
    double x = 0, y = 0, extra1 = 0, extra2 = 0;
    bool multiLine = false;

    Variant& operator[](Slot slot) { return values[slot]; }
    const Variant& operator[](Slot slot) const { return values[slot]; }
};

/// The names under which the import writes a single-line text's alignment and the export reads it back: "Left",
/// "Center", "Right", "Aligned", "Middle", "Fit" for horizontal modes 0 to 5, "Baseline", "Bottom", "Middle", "Top"
/// for vertical modes 0 to 3. Empty for a mode outside them.
StringView TextHorizontalName(int mode);
StringView TextVerticalName(int mode);
/// The mode that a value names, case counting; the number of a mode stands for it too. None for any other value.
std::optional<int> TextHorizontalMode(const Variant& value);
std::optional<int> TextVerticalMode(const Variant& value);
/// "RightToLeft" for a text mirrored in x (generation flag 2), then "UpsideDown" for one mirrored in y (4).
String TextGenerationName(int generation);
/// The generation flags that a value names by those words, or by their number.
int TextGeneration(const Variant& value);

/// The name of a DGN text's justification code: "Left Top" to "Right Descender"; empty for codes without one.
StringView DgnJustificationName(int code);
/// The code of such a name, or the number of a code; or of a drawing's horizontal alignment ("Left" to "Fit") with its
/// vertical one ("Baseline" to "Top", else as the horizontal one has it); none for any other value.
std::optional<int> DgnJustification(const Variant& value, const Variant& vertical = {});

/// An attribute of a block reference, as the import writes it.
struct AttributeRecord {
    String setName, tag, handle;
    /// 4: text.
    int valueType = 4;
    /// 1 invisible, 2 constant, 4 verify, 8 preset.
    int flags = 0;
    String value;
};

/// A link of a DGN element to a row of a database, as the import writes it.
struct LinkageRecord {
    /// The linkage's identifier.
    int linkType = 0;
    /// "DMRS", the database's name, "Unknown".
    String kind;
    /// The table's number, the row's mslink, and the DMRS type value or the database's type.
    int entity = 0, link = 0, second = 0;
    String description;
};

/// The point of a NURBS curve at parameter t, by de Boor.
Point3 SplinePointAt(const Spline& spline, double t);

/// A field that the export carries as an attribute: its name in the drawing and its place in the feature's row.
struct AttributeField {
    String name;
    int source = -1;
    FieldType type = FieldType::Text;
    /// A value equal to it is not written.
    Variant defaultValue;
};

/// One kind of geometry that the import asks for.
enum class GeometryKind { Point = 1, Area = 4, Line = 13 };

class CadEntity {
public:
    virtual ~CadEntity() = default;

    virtual bool GetGlobalOrigin(Point3& origin) const;
    virtual String GetTypeName() const;
    int GetEntityType() const { return m_type; }
    int GetCadType() const { return m_type; }

    int16_t GetColor() const { return m_color; }
    int16_t GetFillColor() const { return m_fillColor; }
    double GetElevation() const { return m_elevation; }
    int16_t GetGraphicGroup() const { return m_graphicGroup; }
    int16_t GetLayerColor() const { return m_layerColor; }
    int16_t GetLineWeight() const { return m_lineWeight; }
    const String& GetHandle() const { return m_handle; }
    const String& GetLinetype() const { return m_linetype; }
    const String& GetLinetypeName() const { return m_linetype; }
    double GetLinetypeScale() const { return m_linetypeScale; }
    int GetOwnerId() const { return m_ownerId; }
    const String& GetModelName() const { return m_modelName; }
    double GetWidth() const { return m_width; }
    double GetAngle() const { return m_angle; }
    double GetExtrusionX() const { return m_extrusion.x; }
    double GetExtrusionY() const { return m_extrusion.y; }
    double GetExtrusionZ() const { return m_extrusion.z; }
    double GetScaleX() const { return m_scale.x; }
    double GetScaleY() const { return m_scale.y; }
    double GetScaleZ() const { return m_scale.z; }
    /// W, X, Y, Z.
    std::array<double, 4> GetRotation() const { return m_rotation; }
    double GetThickness() const { return m_thickness; }
    const String& GetLayerName() const { return m_layerName; }
    int GetLevelNumber() const { return m_levelNumber; }
    const String& GetRefName() const { return m_refName; }
    const String& GetClassName() const { return m_className; }
    const String& GetXDataList() const { return m_xdataList; }

    void SetDocument(CadDoc* document) { m_document = document; }
    void SetOwnerClass(const GPCadFeatureClass* owner) { m_ownerClass = owner; }
    void SetEntityTypeName(StringView name);
    void SetEntityType(int type) { m_type = type; }
    void SetColor(int16_t color) { m_color = color; }
    void SetFillColor(int16_t color) { m_fillColor = color; }
    void SetHasElevation(bool has) {
        m_hasElevation = has;
        m_kept = {};
    }
    void SetElevation(double elevation) {
        m_elevation = elevation;
        m_kept = {};
    }
    void SetGraphicGroup(int16_t group) { m_graphicGroup = group; }
    void SetLineWeight(int16_t weight) { m_lineWeight = weight; }
    void SetHandle(StringView handle) { m_handle = String(handle); }
    void SetLinetype(StringView name) { m_linetype = String(Trim(name)); }
    void SetLinetypeScale(double scale) { m_linetypeScale = scale; }
    void SetOwnerId(int id) { m_ownerId = id; }
    void SetModelName(StringView name) { m_modelName = String(Trim(name)); }
    void SetWidth(double width) { m_width = width; }
    /// Radians.
    void SetAngle(double angle) { m_angle = angle; }
    void SetExtrusionX(double value) { m_extrusion.x = value; }
    void SetExtrusionY(double value) { m_extrusion.y = value; }
    void SetExtrusionZ(double value) { m_extrusion.z = value; }
    /// 0 is no scale and leaves the one there.
    void SetScaleX(double value);
    void SetScaleY(double value);
    void SetScaleZ(double value);
    void SetRotation(double w, double x, double y, double z);
    void SetRotationW(double value) { m_rotation[0] = value; }
    void SetRotationX(double value) { m_rotation[1] = value; }
    void SetRotationY(double value) { m_rotation[2] = value; }
    void SetRotationZ(double value) { m_rotation[3] = value; }
    void SetThickness(double value) { m_thickness = value; }
    void SetLayerName(StringView name) { m_layerName = String(Trim(name)); }
    void SetLevelNumber(int level) { m_levelNumber = level; }
    void SetRefName(StringView name) { m_refName = String(Trim(name)); }
    void SetClassName(StringView name) { m_className = String(Trim(name)); }
    void SetXDataList(StringView text) { m_xdataList = String(Trim(text)); }
    /// How far a line made of a curve that the shapes cannot hold may depart from it: the target's XY tolerance.
    void SetTolerance(double tolerance) {
        m_tolerance = tolerance;
        m_kept = {};
    }

    /// The entities inside a block reference or proxy, each new and the caller's; the offset is not used.
    virtual bool GetFirstBlockEntity(std::unique_ptr<CadEntity>& child, const Point3* offset);
    virtual bool GetNextBlockEntity(std::unique_ptr<CadEntity>& child);

    /// Fills the members from the attached entity; false without one.
    virtual bool ReadEntity() = 0;
    virtual bool GetTextValues(CadFeatureValues& values) const;
    virtual bool GetAttributeTag(AttributeRecord& record) const;

    /// Empties the target and fills it with the entity as a point, a line or an area; false when it has no such
    /// form. Z is that of the geometry, or the origin's where the geometry has none.
    bool GetGeometry(GeometryKind kind, Geometry& target, const Point3* origin);
    /// What `GetGeometry` gives of `kind` without an origin, kept for the next such call, which then builds nothing:
    /// a walk that measures its entities' shapes before it hands them on has them built once. Null for none.
    const Geometry* KeepGeometry(GeometryKind kind);
    virtual bool GetLineGeometry(Geometry& target, const Point3* origin);
    virtual bool GetPointGeometry(Geometry& target, const Point3* origin);
    virtual bool GetAreaGeometry(Geometry& target, const Point3* origin);

    virtual bool WriteAnnotation(const Geometry& anchor, const CadFeatureValues& values, const Row* row,
                                 std::span<const AttributeField> fields);
    /// True when the entity was written whole; nothing is written otherwise.
    virtual bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                              std::span<const AttributeField> fields);
    virtual void WriteAttributes(const Row* row, std::span<const AttributeField> fields);

    /// An element that a complex one holds, with the position in the list of the one that holds it (-1: the entity
    /// itself).
    struct Component {
        std::unique_ptr<CadEntity> entity;
        int holder = -1;
    };
    /// What a DGN cell, text node or complex chain or shape holds, in order: each element in it, and within them
    /// the elements of cells and text nodes (those of complex chains and shapes are their shape). None for others.
    virtual std::vector<Component> GetComponents() const { return {}; }

    virtual bool IsIgnored() const;
    bool IsTextNode() const { return m_type == c_dgnTextNodeEntity; }
    virtual bool IsBlockReference() const { return m_type == c_insert || m_type == c_proxy; }
    /// Of a block reference of rows and columns: the point of each cell, row by row, the first that of
    /// `GetPointGeometry`; none for any other entity.
    virtual std::vector<Geometry> GetCellPoints() { return {}; }
    /// Of a block reference of model space: the polygon in world coordinates within which `clip`, its clip boundary,
    /// shows its block, as the reference places the block now; none for any other entity.
    virtual std::optional<Geometry> ClipInWorld(const ClipBoundary&) const { return std::nullopt; }
    /// Whether its area is faces, a ring each: a 3D face, or a mesh.
    virtual bool IsSurface() const { return m_type == c_face; }
    /// The links of the entity to database rows, one by one; false when none is left.
    virtual bool GetFirstLinkage(LinkageRecord&) { return false; }
    virtual bool GetNextLinkage(LinkageRecord&) { return false; }

    /// None when all four are 0.
    std::optional<std::array<double, 4>> GetRotationIfSet() const;

    /// Adds to the last path of `path` a straight segment or an arc between each two points: bulge b is an arc
    /// of 4 atan |b|, counter-clockwise for b > 0.
    static void AppendBulgeSegments(std::span<const Vertex> points, std::span<const double> bulges, Geometry& path);
    /// The z of a vertex as the writers take it: its own, else the elevation where it has none.
    double PointZ(const Vertex& vertex) const;

protected:
    CadEntity() = default;

    int m_ownerId = 0;
    String m_modelName;
    CadDoc* m_document = nullptr;
    const GPCadFeatureClass* m_ownerClass = nullptr;
    int m_type = c_unknownEntity;
    String m_layerName;
    int m_levelNumber = 0;
    int16_t m_color = 256, m_layerColor = 0, m_fillColor = 0, m_lineWeight = -1;
    String m_handle;
    int16_t m_graphicGroup = 0;
    String m_refName, m_className, m_linetype = "ByLayer";
    double m_linetypeScale = 1, m_width = 0, m_angle = 0;
    Point3 m_extrusion{0, 0, 1}, m_scale{1, 1, 1};
    std::array<double, 4> m_rotation{};
    double m_thickness = 0, m_elevation = 0;
    String m_xdataList;
    bool m_hasElevation = false;
    double m_tolerance = 0.001;

private:
    /// What `KeepGeometry` built, by kind: whether a shape was made, and which.
    struct Kept {
        bool made = false;
        Geometry shape;
    };
    std::array<std::optional<Kept>, 3> m_kept;
};

/// How a block reference places the entities of its block: scaled about the block's base, turned, moved.
struct BlockPlacement {
    Point3 base, position, scale{1, 1, 1};
    /// Radians.
    double rotation = 0;

    Point3 Apply(const Point3& point) const;
    /// How many times longer it makes a length at most.
    double Magnification() const;
    /// Whether a circle stays a circle.
    bool KeepsCircles() const;
};

/// An entity of a drawing: read from one of its blocks, or written into one.
class CadEntityDWG : public CadEntity {
public:
    CadEntityDWG() = default;

    void BindToDrawing(Drawing* drawing, size_t space);
    /// For the import: the entity that this one reads, with the placements of the block references it lies in,
    /// innermost first, which is the order in which they apply.
    void Attach(const Entity* entity, const Drawing* drawing, std::vector<BlockPlacement> placements = {});
    void SetWriteAttributes(bool write) { m_writeAttributes = write; }
    /// The handles of the entities that the last write placed.
    std::span<const Handle> Written() const { return m_written; }
    /// Whether the last write left out XDATA whose text was no "CADXData" document.
    bool XDataRefused() const { return m_xdataRefused; }

    bool ReadEntity() override;
    bool WriteAnnotation(const Geometry& anchor, const CadFeatureValues& values, const Row* row,
                         std::span<const AttributeField> fields) override;
    void WriteAttributes(const Row* row, std::span<const AttributeField> fields) override;
    bool GetFirstBlockEntity(std::unique_ptr<CadEntity>& child, const Point3* offset) override;
    bool GetNextBlockEntity(std::unique_ptr<CadEntity>& child) override;

    /// Puts layer, colour, linetype, line weight, linetype scale, attributes and, when asked, XDATA on an entity
    /// that a writer is about to place.
    void ApplyProperties(Entity& entity, bool xdata, const Row* row, std::span<const AttributeField> fields);

    /// Wraps an entity of a drawing in the class of its kind.
    static std::unique_ptr<CadEntityDWG> Wrap(const Entity& entity, const Drawing& drawing,
                                              std::vector<BlockPlacement> placements = {});

protected:
    /// Places the entities that a writer made, all or none: their properties first, then into the space. False
    /// for none.
    bool Place(std::vector<EntityData> entities, const Row* row, std::span<const AttributeField> fields);
    /// The drawing's placements applied to a shape of the entity.
    void Placed(Geometry& shape) const;
    Point3 Placed(const Point3& point) const;
    /// Text values as the placements show the text: turned by their rotations, and scaled.
    void PlacedText(CadFeatureValues& values) const;
    /// Where a single-line text hangs in world coordinates: from its first point when it stands on its baseline at
    /// the left or runs between its two points (Aligned, Fit), else from its alignment point.
    Point3 PlacedTextAnchor(const TextBase& text) const;
    /// The values of a single-line text as it lies in world coordinates, seen from above, once `PlacedText` has
    /// scaled them: TxtRotate the angle of its baseline, its second point's direction where it runs between two;
    /// TxtGenType upside down as well where its plane is seen from below or a placement mirrors it; TxtBoxWd the
    /// length of the baseline between the two points that it fills.
    void PlaceSingleLine(const TextBase& text, CadFeatureValues& values) const;
    /// TxtRotate of a multi-line text: the angle of its direction, else of its rotation, as it lies once placed;
    /// TxtGenType upside down where its plane is seen from below or a placement mirrors it.
    void PlaceMText(const MText& text, CadFeatureValues& values) const;
    /// How far a line may lie from the curve that it stands for before the placements from `from` on, so that it lies
    /// within the tolerance once they are applied.
    double Deviation(size_t from = 0) const;
    const Entity* Attached() const { return m_entity; }
    Drawing* Target() const { return m_drawing; }

    Drawing* m_drawing = nullptr;
    size_t m_space = 0;
    const Drawing* m_source = nullptr;
    const Entity* m_entity = nullptr;
    std::vector<BlockPlacement> m_placements;
    bool m_writeAttributes = true;
    std::vector<Handle> m_written;
    bool m_xdataRefused = false;
    /// The block walk: the cell of an array, and the entity or attribute in it.
    size_t m_copy = 0, m_next = 0;
};

// One class per kind of entity: each reads its kind and, where the export writes it, writes it.

class DWG_Line final : public CadEntityDWG {
public:
    DWG_Line() { m_type = c_line; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Point final : public CadEntityDWG {
public:
    DWG_Point() { m_type = c_point; }
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Circle final : public CadEntityDWG {
public:
    DWG_Circle() { m_type = c_circle; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Shape final : public CadEntityDWG {
public:
    DWG_Shape() { m_type = c_shape; }
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_Ellipse final : public CadEntityDWG {
public:
    DWG_Ellipse() { m_type = c_ellipse; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Spline final : public CadEntityDWG {
public:
    DWG_Spline() { m_type = c_spline; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Text final : public CadEntityDWG {
public:
    /// Of `c_attributeDefinition` for an ATTDEF outside a block, which is drawn as the text of its default value.
    explicit DWG_Text(int type = c_text) { m_type = type; }
    bool IsIgnored() const override { return m_type != c_attributeDefinition && CadEntityDWG::IsIgnored(); }
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
    bool GetTextValues(CadFeatureValues& values) const override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Arc final : public CadEntityDWG {
public:
    DWG_Arc() { m_type = c_arc; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Trace final : public CadEntityDWG {
public:
    DWG_Trace() { m_type = c_trace; }
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_Solid final : public CadEntityDWG {
public:
    DWG_Solid() { m_type = c_solid; }
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_Insert final : public CadEntityDWG {
public:
    DWG_Insert() { m_type = c_insert; }
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
    std::vector<Geometry> GetCellPoints() override;
    std::optional<Geometry> ClipInWorld(const ClipBoundary& clip) const override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Attrib final : public CadEntityDWG {
public:
    DWG_Attrib() { m_type = c_attribute; }
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
    bool GetTextValues(CadFeatureValues& values) const override;
    bool ReadEntity() override;
    bool GetAttributeTag(AttributeRecord& record) const override;
    /// An attribute of the block reference `insert`, placed as the reference's block entities are.
    void AttachAttribute(const InsertAttribute* attribute, const Entity* insert, const Drawing* drawing,
                         std::vector<BlockPlacement> placements = {});

private:
    const InsertAttribute* m_attribute = nullptr;
};

class DWG_3dPolyline final : public CadEntityDWG {
public:
    DWG_3dPolyline() { m_type = c_polyline3d; }
    /// A polygon or polyface mesh has faces, and no line.
    bool IsSurface() const override;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

/// A MESH: a face for each face of its base mesh, its subdivision and creases not applied, as other readers take it.
class DWG_Mesh final : public CadEntityDWG {
public:
    DWG_Mesh() { m_type = c_mesh; }
    bool IsSurface() const override { return true; }
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_Face final : public CadEntityDWG {
public:
    DWG_Face() { m_type = c_face; }
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
    /// A multipatch as a 3D face for each of its faces: a triangle or a ring of four corners as it is, a larger ring
    /// in triangles. A face with holes, which 3D faces cannot show, leaves the feature unwritten.
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Dimension final : public CadEntityDWG {
public:
    DWG_Dimension() { m_type = c_dimension; }
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_Ray final : public CadEntityDWG {
public:
    DWG_Ray() { m_type = c_ray; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_XLine final : public CadEntityDWG {
public:
    DWG_XLine() { m_type = c_xline; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_MText final : public CadEntityDWG {
public:
    DWG_MText() { m_type = c_mtext; }
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
    bool GetTextValues(CadFeatureValues& values) const override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Leader final : public CadEntityDWG {
public:
    DWG_Leader() { m_type = c_leader; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_MLine final : public CadEntityDWG {
public:
    DWG_MLine() { m_type = c_mline; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Polyline final : public CadEntityDWG {
public:
    DWG_Polyline() { m_type = c_lwPolyline; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_Hatch final : public CadEntityDWG {
public:
    DWG_Hatch() { m_type = c_hatch; }
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
    /// A solid fill of a polygon's rings, its holes among them, which no polyline holds: a hatch for each part, which
    /// is all that GDAL reads a hatch to hold, or one of all its parts for a feature that a drawing's hatch gave.
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
    void SetAsOneHatch(bool one) { m_oneHatch = one; }
    /// Whether the last feature written was filled solid for want of a pattern that its RefName would name, as one
    /// read from a hatch of a drawing holds it.
    bool FilledForWantOfPattern() const { return m_filledForWantOfPattern; }

private:
    bool m_oneHatch = false, m_filledForWantOfPattern = false;
};

class DWG_2dPolyline final : public CadEntityDWG {
public:
    DWG_2dPolyline() { m_type = c_polyline2d; }
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

class DWG_RasterImage final : public CadEntityDWG {
public:
    DWG_RasterImage() { m_type = c_rasterImage; }
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_Ole2Frame final : public CadEntityDWG {
public:
    DWG_Ole2Frame() { m_type = c_ole2Frame; }
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_Proxy final : public CadEntityDWG {
public:
    DWG_Proxy() { m_type = c_proxy; }
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
};

class DWG_Group final : public CadEntityDWG {
public:
    DWG_Group() { m_type = c_group; }
    bool WriteFeature(const Geometry& shape, const CadFeatureValues& values, const Row* row,
                      std::span<const AttributeField> fields) override;
};

}  // namespace kessaline::cad
