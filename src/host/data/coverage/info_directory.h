#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "host/data/coverage/coverage.h"

namespace kessaline::coverage {

/// The info folder of a folder of coverages: arc.dir lists every table as "COVER.AAT" with the number of its files
/// arcNNNN.nit (the items) and arcNNNN.dat (the records), or with the records in the coverage's own folder.
class InfoDirectory {
public:
    struct Entry {
        String name;
        int number = 0;
        int itemCount = 0, recordSize = 0;
        int64_t recordCount = 0;
        bool external = false;
        /// As arc.dir holds it, for an entry that was read.
        String stored;
    };

    /// What arc.dir is to hold for a change, and the files that the change makes obsolete.
    struct Listing {
        String bytes;
        std::vector<std::filesystem::path> obsolete;
    };

    /// Made when it is to be written and missing.
    explicit InfoDirectory(std::filesystem::path folder, bool forWriting = true);

    /// Writes a table's files under a free number; `records` is where its records go when not in this folder.
    /// `staging` hears of each file before it is made.
    Entry Stage(const String& name, const InfoTable& table, const std::optional<std::filesystem::path>& records,
                const std::function<void(const std::filesystem::path&)>& staging);
    /// arc.dir with `entries` in place of the tables of `cover`.
    Listing ListingWith(const String& cover, const std::vector<Entry>& entries) const;

    /// The tables that arc.dir lists, by name.
    std::vector<Entry> Tables() const;
    /// The items and records of a table of this folder; throws when its files are damaged.
    InfoTable Read(const Entry& entry) const;

private:
    std::filesystem::path m_folder;
    int m_lastNumber = -1;
};

}  // namespace kessaline::coverage
