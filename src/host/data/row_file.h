#pragma once

#include <cstdio>

#include "host/data/table.h"

namespace kessaline {

/// Rows kept exactly as they are in a temporary file that has no name, so that nothing outlives the process. Write
/// them all, then `Rewind` and read.
class RowFile final : public Cursor {
public:
    RowFile();

    void Write(const Row& row);
    /// Writes a row as `Packer::PutRow` packed it.
    void WritePacked(std::span<const uint8_t> record);
    void Rewind();
    bool Next(Row& row) override;

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file;
    std::vector<uint8_t> m_record;
};

}  // namespace kessaline
