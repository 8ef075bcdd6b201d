/*
 * Tests how domains and feature class descriptions are written into a drawing, and how drawings
 * are imported into staging tables. The first tests write into dictionaries of a Drawing and look
 * the records up again by handle and key. The import tests run DXF files through Import, which
 * drives a CadSessionContext in the order its rows need, and then read the session's rows or the
 * tables they are committed to. Many of the expected numbers follow from the order of entities in
 * Fixture, so a change there shifts them.
 */
#include "host/data/cad/cad_import.h"

#include <fstream>

#include "host/data/cad/cad_feature_class.h"
#include "host/data/cad/dxf.h"
#include "host/data/cad/every_kind.h"
#include "host/data/cad/messages.h"
#include "host/data/cad/xdata_text.h"
#include "host/data/catalog.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline::cad {
namespace {

AttributeDomain Roads() {
    return {.name = "Roads",
            .type = DomainType::CodedValue,
            .fieldType = FieldType::SmallInteger,
            .codes = {{1, "Street"}, {2, "Lane"}}};
}

TEST(CadFeatureClass, DomainsWrittenOnce) {
    Drawing drawing;
    GPCadDomainDWG first(&drawing);
    first.SetFromHostDomain(Roads());
    first.WriteToDrawing();
    // Domains live in a dictionary of their own under the drawing's named objects. Each domain is
    // in turn a dictionary with a record per property, which is why the lookups here go down by
    // handle, one level at a time.
    const Object* domains = drawing.Entry(drawing.namedObjects, "KAVO_Domains");
    ASSERT_NE(domains, nullptr);
    const Object* roads = drawing.Entry(domains->handle, "Roads");
    ASSERT_NE(roads, nullptr);
    EXPECT_EQ(first.GetRecordId(), roads->handle);
    for (const char* entry : {"KeyName", "DisplayName", "DomainType", "DomainFieldType", "CodedValues"})
        EXPECT_NE(drawing.Entry(roads->handle, entry), nullptr) << entry;
    // Each code takes two values, first its name under group code 1, then its number under 70, the
    // DXF code for a 16 bit integer, which fits the domain's field type.
    EXPECT_EQ(
        std::get<Xrecord>(drawing.Entry(roads->handle, "CodedValues")->data).values,
        (std::vector<TaggedValue>{{1, String("Street")}, {70, int64_t{1}}, {1, String("Lane")}, {70, int64_t{2}}}));

    // Counted before the second write. Names are matched without regard to case, so ROADS with the
    // same codes is taken for the Roads already there: it gets that record's id and adds no
    // object.
    const size_t objects = drawing.objects.size();
    AttributeDomain again = Roads();
    again.name = "ROADS";
    GPCadDomainDWG second(&drawing);
    second.SetFromHostDomain(again);
    second.WriteToDrawing();
    EXPECT_EQ(second.GetRecordId(), first.GetRecordId());
    EXPECT_EQ(drawing.objects.size(), objects);

    // A domain of the same name but with other codes gets a name of its own. The first pass finds
    // Roads taken and becomes Roads_1. The second has another text for code 3, so it matches
    // neither of the two and becomes Roads_2.
    for (const char* key : {"Roads_1", "Roads_2"}) {
        AttributeDomain other = Roads();
        other.codes.push_back({3, key});
        GPCadDomainDWG different(&drawing);
        different.SetFromHostDomain(other);
        different.WriteToDrawing();
        EXPECT_EQ(different.GetName(), key);
        EXPECT_EQ(different.GetDisplayName(), key);
        EXPECT_NE(drawing.Entry(domains->handle, key), nullptr);
    }
}

TEST(CadFeatureClass, DomainsReadBack) {
    Drawing drawing;
    GPCadDomainDWG range(&drawing);
    range.SetFromHostDomain({.name = "Lanes",
                             .type = DomainType::Range,
                             .fieldType = FieldType::SmallInteger,
                             .minValue = 1,
                             .maxValue = 10});
    range.WriteToDrawing();
    GPCadDomainDWG empty(&drawing);
    empty.SetFromHostDomain({.name = "None", .type = DomainType::CodedValue, .fieldType = FieldType::Text});
    empty.WriteToDrawing();
    // The trip through DXF text makes sure that the domains are rebuilt from what was written and
    // not from objects in memory. Handles are therefore looked up in the drawing that was read,
    // not carried over.
    const Drawing read = ReadDxf(WriteDxf(drawing, "AC1027"), "d.dxf");
    const Handle domains = read.Entry(read.namedObjects, "KAVO_Domains")->handle;
    GPCadDomainDWG lanes(nullptr);
    ASSERT_TRUE(GPCadDomainDWG::ReadFromDrawing(read, domains, "Lanes", lanes));
    EXPECT_EQ(lanes.GetKind(), 1);
    EXPECT_EQ(lanes.GetValueCode(), 70);
    // The limits are stored as doubles under code 40, even though the values of this domain have
    // code 70. They come back as 1.0 and 10.0 although they were set as whole numbers.
    EXPECT_EQ(lanes.GetMinimum(), Variant(1.0));
    EXPECT_EQ(lanes.GetMaximum(), Variant(10.0));
    EXPECT_EQ(std::get<Xrecord>(read.Entry(read.Entry(domains, "Lanes")->handle, "DomainMinimum")->data).values[0].code,
              40);
    // A domain without codes gets no CodedValues record at all, rather than an empty one.
    EXPECT_EQ(read.Entry(read.Entry(domains, "None")->handle, "CodedValues"), nullptr);
    GPCadDomainDWG missing(nullptr);
    EXPECT_FALSE(GPCadDomainDWG::ReadFromDrawing(read, domains, "Other", missing));
    GPCadDomainDWG roads(&drawing);
    roads.SetFromHostDomain(Roads());
    GPCadDomainDWG lower(&drawing);
    AttributeDomain named = Roads();
    named.name = "roads";
    lower.SetFromHostDomain(named);
    EXPECT_TRUE(roads.Equals(lower));
    GPCadDomain longName;
    longName.SetName(String(300, 'n'));
    EXPECT_EQ(longName.GetName().size(), 254u);
}

TEST(CadFeatureClass, DescriptionsGrow) {
    Drawing drawing;
    const Fields source = {{.name = "ROAD.NAME", .type = FieldType::Text, .length = 50, .defaultValue = "N/A"},
                           {.name = "LANES", .type = FieldType::SmallInteger, .domain = "Roads"},
                           {.name = "PHOTO", .type = FieldType::Blob},
                           {.name = "OPENED", .type = FieldType::Date}};
    GPCadFeatureClassDWG roads(&drawing);
    roads.SetQueryList(StringArray{"Roads", "Bridges"});
    const String first[] = {"ROAD.NAME", "PHOTO"};
    // The source fields are all passed, and the list beside them picks which to describe. PHOTO is
    // picked but is a blob, which gets no attribute, so one field remains.
    roads.Write("Roads", 4, source, first, {Roads()}, false);
    const Handle features = drawing.Entry(drawing.namedObjects, "KAVO_FEATURES")->handle;
    const Handle description = drawing.Entry(features, "Roads")->handle;
    const auto values = [&](Handle dictionary, StringView key) {
        const Object* record = drawing.Entry(dictionary, key);
        return record ? std::get<Xrecord>(record->data).values : std::vector<TaggedValue>{};
    };
    EXPECT_EQ(values(description, "FeatureType"), (std::vector<TaggedValue>{{1, String("Polygon")}}));
    EXPECT_EQ(values(description, "FeatureQuery"), (std::vector<TaggedValue>{{8, String("Roads,Bridges")}}));
    const Handle attributes = drawing.Entry(description, "KAVO_Attributes")->handle;
    // The dot of ROAD.NAME becomes an underscore in the key. The default value comes first, and
    // the text length follows under code 90.
    EXPECT_EQ(values(attributes, "ROAD_NAME"), (std::vector<TaggedValue>{{1, String("N/A")}, {90, int64_t{50}}}));
    EXPECT_TRUE(values(attributes, "PHOTO").empty());
    EXPECT_EQ(roads.GetFields().size(), 1u);

    GPCadFeatureClassDWG again(&drawing);
    const String second[] = {"ROAD.NAME", "LANES", "OPENED"};
    // The second write meets a description that exists. The type 1 passed here does not replace
    // Polygon, while the newly picked fields join the attribute dictionary found before.
    again.Write("Roads", 1, source, second, {Roads()}, true);
    EXPECT_EQ(values(description, "FeatureType"), (std::vector<TaggedValue>{{1, String("Polygon")}}));
    EXPECT_EQ(values(attributes, "LANES").at(0), (TaggedValue{70, int64_t{0}}));
    // Code 340 is a DXF handle reference: the attribute points at its domain instead of repeating
    // the codes.
    EXPECT_EQ(values(attributes, "LANES").at(1).code, 340);
    EXPECT_EQ(values(attributes, "OPENED").at(1), (TaggedValue{170, int64_t{5}}));
    ASSERT_EQ(again.GetFields().size(), 3u);
    EXPECT_EQ(again.GetFields()[0].name, "ROAD_NAME");
    EXPECT_EQ(again.GetFields()[0].type, FieldType::Text);
    EXPECT_NE(drawing.Entry(drawing.Entry(drawing.namedObjects, "KAVO_Domains")->handle, "Roads"), nullptr);
    EXPECT_EQ(TruncateCadName(String(200, 'a') + ".b").size(), 128u);
}

/// A drawing with a closed and an open polyline, a text with XDATA, a block reference with an attribute whose block
/// holds another reference, and a degenerate line.
Drawing Fixture() {
    Drawing drawing;
    drawing.AddLayer("Roads").color = 3;
    // Inner is nested in Outer, and Outer is inserted into the model space, so the import has to
    // go down two levels to reach this line.
    Block& inner = drawing.AddBlock("Inner");
    drawing.Add(inner, {.data = cad::Line{{0, 0, 0}, {1, 0, 0}}});
    Block& outer = drawing.AddBlock("Outer");
    drawing.Add(outer, {.data = Circle{{0, 0, 0}, 1}});
    drawing.Add(outer, {.data = Insert{.block = "Inner", .position = {5, 0, 0}}});
    Block& model = drawing.ModelSpace();
    // This polyline and the next have the same vertices, and it is the closed flag that makes this
    // one an area as well, of 10 x 10 / 2 = 50.
    drawing.Add(model, {.common = {.layer = "Roads"},
                        .data = LwPolyline{.closed = true, .vertices = {{0, 0}, {10, 0}, {10, 10}}}});
    drawing.Add(model, {.data = LwPolyline{.vertices = {{0, 0}, {10, 0}, {10, 10}}}});
    Text text;
    text.value = "Main";
    text.position = {1, 2, 0};
    drawing.Add(model, {.common = {.xdata = {{"SURVEY", {{1000, String("a")}, {1070, int64_t{4}}}}}}, .data = text});
    Insert insert{.block = "Outer", .position = {100, 100, 0}};
    insert.attributes.resize(1);
    insert.attributes[0].attribute.tag = "NAME";
    insert.attributes[0].attribute.value = "Oak";
    drawing.Add(model, {.data = insert});
    drawing.Add(model, {.data = cad::Line{{3, 3, 0}, {3, 3, 0}}});
    drawing.Add(model, {.common = {.xdata = {{"SURVEY", {{1000, String("b")}}}, {"OTHER", {{1040, 1.5}}}}},
                        .data = PointEntity{{7, 7, 0}}});
    return drawing;
}

std::filesystem::path Saved(const Sandbox& sandbox, StringView name, StringView version) {
    const std::filesystem::path path = sandbox / name;
    SaveDxf(Fixture(), version, path);
    return path;
}

/// Imports drawings as the import tool does: documents, layers, then each entity and its contents.
void Import(CadSessionContext& context, const std::vector<std::filesystem::path>& paths) {
    context.OpenCadImportTables(SpatialReference());
    // The counter runs on over all the drawings, so an id names one entity in the whole import and
    // not just in its file. With ten entities to a Fixture drawing, the second drawing starts at
    // 11.
    int counter = 1;
    for (const auto& path : paths) {
        const std::unique_ptr<CadDoc> document = context.OpenCadDocument(path, true);
        // ASSERT leaves just this function, so a calling test still goes on to its own checks.
        ASSERT_TRUE(document);
        const int documentId = context.WriteCadDocRow(*document);
        std::unique_ptr<CadLyr> layer;
        for (bool more = document->FirstLayer(layer); more; more = document->NextLayer(layer))
            context.WriteCadLayerRow(*layer, documentId);
        std::unique_ptr<CadEntity> entity;
        for (bool more = document->FirstEntity(entity); more; more = document->NextEntity(entity)) {
            // Skipped before an id is drawn, so ignored entities leave no gap in the numbering.
            if (entity->IsIgnored())
                continue;
            const int id = counter++;
            // The entity's row is filled first and inserted last, after the calls for geometry,
            // XDATA, attributes and text, which share its id. The -1 stands for no owner, as the
            // entity lies in the model space itself.
            context.FillCadEntityRow(*entity, documentId, -1, id);
            context.ConvertCadGeometry(*entity, id, nullptr);
            context.WriteCadXDataRow(*entity, id);
            context.WriteCadAttribRow(*entity, id, -1);
            context.WriteCadTxtPropRow(*entity, id);
            context.InsertCadEntityRow(*entity);
            // The contents of a block get the reference's id as owner and draw their ids from the
            // same counter, which comes back advanced: in Fixture, reference 4 has contents 5 to
            // 7, and the next entity gets 8.
            if (entity->IsBlockReference())
                context.ConvertCadEntities(*entity, documentId, id, counter, nullptr);
        }
        // Has to follow the entities of the drawing, because the XtrProp rows are made from the
        // XData rows collected by then.
        context.WriteCadExtendedProperties();
    }
}

TEST(CadImport, OneEntIdPerImport) {
    const Sandbox sandbox;
    CadSessionContext context;
    Import(context, {Saved(sandbox, "a.dxf", "AC1027"), Saved(sandbox, "b.dxf", "AC1015")});
    const std::vector<Row>& entities = context.Rows(StagingTable::Entity);
    const Fields& fields = context.FieldsOf(StagingTable::Entity);
    const int entId = *fields.Find("EntID"), owner = *fields.Find("OwnerID"), type = *fields.Find("CadType");
    StringArray types;
    std::vector<int64_t> owners;
    for (size_t at = 0; at < entities.size(); ++at) {
        EXPECT_EQ(entities[at][entId], Variant(static_cast<int64_t>(at + 1)));
        if (at < entities.size() / 2) {
            types.push_back(entities[at][type].ToText());
            owners.push_back(*entities[at][owner].ToInteger());
        }
    }
    // The degenerate line is an entity of its own, with no shape.
    EXPECT_EQ(types, (StringArray{"LW Pline", "LW Pline", "Text", "Insert", "Circle", "Insert", "Line", "Attribute",
                                  "Line", "Point"}));
    EXPECT_EQ(owners, (std::vector<int64_t>{-1, -1, -1, -1, 4, 4, 6, -1, -1, -1}));
    EXPECT_EQ(context.Rows(StagingTable::CadDoc).size(), 2u);
    EXPECT_EQ(context.Rows(StagingTable::CadLayer).size(), 4u);
    ASSERT_EQ(context.Rows(StagingTable::Attrib).size(), 2u);
    EXPECT_EQ(context.Rows(StagingTable::Attrib)[0][*context.FieldsOf(StagingTable::Attrib).Find("AttrStr")],
              Variant("Oak"));
    ASSERT_EQ(context.Rows(StagingTable::TxtProp).size(), 4u);
}

TEST(CadImport, ClosedLinesAreAreas) {
    const Sandbox sandbox;
    CadSessionContext context;
    Import(context, {Saved(sandbox, "a.dxf", "AC1027")});
    std::vector<int64_t> areas, lines;
    for (const Row& row : context.Rows(StagingTable::Area))
        areas.push_back(*row[0].ToInteger());
    for (const Row& row : context.Rows(StagingTable::Line))
        lines.push_back(*row[0].ToInteger());
    // The closed polyline, and the circle of the block, are areas as well as lines.
    EXPECT_EQ(areas, (std::vector<int64_t>{1, 5}));
    // Entity 9 is missing because the two ends of that line coincide. Entity 7 is the line inside
    // the nested block.
    EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 5, 7}));
    EXPECT_DOUBLE_EQ(context.Rows(StagingTable::Area)[0].shape.Area(), 50);

    // The ends (1, 2) and (-1, 2) share y and the size of x but are not one point, so the line
    // counts as open. The ring below repeats its first point at the end.
    Geometry mirrored = Geometry::Line(std::vector<WKSPoint>{{1, 2}, {0, 5}, {-1, 2}});
    EXPECT_FALSE(CloseCadPolyline(mirrored));
    Geometry ring = Geometry::Line(std::vector<WKSPoint>{{1, 2}, {0, 5}, {-1, 2}, {1, 2}});
    EXPECT_TRUE(CloseCadPolyline(ring));
}

TEST(CadImport, XDataRowsOnce) {
    const Sandbox sandbox;
    CadSessionContext context;
    const std::filesystem::path path = Saved(sandbox, "a.dxf", "AC1027");
    Import(context, {path, path});
    // One row per entity with XDATA: the text and the point, in two drawings. Import writes the
    // extended properties once per drawing, so a second call that took up the first drawing's rows
    // again would leave 2 + 4 = 6 XtrProp rows instead of 4.
    EXPECT_EQ(context.Rows(StagingTable::XData).size(), 4u);
    const std::vector<Row>& rows = context.Rows(StagingTable::XtrProp);
    ASSERT_EQ(rows.size(), 4u);
    // A column stands for an application and a value type, in the order they turn up: 1000 is
    // text, 1070 a 16 bit integer and 1040 a double. All rows share the columns, so each has four
    // values even where its entity lacks some.
    EXPECT_EQ(context.FieldsOf(StagingTable::XtrProp).Names(),
              (StringArray{"EntID", "SURVEY_XDStr", "SURVEY_XDInt16", "OTHER_XDDouble"}));
    for (const Row& row : rows)
        EXPECT_EQ(row.values.size(), 4u);
    EXPECT_EQ(rows[0][1], Variant("a"));
    EXPECT_EQ(rows[1][1], Variant("b"));
    // The double is kept as text. The row after this one belongs to the text of the second
    // drawing, entity 10 + 3 = 13.
    EXPECT_EQ(rows[1][3], Variant("1.5"));
    EXPECT_EQ(rows[2][0], Variant(int64_t{13}));
}

TEST(CadImport, StagingWholeOrNothing) {
    const Sandbox sandbox;
    CadSessionContext context;
    Import(context, {Saved(sandbox, "a.dxf", "AC1027")});
    // The commit hands the staged rows over to the tables.
    std::map<StagingTable, int64_t> staged;
    // The loop goes by number up to XtrProp, so a table added to the enumeration after it would be
    // left out.
    for (int table = 0; table <= static_cast<int>(StagingTable::XtrProp); ++table)
        staged[static_cast<StagingTable>(table)] = std::ssize(context.Rows(static_cast<StagingTable>(table)));
    context.CommitStaging(sandbox / "staging.gpkg/CadStaging");
    for (const StagingTable table :
         {StagingTable::CadDoc, StagingTable::Area, StagingTable::Line, StagingTable::Point}) {
        const auto opened = OpenTable(sandbox / Format("staging.gpkg/CadStaging/{}", StagingTableName(table)));
        EXPECT_EQ(opened->Count(), staged[table]) << StagingTableName(table);
    }
    for (const StagingTable table :
         {StagingTable::Entity, StagingTable::CadLayer, StagingTable::Attrib, StagingTable::XData, StagingTable::MSLink,
          StagingTable::TxtProp, StagingTable::XtrProp}) {
        const auto opened = OpenTable(sandbox / Format("staging.gpkg/{}", StagingTableName(table)));
        EXPECT_EQ(opened->Count(), staged[table]) << StagingTableName(table);
    }
    // Without this, a drawing that staged nothing would pass, as zero equals zero.
    EXPECT_GT(staged[StagingTable::Line], 0);
}

TEST(CadImport, StagedAsTheyCome) {
    const Sandbox sandbox;
    const std::vector<std::filesystem::path> drawings = {Saved(sandbox, "a.dxf", "AC1027"),
                                                         Saved(sandbox, "b.dxf", "AC1015")};
    CadSessionContext whole;
    Import(whole, drawings);
    CadSessionContext context;
    context.OpenCadImportTables(SpatialReference());
    context.StageInto(sandbox / "staging.gpkg/CadStaging", [&] {
        Import(context, drawings);
        // What the session still holds: the last row of each table, and the XData rows that XtrProp comes from.
        for (int table = 0; table < static_cast<int>(StagingTable::XData); ++table)
            EXPECT_LE(context.Rows(static_cast<StagingTable>(table)).size(), 1u) << table;
    });
    for (int index = 0; index <= static_cast<int>(StagingTable::XtrProp); ++index) {
        const auto table = static_cast<StagingTable>(index);
        // The first four members of the enumeration lie inside CadStaging and the others beside
        // it, so their order decides the path here.
        const String path = index < 4 ? Format("staging.gpkg/CadStaging/{}", StagingTableName(table))
                                      : Format("staging.gpkg/{}", StagingTableName(table));
        EXPECT_EQ(OpenTable(sandbox / path)->Count(), std::ssize(whole.Rows(table))) << path;
    }

    CadSessionContext failing;
    failing.OpenCadImportTables(SpatialReference());
    const Message failure = FailureOf([&] {
        // The error comes after a full import, when there are rows to withdraw. It has to pass
        // through StageInto with its message id intact, and no Entity table may remain.
        failing.StageInto(sandbox / "other.gpkg/CadStaging", [&] {
            Import(failing, drawings);
            throw Error(msg::DxfNoEnd("b.dxf"));
        });
    });
    EXPECT_EQ(failure.id, msg::DxfNoEnd.id);
    EXPECT_FALSE(Describe(sandbox / "other.gpkg/Entity"));
}

TEST(CadImport, EveryKindIsStaged) {
    const Sandbox sandbox;
    SaveDxf(EveryKind(), "AC1027", sandbox / "every.dxf");
    CadSessionContext context;
    Import(context, {sandbox / "every.dxf"});
    const Fields& fields = context.FieldsOf(StagingTable::Entity);
    const size_t type = *fields.Find("CadType"), owner = *fields.Find("OwnerID"), id = *fields.Find("EntID");
    std::map<String, int> kinds;
    std::set<int64_t> ids;
    for (const Row& row : context.Rows(StagingTable::Entity)) {
        // Kinds are counted for entities without an owner, but ids are gathered for all, since a
        // shape may belong to an entity inside a block.
        if (row[owner].ToInteger() == -1)
            ++kinds[row[type].ToText()];
        ids.insert(row[id].ToInteger().value_or(0));
    }
    // Each kind under the name that the export takes back, so that it is written again as what it was.
    const std::map<String, int> expected = {
        {"2d Polyline", 1},  {"3d Polyline", 1}, {"Arc", 1},   {"Attribute", 2}, {"Circle", 1},   {"Dimension", 2},
        {"Ellipse", 1},      {"Face 3D", 1},     {"Hatch", 1}, {"Insert", 1},    {"LW Pline", 1}, {"Leader", 1},
        {"Line", 1},         {"MLine", 1},       {"MText", 1}, {"Ole Frame", 1}, {"Point", 1},    {"Proxy", 1},
        {"Raster Image", 1}, {"Ray", 1},         {"Shape", 1}, {"Solid", 1},     {"Spline", 1},   {"Text", 1},
        {"Trace", 1},        {"Xline", 1}};
    EXPECT_EQ(kinds, expected);
    for (const auto& [kind, count] : kinds)
        EXPECT_NE(EntityTypeFromName(kind), 0) << kind;
    // Every shape belongs to an entity row.
    for (const StagingTable table : {StagingTable::Area, StagingTable::Line, StagingTable::Point})
        for (const Row& row : context.Rows(table))
            EXPECT_TRUE(ids.contains(row[0].ToInteger().value_or(0))) << StagingTableName(table);
}

TEST(CadImport, ReadsWhatPeersWrite) {
    const Sandbox sandbox;
    std::ofstream(sandbox / "in.geojson") << R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "LineString",
            "coordinates": [[0.5, 1.25], [10.125, 3], [12, 14.000000001]]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [
            [[0, 0], [20, 0], [20, 20], [0, 20], [0, 0]], [[5, 5], [5, 10], [10, 10], [10, 5], [5, 5]]]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [7.5, 8.25]}}]})";
    TranslateWithGdal(sandbox / "in.geojson", sandbox / "peer.dxf", "DXF");
    CadSessionContext context;
    context.OpenCadImportTables(SpatialReference());
    Import(context, {sandbox / "peer.dxf"});
    const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "peer.dxf");
    ASSERT_EQ(peer.size(), 3u);
    // The polygon adds no row here, unlike the closed polyline of Fixture, which is staged as a
    // line as well as an area.
    ASSERT_EQ(context.Rows(StagingTable::Line).size(), 1u);
    ASSERT_EQ(context.Rows(StagingTable::Point).size(), 1u);
    const Geometry& line = context.Rows(StagingTable::Line)[0].shape;
    const double expected[][2] = {{0.5, 1.25}, {10.125, 3}, {12, 14.000000001}};
    ASSERT_EQ(line.VertexCount(), 3u);
    for (size_t at = 0; at < 3; ++at) {
        EXPECT_NEAR(line.VertexAt(at).x, expected[at][0], 1e-9);
        EXPECT_NEAR(line.VertexAt(at).y, expected[at][1], 1e-9);
    }
    // The parcel is an area with its hole, as the peer reads it.
    const std::vector<Row>& areas = context.Rows(StagingTable::Area);
    ASSERT_FALSE(areas.empty());
    const Geometry& parcel = areas.back().shape;
    // The square of 20 x 20 less its hole of 5 x 5. If the hole were lost, the area would be 400.
    EXPECT_DOUBLE_EQ(parcel.Area(), 400 - 25);
    EXPECT_NE(peer[1].wkt.find("POLYGON"), String::npos) << peer[1].wkt;
    EXPECT_NEAR(context.Rows(StagingTable::Point)[0].shape.VertexAt(0).y, 8.25, 1e-9);
}

}  // namespace
}  // namespace kessaline::cad
