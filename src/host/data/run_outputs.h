#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/string.h"

namespace kessaline {

class Table;

/// The new datasets and files that a run has published, so that a run which fails once some of its outputs are in
/// place, as when a later one is refused because another run took its name meanwhile, takes them back: a run's
/// outputs appear all of them or none. One lives for each run, on the thread that runs it, and what is published on
/// that thread is noted in the newest: the tables and feature classes that a run's `TableOutput`s make, and new
/// rasters, packages and drawings. What replaced a dataset of the same name cannot be taken back, and is not noted.
class RunOutputs {
public:
    /// Of a run that another run makes as one of its steps (see `RunAsStep`), whose outputs are its caller's once it
    /// succeeds; else of a run of its own.
    RunOutputs();
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;
    /// Unless kept, takes back what the run published, the last first. What cannot be taken back stays.
    ~RunOutputs();

    /// The run succeeded: what it published stays, or becomes its caller's.
    void Keep();

    /// Notes a dataset that the current run published where nothing had its name; `DeleteDataset` takes it back.
    /// `holds` is let go of only after that, or when the run is kept: the claim on a container that goes again when
    /// it is left empty, say.
    static void Published(String path, std::shared_ptr<const void> holds = {});
    /// Notes a file or folder that the current run published where nothing had its name. It is taken back only while
    /// it is still the one that was published.
    static void PublishedFile(const std::filesystem::path& path);
    /// Notes what else the current run added to a store where nothing had its name, such as a domain, with how to
    /// take it back.
    static void Added(std::function<void()> takeBack);

private:
    struct Output {
        std::function<void()> takeBack;
        std::shared_ptr<const void> holds;
    };
    static void Note(Output output);

    std::vector<Output> m_published;
    RunOutputs* m_before;
    bool m_ofCaller, m_kept = false;
};

/// How the run on this thread puts in place an output that is published in files, such as a raster: it may hold it
/// back, to take effect with its other outputs, wholly or not at all. One lives for each run, on the thread that runs
/// it.
class RunPublishing {
public:
    /// `hold(path, publish)` does `publish`, which puts the output at `path` in place or else hands it to a change of
    /// its folder that is open on this thread (`FileStage::JoinOpenChanges`), and tells whether it waits in such a
    /// change for the run's other outputs.
    using Hold = std::function<bool(StringView path, const std::function<void()>& publish)>;
    /// `waits(path)` tells whether an output at `path` that is published on this thread is one of the run's that
    /// waits until it is done, and `whenDone(path, publish)` keeps `publish` until then.
    using Waits = std::function<bool(StringView path)>;
    using WhenDone = std::function<void(StringView path, std::function<void()> publish)>;
    /// `incoming(path, name)` tells where a file that is to be `name` in the store of the output at `path` goes, to
    /// take its place with the change of that store that the run's outputs there join.
    using Incoming = std::function<std::optional<std::filesystem::path>(StringView path, StringView name)>;
    /// `beforeEditing(table)` comes before an edit of `table` begins, so that in a store whose transaction holds an
    /// edit from its first change on the run's change there can begin first, for the edit to join.
    using BeforeEdit = std::function<void(const Table& table)>;
    RunPublishing(Hold hold, Waits waits, WhenDone whenDone, Incoming incoming, BeforeEdit beforeEditing);
    RunPublishing(const RunPublishing&) = delete;
    RunPublishing& operator=(const RunPublishing&) = delete;
    ~RunPublishing();

    /// Hands the output at `path` to the run on this thread, where there is one; else does `publish` at once. True
    /// where it waits for the run's other outputs, and is not yet in place.
    static bool Publish(StringView path, const std::function<void()>& publish);
    /// Whether the run on this thread takes the output at `path` to put in place once it is done
    /// (`PublishWhenDone`): one of its outputs, on its own thread.
    static bool WaitsForRun(StringView path);
    /// Hands `publish`, which owns what it puts in place, to the run on this thread, which does it once its work is
    /// done, as a commit of the output's store that its other outputs there join, however many and in whatever
    /// order they are finished. Where `WaitsForRun` is false, does it at once.
    static void PublishWhenDone(StringView path, std::function<void()> publish);
    /// Where a file that is to be `name` in the store of the output at `path` goes, to take its place with the change
    /// of that store that the run's outputs there join, as a raster in a .gdb does with the catalogue's; none where
    /// no such change is open, or the store publishes no files of its own.
    static std::optional<std::filesystem::path> IncomingOfRun(StringView path, StringView name);
    /// The run on this thread, by which what its waiting outputs share is known; null outside a run.
    static const void* Current();
    /// An edit of `table` begins on this thread, by whatever code: the run there, where there is one, has its change
    /// of a database begin first, which the edit then joins and which takes effect once the run is done.
    static void BeforeEditing(const Table& table);

private:
    Hold m_hold;
    Waits m_waits;
    WhenDone m_whenDone;
    Incoming m_incoming;
    BeforeEdit m_beforeEditing;
    RunPublishing* m_before;
};

/// While it lives, what is published on this thread is none of the run's outputs: a dataset that a step moves to
/// another name, which is whole where it was before, or nowhere.
class NotRunOutputs {
public:
    NotRunOutputs();
    NotRunOutputs(const NotRunOutputs&) = delete;
    NotRunOutputs& operator=(const NotRunOutputs&) = delete;
    ~NotRunOutputs();

private:
    bool m_before;
};

/// While it lives, a run that begins on this thread is a step of the run that began it, whose outputs are that run's.
class RunAsStep {
public:
    RunAsStep();
    RunAsStep(const RunAsStep&) = delete;
    RunAsStep& operator=(const RunAsStep&) = delete;
    ~RunAsStep();

private:
    bool m_before;
};

}  // namespace kessaline
