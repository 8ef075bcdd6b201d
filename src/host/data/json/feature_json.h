#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <span>

#include "host/data/row.h"
#include "host/data/schema.h"
#include "platform/message.h"

namespace kessaline {

struct FeatureJsonOptions {
    /// Indented, a member a line.
    bool formatted = false;
    bool withZ = false, withM = false;
    /// GeoJSON (RFC 7946): a FeatureCollection whose features have their object id as "id", a geometry and the other
    /// fields as properties, with "crs"
    /// where the system is not WGS 84 and never M. Otherwise a feature set of displayFieldName, fieldAliases,
    /// geometryType, hasZ, hasM, spatialReference, fields and features of attributes and geometry.
    bool geoJson = false;
    /// Of a feature set: arcs stay arcs, in "curvePaths" and "curveRings"; otherwise, and always in GeoJSON, they
    /// are written as points along them, each straight piece turning by at most half a degree.
    bool writeCurves = true;
};

/// Writes features as JSON, one at a time, so that any number of them take little memory. Coordinates are written
/// as they are stored, in the shortest text that reads back as the same number; dates as milliseconds since 1970 in
/// a feature set and as ISO 8601 texts in GeoJSON.
class FeatureJsonWriter {
public:
    /// `fields` are the positions in the rows of the fields to write, with the names to write them under.
    FeatureJsonWriter(std::ostream& out, const TableSchema& schema, std::vector<std::pair<int, String>> fields,
                      FeatureJsonOptions options);

    void Write(const Row& row);
    /// Closes the document; the stream then holds all of it.
    void Finish();

private:
    void Begin();
    String Indent(int level) const;

    std::ostream& m_out;
    const TableSchema& m_schema;
    std::vector<std::pair<int, String>> m_fields;
    FeatureJsonOptions m_options;
    int64_t m_written = 0;
    String m_buffer;
    /// The rows that gave each field, by its name, infinity or -infinity, which are written as null.
    std::map<String, int64_t> m_endsOfTime;
    /// The same of reals that are no finite number.
    std::map<String, int64_t> m_notNumbers;
    /// The shapes written that hold a coordinate of no finite number, which is written as null.
    int64_t m_shapesNotFinite = 0;
};

/// The one warning of what a file that `FeatureJsonWriter` wrote at `file` with `options` does not keep of the fields
/// of `schema` that it wrote, as `fields` names them, and of the table: a feature set keeps neither booleans, days
/// alone nor times of day, and neither form keeps JSON texts as such, titles or the table's description. None where
/// it keeps all.
std::optional<Message> FeatureJsonLosses(const TableSchema& schema, std::span<const std::pair<int, String>> fields,
                                         const FeatureJsonOptions& options, StringView file);

}  // namespace kessaline
