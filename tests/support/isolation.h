#pragma once

#include <functional>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {

/// Runs a test in an empty folder of its own, which is the current one and also holds the user's settings and data.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();

    /// The absolute path of a name in the folder.
    String operator/(StringView name) const { return m_folder / name; }

private:
    TemporaryDirectory m_folder;
    std::filesystem::path m_previous = std::filesystem::current_path();
};

/// The message of the `Error` that `work` throws; fails the test when it throws none.
Message FailureOf(const std::function<void()>& work);

}  // namespace kessaline
