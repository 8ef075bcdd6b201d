/*
 * Keeps the settings under which tools run as typed values, and reads them from text. One table
 * gives each setting its name, type and domain; Set finds the name there, reads and checks the
 * text, and stores the result through Put, which checks nothing itself. The typed getters go
 * through Get, and several of them supply a default for a setting that is not set.
 */
#include "host/framework/environment.h"

#include <algorithm>
#include <thread>

#include "host/framework/data_type.h"
#include "host/framework/messages.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using namespace GPEnvConstants;

// One row of the settings table. A row that gives no domain gets the default one, which accepts
// everything.
struct Setting {
    StringView name;
    DataType type;
    Domain domain;
};

/// A number of threads, or a share of the processors such as "50%".
Value ReadThreads(const String& text, const ValueContext&) {
    const bool isShare = text.ends_with('%');
    // `isShare` counts as 1 or 0 here, which cuts off the percent sign only where there is one.
    const auto number = ParseDouble(StringView(text).substr(0, text.size() - isShare));
    if (!number || *number < 0 || *number > 10'000)
        throw Error(msg::WrongValueType(text, "number of threads").With("Give a number, or a share such as 50%."));
    // A share is rounded up, and the result is at least 1. On 8 processors "50%" gives 4, "30%"
    // gives 3 from 2.4, and "0" gives 1. The library may report 0 processors when it cannot tell,
    // and then a share gives 1 too.
    const double threads = isShare ? std::ceil(*number / 100 * std::thread::hardware_concurrency()) : *number;
    return Value(text, std::max<int64_t>(1, std::llround(threads)));
}

/// The workspace is kept by its canonical path, so that it is never resolved against itself.
Value ReadWorkspace(const String& text, const ValueContext&) {
    const auto element = Describe(text);
    if (!element && IsGeodatabase(GPCatalogPath(text).Format()))
        return Value(CanonicalPath(text));  // the first output creates it
    if (!element)
        throw Error(msg::DatasetNotFound(text));
    if (!element->Is(DatasetKind::Workspace) && !element->Is(DatasetKind::Folder) &&
        !element->Is(DatasetKind::FeatureDataset))
        throw Error(msg::WrongValueType(text, "workspace"));
    return Value(CanonicalPath(text));
}

// The table is built on the first call and shared from then on. The statics are initialised in the
// order written, so the workspace type and the flag domain exist before the rows that copy them.
const std::vector<Setting>& Settings() {
    static const DataType workspace("workspace", ReadWorkspace);
    // ApplyFlag compares the stored text with the names Enabled and Disabled in this exact
    // spelling, so the two places must change together.
    static const Domain flag =
        Domain::Coded({{"Same As Input", "Same As Input"}, {"Enabled", "true"}, {"Disabled", "false"}});
    static const std::vector<Setting> settings{
        {c_workspace, workspace},
        {c_scratchWorkspace, workspace},
        {c_extent, DataType::Extent},
        {c_outputCoordinateSystem, DataType::CoordinateSystem},
        {c_geographicTransformations, DataType::MultiValue(DataType::Text)},
        {c_XYTolerance, DataType::LinearUnit, Domain::Range(0, c_infinity)},
        {c_XYResolution, DataType::LinearUnit, Domain::Range(0, c_infinity)},
        {c_outputZFlag, DataType::Text, flag},
        {c_outputZValue, DataType::Double},
        {c_outputMFlag, DataType::Text, flag},
        {c_qualifiedFieldNames, DataType::Boolean, Domain::Coded({{"QUALIFIED", "true"}, {"UNQUALIFIED", "false"}})},
        {c_transferDomains, DataType::Boolean},
        {c_preserveNulls, DataType::Boolean},
        {c_configKeyword, DataType::Text},
        {c_spatialGrid1, DataType::Double},
        {c_spatialGrid2, DataType::Double},
        {c_spatialGrid3, DataType::Double},
        {c_maintainSpatialIndex, DataType::Boolean},
        {c_schemaLock, DataType::Boolean},
        {c_autoCommit, DataType::Long},
        {c_parallelProcessingFactor, DataType("number of threads", ReadThreads)},
        {c_randomGenerator, DataType::Long},
        {c_partitionFeatures, DataType::FeatureLayer},
        {c_cellSize, DataType::Double, Domain::Range(0, c_infinity)},
        {c_snapRaster, DataType::RasterDataset},
        {c_resamplingMethod, DataType::Text, Domain::Keywords("NEAREST,BILINEAR,CUBIC,MAJORITY")},
        {c_nodata, DataType::Text, Domain::Keywords("NONE,MAXIMUM,MINIMUM,MAP_UP,MAP_DOWN,PROMOTION")},
        {c_pyramid, DataType::Text},
        {c_statistics, DataType::Text},
        {c_compression, DataType::Text},
        {c_tileSize, DataType::Text},
    };
    return settings;
}

// Enabled and Disabled overrule the input. Any other text, such as "Same As Input", follows it.
bool ApplyFlag(const Value& flag, bool ofInput) {
    return flag.Text() == "Enabled" || (ofInput && flag.Text() != "Disabled");
}

}  // namespace

StringArray Environment::Names() {
    StringArray names;
    for (const Setting& setting : Settings())
        names.emplace_back(setting.name);
    return names;
}

void Environment::Set(StringView name, StringView text) {
    const auto known = FindNoCase(Names(), name);
    if (!known) {
        const auto match = ClosestMatch(name, Names());
        throw Error(
            Format("There is no environment setting \"{}\". ", name) +
                (match ? Format("Did you mean {}?", *match) : Format("The settings are {}.", Join(Names(), ", "))),
            E_INVALIDARG);
    }
    // The position found in Names() also serves as an index into the table, because Names() lists
    // the rows in table order without leaving any out.
    const Setting& setting = Settings()[*known];
    const ValueContext context{*this, setting.domain};
    try {
        // The value is stored only once it has been read and checked, so a refused text leaves the
        // previous value in place.
        Value value = setting.type.Read(text, context);
        if (const auto refusal = setting.type.Check(value, context))
            throw Error(*refusal);
        Put(setting.name, std::move(value));
    } catch (const Error& error) {
        // Puts the setting's name before the text but keeps the message id, so the kind of error
        // can still be told.
        throw Error({error.GetMessage().id, Format("Environment setting {}: {}", setting.name, error.what())},
                    E_INVALIDARG);
    }
}

void Environment::Put(StringView name, Value value) {
    // Keys compare without regard to case, so another spelling of a name replaces the same entry,
    // whose key keeps its first spelling.
    m_values.insert_or_assign(String(name), std::move(value));
}

const Value& Environment::Get(StringView name) const {
    // Stands in for settings that are not set, so that a reference can be returned without adding
    // an entry to the map.
    static const Value unset;
    const auto found = m_values.find(name);
    return found == m_values.end() ? unset : found->second;
}

std::optional<SpatialReference> Environment::OutputCoordinateSystem() const {
    return Get(c_outputCoordinateSystem).Get<SpatialReference>();
}

StringArray Environment::GeographicTransformations() const {
    StringArray names;
    for (const Value& name : Get(c_geographicTransformations).Members())
        names.push_back(name.Text());
    return names;
}

std::optional<Extent> Environment::GetAOI() const {
    auto extent = Get(c_extent).Get<Extent>();
    // Only the returned copy is completed. The stored extent keeps its unknown reference, so a
    // later change of the output coordinate system takes effect on the next call.
    if (extent && extent->reference.IsUnknown())
        extent->reference = OutputCoordinateSystem().value_or(SpatialReference());
    return extent;
}

bool Environment::OutputHasZ(bool inputHasZ) const {
    return ApplyFlag(Get(c_outputZFlag), inputHasZ);
}

bool Environment::OutputHasM(bool inputHasM) const {
    return ApplyFlag(Get(c_outputMFlag), inputHasM);
}

double Environment::GetDefaultZ() const {
    return Get(c_outputZValue).Number().value_or(0);
}

bool Environment::QualifiedFieldNames() const {
    // Field names stay qualified unless the setting says otherwise.
    return Get(c_qualifiedFieldNames).Get<bool>().value_or(true);
}

bool Environment::SchemaLocks() const {
    return Get(c_schemaLock).Get<bool>().value_or(true);
}

std::optional<int> Environment::Threads() const {
    return Get(c_parallelProcessingFactor).Get<int64_t>();
}

std::optional<uint64_t> Environment::RandomSeed() const {
    // The conversion to unsigned wraps a negative seed, so -1 becomes 18446744073709551615. An
    // unset seed stays empty.
    return Get(c_randomGenerator).Get<int64_t>();
}

}  // namespace kessaline
