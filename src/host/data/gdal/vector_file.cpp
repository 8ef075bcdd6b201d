#include "host/data/gdal/vector_file.h"

#include <bit>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/data/coverage/coverage.h"
#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/data/files/file_stage.h"
#include "host/data/gdal/declared_layout.h"
#include "host/data/gdal/feature_collection.h"
#include "host/data/gdal/ogr_values.h"
#include "host/data/gdal/sibling_files.h"
#include "host/data/json/feature_set.h"
#include "host/data/json/json_stream.h"
#include "host/data/open_objects.h"
#include "host/data/read_notices.h"
#include "host/data/stored_shapes.h"
#include "host/data/workspace_factory.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

constexpr int c_everyDimension = -1;

/// The dimensions of the parts of a shape, a bit each: a collection may hold points, lines and areas at once.
unsigned DimensionsOf(const OGRGeometry& geometry) {
    if (wkbFlatten(geometry.getGeometryType()) != wkbGeometryCollection)
        return 1u << geometry.getDimension();
    unsigned dimensions = 0;
    for (const OGRGeometry* member : *geometry.toGeometryCollection())
        dimensions |= member->IsEmpty() ? 0 : DimensionsOf(*member);
    return dimensions;
}

bool IsMixed(const OGRGeometry& geometry) {
    return std::popcount(DimensionsOf(geometry)) > 1;
}

void GatherParts(const OGRGeometry& geometry, int dimension, OGRGeometryCollection& parts) {
    if (wkbFlatten(geometry.getGeometryType()) != wkbGeometryCollection) {
        if (!geometry.IsEmpty() && geometry.getDimension() == dimension)
            parts.addGeometry(&geometry);
        return;
    }
    for (const OGRGeometry* member : *geometry.toGeometryCollection())
        GatherParts(*member, dimension, parts);
}

/// The parts of a collection of mixed kinds that are of one dimension: the one part, or a collection of them.
std::unique_ptr<OGRGeometry> PartsOf(const OGRGeometry& geometry, int dimension) {
    auto parts = std::make_unique<OGRGeometryCollection>();
    GatherParts(geometry, dimension, *parts);
    if (parts->getNumGeometries() == 1)
        return std::unique_ptr<OGRGeometry>(parts->getGeometryRef(0)->clone());
    return parts;
}

/// The part of a layer that makes one table.
struct LayerTable {
    String name;
    int layer = 0;
    TableSchema schema;
    RenamedOnReading renamed;
    int dimension = c_everyDimension;
    bool takesEmptyShapes = true;
    /// What its file declares otherwise than it holds, said whenever it is read.
    std::optional<Message> notice;
    /// Whether the features' ids are values of theirs, which its first attribute holds.
    bool idsAsField = false;

    bool Takes(const OGRGeometry* geometry) const {
        if (dimension == c_everyDimension)
            return true;
        return !geometry || geometry->IsEmpty() ? takesEmptyShapes : (DimensionsOf(*geometry) >> dimension & 1) != 0;
    }
};

/// What is wrong with a feature that the format library failed to decode, in our words where we know its own.
Message ExplainDamagedFeature(StringView, StringView, StringView cause) {
    constexpr StringView sizeFault = "Invalid size detected: ";
    String text;
    if (cause.starts_with(sizeFault)) {
        String what(Trim(cause.substr(sizeFault.size())));
        if (what.ends_with('.'))
            what.pop_back();
        text = Format("its {} runs past the end of its record", ReplaceAll(what, "string", "text"));
    } else if (cause.starts_with("Buffer verification failed")) {
        text = "its record does not hold what a feature is made of";
    } else {
        text = Format("it cannot be decoded: {}", Trim(cause));
    }
    return {0, text};
}

/// The features of a layer, from its start. Many drivers can read only one layer at a time, and only in order.
class LayerReader {
public:
    LayerReader(OGRLayer& layer, const String& path) : m_layer(layer), m_path(path) { layer.ResetReading(); }

    /// Null at the end. A feature that cannot be decoded fails the read, naming the feature by its place in the file.
    OGRFeatureUniquePtr Next() {
        const GdalWatch watch("read", m_path, &ExplainDamagedFeature);
        OGRFeatureUniquePtr feature(m_layer.GetNextFeature());
        try {
            watch.Check();
        } catch (const Error& error) {
            if (error.IsCancellation() || error.GetMessage().id != 0)
                throw;
            // The vector tile reader has the geometry library tidy the rings of each polygon, which fails on one
            // that crosses itself; it hands the shape on as the file holds it, and validity is the tools' concern.
            if (feature && error.GetMessage().text.find("TopologyException") != String::npos) {
                ReadNotices::PostToRun(
                    {0, Format("The shape of feature {} of {} in {} crosses itself, so its rings are read as the file "
                               "holds them. Check Geometry and Repair Geometry find and mend such shapes.",
                               m_read + 1, LayerName(), ShownPath(m_path))});
                ++m_read;
                return feature;
            }
            throw DamagedFileError(std::filesystem::path(m_path),
                                   Format("feature {} of {}: {}", m_read + 1, LayerName(), error.GetMessage().text));
        }
        if (!feature) {
            RequireAllRead();
            return feature;
        }
        ++m_read;
        return feature;
    }

private:
    String LayerName() const { return m_layer.GetName(); }

    /// A FlatGeobuf's header counts its features, and a file cut short before the first of them reads as though it
    /// held none, unsaid.
    void RequireAllRead() const {
        if (!m_layer.TestCapability(OLCFastFeatureCount))
            return;
        SiblingFiles siblings(m_path);
        GDALDriverH driver = GDALIdentifyDriverEx(m_path.c_str(), GDAL_OF_VECTOR, nullptr, siblings.List());
        if (!driver || StringView(GDALGetDescription(driver)) != "FlatGeobuf")
            return;
        if (const GIntBig counted = m_layer.GetFeatureCount(FALSE); counted > m_read)
            throw DamagedFileError(std::filesystem::path(m_path),
                                   Format("{} holds {} features, as its header says, but the file ends after {}",
                                          LayerName(), counted, m_read));
    }

    OGRLayer& m_layer;
    const String& m_path;
    int64_t m_read = 0;
};

/// Whether a feature's style gives it a text beside its shape, as a label.
bool HasLabelText(const OGRFeature& feature) {
    const char* style = feature.GetStyleString();
    return style && StringView(style).find("LABEL(") != StringView::npos &&
           StringView(style).find("t:\"") != StringView::npos;
}

int64_t CountLabelTexts(OGRLayer& layer, const String& path) {
    int64_t labelled = 0;
    LayerReader reader(layer, path);
    while (const OGRFeatureUniquePtr feature = reader.Next())
        labelled += HasLabelText(*feature);
    return labelled;
}

/// What the shapes of each dimension are, in a layer whose type does not say, and how many features have texts in
/// their styles, of each dimension.
std::map<int, GeometryDef> SurveyShapes(OGRLayer& layer, const String& path, std::map<int, int64_t>& labelled) {
    std::map<int, GeometryDef> found;
    LayerReader reader(layer, path);
    while (const OGRFeatureUniquePtr feature = reader.Next()) {
        if (HasLabelText(*feature)) {
            const OGRGeometry* shape = feature->GetGeometryRef();
            ++labelled[shape && !shape->IsEmpty() ? std::countr_zero(DimensionsOf(*shape)) : 0];
        }
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (!geometry || geometry->IsEmpty())
            continue;
        const unsigned dimensions = DimensionsOf(*geometry);
        for (int dimension = 0; dimension <= 2; ++dimension) {
            if (!(dimensions >> dimension & 1))
                continue;
            // A collection's parts of each dimension go to the table of that dimension.
            const std::unique_ptr<OGRGeometry> parts =
                IsMixed(*geometry) ? PartsOf(*geometry, dimension) : std::unique_ptr<OGRGeometry>();
            const OGRGeometry& part = parts ? *parts : *geometry;
            AdmitShape(found[dimension], static_cast<WkbType>(wkbFlatten(part.getGeometryType())), dimension,
                       part.Is3D(), part.IsMeasured());
        }
    }
    return found;
}

/// Whether the format holds to the shape type that a layer declares. A virtual layer declares the one that its author
/// wrote, or a union that of its first source, which its other sources need not keep to: the shapes of such layers are
/// looked at. Other formats declare a type by a schema that the features keep to, or by looking at them.
bool KeepsToDeclaredType(GDALDataset& dataset) {
    const GDALDriver* driver = dataset.GetDriver();
    return !driver || StringView(driver->GetDescription()) != "OGR_VRT";
}

/// The name of the field that holds the features' own ids: "id", as GeoJSON names them.
constexpr const char* c_idField = "id";

TableSchema SchemaOf(OGRLayer& layer, const GeometryDef& shapes, RenamedOnReading* renamed = nullptr,
                     bool idsAsField = false) {
    TableSchema attributes{.geometry = shapes};
    attributes.geometry.spatialReference = ReferenceOf(layer.GetSpatialRef());
    if (const char* description = layer.GetMetadataItem("DESCRIPTION"))
        attributes.description = description;
    attributes.fields.reserve(layer.GetLayerDefn()->GetFieldCount() + c_mostSystemFields + 1);
    if (idsAsField)
        attributes.fields.push_back({.name = c_idField, .type = FieldType::BigInteger});
    for (int i = 0; i < layer.GetLayerDefn()->GetFieldCount(); ++i)
        attributes.fields.push_back(FieldOf(*layer.GetLayerDefn()->GetFieldDefn(i)));
    return WithSystemFieldsBeside(std::move(attributes), DataFormat::Other, renamed);
}

/// The table of a layer, which notes the fields that it names otherwise than the layer does.
LayerTable TableOf(OGRLayer& layer, String name, int index, const GeometryDef& shapes, int dimension = c_everyDimension,
                   bool takesEmptyShapes = true, bool idsAsField = false) {
    LayerTable table{std::move(name), index, {}, {}, dimension, takesEmptyShapes, {}, idsAsField};
    table.schema = SchemaOf(layer, shapes, &table.renamed, idsAsField);
    return table;
}

/// Whether the first feature of a GeoJSON file, or of a sequence, has a whole number for its id, read as far as the end
/// of that feature: what tells ids of 0 to n - 1 that the file gives from the numbers that GDAL's reader gives features
/// without one. None for a file that cannot be read so, such as one within an archive.
std::optional<bool> FirstFeatureHasId(const String& path) {
    class FirstId final : public nlohmann::json::json_sax_t {
    public:
        bool null() override { return Value(false); }
        bool boolean(bool) override { return Value(false); }
        bool number_integer(number_integer_t) override { return Value(true); }
        bool number_unsigned(number_unsigned_t) override { return Value(true); }
        bool number_float(number_float_t, const string_t&) override { return Value(false); }
        bool string(string_t&) override { return Value(false); }
        bool binary(binary_t&) override { return Value(false); }
        bool start_object(std::size_t) override { return Start(); }
        bool start_array(std::size_t) override { return Start(); }
        bool end_object() override { return End(); }
        bool end_array() override { return End(); }
        bool key(string_t& name) override {
            m_key = name;
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
            m_failed = true;
            return false;
        }

        /// A collection's first feature lies within its "features"; any other text is the feature.
        std::optional<bool> HasId() const {
            if (m_failed)
                return std::nullopt;
            return m_inFeatures ? m_featureId : m_rootId;
        }

    private:
        bool Start() {
            // Depth 1 is the root; a collection's features are the elements of its array at depth 2.
            if (m_depth == 1 && m_key == "features")
                m_inFeatures = true;
            ++m_depth;
            return true;
        }
        bool End() {
            --m_depth;
            // The end of the first feature, or of the root, is as far as it reads.
            return !(m_inFeatures && m_depth == 2) && m_depth > 0;
        }
        bool Value(bool whole) {
            if (m_key == "id") {
                if (m_depth == 1)
                    m_rootId = whole;
                else if (m_inFeatures && m_depth == 3)
                    m_featureId = whole;
            }
            return true;
        }

        int m_depth = 0;
        String m_key;
        bool m_inFeatures = false, m_rootId = false, m_featureId = false, m_failed = false;
    };
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    FirstId reader;
    nlohmann::json::sax_parse(file, &reader, nlohmann::json::input_format_t::json, false);
    return reader.HasId();
}

/// Of a GeoJSON collection's features, how many have an id of text, and the first such id: GDAL's reader gives them
/// the id 0 where the first feature's id is a whole number. Read as a stream, and kept of nothing else.
std::pair<int64_t, String> TextIdsOf(const String& path) {
    class TextIds final : public JsonPassOver {
    public:
        bool string(string_t& text) override {
            if (m_inFeatures && m_depth == 3 && m_key == "id" && count++ == 0)
                first = text;
            return true;
        }
        bool start_object(std::size_t) override { return Start(); }
        bool start_array(std::size_t) override { return Start(); }
        bool end_object() override { return End(); }
        bool end_array() override { return End(); }
        bool key(string_t& name) override {
            m_key = m_depth <= 3 ? name : String();
            return true;
        }

        int64_t count = 0;
        String first;

    private:
        bool Start() {
            if (m_depth == 1 && m_key == "features")
                m_inFeatures = true;
            ++m_depth;
            m_key.clear();
            return true;
        }
        bool End() {
            if (--m_depth == 1)
                m_inFeatures = false;
            m_key.clear();
            return true;
        }

        int m_depth = 0;
        String m_key;
        bool m_inFeatures = false;
    };
    std::ifstream file(path, std::ios::binary);
    TextIds reader;
    if (file)
        nlohmann::json::sax_parse(file, &reader, nlohmann::json::input_format_t::json, false);
    return {reader.count, reader.first};
}

/// Whether the ids that GDAL's reader gives the features of a GeoJSON layer are their own, which a table that numbers
/// its rows would lose: not where each is its feature's number counted from 1, as the table numbers them, nor where
/// the file gives its first feature no id, as that reader then numbers the features from 0. Not either where a field
/// has their name already. Only the ids are read, and only as far as they tell.
bool HasOwnIds(OGRLayer& layer, const String& path) {
    if (layer.GetLayerDefn()->GetFieldIndex(c_idField) >= 0)
        return false;
    const std::optional<bool> given = FirstFeatureHasId(path);
    if (given == false)
        return false;
    std::vector<const char*> ignored = {"OGR_GEOMETRY", "OGR_STYLE"};
    for (int i = 0; i < layer.GetLayerDefn()->GetFieldCount(); ++i)
        ignored.push_back(layer.GetLayerDefn()->GetFieldDefn(i)->GetNameRef());
    ignored.push_back(nullptr);
    layer.SetIgnoredFields(ignored.data());
    bool fromZero = true, fromOne = true;
    LayerReader reader(layer, path);
    for (GIntBig index = 0; const OGRFeatureUniquePtr feature = reader.Next(); ++index) {
        fromZero = fromZero && feature->GetFID() == index;
        fromOne = fromOne && feature->GetFID() == index + 1;
        // A file whose first feature has an id gives them all, as the reader takes them.
        if (!fromOne && (given || !fromZero))
            break;
    }
    layer.SetIgnoredFields(nullptr);
    const bool own = !fromOne && (given || !fromZero);
    if (own && given) {
        if (const auto [count, first] = TextIdsOf(path); count > 0)
            ReadNotices::PostToRun(
                {0, Format("{} of the features of {} have ids of text, as \"{}\", where the first feature's id is a "
                           "whole number: they are read with the id 0, which their field id then holds. Give every "
                           "feature an id of one kind to keep them.",
                           count, path, PrintableText(first, 40))});
    }
    return own;
}

/// A folder's own stamp changes only when files come or go, so a dataset that is a folder, as a coverage is, is stamped
/// by its files and by those of the info folder beside it that holds its tables.
FileStamp StampOf(const String& path) {
    return coverage::CoverageStamp(path.c_str());
}

/// Whether a file that the GeoJSON driver knows holds a sequence of objects, one to a line, of which that driver would
/// read the first alone: so a sequence is written whatever its file's name.
bool IsGeoJsonSequence(const String& path) {
    SiblingFiles siblings(path);
    GDALDriverH driver = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_VECTOR, nullptr, siblings.List());
    if (!driver || StringView(GDALGetDescription(driver)) != "GeoJSON")
        return false;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line) && Trim(line).empty()) {
    }
    if (!line.empty() && line.front() == '\x1E')
        line.erase(0, 1);
    if (!nlohmann::json::accept(line))
        return false;
    char next = 0;
    while (file.get(next) && std::isspace(static_cast<unsigned char>(next))) {
    }
    return file && (next == '{' || next == '\x1E');
}

/// The name under which GDAL opens the file as what it holds.
String OpenedName(const String& path) {
    return IsGeoJsonSequence(path) ? "GeoJSONSeq:" + path : path;
}

/// Of a record of several lines that is no JSON, the line, from 0, where it goes wrong: the first that is no JSON of
/// its own where others are, as a line without its separator joins the record before it; else its first.
int64_t FirstLineThatIsNoJson(StringView record) {
    const StringArray lines = Split(record, '\n');
    const auto alone = [](StringView line) { return Trim(line).empty() || nlohmann::json::accept(Trim(line)); };
    const auto wrong = std::ranges::find_if_not(lines, alone);
    return std::ranges::none_of(lines, alone) || wrong == lines.end() ? 0 : wrong - lines.begin();
}

/// Refuses a GeoJSON sequence that holds a record that is no JSON, naming its line. GDAL's reader passes over such a
/// record without a word where long records lie around it, and refuses the file in its parser's words where they are
/// short: either way the user would not learn which record it is, or that one is missing.
void RequireJsonRecords(const String& path) {
    const String content = ReadFile(path);
    // Records begin with the record separator of RFC 8142, or each is a line.
    const char separator = content.find('\x1e') != String::npos ? '\x1e' : '\n';
    int64_t line = 1;
    for (size_t start = 0; start < content.size();) {
        const size_t end = std::min(content.find(separator, start), content.size());
        const StringView record = Trim(StringView(content).substr(start, end - start));
        if (!record.empty() && !nlohmann::json::accept(record))
            throw Error(Format("{} is damaged or cut short: its record on line {} is no JSON, where a GeoJSON "
                               "sequence holds one feature in JSON a record. Mend or remove that record, or give a "
                               "whole copy of the file.",
                               path, line + FirstLineThatIsNoJson(record)),
                        E_FAIL);
        line += std::count(content.begin() + static_cast<ptrdiff_t>(start),
                           content.begin() + static_cast<ptrdiff_t>(end), '\n');
        start = end + 1;
        if (separator == '\n')
            ++line;
    }
}

bool IsJsonSequence(StringView path) {
    return EndsWithNoCase(path, ".geojsons") || EndsWithNoCase(path, ".geojsonl");
}

/// An open file and the tables in it.
class VectorFile {
public:
    explicit VectorFile(String path)
        : m_path(std::move(path)), m_openedName(OpenedName(m_path)), m_stamp(StampOf(m_path)) {
        if (IsJsonSequence(m_path))
            RequireJsonRecords(m_path);
        GDALDatasetUniquePtr dataset = Borrow();
        const StringView driver = dataset->GetDriver() ? dataset->GetDriver()->GetDescription() : "";
        if (!IsJsonSequence(m_path) && driver == "GeoJSONSeq")
            RequireJsonRecords(m_path);
        else if (driver == "MapInfo File")
            RequireWholeMapInfoTable(m_path);
        else if (driver == "TopoJSON")
            RequireTopologyArcs(m_path);
        else if (driver == "GPX")
            RequireGpxDegrees(m_path);
        std::optional<Message> notice;
        if (driver == "FlatGeobuf")
            notice = CheckFlatGeobufHeader(m_path);
        else if (driver == "LIBKML" || driver == "KML")
            notice = CheckKmlPlaces(m_path, driver == "LIBKML");
        // A layer may open what it reads only when asked for its fields, as a virtual layer opens its source: a
        // failure then is told of by the driver alone, and would leave a table without rows.
        const GdalWatch watch("read", m_path);
        const bool keepsToDeclaredType = KeepsToDeclaredType(*dataset);
        for (int i = 0; i < dataset->GetLayerCount(); ++i)
            AddTables(*dataset->GetLayer(i), i, keepsToDeclaredType, driver == "MapInfo File",
                      (driver == "GeoJSON" || driver == "GeoJSONSeq") && HasOwnIds(*dataset->GetLayer(i), m_path));
        watch.Check();
        for (LayerTable& table : m_tables)
            table.notice = notice;
        GiveBack(std::move(dataset));
    }

    /// Opening can mean parsing the whole file, and a run looks at its input several times, so the last stays open.
    static std::shared_ptr<VectorFile> Open(const String& path) {
        static auto& last = *new std::shared_ptr<VectorFile>;
        if (!last || last->m_path != path || last->m_stamp != StampOf(path))
            last = std::make_shared<VectorFile>(path);
        return last;
    }

    const String& Path() const { return m_path; }
    const std::vector<LayerTable>& Tables() const { return m_tables; }

    /// A dataset that nobody else reads from until it is given back.
    GDALDatasetUniquePtr Borrow() {
        if (m_idle)
            return std::move(m_idle);
        if (m_stamp != StampOf(m_path))
            throw ChangedByAnotherProgram(m_path);
        return OpenOgr(m_openedName, OgrAccess::Read);
    }
    void GiveBack(GDALDatasetUniquePtr dataset) { m_idle = std::move(dataset); }

private:
    /// `hasLabels` is of a format whose features may carry texts in their styles, which are counted; `idsAsField` of
    /// a layer whose features' ids are values of theirs.
    void AddTables(OGRLayer& layer, int index, bool keepsToDeclaredType, bool hasLabels, bool idsAsField) {
        const OGRwkbGeometryType type = layer.GetGeomType();
        const GeometryDef declared{ShapeTypeOf(type), OGR_GT_HasZ(type) != 0, OGR_GT_HasM(type) != 0};
        std::map<int, GeometryDef> found;
        std::map<int, int64_t> labelled;
        if (type != wkbNone && (declared.type == GeometryType::Null || !keepsToDeclaredType))
            found = SurveyShapes(layer, m_path, labelled);
        else if (hasLabels)
            labelled[Dimension(declared.type)] = CountLabelTexts(layer, m_path);
        const bool asDeclared = found.empty() || (declared.type != GeometryType::Null && found.size() == 1 &&
                                                  Dimension(found.begin()->second.type) == Dimension(declared.type));
        if (asDeclared || found.size() < 2) {
            LayerTable table = TableOf(layer, layer.GetName(), index, asDeclared ? declared : found.begin()->second,
                                       c_everyDimension, true, idsAsField);
            for (const auto& [dimension, count] : labelled)
                table.schema.labelTexts += count;
            return Add(std::move(table));
        }
        for (const auto& [dimension, shapes] : found) {
            LayerTable table =
                TableOf(layer, Format("{}_{}", TableNameOfLayer(layer.GetName()), GeometryTypeName(shapes.type)), index,
                        shapes, dimension, dimension == found.begin()->first, idsAsField);
            // Features without shapes go to the table of the first dimension.
            table.schema.labelTexts = labelled[dimension];
            Add(std::move(table));
        }
    }

    /// Under a name that a path can hold and no other table has.
    void Add(LayerTable table) {
        const String base = TableNameOfLayer(table.name);
        table.name = base;
        for (int n = 1; !m_names.insert(table.name).second; ++n)
            table.name = Format("{}_{}", base, n);
        m_tables.push_back(std::move(table));
    }

    String m_path;
    String m_openedName;
    FileStamp m_stamp;
    std::vector<LayerTable> m_tables;
    std::set<String, LessNoCase> m_names;
    GDALDatasetUniquePtr m_idle;
};

class VectorCursor final : public Cursor {
public:
    VectorCursor(VectorFile& file, const LayerTable& table, const ScanRequest& request)
        : m_file(file),
          m_table(table),
          m_request(request),
          m_dataset(file.Borrow()),
          m_reader(*m_dataset->GetLayer(table.layer), file.Path()),
          m_converter(table.schema, table.idsAsField) {}
    ~VectorCursor() override { m_file.GiveBack(std::move(m_dataset)); }

    bool Next(Row& row) override {
        while (const OGRFeatureUniquePtr feature = m_reader.Next()) {
            ++m_id;
            if (m_table.Takes(feature->GetGeometryRef()) && (!m_request.ids || m_request.ids->Contains(m_id))) {
                if (const OGRGeometry* shape = feature->GetGeometryRef();
                    shape && m_table.dimension != c_everyDimension && IsMixed(*shape))
                    feature->SetGeometryDirectly(PartsOf(*shape, m_table.dimension).release());
                try {
                    m_converter.Read(*feature, m_id, m_request, row);
                } catch (const Error& error) {
                    if (error.IsCancellation())
                        throw;
                    throw Named(error, *feature);
                }
                return true;
            }
        }
        return false;
    }

private:
    /// The failure to read a feature, led by its number and name, in words made only then.
    Error Named(const Error& error, const OGRFeature& feature) const {
        const String context = Format("Feature {}{} of {} cannot be read.", m_id, NameOf(feature), m_file.Path());
        return Error(Message{error.GetMessage().id, context}.With(error.what()), error.Status());
    }

    /// The feature's name, where a field holds one, as a placemark of KML has: " (\"b\")".
    static String NameOf(const OGRFeature& feature) {
        const int field = feature.GetFieldIndex("name");
        if (field < 0 || !feature.IsFieldSetAndNotNull(field) || feature.GetFieldDefnRef(field)->GetType() != OFTString)
            return {};
        return Format(" (\"{}\")", PrintableText(feature.GetFieldAsString(field), 40));
    }

    VectorFile& m_file;
    const LayerTable& m_table;
    const ScanRequest& m_request;
    GDALDatasetUniquePtr m_dataset;
    LayerReader m_reader;
    OgrRowConverter m_converter;
    ObjectId m_id = 0;
};

class VectorTable final : public Table {
public:
    VectorTable(WorkspacePtr workspace, std::shared_ptr<VectorFile> file, const LayerTable& table)
        : m_workspace(std::move(workspace)), m_file(std::move(file)), m_table(table) {}

    String Name() const override { return m_table.name; }
    String Path() const override { return m_file->Path() + '/' + m_table.name; }
    WorkspacePtr GetWorkspace() const override { return m_workspace; }
    const TableSchema& Schema() const override { return m_table.schema; }

private:
    CursorPtr Scan(const ScanRequest& request) const override {
        m_table.renamed.Say(Path());
        if (m_table.notice)
            ReadNotices::PostToRun(*m_table.notice);
        return std::make_unique<VectorCursor>(*m_file, m_table, request);
    }

    WorkspacePtr m_workspace;
    std::shared_ptr<VectorFile> m_file;
    const LayerTable& m_table;
};

class VectorFileWorkspace final : public Workspace {
public:
    VectorFileWorkspace(const String& path, DataFormat format) : m_file(VectorFile::Open(path)), m_format(format) {}

    String Path() const override { return m_file->Path(); }
    DataFormat Format() const override { return m_format; }
    bool IsWritable() const override { return false; }

    std::vector<DatasetEntry> List() override {
        std::vector<DatasetEntry> entries;
        std::ranges::transform(m_file->Tables(), std::back_inserter(entries), EntryOf);
        return entries;
    }

    std::optional<DatasetEntry> Find(StringView name) override {
        const LayerTable* table = FindTable(name);
        return table ? std::optional(EntryOf(*table)) : std::nullopt;
    }

    TablePtr OpenTable(StringView name) override {
        const LayerTable* table = FindTable(name);
        if (!table)
            throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", Path(), name)));
        return m_tables.Get(table->name,
                            [&] { return std::make_shared<VectorTable>(shared_from_this(), m_file, *table); });
    }

    std::unique_ptr<StagedTable> Stage(StringView, const TableSchema&, std::span<const TableIndex>) override {
        throw Error(msg::NotEditable(Path()));
    }
    void Delete(StringView) override { throw Error(msg::NotEditable(Path())); }
    void Rename(StringView, StringView) override { throw Error(msg::NotEditable(Path())); }

private:
    static DatasetEntry EntryOf(const LayerTable& table) {
        return {table.name, table.schema.HasShapes() ? &DatasetKind::FeatureClass : &DatasetKind::Table};
    }

    const LayerTable* FindTable(StringView name) const {
        const auto found =
            std::ranges::find_if(m_file->Tables(), [&](const LayerTable& t) { return EqualsNoCase(t.name, name); });
        return found == m_file->Tables().end() ? nullptr : &*found;
    }

    std::shared_ptr<VectorFile> m_file;
    DataFormat m_format;
    OpenObjects<VectorTable> m_tables;
};

}  // namespace

String TableNameOfLayer(const String& layerName) {
    // A name with line breaks, as KML's name of a document may be, is one that no user can type: its blanks are one
    // space each, and none stand at its ends.
    String name;
    for (const char c : layerName) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (!blank)
            name += c == '/' || c == '\\' ? '_' : c;
        else if (!name.empty() && name.back() != ' ')
            name += ' ';
    }
    if (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name.empty() ? "Layer" : name;
}

namespace {

bool ListsExtension(GDALDriverH driver, StringView extension) {
    const char* extensions = GDALGetMetadataItem(driver, GDAL_DMD_EXTENSIONS, nullptr);
    return extensions && FindNoCase(Split(extensions, ' '), extension);
}

}  // namespace

bool IsVectorFile(const String& path) {
    // Asked of every path that a tool's parameters name, several times over.
    SiblingFiles siblings(path);
    GDALDriverH driver = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_VECTOR, nullptr, siblings.List());
    if (!driver)
        return false;
    const String extension = CPLGetExtension(path.c_str());
    // No format owns the extension .xml: the driver that knows the file by its content has the last word.
    if (extension.empty() || EqualsNoCase(extension, "xml") || ListsExtension(driver, extension))
        return true;
    // What a vector driver finds in the file decides, unless the file is named for a raster format and a raster
    // driver reads it: a GeoJSON named .dat is no grid of that format's.
    if (!GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, siblings.List()))
        return true;
    for (int i = 0; i < GDALGetDriverCount(); ++i) {
        GDALDriverH other = GDALGetDriver(i);
        if (GDALGetMetadataItem(other, GDAL_DCAP_RASTER, nullptr) && ListsExtension(other, extension))
            return false;
    }
    return true;
}

bool IsReadExtension(const String& extension) {
    if (extension.empty())
        return false;
    for (int i = 0; i < GDALGetDriverCount(); ++i) {
        const char* extensions = GDALGetMetadataItem(GDALGetDriver(i), GDAL_DMD_EXTENSIONS, nullptr);
        if (extensions && FindNoCase(Split(extensions, ' '), extension))
            return true;
    }
    return false;
}

WorkspacePtr OpenVectorFile(const String& path, DataFormat format) {
    return OnFailure(msg::CannotOpen(path), [&]() -> WorkspacePtr {
        if (const String extension = ToLower(std::filesystem::path(path).extension().string());
            extension == ".json" || extension == ".geojson") {
            if (WorkspacePtr collection = OpenFeatureCollection(path, format))
                return collection;
            if (WorkspacePtr set = OpenFeatureSet(path, format))
                return set;
        }
        return std::make_shared<VectorFileWorkspace>(path, format);
    });
}

}  // namespace kessaline
