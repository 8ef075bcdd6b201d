// DGN V7 design files through the element library that GDAL exports; the declarations are ours.

#include "host/data/gdal/dgn_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <ranges>
#include <utility>

#include <cpl_conv.h>
#include <cpl_vsi.h>

#include "host/data/cad/messages.h"
#include "host/data/files/file.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/guid.h"

extern "C" {

struct DgnPointC {
    double x, y, z;
};

struct DgnCoreC {
    int offset, size, element_id, stype, level, type, complex, deleted, graphic_group, properties, color, weight, style,
        attr_bytes;
    unsigned char* attr_data;
    int raw_bytes;
    unsigned char* raw_data;
};

struct DgnMultiPointC {
    DgnCoreC core;
    int num_vertices;
    DgnPointC vertices[1];
};

struct DgnArcC {
    DgnCoreC core;
    DgnPointC origin;
    double primary_axis, secondary_axis, rotation;
    int quat[4];
    double startang, sweepang;
};

struct DgnTextC {
    DgnCoreC core;
    int font_id, justification;
    double length_mult, height_mult, rotation;
    DgnPointC origin;
    char string[1];
};

struct DgnCellHeaderC {
    DgnCoreC core;
    int totlength;
    char name[7];
    unsigned short cclass;
    unsigned short levels[4];
    DgnPointC rnglow, rnghigh;
    double trans[9];
    DgnPointC origin;
    double xscale, yscale, rotation;
};

struct DgnTcbC {
    DgnCoreC core;
    int dimension;
    double origin_x, origin_y, origin_z;
    long uor_per_subunit;
    char sub_units[3];
    long subunits_per_master;
    char master_units[3];
};

using DgnHandleC = void*;

DgnHandleC DGNOpen(const char* path, int update);
DgnCoreC* DGNReadElement(DgnHandleC handle);
void DGNFreeElement(DgnHandleC handle, DgnCoreC* element);
void DGNClose(DgnHandleC handle);
int DGNGetDimension(DgnHandleC handle);
void DGNSetOptions(DgnHandleC handle, int options);
DgnHandleC DGNCreate(const char* path, const char* seed, int flags, double originX, double originY, double originZ,
                     int subUnitsPerMaster, int uorsPerSubUnit, const char* masterUnits, const char* subUnits);
DgnCoreC* DGNCreateMultiPointElem(DgnHandleC handle, int type, int count, DgnPointC* vertices);
DgnCoreC* DGNCreateArcElem(DgnHandleC handle, int type, double originX, double originY, double originZ,
                           double primaryAxis, double secondaryAxis, double startAngle, double sweepAngle,
                           double rotation, int* quaternion);
DgnCoreC* DGNCreateTextElem(DgnHandleC handle, const char* text, int font, int justification, double lengthMult,
                            double heightMult, double rotation, int* quaternion, double originX, double originY,
                            double originZ);
int DGNUpdateElemCore(DgnHandleC handle, DgnCoreC* element, int level, int graphicGroup, int color, int weight,
                      int style);
int DGNAddShapeFillInfo(DgnHandleC handle, DgnCoreC* element, int color);
int DGNGetShapeFillInfo(DgnHandleC handle, DgnCoreC* element, int* color);
int DGNWriteElement(DgnHandleC handle, DgnCoreC* element);
DgnCoreC* DGNCreateCellHeaderFromGroup(DgnHandleC handle, const char* name, short cellClass, short* levels, int count,
                                       DgnCoreC** elements, DgnPointC* origin, double xScale, double yScale,
                                       double rotation);
DgnCoreC* DGNCreateComplexHeaderFromGroup(DgnHandleC handle, int type, int count, DgnCoreC** elements);
int DGNAddMSLink(DgnHandleC handle, DgnCoreC* element, int type, int entity, int mslink);
unsigned char* DGNGetLinkage(DgnHandleC handle, DgnCoreC* element, int index, int* type, int* entity, int* mslink,
                             int* size);
}

namespace kessaline::cad {

namespace {

constexpr int c_structureMultiPoint = 2, c_structureArc = 5, c_structureText = 6, c_structureControlBlock = 4;
constexpr int c_controlBlock = 9;
/// The linkage of a shape's fill colour, which is no link to a database.
constexpr int c_fillLinkage = 0x41;
/// The bit of an element's properties that makes a closed one a hole in the solid ones of its cell.
constexpr int c_holeProperty = 0x8000;
constexpr int c_copyWholeSeed = 8;
constexpr int c_captureRawData = 1;

/// Closes the file on every path.
struct DgnFile {
    DgnHandleC handle;
    ~DgnFile() {
        if (handle)
            DGNClose(handle);
    }
};

/// Frees the element on every path; moved, not copied.
struct Element {
    DgnHandleC file;
    DgnCoreC* element;
    Element(DgnHandleC owner, DgnCoreC* made) : file(owner), element(made) {}
    Element(Element&& other) noexcept : file(other.file), element(std::exchange(other.element, nullptr)) {}
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    Element& operator=(Element&&) = delete;
    ~Element() {
        if (element)
            DGNFreeElement(file, element);
    }
};

DgnElement FromC(DgnHandleC file, const DgnCoreC& core) {
    DgnElement element{.type = core.type,
                       .level = core.level,
                       .color = core.color,
                       .weight = core.weight,
                       .style = core.style,
                       .graphicGroup = core.graphic_group,
                       .complex = core.complex != 0};
    if (core.type == c_dgnShape || core.type == c_dgnComplexShape)
        element.hole = (core.properties & c_holeProperty) != 0;
    if (core.stype == c_structureMultiPoint) {
        const auto& points = reinterpret_cast<const DgnMultiPointC&>(core);
        for (int at = 0; at < points.num_vertices; ++at)
            element.vertices.push_back({points.vertices[at].x, points.vertices[at].y, points.vertices[at].z});
        int fill = 0;
        if (core.type == c_dgnShape && DGNGetShapeFillInfo(file, const_cast<DgnCoreC*>(&core), &fill))
            element.fill = fill;
    } else if (core.stype == c_structureArc) {
        const auto& arc = reinterpret_cast<const DgnArcC&>(core);
        element.origin = {arc.origin.x, arc.origin.y, arc.origin.z};
        element.primaryAxis = arc.primary_axis;
        element.secondaryAxis = arc.secondary_axis;
        element.rotation = arc.rotation;
        element.startAngle = arc.startang;
        element.sweepAngle = arc.sweepang;
        if (DGNGetDimension(file) == 3)
            element.quaternion = {arc.quat[0], arc.quat[1], arc.quat[2], arc.quat[3]};
    } else if (core.stype == c_structureText) {
        const auto& text = reinterpret_cast<const DgnTextC&>(core);
        element.origin = {text.origin.x, text.origin.y, text.origin.z};
        element.text = DgnTextOfBytes(text.string);
        element.font = text.font_id;
        element.justification = text.justification;
        element.lengthMultiplier = text.length_mult;
        element.heightMultiplier = text.height_mult;
        element.rotation = text.rotation;
    } else if (core.type == c_dgnCellHeader) {
        const auto& cell = reinterpret_cast<const DgnCellHeaderC&>(core);
        element.cellName = String(cell.name, strnlen(cell.name, sizeof cell.name));
        element.origin = {cell.origin.x, cell.origin.y, cell.origin.z};
        element.xScale = cell.xscale;
        element.yScale = cell.yscale;
        element.rotation = cell.rotation;
    } else if (core.type == c_dgnSplineCurve && core.raw_bytes > 41) {
        // The order less 2 in the low bits of the description's first byte; a closed curve sets its top bit.
        element.order = (core.raw_data[40] & 0x0F) + 2;
        element.closed = (core.raw_data[40] & 0x80) != 0;
    }
    auto* linked = const_cast<DgnCoreC*>(&core);
    int type = 0, entity = 0, mslink = 0, size = 0;
    for (int at = 0; DGNGetLinkage(file, linked, at, &type, &entity, &mslink, &size); ++at)
        if (type != c_fillLinkage)
            element.links.push_back({.type = type, .entity = entity, .mslink = mslink});
    return element;
}

/// Where to hand the library a point so that it stores the nearest of the design's coordinates: it cuts them towards
/// 0, so it is given the point a quarter of a coordinate beyond that one.
class Nearest {
public:
    explicit Nearest(const DgnDesign& design)
        : m_scale(static_cast<double>(design.subUnitsPerMaster) * design.uorsPerSubUnit),
          m_origin(design.globalOrigin) {}

    DgnPointC operator()(const Point3& point) const {
        return {Of(point.x, m_origin.x), Of(point.y, m_origin.y), Of(point.z, m_origin.z)};
    }

private:
    double Of(double value, double origin) const {
        const double stored = std::round((value - origin) * m_scale);
        return origin + (stored + (stored > 0 ? 0.25 : stored < 0 ? -0.25 : 0)) / m_scale;
    }

    double m_scale;
    Point3 m_origin;
};

DgnCoreC* ToC(DgnHandleC file, const DgnElement& element, const Nearest& nearest) {
    switch (element.type) {
        case c_dgnLine:
        case c_dgnLineString:
        case c_dgnShape:
        case c_dgnCurve: {
            std::vector<DgnPointC> points;
            for (const Point3& vertex : element.vertices)
                points.push_back(nearest(vertex));
            if (points.size() < 2 || (element.type == c_dgnLine && points.size() != 2) || points.size() > 101)
                throw Error(Format("A DGN element of type {} cannot hold {} vertices.", element.type, points.size()));
            return DGNCreateMultiPointElem(file, element.type, static_cast<int>(points.size()), points.data());
        }
        case c_dgnArc:
        case c_dgnEllipse: {
            int stored[4] = {};
            int* quaternion = nullptr;
            if (element.quaternion) {
                std::ranges::copy(*element.quaternion, stored);
                quaternion = stored;
            }
            const DgnPointC origin = nearest(element.origin);
            return DGNCreateArcElem(file, element.type, origin.x, origin.y, origin.z, element.primaryAxis,
                                    element.secondaryAxis, element.startAngle, element.sweepAngle, element.rotation,
                                    quaternion);
        }
        case c_dgnText: {
            const DgnPointC origin = nearest(element.origin);
            return DGNCreateTextElem(file, DgnTextBytes(element.text).c_str(), element.font, element.justification,
                                     element.lengthMultiplier, element.heightMultiplier, element.rotation, nullptr,
                                     origin.x, origin.y, origin.z);
        }
        default: throw Error(Format("DGN elements of type {} are not written.", element.type));
    }
}

/// Gives a made element the level, symbology and links of the one it stands for.
void Finish(DgnHandleC file, DgnCoreC* made, const DgnElement& element) {
    DGNUpdateElemCore(file, made, element.level, element.graphicGroup, element.color, element.weight, element.style);
    if (element.hole && (element.type == c_dgnShape || element.type == c_dgnComplexShape) && made->raw_bytes > 33) {
        // The high byte of the properties word, which follows the element's range, graphic group and attribute index.
        made->properties |= c_holeProperty;
        made->raw_data[33] |= static_cast<unsigned char>(c_holeProperty >> 8);
    }
    if (element.fill && (element.type == c_dgnShape || element.type == c_dgnComplexShape))
        DGNAddShapeFillInfo(file, made, *element.fill);
    for (const DgnLink& link : element.links)
        if (DGNAddMSLink(file, made, link.type, link.entity, link.mslink) < 0)
            throw Error(Format("Cannot link a DGN element of type {} to row {}.", element.type, link.mslink));
}

}  // namespace

std::filesystem::path DgnSeedFile(bool threeD) {
    const char* found = CPLFindFile("gdal", threeD ? "seed_3d.dgn" : "seed_2d.dgn");
    if (!found)
        throw Error("GDAL's seed design files are not installed: give a seed of your own.");
    return found;
}

namespace {

/// What a complex header says of what it holds: the words that follow its 19th, which it counts in 16 bits (a
/// writer may have let them run over), and how many components it holds directly, of all but a cell.
struct HeldCount {
    size_t header = 0;
    int64_t from = 0;
    int words = 0;
    std::optional<int> components;
};

int Word(const DgnCoreC& core, int at) {
    return core.raw_data[at] + core.raw_data[at + 1] * 256;
}

/// How many of the elements after a header it holds, at any depth, read by the elements' own lengths: the components
/// carry the complex bit. A complex chain or shape holds as many as it counts, each an element of its own; a cell
/// holds those up to where its words end, the first end at which their count, in 16 bits, is what it says.
size_t Held(const HeldCount& header, const std::vector<DgnElement>& elements, const std::vector<int64_t>& starts,
            const std::vector<int64_t>& ends) {
    size_t held = header.header + 1, counted = 0;
    if (header.components && *header.components > 0) {
        // Some writers leave the complex bit of the components of a chain or shape clear: its count holds them.
        static constexpr int c_parts[] = {c_dgnLine, c_dgnLineString, c_dgnCurve, c_dgnArc, c_dgnSplineCurve};
        const auto component = [&](const DgnElement& element) {
            return element.complex || ((elements[header.header].type == c_dgnComplexChain ||
                                        elements[header.header].type == c_dgnComplexShape) &&
                                       std::ranges::find(c_parts, element.type) != std::end(c_parts));
        };
        while (held < elements.size() && component(elements[held]) && std::cmp_less(counted, *header.components)) {
            // A component that is a header itself is passed over whole.
            const size_t inner = elements[held].holds;
            held += 1 + inner;
            ++counted;
        }
        return std::min(held, elements.size()) - header.header - 1;
    }
    for (size_t at = held; at < elements.size() && elements[at].complex; ++at)
        if ((ends[at] - header.from) / 2 % 65536 == header.words && starts[at] >= header.from)
            return at - header.header;
    // Where no end agrees, as in a file cut short, those that the words reach.
    const int64_t last = header.from + 2 * int64_t{header.words};
    while (held < starts.size() && starts[held] < last && elements[held].complex)
        ++held;
    return held - header.header - 1;
}

}  // namespace

DgnDesign ReadDgnWithLibrary(const std::filesystem::path& path) {
    CheckDgnV7(path, "input");
    const DgnFile file{DGNOpen(path.c_str(), 0)};
    if (!file.handle)
        throw Error(msg::DgnNotV7(path.string(), "input"));
    // The elements' bytes too, for what the library does not parse: the order of a B-spline curve, the length of a
    // complex element.
    DGNSetOptions(file.handle, c_captureRawData);
    DgnDesign design{.threeD = DGNGetDimension(file.handle) == 3};
    int64_t end = 0;
    // Of each element kept, where it starts and ends; of each complex header, what it says that it holds.
    std::vector<int64_t> starts, ends;
    std::vector<HeldCount> headers;
    while (DgnCoreC* core = DGNReadElement(file.handle)) {
        const Element element{file.handle, core};
        end = std::max<int64_t>(end, int64_t{core->offset} + core->size);
        if (core->type == c_controlBlock && core->stype == c_structureControlBlock) {
            const auto& tcb = reinterpret_cast<const DgnTcbC&>(*core);
            design.globalOrigin = {-tcb.origin_x, -tcb.origin_y, -tcb.origin_z};
            design.uorsPerSubUnit = static_cast<int>(tcb.uor_per_subunit);
            design.subUnitsPerMaster = static_cast<int>(tcb.subunits_per_master);
            design.masterUnits = String(tcb.master_units, strnlen(tcb.master_units, sizeof tcb.master_units));
            design.subUnits = String(tcb.sub_units, strnlen(tcb.sub_units, sizeof tcb.sub_units));
        }
        // Only what is drawn: not the control block, the colour table, views or level tables.
        static constexpr int c_graphic[] = {2,  3,  4,  6,  7,  11, 12, 13, 14, 15, 16, 17, 18, 19,
                                            21, 22, 23, 24, 25, 26, 27, 28, 33, 34, 35, 36, 37};
        if (core->deleted || std::ranges::find(c_graphic, core->type) == std::end(c_graphic))
            continue;
        // A complex header counts the words that follow its 19th.
        static constexpr int c_headers[] = {
            c_dgnCellHeader, c_dgnTextNode, c_dgnComplexChain, c_dgnComplexShape, 18, 19};
        if (std::ranges::find(c_headers, core->type) != std::end(c_headers) && core->raw_bytes >= 38) {
            HeldCount& header = headers.emplace_back(HeldCount{
                .header = design.elements.size(), .from = int64_t{core->offset} + 38, .words = Word(*core, 36)});
            // All but a cell count their components too.
            if (core->type != c_dgnCellHeader && core->raw_bytes >= 40)
                header.components = Word(*core, 38);
        }
        starts.push_back(core->offset);
        ends.push_back(int64_t{core->offset} + core->size);
        design.elements.push_back(FromC(file.handle, *core));
    }
    // The innermost first, which those around them pass over whole.
    for (const HeldCount& header : std::ranges::reverse_view(headers)) {
        const size_t holds = Held(header, design.elements, starts, ends);
        design.elements[header.header].holds = holds;
        for (size_t at = header.header + 1; at <= header.header + holds; ++at)
            design.elements[at].complex = true;
    }
    // A complex element that no other holds is no component, though writers mark some as one.
    size_t heldUntil = 0;
    for (const HeldCount& header : headers) {
        if (header.header >= heldUntil)
            design.elements[header.header].complex = false;
        heldUntil = std::max(heldUntil, header.header + 1 + design.elements[header.header].holds);
    }
    // What follows the last element whole is the end-of-design word and zeros, unless the file was cut short.
    const String bytes = ReadFile(path);
    if (std::cmp_less(end, bytes.size())) {
        StringView rest = StringView(bytes).substr(static_cast<size_t>(end));
        if (rest.starts_with("\xFF\xFF"))
            rest.remove_prefix(2);
        if (rest.find_first_not_of('\0') != StringView::npos)
            throw Error(msg::DgnCutShort(path.string()));
    }
    return design;
}

namespace {

/// Where the elements of a design file end: the offset of its end-of-design word, or of its end where it has none.
int64_t ElementsEnd(const std::filesystem::path& path) {
    const String bytes = ReadFile(path);
    size_t at = 0;
    // Each element is its header of two words, the second counting the words that follow it.
    while (at + 4 <= bytes.size() && !(bytes[at] == '\xFF' && bytes[at + 1] == '\xFF'))
        at += 4 + 2 * (static_cast<unsigned char>(bytes[at + 2]) + 256 * static_cast<unsigned char>(bytes[at + 3]));
    return static_cast<int64_t>(std::min(at, bytes.size()));
}

/// A design file written element by element: the library copies the seed and makes the elements, whose bytes go to
/// the file after the seed's, a megabyte at a time, and the end-of-design word after the last.
class LibraryDgnWriter final : public DgnElementSink {
public:
    LibraryDgnWriter(const DgnDesign& design, const std::filesystem::path& seed, const std::filesystem::path& path)
        : m_path(path), m_nearest(design) {
        // The library takes the origin as what it subtracts from the coordinates that it reads.
        CheckDgnV7(seed, "seed");
        // The library copies the seed into a file in memory: into one on the disk, a write that fails would leave it
        // a file that it goes on to read as a design. The copy goes to the disk by writes whose failures are known.
        const String draft = Format("/vsimem/kessaline-dgn-{}", Guid::Create().Text().substr(1, 36));
        {
            const DgnFile created{DGNCreate(draft.c_str(), seed.c_str(), c_copyWholeSeed, -design.globalOrigin.x,
                                            -design.globalOrigin.y, -design.globalOrigin.z, design.subUnitsPerMaster,
                                            design.uorsPerSubUnit, design.masterUnits.c_str(),
                                            design.subUnits.c_str())};
            if (!created.handle) {
                VSIUnlink(draft.c_str());
                throw Error(Format("Cannot write the design file {} from the seed {}.", path.string(), seed.string()));
            }
        }
        vsi_l_offset size = 0;
        GByte* const made = VSIGetMemFileBuffer(draft.c_str(), &size, false);
        const String copied(reinterpret_cast<const char*>(made), made ? static_cast<size_t>(size) : 0);
        VSIUnlink(draft.c_str());
        File(path, File::Mode::Create).WriteAt(0, copied);
        // The file as made, read only, gives the elements their units and origin.
        m_file.handle = DGNOpen(path.c_str(), 0);
        m_output.open(path, std::ios::binary | std::ios::in | std::ios::out);
        if (!m_file.handle || !m_output || !m_output.seekp(ElementsEnd(path)))
            throw Error(Format("Cannot write the design file {} from the seed {}.", path.string(), seed.string()));
    }

    void Write(std::span<const DgnElement> elements) override {
        // All are made before any is written, so that one that the design cannot hold leaves nothing of the others.
        std::vector<Element> made;
        for (size_t at = 0; at < elements.size();)
            for (Element& element : Made(elements, at))
                made.push_back(std::move(element));
        for (const Element& element : made)
            m_buffer.append(reinterpret_cast<const char*>(element.element->raw_data),
                            static_cast<size_t>(element.element->raw_bytes));
        if (m_buffer.size() >= c_flushAt)
            Flush();
    }

    size_t Overrun() const override { return m_overrun; }

    void Close() override {
        if (!m_file.handle)
            return;
        m_buffer += "\xFF\xFF";
        Flush();
        m_output.close();
        const int error = errno;
        DGNClose(std::exchange(m_file.handle, nullptr));
        if (!m_output)
            throw NotWritten(error);
    }

private:
    static constexpr size_t c_flushAt = 1 << 20;
    /// What the 16 bits of a header's count of the words that follow its 19th hold, less room for the header's own
    /// words and links after that one.
    static constexpr size_t c_mostHeldWords = 65535 - 512;

    void Flush() {
        if (!m_output.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size())))
            throw NotWritten(errno);
        m_buffer.clear();
    }

    /// With what the kernel said of the write that failed.
    Error NotWritten(int error) const {
        if (IsNoRoomLeft(error))
            return DiskFullError(m_path);
        return Error(Format("Cannot write an element into {}: {}.", m_path.string(), std::strerror(error)));
    }

    Element Make(const DgnElement& element) const {
        if (element.level < 0 || element.level > 63)
            throw Error(Format("DGN levels are 1 to 63, not {}.", element.level));
        Element made{m_file.handle, ToC(m_file.handle, element, m_nearest)};
        if (!made.element)
            throw Error(Format("Cannot make a DGN element of type {} in {}.", element.type, m_path.string()));
        Finish(m_file.handle, made.element, element);
        return made;
    }

    /// An element and, of a cell or a complex chain or shape, what it holds, in the order written, the header first:
    /// the components after it, or as many as `holds` says, among them cells that hold components of their own.
    std::vector<Element> Made(std::span<const DgnElement> all, size_t& at) {
        const DgnElement& element = all[at++];
        const bool complex = element.type == c_dgnComplexChain || element.type == c_dgnComplexShape;
        std::vector<Element> elements;
        if (element.type != c_dgnCellHeader && !complex) {
            elements.push_back(Make(element));
            return elements;
        }
        size_t end = at;
        if (element.holds > 0)
            end = std::min(at + element.holds, all.size());
        else
            while (end < all.size() && all[end].complex)
                ++end;
        std::vector<Element> components;
        while (at < end)
            for (Element& component : Made(all, at))
                components.push_back(std::move(component));
        for (Element& component : components) {
            component.element->complex = 1;
            component.element->raw_data[0] |= 0x80;
        }
        // A header counts the words of what it holds in 16 bits. One that holds more is written whole all the same,
        // its count run over, as GDAL writes it: readers that go by the components' own lengths, as GDAL's and ours,
        // read it whole, and a line or ring stays one element.
        size_t words = 0;
        for (const Element& component : components)
            words += Words(component);
        if (words > c_mostHeldWords)
            ++m_overrun;
        elements.push_back(Header(element, components));
        for (Element& component : components)
            elements.push_back(std::move(component));
        return elements;
    }

    /// The words of what the header's count takes in of an element: all of it.
    static size_t Words(const Element& element) { return static_cast<size_t>(element.element->raw_bytes) / 2; }

    /// The header of a complex chain, a complex shape or a cell, made of what it holds.
    Element Header(const DgnElement& element, std::span<const Element> components) const {
        std::vector<DgnCoreC*> cores;
        for (const Element& component : components)
            cores.push_back(component.element);
        DgnPointC origin = m_nearest(element.origin);
        Element header{m_file.handle,
                       element.type != c_dgnCellHeader
                           ? DGNCreateComplexHeaderFromGroup(m_file.handle, element.type,
                                                             static_cast<int>(cores.size()), cores.data())
                           : DGNCreateCellHeaderFromGroup(m_file.handle, element.cellName.c_str(), 0, nullptr,
                                                          static_cast<int>(cores.size()), cores.data(), &origin,
                                                          element.xScale, element.yScale, element.rotation)};
        if (!header.element)
            throw Error(Format("Cannot make the cell {} in {}.", element.cellName, m_path.string()));
        Finish(m_file.handle, header.element, element);
        return header;
    }

    std::filesystem::path m_path;
    DgnFile m_file{nullptr};
    Nearest m_nearest;
    size_t m_overrun = 0;
    std::fstream m_output;
    String m_buffer;
};

}  // namespace

std::unique_ptr<DgnElementSink> CreateDgnWithLibrary(const DgnDesign& design, const std::filesystem::path& seed,
                                                     const std::filesystem::path& path) {
    return std::make_unique<LibraryDgnWriter>(design, seed, path);
}

void WriteDgnWithLibrary(const DgnDesign& design, const std::filesystem::path& seed,
                         const std::filesystem::path& path) {
    const std::unique_ptr<DgnElementSink> writer = CreateDgnWithLibrary(design, seed, path);
    writer->Write(design.elements);
    writer->Close();
}

}  // namespace kessaline::cad
