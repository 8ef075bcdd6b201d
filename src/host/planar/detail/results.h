#pragma once

#include "host/planar/detail/graph.h"

namespace kessaline::planar {

using Results = std::vector<TE_Feature>;

/// Builds the graph of the input and runs an operation on it.
void WithGraph(const TE_Graph& input, const std::function<void(const Graph&)>& operation);

/// Has `produce(i, results)` append the results of every i below `count`, on any thread, while the calling thread
/// hands them to `add` in order.
void Deliver(const Graph& graph, size_t count, const std::function<void(Index, Results&)>& produce,
             const Class_Add_Feature& add);

/// Tells `laid` of each line, not an outline, that the graph moved or cracked, with its shape along the graph: as
/// `TE_Graph_Integrate` does, but with an empty shape where it collapsed.
void DeliverLaidLines(const Graph& graph, const Class_Update_Feature& laid);

/// Appends a result, whole or part by part. An empty shape gives none.
void AddResult(Geometry shape, std::vector<Source> sources, bool multipart, Results& results);

/// Sorts items into groups that have the same features. Both groups and their items are in ascending order.
template <class FeaturesOf>
Lists GroupByFeatures(std::vector<Index> items, FeaturesOf&& featuresOf, const Workers& workers) {
    // The first two features nearly always decide, and comparing them as one number needs no look-up.
    std::vector<std::pair<uint64_t, Index>> keyed(items.size());
    workers.ForEach(items.size(), [&](Index i) {
        const Indexes features = featuresOf(items[i]);
        const auto digit = [&](size_t place) { return place < features.size() ? uint64_t{features[place]} + 1 : 0; };
        keyed[i] = {digit(0) << 32 | digit(1), items[i]};
    });
    const auto compare = [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first <=> b.first;
        const Indexes ofA = featuresOf(a.second), ofB = featuresOf(b.second);
        return std::lexicographical_compare_three_way(ofA.begin(), ofA.end(), ofB.begin(), ofB.end());
    };
    workers.Sort(keyed, [&](const auto& a, const auto& b) {
        const std::strong_ordering order = compare(a, b);
        return order != 0 ? order < 0 : a.second < b.second;
    });

    Lists groups;
    for (size_t i = 0, begin = 0; i < keyed.size(); ++i) {
        items[i] = keyed[i].second;
        if (i + 1 == keyed.size() || compare(keyed[i], keyed[i + 1]) != 0) {
            groups.Append(Indexes(items).subspan(begin, i + 1 - begin));
            begin = i + 1;
        }
    }
    return groups;
}

}  // namespace kessaline::planar
