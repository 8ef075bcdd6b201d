/*
 * Builds one coverage from a table whose rows pair a feature layer with an optional keyword.
 * Validate fills in missing keywords from the geometry and refuses combinations that cannot share
 * a coverage; Execute decodes the rows, settles a kind and a name for each, and hands them to
 * BuildCoverage in a single request. Annotation rows travel apart from the others, because each
 * needs a reader that turns its rows into coverage texts, and they rejoin at the end of the
 * request. Whether some input holds polygons affects how label and point inputs are classed, so
 * the sources are all decoded before any is given its kind.
 */
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <set>

#include "engines/coverage/coverage_build.h"
#include "host/data/annotation/text_extent.h"
#include "host/data/coverage/coverage.h"
#include "host/data/dataset_kinds.h"
#include "host/framework/dataset_types.h"
#include "host/framework/named_ids.h"
#include "host/framework/value_text.h"
#include "host/geometry/projection.h"
#include "server/tool_component.h"
#include "tools/annotation/build_coverage_feature_class_name.h"
#include "tools/annotation/messages.h"
#include "tools/annotation/source_texts.h"

namespace kessaline {
namespace {

// The values that the Type column accepts. TypeOf also recognises TIC, SECTION and LINK, which
// this list leaves out.
constexpr StringView c_keywords = "POINT,LABEL,NODE,ARC,ROUTE,POLYGON,REGION,ANNO";
constexpr int c_fieldLimit = 102;
// Text fields longer than these only draw a warning in Execute; the run goes on.
constexpr int c_longestText = 320, c_longestSubclassText = 255;
// In bytes. ClassName cuts to one less, and ProposeOutput to two less, which leaves room for a
// number of up to two digits.
constexpr size_t c_longestName = 13;

// The type is made on the first call and lives until the program ends, so callers may keep the
// reference.
const DataType& CoverageType() {
    static const DataType type = MakeDatasetType("coverage", {.kinds = {&DatasetKind::FeatureDataset}});
    return type;
}

bool IsAnnotation(FeatureType type) {
    return type == FeatureType::Annotation || type == FeatureType::CoverageAnnotation;
}

bool IsPoints(GeometryType type) {
    return type == GeometryType::Point || type == GeometryType::Multipoint;
}

/// The keyword that an input of this geometry gets when it has none.
StringView DefaultKeyword(GeometryType shapes) {
    // Lines default to ROUTE and polygons to REGION, kinds that RepeatedKind lets several inputs
    // share. Two line inputs without keywords therefore pass, while two point inputs both become
    // POINT and are refused. Other geometries get an empty keyword, which leaves the row as it
    // was.
    return shapes == GeometryType::Polyline  ? "ROUTE"
           : shapes == GeometryType::Polygon ? "REGION"
           : IsPoints(shapes)                ? "POINT"
                                             : "";
}

/// Whether an input of this geometry can become that.
bool Fits(GeometryType shapes, StringView keyword) {
    // Case does not matter: "arc" fits a polyline as "ARC" does. ANNO fits no geometry here, since
    // Validate tests annotation inputs on a separate branch.
    const auto is = [&](StringView word) { return EqualsNoCase(keyword, word); };
    switch (shapes) {
        case GeometryType::Polyline: return is("ARC") || is("ROUTE");
        case GeometryType::Polygon: return is("POLYGON") || is("REGION");
        case GeometryType::Point:
        case GeometryType::Multipoint: return is("LABEL") || is("POINT") || is("NODE");
        default: return false;
    }
}

// A recognised keyword decides the kind, with one exception: LABEL without a polygon input yields
// Point. An empty or unknown keyword falls back on the geometry, and then polygonInput decides
// again: points beside a polygon input become Label, without one Point. The flag must therefore
// cover all the inputs, not just the rows read so far.
CoverageClassType TypeOf(StringView keyword, GeometryType shapes, bool polygonInput) {
    using enum CoverageClassType;
    static constexpr std::pair<StringView, CoverageClassType> c_types[] = {
        {"POINT", Point}, {"ARC", Arc},         {"POLYGON", Polygon}, {"NODE", Node},
        {"TIC", Tic},     {"ANNO", Annotation}, {"SECTION", Section}, {"ROUTE", Route},
        {"LINK", Link},   {"REGION", Region},   {"LABEL", Label},
    };
    for (const auto& [name, type] : c_types) {
        if (EqualsNoCase(keyword, name))
            return type == Label && !polygonInput ? Point : type;
    }
    if (IsPoints(shapes))
        return polygonInput ? Label : Point;
    // The same choice as DefaultKeyword makes for lines and polygons; keep the two in step.
    return shapes == GeometryType::Polyline ? Route : shapes == GeometryType::Polygon ? Region : None;
}

// Words for the error about kinds that Execute refuses, which are Section, Link and None; the last
// has no keyword to quote.
StringView KeywordOf(CoverageClassType type) {
    return type == CoverageClassType::Section ? "SECTION" : type == CoverageClassType::Link ? "LINK" : "this kind";
}

/// The text of a coverage from that of a source: its line runs along its baseline as far as the text reaches.
coverage::Text CoverageTextOf(const SourceText& read, int level, int symbol) {
    const double width = MeasureText(read.text, read.font.empty() ? StringView("DejaVu Sans") : read.font).width;
    const double reach = (width > 0 ? width : 1) * read.height;
    // From degrees to the radians that cos and sin take. An angle of 0 runs the line along x, and
    // 90 runs it up y from the anchor.
    const double angle = read.angle * std::numbers::pi / 180;
    return {.level = level,
            .symbol = symbol,
            .height = read.height,
            .text = read.text,
            .line = {read.anchor, read.anchor + WKSPoint{std::cos(angle), std::sin(angle)} * reach},
            .horizontal = static_cast<int16_t>(read.horizontal),
            .vertical = static_cast<int16_t>(read.vertical)};
}

/// How the texts of an annotation input are read: an annotation class's elements, at its reference scale, and its
/// class as the level; a drawing's texts, each layer a level by the order in which it first appears; a coverage's.
std::function<std::optional<coverage::Text>(const Row&)> TextReader(const FeatureSource& source,
                                                                    const SpatialReference& output) {
    // The returned readers outlive this call, so they capture what they need by value or through
    // shared pointers, never by reference to these locals. The kind of source is tested in order:
    // annotation class first, then a "Layer" field as the sign of a drawing, and everything else
    // is read as coverage annotation.
    const Fields& fields = source.GetFields();
    // Sizes are in the unit of the source's coordinates, and the coverage's may have another.
    const SpatialReference& from = source.GetSpatialReference();
    // For a source in metres and an output in feet of 0.3048 m the factor is 1 / 0.3048, about
    // 3.28, so a text 2 high becomes about 6.56 high. Unless both references are projected, sizes
    // stay as they are.
    const double inOutputUnits =
        from.IsProjected() && output.IsProjected() ? from.MetersPerUnit() / output.MetersPerUnit() : 1.0;
    if (source.GetFeatureType() == FeatureType::Annotation) {
        // Without stored annotation properties the default extension stands, with its own
        // reference scale and symbols.
        AnnotationExtension extension;
        if (!source.table->Schema().annotation.empty())
            extension = AnnotationExtension::FromJson(source.table->Schema().annotation);
        const SpatialReference& reference = source.GetSpatialReference();
        // An unknown reference is taken to be in metres.
        const double metresPerUnit = reference.IsUnknown() ? 1.0 : reference.MetersPerUnit();
        // Stays null when either reference is unknown, and the anchors then keep their
        // coordinates. It is shared because std::function needs a reader that can be copied; the
        // copies use one projector.
        auto projector = reference.IsUnknown() || output.IsUnknown()
                             ? nullptr
                             : std::make_shared<const Projector>(reference, output);
        // A field that the class lacks gets position -1, which the value lambda below turns into
        // an empty Variant instead of indexing the row with it.
        const auto at = [&](StringView name) { return fields.Find(name).value_or(-1); };
        return [=, fields = fields, classId = at("AnnotationClassID"), size = at("FontSize"), font = at("FontName"),
                horizontal = at("HorizontalAlignment"),
                vertical = at("VerticalAlignment")](const Row& row) -> std::optional<coverage::Text> {
            // A row without an element, or with an empty text, yields no coverage text.
            const std::optional<AnnotationElement> element = ElementOfFeature(row, fields);
            if (!element || element->text.empty())
                return std::nullopt;
            // A symbol id that the extension does not know falls back on a default symbol, so
            // style is always filled.
            const AnnotationSymbol* symbol = extension.FindSymbol(element->symbolId);
            const AnnotationSymbol style = symbol ? *symbol : AnnotationSymbol{};
            const auto value = [&](int position) { return position >= 0 ? row[position] : Variant(); };
            SourceText read{.text = element->text, .anchor = element->anchor, .angle = element->angle};
            // The row's own FontSize wins if it is above zero, otherwise the symbol's size: a row
            // with 0 and a symbol of 8 gives 8 points.
            const double points = value(size).ToDouble().value_or(0) > 0 ? *value(size).ToDouble() : style.size;
            // Points become map units of the source at the reference scale first, and units of the
            // output after that.
            read.height = EmInMapUnits(points, extension.referenceScale, metresPerUnit) * inOutputUnits;
            read.font = value(font).IsText() && !value(font).Text().empty() ? value(font).Text() : style.font;
            const int64_t across = value(horizontal).ToInteger().value_or(static_cast<int>(style.horizontal));
            const int64_t up = value(vertical).ToInteger().value_or(static_cast<int>(style.vertical));
            // The range test comes before the cast, so that a stored 7 takes the symbol's
            // alignment and does not become an enumerator that does not exist.
            read.horizontal = across >= 0 && across <= 3 ? static_cast<HorizontalAlignment>(across) : style.horizontal;
            read.vertical = up >= 0 && up <= 3 ? static_cast<VerticalAlignment>(up) : style.vertical;
            // An anchor that cannot be projected drops its text, since it would have no place in
            // the output.
            if (projector && !projector->IsIdentity()) {
                const std::optional<WKSPoint> projected = projector->Project(read.anchor);
                if (!projected)
                    return std::nullopt;
                read.anchor = *projected;
            }
            return CoverageTextOf(read, static_cast<int>(value(classId).ToInteger().value_or(0)), element->symbolId);
        };
    }
    if (fields.Contains("Layer")) {
        // Shared, so that copies of the reader number the layers together. With a map held by
        // value, each copy would count for itself and one layer could get two levels.
        auto levels = std::make_shared<std::map<String, int>>();
        return [texts = CadTexts(fields), layer = *fields.Find("Layer"), levels,
                inOutputUnits](const Row& row) -> std::optional<coverage::Text> {
            std::optional<SourceText> read = texts.Read(row);
            if (!read)
                return std::nullopt;
            read->height *= inOutputUnits;
            const String name = row[layer].IsText() ? row[layer].Text() : String();
            // Layers WALL, DOOR, WALL give levels 1, 2, 1: try_emplace leaves a known name's level
            // alone, and the size is read before the insertion. Rows whose layer is not text share
            // the level of the empty name.
            const int level = levels->try_emplace(name, static_cast<int>(levels->size()) + 1).first->second;
            return CoverageTextOf(*read, level, 1);
        };
    }
    return [texts = CoverageTexts(fields), inOutputUnits](const Row& row) -> std::optional<coverage::Text> {
        std::optional<SourceText> read = texts.Read(row);
        if (!read)
            return std::nullopt;
        read->height *= inOutputUnits;
        // Negative levels and symbols are raised to 0.
        return CoverageTextOf(*read, std::max(texts.LevelOf(row), 0), std::max(read->symbolId, 0));
    };
}

/// A feature class's name in a coverage: its table's name without its qualification, lower case, of at most 13 bytes.
String CoverageNameOf(const Table& table) {
    // Lower case comes before the cut, so the limit applies to the bytes of the final form:
    // "owner.ParcelBoundaries" becomes "parcelboundar".
    return String(LeftBytes(ToLower(UnqualifiedName(table.Name())), c_longestName));
}

/// Polygon, polyline, point: as the message of a mismatch says it.
String ShapesInWords(GeometryType type) {
    return ToLower(GeometryTypeName(type)) + "s";
}

/// The coverage's folder, with only its own name in lower case.
String CoveragePath(const String& output) {
    // The folders keep their case, as a file system may tell "Maps" from "maps". A bare "Roads"
    // becomes "roads" with no "./" put before it, while "./Roads" stays relative as written,
    // "./roads".
    const GPCatalogPath path(output);
    return path.GetPath() == "." && !output.starts_with("./") ? ToLower(path.GetFile())
                                                              : path.GetPath() + '/' + ToLower(path.GetFile());
}

}  // namespace

/// Builds a new coverage from feature classes and layers: each row names an input and what it becomes.
class GPBuildCover final : public ToolComponent<GPBuildCover> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPBuildCover",
        .classId = "8D3E6A15-2C9F-4B70-A4E8-5F1B7C2D9E63"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Build Coverage",
        .summary = "Builds a coverage from feature classes: polygons become its polygons with their labels or its "
                   "regions, lines its arcs or route systems, points its points or the attributes of its nodes, and "
                   "annotation its annotation subclasses, all joined at nodes within the XY tolerance.",
    };

private:
    // Positions of the parameters in the order in which ParameterInfo adds them, and below those
    // of the value table's columns. A change of order there must be made here too.
    enum Index { InFeatures, OutCover, ClusterTolerance, Precision };
    enum Column { Features, Type };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input(
                "in_features", {2039, "Input Feature classes"},
                DataType::ValueTable({{{2243, "Features"}, DataType::FeatureLayer}, {{2012, "Type"}, DataType::Text}}))
            .Within(Domain::Columns(
                {Domain::FeatureTypes({FeatureType::Simple, FeatureType::Annotation, FeatureType::CoverageAnnotation}),
                 Domain::Keywords(c_keywords)}));
        list.Output("out_cover", {2053, "Output Coverage"}, CoverageType());
        // Optional: without a distance, Execute passes a tolerance of 0.
        list.Input("cluster_tolerance", {2972, "XY Tolerance"}, DataType::LinearUnit)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_XYTolerance)
            .DependsOn(InFeatures);
        list.Switch("precision", {2058, "Double Precision"}, "DOUBLE", "SINGLE", true);
    }

    // Works out each row's keyword, reports those that contradict the geometry, and counts the
    // kinds for RepeatedKind. Defaults take part in the checks at once, even in a pass that may
    // not write them back.
    void Validate(Validation& validation) override {
        // Comes before InternalValidate, so that the general checks already see the proposed
        // output. An output that is already set is left alone.
        if (validation.UpdateValues() && !validation.Has(OutCover))
            ProposeOutput(validation);
        validation.InternalValidate();

        std::map<String, int, LessNoCase> counts;
        std::vector<StringArray> rows;
        bool defaulted = false;
        for (const Value& row : validation[InFeatures].Members()) {
            // A row may hold only its features; the keyword is then empty and is treated as
            // missing.
            String keyword = row.Members().size() > Type ? row[Type].Text() : String();
            const DataElement* element = row[Features].Element();
            // An input without a description counts as simple with Null geometry. It then gets
            // neither a default nor a mismatch, but its keyword is still counted.
            const GeometryType shapes = element ? element->schema.geometry.type : GeometryType::Null;
            const FeatureType featureType = element ? element->schema.featureType : FeatureType::Simple;
            bool mismatch = false;
            if (IsAnnotation(featureType)) {
                if (keyword.empty()) {
                    keyword = "ANNO";
                    defaulted = true;
                }
                mismatch = !EqualsNoCase(keyword, "ANNO");
            } else if (shapes == GeometryType::Null) {
            } else if (keyword.empty()) {
                keyword = String(DefaultKeyword(shapes));
                // A geometry without a default leaves the flag as it was, so the table is not
                // rewritten on its account.
                defaulted |= !keyword.empty();
            } else {
                mismatch = !Fits(shapes, keyword);
            }
            if (mismatch)
                validation.SetBadParameter(
                    InFeatures, msg::KeywordAgainstShapes(
                                    row[Features].Text(),
                                    IsAnnotation(featureType) ? String("annotation") : ShapesInWords(shapes), keyword));
            // The map ignores case, so "arc" and "ARC" add up to two. Rows with a mismatch count
            // as well.
            ++counts[keyword];
            // Kept for every row, changed or not, because writing back replaces the whole table.
            rows.push_back({row[Features].Text(), keyword});
        }
        // The user's table is rewritten only when a keyword was filled in and this pass may change
        // values.
        if (defaulted && validation.UpdateValues())
            validation.Set(InFeatures, JoinRows(rows));
        // A repeated kind is the finding that stands, whatever the rows' own.
        if (std::optional<Message> repeat = RepeatedKind(counts))
            validation.SetBadParameter(InFeatures, *repeat);
    }

    // Gives the first conflict in the order of the tests. ROUTE, REGION and ANNO may repeat, as
    // each such input makes a subclass or system with its own name. The indexing adds missing
    // keywords with a count of 0, which is why the map is not const.
    static std::optional<Message> RepeatedKind(std::map<String, int, LessNoCase>& counts) {
        if (counts["POLYGON"] > 1)
            return msg::SeveralPolygonInputs();
        if (counts["ARC"] > 1)
            return msg::SeveralArcInputs();
        if (counts["POINT"] > 1)
            return msg::SeveralPointInputs();
        if (counts["NODE"] > 1)
            return msg::SeveralNodeInputs();
        if (counts["LABEL"] > 1)
            return msg::SeveralLabelInputs();
        if (counts["TIC"] > 1)
            return msg::SeveralTicInputs();
        // POINT with REGION is refused, while LABEL with POLYGON passes.
        if (counts["POINT"] > 0 && (counts["POLYGON"] > 0 || counts["REGION"] > 0))
            return msg::PointsWithPolygons("POINT inputs", "POLYGON or REGION inputs");
        return std::nullopt;
    }

    /// A coverage named after the first input, in the current workspace or the folder that holds the input.
    static void ProposeOutput(Validation& validation) {
        const std::span<const Value> rows = validation[InFeatures].Members();
        // With no rows, or a first input that has no description, nothing is proposed.
        const DataElement* first = rows.empty() ? nullptr : rows[0][Features].Element();
        if (!first)
            return;
        const String& workspace = validation.GetEnvironment().Get(GPEnvConstants::c_workspace).Text();
        String folder =
            workspace.empty() ? GPCatalogPath(GPCatalogPath(first->path).WorkspacePath()).GetPath() : workspace;
        // A workspace of another format than this gives way to the path one step above it, so that
        // the coverage is proposed beside it and not inside.
        if (GPCatalogPath(folder).Format() != DataFormat::Shp)
            folder = GPCatalogPath(folder).GetPath();
        String base = ToLower(GPCatalogPath(first->path).GetBaseName());
        std::ranges::replace_if(
            base, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; }, '_');
        // The prefix is added before the cut and so counts towards the length: "2020 Roads-North"
        // becomes "2020_roads_north", then "c2020_roads_north", and in the end "c2020_roads".
        if (base.empty() || std::isdigit(static_cast<unsigned char>(base[0])))
            base = "c" + base;
        base = base.substr(0, c_longestName - 2);
        String name = base;
        // Tries the base alone, then base1, base2 and so on. The search ends at base99, which is
        // proposed whether or not it is taken.
        for (int n = 1; DatasetExists(Format("{}/{}", folder, name)) && n < 100; ++n)
            name = Format("{}{}", base, n);
        validation.SetDefault(OutCover, folder + '/' + name);
    }

    // Goes from cheap checks to costly work: output name, sources, names and kinds of the inputs,
    // and only then the build. The errors thrown here all come before BuildCoverage is called, so
    // keep new checks above that call.
    void Execute(Execution& run) override {
        const String path = CoveragePath(run.Path(OutCover));
        const String name = GPCatalogPath(path).GetFile();
        // Tests the name in lower case, the form in which it will be written.
        if (!coverage::IsValidCoverageName(name))
            throw Error(msg::InvalidCoverageName(name), E_INVALIDARG);
        run.CheckOutput(path);

        std::vector<FeatureSource> sources;
        // Gathered in a loop of its own, because TypeOf needs it for every row: a LABEL input
        // listed before the polygons must still become Label.
        bool polygonInput = false;
        for (const Value& row : run[InFeatures].Members()) {
            // The reference holds only until the next emplace_back, which may move the elements.
            // After this loop the vector no longer grows, and later references into it stay good.
            FeatureSource& source = sources.emplace_back(run.DecodeFeatureLayer(row[Features]));
            CheckFieldCount(source);
            polygonInput |= source.ShapeType() == GeometryType::Polygon;
        }

        std::vector<Ref<IBuildCoverageFeatureClassName2>> features, annotation;
        // Positions in sources that match the two lists entry by entry. Polygon, annotation and
        // line rows give featureRows {0, 2} and annotationRows {1}.
        std::vector<size_t> featureRows, annotationRows;
        SpatialReference reference;
        for (size_t i = 0; i < sources.size(); ++i) {
            const Value& row = run[InFeatures].Members()[i];
            const FeatureSource& source = sources[i];
            const String keyword = row.Members().size() > Type ? row[Type].Text() : String();
            Ref<IBuildCoverageFeatureClassName2> input = MakeCoverageFeatureClassName();
            input->put_FeatureClass(source.table);
            input->put_Name(CoverageNameOf(*source.table));
            input->put_InputValue(row[Features]);
            input->put_InputLayer(source.layer);
            // An annotation subclass keeps fewer characters of a text than the coverage's other tables.
            const int longest = IsAnnotation(source.GetFeatureType()) ? c_longestSubclassText : c_longestText;
            for (const Field& field : source.GetFields()) {
                if (field.type == FieldType::Text && field.length > longest)
                    run.Warn(msg::TextTooWideForCoverage(field.name, UnqualifiedName(source.table->Name()),
                                                         field.length, longest));
            }
            const CoverageClassType type = TypeOf(keyword, source.ShapeType(), polygonInput);
            if (type != CoverageClassType::None)
                input->put_FeatureClassType(static_cast<int32_t>(type));
            // The first input settles the coverage's spatial reference, which the tolerance and
            // the text readers below depend on. Reordering the rows can therefore change the
            // result.
            if (i == 0)
                reference = run.OutputSpatialReference(OutCover, source);
            const bool ofAnnotation = IsAnnotation(source.GetFeatureType());
            (ofAnnotation ? annotationRows : featureRows).push_back(i);
            (ofAnnotation ? annotation : features).push_back(std::move(input));
        }
        if (features.empty() && annotation.empty())
            throw Error(msg::NoCoverageInputs());
        run.CheckTrackCancel();

        CoverageRequest request{.path = path,
                                .doublePrecision = run.Boolean(Precision),
                                .tolerance = run.Distance(ClusterTolerance, reference).value_or(0),
                                .reference = reference};
        // The coverage is assembled in the coverages' scratch folder, else in the temporary one, and then moved.
        const char* scratch = std::getenv("QLNTMPDIR");
        request.scratch = scratch && *scratch ? String(scratch) : String(std::filesystem::temp_directory_path());
        // Two annotation inputs of one name would make one subclass, so the run stops before it writes anything.
        std::vector<CoverageInput> texts;
        // Names are compared in their final form, after replacement and cut, so "streets-a" and
        // "streets_a" collide. Unlike region and route names, which ClassName numbers, a repeated
        // annotation name is an error.
        for (size_t i = 0; i < annotation.size(); ++i) {
            String inputName;
            annotation[i]->get_Name(&inputName);
            const FeatureSource& source = sources[annotationRows[i]];
            const String name = AnnotationSubclassName(inputName);
            if (std::ranges::find(texts, name, &CoverageInput::name) != texts.end())
                throw Error(msg::SubclassNameTaken(name, source.text));
            texts.push_back({source, CoverageClassType::Annotation, name, TextReader(source, reference)});
        }
        std::set<String> classNames;
        for (size_t i = 0; i < features.size(); ++i) {
            int32_t type = 0;
            String inputName;
            features[i]->get_FeatureClassType(&type);
            features[i]->get_Name(&inputName);
            const auto kind = static_cast<CoverageClassType>(type);
            using enum CoverageClassType;
            // These kinds can still come out of TypeOf, so they are stopped here before the build.
            if (kind == Section || kind == Link || kind == None)
                throw Error(msg::CoverageKindNotBuilt(KeywordOf(kind)));
            // Called for every input, although only regions and routes use the result, so that the
            // others reserve their names too: a polygon input "parcels" followed by a region input
            // "parcels" makes the region "parcels0".
            const String className = ClassName(inputName, classNames);
            request.inputs.push_back(
                {sources[featureRows[i]], kind, kind == Region || kind == Route ? className : inputName});
        }
        // Annotation goes last. The indices in the build's result point into this list, so it must
        // keep its order until the warnings below are written.
        request.inputs.insert(request.inputs.end(), texts.begin(), texts.end());
        const CoverageBuilt built = BuildCoverage(run, request);
        // An empty coverage is a warning, not a failure.
        if (!built.holdsFeatures)
            run.Warn(msg::EmptyOutput(path));
        if (built.nodePointsLeftOut > 0)
            run.Warn(msg::NodePointsLeftOut(built.nodePointsLeftOut));
        for (const auto& [input, count] : built.textsLeftOut)
            run.Warn(msg::SourceTextsLeftOut(count, request.inputs[input].source.text));
        for (const auto& [input, ids] : built.arcsCollapsed) {
            // Picks singular or plural wording, here and in the two loops that follow.
            const bool one = ids.size() == 1;
            run.Warn(Format("{} of {} {} within the XY tolerance, so {} no arc: {}.",
                            Counted(std::ssize(ids), "line", "lines"), request.inputs[input].source.text,
                            one ? "collapses" : "collapse", one ? "it gives" : "they give", FirstIdsText(ids)));
        }
        for (const auto& [input, ids] : built.routesCollapsed) {
            const bool one = ids.size() == 1;
            run.Warn(Format("{} of {} {} within the XY tolerance, so {} no sections and no shape: {}.",
                            Counted(std::ssize(ids), "line", "lines"), request.inputs[input].source.text,
                            one ? "collapses" : "collapse", one ? "its route has" : "their routes have",
                            FirstIdsText(ids)));
        }
        for (const auto& [input, ids] : built.routesCut) {
            const bool one = ids.size() == 1;
            run.Warn(Format("{} of {} {} along the coverage's arcs for only part of {} length, and {} only the shape "
                            "of that part: {}.",
                            Counted(std::ssize(ids), "line", "lines"), request.inputs[input].source.text,
                            one ? "lies" : "lie", one ? "its" : "their", one ? "keeps" : "keep", FirstIdsText(ids)));
        }
    }

    /// The name under which an input is built, which names the files and tables of a region subclass or route
    /// system: letters, digits and "_"; "a" before one that begins with a digit or "_"; its first 12 characters, or,
    /// when another input has that name, the whole name and the first free number from 0.
    static String ClassName(StringView inputName, std::set<String>& taken) {
        // The "a" goes in before the cut, so "2020" becomes "a2020" and an empty name becomes "a".
        // Three inputs called "roads" become "roads", "roads0" and "roads1", in the order of the
        // calls.
        String name = PlainName(inputName);
        if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '_')
            name = "a" + name;
        String candidate = name.substr(0, c_longestName - 1);
        for (int n = 0; taken.contains(candidate); ++n)
            candidate = Format("{}{}", name, n);
        // Without this the next call could hand out the same name again.
        taken.insert(candidate);
        return candidate;
    }

    /// An annotation subclass's name: the input's after its last ".", of letters, digits and "_", at most 13.
    static String AnnotationSubclassName(StringView inputName) {
        // The qualification must go first, as PlainName would turn its "." into "_" and leave
        // nothing to split at. An empty result becomes "a".
        const String name = PlainName(UnqualifiedName(inputName));
        return name.empty() ? String("a") : name.substr(0, c_longestName);
    }

    /// Names name files, so that a character other than a letter, a digit or "_" becomes "_".
    static String PlainName(StringView name) {
        String plain(name);
        // Works byte by byte and keeps the length. The cast matters because isalnum is undefined
        // for negative char values.
        std::ranges::replace_if(
            plain, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; }, '_');
        return plain;
    }

    /// A coverage's tables hold at most 102 fields of a feature class, besides its shape's length and area.
    static void CheckFieldCount(const FeatureSource& source) {
        // Each read-only double field whose name ends in "length" or "area", in any case, raises
        // the limit by one. With two such fields the limit is 104, so 104 fields in all pass and
        // 105 throw.
        int limit = c_fieldLimit;
        for (const Field& field : source.GetFields()) {
            const bool computed = !field.editable && field.type == FieldType::Double;
            limit += computed && (EndsWithNoCase(field.name, "length") || EndsWithNoCase(field.name, "area")) ? 1 : 0;
        }
        if (source.GetFields().Count() > limit)
            throw Error(msg::TooManyFieldsForCoverage(source.table->Name(), source.GetFields().Count(), limit));
    }
};

// Makes the compiler emit the record's members for this tool here, though nothing else in the
// namespace refers to them.
template struct ClassRecordOf<GPBuildCover>;

}  // namespace kessaline
