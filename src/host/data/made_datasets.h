#pragma once

#include "platform/string.h"

namespace kessaline {

/// Datasets made one after another for one result. Unless it is kept, they are deleted again when this ends, so a
/// failure midway leaves none of them; one that cannot be deleted stays.
class MadeDatasets {
public:
    MadeDatasets() = default;
    MadeDatasets(const MadeDatasets&) = delete;
    MadeDatasets& operator=(const MadeDatasets&) = delete;
    ~MadeDatasets();

    void Add(String path) { m_paths.push_back(std::move(path)); }
    void Keep() { m_paths.clear(); }

private:
    StringArray m_paths;
};

}  // namespace kessaline
