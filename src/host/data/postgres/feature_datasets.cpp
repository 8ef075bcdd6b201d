/*
 * Stores feature datasets as JSON definitions in the database's catalogue and reads them back. The
 * dataset's name is the entry's key and not part of the JSON, so reading takes it from the entry.
 * Nothing here begins or commits a transaction; that is left to the caller.
 */
#include "host/data/postgres/feature_datasets.h"

#include <nlohmann/json.hpp>

#include "host/data/postgres/catalogue.h"

namespace kessaline {
namespace {

using Json = nlohmann::ordered_json;

constexpr StringView c_kind = "FeatureDataset";

}  // namespace

std::vector<StoredFeatureDataset> StoredFeatureDataset::ReadAll(Connection& connection) {
    DatabaseCatalogue catalogue(connection);
    return ReadAll(catalogue);
}

std::vector<StoredFeatureDataset> StoredFeatureDataset::ReadAll(DatabaseCatalogue& catalogue) {
    std::vector<StoredFeatureDataset> datasets;
    for (const DatabaseCatalogue::Entry& entry : catalogue.List(c_kind)) {
        // A missing key takes the default given below, but malformed JSON or a value of the wrong
        // type throws, and then no dataset is returned at all.
        const Json definition = Json::parse(entry.definition);
        StoredFeatureDataset& dataset = datasets.emplace_back();
        dataset.name = entry.name;
        dataset.owner = definition.value("owner", "");
        dataset.srid = definition.value("srid", 0);
        const String reference = definition.value("spatialReference", "");
        dataset.reference = reference.empty() ? SpatialReference() : SpatialReference::Parse(reference);
        for (const Json& member : definition.value("members", Json::array()))
            dataset.members.push_back(member.get<String>());
    }
    return datasets;
}

void StoredFeatureDataset::Write(Connection& connection) const {
    // `ReadAll` looks these keys up by the same spellings, so they must change together; "parent"
    // is written but not read back.
    const Json definition = {{"owner", owner},
                             {"parent", nullptr},
                             {"srid", srid},
                             {"spatialReference", reference.Text()},
                             {"members", members}};
    DatabaseCatalogue(connection).Put(c_kind, name, definition.dump());
}

void StoredFeatureDataset::Remove(Connection& connection, StringView name) {
    DatabaseCatalogue(connection).Remove(c_kind, name);
}

}  // namespace kessaline
