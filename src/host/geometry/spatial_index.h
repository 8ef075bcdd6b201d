#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "host/geometry/coordinates.h"

namespace kessaline {

inline WKSEnvelope EnvelopeOf(WKSPoint a, WKSPoint b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

inline WKSEnvelope EnvelopeOf(WKSPoint point) {
    return {point.x, point.y, point.x, point.y};
}

/// 0 for envelopes that meet.
inline double SquaredDistance(const WKSEnvelope& a, const WKSEnvelope& b) {
    const double dx = std::max({a.xMin - b.xMax, b.xMin - a.xMax, 0.0});
    const double dy = std::max({a.yMin - b.yMax, b.yMin - a.yMax, 0.0});
    return dx * dx + dy * dy;
}

/// A packed R-tree over envelopes. It never changes once built, so any number of threads may read it.
/// An item is the position of its envelope among those given; empty envelopes are never found.
class SpatialIndex {
public:
    SpatialIndex() = default;
    explicit SpatialIndex(std::span<const WKSEnvelope> envelopes);
    /// The same for `count` items whose envelopes `envelopeOf(item)` tells, on any thread and as often as it needs:
    /// of many items that are cheap to measure, so that no list of their envelopes need live beside the index's own.
    SpatialIndex(size_t count, const std::function<WKSEnvelope(uint32_t)>& envelopeOf);

    WKSEnvelope Envelope() const { return m_levels.empty() ? WKSEnvelope{} : m_levels.back().front(); }
    /// The items, ordered so that neighbours in the list are neighbours in the plane.
    std::span<const uint32_t> Items() const { return m_items; }

    /// Whether `test(item)` holds for an item whose envelope meets the window; stops at the first.
    template <class Test>
    bool Any(const WKSEnvelope& window, Test&& test) const {
        return AnyIn([&](const WKSEnvelope& envelope) { return envelope.Intersects(window); }, test);
    }

    /// The same for a region of any form, of which `meets(envelope)` tells whether it may reach into an envelope.
    template <class Meets, class Test>
    bool AnyIn(Meets&& meets, Test&& test) const {
        return !m_levels.empty() && AnyBelow(m_levels.size(), 0, meets, test);
    }

    /// Calls `visit(item)` for every item whose envelope meets the window, in the order of `Items`.
    template <class Visit>
    void Search(const WKSEnvelope& window, Visit&& visit) const {
        Any(window, [&](uint32_t item) { return visit(item), false; });
    }

    /// The same items in ascending order.
    std::vector<uint32_t> Search(const WKSEnvelope& window) const;

    /// Gives the items by growing distance of their envelopes from an origin, equally distant ones in ascending order.
    /// One thread's own; restarting it reuses its memory.
    class NearestWalk {
    public:
        struct Hit {
            uint32_t item = 0;
            double distance = 0;
        };

        explicit NearestWalk(const SpatialIndex& index) : m_index(index) {}

        void Start(const WKSEnvelope& origin);
        /// None when no item is left within `limit`, which may shrink from call to call but not grow.
        std::optional<Hit> Next(double limit = c_infinity);

    private:
        struct Entry {
            double squaredDistance;
            uint32_t level;
            uint32_t id;  ///< the item on level 0, else the node
        };

        static bool ComesLater(const Entry& a, const Entry& b);
        void PushChildren(size_t level, size_t node, double squaredLimit);

        const SpatialIndex& m_index;
        WKSEnvelope m_origin;
        std::vector<Entry> m_heap;
    };

    static constexpr size_t c_fanOut = 8;

private:
    template <class EnvelopeOf>
    void Build(size_t count, EnvelopeOf&& envelopeOf);

    template <class Meets, class Test>
    bool AnyBelow(size_t level, size_t node, Meets& meets, Test& test) const {
        const std::vector<WKSEnvelope>& children = m_levels[level - 1];
        const size_t end = std::min((node + 1) * c_fanOut, children.size());
        for (size_t child = node * c_fanOut; child < end; ++child) {
            if (meets(children[child]) && (level == 1 ? test(m_items[child]) : AnyBelow(level - 1, child, meets, test)))
                return true;
        }
        return false;
    }

    /// The first level holds the items' envelopes and the last the root's. Each node covers `c_fanOut` consecutive
    /// entries of the level below, so the tree needs no links.
    std::vector<std::vector<WKSEnvelope>> m_levels;
    std::vector<uint32_t> m_items;
};

}  // namespace kessaline
