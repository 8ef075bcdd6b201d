#pragma once

#include <map>

#include "host/framework/value.h"

namespace kessaline {

/// The names of the settings.
namespace GPEnvConstants {
inline constexpr StringView c_workspace = "workspace";
inline constexpr StringView c_scratchWorkspace = "scratchWorkspace";
inline constexpr StringView c_extent = "extent";
inline constexpr StringView c_outputCoordinateSystem = "outputCoordinateSystem";
inline constexpr StringView c_geographicTransformations = "geographicTransformations";
inline constexpr StringView c_XYTolerance = "XYTolerance";
inline constexpr StringView c_XYResolution = "XYResolution";
inline constexpr StringView c_outputZFlag = "outputZFlag";
inline constexpr StringView c_outputZValue = "outputZValue";
inline constexpr StringView c_outputMFlag = "outputMFlag";
inline constexpr StringView c_qualifiedFieldNames = "qualifiedFieldNames";
inline constexpr StringView c_transferDomains = "transferDomains";
inline constexpr StringView c_preserveNulls = "preserveNulls";
inline constexpr StringView c_configKeyword = "configKeyword";
inline constexpr StringView c_spatialGrid1 = "spatialGrid1";
inline constexpr StringView c_spatialGrid2 = "spatialGrid2";
inline constexpr StringView c_spatialGrid3 = "spatialGrid3";
inline constexpr StringView c_maintainSpatialIndex = "maintainSpatialIndex";
/// Whether a tool that changes the schema of a dataset first takes its exclusive lock.
inline constexpr StringView c_schemaLock = "schemaLock";
inline constexpr StringView c_autoCommit = "autoCommit";
inline constexpr StringView c_parallelProcessingFactor = "parallelProcessingFactor";
inline constexpr StringView c_randomGenerator = "randomGenerator";
/// Polygons that split a run of the generalisation tools into partitions.
inline constexpr StringView c_partitionFeatures = "partitionFeatures";
inline constexpr StringView c_cellSize = "cellSize";
inline constexpr StringView c_snapRaster = "snapRaster";
inline constexpr StringView c_resamplingMethod = "resamplingMethod";
inline constexpr StringView c_nodata = "nodata";
inline constexpr StringView c_pyramid = "pyramid";
inline constexpr StringView c_statistics = "statistics";
inline constexpr StringView c_compression = "compression";
inline constexpr StringView c_tileSize = "tileSize";
}  // namespace GPEnvConstants

/// The settings under which tools run. A tool that runs another under other settings hands it a changed copy.
class Environment {
public:
    bool overwriteOutputs = false;

    /// The names that `Set` knows.
    static StringArray Names();

    /// Reads the text as the setting's type; the empty text unsets it. Throws on an unknown name or a bad text.
    void Set(StringView name, StringView text);
    /// Keeps any value under any name.
    void Put(StringView name, Value value);
    /// The empty value when the setting is not set.
    const Value& Get(StringView name) const;

    std::optional<SpatialReference> OutputCoordinateSystem() const;
    StringArray GeographicTransformations() const;
    /// The processing extent. A rectangle given as numbers is in the output coordinate system, if there is one.
    std::optional<Extent> GetAOI() const;
    /// Whether outputs have Z, or M, given whether the input has.
    bool OutputHasZ(bool inputHasZ) const;
    bool OutputHasM(bool inputHasM) const;
    /// The height of vertices that have none in an output with Z.
    double GetDefaultZ() const;
    /// Whether the fields of a joined input keep their table's name in an output.
    bool QualifiedFieldNames() const;
    /// Whether a change of schema first takes the dataset's exclusive lock, refusing while another session uses it;
    /// unset means yes. Without it the change waits for the lock that the edit itself takes, as far as the format has
    /// one.
    bool SchemaLocks() const;
    /// Unset means all that the machine has.
    std::optional<int> Threads() const;
    std::optional<uint64_t> RandomSeed() const;

private:
    std::map<String, Value, LessNoCase> m_values;
};

}  // namespace kessaline
