#pragma once

#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <gdal_priv.h>

#include "host/data/raster/gdal/gdal_raster_support.h"
#include "host/data/raster/raster_store.h"

namespace kessaline::gdal_rasters {

/// The cells of a new raster of a GeoPackage whose writer hands them over in rows of blocks from the top, held in
/// memory only until their rows of tiles are complete: each stripe of `GeoPackageStripes` then has its tiles written
/// on a thread of its own while the next rows are written, and its cells are let go of. The copy is made without cells
/// as the first stripe goes, and each stripe's tiles join it once written, so that no copy of the cells goes to the
/// disk first. A raster whose other parts changed since is made again as it closes, and takes the tiles.
class StreamedGeoPackage {
public:
    /// None where the raster is not written so: where its cells are few, a tiling scheme of its own lays its tiles
    /// out, or the address space for its cells is not there.
    static std::unique_ptr<StreamedGeoPackage> For(const NewRasterStore& spec, GDALDriver& driver,
                                                   const CPLStringList& options);
    ~StreamedGeoPackage();
    StreamedGeoPackage(const StreamedGeoPackage&) = delete;
    StreamedGeoPackage& operator=(const StreamedGeoPackage&) = delete;

    /// The dataset in memory that the store writes into, and that holds the raster's other parts.
    GDALDataset* Dataset() const { return m_dataset; }

    /// Counts the window written into `band`; each stripe whose cells are then all there is sent to be written.
    void Written(int band, const CellWindow& window, const GdalWatch& watch);

    /// Whether the stripes are written as their cells come, as told once, as the first is to go: not where the copy
    /// would take the cells through another view than the raster itself, as of a band of repeated colours. The copy,
    /// without cells, is then made.
    bool Streams(const GdalWatch& watch);

    /// The copy at `path` with `options`, made of the stripes; null where `steps` were stopped.
    GDALDataset* Finish(const CPLStringList& options, const GdalWatch& watch, PolledSteps& steps);

private:
    StreamedGeoPackage(GeoPackageStripes plan, const NewRasterStore& spec, GDALDriver& driver,
                       const CPLStringList& options);

    /// A dataset of `rows` rows of the cells from `first`, of each band.
    std::unique_ptr<GDALDataset> OverCells(std::byte* first, int64_t rows) const;
    /// The stripe's rows, with the raster's other parts that its tiles take.
    std::unique_ptr<GDALDataset> StripeOf(int stripe) const;
    void Send(int stripe, const GdalWatch& watch);
    /// The virtual raster's text of the raster without its cells, of which the copy is made.
    String WithoutCells(const GdalWatch& watch) const;
    /// Moves the tiles of the stripes written into the copy, in their order.
    void MergeWritten();
    /// Waits for the oldest stripe under way, and lets its cells go.
    void WaitForOldest();
    void LetGo(int stripe);
    void WaitForAll() noexcept;

    GeoPackageStripes m_plan;
    GDALDriver& m_driver;
    CPLStringList m_options;
    int64_t m_columns = 0, m_rows = 0;
    int m_bands = 0;
    size_t m_cellBytes = 0;
    GDALDataType m_type = GDT_Unknown;
    std::byte* m_cells = nullptr;
    size_t m_mapped = 0;
    GDALDataset* m_dataset = nullptr;
    /// Of each stripe, the cells of its bands written so far.
    std::vector<int64_t> m_written;
    /// The first stripe not yet sent.
    int m_next = 0;
    bool m_streaming = true;
    bool m_checked = false;
    std::deque<std::pair<int, std::future<void>>> m_underWay;
    /// Into the copy, once made, of the raster as `m_madeOf` gave it.
    std::unique_ptr<GeoPackageStripes::Merging> m_merging;
    String m_madeOf;
    bool m_finished = false;
};

}  // namespace kessaline::gdal_rasters
