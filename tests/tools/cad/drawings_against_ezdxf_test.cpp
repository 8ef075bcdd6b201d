/*
 * Writes one Python script, made of the table of kinds followed by the judge, and runs it twice:
 * first to draw a DXF for each kind, then, once CADtoGeodatabase has turned each into a
 * geopackage, to compare. The test and the script share the working directory and the name of a
 * kind, from which both make the names of the drawing and its output. The order is fixed: the
 * conversion needs the drawings, and the comparison reads the drawings again as well as the
 * outputs. The differences come back as text and the verdict as an exit status.
 */
#include <cstdlib>

#include "support/tool_test.h"

// Drawings of every kind, made by ezdxf, read through CAD to Geodatabase and compared with what ezdxf says of them:
// which class holds each entity, and of texts their text, rotation and outline in world coordinates. The outputs are
// read back with GDAL, so that neither side is judged by our own reader.
//
// A kind is a row of `c_kinds`: Python that draws into the model space `msp` of the drawing `doc`. What ezdxf says of
// an entity is said by the function of its DXF type in READS of the judge below; a drawing that holds a type that no
// function judges fails, so that a new kind comes with its judgement. Where the docs define a difference from what
// ezdxf gives, `documented` (texts) says so.

namespace kessaline {
namespace {

// One row of the table, which passes through two languages. The judge runs `draw` by exec with the
// globals of its own module and with `doc` and `msp` as the locals, so a row can use A, Vec3 or
// math without an import. Names that a row assigns are locals too, and a function or lambda
// written within it would not see them, nor `msp`; the rows keep to plain statements and loops.
struct Kind {
    // Serves as the stem of the files, as in aligned_fit.dxf and aligned_fit.gpkg, and starts each
    // line of a difference. It has to be unique, as a second kind of the same name would be drawn
    // over the first, and free of single quotes, as it is pasted between them.
    const char* name;
    // Pasted between r''' and ''', so that its backslashes reach Python as they stand here: \P in
    // a text stays two characters. It must not hold three single quotes in a row, nor a closing
    // parenthesis followed by a double quote, which ends the C++ literal.
    const char* draw;
    // Handed to ezdxf.new. The rows below leave it out and so are drawn as R2010; a row that needs
    // another release names it third.
    const char* version = "R2010";
};

// Many rows put close variants side by side, so that a wrong rule shows against its neighbour. In
// text_alignments, 'Side 3' is turned 30 * 3 = 90 degrees and stands at (60, 5), and 'Lot 12'
// carries an insertion point of (-1, 0) that must lose to its alignment point (3, 0). In
// grids_rays_hatches the grid of 2 by 3 has to give 6 points, all under the one handle of its
// reference.
const Kind c_kinds[] = {
    {"text_alignments", R"(
for at, align in enumerate([A.LEFT, A.CENTER, A.RIGHT, A.MIDDLE, A.TOP_LEFT, A.MIDDLE_CENTER, A.BOTTOM_RIGHT]):
    msp.add_text(f'Side {at}', dxfattribs={'height': 2, 'rotation': 30 * at}).set_placement((at * 20, 5), align=align)
t = msp.add_text('Lot 12', dxfattribs={'height': 1})
t.set_placement((3, 0), align=A.RIGHT)
t.dxf.insert = (-1, 0)  # as CAD programs write it: the start of the baseline, which the alignment point overrides
)"},
    {"aligned_fit", R"(
msp.add_text('ABCDEFGHIJKLMNOPQRST', dxfattribs={'height': 1}).set_placement((0, 0), (10, 0), align=A.ALIGNED)
msp.add_text('ABCDEFGHIJKLMNOPQRST', dxfattribs={'height': 1}).set_placement((0, 5), (10, 5), align=A.FIT)
msp.add_text('ABCDEFGHIJKLMNOPQRST', dxfattribs={'height': 1}).set_placement((0, 10), (10, 15), align=A.ALIGNED)
msp.add_text('Fit', dxfattribs={'height': 2}).set_placement((50, 0), (30, -20), align=A.FIT)
)"},
    {"extrusions", R"(
for at, extrusion in enumerate([(0, 0, -1), (0, 0, -1), (0, 1, 0), (1, 1, 1)]):
    align = A.RIGHT if at == 1 else A.LEFT
    msp.add_text(f'OCS {at}', dxfattribs={'height': 1, 'rotation': 20, 'extrusion': extrusion}).set_placement(
        (10, 5 * at, 2), align=align)
msp.add_text('Backwards', dxfattribs={'height': 1, 'text_generation_flag': 2}).set_placement((0, 30))
msp.add_text('Upside down', dxfattribs={'height': 1, 'text_generation_flag': 4}).set_placement((0, 40))
)"},
    {"mtext_directions", R"(
msp.add_mtext('rotated by angle', dxfattribs={'char_height': 1, 'rotation': 90, 'insert': (0, 0)})
msp.add_mtext('rotated by direction', dxfattribs={'char_height': 1, 'text_direction': (0, 1, 0), 'insert': (5, 0)})
msp.add_mtext('tilted', dxfattribs={'char_height': 1, 'text_direction': (1, 1, 0), 'insert': (10, 0),
                                    'attachment_point': 5})
msp.add_mtext('below', dxfattribs={'char_height': 1, 'rotation': 30, 'insert': (20, 0),
                                   'extrusion': (0, 0, -1)})
for at, direction in enumerate([(1, 0, 0), (1, 2, 0)]):
    msp.add_mtext('seen from below', dxfattribs={'char_height': 1, 'text_direction': direction, 'insert': (30, 5 * at),
                                                 'extrusion': (0, 0, -1)})
)"},
    {"attributes", R"(
lot = doc.blocks.new('LOT')
lot.add_line((0, 0), (4, 0))
lot.add_attdef('NO', (0, 1), dxfattribs={'height': 1})
lot.add_attdef('OWNER', (4, -1), dxfattribs={'height': 0.5, 'halign': 2})
for at, rotation in enumerate([0, 90, 200]):
    msp.add_blockref('LOT', (10 * at, 10), dxfattribs={'rotation': rotation}).add_auto_attribs(
        {'NO': f'{12 + at}', 'OWNER': 'Smith %%p'})
msp.add_line((0, 0), (5, 5))
# Mirrored references, whose attributes ezdxf lays into planes seen from below.
msp.add_blockref('LOT', (40, 10), dxfattribs={'xscale': -1}).add_auto_attribs({'NO': '20', 'OWNER': 'Jones'})
msp.add_blockref('LOT', (60, 10), dxfattribs={'yscale': -1, 'rotation': 30}).add_auto_attribs({'NO': '21'})
)"},
    {"text_codes", R"(
for value in ['50%%d', '%%c10', '%%p0.5', '%%uunder%%u', '100%%% sure', '%%ounder and over%%o', 'abc^@def', 'x^Iy']:
    msp.add_text(value, dxfattribs={'height': 1})
for value in [r'50%%d %%c10 %%p0.5', r'before {\C1red words} after; more', r'first column\Nsecond column',
              r'{\fArial|b1|i0;Bold}\PNext \H2x;big \W0.8;narrow \T1.2;wide \Q15;leaning \A1;up',
              r'\LUnder\l \OOver\o \KStrike\k a\~b', r'\S1/2; inch', r'\C3;\c16711680;colours', r'x^ 2',
              r'\pxi-3,l3,t3;Indented', r'{\H0.5;small} 3%%d', 'tab^Ihere', 'abc^@def']:
    msp.add_mtext(value, dxfattribs={'char_height': 1})
)"},
    {"attdef_outside_blocks", R"(
msp.add_attdef('TAG', (3, 4), text='default value', dxfattribs={'height': 2, 'rotation': 15})
msp.add_attdef('RIGHT', (10, 0), text='right', dxfattribs={'height': 1}).set_placement((10, 0), align=A.RIGHT)
msp.add_text('plain text', dxfattribs={'height': 1})
)"},
    {"meshes_and_faces", R"(
mesh = msp.add_polyface()
mesh.append_face([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)])
mesh.append_face([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)])
msp.add_3dface([(5, 0, 0), (6, 0, 0), (6, 0, 1), (5, 0, 1)])
subd = msp.add_mesh()
with subd.edit_data() as data:
    data.vertices = [(10, 0, 0), (11, 0, 0), (11, 1, 1), (10, 1, 1)]
    data.faces = [(0, 1, 2), (0, 2, 3)]
)"},
    {"grids_rays_hatches", R"(
tree = doc.blocks.new('TREE')
tree.add_circle((0, 0), 1)
grid = msp.add_blockref('TREE', (0, 0), dxfattribs={'rotation': 30})
grid.grid(size=(2, 3), spacing=(10, 5))
msp.add_ray((1, 2, 0), (0, 1, 0))
msp.add_xline((0, 5, 0), (0.6, 0.8, 0))
for style in [0, 1, 2]:
    hatch = msp.add_hatch(dxfattribs={'hatch_style': style})
    for half in [15, 10, 5]:
        square = []
        for x, y in [(-1, -1), (1, -1), (1, 1), (-1, 1)]:
            square.append((x * half + 100 * style, y * half))
        hatch.paths.add_polyline_path(square)
)"},
};

/// Draws each kind into "<name>.dxf"; given "compare", reads "<name>.gpkg" with GDAL and prints each difference,
/// ending with an exit status of 1 where there is one.
constexpr const char* c_judge = R"(
import json, math, sys
import ezdxf
from ezdxf import disassemble
from ezdxf.enums import TextEntityAlignment as A
from ezdxf.math import Vec3
from ezdxf.tools.text import plain_text, plain_mtext
from osgeo import ogr

CLASSES = ['Point', 'Polyline', 'Polygon', 'Annotation', 'MultiPatch']

def documented(text, multi_line):
    # A diameter sign is U+2300; a multi-line text's carets stand as they are, but for the blank after a caret; of a
    # single-line text "%%%" is a percent sign, and "^@" stands as it is.
    text = text.replace('\u00d8', '\u2300')
    return text if multi_line else text.replace('%%%', '%').replace('\x00', '^@')

def xy(point):
    return [point[0], point[1]]

def degrees(vector):
    return math.degrees(math.atan2(vector[1], vector[0]))

def single_line(e):
    ocs = e.ocs()
    align, p1, p2 = e.get_placement()
    stretched = align in (A.ALIGNED, A.FIT) and p2 is not None and not p1.isclose(p2)
    angle = (p2 - p1).angle if stretched else math.radians(e.dxf.rotation)
    anchors = [p1, p2] if stretched else [p1]
    return dict(cls='Annotation', handle=e.dxf.handle, text=documented(plain_text(e.dxf.text), False), single=True,
                rotation=degrees(ocs.to_wcs(Vec3.from_angle(angle))),
                anchors=[xy(ocs.to_wcs(p)) for p in anchors],
                outline=[xy(v) for v in disassemble.make_primitive(e).vertices()])

def multi_line(e):
    # Carets stand as they are: ezdxf's own reading of them is kept from it.
    raw = e.text.replace('^ ', '\ue000').replace('^', '\ue001')
    text = plain_mtext(raw).replace('\ue000', '^').replace('\ue001', '^')
    return dict(cls='Annotation', handle=e.dxf.handle, text=documented(text, True), single=False,
                rotation=e.get_rotation(),
                anchors=[xy(e.dxf.insert)], outline=[xy(v) for v in disassemble.make_primitive(e).vertices()])

def insert(e):
    # A reference of rows and columns is a point in each cell.
    cells = max(e.dxf.row_count, 1) * max(e.dxf.column_count, 1)
    return [dict(cls='Point', handle=e.dxf.handle)] * cells + [single_line(a) for a in e.attribs]

def of(cls):
    return lambda e: [dict(cls=cls, handle=e.dxf.handle)]

READS = {
    'TEXT': lambda e: [single_line(e)],
    'ATTDEF': lambda e: [single_line(e)],
    'MTEXT': lambda e: [multi_line(e)],
    'INSERT': insert,
    'LINE': of('Polyline'),
    # A ray or construction line is a line of one unit of its direction.
    'RAY': of('Polyline'),
    'XLINE': of('Polyline'),
    'HATCH': of('Polygon'),
    '3DFACE': of('MultiPatch'),
    'MESH': of('MultiPatch'),
    'POLYLINE': lambda e: of('MultiPatch' if e.is_poly_face_mesh else 'Polyline')(e),
}

def draw(name, version, code):
    doc = ezdxf.new(version)
    msp = doc.modelspace()
    exec(code, globals(), dict(doc=doc, msp=msp))
    doc.saveas(name + '.dxf')

def expected(name):
    rows = []
    for e in ezdxf.readfile(name + '.dxf').modelspace():
        if e.dxftype() not in READS:
            raise SystemExit(f'{name}: no judgement of {e.dxftype()}')
        rows += READS[e.dxftype()](e)
    # Import CAD Annotation leaves out a text of no characters, and says so.
    return [row for row in rows if row['cls'] != 'Annotation' or row['text']]

def ours(name):
    rows = {}
    source = ogr.Open(name + '.gpkg')
    for cls in CLASSES:
        layer = source.GetLayerByName(cls) if source else None
        for feature in layer or []:
            row = dict(cls=cls, handle=feature.GetField('Handle'))
            if cls == 'Annotation':
                ring = feature.GetGeometryRef().GetGeometryRef(0).GetGeometryRef(0)
                row.update(text=feature.GetField('TextString'), memo=feature.GetField('TxtMemo'),
                           rotation=feature.GetField('TxtRotate'),
                           angle=feature.GetField('Angle'), outline=[xy(p) for p in ring.GetPoints()])
            rows.setdefault((cls, row['handle']), []).append(row)
    return rows

def turn(a, b):
    return abs((a - b + 180) % 360 - 180)

def along(points, axis):
    values = [p[0] * axis[0] + p[1] * axis[1] for p in points]
    return min(values), max(values)

def outline_differences(want, got):
    # Of an outline, what the drawing defines: its frame, the end or ends of its baseline that hang from its points,
    # and the side of the baseline on which its letters stand. Its size is the font's, so only roughly ezdxf's.
    radians = math.radians(want['rotation'])
    u, v = (math.cos(radians), math.sin(radians)), (-math.sin(radians), math.cos(radians))
    (e0, e1), (o0, o1) = along(want['outline'], u), along(got['outline'], u)
    tolerance = 1e-6 * max(1, max(abs(c) for p in want['outline'] for c in p))
    said = []
    for anchor in want['anchors']:
        at = anchor[0] * u[0] + anchor[1] * u[1]
        ends = {'start': (e0, o0), 'end': (e1, o1), 'middle': ((e0 + e1) / 2, (o0 + o1) / 2)}
        end = min(ends, key=lambda key: abs(ends[key][0] - at))
        if abs(ends[end][1] - at) > tolerance:
            said.append(f'its baseline {end}s at {ends[end][1]:.6f} along it, where ezdxf has {at:.6f}')
    # ezdxf measures a single-line text in letters of one width, and guesses a multi-line one's.
    if want['single'] and len(want['anchors']) == 1 and not 1 / 3 <= (o1 - o0) / (e1 - e0) <= 3:
        said.append(f'it is {o1 - o0:.3f} long, where ezdxf has {e1 - e0:.3f}')
    # A text whose plane stands upright is laid flat: only a text that lies in plan has a side.
    (e0, e1), (o0, o1) = along(want['outline'], v), along(got['outline'], v)
    if e1 - e0 > tolerance and abs((o0 + o1) / 2 - (e0 + e1) / 2) > (e1 - e0) / 2:
        said.append(f'it lies {o0:.3f} to {o1:.3f} across its baseline, where ezdxf has {e0:.3f} to {e1:.3f}')
    return said

def compare(names):
    failed = False
    for name in names:
        got = ours(name)
        want = {}
        for row in expected(name):
            want.setdefault((row['cls'], row['handle']), []).append(row)
        for key in sorted(set(want) | set(got)):
            w, g = want.get(key, []), got.get(key, [])
            said = []
            if len(w) != len(g):
                said.append(f'{len(g)} rows, where ezdxf gives {len(w)}')
            for a, b in zip(w, g):
                if 'text' in a and (a['text'] != b['text'] or a['text'] != b['memo']):
                    said.append(f'text {b["text"]!r} and {b["memo"]!r}, where ezdxf has {a["text"]!r}')
                if 'rotation' in a:
                    if turn(a['rotation'], b['rotation']) > 1e-6 or turn(b['rotation'], b['angle']) > 1e-6:
                        said.append(f'rotation {b["rotation"]} and angle {b["angle"]}, where ezdxf has {a["rotation"]}')
                    said += outline_differences(a, b)
            for line in said:
                print(f'{name}: {key[0]} {key[1]}: {line}')
                failed = True
    sys.exit(1 if failed else 0)

if sys.argv[1] == 'draw':
    for name, version, code in KINDS:
        draw(name, version, code)
else:
    compare([name for name, _, _ in KINDS])
)";

class DrawingsAgainstEzdxf : public ToolTest {};

// One test covers the whole table, so the interpreter starts twice and not twice for each kind. A
// difference in one kind does not hide those of the next, as the judge prints what it finds and
// sets its exit status at the end. A type without an entry in READS is harsher: it ends the
// comparison at once, and the kinds after it are not compared.
TEST_F(DrawingsAgainstEzdxf, EveryKindIsReadAsEzdxfPlacesIt) {
    // KINDS becomes the first statement of the script. The judge names it in its last lines, where
    // both modes walk it, so that what is drawn and what is compared come from the same list.
    String kinds = "KINDS = [\n";
    // Makes a Python tuple of each row. The snippet goes in as an argument and not as part of the
    // format, so braces of its own, as in f'Side {at}', come through untouched.
    for (const Kind& kind : c_kinds)
        kinds += Format("    ('{}', '{}', r'''{}'''),\n", kind.name, kind.version, kind.draw);
    // The judge is appended and not formatted, since its f-strings and dicts are full of braces
    // that Format would take for places to fill. The bracket closes KINDS before the judge's first
    // import.
    ReplaceFile("judge.py", kinds + "]\n" + c_judge);
    // Debian's interpreter, which its python3-ezdxf and python3-gdal are for.
    ASSERT_EQ(std::system("/usr/bin/python3 judge.py draw"), 0);
    // Reached with all drawings in place, since the ASSERT above ends the test where drawing
    // fails. Each kind gets an output of its own: the class names are the same from kind to kind,
    // and the judge matches rows by class and handle, so handles that two drawings both use would
    // be mixed up in a shared one.
    for (const Kind& kind : c_kinds) {
        // Has to be the name that the judge opens, `name + '.gpkg'`.
        const String output = Format("{}.gpkg", kind.name);
        // Makes the geopackage before the tool is run on it, by way of a table of no rows. The
        // comparison is not disturbed by that table, as the judge asks for its five classes by
        // name and looks at no other layer.
        MakeTable(output + "/none", "name TEXT 10", {});
        // The judge looks for Point, Polyline and the rest as layers of exactly those names, so
        // "site" must not become part of them.
        Run("CADtoGeodatabase", {Format("{}.dxf", kind.name), output, "site", "1000"});
    }
    // Rows are matched by class and handle, so an entity read into the wrong class is reported
    // twice, as missing from one and as surplus in the other. Angles are compared around the
    // circle: 359 and 1 give (359 - 1 + 180) % 360 - 180 = -2, so 2 degrees. Standard error goes
    // into the file as well, so that a Python traceback or the message about an unjudged type is
    // not lost.
    const int status = std::system("/usr/bin/python3 judge.py compare > differences.txt 2>&1");
    // The status is compared with 0 and nothing else, because std::system gives a wait status, in
    // which an exit of 1 is 256 on Linux. The file names the kind, class and handle of each
    // difference. A length there is a loose check, from a third to three times ezdxf's, while the
    // end of a baseline that hangs from an anchor must agree to a millionth of the largest
    // coordinate, or of 1 where that is more.
    EXPECT_EQ(status, 0) << ReadFile("differences.txt");
}

}  // namespace
}  // namespace kessaline
