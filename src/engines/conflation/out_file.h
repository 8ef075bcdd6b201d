#pragma once

#include <filesystem>

#include "platform/string.h"

namespace kessaline::conflation {

/// A text file that conflation code reports into.
///
/// Its guarantees, each tested under its name:
/// - Emptied or made: opening empties an existing file and makes a missing one; where neither can be done, the
///   object writes nothing, and says nothing.
/// - Held alone: while the object lives, no other one opens the file.
/// - Bytes as given: each write adds its UTF-8 text just after the last, without separator or terminator.
class COutFile {
public:
    explicit COutFile(const std::filesystem::path& path);
    ~COutFile();
    COutFile(const COutFile&) = delete;
    COutFile& operator=(const COutFile&) = delete;

    bool IsOpen() const { return m_file >= 0; }
    /// Failures to write are not reported.
    void Write(StringView text);

private:
    int m_file = -1;
};

}  // namespace kessaline::conflation
