#include "host/planar/tiled_overlay.h"

#include <atomic>
#include <deque>

#include "host/geometry/spatial_index.h"
#include "host/planar/detail/input.h"
#include "host/planar/detail/workers.h"

namespace kessaline {
namespace planar {
namespace {

/// About 15 MB of graph at most: large enough that the features that a piece reads again for its neighbours' sake are
/// not many more than those it owns (half as many again, of the counties and map sheets), and small enough for a piece
/// on each thread. On many threads pieces are smaller, down to half of that, as all under way hold about this many.
constexpr size_t c_mostVerticesOfAPiece = size_t{1} << 18, c_leastVerticesOfAPiece = size_t{1} << 17,
                 c_verticesUnderWay = size_t{1} << 20;
/// A graph that holds every feature within this of a feature's box places that feature's vertices as the whole one
/// does: clusters and contacts reach a few tolerances.
constexpr double c_tolerancesOfReach = 32;
/// Beyond this share of vertices read more than once, one graph of everything does better.
constexpr double c_mostRepeats = 1.0;
/// As in the graph's input: sixteen units in the last place.
constexpr double c_relativeNoise = 0x1p-48;

struct Piece {
    std::vector<Source> owned;   ///< in ascending order
    std::vector<Index> members;  ///< positions in the list of features, ascending
};

bool SameFeature(const Source& a, const Source& b) {
    return a.classNumber == b.classNumber && a.id == b.id;
}

bool FeatureBefore(const Source& a, const Source& b) {
    return std::pair{a.classNumber, a.id} < std::pair{b.classNumber, b.id};
}

class PiecePlan {
public:
    PiecePlan(std::span<const TE_Placed_Feature> features, double reach, TE_Tile_Levels levels)
        : m_features(features),
          m_reach(reach),
          m_levels(levels),
          m_index(features.size(), [&](uint32_t i) { return features[i].box; }),
          m_stamps(features.size()) {
        std::vector<Index> owners;
        WKSEnvelope whole;
        for (Index i = 0; i < features.size(); ++i) {
            if (features[i].source.classNumber == 0 && !features[i].box.IsEmpty()) {
                owners.push_back(i);
                whole.Include(features[i].box.Center());
            }
        }
        const double side = std::max(whole.Width(), whole.Height());
        Split({whole.xMin, whole.yMin, whole.xMin + side, whole.yMin + side}, 0, std::move(owners));
    }

    std::vector<Piece>& Pieces() { return m_pieces; }
    size_t VerticesRead() const { return m_verticesRead; }

private:
    /// A square of a level is cut in halves across its longer side, and they in halves again into the squares of the
    /// level below, so that a piece is a square or half of one, in steps of half a level.
    void Split(const WKSEnvelope& area, int halfLevels, std::vector<Index> owners) {
        if (owners.empty())
            return;
        std::vector<Index> members = MembersOf(owners);
        size_t vertices = 0;
        for (Index member : members)
            vertices += m_features[member].vertices;
        const bool mustSplit = halfLevels < 2 * (m_levels.top - 1),
                   maySplit = halfLevels < 2 * (m_levels.bottom - 1) && owners.size() > 1;
        if (!mustSplit && !(maySplit && vertices > m_mostVertices))
            return Keep(owners, std::move(members), vertices);
        const bool acrossX = area.Width() >= area.Height();
        const double middle = acrossX ? (area.xMin + area.xMax) / 2 : (area.yMin + area.yMax) / 2;
        std::array<std::vector<Index>, 2> halves;
        for (Index owner : owners) {
            const WKSPoint centre = m_features[owner].box.Center();
            halves[(acrossX ? centre.x : centre.y) >= middle].push_back(owner);
        }
        // One that holds them all cannot be cut by its squares: their centres are one place.
        if (!mustSplit && (halves[0].empty() || halves[1].empty()) && !HalvesMayPart(owners))
            return Keep(owners, std::move(members), vertices);
        const std::array<WKSEnvelope, 2> parts = acrossX
                                                     ? std::array{WKSEnvelope{area.xMin, area.yMin, middle, area.yMax},
                                                                  WKSEnvelope{middle, area.yMin, area.xMax, area.yMax}}
                                                     : std::array{WKSEnvelope{area.xMin, area.yMin, area.xMax, middle},
                                                                  WKSEnvelope{area.xMin, middle, area.xMax, area.yMax}};
        for (size_t half = 0; half < 2; ++half)
            Split(parts[half], halfLevels + 1, std::move(halves[half]));
    }

    /// Whether cutting further may yet part the owners, which all lie in one half: unless their centres are one place.
    bool HalvesMayPart(std::span<const Index> owners) const {
        const WKSPoint first = m_features[owners.front()].box.Center();
        return std::ranges::any_of(owners, [&](Index owner) { return m_features[owner].box.Center() != first; });
    }

    void Keep(std::span<const Index> owners, std::vector<Index> members, size_t vertices) {
        Piece& piece = m_pieces.emplace_back();
        for (Index owner : owners)
            piece.owned.push_back(m_features[owner].source);
        std::ranges::sort(piece.owned, FeatureBefore);
        piece.members = std::move(members);
        m_verticesRead += vertices;
    }

    /// Every feature whose box comes within reach of an owner's, in the order of the list.
    std::vector<Index> MembersOf(std::span<const Index> owners) {
        ++m_stamp;
        std::vector<Index> members;
        for (Index owner : owners) {
            m_index.Search(m_features[owner].box.Expanded(m_reach), [&](uint32_t item) {
                if (m_stamps[item] != m_stamp) {
                    m_stamps[item] = m_stamp;
                    members.push_back(item);
                }
            });
        }
        std::ranges::sort(members);
        return members;
    }

    std::span<const TE_Placed_Feature> m_features;
    double m_reach;
    TE_Tile_Levels m_levels;
    size_t m_mostVertices = std::clamp(c_verticesUnderWay / (static_cast<size_t>(ThreadCount()) + 1),
                                       c_leastVerticesOfAPiece, c_mostVerticesOfAPiece);
    SpatialIndex m_index;
    std::vector<uint32_t> m_stamps;
    uint32_t m_stamp = 0;
    std::vector<Piece> m_pieces;
    size_t m_verticesRead = 0;
};

/// A piece that is being worked on, by whichever thread takes it first, and then what it gives or how it failed.
struct UnderWay {
    void Compute() {
        if (taken.exchange(true))
            return;
        try {
            delivery = std::exchange(compute, {})();
        } catch (...) {
            failure = std::current_exception();
        }
    }

    BatchWork compute;
    std::atomic<bool> taken = false;
    BatchDelivery delivery;
    std::exception_ptr failure;
    std::shared_ptr<ThreadShare::Work> work;
};

/// What a piece gives, to be handed on in order.
struct PieceResults {
    std::vector<TE_Feature> results;
    std::vector<Source> collapsed, cancelled;
};

class TiledOverlay {
public:
    TiledOverlay(std::span<const TE_Placed_Feature> features, const TE_Context& context, const OverlayOptions& options,
                 const TE_Read_Features& read, const Class_Add_Feature& add)
        : m_features(features),
          m_context(context),
          m_options(options),
          m_read(read),
          m_add(add),
          m_told(features.size()) {
        for (const TE_Placed_Feature& feature : features)
            m_largestCoordinate = std::max(m_largestCoordinate, feature.largestCoordinate);
        m_pieceContext = context;
        m_pieceContext.poll = [this] {
            if (m_isStopped.load(std::memory_order_relaxed))
                throw Error::Cancelled();
        };
        m_pieceContext.onOneThread = true;
    }

    double Reach() const {
        const double noise = std::max(m_largestCoordinate, 1e-40) * c_relativeNoise;
        return c_tolerancesOfReach * std::max(m_context.tolerance, 16 * noise);
    }

    /// Reads the pieces and hands on their results here, in order, while they are worked on here and on the other
    /// threads: one for each thread, and one read ahead, hold their graphs and results at once.
    void Run(std::vector<Piece>& pieces) {
        const ThreadShare threads(ThreadCount() - 1);
        const size_t most = static_cast<size_t>(ThreadCount()) + 1;
        std::deque<std::unique_ptr<UnderWay>> underWay;
        const auto deliverFirst = [&] {
            UnderWay& first = *underWay.front();
            // While another thread works on the first, this one works on those after it that none has taken.
            for (size_t later = 1; later < underWay.size() && first.taken && !ThreadShare::IsDone(*first.work); ++later)
                underWay[later]->Compute();
            first.Compute();
            ThreadShare::Wait(*first.work);
            const std::unique_ptr<UnderWay> done = std::move(underWay.front());
            underWay.pop_front();
            if (done->failure)
                std::rethrow_exception(done->failure);
            done->delivery();
        };
        try {
            for (Piece& piece : pieces) {
                auto next = std::make_unique<UnderWay>();
                next->compute = Start(piece);
                next->work = threads.Start([piece = next.get()] { piece->Compute(); });
                underWay.push_back(std::move(next));
                while (!underWay.empty() && (underWay.size() >= most || ThreadShare::IsDone(*underWay.front()->work)))
                    deliverFirst();
            }
            while (!underWay.empty())
                deliverFirst();
        } catch (...) {
            // The pieces under way give up, and their threads let go of them before they go.
            m_isStopped = true;
            for (const std::unique_ptr<UnderWay>& piece : underWay)
                ThreadShare::Wait(*piece->work);
            throw;
        }
    }

    /// The whole overlay in one graph, on all threads.
    void RunWhole() {
        TE_Graph graph(m_context);
        std::vector<Source> all;
        for (const TE_Placed_Feature& feature : m_features)
            all.push_back(feature.source);
        m_read(all, graph);
        TE_Areas_Overlay_Using_Up(std::move(graph), m_options, m_add);
    }

private:
    BatchWork Start(Piece& piece) {
        if (m_context.poll)
            m_context.poll();
        auto graph = std::make_shared<TE_Graph>(m_pieceContext);
        std::vector<Source> members;
        for (Index member : piece.members)
            members.push_back(m_features[member].source);
        m_read(members, *graph);
        Input& input = graph->GetInputToUseUp();
        input.largestCoordinate = std::max(input.largestCoordinate, m_largestCoordinate);
        return [this, graph, owned = std::make_shared<std::vector<Source>>(std::move(piece.owned))]() {
            auto given = std::make_shared<PieceResults>();
            OverlayOptions options = m_options;
            if (m_options.onCollapse)
                options.onCollapse = [&](const Source& feature) { given->collapsed.push_back(feature); };
            if (m_options.onCancel)
                options.onCancel = [&](const Source& feature) { given->cancelled.push_back(feature); };
            TE_Areas_Overlay_Using_Up(std::move(*graph), options, [&](TE_Feature& result) {
                if (std::ranges::binary_search(*owned, result.sources.front(), FeatureBefore))
                    given->results.push_back(std::move(result));
            });
            return BatchDelivery([this, given] { Deliver(*given); });
        };
    }

    void Deliver(PieceResults& given) {
        for (TE_Feature& result : given.results)
            m_add(result);
        TellOnce(given.collapsed, m_options.onCollapse);
        TellOnce(given.cancelled, m_options.onCancel);
    }

    void TellOnce(std::span<const Source> features, const Class_Delete_Feature& tell) {
        for (const Source& feature : features) {
            const auto at = std::ranges::lower_bound(m_features, feature, FeatureBefore, &TE_Placed_Feature::source);
            if (at == m_features.end() || !SameFeature(at->source, feature))
                continue;
            if (!std::exchange(m_told[at - m_features.begin()], 1))
                tell(feature);
        }
    }

    std::span<const TE_Placed_Feature> m_features;
    const TE_Context& m_context;
    TE_Context m_pieceContext;
    const OverlayOptions& m_options;
    const TE_Read_Features& m_read;
    const Class_Add_Feature& m_add;
    double m_largestCoordinate = 0;
    std::vector<uint8_t> m_told;
    std::atomic<bool> m_isStopped = false;
};

}  // namespace
}  // namespace planar

TE_Placed_Feature TE_Place(const Geometry& shape, const Source& source, const TE_Context& context) {
    return {.source = source,
            .box = shape.Envelope(),
            .vertices = shape.VertexCount(),
            .largestCoordinate = planar::CheckedLargestCoordinate(shape, source, context)};
}

bool TE_Overlays_By_Pieces(const OverlayOptions& options) {
    using enum OverlayOperation;
    return options.operation == Intersect || options.operation == Identity || options.operation == Clip ||
           options.operation == Erase;
}

void TE_Areas_Overlay_Tiled(std::span<const TE_Placed_Feature> features, const TE_Context& context,
                            const OverlayOptions& options, TE_Tile_Levels levels, const TE_Read_Features& read,
                            const Class_Add_Feature& add) {
    if (!TE_Overlays_By_Pieces(options))
        throw Error("Only an overlay whose results each lie in a feature of the first input is done by pieces.",
                    E_INVALIDARG);
    planar::TiledOverlay overlay(features, context, options, read, add);
    size_t vertices = 0;
    for (const TE_Placed_Feature& feature : features)
        vertices += feature.vertices;
    if (levels.bottom <= 1 && levels.top <= 1)
        return overlay.RunWhole();
    planar::PiecePlan plan(features, overlay.Reach(), levels);
    const bool pays =
        levels.top > 1 || (plan.Pieces().size() > 1 && plan.VerticesRead() <= (1 + planar::c_mostRepeats) * vertices);
    if (!pays)
        return overlay.RunWhole();
    planar::WithinMemory([&] { overlay.Run(plan.Pieces()); });
}

}  // namespace kessaline
