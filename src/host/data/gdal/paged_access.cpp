/*
 * Registers a set of callbacks with GDAL under a path prefix, so that files opened through it are
 * served by a `Stream` on the heap. `Open` makes that stream and hands it out as the opaque
 * handle, the other file callbacks turn the handle back into it, and `Close` destroys it. Reads
 * and writes share one position, which moves only when the transfer succeeds. Exceptions from
 * opening, transferring, flushing and resizing become GDAL errors and failure results.
 */
#include "host/data/gdal/paged_access.h"

#include <cstring>

#include <cpl_error.h>
#include <cpl_vsi.h>

#include "host/data/files/paged_file.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

// `position` may lie beyond the end of the file: a read there yields nothing, a write first
// extends the file. `atEnd` is set by a read that falls short, not by one that ends exactly at the
// end, and a seek clears it.
struct Stream {
    PagedFile file;
    uint64_t position = 0;
    bool atEnd = false;
};

Stream& StreamOf(void* handle) {
    return *static_cast<Stream*>(handle);
}

/// No exception may pass through GDAL. Returns 0 for success, as its callbacks do.
template <class Work>
int Reporting(Work&& work) noexcept {
    // Work must throw only what derives from `std::exception`: anything else would meet `noexcept`
    // and end the program.
    try {
        work();
        return 0;
    } catch (const std::exception& error) {
        CPLError(CE_Failure, CPLE_FileIO, "%s", CauseText(error).c_str());
        return -1;
    }
}

void* Open(void*, const char* path, const char* access) {
    // GDAL 3.6 loses a row that has grown when it moves it into a hole from the table's list of free space. Without
    // such a list it always appends.
    const bool creates = access[0] == 'w';
    if (StringView(path).ends_with(".freelist") || access[0] == 'a' || (!creates && !IsRegularFile(path)))
        return nullptr;
    // Stays null if the work below throws, so GDAL sees a failed open.
    Stream* stream = nullptr;
    Reporting([&] {
        if (creates)
            RemoveFile(path);
        stream = new Stream{{path, creates                    ? File::Mode::Create
                                   : std::strchr(access, '+') ? File::Mode::Update
                                                              : File::Mode::Read}};
    });
    return stream;
}

int Seek(void* handle, vsi_l_offset offset, int from) {
    Stream& stream = StreamOf(handle);
    stream.position = offset + (from == SEEK_SET ? 0 : from == SEEK_CUR ? stream.position : stream.file.Size());
    stream.atEnd = false;
    return 0;
}

size_t Read(void* handle, void* target, size_t size, size_t count) {
    Stream& stream = StreamOf(handle);
    // The inner minimum keeps the unsigned subtraction from wrapping when the position is past the
    // end. With 100 bytes, position 90 and 5 items of 4 bytes, `length` is 10, `atEnd` becomes
    // true and 2 whole items are returned, while the position moves to 100.
    const size_t length = std::min(size * count, stream.file.Size() - std::min(stream.position, stream.file.Size()));
    stream.atEnd = length < size * count;
    if (length == 0 ||
        Reporting([&] { std::memcpy(target, stream.file.Read(stream.position, length).data(), length); }))
        return 0;
    stream.position += length;
    return stream.atEnd ? length / size : count;
}

size_t Write(void* handle, const void* source, size_t size, size_t count) {
    Stream& stream = StreamOf(handle);
    const int status = Reporting([&] {
        // Closes the gap that a seek past the end leaves, so that the write starts within the file
        // or right at its end.
        if (stream.position > stream.file.Size())
            stream.file.Resize(stream.position);
        stream.file.Write(stream.position, {static_cast<const char*>(source), size * count});
        stream.position += size * count;
    });
    return status == 0 ? count : 0;
}

int Flush(void* handle) {
    return Reporting([&] { StreamOf(handle).file.Flush(); });
}

int Close(void* handle) {
    // Takes ownership back from GDAL; the flush runs before the stream is destroyed, so its
    // failure still reaches the caller.
    const std::unique_ptr<Stream> stream(&StreamOf(handle));
    return Flush(stream.get());
}

}  // namespace

void InstallPagedAccess() {
    VSIFilesystemPluginCallbacksStruct* const calls = VSIAllocFilesystemPluginCallbacksStruct();
    // Paths arrive without the prefix, so this and the next four calls go to GDAL's ordinary file
    // handling rather than back here.
    calls->stat = [](void*, const char* path, VSIStatBufL* status, int flags) {
        return VSIStatExL(path, status, flags);
    };
    calls->unlink = [](void*, const char* path) { return VSIUnlink(path); };
    calls->rename = [](void*, const char* from, const char* to) { return VSIRename(from, to); };
    calls->mkdir = [](void*, const char* path, long mode) { return VSIMkdir(path, mode); };
    calls->read_dir = [](void*, const char* path, int most) { return VSIReadDirEx(path, most); };
    calls->open = Open;
    calls->tell = [](void* handle) -> vsi_l_offset { return StreamOf(handle).position; };
    calls->seek = Seek;
    calls->read = Read;
    calls->eof = [](void* handle) -> int { return StreamOf(handle).atEnd; };
    calls->write = Write;
    calls->flush = Flush;
    // The position is left alone, even if it now lies past the end.
    calls->truncate = [](void* handle, vsi_l_offset size) {
        return Reporting([&] { StreamOf(handle).file.Resize(size); });
    };
    calls->close = Close;
    VSIInstallPluginHandler(c_pagedAccessPrefix, calls);
    // GDAL keeps its own copy of the callbacks, so the struct can go once they are installed.
    VSIFreeFilesystemPluginCallbacksStruct(calls);
}

}  // namespace kessaline
