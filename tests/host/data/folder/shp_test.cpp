/*
 * Writes shapefiles and lone .dbf tables, often alters their bytes as another program or a fault
 * would, and checks what reading and editing then make of them. Row numbers start at 0 here, so
 * SetValue(1, 1, x) changes the second row, in the first field after the row number. What is
 * repaired or guessed while reading is collected by a ReadNotices::Scope, which has to be open
 * before the read that it watches. The files of one dataset, the .shp, .shx, .dbf and their
 * sidecars, are also tested as a set that is renamed, replaced and guarded together.
 */
#include "host/data/edit_session.h"
#include "host/data/read_notices.h"
#include "host/data/workspace_kinds.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// Keeps the files of a test in a sandbox that is also the current folder, and holds the helpers
// that write, alter and list them.
class Shp : public testing::Test {
protected:
    // A set, so the names come sorted and can be compared in a fixed order. Capitals sort first,
    // which puts b.DBF ahead of b.cpg.
    static std::set<String> FilesHere() {
        std::set<String> names;
        for (const fs::directory_entry& entry : fs::directory_iterator("."))
            names.insert(entry.path().filename());
        return names;
    }

    // Writes a table of one field and opens it again, so the values returned come from the file.
    // The empty first value of a row stands for its number; a table already at the path is
    // replaced.
    static TablePtr WriteColumn(const String& path, const Field& field, const std::vector<Variant>& values) {
        TableWriter writer(path, {{field}});
        for (const Variant& value : values)
            writer.Insert({.values = {{}, value}});
        writer.Commit();
        return OpenTable(path);
    }

    // The schema is derived from the shape itself, so its type and its heights and measures are
    // those of the file.
    static TablePtr WriteShape(const String& path, const Geometry& shape) {
        TableWriter writer(path, FeatureSchema(shape));
        writer.Insert({.shape = shape});
        writer.Commit();
        return OpenTable(path);
    }

    // Replaces each occurrence of the bytes in the file. Records have a fixed width, so the new
    // bytes must be as many as the old, or what follows would shift.
    static void Patch(const String& path, StringView from, StringView to) {
        ReplaceFile(path, ReplaceAll(ReadFile(path), from, to));
    }

    Sandbox m_sandbox;
};

TEST_F(Shp, NoValueIsCutToFitItsColumn) {
    // The values sit at the edges of what a column of text can hold: 0.1 + 0.2 needs 17 digits to
    // read back equal, and 東京都 is three characters but nine bytes. They are compared exactly, so a
    // rounded or shortened one fails.
    const std::pair<Field, std::vector<Variant>> cases[] = {
        {{"v", FieldType::Double}, {1e-300, -1.2345678901234567e-308, 1e300, 0.1 + 0.2, {}}},
        {{"v", FieldType::Single}, {1.5, -1.1754944e-38}},
        {{"v", FieldType::SmallInteger}, {7, -32768}},
        {{"v", FieldType::Integer}, {1, INT32_MIN, {}}},
        {{"v", FieldType::BigInteger}, {-999'999'999'999'999'999, INT64_MAX}},
        {{"v", FieldType::Text, 3}, {"abc", "東京都", " a"}},
        {{"v", FieldType::Text}, {"a", String(254, 'x')}},
        {{"v", FieldType::Date}, {*DateTime::Parse("0099-01-02"), {}}},
    };
    for (const auto& [field, values] : cases) {
        const TablePtr table = WriteColumn("t.dbf", field, values);
        std::vector<Variant> read;
        for (const Row& row : ReadRows(*table))
            read.push_back(row[1]);
        EXPECT_EQ(read, values);
        // Integer has to return as the same type; for the others it is enough that the values are
        // equal.
        EXPECT_TRUE(field.type != FieldType::Integer || table->GetFields()[1].type == field.type);
    }
    // Twenty digits are those of other programs' reals, and read back as the reals that they are.
    const TablePtr wide = WriteColumn("t.dbf", {"v", FieldType::BigInteger}, {INT64_MIN});
    EXPECT_EQ(wide->GetFields()[1].type, FieldType::Double);
    // The lowest 64-bit integer is a power of two, so the real number holds it exactly.
    EXPECT_EQ(ReadRows(*wide).front()[1], Variant(-9223372036854775808.0));
    // So are nineteen digits beyond 64 bits, as other programs write reals there.
    WriteColumn("t.dbf", {"v", FieldType::BigInteger}, {INT64_MAX, 1});
    // Both numbers have nineteen digits, so the width stays, but the new one exceeds the largest
    // 64-bit integer, 9223372036854775807.
    Patch("t.dbf", "9223372036854775807", "9500000000000000000");
    EXPECT_EQ(OpenTable("t.dbf")->GetFields()[1].type, FieldType::Double);
    EXPECT_EQ(Column(*OpenTable("t.dbf"), "v"), "9.5e+18 1");
    // Each é takes two bytes in UTF-8, so 200 characters come to 400 bytes, more than a text
    // column can hold.
    const Variant tooManyBytes = ReplaceAll(String(200, 'x'), "x", "é");
    EXPECT_THAT(FailureOf([&] {
                    WriteColumn("t.dbf", {"v", FieldType::Text}, {tooManyBytes});
                }).text,
                HasSubstr("400 bytes"));
}

TEST_F(Shp, HonoursEncodingsAndLeavesOneThatLacksACharacter) {
    WriteColumn("t.dbf", {"v", FieldType::Text, 4}, {"@@@", "x"});
    // The writer is given plain characters as placeholders, and three bytes that are not valid
    // UTF-8 take their place in the file.
    Patch("t.dbf", "@@@", "\xCC\xE8\xF0");
    fs::remove("t.cpg");
    // Without a .cpg the bytes are read as Windows-1252. The same three bytes are "Мир" once the
    // .cpg names 1251.
    EXPECT_EQ(Column(*OpenTable("t.dbf"), "v"), "Ìèð x");
    ReplaceFile("t.cpg", "ANSI 1251\r\n");
    // The first text fits code page 1251, so the .cpg stays as it is, down to its line break. The
    // second does not, so the table moves to UTF-8, and the untouched first row must be converted
    // along with it.
    for (const auto& [text, codePage] : {std::pair{"да", "ANSI 1251\r\n"}, {"東京", "UTF-8"}}) {
        AutoEditSession edit(OpenTable("t.dbf"));
        edit.SetValue(1, 1, text);
        edit.Commit();
        EXPECT_EQ(Column(*OpenTable("t.dbf"), "v"), String("Мир ") + text);
        EXPECT_EQ(ReadFile("t.cpg"), codePage);
    }
}

TEST_F(Shp, AnEditKeepsTheEncodingOfAFileThatNamesNoneAndACpgOfNoKnownNameIsSaid) {
    // No .cpg and no code page in the header: its one text is no UTF-8, so the file is in Windows-1252, and stays so.
    WriteColumn("t.dbf", {"v", FieldType::Text, 8}, {"@@@@@", "x"});
    // The literal is split after \xD1 because the "a" that follows is a hexadecimal digit and
    // would be read as part of the escape.
    Patch("t.dbf", "@@@@@",
          "\xD1"
          "and\xFA");
    fs::remove("t.cpg");
    // A value sets the second row in the first pass, and the null of the second pass stands for
    // inserting a row instead.
    for (const Variant& value : {Variant("Zoë"), Variant()}) {
        AutoEditSession edit(OpenTable("t.dbf"));
        if (value.IsNull())
            edit.Insert({.values = {{}, "Ñu"}});
        else
            edit.SetValue(1, 1, value);
        edit.Commit();
    }
    // ë is the one byte 0xEB in Windows-1252 and would be two bytes in UTF-8, so this shows which
    // encoding the edit wrote.
    EXPECT_THAT(ReadFile("t.dbf"), HasSubstr("Zo\xEB"));
    EXPECT_THAT(ReadFile("t.dbf"), HasSubstr("\xD1u"));
    EXPECT_FALSE(fs::exists("t.cpg"));
    EXPECT_EQ(Column(*OpenTable("t.dbf"), "v"), "Ñandú Zoë Ñu");

    // Names that iconv knows written otherwise, and a .cpg that names nothing known, which the run is told of.
    WriteColumn("t.dbf", {"v", FieldType::Text, 8}, {"@@@@"});
    // Four bytes that are two characters in Shift_JIS. The second byte of each is a plain ASCII
    // character, J and ^, which shows up when the encoding is not applied.
    Patch("t.dbf", "@@@@",
          "\x83"
          "J\x83^");
    for (const char* name : {"shiftjis", "SJIS", "shift_jis", "932"}) {
        ReplaceFile("t.cpg", name);
        EXPECT_EQ(Column(*OpenTable("t.dbf"), "v"), "カタ") << name;
    }
    ReplaceFile("t.cpg", "<!DOCTYPE html><html><head>\n<title>x</title>");
    // Opened after the readings above, so that just the one with the unusable .cpg is counted.
    const ReadNotices::Scope run;
    EXPECT_EQ(Column(*OpenTable("t.dbf"), "v"), "ƒJƒ^");
    const std::vector<Message> notices = run.Notices().Take();
    ASSERT_EQ(notices.size(), 1);
    // Only the first line of the .cpg is quoted in the notice; the title after the line break is
    // left out.
    EXPECT_THAT(notices[0].text, HasSubstr("names the encoding \"<!DOCTYPE html><html><head>\", which is none known"));
    EXPECT_THAT(notices[0].text, HasSubstr("read as UTF-8, or Windows-1252 where they are not valid UTF-8"));
}

TEST_F(Shp, NamesAndTextsOfUtf16EndAtTheirFirstZeroCharacter) {
    // As another writer leaves them: each with its mark of the order of bytes, padded with zeros.
    WriteColumn("u.dbf", {"ab", FieldType::Text, 8}, {"@@@@@@@@"});
    // Six bytes for six: the mark FF FE and two characters of two bytes each. The zeros in the
    // search text confine the match to the padded name in the header, and the lengths are given
    // because a zero would end the literals.
    Patch("u.dbf", String("ab\0\0\0\0", 6),
          String("\xFF\xFE"
                 "a\0b\0",
                 6));
    // The mark, "xy" and a zero character fill the eight bytes of the column, and the zero must
    // not become part of the value.
    Patch("u.dbf", "@@@@@@@@",
          String("\xFF\xFE"
                 "x\0y\0\0\0",
                 8));
    ReplaceFile("u.cpg", "UTF-16");
    EXPECT_EQ(Column(*OpenTable("u.dbf"), "ab"), "xy");
}

TEST_F(Shp, ADateCellThatLooksLikeADateAndIsNoneIsReadAsNullAndSaid) {
    WriteColumn("t.dbf", {"d", FieldType::Date}, {*DateTime::Parse("2024-01-31"), {}, *DateTime::Parse("2024-01-30")});
    // Dates are stored as eight digits, so this puts February 30 in the third row. The empty date
    // in the second is an ordinary null and must not be counted in the notice.
    Patch("t.dbf", "20240130", "20240230");
    const ReadNotices::Scope run;
    EXPECT_EQ(ReadRows(*OpenTable("t.dbf"))[2][1], Variant());
    const std::vector<Message> notices = run.Notices().Take();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_THAT(notices[0].text, HasSubstr("1 cell of the field d of "));
    EXPECT_THAT(notices[0].text, HasSubstr("t.dbf holds no date, as \"20240230\", and is read as null."));
}

TEST_F(Shp, AnEditWritesEachRecordAsDeletedOrNotWhateverFlagItHad) {
    WriteColumn("t.dbf", {"v", FieldType::Integer}, {1, 2});
    String bytes = ReadFile("t.dbf");
    // Bytes 8 and 9 of a .dbf hold the length of its header, low byte first, which is also where
    // the first record begins. A record starts with its deletion flag.
    const size_t first = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
    // Neither the blank of a live record nor the asterisk of a deleted one. The row is still read
    // as live, and the edit, which changes the other row, must write a blank here.
    bytes[first] = '\x1A';
    ReplaceFile("t.dbf", bytes);
    AutoEditSession edit(OpenTable("t.dbf"));
    edit.SetValue(1, 1, 3);
    edit.Commit();
    EXPECT_EQ(ReadFile("t.dbf")[first], ' ');
    EXPECT_EQ(Column(*OpenTable("t.dbf"), "v"), "1 3");
}

TEST_F(Shp, RingsAreTidiedUnlessAskedForAsStored) {
    // The hole comes before the outline, both turn anticlockwise, and the outline does not return
    // to its first point.
    const WKSPoint hole[] = {{1, 1}, {2, 1}, {2, 2}, {1, 1}}, openOutline[] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}};
    Geometry stored(GeometryType::Polygon);
    stored.Append(Geometry::Line(hole));
    stored.Append(Geometry::Line(openOutline));
    const TablePtr table = WriteShape("t.shp", stored);
    EXPECT_EQ(ReadRows(*table, {.shapesAsStored = true})[0].shape, stored);
    // The larger ring has become the exterior, turned clockwise and closed, with the smaller one
    // as its hole.
    EXPECT_EQ(ReadRows(*table)[0].shape, FromWkt("POLYGON ((0 0, 0 9, 9 9, 9 0, 0 0), (1 1, 2 1, 2 2, 1 1))"));

    // Where some ring turns clockwise, each that does is an exterior and each other ring a hole, as the format has
    // it: an island within another part stays a part, and a hole outside every part goes with the part before it.
    const std::pair<const char*, const char*> turns[] = {
        {"MULTIPOLYGON (((0 0, 0 9, 9 9, 9 0, 0 0)), ((3 3, 3 5, 5 5, 5 3, 3 3)))", nullptr},
        {"MULTIPOLYGON (((0 0, 0 9, 9 9, 9 0, 0 0), (1 1, 7 1, 7 7, 1 7, 1 1)), ((3 3, 3 5, 5 5, 5 3, 3 3)))", nullptr},
        {"POLYGON ((0 0, 0 9, 9 9, 9 0, 0 0), (20 20, 21 20, 21 21, 20 21, 20 20))", nullptr},
    };
    for (const auto& [wkt, expected] : turns) {
        SCOPED_TRACE(wkt);
        const Geometry shape = FromWkt(wkt);
        // A null expectation means that the shape must come back just as it was written.
        EXPECT_EQ(ReadRows(*WriteShape("t.shp", shape))[0].shape, expected ? FromWkt(expected) : shape);
    }
}

TEST_F(Shp, KeepsPatchesUnknownMeasuresAndTheAwarenessOfAnEmptyFile) {
    Geometry patches(GeometryType::Multipatch, true, true);
    for (const PatchKind kind : {PatchKind::TriangleFan, PatchKind::TriangleStrip}) {
        patches.BeginPatch(kind);
        // The first vertex has a measure of 5; the others name only x, y and height, so their
        // measures stay unknown.
        for (const Vertex vertex : {Vertex{0, 0, 0, 5}, {0, 1, 1}, {1, 1, 2}, {1, 0, 3}})
            patches.AddVertex(vertex);
    }
    EXPECT_EQ(ReadRows(*WriteShape("t.shp", patches))[0].shape, patches);
    // The file has no shape to tell whether measures are used, so the answer must come from its
    // header.
    for (const bool hasM : {false, true})
        EXPECT_EQ(WriteShape("t.shp", Geometry(GeometryType::Polyline, true, hasM))->Schema().geometry.hasM, hasM);
}

TEST_F(Shp, AShortFileIsAnErrorAndAMissingDbfLeavesTheShapes) {
    for (const String file : {"t.shp", "t.dbf"}) {
        // Cuts off 8 bytes, a part of the end, or 800, and expects the error to name the file that
        // was cut and not its companion. The dataset is made anew for each cut.
        for (const size_t missing : {8, 800}) {
            MakeFeatures("t.shp", Diagonal(100));
            fs::resize_file(file, fs::file_size(file) - missing);
            EXPECT_THAT(FailureOf([] { ReadRows(*OpenTable("t.shp")); }).text, HasSubstr(file + " is damaged"));
        }
    }
    // Without its .dbf, the shapes are read with their ids alone.
    MakeFeatures("t.shp", Diagonal(1));
    fs::remove("t.dbf");
    // Reading must not fail for want of attributes.
    EXPECT_EQ(ReadRows(*OpenTable("t.shp")).size(), 1);
}

TEST_F(Shp, AnIndexThatIsMissingDamagedOrWrongIsRebuiltFromTheShapes) {
    // Returns the damage as a function to be run later, once a fresh dataset lies there. It
    // captures by value because the argument is gone by then.
    const auto shorter = [](size_t missing) {
        return [=] { fs::resize_file("t.shx", fs::file_size("t.shx") - missing); };
    };
    const auto patched = [](size_t at, String bytes) {
        return [=] {
            String index = ReadFile("t.shx");
            index.replace(at, bytes.size(), bytes);
            ReplaceFile("t.shx", index);
        };
    };
    // Pairs a damage with the words that its notice must hold. An index is a header of 100 bytes
    // and 8 bytes for each shape, 900 for the 100 shapes here: taking off 8 drops the last entry,
    // 404 leaves 49 and a half, and 804 leaves 96 bytes, less than the header. The patch at 120
    // begins halfway through the entry of shape 2, at 100 + 2 * 8 + 4.
    const std::pair<std::function<void()>, const char*> damages[] = {
        {[] { fs::remove("t.shx"); }, "t.shx is missing"},
        {[] { ReplaceFile("t.shx", ""); }, "it is empty"},
        {shorter(8), "it ends too early"},
        {shorter(404), "it ends too early"},
        {shorter(804), "it ends within its header"},
        {[] { ReplaceFile("t.shx", String(fs::file_size("t.shx"), '\0')); }, "does not start as such a file does"},
        // The first entry points to the second shape.
        {patched(100, String("\0\0\0\x50", 4)), "its first entry does not point to the first shape"},
        // Entries amid the others that point anywhere.
        {patched(120, String(40, '\xa5')), "its entry of shape 2 points past the end of"},
        // An entry amid the others that points at the next shape, which would be read twice.
        {[] {
             String index = ReadFile("t.shx");
             index.replace(100 + 8 * 10, 8, index.substr(100 + 8 * 11, 8));
             ReplaceFile("t.shx", index);
         },
         "its entries of shapes 10 and 11 point at the same record of"},
        // Its size stated anew, the file lists only 60 of the 100 shapes.
        {[] { fs::resize_file("t.shx", 100 + 60 * 8); }, "it lists 60 shapes, where"},
    };
    const auto shapes = [](const Table& table) {
        std::vector<Geometry> all;
        for (Row& row : ReadRows(table))
            all.push_back(std::move(row.shape));
        return all;
    };
    MakeFeatures("t.shp", Diagonal(100));
    // What the intact files give, against which the readings through a rebuilt index are compared.
    const std::vector<Geometry> whole = shapes(*OpenTable("t.shp"));
    const auto noticesOfReading = [&] {
        const ReadNotices::Scope run;
        shapes(*OpenTable("t.shp"));
        return run.Notices().Take();
    };
    EXPECT_THAT(noticesOfReading(), testing::IsEmpty());
    for (const auto& [damage, problem] : damages) {
        SCOPED_TRACE(problem);
        MakeFeatures("t.shp", Diagonal(100));
        damage();
        // Bytes 24 to 27 state the length of the file in words of two bytes, high byte first.
        // Unless it is adjusted, the shortened index would contradict its own header and count as
        // cut off.
        if (String(problem).starts_with("it lists"))
            patched(24, String("\0\0\x01\x22", 4))();  // 290 words: the header and 60 entries
        // Opened after the files are made and damaged, so the notices are those of the reading
        // alone.
        const ReadNotices::Scope run;
        EXPECT_EQ(shapes(*OpenTable("t.shp")), whole);
        const std::vector<Message> notices = run.Notices().Take();
        ASSERT_EQ(notices.size(), 1);
        EXPECT_THAT(notices[0].text, HasSubstr(problem));
        EXPECT_THAT(notices[0].text, HasSubstr("t.shp are read through an index rebuilt"));
    }

    // An edit of the attributes alone writes the index anew.
    {
        // The index is still the one that the last case damaged, as reading rebuilds it without
        // writing it. The edit leaves the shapes alone, and yet a later reading must have nothing
        // to report.
        AutoEditSession edit(OpenTable("t.shp"));
        edit.AddField({"added", FieldType::Integer});
        edit.Commit();
    }
    EXPECT_THAT(noticesOfReading(), testing::IsEmpty());
    EXPECT_EQ(shapes(*OpenTable("t.shp")), whole);

    // Zeros after the last record, as some writers pad a file, are no record.
    for (const size_t zeros : {16, 320}) {
        MakeFeatures("t.shp", Diagonal(3));
        // Without the index the records have to be found by walking the .shp, which is where zeros
        // could pass for records.
        fs::remove("t.shx");
        String padded = ReadFile("t.shp") + String(zeros, '\0');
        const uint32_t words = padded.size() / 2;
        // Writes the new length in words, high byte first, so that the zeros count as part of the
        // file and not as bytes beyond its end.
        for (int byte = 0; byte < 4; ++byte)
            padded[24 + byte] = static_cast<char>(words >> (8 * (3 - byte)));
        ReplaceFile("t.shp", padded);
        EXPECT_EQ(ReadRows(*OpenTable("t.shp")).size(), 3);
    }

    // Where the index is damaged and the shapes too, the error names the .shp.
    MakeFeatures("t.shp", Diagonal(100));
    fs::remove("t.shx");
    fs::resize_file("t.shp", fs::file_size("t.shp") - 8);
    // Opening alone fails, since the index has to be rebuilt first. Shapes count from 0, so 99 is
    // the last of the hundred.
    EXPECT_THAT(FailureOf([] { OpenTable("t.shp"); }).text, HasSubstr("t.shp is damaged: shape 99 ends too early"));
}

TEST_F(Shp, SidecarsGoWithTheirDatasetAndNoOtherDoes) {
    MakeFeatures("a.shp", Diagonal(2), SpatialReference::FromEpsg(4326));
    // Of these, a.sbn and a.n.atx belong to a.shp. a.v2.n.atx has a longer stem and a.txt an
    // unrelated ending, so both stay. b.qix is a leftover at the new name and must go, or it would
    // pass for an index of the renamed file.
    for (const char* name : {"a.sbn", "a.n.atx", "a.v2.n.atx", "a.txt", "b.qix"})
        ReplaceFile(name, "");
    // The attribute file must be found whatever the case of its ending, which it keeps when
    // renamed, as b.DBF.
    fs::rename("a.dbf", "A.DBF");
    RenameDataset("a.shp", "b.shp");
    EXPECT_THAT(FilesHere(),
                ElementsAre("a.txt", "a.v2.n.atx", "b.DBF", "b.cpg", "b.n.atx", "b.prj", "b.sbn", "b.shp", "b.shx"));
    // Replacing the dataset clears the old sidecars too: b.sbn and b.n.atx would describe shapes
    // that are gone, and b.prj a reference that the new one does not have.
    MakeFeatures("b.shp", Diagonal(1));
    EXPECT_THAT(FilesHere(), ElementsAre("a.txt", "a.v2.n.atx", "b.cpg", "b.dbf", "b.shp", "b.shx"));

    EXPECT_EQ(Column(*OpenTable("b.dbf"), "name"), "r1");
    // The .dbf can be read by itself, but changing or deleting it alone would part it from its
    // shapes.
    EXPECT_FALSE(OpenTable("b.dbf")->CanEdit());
    EXPECT_THAT(FailureOf([] { DeleteDataset("b.dbf"); }).text, HasSubstr("attributes of"));
    // A .dbf without a .shp is a table in its own right, so a new c.shp may not take its name.
    WriteColumn("c.dbf", {"v"}, {1});
    EXPECT_THAT(FailureOf([] { MakeFeatures("c.shp", Diagonal(1)); }).text, HasSubstr("in its way"));
}

TEST_F(Shp, AnEditOfRowsThatAnotherProgramReplacedReadsThemAnewAndOfFieldsIsRefused) {
    const TablePtr table = MakeFeatures("t.shp", Diagonal(3));
    MakeFeatures("other.shp", Diagonal(1));
    for (const String ending : {".shp", ".shx", ".dbf"})
        fs::rename("other" + ending, "t" + ending);
    // The open table still gives the three rows that it was opened with, though its files have
    // been replaced.
    EXPECT_EQ(Column(*table, "n"), "1 2 3");
    {
        // As after a wait for another run's edit: the edit goes on with the rows that the other left.
        AutoEditSession edit(table);
        // Beginning the edit reads the files anew, and the same table now shows the one row of the
        // other dataset. The fields are the same, so the edit may go on.
        EXPECT_EQ(Column(*table, "n"), "1");
    }
    WriteColumn("other.dbf", {"m", FieldType::Integer}, {5});
    // This time the field is m and no longer n, so an edit prepared for the old fields could write
    // to the wrong column, and it is refused at the start.
    fs::rename("other.dbf", "t.dbf");
    EXPECT_THAT(FailureOf([&] { AutoEditSession{table}; }).text, HasSubstr("Another program"));
}

}  // namespace
}  // namespace kessaline
