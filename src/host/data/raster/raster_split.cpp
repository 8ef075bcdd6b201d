#include "host/data/raster/raster_split.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/owned_files.h"
#include "host/data/raster/raster_statistics.h"
#include "host/geometry/predicates.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr int64_t c_smallestTile = 16;
/// Pieces that lie side by side in one folder of the scratch: the format library lists the folder of a raster as it
/// reads where the raster lies, which in one folder of thousands would cost each piece a long listing, and thus the
/// split time that grows with the square of its pieces.
constexpr size_t c_piecesPerFolder = 64;
/// Rows of a masked piece that are read and written at once.
constexpr int64_t c_maskRows = 256;

/// How many tiles of `size`, stepping by `size - overlap`, cover `length`; none when a tile is no larger than the
/// overlap.
int64_t TileCount(double length, double size, double overlap) {
    const double count = std::ceil((length - overlap) / (size - overlap));
    return std::isfinite(count) && count > 0 && size > overlap ? static_cast<int64_t>(count) : 0;
}

/// Gives the cells of the piece that lie outside the shape its NoData, row by row.
void Mask(const RasterDataset& piece, const Geometry& shape, double noData) {
    const PointLocator locator(shape);
    const RasterGrid& grid = piece.Grid();
    const std::unique_ptr<RasterStore> store = piece.OpenStore(true);
    std::vector<double> cells;
    for (int64_t top = 0; top < grid.rows; top += c_maskRows) {
        const CellWindow window{0, top, grid.columns, std::min(c_maskRows, grid.rows - top)};
        cells.resize(static_cast<size_t>(window.CellCount()));
        for (int band = 0; band < piece.BandCount(); ++band) {
            store->Read(band, window, cells.data());
            for (int64_t row = 0; row < window.rows; ++row) {
                const double y = grid.CellCenter(0, top + row).y;
                const std::vector<double> crossings = locator.CrossingsAt(y);
                size_t next = 0;
                bool inside = false;
                for (int64_t column = 0; column < grid.columns; ++column) {
                    const double x = grid.CellCenter(column, 0).x;
                    while (next < crossings.size() && crossings[next] <= x) {
                        inside = !inside;
                        ++next;
                    }
                    if (!inside)
                        cells[static_cast<size_t>(row * grid.columns + column)] = noData;
                }
            }
            store->Write(band, window, cells.data());
        }
    }
    for (int band = 0; band < piece.BandCount(); ++band)
        store->SetNoData(band, noData);
    store->Close();
}

}  // namespace

WKSEnvelope SplitGrid::Tile(int64_t column, int64_t row) const {
    const double left = extent.xMin + static_cast<double>(column) * (tileWidth - overlap);
    const double bottom = extent.yMin + static_cast<double>(row) * (tileHeight - overlap);
    return {left, bottom, std::min(left + tileWidth, extent.xMax), std::min(bottom + tileHeight, extent.yMax)};
}

SplitGrid TilesOfSize(const WKSEnvelope& extent, double tileWidth, double tileHeight, double overlap) {
    SplitGrid grid{.extent = extent, .tileWidth = tileWidth, .tileHeight = tileHeight, .overlap = overlap};
    grid.tilesX = TileCount(extent.Width(), tileWidth, overlap);
    grid.tilesY = TileCount(extent.Height(), tileHeight, overlap);
    return grid;
}

SplitGrid TilesOfNumber(const WKSEnvelope& extent, double cellWidth, double cellHeight, int64_t tilesX, int64_t tilesY,
                        double overlap) {
    tilesX = std::max<int64_t>(tilesX, 1);
    tilesY = std::max<int64_t>(tilesY, 1);
    const double columns = std::ceil(((extent.Width() - overlap) / static_cast<double>(tilesX) + overlap) / cellWidth);
    const double rows = std::ceil(((extent.Height() - overlap) / static_cast<double>(tilesY) + overlap) / cellHeight);
    return {.extent = extent,
            .tileWidth = columns * cellWidth,
            .tileHeight = rows * cellHeight,
            .overlap = overlap,
            .tilesX = tilesX,
            .tilesY = tilesY};
}

struct RasterSplitWriter::State {
    fs::path folder;
    bool overwrite;
    FileStage stage;
    /// The pieces that are files, whose other files are named after them, lie side by side in the folders here, so
    /// many to each (`c_piecesPerFolder`); each that is a folder of files named otherwise, a GRID, lies in a folder
    /// of its own in `folders`.
    fs::path scratch, folders;
    std::mutex mutex;
    StringArray names;
    size_t ownFolders = 0;
    /// For every thread that writes a piece, and on the thread that checks the names and commits the pieces: the
    /// split makes no container but the pieces' folders.
    FolderKindsHeld::Shared kinds;
    FolderKindsHeld folderKinds{kinds};
};

RasterSplitWriter::RasterSplitWriter(StringView folder, bool overwrite)
    : m_state(new State{fs::path(folder), overwrite, FileStage(fs::path(folder)), {}, {}, {}, {}}) {
    m_state->scratch = m_state->stage.Scratch("pieces");
    m_state->folders = m_state->stage.Scratch("folders");
    MakeFolder(m_state->scratch);
}

RasterSplitWriter::~RasterSplitWriter() = default;

void RasterSplitWriter::CheckName(StringView name) const {
    Checked(name);
}

RasterLocation RasterSplitWriter::Checked(StringView name) const {
    const String path = m_state->folder / name;
    if (!m_state->overwrite && RasterExists(path))
        throw Error(msg::OutputExists(path), E_ALREADY_EXISTS);
    return LocateRaster(path);
}

namespace {

/// Removes the files of a piece from the folder that it shares with others: itself and those named after it.
void RemoveFilesOf(const fs::path& folder, StringView piece) {
    const String stem = fs::path(piece).stem().string() + ".";
    for (const String& name : NamesInFolder(folder)) {
        if (name == piece || name.starts_with(stem))
            fs::remove_all(folder / name);
    }
}

/// Whether any cell of the dataset has data; it reads only as far as the first such cell.
bool HasData(const RasterDataset& dataset) {
    const std::unique_ptr<RasterStore> store = dataset.OpenStore();
    const RasterGrid& grid = dataset.Grid();
    const int64_t rows =
        std::max<int64_t>(1, std::min<int64_t>(grid.rows, (1 << 16) / std::max<int64_t>(1, grid.columns)));
    std::vector<double> cells;
    for (int band = 0; band < dataset.BandCount(); ++band) {
        const std::optional<double> noData = dataset.NoData(band);
        for (int64_t row = 0; row < grid.rows; row += rows) {
            const CellWindow window{0, row, grid.columns, std::min(rows, grid.rows - row)};
            cells.resize(static_cast<size_t>(window.CellCount()));
            // Complex cells, which are only copied, are looked at as they are stored, by their real parts.
            if (const std::optional<PixelType> complex = dataset.Shape().complexCells) {
                std::vector<std::byte> stored(cells.size() * static_cast<size_t>(StoredBytes(*complex)));
                if (!store->ReadStored(band, window, *complex, stored.data()))
                    store->Read(band, window, cells.data());
                else
                    RealPartsToDoubles(*complex, stored.data(), cells);
            } else {
                store->Read(band, window, cells.data());
            }
            if (std::ranges::any_of(cells, [&](double value) { return !std::isnan(value) && value != noData; }))
                return true;
        }
    }
    return false;
}

/// Writes a piece at `scratch`, which its messages name as `shown`: `RasterSplitWriter::Write` but for its place.
bool WritePiece(const Raster& piece, const String& scratch, const String& shown, const SplitPieceSettings& settings,
                const Poll& poll, const Geometry* mask) {
    const std::optional<StatisticsOptions>& statistics = settings.statistics;
    RasterWriteOptions own = settings.write;
    // The piece's own folder appears with the others at `Commit`.
    own.inPlace = true;
    // Counted as the cells are written where every written cell counts.
    const bool whileWriting =
        statistics && !mask && statistics->skipX <= 1 && statistics->skipY <= 1 && statistics->ignoreValues.empty();
    own.statistics = whileWriting;
    // The cells outside the mask take a NoData that no cell of the piece holds.
    Raster kept = piece;
    if (mask)
        kept.NeedNoData(true);
    own.lost = LostAs(std::move(own.lost), scratch, shown);
    own.said = SaidAs(std::move(own.said), scratch, shown);
    const RasterDataset written = SaveRaster(kept, scratch, own, poll);
    if (mask)
        Mask(written, *mask, written.NoData().value_or(RangeOf(piece.GetPixelType()).maximum));
    // Without NoData every cell carries data.
    if (piece.NoData() && !HasData(RasterDataset::Open(written.Path()))) {
        const fs::path file(scratch);
        if (written.Format().IsGrid())
            fs::remove_all(file.parent_path());
        else
            RemoveFilesOf(file.parent_path(), file.filename().string());
        return false;
    }
    if (statistics && !whileWriting)
        CalculateStatistics(RasterDataset::Open(written.Path()), *statistics, poll);
    if (settings.pyramids)
        BuildPyramids(RasterDataset::Open(written.Path()), *settings.pyramids, poll);
    return true;
}

}  // namespace

bool RasterSplitWriter::Write(const Raster& piece, StringView name, const SplitPieceSettings& settings,
                              const Poll& poll, const Geometry* mask) {
    const FolderKindsHeld folderKinds(m_state->kinds);
    const RasterLocation location = Checked(name);
    // The pieces lie side by side, so many to a folder, since making and removing a folder for each would cost more
    // than writing a small piece: the file system gives back the room of each folder as it goes. A GRID, itself a
    // folder, gets its own.
    const bool ownFolder = location.format->IsGrid();
    fs::path folder;
    {
        const std::lock_guard lock(m_state->mutex);
        folder = ownFolder ? m_state->folders / std::to_string(m_state->ownFolders++)
                           : m_state->scratch / std::to_string(m_state->names.size() / c_piecesPerFolder);
        m_state->names.push_back(String(name));
    }
    if (ownFolder)
        fs::create_directories(folder);
    else
        MakeFolder(folder);
    // What a failure says of where the piece lies names its place in the output folder.
    const String scratch = (folder / name).string(), shown = (m_state->folder / name).string();
    const String scratchFile = fs::absolute(folder / name).lexically_normal().string(),
                 ownFile = (fs::path(location.folder) / location.fileName).string();
    try {
        if (!WritePiece(piece, scratch, shown, settings, poll, mask))
            return false;
    } catch (const Error& error) {
        const String text = ReplaceAll(ReplaceAll(error.GetMessage().text, scratchFile, ownFile), scratch, shown);
        if (text == error.GetMessage().text)
            throw;
        throw Error(Message{error.GetMessage().id, text}, error.Status());
    }
    // A piece that takes the place of an old one must be on the disk before the old one goes: its cells go there
    // while the other pieces are written, rather than all at once when they take the places, which waits for the disk.
    std::error_code unknown;
    if (!ownFolder && fs::exists(ownFile, unknown))
        File(scratchFile, File::Mode::Read).StartSync();
    return true;
}

void RasterSplitWriter::JoinOpenChanges() {
    m_state->stage.JoinOpenChanges();
}

void RasterSplitWriter::Commit() {
    // What a run killed since the split began left in the folder is completed before the old pieces are looked at.
    RecoverFolder(m_state->folder);
    StringArray obsolete;
    // The same names in any case, for a folder of thousands of pieces.
    std::set<String, LessNoCase> listed;
    std::vector<fs::path> folders;
    for (const String& shared : NamesInFolder(m_state->scratch))
        folders.push_back(m_state->scratch / shared);
    for (size_t piece = 0; piece < m_state->ownFolders; ++piece)
        folders.push_back(m_state->folders / std::to_string(piece));
    for (const fs::path& folder : folders) {
        if (!fs::exists(folder))
            continue;
        for (const String& name : NamesInFolder(folder)) {
            if (name.starts_with('.'))
                continue;
            MoveFile(folder / name, m_state->stage.Incoming(name));
            if (fs::exists(m_state->folder / name)) {
                listed.insert(name);
                obsolete.push_back(name);
            }
        }
    }
    // A piece's old sidecars go with it, so that no stale statistics or world file stay beside the new one. Each old
    // piece is opened through its format, on all threads where they are files.
    StringArray replaced;
    for (const String& name : m_state->names) {
        std::error_code missing;
        if (fs::exists(m_state->folder / name, missing))
            replaced.push_back((m_state->folder / name).string());
    }
    std::vector<StringArray> oldFiles(replaced.size());
    ForEachRasterPath(replaced, [&](size_t i) {
        const FolderKindsHeld folderKinds(m_state->kinds);
        oldFiles[i] = RasterDataset::FilesAt(replaced[i]);
    });
    for (size_t i = 0; i < oldFiles.size(); ++i) {
        StringArray names;
        for (const String& file : oldFiles[i])
            names.push_back(EntryNameIn(file, m_state->folder));
        // A file that another dataset of the piece's stem reads too, as a shapefile does a .prj, stays for it.
        for (const String& own : RemovableFiles(replaced[i], std::move(names))) {
            if (!listed.contains(own) && !fs::exists(m_state->stage.Incoming(own))) {
                listed.insert(own);
                obsolete.push_back(own);
            }
        }
    }
    m_state->stage.Publish(obsolete, "");
    ForgetOpenWorkspaces(m_state->folder.string());
}

}  // namespace kessaline
