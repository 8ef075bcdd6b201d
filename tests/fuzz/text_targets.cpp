// The parsers of what users type.

#include "fuzz/targets.h"
#include "host/data/raster/colour_surface.h"
#include "host/data/raster/functions/function_template.h"
#include "host/data/table_writer.h"
#include "host/data/where_clause.h"
#include "host/expression/vb_calculator.h"
#include "host/framework/environment.h"
#include "host/geometry/geodesy/custom_transformation.h"
#include "host/geometry/geodesy/notation.h"
#include "host/geometry/wkt.h"
#include "platform/error.h"
#include "platform/time_format.h"
#include "runner/command_line.h"
#include "runner/script.h"
#include "server/field_mapping.h"

namespace kessaline::fuzz {
namespace {

// The values of `SampleRow` match these by position, so a field added here needs a value at the
// same place there.
const Fields c_fields = {{"id", FieldType::Oid},   {"name", FieldType::Text},     {"n", FieldType::BigInteger},
                         {"x", FieldType::Double}, {"seen", FieldType::Date},     {"owners.none"},
                         {"key", FieldType::Guid}, {"Shape", FieldType::Geometry}};

Row SampleRow() {
    // The name has 9 characters but 11 bytes in UTF-8, and holds a quote and a percent sign, so it
    // tests counting, quoting and the wildcards of LIKE. The last three fields are empty, which
    // gives the clauses nulls to deal with.
    return {5, {5, "Ærø's 50%", 7, 2.5, *DateTime::Parse("2024-01-31 13:05:09"), {}, {}, {}}};
}

// Each text becomes an input of a single part, for targets that read only `input[0]`.
std::vector<Input> Each(const StringArray& texts) {
    std::vector<Input> inputs;
    for (const String& text : texts)
        inputs.push_back({text});
    return inputs;
}

void RunWhereClause(const Input& input) {
    const bool matches = WhereClause(input[0], c_fields, "roads").Matches(SampleRow());
    // The names are given back unchanged, so the clause may differ from the input only in how it
    // is written, and not in what it means.
    const String quoted = RenameFieldsInClause(input[0], [](const String& name) { return name; });
    Require(!CheckWhereClause(quoted, c_fields, "roads"), "a clause stays valid when its names are quoted");
    // The sample row has n = 7, so the added condition is true and must not change the outcome. A
    // difference would show that the clause was not kept together when it was joined.
    Require(WhereClause(Conjunction(quoted, "n = 7"), c_fields, "roads").Matches(SampleRow()) == matches,
            "a clause means the same inside another");
}

std::vector<Input> WhereClauses() {
    // Several of these are built around the sample row. SUBSTRING from 2 for 2 of its name is
    // "rø", which with 'd' makes 'rød', and the name has the 9 characters that CHAR_LENGTH is
    // compared with.
    return Each({"id = 5 AND n <> 8 or NOT (n != 6 AND x >= 7) OR TRUE", "2 + n * 2 - -1 = 17 / x % 4",
                 "n NOT BETWEEN 1 AND '6' AND n IN (9, NULL, 7) AND 9 NOT IN (n, id)",
                 "UPPER(name) LIKE '_RØ%!%' ESCAPE '!' OR LOWER(TRIM(name)) = 'Ærø''s'",
                 "SUBSTRING(name FROM 2 FOR 2) || 'd' = 'rød' AND CHAR_LENGTH(name) = 9",
                 "seen > DATE '2024-03-01' AND seen <= TIMESTAMP '2024-03-01T13:05:09.5+01:00'",
                 "EXTRACT(MONTH FROM seen) = 3 OR seen < CURRENT_DATE",
                 "ROUND(x, 2) + ABS(n) + FLOOR(x) + CEILING(1e1) < POWER(MOD(n, 2), .5)",
                 "Shape IS NOT NULL OR COALESCE(none, \"roads\".[n]) = 7 OR key = '{0}'"});
}

void RunVb(const Input& input) {
    // The first poll passes and the second throws, so a loop without an end is stopped long before
    // the runner's alarm would report it as a fault. The count lives in the lambda, which is made
    // anew for each input.
    const Poll stopLoops = [polls = 0]() mutable {
        if (++polls > 1)
            throw Error::Cancelled();
    };
    // The first part is the expression and the second the code block that runs before it. The
    // result is dropped, since any value will do.
    CompileVb({input[0], input[1], {c_fields}, {}, FieldType::Text, 1, stopLoops})->Evaluate(SampleRow());
}

std::vector<Input> VbPrograms() {
    std::vector<Input> programs = {
        {"s", "Dim s ' a class\nIf [n] < 5 Then\n s = 1\nElseIf [n] < _\n 9 Then\n s = 2\nElse\n s = 3\nEnd If"},
        {"a & b", "Const c = 2\nIf [n] = 1 Then a = 1 : b = c Else a = 2 : b = 3"},
        {"r", "Select Case [n]\nCase 1, 2, Is > 9\n r = 1\nCase 5 To 7: r = 2\nCase Else\n r = 3\nEnd Select"},
        {"s", "Dim i As Integer\nFor i = 5 To -9 Step -2\n If i < 0 Then Exit For\n s = s & i\nNext i"},
        {"k", "Do\n k = k + 1\nLoop Until k = 3\nWhile k < 10 : k = k * 2 : Wend\nDo While False\n Exit Do\nLoop"},
        {"s & a(1)", "Dim a(1)\na(1) = 1\nb = a\nb(1) = 2\nFor Each p In Split(\"x y\") : s = s & p : Next"},
        {"F(a, 3)",
         "Dim a\nFunction F(v, ByVal k)\n v = k\n If k = 0 Then Exit Function\n F = k * F(v, k - 1)\nEnd Function"},
    };
    // These expressions need no code block, but get an empty one as their second part because
    // `RunVb` reads both.
    for (const char* expression : {
             R"(-2 ^ [x] + 17 \ 2 * 3 & -7 Mod 3 & &HFF / .5E1)",
             R"(Not 1 > 2 And 3 Or Null Xor True Eqv [owners.none] Imp Empty)",
             R"(#3/1/2024 1:00 PM# - #2024-02-01# + [seen])",
             R"(UCase(Left([name], 3)) & Right("añb", 2) & Mid("añb", 2, 1) & Len(StrReverse(LTrim(" a"))))",
             R"(InStr(2, "aBab", "b", vbTextCompare) & InStrRev("abab", "a", 3) & StrComp("a", "B", 1))",
             R"(Replace("aAa", "a", "x", 1, 2, 1) & UBound(Split("a,,b", ",", 2)) & Join(Array(1, 2), "-"))",
             R"(StrConv("é z", 3) & String(2, "0") & Space(1) & Chr(233) & Asc("é") & Str(1) & Hex(9) & Oct(9))",
             R"(FormatDateTime([seen], vbLongDate) & Join(Filter(Split("ab c"), "B", False, 1)) & VarType([x]))",
             R"(Round(2.675, 2) + Int(-1.5) + Fix(1) + Sqr(16) + Abs(-1) + Sgn(2) + Exp(1) + Log(2) + Tan(Rnd))",
             R"(FormatNumber(-1234.125, 2, 0, -1, 0) & FormatPercent(0.256, 0) & Val("12.5 km"))",
             R"(CInt("4.5") & CByte(1) & CSng(0.1) & CBool(1) & CDate(4.5) & IIf(IsDate("1:30"), IsNumeric(1), 0))",
             R"(DateAdd("m", 1, [seen]) & DateAdd("s", 1, 2) & DateSerial(2024, 14, 0) + TimeSerial(6, 30, 0))",
             R"(DateDiff("ww", 1, [seen], 2) & DatePart("yyyy", 9, 1) & Year(TimeValue(1)) & DateValue(2))",
             R"(WeekdayName(Weekday([seen], 2), True, 3) & MonthName(2, 1))",
         })
        programs.push_back({expression, ""});
    return programs;
}

/// The table that values and field mappings name.
void MakeRoads() {
    // The table is committed without rows: its fields are all that the values need, and
    // `RunFieldMapping` takes its row from `SampleRow`.
    TableWriter("in_memory/roads", {c_fields, {GeometryType::Polyline}}).Commit();
}

void RunValueText(const Input& input) {
    using T = DataType;
    static const T types[] = {T::Long,
                              T::Double,
                              T::Boolean,
                              T::Date,
                              T::ArealUnit,
                              T::Point,
                              T::Envelope,
                              T::FieldInfo,
                              T::FeatureLayer,
                              T::Workspace,
                              T::MultiValue(T::Composite({T::LinearUnit, T::Field})),
                              T::MultiValue(T::Text),
                              T::ValueTable({{{}, T::Field}, {{}, T::Text}, {{}, T::MultiValue(T::Text)}})};
    // The table is made by the seeds, which the runner asks for once before the first run. It is
    // not made again here.
    const DataElement roads = *Describe("in_memory/roads");
    const DataElement* datasets[] = {&roads};
    const Environment environment;
    const Domain domain;
    // The text itself picks the type, so a reported input meets the same type when it is run again
    // in the same build, and the input needs no extra part. With 13 types, a hash of 27 gives 27 %
    // 13 = 1, which is Double.
    const T& type = types[std::hash<String>()(input[0]) % std::size(types)];
    for (const Direction direction : {Direction::Input, Direction::Output}) {
        const ValueContext context{environment, domain, direction, datasets};
        Value value;
        // A text that does not suit its type is expected here, as the type is picked without
        // regard to the text. Passing over it also lets every seed be accepted, whichever type it
        // meets.
        try {
            value = type.Read(input[0], context);
        } catch (const Error&) {
            continue;
        }
        type.Check(value, context);
        // The value's text is compared with the text of what it reads back as, and not with the
        // input, which may spell the same value in another way. The text "#" is exempt from this.
        Require(value.Text() == "#" || type.Read(value.Text(), context).Text() == value.Text(),
                "a value's text reads back as itself");
    }
}

std::vector<Input> ValueTexts() {
    MakeRoads();
    return Each({"12", "true", "2024-03-01 13:05:09.25", "2 Hectares", "1 -2.5", "0 0 1e3 4", "-2 Meters;x;#",
                 "name label HIDDEN RATIO;x", " a b ; 'c;''d';;O'Brien", "x SUM 'a;b';name # c", "in_memory/roads",
                 "a.gpkg/b/c", "./a.gdb\\b", "a.shp"});
}

void RunFieldMapping(const Input& input) {
    const Environment environment;
    const Value value = FieldMapping::Type().Read(input[0], {environment, Domain()});
    // `Check` returns its refusal instead of throwing it. It is thrown here so that the runner
    // counts the input as refused and the binding below sees only mappings that passed.
    if (const auto refusal = FieldMapping::Type().Check(value, {environment, Domain()}))
        throw Error(*refusal);
    const TableSource inputs[] = {OpenTable("in_memory/roads")};
    const Row row = SampleRow();
    // The same mapping is bound in both ways, so one input tests both rules for matching its
    // sources to the table.
    for (const auto binding : {FieldMapping::Binding::EveryInput, FieldMapping::Binding::FirstUnused}) {
        // The loop binds directly to a member of the temporary result, which keeps the whole
        // result alive until the loop ends. A function call put between the two could leave the
        // maps dangling.
        for (const FieldMap& map : FieldMapping::Bind(value, inputs, environment, binding).maps) {
            // Each output field gets a merger of its own: all its sources are added first and the
            // merged result is asked for once, so values do not carry over from one field to the
            // next.
            FieldMerger merger(map);
            for (const FieldMapInput& source : map.inputs)
                merger.Add(source.ValueIn(row));
            Variant result = merger.Result();
            // The merged value may be of another type than the output field, as when a mean of
            // doubles goes to a LONG, so the conversion is tested too.
            map.output.Convert(result);
        }
    }
}

std::vector<Input> FieldMappings() {
    MakeRoads();
    return Each({"name;x", "v TEXT 20 JOIN ', ' in_memory/roads name 1 3; v # # # # # x", "v LONG # SUM # # n 0 1",
                 "v DOUBLE # MEAN # # x;w DATE # MAX # # seen;u SHORT # MEDIAN # # n;t FLOAT # COUNT # # key"});
}

void RunScript(const Input& input) {
    // An `Error` from any line refuses the whole script, and the lines after it are not parsed.
    for (const ScriptLine& line : SplitScript(input[0]))
        Command::Parse(line.words);
}

std::vector<Input> Scripts() {
    // The first script mixes both kinds of line end, an empty line, a comment, quotes within
    // quotes and a command that goes on after a backslash. In the second, a line feed stands
    // inside a quoted word and must not split the command.
    return Each({"Buffer a.shp 'b c.shp' \"5 \\\"M\" --overwrite # why\r\n\nGetCount \\\n a\\ b --env=extent=MAXOF\n",
                 "CalculateField --field=x --json --quiet -- '1\n2' --help"});
}

void RunNotation(const Input& input) {
    const Ellipsoid ellipsoid = SpatialReference().GetEllipsoid();
    // This relies on `Mgrs` being the last notation and on the values running from 0 without gaps.
    // A notation added after it would not be tried.
    for (int i = 0; i <= static_cast<int>(Notation::Mgrs); ++i) {
        const auto notation = static_cast<Notation>(i);
        // Every notation is tried, and a text that none of them reads still counts as accepted.
        // Such texts stay in the pool and can be mutated further.
        if (const auto place = ParseNotation(input[0], notation, ellipsoid)) {
            // A coordinate that is not a number fails here too, since comparisons with NaN are
            // false.
            Require(std::abs(place->x) <= 180 && std::abs(place->y) <= 90, "a place lies on the globe");
            Require(FormatNotation(*place, notation, ellipsoid).has_value(), "a place that was read can be written");
        }
    }
}

std::vector<Input> Notations() {
    // The first two name the same place: 53.37 / 60 = 0.8895 and 2.112 / 60 = 0.0352. So do the
    // next three, which write 0.5 degrees south and 77.26 degrees east with signs, colons and bare
    // digits.
    return Each({"38.8895N 077.0352W", "38 53.37N 077 02.112W", "0°30'00\"S 77°15′36″E", "S0:30/E77:15:36",
                 "003000S0771536E", "1e-07,350", "206LT26", "GJNJ5788853370", "18S 323487 4306483", "56S3343696250948",
                 "18S UJ 23486 06483", "18SUJ2348606483", "Z 2000000 2000000", "ZAH0000000000"});
}

void RunTransformation(const Input& input) {
    const TransformationMethod method = TransformationMethod::Parse(input[0]);
    // The input may be written freely, so the promise is made for the method's own text: reading
    // it and writing it again must change nothing.
    Require(TransformationMethod::Parse(method.Text()).Text() == method.Text(), "a method's text reads back as itself");
    // The two reference systems are fixed and both geographic, so only the method varies from one
    // input to the next.
    const CustomTransformation custom{"t", SpatialReference::FromEpsg(4230), SpatialReference::FromEpsg(4326), method};
    custom.Transformation();
}

std::vector<Input> Transformations() {
    return Each({"GEOGTRAN[METHOD['Position_Vector'],PARAMETER['X_Axis_Translation',12.5],"
                 "PARAMETER['Z_Axis_Rotation',-0.3],PARAMETER['Scale_Difference',1]]",
                 "GEOGTRAN[METHOD[\"Molodensky\"],PARAMETER[\"Y_Axis_Translation\",1]]",
                 "GEOGTRAN[METHOD['Geographic_2D_Offset'],PARAMETER['Latitude_Offset',2]]",
                 "GEOGTRAN[METHOD['NTv2'],PARAMETER['Dataset_north.gsb',0]]"});
}

void RunSpatialReference(const Input& input) {
    const SpatialReference reference = SpatialReference::Parse(input[0]);
    // A comparison with NaN is false, so these conditions rule it out as well. Infinity is above 0
    // and needs the separate test.
    Require(reference.XYTolerance() > 0 && std::isfinite(reference.XYTolerance()) && reference.XYResolution() > 0,
            "precisions are positive numbers");
    Require(SpatialReference::Parse(reference.Text()).XY() == reference.XY(), "a reference's text keeps its precision");
    Geometry shape = FromWkt("POLYGON ((10 40, 10 50, 20 50, 10 40))");
    // The shape is in degrees, so it is projected from the reference's own geographic base. That
    // suits any reference that was accepted, whatever its datum. The result is dropped.
    Projector(reference.GeographicBase(), reference).Project(shape);
}

std::vector<Input> SpatialReferences() {
    using enum SpatialReference::WktDialect;
    SpatialReference precise = SpatialReference::FromEpsg(2263);
    // One precision is assigned to all three axes, from right to left. The text of this reference
    // has to carry it, because `RunSpatialReference` compares the XY precision after reading it
    // back.
    precise.XY() = precise.Z() = precise.M() = {0.5, 2};
    precise.XYDomain() = {-1, -2, 3, 4};
    precise.ZDomain() = precise.MDomain() = {0, 1e6};
    // The seeds cover the ways of naming a reference: a code, an unknown system with a tolerance,
    // a PROJ string, the reference's own text and two dialects of WKT.
    return Each({"32633", "Unknown;XYTolerance=1", "+proj=laea +lat_0=52 +lon_0=10 +a=6378137 +rf=298 +to_meter=1",
                 precise.Text(), precise.Wkt(PrjFile), SpatialReference::FromEpsg(4807).Wkt(Version1),
                 SpatialReference::FromEpsg(3857).Wkt(PrjFile)});
}

void RunTimePattern(const Input& input) {
    // The pattern comes first and the text to read with it second. The format is built once and
    // serves all three times below.
    const TimeFormat format(input[0]);
    // The times are the text as read by the pattern, the text as read without it, and a date in
    // the year 1. The last is there even when the input's text cannot be read, so writing is
    // tested for every pattern. A time that could not be read is skipped.
    for (const auto time : {format.Parse(input[1]), DateTime::Parse(input[1]), DateTime::Parse("0001-01-01")}) {
        if (time)
            format.Parse(format.Text(*time));
    }
}

std::vector<Input> TimePatterns() {
    // Each seed pairs a pattern with a text that fits it. The mutator changes one part at a time,
    // so a new input usually has a changed pattern with the old text or the reverse.
    return {{"yyyyMMddHHmmss", "20240301130509"},
            {"yyyy-MM-ddTHH:mm:ss.fffZ", "2024-03-01T13:05:09.025Z"},
            {"M/d/yy h:mm:ss.s tt;1033;;", "7/20/69 8:17:01.5 PM"},
            {"dddd, d. MMMM yyyy h t;1031;früh;spät", "Freitag, 1. März 2024 3 spät"},
            {"'day' ddd d 'o''' MMM yyyy;0;;", "day Fri 1 o' Mar 2024"}};
}

}  // namespace

void RunFunctionTemplate(const Input& input) {
    // `Parse` takes JSON and XML alike, and whichever came in is written as both. A template read
    // from JSON thus has to survive XML too, and the reverse.
    const FunctionTemplate parsed = FunctionTemplate::Parse(input[0]);
    Require(FunctionTemplate::Parse(parsed.ToJson()) == parsed, "a template reads back from its JSON");
    Require(FunctionTemplate::Parse(parsed.ToXml()) == parsed, "a template reads back from its XML");
}

std::vector<Input> FunctionTemplates() {
    // There is a seed in each format, with nested functions, variables, numbers and lists. The
    // empty list in the XML must stay a list and not become an empty text.
    return Each(
        {R"({"version": 1, "function": "Arithmetic", "arguments": {"Raster": {"function": "ExtractBands",
                 "arguments": {"Raster": {"variable": "Raster"}, "BandIDs": [3, 1]}}, "Raster2": 2.5,
                 "Operation": "*", "Rasters": {"variable": "Rasters", "array": true, "value": ["a.tif", "b.tif"]}}})",
         R"(<Template version="1"><Function name="Pansharpening"><Argument name="Panchromatic">pan.tif</Argument>
                 <Argument name="Multispectral"><Variable name="MS"/></Argument><Argument name="Weights">
                 <Value type="number">0.5</Value><Value type="list"/></Argument></Function></Template>)"});
}

void RunColourSurface(const Input& input) {
    const ColourSurface parsed = ColourSurface::FromJson(input[0]);
    // The texts of both surfaces are compared, so numbers have to be written in a form that gives
    // the same number when read.
    Require(ColourSurface::FromJson(parsed.ToJson()).ToJson() == parsed.ToJson(), "a colour surface reads back");
    // The loop goes one past the last band on purpose: with 2 bands it asks for 0, 1 and 2, and
    // the last has no correction. The second place lies just outside the extent, so for 0 to 100
    // both ways the places are (50, 50) and (-1, 101).
    for (int band = 0; band <= static_cast<int>(parsed.bands.size()); ++band)
        for (const WKSPoint place :
             {parsed.extent.Center(), WKSPoint{parsed.extent.xMin - 1, parsed.extent.yMax + 1}}) {
            const double value = parsed.Apply(band, 100, place);
            // A band that the correction has no curve and grid for keeps its values.
            if (band == static_cast<int>(parsed.bands.size()))
                Require(value == 100, "a band without a correction keeps its values");
            else
                Require(std::isnan(value) || (value >= parsed.minimum && value <= parsed.maximum),
                        "a corrected value stays within the range");
        }
}

std::vector<Input> ColourSurfaces() {
    // The grid of 2 x 2 goes with 4 gains and 4 offsets. The second band has neither curve nor
    // grid, so the seed also leads to a band that is listed but empty.
    return Each({R"({"extent":[0,0,100,100],"columns":2,"rows":2,"range":[0,255],"bands":[{"curve":[[0,3],[255,250]],
                 "gain":[1,2,3,4],"offset":[10,20,30,40]},{"curve":[],"gain":[],"offset":[]}]})"});
}

namespace {

std::span<const Target> TextTargets() {
    // The array is static because callers keep a span into it after the function returns.
    static const Target targets[] = {
        {"where", RunWhereClause, WhereClauses},
        {"vb", RunVb, VbPrograms},
        {"value", RunValueText, ValueTexts},
        {"mapping", RunFieldMapping, FieldMappings},
        {"script", RunScript, Scripts},
        {"notation", RunNotation, Notations},
        {"transformation", RunTransformation, Transformations},
        {"reference", RunSpatialReference, SpatialReferences},
        {"time", RunTimePattern, TimePatterns},
        {"function", RunFunctionTemplate, FunctionTemplates},
        {"colour-surface", RunColourSurface, ColourSurfaces},
    };
    return targets;
}

// The other file of targets has a table of the same name. Both are in unnamed namespaces, so the
// names do not clash, and each constructor registers its own targets.
const TargetTable c_table{TextTargets};

}  // namespace

}  // namespace kessaline::fuzz
