#pragma once

#include "host/framework/data_type.h"
#include "host/graph/graph.h"

namespace kessaline {

/// A graph of the session, by name: as an input one that exists, as an output any name.
const DataType& GraphType();
/// The rows of a series table, one for each series, a cell for each of `graph::SeriesParameters`.
const DataType& SeriesTableType();

/// The graph that a value names: a graph of the session, else a graph file. Throws (110, 1020) when it names none.
graph::Graph GraphOf(const String& text);

/// The same, or none where the value names no graph that can be read, for validation.
std::optional<graph::Graph> GraphIfAny(const String& text);

/// Why a value that names no graph of the session is no graph file of these extensions; none when it is one.
std::optional<Message> GraphFileRefusal(const String& text, std::initializer_list<StringView> extensions);

/// The cells of a series table's rows, the empty last ones left out.
std::vector<StringArray> SeriesRows(const Value& table);
/// A series table's text of the graph's series.
String SeriesTableText(const graph::Graph& graph);

/// Why the series table does not fit the graph, or one of its cells does not fit its parameter; none when all fit.
/// An empty text stands for a required cell that is empty.
std::optional<String> SeriesTableProblem(const graph::Graph& graph, const std::vector<StringArray>& rows);

}  // namespace kessaline
