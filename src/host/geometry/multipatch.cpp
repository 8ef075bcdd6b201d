/*
 * Turns the patches of a multipatch into polygon faces. `Faces` walks the paths once, sends
 * triangle patches to `AddTriangles`, and joins a ring to the last face when its kind marks it as
 * a hole there. The order of the paths therefore decides which face a hole belongs to.
 */
#include "host/geometry/multipatch.h"

namespace kessaline {
namespace {

void AddTriangles(const Geometry& multipatch, size_t path, std::vector<Geometry>& faces) {
    const PatchKind kind = multipatch.PatchKindOf(path);
    const PathRange range = multipatch.Path(path);
    for (size_t last = range.begin + 2; last < range.end; last += kind == PatchKind::Triangles ? 3 : 1) {
        size_t first = kind == PatchKind::TriangleFan ? range.begin : last - 2, second = last - 1;
        // Every second triangle of a strip runs the other way, so its first two vertices change
        // places: vertices 0 to 4 give 0-1-2, 2-1-3 and 2-3-4.
        if (kind == PatchKind::TriangleStrip && (last - range.begin) % 2 == 1)
            std::swap(first, second);
        Geometry& face = faces.emplace_back(multipatch.EmptyLike(GeometryType::Polygon));
        face.BeginPath();
        for (size_t vertex : {first, second, last, first})
            face.AddVertex(multipatch.VertexAt(vertex));
    }
}

}  // namespace

std::vector<Geometry> Faces(const Geometry& multipatch) {
    std::vector<Geometry> faces;
    std::optional<PatchKind> holeKind;  // the kind of ring that would be a hole of the last face
    for (size_t path = 0; path < multipatch.PathCount(); ++path) {
        const PatchKind kind = multipatch.PatchKindOf(path);
        // An empty `holeKind` differs from every kind, so the first ring starts a face before
        // `faces.back()` is used.
        if (kind != holeKind) {
            holeKind.reset();
            if (kind == PatchKind::TriangleStrip || kind == PatchKind::TriangleFan || kind == PatchKind::Triangles) {
                AddTriangles(multipatch, path, faces);
                continue;
            }
            if (kind == PatchKind::OuterRing || kind == PatchKind::FirstRing)
                holeKind = kind == PatchKind::OuterRing ? PatchKind::InnerRing : PatchKind::Ring;
            faces.push_back(multipatch.EmptyLike(GeometryType::Polygon));
        }
        faces.back().AddPath(multipatch, path);
        faces.back().CloseRing();
    }
    return faces;
}

}  // namespace kessaline
