/*
 * Turns rows of cells written into a lazily backed mapping into tiles, stripe by stripe, so that a
 * large raster never has to be held whole. The mapping is seen through a memory dataset, and cells
 * are counted per stripe as they arrive. When the next stripe in order is complete, a thread
 * writes its tiles, after which its pages are dropped and its tiles merged into the copy. Stripes
 * are sent and merged strictly from the top; the queue, the counts and the merging are touched by
 * the calling thread alone. Closing the raster sends what is left, and remakes the copy if the
 * raster's other parts have changed.
 */
#include "host/data/raster/gdal/streamed_geopackage.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/carried_state.h"

namespace kessaline::gdal_rasters {

std::unique_ptr<StreamedGeoPackage> StreamedGeoPackage::For(const NewRasterStore& spec, GDALDriver& driver,
                                                            const CPLStringList& options) {
    if (!EQUAL(driver.GetDescription(), "GPKG") || spec.shape.bands <= 0)
        return nullptr;
    std::optional<GeoPackageStripes> plan =
        GeoPackageStripes::Plan(options, static_cast<int>(spec.shape.grid.columns),
                                static_cast<int>(spec.shape.grid.rows), spec.shape.bands, spec.path);
    if (!plan)
        return nullptr;
    std::unique_ptr<StreamedGeoPackage> streamed(new StreamedGeoPackage(std::move(*plan), spec, driver, options));
    // The constructor reports failure by leaving `m_dataset` null; the object is then destroyed
    // here, which also undoes the mapping if there was one.
    return streamed->m_dataset ? std::move(streamed) : nullptr;
}

StreamedGeoPackage::StreamedGeoPackage(GeoPackageStripes plan, const NewRasterStore& spec, GDALDriver& driver,
                                       const CPLStringList& options)
    : m_plan(std::move(plan)),
      m_driver(driver),
      m_options(options),
      m_columns(spec.shape.grid.columns),
      m_rows(spec.shape.grid.rows),
      m_bands(spec.shape.bands) {
    const GDALDataType type = GdalTypeOf(spec.shape.complexCells.value_or(spec.shape.pixelType));
    m_cellBytes = static_cast<size_t>(GDALGetDataTypeSizeBytes(type));
    if (m_cellBytes == 0)
        return;
    // Address space for every cell, of which only the stripes under way are ever in memory.
    m_mapped = static_cast<size_t>(m_columns * m_rows * m_bands) * m_cellBytes;
    // The pages are given memory only when first touched, and read as zeros until then. A raster
    // of 40000 by 30000 cells in 3 bands of one byte reserves 3.6 GB of addresses, but takes up
    // only what is written.
    void* mapped = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        m_mapped = 0;
        return;
    }
    m_cells = static_cast<std::byte*>(mapped);
    // `OverCells` reads `m_type` and `m_cellBytes`, so both must be set before it is called.
    m_type = type;
    m_dataset = OverCells(m_cells, m_rows).release();
    m_written.assign(static_cast<size_t>(m_plan.Count()), 0);
}

std::unique_ptr<GDALDataset> StreamedGeoPackage::OverCells(std::byte* first, int64_t rows) const {
    // A dataset of the memory driver made over cells of ours, never opened by a name.
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    if (!memory)
        return nullptr;
    std::unique_ptr<GDALDataset> dataset(
        memory->Create("", static_cast<int>(m_columns), static_cast<int>(rows), 0, m_type, nullptr));
    if (!dataset)
        return nullptr;
    // Bands lie one after another, each at its full height, so the step between them follows from
    // `m_rows` even when the dataset has only `rows` rows. With 1000 columns, 800 rows and
    // one-byte cells, the second band of a 256-row stripe still starts 800000 bytes after the
    // first.
    const size_t plane = static_cast<size_t>(m_columns * m_rows) * m_cellBytes;
    for (int band = 0; band < m_bands; ++band) {
        CPLStringList options;
        // With no pixel or line offset given, the driver takes the cells as packed row by row,
        // which is how the mapping lays them out. It does not own the memory, which must outlive
        // the dataset.
        options.SetNameValue(
            "DATAPOINTER",
            Format("{}", reinterpret_cast<uintptr_t>(first + static_cast<size_t>(band) * plane)).c_str());
        if (dataset->AddBand(m_type, options.List()) != CE_None)
            return nullptr;
    }
    return dataset;
}

std::unique_ptr<GDALDataset> StreamedGeoPackage::StripeOf(int stripe) const {
    const int64_t top = static_cast<int64_t>(stripe) * m_plan.Rows();
    // The last stripe may be shorter: of 1000 rows in stripes of 256, stripe 3 starts at row 768
    // and has 232.
    const int64_t rows = std::min<int64_t>(m_plan.Rows(), m_rows - top);
    std::unique_ptr<GDALDataset> cut = OverCells(m_cells + static_cast<size_t>(top * m_columns) * m_cellBytes, rows);
    if (!cut)
        return nullptr;
    // The tiles take of the raster its bands' NoData, colours and scales.
    double transform[6];
    if (m_dataset->GetGeoTransform(transform) == CE_None) {
        // The origin moves down by `top` rows, along both axes in case the grid is rotated: with a
        // row step of -10, a stripe from row 256 starts 2560 units lower.
        transform[0] += transform[2] * static_cast<double>(top);
        transform[3] += transform[5] * static_cast<double>(top);
        cut->SetGeoTransform(transform);
    }
    // Only the stripe's tiles join the copy, which has the raster's coordinate system: the stripe's own file needs
    // none, whose text the format library would otherwise look up in the coordinate library's database each time.
    for (int band = 1; band <= m_bands; ++band) {
        GDALRasterBand& from = *m_dataset->GetRasterBand(band);
        GDALRasterBand& to = *cut->GetRasterBand(band);
        int hasNoData = FALSE;
        if (const double noData = from.GetNoDataValue(&hasNoData); hasNoData)
            to.SetNoDataValue(noData);
        if (const GDALColorTable* colours = from.GetColorTable())
            to.SetColorTable(const_cast<GDALColorTable*>(colours));
        to.SetColorInterpretation(from.GetColorInterpretation());
        int hasOffset = FALSE, hasScale = FALSE;
        const double offset = from.GetOffset(&hasOffset), scale = from.GetScale(&hasScale);
        if (hasOffset)
            to.SetOffset(offset);
        if (hasScale)
            to.SetScale(scale);
        if (const char* unit = from.GetUnitType(); unit && *unit)
            to.SetUnitType(unit);
        to.SetMetadata(from.GetMetadata());
    }
    cut->SetMetadata(m_dataset->GetMetadata());
    return cut;
}

StreamedGeoPackage::~StreamedGeoPackage() {
    // The threads read the cells and `m_plan`, so they must end before the parts are removed and
    // the mapping goes.
    WaitForAll();
    m_merging.reset();
    m_plan.RemoveParts();
    // A copy begun and not finished is let go of with its tiles.
    if (!m_madeOf.empty() && !m_finished) {
        // SQLite keeps its journal, write-ahead log and shared memory under these suffixes beside
        // the database.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            VSIUnlink((m_plan.Path() + suffix).c_str());
    }
    // The store closes the dataset first, whose cells these are.
    if (m_cells)
        munmap(m_cells, m_mapped);
}

void StreamedGeoPackage::Written(int band, const CellWindow& window, const GdalWatch& watch) {
    if (!m_streaming || band < 0 || band >= m_bands)
        return;
    // Also raises here, on the writer's thread, the error of a stripe that failed in the meantime.
    MergeWritten();
    const int64_t stripeRows = m_plan.Rows();
    for (int64_t row = window.row; row < window.row + window.rows;) {
        const auto stripe = static_cast<int>(row / stripeRows);
        const int64_t end = std::min<int64_t>(window.row + window.rows, (stripe + 1) * stripeRows);
        // Cells of a stripe whose tiles are written would be lost: the writers that stream never write a block twice.
        if (stripe < m_next)
            throw Error(
                Format("The cells of rows {} to {} of {} were written after their tiles.", row + 1, end, watch.Path()));
        // A window may span stripes: 100 rows from row 200, in stripes of 256, count 56 rows for
        // stripe 0 and 44 for stripe 1. Cells are counted and not marked, so a block written twice
        // would make its stripe seem complete too early.
        m_written[static_cast<size_t>(stripe)] += (end - row) * window.columns;
        row = end;
    }
    // Stops at the first incomplete stripe, even if later ones are full. `Send` may clear
    // `m_streaming` without advancing `m_next`, so the loop has to test it each time.
    while (m_streaming && m_next < m_plan.Count()) {
        const int64_t top = static_cast<int64_t>(m_next) * stripeRows;
        const int64_t cells = (std::min(m_rows, top + stripeRows) - top) * m_columns * m_bands;
        if (m_written[static_cast<size_t>(m_next)] < cells)
            break;
        Send(m_next, watch);
    }
}

bool StreamedGeoPackage::Streams(const GdalWatch& watch) {
    if (m_checked)
        return m_streaming;
    m_checked = true;
    // A copy that takes the cells through a view of its own, as of a band of repeated colours, is made as the
    // raster closes, of all its cells.
    const GdalDatasetCloser source = CopySource(*m_dataset, m_driver, m_options, watch);
    if (source.get() != m_dataset) {
        m_streaming = false;
        return false;
    }
    if (const OGRSpatialReference* reference = m_dataset->GetSpatialRef())
        RequireFirstWkt(*reference, ".gpkg");
    PolledSteps steps;
    const bool made = m_plan.MakeEmpty(*m_dataset, m_driver, m_options, watch, steps);
    // Set before any error is raised, because a text that is not empty tells the destructor that a
    // copy was begun and must be removed if unfinished.
    m_madeOf = WithoutCells(watch);
    steps.Rethrow();
    watch.Check(made);
    m_merging = std::make_unique<GeoPackageStripes::Merging>(m_plan);
    return true;
}

void StreamedGeoPackage::Send(int stripe, const GdalWatch& watch) {
    if (!Streams(watch))
        return;
    // Bounds both the threads and the stripes whose cells stay in memory; a writer faster than the
    // tiles waits here.
    while (m_underWay.size() >= m_plan.UnderWay())
        WaitForOldest();
    // Cut on the calling thread, so that the new thread does not touch `m_dataset`, which the
    // store goes on using. The path is copied for the same reason: `watch` belongs to the caller.
    std::shared_ptr<GDALDataset> cut = StripeOf(stripe);
    watch.Check(cut != nullptr);
    String shown(watch.Path());
    m_underWay.emplace_back(
        stripe, std::async(std::launch::async, Carried([this, stripe, cut = std::move(cut), shown = std::move(shown)] {
                               const GdalWatch own("write", shown, ExplainWriteFailure);
                               m_plan.WriteOf(stripe, *cut, m_driver, m_options, own);
                           })));
    m_next = stripe + 1;
}

void StreamedGeoPackage::WaitForOldest() {
    auto [stripe, writing] = std::move(m_underWay.front());
    m_underWay.pop_front();
    // Rethrows what the thread threw. The stripe has already left the queue, so a failed one is
    // not waited for again, and it is neither let go of nor merged.
    writing.get();
    LetGo(stripe);
    m_merging->Merge(stripe);
}

void StreamedGeoPackage::MergeWritten() {
    // Only finished stripes at the front are taken: if stripe 4 is done but stripe 3 is not, both
    // stay.
    while (!m_underWay.empty() &&
           m_underWay.front().second.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        WaitForOldest();
}

String StreamedGeoPackage::WithoutCells(const GdalWatch& watch) const {
    return GeoPackageStripes::WithoutCells(*m_dataset, watch);
}

void StreamedGeoPackage::LetGo(int stripe) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto line = static_cast<size_t>(m_columns) * m_cellBytes;
    const auto top = static_cast<size_t>(stripe) * static_cast<size_t>(m_plan.Rows());
    const size_t bottom = std::min(static_cast<size_t>(m_rows), top + static_cast<size_t>(m_plan.Rows()));
    for (int band = 0; band < m_bands; ++band) {
        const size_t plane = static_cast<size_t>(band) * static_cast<size_t>(m_rows) * line;
        // Rounded inwards to whole pages, since a page at either edge may hold cells of a
        // neighbouring stripe or band, which would turn to zeros. With pages of 4096 bytes, a
        // stripe from byte 10000 to 30000 frees 12288 to 28672.
        const size_t first = (plane + top * line + page - 1) / page * page,
                     last = (plane + bottom * line) / page * page;
        if (last > first)
            madvise(m_cells + first, last - first, MADV_DONTNEED);
    }
}

void StreamedGeoPackage::WaitForAll() noexcept {
    for (auto& [stripe, writing] : m_underWay) {
        // Waits without `get`, so that an error of a thread is dropped and cannot leave the
        // destructor.
        if (writing.valid())
            writing.wait();
    }
    m_underWay.clear();
}

GDALDataset* StreamedGeoPackage::Finish(const CPLStringList& options, const GdalWatch& watch, PolledSteps& steps) {
    // Rows that no block reached hold no cells.
    while (m_streaming && m_next < m_plan.Count())
        Send(m_next, watch);
    while (!m_underWay.empty())
        WaitForOldest();
    // Let go of before the copy it writes into is renamed or opened.
    m_merging.reset();
    // What was set of the raster since its copy was made, such as items of its metadata, goes into a copy made anew,
    // which the tiles then join.
    if (WithoutCells(watch) != m_madeOf) {
        const String tiles = m_plan.Path() + ".kessaline-tiles.gpkg";
        watch.Check(VSIRename(m_plan.Path().c_str(), tiles.c_str()) == 0);
        // Removes the set-aside tiles however the block is left, including by the null return
        // below, after which the destructor removes the unfinished copy.
        const struct TilesGone {
            const String& tiles;
            ~TilesGone() {
                for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                    VSIUnlink((tiles + suffix).c_str());
            }
        } gone{tiles};
        if (!m_plan.MakeEmpty(*m_dataset, m_driver, options, watch, steps))
            return nullptr;
        // The temporary ends with this statement, before `gone` deletes the file it reads and
        // before the copy is opened.
        GeoPackageStripes::Merging(m_plan).MergeFrom(tiles, 0);
    }
    m_finished = true;
    return m_plan.Open();
}

}  // namespace kessaline::gdal_rasters
