/*
 * Turns a drawing into DXF text, whole in memory, streamed to a file, or with entities handed over
 * one at a time. DxfWriter walks the drawing section by section and gives each group to a
 * GroupWriter, which formats and buffers it and passes the buffer to a sink when there is one. On
 * the piecewise route DxfEntityWriter sends entities and the objects below them to two part files,
 * and Finish writes the rest of the drawing around them. Files are built beside their target and
 * moved over it once complete. Group order matters throughout, as codes recur with different
 * meanings and are told apart by position.
 */
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>

#include "host/data/cad/dxf.h"
#include "host/data/cad/messages.h"
#include "host/data/files/file.h"
#include "host/data/files/text_encoding.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::cad {

namespace {

/// A text whose control characters the writer puts in the caret notation, each caret of its own as "^ ": readers
/// of drawings take a caret and whatever follows it for a control character.
String WithCaretsKept(StringView text) {
    // "x^2" becomes "x^ 2". Callers apply this before GroupWriter::Text and not inside it, because
    // Text makes bare carets of its own for control characters and those must not get a space.
    return ReplaceAll(text, "^", "^ ");
}

// The versions that WriteDxf, SaveDxf and DxfEntityWriter accept; another one is refused before
// any output is made.
constexpr StringView c_written[] = {"AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027"};
/// Those before AC1009, of releases 2.6 to 10, have what AC1009 has but for the handles that it may give.
constexpr StringView c_read[] = {"AC1002", "AC1003", "AC1004", "AC1006", "AC1009", "AC1012", "AC1014",
                                 "AC1015", "AC1018", "AC1021", "AC1024", "AC1027", "AC1032"};

/// Writes groups, texts in the version's code page and numbers without the locale.
class GroupWriter {
public:
    /// Hands what it has written to `sink` as it goes, when there is one.
    GroupWriter(StringView version, std::function<void(StringView)> sink)
        : m_version(version), m_sink(std::move(sink)) {
        // From AC1021 on a DXF file holds UTF-8, so m_encoding stays empty and Value copies the
        // text as it is. Earlier versions go out in code page 1252.
        if (version < "AC1021")
            m_encoding = TextEncoding::Named("1252");
        // The buffer is handed on only when a new group starts, so it runs past c_chunk by the
        // length of the last group. The extra room lets ordinary groups fit without a
        // reallocation.
        m_out.reserve(c_chunk + 4096);
    }

    // Version codes are "AC" and four digits, so comparing them as plain strings puts them in
    // order of age: "AC1018" is below "AC1021".
    bool AtLeast(StringView version) const { return m_version >= version; }

    void Code(int code) {
        // Emptying the buffer at the start of a group means that the sink gets whole groups.
        // Without a sink nothing is emptied here, and the entire file gathers in m_out until Take.
        if (m_sink && m_out.size() >= c_chunk) {
            m_sink(m_out);
            m_out.clear();
        }
        // Twelve characters hold any 32-bit int, whose longest form is eleven with the sign, so
        // to_chars cannot run out of room.
        char buffer[12];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, code).ptr;
        // Codes are set flush right in three columns: 5 gives two spaces and "5", 70 gives one
        // space and "70". For 1001 the pad is -1 and the loop does nothing.
        for (ptrdiff_t pad = 3 - (end - buffer); pad > 0; --pad)
            m_out += ' ';
        m_out.append(buffer, end);
        m_out += "\r\n";
    }

    /// A value of one line: a control character, a line break among them, goes as a caret and the character 64
    /// places on ("^J"), since a line break would end the value.
    void Text(int code, StringView text) {
        Code(code);
        // The cast matters where char is signed: bytes of UTF-8 above 0x7F would be negative there
        // and pass for control characters. Tabs are left alone. Text without control characters,
        // the usual case, is written without a copy.
        if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; })) {
            String plain;
            for (char c : text) {
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                    plain += '^';
                    plain += static_cast<char>(c + 64);
                } else {
                    plain += c;
                }
            }
            Value(plain);
        } else {
            Value(text);
        }
        m_out += "\r\n";
    }

    void Real(int code, double value) {
        Code(code);
        String text = NumberText(value);
        // A whole number is given a fraction so that it still reads as a real: "5" becomes "5.0".
        // Texts with a point or an exponent stay as they are, and so do "inf" and "nan", which the
        // "n" in the set catches.
        if (text.find_first_of(".en") == String::npos)
            text += ".0";
        m_out += text;
        m_out += "\r\n";
    }

    void Integer(int code, int64_t value) {
        Code(code);
        m_out += std::to_string(value);
        m_out += "\r\n";
    }

    void HandleValue(int code, Handle handle) { Text(code, HandleText(handle)); }

    // The coordinates go under codes ten apart: code 11 gives x under 11, y under 21 and z under
    // 31. Callers that number several points, such as Corners, count on this spacing.
    void Point(int code, const Point3& point) {
        Real(code, point.x);
        Real(code + 10, point.y);
        Real(code + 20, point.z);
    }
    void Point2(int code, double x, double y) {
        Real(code, x);
        Real(code + 10, y);
    }

    void Binary(int code, StringView bytes) {
        static constexpr char c_hex[] = "0123456789ABCDEF";
        // 127 bytes make 254 hex digits, which keeps a line under 255 characters. 300 bytes give
        // three groups of 127, 127 and 46 bytes. Empty input gives no group at all, so a caller
        // that needs the length writes it in a group of its own first.
        for (size_t at = 0; at < bytes.size(); at += 127) {
            Code(code);
            for (unsigned char byte : bytes.substr(at, 127)) {
                m_out += c_hex[byte >> 4];
                m_out += c_hex[byte & 15];
            }
            m_out += "\r\n";
        }
    }

    void Tagged(const TaggedValue& item) {
        // The type held in the value decides the form, not the code: a 5 held as a double goes out
        // as "5.0" whatever its code. The last branch takes whatever is not a string, double or
        // integer for a point, so a new alternative in the variant needs a branch of its own
        // before it.
        std::visit(
            [&]<class Value>(const Value& value) {
                if constexpr (std::is_same_v<Value, String>)
                    Text(item.code, value);
                else if constexpr (std::is_same_v<Value, double>)
                    Real(item.code, value);
                else if constexpr (std::is_same_v<Value, int64_t>)
                    Integer(item.code, value);
                else
                    Point(item.code, value);
            },
            item.value);
    }

    /// Hands what is written so far to the sink.
    void Flush() {
        // Needs a sink, since calling an empty std::function throws. DxfWriter comes here from
        // InsertPieces, which returns early without an insert function, and from its own Flush,
        // which is meant for writers of pieces.
        m_sink(m_out);
        m_out.clear();
    }

    /// What is left of the file; nothing when a sink took it.
    String Take() {
        if (m_sink) {
            // The last stretch, shorter than a chunk, has not met the test in Code yet and would
            // be lost without this.
            m_sink(m_out);
            m_out.clear();
        }
        return std::move(m_out);
    }

private:
    /// The text in the drawing's code page; a character that the page lacks as "\U+XXXX".
    void Value(StringView text) {
        if (!m_encoding) {
            m_out += text;
        } else {
            for (size_t at = 0; at < text.size();) {
                size_t length = 1;
                const auto lead = static_cast<unsigned char>(text[at]);
                // The first byte of a UTF-8 character tells its length: 0x41 gives 1, 0xC3 gives
                // 2, 0xE4 gives 3 and 0xF0 gives 4. DxfEscapes steps through text by the same rule
                // and must change along with this one, or its answer no longer matches what is
                // written.
                length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                const StringView character = text.substr(at, length);
                at += length;
                if (length == 1) {
                    m_out += character;
                    continue;
                }
                String buffer;
                if (const auto encoded = m_encoding->Encode(character, buffer)) {
                    m_out += *encoded;
                } else {
                    // The UTF-16 text is read as pairs of bytes, low byte first. U+4E2D arrives as
                    // 2D 4E and goes out as "\U+4E2D". A character above U+FFFF takes two units
                    // and so two escapes: U+1F600 gives "\U+D83D\U+DE00".
                    const String wide = ToUtf16(character);
                    for (size_t unit = 0; unit + 1 < wide.size(); unit += 2)
                        m_out += Format("\\U+{:04X}", static_cast<unsigned char>(wide[unit]) |
                                                          static_cast<unsigned char>(wide[unit + 1]) << 8);
                }
            }
        }
    }

    static constexpr size_t c_chunk = 1 << 20;

    String m_version;
    std::function<void(StringView)> m_sink;
    std::optional<TextEncoding> m_encoding;
    String m_out;
};

void RefuseName(StringView name, StringView what) {
    // The check runs while the output is being made, so a refused name ends the write after
    // earlier groups may have reached the sink. The callers that write files drop their unfinished
    // part when the error passes through them.
    if (!IsAllowedCadName(name))
        throw Error(msg::CadForbiddenName(name, what));
}

/// A name that begins with "*" is one that the CAD program gives a layer of its own, as it does a block, and which
/// a drawing that it wrote holds.
void RefuseLayerName(StringView name) {
    // One leading star is taken off before the check: "*Hidden" is tested as "Hidden" and passes,
    // while "**Hidden" and "A*B" still hold a star and are refused.
    RefuseName(name.starts_with('*') ? name.substr(1) : name, "layer");
}

// Knows which groups each part of a drawing needs and in what order. An instance is used in one of
// two ways: Write once for a whole file, or, built with Piece, PieceEntity and PieceObject as
// often as needed and then Flush. It keeps a reference to the drawing, which has to outlive it and
// whose changes between calls it sees.
class DxfWriter {
public:
    /// `insert` is called where the entities and objects written apart go, once what comes before them has gone to
    /// the sink, and handles that the writer adds are from `above` on.
    DxfWriter(const Drawing& drawing, StringView version, std::function<void(StringView)> sink = {},
              std::function<void(bool objects)> insert = {}, Handle above = 0)
        : m_drawing(drawing), m_version(version), m_out(version, std::move(sink)), m_insert(std::move(insert)) {
        // New handles begin above each of the three bounds, so that one made by Extra does not
        // repeat a handle that the drawing or the pieces written apart use.
        m_next = std::max({m_next, drawing.HighestHandle() + 1, above});
    }
    /// Writes entities and objects alone, for a file that is written around them.
    struct Piece {};
    // m_next is left at 1 here, which works because WriteEntity and WriteObject use just the
    // handles that their items carry. If either began to call Extra, pieces would get handles that
    // are already taken.
    DxfWriter(Piece, const Drawing& drawing, StringView version, std::function<void(StringView)> sink)
        : m_drawing(drawing), m_version(version), m_out(version, std::move(sink)) {}

    void PieceEntity(const Entity& entity) { WriteEntity(entity, false); }
    void PieceObject(const Object& object) { WriteObject(object); }
    void Flush() { m_out.Flush(); }

    String Write() {
        // HEADER, CLASSES, TABLES, BLOCKS, ENTITIES and OBJECTS is the order that the format lays
        // down. It also puts definitions before their use: layers and block records are out before
        // the entities that name them.
        Header();
        if (m_out.AtLeast("AC1012"))
            Classes();
        Tables();
        Blocks();
        Entities();
        Objects();
        m_out.Text(0, "EOF");
        return m_out.Take();
    }

private:
    Handle Extra() { return m_next++; }

    void Section(StringView name) {
        m_out.Text(0, "SECTION");
        m_out.Text(2, name);
    }
    void EndSection() { m_out.Text(0, "ENDSEC"); }

    void Header() {
        Section("HEADER");
        m_out.Text(9, "$ACADVER");
        m_out.Text(1, m_version);
        m_out.Text(9, "$DWGCODEPAGE");
        m_out.Text(3, m_drawing.codePage.empty() ? "ANSI_1252" : m_drawing.codePage);
        m_out.Text(9, "$INSBASE");
        m_out.Point(10, {});
        m_out.Text(9, "$EXTMIN");
        m_out.Point(10, m_drawing.extentMin);
        m_out.Text(9, "$EXTMAX");
        m_out.Point(10, m_drawing.extentMax);
        m_out.Text(9, "$INSUNITS");
        m_out.Integer(70, m_drawing.units);
        m_out.Text(9, "$HANDSEED");
        // Above all that the drawing holds and all that this writer adds.
        m_out.HandleValue(5, m_next + 64);
        EndSection();
    }

    void Classes() {
        Section("CLASSES");
        for (const ClassRecord& record : AllClasses()) {
            m_out.Text(0, "CLASS");
            // The position of a record in this section is its number, which ProxyClassNumber works
            // out from the same list. Sorting or skipping records here would make proxies point at
            // the wrong class.
            m_out.Text(1, record.dxfName);
            m_out.Text(2, record.cppName);
            m_out.Text(3, record.application);
            m_out.Integer(90, record.flags);
            if (m_out.AtLeast("AC1018"))
                m_out.Integer(91, 0);
            m_out.Integer(280, 0);
            m_out.Integer(281, record.isEntity ? 1 : 0);
        }
        EndSection();
    }

    std::vector<ClassRecord> AllClasses() const {
        // The drawing's own classes come first and additions go behind them, so the place of a
        // known class does not shift when others are added.
        std::vector<ClassRecord> all = m_drawing.classes;
        const auto need = [&all](ClassRecord record) {
            // Names are compared without case and the first record stays, so a drawing that
            // already has an IMAGE class keeps its own flags and application.
            for (const ClassRecord& known : all)
                if (EqualsNoCase(known.dxfName, record.dxfName))
                    return;
            all.push_back(std::move(record));
        };
        need({.dxfName = "IMAGE", .cppName = "AcDbRasterImage", .application = "ISM", .flags = 127, .isEntity = true});
        need({.dxfName = "IMAGEDEF", .cppName = "AcDbRasterImageDef", .application = "ISM"});
        // This looks only at entities held in the blocks. Those handed to DxfEntityWriter::Write
        // need not be among them, which is why that method records the class of a proxy in the
        // drawing itself.
        for (const Block& block : m_drawing.blocks)
            for (const Entity& entity : block.entities)
                if (const auto* proxy = std::get_if<Proxy>(&entity.data))
                    need({.dxfName = proxy->className, .cppName = proxy->className, .isEntity = true});
        return all;
    }

    int ProxyClassNumber(StringView className) const {
        const std::vector<ClassRecord> all = AllClasses();
        // Classes are numbered from 500 in the order of the CLASSES section, so the first is 500
        // and the third 502. The list is built afresh for each proxy and therefore reflects the
        // classes that the drawing holds at that moment.
        for (size_t at = 0; at < all.size(); ++at)
            if (EqualsNoCase(all[at].dxfName, className))
                return 500 + static_cast<int>(at);
        return 499;
    }

    /// A table keeps the handle that it had in a drawing read, and its extension dictionary, whose owner it is.
    Handle Table(StringView name, size_t count) {
        const auto kept = m_drawing.tableHeads.find(String(name));
        // A head that was kept with handle 0 is treated like one that is missing and gets a new
        // handle. The handle is returned because the records of the table name it as their owner.
        const Handle handle = kept != m_drawing.tableHeads.end() && kept->second.handle ? kept->second.handle : Extra();
        m_out.Text(0, "TABLE");
        m_out.Text(2, name);
        m_out.HandleValue(5, handle);
        if (kept != m_drawing.tableHeads.end() && kept->second.extensionDictionary && m_out.AtLeast("AC1015")) {
            m_out.Text(102, "{ACAD_XDICTIONARY");
            m_out.HandleValue(360, kept->second.extensionDictionary);
            m_out.Text(102, "}");
        }
        // Owner 0, as a table head hangs from no other object.
        m_out.HandleValue(330, 0);
        m_out.Text(100, "AcDbSymbolTable");
        m_out.Integer(70, static_cast<int64_t>(count));
        return handle;
    }
    void EndTable() { m_out.Text(0, "ENDTAB"); }

    // Writes the groups that the records of most tables share; the caller adds the rest right
    // after. DIMSTYLE has a lambda of its own in Tables, because its handle goes under another
    // code.
    void Record(StringView type, Handle handle, Handle table, StringView subclass, StringView name, int flags = 0) {
        m_out.Text(0, type);
        m_out.HandleValue(5, handle);
        m_out.HandleValue(330, table);
        m_out.Text(100, "AcDbSymbolTableRecord");
        m_out.Text(100, subclass);
        m_out.Text(2, name);
        m_out.Integer(70, flags);
    }

    void Tables() {
        Section("TABLES");
        Handle table = Table("VPORT", m_drawing.viewports.size());
        for (const Viewport& viewport : m_drawing.viewports) {
            Record("VPORT", viewport.handle, table, "AcDbViewportTableRecord", viewport.name);
            // Name, centre, height and aspect ratio come from the drawing. The other groups of a
            // viewport are fixed values.
            m_out.Point2(10, 0, 0);
            m_out.Point2(11, 1, 1);
            m_out.Point2(12, viewport.center.x, viewport.center.y);
            m_out.Point2(13, 0, 0);
            m_out.Point2(14, 1, 1);
            m_out.Point2(15, 0, 0);
            m_out.Point(16, {0, 0, 1});
            m_out.Point(17, {});
            m_out.Real(40, viewport.height);
            m_out.Real(41, viewport.aspect);
            m_out.Real(42, 50);
            m_out.Point2(43, 0, 0);
            m_out.Real(50, 0);
            m_out.Real(51, 0);
            for (const auto& [code, value] :
                 {std::pair{71, 0}, {72, 100}, {73, 1}, {74, 3}, {75, 0}, {76, 0}, {77, 0}, {78, 0}})
                m_out.Integer(code, value);
        }
        EndTable();

        table = Table("LTYPE", m_drawing.linetypes.size());
        for (const Linetype& linetype : m_drawing.linetypes) {
            RefuseName(linetype.name, "linetype");
            Record("LTYPE", linetype.handle, table, "AcDbLinetypeTableRecord", linetype.name);
            m_out.Text(3, linetype.description);
            m_out.Integer(72, 65);
            m_out.Integer(73, static_cast<int64_t>(linetype.pattern.size()));
            // Gaps are held as negative lengths, so the total takes absolute values: 0.5, -0.25,
            // 0, -0.25 make 1.0. It precedes the dashes, which is why the pattern is walked twice.
            double length = 0;
            for (double dash : linetype.pattern)
                length += std::abs(dash);
            m_out.Real(40, length);
            for (double dash : linetype.pattern) {
                m_out.Real(49, dash);
                if (m_out.AtLeast("AC1015"))
                    m_out.Integer(74, 0);
            }
        }
        EndTable();

        table = Table("LAYER", m_drawing.layers.size());
        for (const Layer& layer : m_drawing.layers) {
            RefuseLayerName(layer.name);
            // The states are bits of one number: a layer that is frozen and locked gets 1 | 4 = 5.
            // Being off is not among them, as the sign of the colour says that.
            Record("LAYER", layer.handle, table, "AcDbLayerTableRecord", layer.name,
                   (layer.frozen ? 1 : 0) | (layer.frozenInNewViewports ? 2 : 0) | (layer.locked ? 4 : 0));
            // A negative colour means that the layer is off: colour 7 goes out as -7. Taking the
            // absolute value first makes `off` alone decide the sign, whatever sign the stored
            // colour has.
            m_out.Integer(62, layer.off ? -std::abs(layer.color) : std::abs(layer.color));
            // Versions before AC1018 have no group for a true colour, so there the indexed colour
            // just written is all that remains of it.
            if (layer.trueColor && m_out.AtLeast("AC1018"))
                m_out.Integer(420, *layer.trueColor);
            m_out.Text(6, layer.linetype);
            if (m_out.AtLeast("AC1015")) {
                m_out.Integer(290, layer.plottable ? 1 : 0);
                m_out.Integer(370, layer.lineWeight);
            }
        }
        EndTable();

        table = Table("STYLE", m_drawing.textStyles.size());
        for (const TextStyle& style : m_drawing.textStyles) {
            RefuseName(style.name, "text style");
            Record("STYLE", style.handle, table, "AcDbTextStyleTableRecord", style.name, style.flags);
            m_out.Real(40, style.height);
            m_out.Real(41, style.widthFactor);
            m_out.Real(50, style.oblique);
            m_out.Integer(71, style.generation);
            // This is the height last used, not the fixed one. A style with height 0 leaves the
            // height to each text, so 2.5 stands in as the starting value.
            m_out.Real(42, style.height > 0 ? style.height : 2.5);
            m_out.Text(3, style.font);
            m_out.Text(4, style.bigFont);
        }
        EndTable();

        // The drawing's views and coordinate systems are not written, but both tables still
        // appear, empty, with the head that Table gives them.
        Table("VIEW", 0);
        EndTable();
        Table("UCS", 0);
        EndTable();

        table = Table("APPID", m_drawing.appIds.size());
        for (const AppId& app : m_drawing.appIds)
            Record("APPID", app.handle, table, "AcDbRegAppTableRecord", app.name);
        EndTable();

        // Every file gets a "Standard" dimension style. If the drawing has none, one with no
        // settings goes first and is included in the count: three styles without it give a count
        // of 4. The comparison ignores case, so "STANDARD" does not lead to a second one.
        const bool hasStandard = std::ranges::any_of(
            m_drawing.dimStyles, [](const DimStyle& style) { return EqualsNoCase(style.name, "Standard"); });
        table = Table("DIMSTYLE", m_drawing.dimStyles.size() + (hasStandard ? 0 : 1));
        if (m_out.AtLeast("AC1015"))
            m_out.Text(100, "AcDbDimStyleTable");
        // Record cannot be used here: a dimension style puts its handle under 105, since 5 has
        // another meaning in this table. The lambda reads `table` by reference, so it has to be
        // called before `table` is assigned again for the block records.
        const auto dimensionStyle = [&](Handle handle, StringView name, int flags) {
            m_out.Text(0, "DIMSTYLE");
            m_out.HandleValue(105, handle);
            m_out.HandleValue(330, table);
            m_out.Text(100, "AcDbSymbolTableRecord");
            m_out.Text(100, "AcDbDimStyleTableRecord");
            m_out.Text(2, name);
            m_out.Integer(70, flags);
        };
        if (!hasStandard)
            dimensionStyle(Extra(), "Standard", 0);
        for (const DimStyle& style : m_drawing.dimStyles) {
            RefuseName(style.name, "dimension style");
            dimensionStyle(style.handle ? style.handle : Extra(), style.name, style.flags);
            // The pointers to text styles, blocks and linetypes came with R2000; before it, names stand for them.
            for (const TaggedValue& value : style.groups)
                if (m_out.AtLeast("AC1015") || KindOfCode(value.code) != ValueKind::Handle)
                    m_out.Tagged(value);
        }
        EndTable();

        table = Table("BLOCK_RECORD", m_drawing.blocks.size());
        for (const Block& block : m_drawing.blocks) {
            // Blocks such as "*Model_Space" begin with a star of their own, which is left out of
            // the check; the full name is still what gets written.
            RefuseName(block.name.starts_with('*') ? StringView(block.name).substr(1) : block.name, "block");
            Record("BLOCK_RECORD", block.record, table, "AcDbBlockTableRecord", block.name, -1);
        }
        EndTable();
        EndSection();
    }

    /// BLOCK and ENDBLK, which are entities on layer "0" of their block.
    void BlockMark(StringView type, Handle handle, Handle record, bool paper, StringView subclass) {
        m_out.Text(0, type);
        m_out.HandleValue(5, handle);
        m_out.HandleValue(330, record);
        m_out.Text(100, "AcDbEntity");
        if (paper)
            m_out.Integer(67, 1);
        m_out.Text(8, "0");
        m_out.Text(100, subclass);
    }

    void Blocks() {
        Section("BLOCKS");
        for (size_t at = 0; at < m_drawing.blocks.size(); ++at) {
            const Block& block = m_drawing.blocks[at];
            // The place in the list carries meaning: block 0 is model space and block 1 is paper
            // space, whose marks carry group 67. Reordering the blocks would move entities from
            // one space to the other.
            BlockMark("BLOCK", block.begin, block.record, at == 1, "AcDbBlockBegin");
            m_out.Text(2, block.name);
            m_out.Integer(70, block.flags);
            m_out.Point(10, block.base);
            m_out.Text(3, block.name);
            m_out.Text(1, "");
            if (!block.description.empty())
                m_out.Text(4, block.description);
            // Those of the two spaces stand in ENTITIES.
            if (at >= 2)
                for (const Entity& entity : block.entities)
                    WriteEntity(entity, false);
            BlockMark("ENDBLK", block.end, block.record, at == 1, "AcDbBlockEnd");
        }
        EndSection();
    }

    /// Where the pieces written apart go.
    void InsertPieces(bool objects) {
        if (!m_insert)
            return;
        // The insert function writes straight to the file, past this writer's buffer. What is
        // still buffered has to go first, or the pieces would land before the section heading that
        // they belong under.
        m_out.Flush();
        m_insert(objects);
    }

    void Entities() {
        Section("ENTITIES");
        // The pieces come right after the heading, before the entities that the drawing still
        // holds. Their groups were complete when they were written, so nothing has to be adjusted
        // here.
        InsertPieces(false);
        // The first two blocks are read without a check, so a drawing must have both spaces, even
        // if they are empty.
        for (const Entity& entity : m_drawing.blocks[0].entities)
            WriteEntity(entity, false);
        for (const Entity& entity : m_drawing.blocks[1].entities)
            WriteEntity(entity, true);
        EndSection();
    }

    // Writes what all entities share, and serves the VERTEX, ATTRIB and SEQEND records that follow
    // a main entity too. Properties at their default are left out, for a reader assumes them:
    // linetype ByLayer, colour 256, line weight -1, linetype scale 1 and visible.
    void Start(StringView type, const EntityCommon& common, Handle owner, bool paper) {
        m_out.Text(0, type);
        m_out.HandleValue(5, common.handle);
        if (common.extensionDictionary) {
            m_out.Text(102, "{ACAD_XDICTIONARY");
            m_out.HandleValue(360, common.extensionDictionary);
            m_out.Text(102, "}");
        }
        // For an ordinary entity the owner is its block; for vertices, attributes and SEQEND the
        // callers pass the handle of the main entity.
        m_out.HandleValue(330, owner);
        m_out.Text(100, "AcDbEntity");
        if (paper)
            m_out.Integer(67, 1);
        m_out.Text(8, common.layer);
        if (!EqualsNoCase(common.linetype, "ByLayer"))
            m_out.Text(6, common.linetype);
        if (common.color != 256)
            m_out.Integer(62, common.color);
        // The true colour stands beside the indexed one rather than replacing it, so a reader that
        // knows only group 62 still finds a colour.
        if (common.trueColor && m_out.AtLeast("AC1018"))
            m_out.Integer(420, *common.trueColor);
        if (common.lineWeight != -1 && m_out.AtLeast("AC1015"))
            m_out.Integer(370, common.lineWeight);
        if (common.linetypeScale != 1)
            m_out.Real(48, common.linetypeScale);
        if (common.invisible)
            m_out.Integer(60, 1);
    }

    // Extended data closes an entity: each application's name under 1001 is followed by its
    // values. An entity that has records of its own after it must call this before the first of
    // them, or the data would belong to the last record instead.
    void XDataOf(const EntityCommon& common) {
        for (const XData& xdata : common.xdata) {
            m_out.Text(1001, xdata.application);
            for (const TaggedValue& value : xdata.values) {
                if (const auto* text = std::get_if<String>(&value.value))
                    m_out.Text(value.code, WithCaretsKept(*text));
                else
                    m_out.Tagged(value);
            }
        }
    }

    void Thickness(const EntityCommon& common) {
        if (common.thickness != 0)
            m_out.Real(39, common.thickness);
    }
    void Extrusion(const EntityCommon& common) {
        // (0, 0, 1) is the direction that readers assume when group 210 is missing. HatchBody and
        // MLineBody do not use this method and write the direction every time.
        if (common.extrusion != Point3{0, 0, 1})
            m_out.Point(210, common.extrusion);
    }

    // Serves TEXT, ATTDEF and ATTRIB. The vertical alignment is left to the caller because its
    // code differs: 73 for a text, but 74 for the other two, where 73 holds the field length.
    void TextBody(const TextBase& text, const EntityCommon& common) {
        m_out.Text(100, "AcDbText");
        Thickness(common);
        m_out.Point(10, text.position);
        m_out.Real(40, text.height);
        m_out.Text(1, WithCaretsKept(text.value));
        if (text.rotation != 0)
            m_out.Real(50, text.rotation);
        if (text.widthFactor != 1)
            m_out.Real(41, text.widthFactor);
        if (text.oblique != 0)
            m_out.Real(51, text.oblique);
        m_out.Text(7, text.style);
        if (text.generation)
            m_out.Integer(71, text.generation);
        if (text.horizontal)
            m_out.Integer(72, text.horizontal);
        // The second point counts only for text that is aligned in some way other than left on the
        // baseline, so with both alignments 0 it is left out.
        if (text.horizontal || text.vertical)
            m_out.Point(11, text.alignment);
        Extrusion(common);
    }

    void Corners(const cad::Corners& corners) {
        // The corners go under 10 to 13, each with its y and z ten and twenty codes on, so the
        // last one fills 13, 23 and 33.
        for (int at = 0; at < 4; ++at)
            m_out.Point(10 + at, corners.corners[at]);
    }

    // A spline has two layouts: as an edge of a hatch it is flat, with its own codes for counts
    // and flags, and as an entity it has points in space. The same Spline type feeds both, so a
    // new field has to be considered for each.
    void SplineBody(const Spline& spline, bool hatchEdge) {
        if (hatchEdge) {
            m_out.Integer(94, spline.degree);
            // Bit 4 of the flags marks a rational spline and bit 2 a periodic one. A hatch edge
            // gives each a group of its own, while the entity further down writes the flags as one
            // number.
            m_out.Integer(73, (spline.flags & 4) ? 1 : 0);
            m_out.Integer(74, (spline.flags & 2) ? 1 : 0);
            m_out.Integer(95, static_cast<int64_t>(spline.knots.size()));
            m_out.Integer(96, static_cast<int64_t>(spline.controlPoints.size()));
            for (double knot : spline.knots)
                m_out.Real(40, knot);
            for (size_t at = 0; at < spline.controlPoints.size(); ++at) {
                m_out.Point2(10, spline.controlPoints[at].x, spline.controlPoints[at].y);
                // With the rational flag set every control point must have a weight, so 1, which
                // has no effect, fills in where the list is too short: four points with three
                // weights give the fourth a 1.
                if (spline.flags & 4)
                    m_out.Real(42, at < spline.weights.size() ? spline.weights[at] : 1);
            }
            if (m_out.AtLeast("AC1021")) {
                // Code 97 occurs again at the end of each loop in HatchBody with another meaning.
                // Only the position tells the two apart, so this block has to stay within the
                // edge.
                m_out.Integer(97, static_cast<int64_t>(spline.fitPoints.size()));
                for (const Point3& point : spline.fitPoints)
                    m_out.Point2(11, point.x, point.y);
                if (spline.startTangent)
                    m_out.Point2(12, spline.startTangent->x, spline.startTangent->y);
                if (spline.endTangent)
                    m_out.Point2(13, spline.endTangent->x, spline.endTangent->y);
            }
            return;
        }
        m_out.Integer(70, spline.flags);
        m_out.Integer(71, spline.degree);
        m_out.Integer(72, static_cast<int64_t>(spline.knots.size()));
        m_out.Integer(73, static_cast<int64_t>(spline.controlPoints.size()));
        m_out.Integer(74, static_cast<int64_t>(spline.fitPoints.size()));
        m_out.Real(42, spline.knotTolerance);
        m_out.Real(43, spline.controlTolerance);
        if (!spline.fitPoints.empty())
            m_out.Real(44, spline.fitTolerance);
        if (spline.startTangent)
            m_out.Point(12, *spline.startTangent);
        if (spline.endTangent)
            m_out.Point(13, *spline.endTangent);
        for (double knot : spline.knots)
            m_out.Real(40, knot);
        // Unlike in a hatch edge, the weights stand together in a list under 41, and none are
        // written when the list is empty.
        for (double weight : spline.weights)
            m_out.Real(41, weight);
        for (const Point3& point : spline.controlPoints)
            m_out.Point(10, point);
        for (const Point3& point : spline.fitPoints)
            m_out.Point(11, point);
    }

    void HatchBody(const Hatch& hatch, const EntityCommon& common) {
        m_out.Text(100, "AcDbHatch");
        // Only the height of this point carries information; x and y are always 0.
        m_out.Point(10, {0, 0, hatch.elevation});
        m_out.Point(210, common.extrusion);
        m_out.Text(2, hatch.pattern);
        m_out.Integer(70, hatch.solid ? 1 : 0);
        m_out.Integer(71, hatch.associative ? 1 : 0);
        m_out.Integer(91, static_cast<int64_t>(hatch.loops.size()));
        for (const HatchLoop& loop : hatch.loops) {
            m_out.Integer(92, loop.flags);
            if (loop.flags & HatchLoop::c_polyline) {
                // Group 72 announces for the whole loop whether its vertices carry bulges, so it
                // is all or none: bulges of 0, 1 and 0 give 72 = 1 and a group 42 for each of the
                // three vertices, zeros included.
                bool bulges = false;
                for (const LwVertex& vertex : loop.vertices)
                    bulges = bulges || vertex.bulge != 0;
                m_out.Integer(72, bulges ? 1 : 0);
                m_out.Integer(73, loop.closed ? 1 : 0);
                m_out.Integer(93, static_cast<int64_t>(loop.vertices.size()));
                for (const LwVertex& vertex : loop.vertices) {
                    m_out.Point2(10, vertex.x, vertex.y);
                    if (bulges)
                        m_out.Real(42, vertex.bulge);
                }
            } else {
                m_out.Integer(93, static_cast<int64_t>(loop.edges.size()));
                for (const HatchEdge& edge : loop.edges) {
                    // The number of the enumerator goes into the file as the type of the edge, so
                    // the values of HatchEdge::Kind are tied to the format and must not be
                    // renumbered.
                    m_out.Integer(72, static_cast<int>(edge.kind));
                    switch (edge.kind) {
                        case HatchEdge::Kind::Line:
                            m_out.Point2(10, edge.start.x, edge.start.y);
                            m_out.Point2(11, edge.end.x, edge.end.y);
                            break;
                        case HatchEdge::Kind::Arc:
                        case HatchEdge::Kind::Ellipse:
                            // Arcs and ellipses borrow the fields of a line: `start` is the centre
                            // and, for an ellipse, `end` is the end of its major axis. `radius` is
                            // then the ratio of the minor axis to the major one.
                            m_out.Point2(10, edge.start.x, edge.start.y);
                            if (edge.kind == HatchEdge::Kind::Ellipse)
                                m_out.Point2(11, edge.end.x, edge.end.y);
                            m_out.Real(40, edge.radius);
                            m_out.Real(50, edge.startAngle);
                            m_out.Real(51, edge.endAngle);
                            m_out.Integer(73, edge.counterClockwise ? 1 : 0);
                            break;
                        case HatchEdge::Kind::Spline: SplineBody(edge.spline, true); break;
                    }
                }
            }
            m_out.Integer(97, 0);
        }
        m_out.Integer(75, hatch.style);
        m_out.Integer(76, hatch.patternType);
        if (!hatch.solid) {
            m_out.Real(52, hatch.angle);
            m_out.Real(41, hatch.scale);
            m_out.Integer(77, 0);
            m_out.Integer(78, 0);
        }
        // Seed points use code 10, like the elevation point and the loops; the count before them
        // lets a reader know that these are seeds.
        m_out.Integer(98, static_cast<int64_t>(hatch.seeds.size()));
        for (const Point3& seed : hatch.seeds)
            m_out.Point2(10, seed.x, seed.y);
    }

    void DimensionBody(const Dimension& dimension, const EntityCommon& common) {
        m_out.Text(100, "AcDbDimension");
        if (m_out.AtLeast("AC1024"))
            m_out.Integer(280, 0);
        m_out.Text(2, dimension.block);
        m_out.Point(10, dimension.definition);
        m_out.Point(11, dimension.textMiddle);
        m_out.Integer(70, dimension.type);
        m_out.Integer(71, dimension.attachment);
        m_out.Real(42, dimension.measurement);
        if (!dimension.text.empty())
            m_out.Text(1, dimension.text);
        Extrusion(common);
        m_out.Text(3, dimension.style);
        // The type decides which subclass follows and which of the shared points mean something
        // for it. Types outside 0 to 5 go out as ordinate dimensions.
        switch (dimension.type) {
            case 0:
            case 1:
                m_out.Text(100, "AcDbAlignedDimension");
                m_out.Point(13, dimension.first);
                m_out.Point(14, dimension.second);
                // A rotated dimension is written as an aligned one with a second marker behind it.
                // The angle belongs before that marker, and type 1 ends without either.
                if (dimension.type == 0) {
                    m_out.Real(50, dimension.rotation);
                    m_out.Text(100, "AcDbRotatedDimension");
                }
                break;
            case 2:
                m_out.Text(100, "AcDb2LineAngularDimension");
                m_out.Point(13, dimension.first);
                m_out.Point(14, dimension.second);
                m_out.Point(15, dimension.third);
                m_out.Point(16, dimension.fourth);
                break;
            case 3:
            case 4:
                m_out.Text(100, dimension.type == 3 ? "AcDbDiametricDimension" : "AcDbRadialDimension");
                m_out.Point(15, dimension.third);
                m_out.Real(40, dimension.leaderLength);
                break;
            case 5:
                m_out.Text(100, "AcDb3PointAngularDimension");
                m_out.Point(13, dimension.first);
                m_out.Point(14, dimension.second);
                m_out.Point(15, dimension.third);
                break;
            default:
                m_out.Text(100, "AcDbOrdinateDimension");
                m_out.Point(13, dimension.first);
                m_out.Point(14, dimension.second);
                break;
        }
    }

    void MLineBody(const MLine& mline, const EntityCommon& common) {
        m_out.Text(100, "AcDbMline");
        m_out.Text(2, mline.style);
        // The style is given by name and by handle. Without a handle of its own the multiline
        // takes that of the "Standard" style, or 0 if the drawing has none.
        m_out.HandleValue(340, mline.styleHandle ? mline.styleHandle : StandardMLineStyle());
        m_out.Real(40, mline.scale);
        m_out.Integer(70, mline.justification);
        m_out.Integer(71, mline.flags);
        m_out.Integer(72, static_cast<int64_t>(mline.vertices.size()));
        m_out.Integer(73, mline.elements);
        m_out.Point(10, mline.start);
        m_out.Point(210, common.extrusion);
        for (const MLineVertex& vertex : mline.vertices) {
            m_out.Point(11, vertex.position);
            m_out.Point(12, vertex.direction);
            m_out.Point(13, vertex.miter);
            // Each vertex must have exactly as many lists as the multiline has elements, because a
            // reader counts them. With three elements and only two lists, the third is written as
            // a count of 0 with no values; lists beyond the number of elements are dropped.
            for (int element = 0; element < mline.elements; ++element) {
                const auto list = [&](const std::vector<std::vector<double>>& lists, int countCode, int code) {
                    const std::vector<double> none;
                    const auto& values = element < static_cast<int>(lists.size()) ? lists[element] : none;
                    m_out.Integer(countCode, static_cast<int64_t>(values.size()));
                    for (double value : values)
                        m_out.Real(code, value);
                };
                list(vertex.parameters, 74, 41);
                list(vertex.fills, 75, 42);
            }
        }
    }

    // Follows the named objects to the dictionary of multiline styles and from there to the entry.
    // Either may be missing, and the result is then 0.
    Handle StandardMLineStyle() const {
        const Object* styles = m_drawing.Entry(m_drawing.namedObjects, "ACAD_MLINESTYLE");
        const Object* standard = styles ? m_drawing.Entry(styles->handle, "Standard") : nullptr;
        return standard ? standard->handle : 0;
    }

    void PolylineBody(const Polyline& polyline, const EntityCommon& common, bool three, bool paper) {
        // Flag 64 is tested before 16 wherever the kind is chosen, so a polyline with both is
        // written as a polyface mesh.
        const bool polyface = polyline.flags & 64, mesh = polyline.flags & 16;
        m_out.Text(100, polyface ? "AcDbPolyFaceMesh"
                        : mesh   ? "AcDbPolygonMesh"
                        : three  ? "AcDb3dPolyline"
                                 : "AcDb2dPolyline");
        m_out.Integer(66, 1);
        m_out.Point(10, {0, 0, polyline.elevation});
        Thickness(common);
        // Bit 8 marks a polyline in space and bit 32, below, a vertex of one. They are added here
        // because the C++ type, Polyline3d, says it and the stored flags may not. Meshes keep
        // their flags as they are, as their own bits already tell the kind.
        m_out.Integer(70, polyline.flags | (three && !polyface && !mesh ? 8 : 0));
        if (polyface || mesh)
            for (int at = 0; at < 2; ++at)
                m_out.Integer(71 + at, polyline.meshSize[at]);
        if (polyline.startWidth != 0)
            m_out.Real(40, polyline.startWidth);
        if (polyline.endWidth != 0)
            m_out.Real(41, polyline.endWidth);
        Extrusion(common);
        // This has to come before the vertices, since each of them starts a record of its own.
        // WriteEntity sets xdataWritten after this method so that the data is not written twice.
        XDataOf(common);
        for (const PolylineVertex& vertex : polyline.vertices) {
            // A vertex takes over only the layer of its polyline. Its other properties stay at
            // their defaults, so Start leaves them out.
            EntityCommon vertexCommon{.handle = vertex.handle, .layer = common.layer};
            Start("VERTEX", vertexCommon, common.handle, paper);
            m_out.Text(100, "AcDbVertex");
            // In a polyface mesh a vertex is either a place or a face. Flags 192 (64 + 128) mean a
            // place, and 128 without 64 means a face that refers to places by number.
            const bool faceRecord = polyface && (vertex.flags & (64 | 128)) == 128;
            if (!faceRecord)
                m_out.Text(100, polyface ? "AcDbPolyFaceMeshVertex"
                                : mesh   ? "AcDbPolygonMeshVertex"
                                : three  ? "AcDb3dPolylineVertex"
                                         : "AcDb2dVertex");
            else
                m_out.Text(100, "AcDbFaceRecord");
            m_out.Point(10, vertex.position);
            if (vertex.startWidth != 0)
                m_out.Real(40, vertex.startWidth);
            if (vertex.endWidth != 0)
                m_out.Real(41, vertex.endWidth);
            if (vertex.bulge != 0)
                m_out.Real(42, vertex.bulge);
            m_out.Integer(70, vertex.flags | (three && !polyface && !mesh ? 32 : 0));
            // The corners of a face go under 71 and up. The first three are always written and
            // later ones only if they are not 0, so a triangle held as 1, 2, 3, 0 gives 71 to 73
            // and no 74.
            for (size_t at = 0; faceRecord && at < vertex.face.size(); ++at)
                if (vertex.face[at] != 0 || at < 3)
                    m_out.Integer(static_cast<int>(71 + at), vertex.face[at]);
        }
        // The format requires the vertices to be closed by SEQEND, which has a handle of its own
        // and belongs to the polyline. Without it a reader would go on looking for vertices.
        Start("SEQEND", {.handle = polyline.sequenceEnd, .layer = common.layer}, common.handle, paper);
    }

    void WriteEntity(const Entity& entity, bool paper) {
        const EntityCommon& common = entity.common;
        RefuseLayerName(common.layer);
        Start(DxfName(entity.data), common, common.owner, paper);
        // Set by the kinds that are followed by records of their own, inserts and polylines, as
        // they write the extended data themselves before the first of these.
        bool xdataWritten = false;
        std::visit(
            [&]<class Kind>(const Kind& data) {
                if constexpr (std::is_same_v<Kind, Line>) {
                    m_out.Text(100, "AcDbLine");
                    Thickness(common);
                    m_out.Point(10, data.start);
                    m_out.Point(11, data.end);
                    Extrusion(common);
                } else if constexpr (std::is_same_v<Kind, PointEntity>) {
                    m_out.Text(100, "AcDbPoint");
                    m_out.Point(10, data.position);
                    Thickness(common);
                    Extrusion(common);
                    if (data.angle != 0)
                        m_out.Real(50, data.angle);
                } else if constexpr (std::is_same_v<Kind, Circle> || std::is_same_v<Kind, Arc>) {
                    m_out.Text(100, "AcDbCircle");
                    Thickness(common);
                    m_out.Point(10, data.center);
                    m_out.Real(40, data.radius);
                    Extrusion(common);
                    // An arc is a circle with a second subclass behind it, so its centre, radius
                    // and direction stand before the marker and the angles after it.
                    if constexpr (std::is_same_v<Kind, Arc>) {
                        m_out.Text(100, "AcDbArc");
                        m_out.Real(50, data.startAngle);
                        m_out.Real(51, data.endAngle);
                    }
                } else if constexpr (std::is_same_v<Kind, Ellipse>) {
                    m_out.Text(100, "AcDbEllipse");
                    m_out.Point(10, data.center);
                    m_out.Point(11, data.majorAxis);
                    Extrusion(common);
                    m_out.Real(40, data.ratio);
                    m_out.Real(41, data.startParameter);
                    m_out.Real(42, data.endParameter);
                } else if constexpr (std::is_same_v<Kind, Spline>) {
                    m_out.Text(100, "AcDbSpline");
                    Extrusion(common);
                    SplineBody(data, false);
                } else if constexpr (std::is_same_v<Kind, Text>) {
                    TextBody(data, common);
                    // A TEXT repeats its subclass marker, and the vertical alignment belongs after
                    // the second one.
                    m_out.Text(100, "AcDbText");
                    if (data.vertical)
                        m_out.Integer(73, data.vertical);
                } else if constexpr (std::is_same_v<Kind, AttributeDefinition>) {
                    TextBody(data, common);
                    m_out.Text(100, "AcDbAttributeDefinition");
                    m_out.Text(3, data.prompt);
                    m_out.Text(2, data.tag);
                    m_out.Integer(70, data.flags);
                    m_out.Integer(73, data.fieldLength);
                    m_out.Integer(74, data.vertical);
                } else if constexpr (std::is_same_v<Kind, Shape>) {
                    m_out.Text(100, "AcDbShape");
                    Thickness(common);
                    m_out.Point(10, data.position);
                    m_out.Real(40, data.size);
                    m_out.Text(2, data.name);
                    m_out.Real(50, data.rotation);
                    m_out.Real(41, data.widthFactor);
                    m_out.Real(51, data.oblique);
                    Extrusion(common);
                } else if constexpr (std::is_same_v<Kind, Trace> || std::is_same_v<Kind, Solid>) {
                    m_out.Text(100, "AcDbTrace");
                    Corners(data);
                    Thickness(common);
                    Extrusion(common);
                } else if constexpr (std::is_same_v<Kind, Face>) {
                    m_out.Text(100, "AcDbFace");
                    Corners(data);
                    m_out.Integer(70, data.invisibleEdges);
                } else if constexpr (std::is_same_v<Kind, Insert>) {
                    // An insert that carries table groups is written from these alone. The return
                    // leaves only the lambda, so its extended data still follows at the end of
                    // WriteEntity.
                    if (!data.table.empty()) {
                        for (const TaggedValue& value : data.table)
                            m_out.Tagged(value);
                        return;
                    }
                    m_out.Text(100, "AcDbBlockReference");
                    // Group 66 promises attributes and a closing SEQEND, so both this test and the
                    // one after the loop look at the same list.
                    if (!data.attributes.empty())
                        m_out.Integer(66, 1);
                    m_out.Text(2, data.block);
                    m_out.Point(10, data.position);
                    m_out.Real(41, data.scale.x);
                    m_out.Real(42, data.scale.y);
                    m_out.Real(43, data.scale.z);
                    m_out.Real(50, data.rotation);
                    // A single insert needs no grid. As soon as either number differs from 1, all
                    // four groups are written, so 3 columns and 1 row give both counts and both
                    // spacings.
                    if (data.columns != 1 || data.rows != 1) {
                        m_out.Integer(70, data.columns);
                        m_out.Integer(71, data.rows);
                        m_out.Real(44, data.columnSpacing);
                        m_out.Real(45, data.rowSpacing);
                    }
                    Extrusion(common);
                    XDataOf(common);
                    xdataWritten = true;
                    for (const InsertAttribute& attribute : data.attributes) {
                        RefuseLayerName(attribute.common.layer);
                        Start("ATTRIB", attribute.common, common.handle, paper);
                        TextBody(attribute.attribute, attribute.common);
                        m_out.Text(100, "AcDbAttribute");
                        m_out.Text(2, attribute.attribute.tag);
                        m_out.Integer(70, attribute.attribute.flags);
                        m_out.Integer(73, attribute.attribute.fieldLength);
                        m_out.Integer(74, attribute.attribute.vertical);
                        XDataOf(attribute.common);
                    }
                    if (!data.attributes.empty())
                        Start("SEQEND", {.handle = data.sequenceEnd, .layer = common.layer}, common.handle, paper);
                } else if constexpr (std::is_same_v<Kind, Polyline2d> || std::is_same_v<Kind, Polyline3d>) {
                    PolylineBody(data, common, std::is_same_v<Kind, Polyline3d>, paper);
                    xdataWritten = true;
                } else if constexpr (std::is_same_v<Kind, LwPolyline>) {
                    m_out.Text(100, "AcDbPolyline");
                    m_out.Integer(90, static_cast<int64_t>(data.vertices.size()));
                    m_out.Integer(70, data.closed ? 1 : 0);
                    m_out.Real(43, data.constantWidth);
                    if (data.elevation != 0)
                        m_out.Real(38, data.elevation);
                    Thickness(common);
                    for (const LwVertex& vertex : data.vertices) {
                        m_out.Point2(10, vertex.x, vertex.y);
                        if (vertex.startWidth != 0)
                            m_out.Real(40, vertex.startWidth);
                        if (vertex.endWidth != 0)
                            m_out.Real(41, vertex.endWidth);
                        if (vertex.bulge != 0)
                            m_out.Real(42, vertex.bulge);
                    }
                    Extrusion(common);
                } else if constexpr (std::is_same_v<Kind, Hatch>) {
                    HatchBody(data, common);
                } else if constexpr (std::is_same_v<Kind, Dimension>) {
                    DimensionBody(data, common);
                } else if constexpr (std::is_same_v<Kind, Leader>) {
                    m_out.Text(100, "AcDbLeader");
                    m_out.Text(3, data.style);
                    m_out.Integer(71, data.arrowhead ? 1 : 0);
                    m_out.Integer(72, data.spline ? 1 : 0);
                    m_out.Integer(73, 3);
                    m_out.Integer(74, 1);
                    m_out.Integer(75, 0);
                    m_out.Real(40, data.textHeight);
                    m_out.Real(41, data.textWidth);
                    m_out.Integer(76, static_cast<int64_t>(data.vertices.size()));
                    for (const Point3& vertex : data.vertices)
                        m_out.Point(10, vertex);
                    if (data.annotation)
                        m_out.HandleValue(340, data.annotation);
                    Extrusion(common);
                } else if constexpr (std::is_same_v<Kind, Ray> || std::is_same_v<Kind, XLine>) {
                    m_out.Text(100, std::is_same_v<Kind, Ray> ? "AcDbRay" : "AcDbXline");
                    m_out.Point(10, data.base);
                    m_out.Point(11, data.direction);
                } else if constexpr (std::is_same_v<Kind, MText>) {
                    m_out.Text(100, "AcDbMText");
                    m_out.Point(10, data.position);
                    m_out.Real(40, data.height);
                    m_out.Real(41, data.referenceWidth);
                    // The height of its box, which drawings hold from 2007 on.
                    if (data.boxHeight > 0 && m_out.AtLeast("AC1021"))
                        m_out.Real(46, data.boxHeight);
                    m_out.Integer(71, data.attachment);
                    m_out.Integer(72, data.drawingDirection);
                    StringView value = data.value;
                    // Long text is split: all chunks but the last go under 3 and the last under 1.
                    // 600 bytes give 250 and 250 under 3 and 100 under 1, while 250 bytes or fewer
                    // go under 1 alone. The limit counts bytes before Value encodes them.
                    while (value.size() > 250) {
                        StringView chunk = LeftBytes(value, 250);
                        // A caret and what it guards stay in one chunk, for readers that decode chunk by chunk.
                        if (chunk.ends_with('^'))
                            chunk.remove_suffix(1);
                        m_out.Text(3, chunk);
                        value.remove_prefix(chunk.size());
                    }
                    m_out.Text(1, value);
                    m_out.Text(7, data.style);
                    Extrusion(common);
                    // One of the two, as readers take either the one or the last.
                    if (data.direction != Point3{})
                        m_out.Point(11, data.direction);
                    else if (data.rotation != 0)
                        m_out.Real(50, data.rotation);
                    m_out.Integer(73, data.lineSpacingStyle);
                    m_out.Real(44, data.lineSpacing);
                } else if constexpr (std::is_same_v<Kind, MLine>) {
                    MLineBody(data, common);
                } else if constexpr (std::is_same_v<Kind, RasterImage>) {
                    m_out.Text(100, "AcDbRasterImage");
                    m_out.Integer(90, 0);
                    m_out.Point(10, data.position);
                    m_out.Point(11, data.u);
                    m_out.Point(12, data.v);
                    m_out.Point2(13, data.pixelsU, data.pixelsV);
                    m_out.HandleValue(340, data.definition);
                    m_out.Integer(70, data.display);
                    m_out.Integer(280, data.clipping ? 1 : 0);
                    m_out.Integer(281, data.brightness);
                    m_out.Integer(282, data.contrast);
                    m_out.Integer(283, data.fade);
                    // Without a clipping boundary the whole image is given as one. Pixel centres
                    // lie on whole numbers, so the edges are half a pixel out: 640 by 480 gives
                    // (-0.5, -0.5) to (639.5, 479.5).
                    if (data.clip.empty()) {
                        m_out.Integer(71, 1);
                        m_out.Integer(91, 2);
                        m_out.Point2(14, -0.5, -0.5);
                        m_out.Point2(14, data.pixelsU - 0.5, data.pixelsV - 0.5);
                    } else {
                        // Two points are opposite corners of a rectangle, type 1; any other number
                        // is taken as a polygon, type 2.
                        m_out.Integer(71, data.clip.size() == 2 ? 1 : 2);
                        m_out.Integer(91, static_cast<int64_t>(data.clip.size()));
                        for (const auto& [x, y] : data.clip)
                            m_out.Point2(14, x, y);
                    }
                    if (data.clipInverted && m_out.AtLeast("AC1024"))
                        m_out.Integer(290, 1);
                } else if constexpr (std::is_same_v<Kind, Ole2Frame>) {
                    m_out.Text(100, "AcDbOle2Frame");
                    m_out.Integer(70, 2);
                    m_out.Text(3, data.description);
                    m_out.Point(10, data.upperLeft);
                    m_out.Point(11, data.lowerRight);
                    m_out.Integer(71, data.objectType);
                    m_out.Integer(72, 0);
                    m_out.Integer(90, static_cast<int64_t>(data.data.size()));
                    m_out.Binary(310, data.data);
                    m_out.Text(1, "OLE");
                } else if constexpr (std::is_same_v<Kind, OtherEntity>) {
                    // Kinds without a type of their own pass through as the groups that they hold,
                    // subclass markers among them.
                    for (const TaggedValue& value : data.groups)
                        m_out.Tagged(value);
                } else if constexpr (std::is_same_v<Kind, Proxy>) {
                    m_out.Text(100, "AcDbProxyEntity");
                    m_out.Integer(90, 498);
                    m_out.Integer(91, ProxyClassNumber(data.className));
                    m_out.Integer(92, static_cast<int64_t>(data.graphics.size()));
                    m_out.Binary(310, data.graphics);
                    // The size of the data is given in bits, so 10 bytes are written as 80,
                    // whereas the graphics above are counted in bytes. Both are dumped under 310
                    // and are told apart by the count before them.
                    m_out.Integer(93, static_cast<int64_t>(data.data.size()) * 8);
                    m_out.Binary(310, data.data);
                    m_out.Integer(94, 0);
                }
            },
            entity.data);
        if (!xdataWritten)
            XDataOf(common);
    }

    // Writes the start that objects share. The owner is normally listed as a reactor too, which
    // tells the program to notify it of changes; with owner 0 that list is left out rather than
    // written with an empty entry.
    void ObjectStart(StringView type, const Object& object, bool reactor = true) {
        m_out.Text(0, type);
        m_out.HandleValue(5, object.handle);
        if (reactor && object.owner) {
            m_out.Text(102, "{ACAD_REACTORS");
            m_out.HandleValue(330, object.owner);
            m_out.Text(102, "}");
        }
        if (object.extensionDictionary) {
            m_out.Text(102, "{ACAD_XDICTIONARY");
            m_out.HandleValue(360, object.extensionDictionary);
            m_out.Text(102, "}");
        }
        m_out.HandleValue(330, object.owner);
    }

    void WriteObject(const Object& object) {
        std::visit(
            [&]<class Kind>(const Kind& data) {
                if constexpr (std::is_same_v<Kind, Dictionary>) {
                    ObjectStart("DICTIONARY", object);
                    m_out.Text(100, "AcDbDictionary");
                    if (m_out.AtLeast("AC1015"))
                        m_out.Integer(280, data.hardOwner ? 1 : 0);
                    m_out.Integer(281, 1);
                    for (const auto& [key, handle] : data.entries) {
                        m_out.Text(3, key);
                        // The code carries the kind of ownership: 360 if the dictionary owns its
                        // entries outright, 350 if it holds them softly. It has to agree with
                        // `hardOwner` in group 280.
                        m_out.HandleValue(data.hardOwner ? 360 : 350, handle);
                    }
                } else if constexpr (std::is_same_v<Kind, Xrecord>) {
                    ObjectStart("XRECORD", object);
                    m_out.Text(100, "AcDbXrecord");
                    if (m_out.AtLeast("AC1015"))
                        m_out.Integer(280, 1);
                    for (const TaggedValue& value : data.values)
                        m_out.Tagged(value);
                } else if constexpr (std::is_same_v<Kind, Group>) {
                    ObjectStart("GROUP", object);
                    m_out.Text(100, "AcDbGroup");
                    m_out.Text(300, data.description);
                    m_out.Integer(70, 0);
                    m_out.Integer(71, data.selectable ? 1 : 0);
                    for (Handle member : data.entities)
                        m_out.HandleValue(340, member);
                } else if constexpr (std::is_same_v<Kind, MLineStyle>) {
                    ObjectStart("MLINESTYLE", object);
                    m_out.Text(100, "AcDbMlineStyle");
                    m_out.Text(2, data.name);
                    m_out.Integer(70, data.flags);
                    m_out.Text(3, data.description);
                    m_out.Integer(62, data.fillColor);
                    m_out.Real(51, data.startAngle);
                    m_out.Real(52, data.endAngle);
                    m_out.Integer(71, static_cast<int64_t>(data.elements.size()));
                    for (const MLineStyleElement& element : data.elements) {
                        m_out.Real(49, element.offset);
                        m_out.Integer(62, element.color);
                        m_out.Text(6, element.linetype);
                    }
                } else if constexpr (std::is_same_v<Kind, ImageDefinition>) {
                    ObjectStart("IMAGEDEF", object);
                    m_out.Text(100, "AcDbRasterImageDef");
                    m_out.Integer(90, 0);
                    m_out.Text(1, data.file);
                    m_out.Point2(10, data.pixelsU, data.pixelsV);
                    m_out.Point2(11, data.pixelWidth, data.pixelHeight);
                    m_out.Integer(280, 1);
                    m_out.Integer(281, 0);
                } else {
                    // The groups of an object without a type of its own are written as held, and
                    // no reactor is added to them.
                    ObjectStart(data.type, object, false);
                    for (const TaggedValue& value : data.groups)
                        m_out.Tagged(value);
                }
            },
            object.data);
    }

    void Objects() {
        Section("OBJECTS");
        // The dictionary of named objects has to be the first in the section, as readers take the
        // first object for the root. The loop below then leaves it out.
        if (const Object* root = m_drawing.Find(m_drawing.namedObjects))
            WriteObject(*root);
        for (const auto& [handle, object] : m_drawing.objects)
            if (handle != m_drawing.namedObjects)
                WriteObject(object);
        // Pieces go behind the drawing's objects, because anything put before the root would take
        // its place.
        InsertPieces(true);
        EndSection();
    }

    const Drawing& m_drawing;
    String m_version;
    GroupWriter m_out;
    std::function<void(bool)> m_insert;
    // The handle that Extra gives next. It starts at 1 because 0 stands for no handle.
    Handle m_next = 1;
};

/// A file written beside its target, put in its place when whole, removed if it is not. Its failures name the
/// target, the file that the user asked for.
class PartFile {
public:
    // The name begins with a dot and keeps that of the target: "plan.dxf" with ".entities" gives
    // ".plan.dxf.entities.part". It lies in the same directory as the target. m_file opens m_path,
    // so it has to be declared after it.
    PartFile(const std::filesystem::path& target, StringView piece)
        : m_path(target.parent_path() / Format(".{}{}.part", target.filename().string(), piece)),
          m_target(target),
          m_file(m_path, std::ios::binary) {
        if (!m_file)
            throw FileError("write", m_target);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() {
        // An empty path means that the file has been published and there is nothing to remove.
        if (!m_path.empty())
            RemoveFile(m_path);
    }

    const std::filesystem::path& Path() const { return m_path; }
    void Write(StringView bytes) {
        if (!m_file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            throw FileError("write", m_target);
    }
    // Bytes still in the stream's buffer are written only now, so a full disk may show itself here
    // for the first time. Closing a stream that is already closed counts as a failure, so this can
    // be called once per part.
    void Close() {
        m_file.close();
        if (!m_file)
            throw FileError("write", m_target);
    }
    /// Appends what another part holds.
    void Append(PartFile& other) {
        // Closing first brings the buffered end of the other part onto the disk, where the reading
        // below can find it. A part can therefore be appended once and not written to afterwards.
        other.Close();
        std::ifstream in(other.Path(), std::ios::binary);
        String buffer(1 << 20, '\0');
        // The last read usually comes up short and ends the loop, but gcount still tells how much
        // arrived: 2.5 MiB are copied as 1, 1 and 0.5. If the size is an exact multiple, the final
        // round writes nothing.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            Write(StringView(buffer.data(), static_cast<size_t>(in.gcount())));
        }
        if (in.bad())
            throw FileError("write", m_target);
    }
    /// Puts it in the place of `target`.
    void Publish(const std::filesystem::path& target) {
        // All bytes must be in the file, and errors known, before it replaces the target.
        Close();
        MoveFile(m_path, target);
        // Tells the destructor that the file is no longer a leftover.
        m_path.clear();
    }

private:
    std::filesystem::path m_path, m_target;
    std::ofstream m_file;
};

}  // namespace

bool IsWrittenDxfVersion(StringView version) {
    return std::ranges::find(c_written, version) != std::end(c_written);
}
bool IsReadDxfVersion(StringView version) {
    return std::ranges::find(c_read, version) != std::end(c_read);
}

bool IsAllowedCadName(StringView name) {
    // Tests only for characters that may not occur, so an empty name passes. The star is among
    // them, which is why the callers take off a leading one where it is permitted.
    return name.find_first_of("<>/\\\":;?*|=`") == StringView::npos;
}

String WriteDxf(const Drawing& drawing, StringView version) {
    if (!IsWrittenDxfVersion(version))
        throw Error(msg::DxfVersionNotWritten(version));
    // Without a sink the whole file is built in memory and returned.
    return DxfWriter(drawing, version).Write();
}

// The two part files and their writers. The sinks capture `this`, so the object must not move;
// m_parts holds it by pointer and its address stays the same.
struct DxfEntityWriter::Parts {
    Parts(const std::filesystem::path& target, const Drawing& drawing, StringView version)
        : entities(target, ".entities"),
          objects(target, ".objects"),
          entityWriter(DxfWriter::Piece{}, drawing, version, [this](StringView bytes) { entities.Write(bytes); }),
          objectWriter(DxfWriter::Piece{}, drawing, version, [this](StringView bytes) { objects.Write(bytes); }) {}

    // The files are declared before the writers, so they are open before a sink can be called and
    // outlive the writers that use them.
    PartFile entities, objects;
    DxfWriter entityWriter, objectWriter;
};

DxfEntityWriter::DxfEntityWriter(const std::filesystem::path& path, StringView version, Drawing& drawing)
    : m_path(path), m_version(version), m_drawing(drawing) {
    // Checked before Parts opens its files, so a refused version leaves nothing on the disk.
    if (!IsWrittenDxfVersion(version))
        throw Error(msg::DxfVersionNotWritten(version));
    m_parts = std::make_unique<Parts>(path, drawing, version);
}

// Defined here because unique_ptr needs the full type of Parts to delete it. If Finish was not
// reached, this removes the part files.
DxfEntityWriter::~DxfEntityWriter() = default;

void DxfEntityWriter::Write(const Entity& entity) {
    // The class has to be in the drawing before the entity is written, since its number is its
    // place in the list. Additions go to the end, so numbers already written stay valid: after
    // three classes a new one becomes 503, and it is still 503 when Finish writes CLASSES.
    if (const auto* proxy = std::get_if<Proxy>(&entity.data))
        if (std::ranges::none_of(m_drawing.classes, [&](const ClassRecord& known) {
                return EqualsNoCase(known.dxfName, proxy->className);
            }))
            m_drawing.classes.push_back({.dxfName = proxy->className, .cppName = proxy->className, .isEntity = true});
    m_parts->entityWriter.PieceEntity(entity);
    // What hangs from the entity goes with it: its extension dictionary and what that owns, at any depth.
    const std::function<void(Handle, Handle)> pass = [&](Handle handle, Handle owner) {
        const auto found = m_drawing.objects.find(handle);
        // Only what really belongs to the entity is taken. An object with another owner is merely
        // referred to and stays in the drawing, for Finish to write.
        if (found == m_drawing.objects.end() || found->second.owner != owner)
            return;
        // The object is moved out and erased before its entries are followed. The reference into
        // the map ends with the erase, and a dictionary that leads back to itself finds nothing
        // the second time, so the recursion ends. Objects written here are gone from the drawing
        // and do not appear twice.
        const Object object = std::move(found->second);
        m_drawing.objects.erase(found);
        m_parts->objectWriter.PieceObject(object);
        if (const auto* dictionary = std::get_if<Dictionary>(&object.data))
            for (const auto& [key, entry] : dictionary->entries)
                pass(entry, handle);
    };
    // The owner handed along must match at each step: the dictionary must belong to the entity,
    // and each entry to the dictionary that lists it.
    if (entity.common.extensionDictionary)
        pass(entity.common.extensionDictionary, entity.common.handle);
}

void DxfEntityWriter::Finish() {
    // Both writers may still hold up to a chunk of text, which has to reach the part files before
    // Append closes them.
    m_parts->entityWriter.Flush();
    m_parts->objectWriter.Flush();
    PartFile whole(m_path, "");
    // Write erased objects from the drawing, and entities need not be in it, so its highest handle
    // may lie below some already written. The last argument gives new handles a floor of their
    // own.
    DxfWriter(
        m_drawing, m_version, [&](StringView bytes) { whole.Write(bytes); },
        [&](bool objects) { whole.Append(objects ? m_parts->objects : m_parts->entities); }, m_drawing.UnusedHandle())
        .Write();
    // If anything before this throws, the destructor of `whole` removes the unfinished file and
    // the target is left alone.
    whole.Publish(m_path);
    // Removes the two part files, now copied into the whole. The writer is spent after this, as
    // Write and Finish both need m_parts.
    m_parts.reset();
}

bool DxfEscapes(StringView text, StringView version) {
    // Tells whether the text would contain "\U+XXXX" escapes in that version. From AC1021 on text
    // stays UTF-8, and plain ASCII fits every code page, so neither needs a closer look.
    if (version >= "AC1021" || std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    static const TextEncoding c_western = *TextEncoding::Named("1252");
    String buffer;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // In AC1015 "Ø20" gives false, since page 1252 has that letter, while a Chinese character
        // gives true. The first one that does not fit settles the answer.
        if (length > 1 && !c_western.Encode(text.substr(at, length), buffer))
            return true;
        at += length;
    }
    return false;
}

void SaveDxf(const Drawing& drawing, StringView version, const std::filesystem::path& path) {
    if (!IsWrittenDxfVersion(version))
        throw Error(msg::DxfVersionNotWritten(version));
    // Written beside the target as it goes, and put in its place only when it is whole.
    const std::filesystem::path part = path.parent_path() / ("." + path.filename().string() + ".part");
    try {
        // The stream lives inside the try block, so when something throws it is closed before the
        // handler removes the file.
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        if (!file)
            throw FileError("write", path);
        // Take hands the last bytes to this sink as well, so the string that Write returns is
        // empty and can be ignored.
        DxfWriter(drawing, version, [&](StringView bytes) {
            if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
                throw FileError("write", path);
        }).Write();
        // Closing writes out what the stream still buffers, so success is known only after the
        // test that follows. The move must wait for it.
        file.close();
        if (!file)
            throw FileError("write", path);
        MoveFile(part, path);
    } catch (...) {
        // Also reached when the move itself fails. The error is passed on once the part is gone.
        RemoveFile(part);
        throw;
    }
}

}  // namespace kessaline::cad
