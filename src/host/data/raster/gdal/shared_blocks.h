#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "host/data/files/file.h"
#include "platform/string.h"

namespace kessaline::gdal_rasters {

/// A block of a band of a file, as `SharedBlocks` knows it: the file as it stands, and the band's size, which tells
/// a pyramid level from the band itself.
struct SharedBlockKey {
    String file;
    FileStamp stamp;
    int band = 0;
    int columns = 0, rows = 0;
    int x = 0, y = 0;

    auto operator<=>(const SharedBlockKey&) const = default;
};

/// The decoded blocks of files that are only read, shared by the handles that every thread reads them through: a
/// window read with the cells about it (a slope, a shade) reaches into the blocks about its own, which the windows
/// beside it, read on other threads through handles of their own, would each decode again. The blocks last used are
/// kept, within `c_mostBytes`, and of each band within what the reads under way reach; a block that one thread is
/// decoding is waited for by another that needs it.
class SharedBlocks {
public:
    using Block = std::shared_ptr<const std::byte[]>;

    static constexpr size_t c_mostBytes = size_t{64} << 20;

    /// The block of `key`, of `bytes` bytes, which `decode` writes where it is neither kept nor being decoded; of the
    /// band's blocks, those used last are kept within the `needed` bytes that its reads under way reach.
    static Block Of(const SharedBlockKey& key, size_t bytes, size_t needed,
                    const std::function<void(std::byte*)>& decode);
};

}  // namespace kessaline::gdal_rasters
