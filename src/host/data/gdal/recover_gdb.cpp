#include "host/data/gdal/recover_gdb.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/data/gdal/gdb_catalog.h"
#include "host/data/gdal/gdb_files.h"
#include "host/data/gdal/ogr.h"
#include "platform/carried_state.h"
#include "platform/fault.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr int c_rowsBetweenPolls = 4096;

OGRLayer* CopyOfLayout(GDALDataset& target, OGRLayer& source) {
    OGRFeatureDefn& definition = *source.GetLayerDefn();
    const String geometryName = definition.GetGeomFieldCount() > 0 ? definition.GetGeomFieldDefn(0)->GetNameRef() : "";
    const String idName = source.GetFIDColumn();
    CPLStringList options;
    if (!geometryName.empty())
        options.SetNameValue("GEOMETRY_NAME", geometryName.c_str());
    if (!idName.empty())
        options.SetNameValue("FID", idName.c_str());
    const GdalWatch watch("copy the layout of", source.GetName());
    OGRLayer* copy = watch.Require(
        target.CreateLayer(source.GetName(), source.GetSpatialRef(), source.GetGeomType(), options.List()));
    for (int field = 0; field < definition.GetFieldCount(); ++field)
        watch.Check(copy->CreateField(definition.GetFieldDefn(field)));
    return copy;
}

/// Rows read from a damaged table, handed from the thread that reads them to the one that writes them, and back once
/// written: the thread that made them lets them go, which costs it less than any other thread.
class RowQueue {
public:
    /// Waits while the writer is far behind; false once it has stopped.
    bool Put(std::vector<OGRFeatureUniquePtr> rows) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_batches.size() < c_batchesAhead; });
        if (m_stopped)
            return false;
        m_batches.push_back(std::move(rows));
        m_changed.notify_all();
        return true;
    }
    /// The reading ended, at the end of the table or with the reason why the next row cannot be read.
    void End(std::optional<String> unread) {
        const std::scoped_lock lock(m_mutex);
        m_ended = true;
        m_unread = std::move(unread);
        m_changed.notify_all();
    }
    /// The next batch; none once the reading has ended and every batch is taken.
    std::optional<std::vector<OGRFeatureUniquePtr>> Take() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ended || !m_batches.empty(); });
        if (m_batches.empty())
            return std::nullopt;
        std::vector<OGRFeatureUniquePtr> rows = std::move(m_batches.front());
        m_batches.pop_front();
        m_changed.notify_all();
        return rows;
    }
    void Stop() {
        const std::scoped_lock lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    /// Hands back a batch that has been written.
    void Return(std::vector<OGRFeatureUniquePtr> rows) {
        const std::scoped_lock lock(m_mutex);
        m_returned.push_back(std::move(rows));
    }
    /// The batches handed back since the last call.
    std::vector<std::vector<OGRFeatureUniquePtr>> TakeReturned() {
        const std::scoped_lock lock(m_mutex);
        return std::exchange(m_returned, {});
    }
    const std::optional<String>& Unread() const { return m_unread; }

private:
    static constexpr size_t c_batchesAhead = 4;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<OGRFeatureUniquePtr>> m_batches;
    std::vector<std::vector<OGRFeatureUniquePtr>> m_returned;
    bool m_ended = false, m_stopped = false;
    std::optional<String> m_unread;
};

/// Whether each field of the copy has the type of the source's field at its place, so that a row read can be written
/// as it is: the driver takes the values of a feature by their places.
bool SameLayout(OGRFeatureDefn& source, OGRFeatureDefn& copy, const std::vector<int>& places) {
    if (source.GetFieldCount() != copy.GetFieldCount() || source.GetGeomFieldCount() != copy.GetGeomFieldCount())
        return false;
    for (int field = 0; field < source.GetFieldCount(); ++field) {
        const OGRFieldDefn& from = *source.GetFieldDefn(field);
        const OGRFieldDefn& to = *copy.GetFieldDefn(field);
        if (places[field] != field || from.GetType() != to.GetType() || from.GetSubType() != to.GetSubType())
            return false;
    }
    return true;
}

/// Reads the rows, in batches, until the end or the first row that cannot be read; into features of the copy where
/// their layouts differ. Where the highest id is known, each id up to it is read on its own, so that the driver does
/// not go on through every row after one that cannot be read, as it does when it reads on.
void ReadRows(OGRLayer& source, OGRLayer& copy, const String& table, std::optional<ObjectId> highest, RowQueue& queue) {
    constexpr size_t batchRows = 1024;
    // As on the thread that opened the table, should the driver open a file of it here.
    const CPLConfigOptionSetter cached("VSI_CACHE", "TRUE", true);
    std::vector<OGRFeatureUniquePtr> rows;
    std::optional<String> unread;
    try {
        // The copy has the fields of the source in their order, so each field goes to its place.
        const std::vector<int> places = copy.GetLayerDefn()->ComputeMapForSetFrom(source.GetLayerDefn(), true);
        const bool asRead = SameLayout(*source.GetLayerDefn(), *copy.GetLayerDefn(), places);
        source.ResetReading();
        // One watch for all the rows: each watch that is the outermost of its thread enters the calls of the run.
        const GdalWatch reading("read", table);
        ObjectId id = 0;
        const auto next = [&] {
            if (!highest)
                return OGRFeatureUniquePtr(source.GetNextFeature());
            // A deleted row is none, without a failure.
            while (++id <= *highest) {
                OGRFeatureUniquePtr row(source.GetFeature(id));
                reading.Check();
                if (row)
                    return row;
            }
            return OGRFeatureUniquePtr();
        };
        for (;;) {
            OGRFeatureUniquePtr row = next();
            reading.Check();
            if (!row)
                break;
            if (asRead) {
                rows.push_back(std::move(row));
            } else {
                OGRFeatureUniquePtr saved(OGRFeature::CreateFeature(copy.GetLayerDefn()));
                saved->SetFrom(row.get(), places.data(), TRUE);
                saved->SetFID(row->GetFID());
                rows.push_back(std::move(saved));
            }
            if (rows.size() == batchRows) {
                queue.TakeReturned();
                if (!queue.Put(std::exchange(rows, {})))
                    return;
            }
        }
    } catch (const Error& error) {
        unread = error.GetMessage().text;
    } catch (const std::exception& error) {
        unread = CauseText(error);
    }
    // The rows read before the one that cannot be read are saved.
    if (!rows.empty() && !queue.Put(std::move(rows)))
        return;
    queue.End(std::move(unread));
}

/// The number of rows copied before the first that could not be read, or the end. The rows are read on a thread of
/// their own while this one writes those read before: the source and the copy are datasets of their own.
int64_t CopyRows(OGRLayer& source, OGRLayer& copy, const String& table, std::optional<ObjectId> highest,
                 const std::function<void(const String&)>& warn, const std::function<void()>& poll) {
    RowQueue queue;
    std::jthread reader(Carried([&] { ReadRows(source, copy, table, highest, queue); }));
    int64_t copied = 0;
    const OgrFeatureWriter writer(copy);
    try {
        const GdalWatch writing("write", table);
        while (std::optional<std::vector<OGRFeatureUniquePtr>> rows = queue.Take()) {
            for (const OGRFeatureUniquePtr& row : *rows) {
                writing.Check(writer.Create(*row));
                if (++copied % c_rowsBetweenPolls == 0)
                    poll();
            }
            queue.Return(std::move(*rows));
        }
    } catch (...) {
        queue.Stop();
        throw;
    }
    if (const std::optional<String>& unread = queue.Unread())
        warn(Format("{} of {} {} saved; the next cannot be read. {}", Counted(copied, "row", "rows"), table,
                    copied == 1 ? "is" : "are", *unread));
    return copied;
}

}  // namespace

void RecoverGdb(const String& damaged, const String& output, const std::function<void(const String&)>& warn,
                const std::function<void()>& poll) {
    // The damaged tables are read a row at a time, each with a seek and a read of its own; through a cache of
    // their blocks the rows come from memory. Only files opened for reading are cached.
    const CPLConfigOptionSetter cached("VSI_CACHE", "TRUE", true);
    const char* const drivers[] = {"OpenFileGDB", nullptr};
    GDALDatasetUniquePtr source(
        GDALDataset::Open(damaged.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!source)
        throw Error(msg::CannotOpen(damaged).With("GDAL finds no .gdb there that it can read."));
    // Where the catalogue cannot be read, the tables are read on until their ends.
    std::vector<GdbItem> items;
    try {
        items = ReadGdbItems(*source);
    } catch (const Error&) {
    }
    GDALDatasetUniquePtr target = CreateGdbDataset(output);
    for (int index = 0; index < source->GetLayerCount(); ++index) {
        OGRLayer* const layer = source->GetLayer(index);
        if (!layer) {
            warn(Format("The table number {} of {} cannot be opened, and is left out.", index + 1, damaged));
            continue;
        }
        const String table = Format("{}/{}", damaged, layer->GetName());
        OGRLayer* copy = nullptr;
        try {
            copy = CopyOfLayout(*target, *layer);
        } catch (const Error& error) {
            warn(Format("{} cannot be opened, and is left out. {}", table, error.GetMessage().text));
            continue;
        }
        const GdbItem* item = FindGdbItem(items, layer->GetName());
        CopyRows(
            *layer, *copy, table,
            item && item->number != 0 ? ReadGdbHighestId(fs::path(damaged) / item->File(".gdbtable")) : std::nullopt,
            warn, poll);
    }
    CloseOgr(target, output);
}

}  // namespace kessaline
