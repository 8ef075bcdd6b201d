#pragma once

#include <functional>

namespace kessaline {

/// Runs `work` on the one thread on which GDAL makes the coordinate systems that the process keeps, and waits for it.
/// GDAL asks PROJ in a context of each thread, which opens PROJ's database and reads the names of its datums the
/// first time that they are needed (~15 ms, several times that under load): on that thread this is paid once. The
/// work sees the calling thread's settings; the first failure that GDAL reports on the way is reported again on the
/// calling thread, and what `work` throws is thrown there.
void OnSystemsThread(const std::function<void()>& work);

}  // namespace kessaline
