/*
 * Builds a .qix spatial index in memory as a tree with four children to a node. BuildQix collects
 * the boxes of the shapes and puts the header before what Node returns. Node reorders the entries
 * in place, splits them by x and then by y, and joins the finished bytes of its children behind
 * its own.
 */
#include "host/data/folder/qix_file.h"

#include "host/data/files/bytes.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

/// "SQT", then: little-endian, version 1.
constexpr StringView c_signature("SQT\1\1\0\0\0", 8);
constexpr size_t c_children = 4, c_leafSize = 32, c_worthThreads = 20'000;

struct Entry {
    WKSEnvelope box;
    int32_t record = 0;
};

WKSEnvelope BoxOf(std::span<const Entry> entries) {
    WKSEnvelope box;
    for (const Entry& entry : entries)
        box.Include(entry.box);
    return box;
}

/// Into equal halves along one axis.
template <double WKSEnvelope::*Low, double WKSEnvelope::*High>
std::array<std::span<Entry>, 2> Halve(std::span<Entry> entries) {
    const size_t half = entries.size() / 2;
    // The sum of low and high is twice the centre and orders the boxes in the same way. The
    // entries are only partitioned around the middle, not sorted.
    std::ranges::nth_element(entries, entries.begin() + half, {},
                             [](const Entry& e) { return e.box.*Low + e.box.*High; });
    return {entries.first(half), entries.subspan(half)};
}

/// A node is the size of its descendants, its box, its shapes and its children. Readers assume nothing of how the
/// children divide the box, so they get equal shares and the tree is balanced whatever the data.
String Node(std::span<Entry> entries) {
    const bool isLeaf = entries.size() <= c_leafSize;
    std::vector<String> children(isLeaf ? 0 : c_children);
    if (!isLeaf) {
        const auto sides = Halve<&WKSEnvelope::xMin, &WKSEnvelope::xMax>(entries);
        // Each side reorders its own half and fills its own two children, so both can run at the
        // same time.
        const auto buildSide = [&](size_t side) {
            const auto quarters = Halve<&WKSEnvelope::yMin, &WKSEnvelope::yMax>(sides[side]);
            children[2 * side] = Node(quarters[0]);
            children[2 * side + 1] = Node(quarters[1]);
        };
        if (entries.size() >= c_worthThreads)
            ParallelFor(sides.size(), buildSide);
        else
            std::ranges::for_each(std::views::iota(size_t{0}, sides.size()), buildSide);
    }

    // The children are built first because a node begins with the byte size of its descendants.
    const String descendants = Join(children, "");
    String node;
    AppendLittle<uint32_t>(node, descendants.size());
    AppendLittle<WKSEnvelope>(node, entries.empty() ? WKSEnvelope{0, 0, 0, 0} : BoxOf(entries));
    AppendLittle<uint32_t>(node, isLeaf ? entries.size() : 0);
    for (size_t i = 0; isLeaf && i < entries.size(); ++i)
        AppendLittle<int32_t>(node, entries[i].record);
    AppendLittle<uint32_t>(node, children.size());
    return node += descendants;
}

}  // namespace

String BuildQix(ShpFile& shapes) {
    std::vector<Entry> entries;
    entries.reserve(shapes.RecordCount());
    for (int32_t record = 0; record < shapes.RecordCount(); ++record) {
        // A shape whose box is not finite gets no entry, though the record count in the header
        // still includes it.
        if (const WKSEnvelope box = shapes.ReadEnvelope(record); std::isfinite(box.Width() + box.Height()))
            entries.push_back({box, record});
    }
    // Up to 32 entries give a depth of 1, 33 to 128 give 2, and 129 give 3.
    uint32_t depth = 1;
    for (size_t held = c_leafSize; held < entries.size(); held *= c_children)
        ++depth;

    String content(c_signature);
    AppendLittle<uint32_t>(content, shapes.RecordCount());
    AppendLittle<uint32_t>(content, depth);
    return content += Node(entries);
}

}  // namespace kessaline
