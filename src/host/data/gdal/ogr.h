#pragma once

#include <filesystem>

#include <ogrsf_frmts.h>

#include "platform/error.h"
#include "platform/parallel.h"

/// Calling GDAL: its failures become ours, and nothing that it says reaches the terminal.
namespace kessaline {

/// Before any other call.
void StartGdal();

/// How many failures GDAL has reported on threads of its own so far, such as those on which it compresses the blocks
/// of a file as they are written: a thread on which no watch ever lived is taken for one of its. No watch sees them
/// as they come, so a call that sets such threads to work keeps this count to give `GdalWatch::CheckOwnThreads`.
/// What GDAL warns of on such a thread goes to the run as a warning, once (`ReadNotices`).
uint64_t GdalThreadFailures();

/// The poll of the tool call for which GDAL works on this thread: the thread's `CallPoll`, or, on a thread of GDAL's
/// own, that of the one call within GDAL now (none where several are).
std::shared_ptr<const Poll> GdalCallPoll();

/// Whether the format library's words tell of cells that it cannot decode as they are stored, as those of a block of a
/// compressed file that is damaged.
bool TellsOfUndecodableCells(StringView cause);

/// Watches the calls to GDAL that this thread makes while it lives.
class GdalWatch {
public:
    /// A failure will read "Cannot <action> <path>: <cause>. <next>", where `next` says what to do about it. The texts
    /// must outlive the watch.
    GdalWatch(StringView action, StringView path, StringView next = {});
    /// What a failure says in words of the caller's own, made of the action, the path and GDAL's text, which then
    /// reaches no user. For the calls of a raster's store, which decode its cells.
    using Explain = Message (*)(StringView action, StringView path, StringView cause);
    GdalWatch(StringView action, StringView path, Explain explain);
    /// What a file that GDAL decodes in memory holds, such as a tile of a cache, named as the user knows it.
    struct CellsOf {
        StringView shown;
    };
    /// For calls that decode, at `path`, the cells of what `cells` names: a failure names that in place of the path,
    /// and what they warn of a block that decodes damaged goes to the run as for a raster's store.
    GdalWatch(StringView action, StringView path, StringView next, CellsOf cells);
    ~GdalWatch();
    GdalWatch(const GdalWatch&) = delete;
    GdalWatch& operator=(const GdalWatch&) = delete;

    /// What the watched calls work on, as the user knows it.
    StringView Path() const { return m_shown; }
    /// What the outermost watch on this thread works on, as the dataset that a tool opens, whatever the library then
    /// reaches from within it; empty outside any watch.
    static StringView OutermostPath();
    /// Whether the calls decode the cells of a raster: what they warn of a block that they decoded damaged goes to the
    /// run as a warning that names `Path`, once, on any thread of ours.
    bool DecodesCells() const { return m_explain != nullptr || m_decodes; }

    /// Where GDAL failed only to know a coordinate system that `Path` names, by code or by address, says so to the run,
    /// for its `contents` ("shapes", "cells") are read without one, and forgets the failure; whether it did.
    bool SayUnknownSystem(StringView contents = "shapes") const;
    /// Throws when `succeeded` is false or GDAL has reported a failure; some it reports without returning them.
    void Check(bool succeeded = true) const;
    /// Throws what GDAL reported, or that the call failed.
    [[noreturn]] void Fail() const;
    /// Throws, as `Check` does, where GDAL reported a failure on threads of its own since `GdalThreadFailures` gave
    /// `count`: with the cause that this thread saw, else the first of those.
    void CheckOwnThreads(uint64_t count) const;
    void Check(OGRErr status) const { Check(status == OGRERR_NONE); }
    /// For calls that may report failures of attempts which did not matter.
    template <class Pointer>
    Pointer Require(Pointer result) const {
        if (!result)
            Fail();
        Forget();
        return result;
    }

private:
    static void Forget();

    StringView m_action, m_path, m_next;
    StringView m_shown = m_path;
    bool m_decodes = false;
    /// `GdalThreadFailures` as the watch began: a call that fails without a cause on this thread takes the first of
    /// those that GDAL's own threads reported since.
    uint64_t m_ownThreads = 0;
    /// `gpkg::DamageFoundOnThisThread` as the watch began.
    uint64_t m_damageFound = 0;
    Explain m_explain = nullptr;
    /// The watch that was the thread's before this one.
    const GdalWatch* m_outer = nullptr;
};

/// The driver that writes vector datasets with this extension.
GDALDriver& DriverFor(StringView extension);

enum class OgrAccess { Read, Update };
/// What becomes of a failure that the driver reports as it opens a dataset that it hands back all the same.
enum class OpenFailures {
    /// The open fails: the driver has read less than the dataset holds.
    Refuse,
    /// The caller reads what the driver complained of itself, and says what is damaged.
    LeftToCaller,
};
/// With only `driver`, if one is given.
GDALDatasetUniquePtr OpenOgr(const String& path, OgrAccess access, GDALDriver* driver = nullptr,
                             OpenFailures failures = OpenFailures::Refuse);
/// Writes out what is pending, and throws if that fails.
/// Of a .vrt, the sources that it names beyond this machine's files: one in a database, which it would open with a
/// connection of its own, is refused; one on a server is said, once a server, since the user named only the file.
/// Nothing of any other file.
void CheckSourcesThatAFileNames(const String& path);
void CloseOgr(GDALDatasetUniquePtr& dataset, StringView path);

/// Writes new features to a layer as `OGRLayer::CreateFeature` does. `CreateFeature` asks the layer, before every
/// feature, whether it takes curves and M; a layer that takes both is asked once, and has the features as they are.
class OgrFeatureWriter {
public:
    OgrFeatureWriter() = default;
    explicit OgrFeatureWriter(OGRLayer& layer);

    /// Under the feature's id, or a new one where that is `OGRNullFID`.
    OGRErr Create(OGRFeature& feature) const;

private:
    OGRLayer* m_layer = nullptr;
    bool m_takesEveryShape = false;
};

/// For the commands that drivers offer only as statements.
void RunOgrCommand(GDALDataset& dataset, const String& command, const GdalWatch& watch);

}  // namespace kessaline
