/*
 * Reads a surface from a LandXML document into a Tin and measures its extent. ReadLandXmlTin picks
 * the definition, then reads the points, then the faces; this order matters, because faces name
 * points by id and are resolved through the map that the points fill. Problems in the document end
 * in an error built by Damaged, so no partly read surface is returned.
 */
#include "host/compare/landxml.h"

#include <unordered_map>

#include <pugixml.hpp>

#include "host/data/files/xml_decoding.h"
#include "platform/error.h"

namespace kessaline::compare {

namespace {

// Returns the error rather than throwing it, so that the throw stands in the caller.
Error Damaged(const std::filesystem::path& path, StringView problem) {
    return Error(Format("{} is no LandXML surface that can be read: {}.", path.string(), problem));
}

/// The blank-separated numbers of a text; none when one is no number.
std::optional<std::vector<double>> Numbers(StringView text) {
    std::vector<double> numbers;
    // Runs of blanks leave empty pieces, which are skipped: "1  2" gives two numbers. A text
    // without any number gives an empty list, not nullopt, so callers check the count as well.
    for (const String& piece : Split(ReplaceAll(ReplaceAll(Trim(text), "\t", " "), "\n", " "), ' ')) {
        if (piece.empty())
            continue;
        const auto number = ParseDouble(piece);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

SpatialReference ReferenceOf(const pugi::xml_node& root, const std::filesystem::path& path) {
    const pugi::xml_node system = root.child("CoordinateSystem");
    if (!system)
        return {};
    try {
        // A missing attribute reads as an empty text in pugixml, which leads on to the WKT. A code
        // that is an integer settles the matter: if FromEpsg throws, the WKT is not tried.
        if (const auto code = ParseInteger(system.attribute("epsgCode").value()))
            return SpatialReference::FromEpsg(static_cast<int>(*code));
        if (const StringView wkt = system.attribute("ogcWktCode").value(); !Trim(wkt).empty())
            return SpatialReference::Parse(wkt);
    } catch (const Error& error) {
        throw Damaged(path, Format("its coordinate system cannot be read ({})", error.what()));
    }
    return {};
}

}  // namespace

WKSEnvelope Tin::Extent() const {
    if (nodes.empty())
        return {0, 0, 0, 0};
    // Starts from the first node, not from zeros, which would stretch the box to the origin: nodes
    // at x 500 and 700 give 500 to 700.
    WKSEnvelope box{nodes[0].x, nodes[0].y, nodes[0].x, nodes[0].y};
    for (const Node& node : nodes) {
        box.xMin = std::min(box.xMin, node.x);
        box.yMin = std::min(box.yMin, node.y);
        box.xMax = std::max(box.xMax, node.x);
        box.yMax = std::max(box.yMax, node.y);
    }
    return box;
}

std::pair<double, double> Tin::ZRange() const {
    if (nodes.empty())
        return {0, 0};
    std::pair range{nodes[0].z, nodes[0].z};
    for (const Node& node : nodes) {
        range.first = std::min(range.first, node.z);
        range.second = std::max(range.second, node.z);
    }
    return range;
}

Tin ReadLandXmlTin(const std::filesystem::path& path) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str(), pugi::parse_default & ~pugi::parse_doctype);
    if (!parsed)
        throw Damaged(path, XmlProblem(parsed));
    const pugi::xml_node root = document.child("LandXML");
    if (!root)
        throw Damaged(path, "it has no LandXML element");
    pugi::xml_node surface, definition;
    // A missing Surfaces element gives an empty pugixml node without children, so the loop does
    // not run and the check below reports it.
    for (const pugi::xml_node candidate : root.child("Surfaces").children("Surface")) {
        const pugi::xml_node found = candidate.child("Definition");
        // A definition without a surfType counts as a TIN; one of another type is passed over and
        // the search goes on.
        if (found &&
            (found.attribute("surfType").empty() || EqualsNoCase(found.attribute("surfType").value(), "TIN"))) {
            surface = candidate;
            definition = found;
            break;
        }
    }
    if (!definition)
        throw Damaged(path, "it holds no TIN surface");

    Tin tin;
    tin.name = surface.attribute("name").value();
    tin.spatialReference = ReferenceOf(root, path);
    // From a point's id to its index in tin.nodes, as ids need not be consecutive. With the ids
    // 10, 20, 30 in that order, the face "30 10 20" becomes {2, 0, 1}.
    std::unordered_map<int64_t, size_t> byId;
    for (const pugi::xml_node point : definition.child("Pnts").children("P")) {
        const auto id = ParseInteger(point.attribute("id").value());
        const auto values = Numbers(point.text().get());
        if (!id || !values || values->size() < 2)
            throw Damaged(path, Format("the point \"{}\" has no id and coordinates", point.text().get()));
        // Comes before the push_back, while the size is still the index that the new node will
        // get.
        if (!byId.emplace(*id, tin.nodes.size()).second)
            throw Damaged(path, Format("two points have the id {}", *id));
        // Swaps the first two values, as northing is y: "5000 300 12" becomes x 300, y 5000, z 12.
        // A point of two values gets z 0.
        tin.nodes.push_back({*id, (*values)[1], (*values)[0], values->size() > 2 ? (*values)[2] : 0.0});
    }
    for (const pugi::xml_node face : definition.child("Faces").children("F")) {
        // Skipped before its text is read, so an invisible face may name unknown points without an
        // error.
        if (StringView(face.attribute("i").value()) == "1")
            continue;
        const auto values = Numbers(face.text().get());
        if (!values || values->size() != 3)
            throw Damaged(path, Format("the face \"{}\" does not name three points", face.text().get()));
        std::array<size_t, 3> triangle{};
        for (size_t corner = 0; corner < 3; ++corner) {
            const auto node = byId.find(static_cast<int64_t>((*values)[corner]));
            if (node == byId.end())
                throw Damaged(path, Format("a face names the point {}, which it lacks", (*values)[corner]));
            triangle[corner] = node->second;
        }
        tin.triangles.push_back(triangle);
    }
    return tin;
}

}  // namespace kessaline::compare
