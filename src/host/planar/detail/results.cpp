#include "host/planar/detail/results.h"

namespace kessaline::planar {

void WithGraph(const TE_Graph& input, const std::function<void(const Graph&)>& operation) {
    WithinMemory([&] { operation(Graph(input.GetInput())); });
}

void Deliver(const Graph& graph, size_t count, const std::function<void(Index, Results&)>& produce,
             const Class_Add_Feature& add) {
    const auto produceBatch = [&](size_t begin, size_t end) -> BatchDelivery {
        auto results = std::make_shared<Results>();
        for (size_t i = begin; i < end; ++i)
            produce(static_cast<Index>(i), *results);
        return [&, results] {
            graph.workers.PollIfCaller();
            for (TE_Feature& result : *results)
                add(result);
        };
    };
    if (graph.nodes.size() <= Workers::c_chunk || graph.workers.OnOneThread())
        return produceBatch(0, count)();

    // The batches under way, three for each thread, hold their results until the caller takes them in order: with
    // 512 results of detailed polygons to a batch, that was half the output at once, 150 MB of 15 million vertices.
    const size_t batchSize = std::clamp<size_t>(count / 64, 1, 64);
    size_t next = 0;
    RunBatchesInOrder([&]() -> BatchWork {
        const size_t begin = std::exchange(next, std::min(next + batchSize, count));
        if (begin == count)
            return {};
        return [&produceBatch, begin, end = next] { return produceBatch(begin, end); };
    });
}

void AddResult(Geometry shape, std::vector<Source> sources, bool multipart, Results& results) {
    if (shape.IsEmpty())
        return;
    if (multipart || shape.PathCount() == 1)
        return results.push_back({std::move(shape), std::move(sources)});
    for (Geometry& part : shape.Parts())
        results.push_back({std::move(part), sources});
}

}  // namespace kessaline::planar
