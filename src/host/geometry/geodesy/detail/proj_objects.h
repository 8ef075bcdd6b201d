#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "host/geometry/coordinate_library.h"
#include "platform/string.h"

namespace kessaline {

struct ProjDeleter {
    void operator()(PJ* object) const { Proj().destroy(object); }
    void operator()(PJ_CONTEXT* context) const { Proj().contextDestroy(context); }
    void operator()(PJ_OBJ_LIST* list) const { Proj().listDestroy(list); }
    void operator()(PJ_OPERATION_FACTORY_CONTEXT* factory) const { Proj().operationFactoryContextDestroy(factory); }
};

using ProjObject = std::unique_ptr<PJ, ProjDeleter>;
using ProjContext = std::unique_ptr<PJ_CONTEXT, ProjDeleter>;

/// A context that prints nothing and never uses the network.
ProjContext MakeProjContext();

/// The context of the calling thread, made at its first call, which every object that the thread makes to run
/// shares: a context may be used by one thread at a time, and each costs PROJ's setting up. It lasts as long as the
/// thread or any object made in it.
std::shared_ptr<PJ_CONTEXT> ThisThreadProjContext();

/// A PROJ object made in the context of its thread (`ThisThreadProjContext`), which only that thread may run. It may
/// be let go on any thread: since the thread that made it may be using its context at that moment, it is first moved
/// into a context of the thread that lets it go.
class ThreadProjObject {
public:
    ThreadProjObject() = default;
    ThreadProjObject(ThreadProjObject&&) noexcept = default;
    ThreadProjObject& operator=(ThreadProjObject&&) = delete;
    ~ThreadProjObject();

    /// The context to make it in: that of the calling thread.
    PJ_CONTEXT* Context();
    /// Takes over an object made in `Context()`, which may be null.
    void Reset(PJ* object);

    PJ* get() const { return m_object.get(); }
    explicit operator bool() const { return m_object != nullptr; }

private:
    std::shared_ptr<PJ_CONTEXT> m_context;
    ProjObject m_object;
};

/// Access to the one context that reads PROJ's database, which is too costly to open on every thread. Objects made
/// in it may only be touched while one of these lives. They nest.
class ProjDatabase {
public:
    ProjDatabase();

    operator PJ_CONTEXT*() const { return m_context; }

    /// Takes over a list, which may be null.
    std::vector<ProjObject> Members(PJ_OBJ_LIST* list) const;
    /// The objects that have exactly this name or alias, apart from case and punctuation; current ones first.
    std::vector<ProjObject> FindByName(StringView name, PJ_TYPE type) const;
    /// The names, each with its authority and code in brackets, of at most `most` current objects whose names hold
    /// the words of `name`, shortest first: what a user who wrote `name` may have meant.
    StringArray NamesLike(StringView name, PJ_TYPE type, size_t most) const;
    /// The operations that lead from one system to another, best first, whether or not their grids are installed.
    /// The area of interest is west, south, east and north in degrees, or empty. `direct` looks for none that pass
    /// through a third system, as between two systems of one datum, which is many times quicker. `installedGrids`
    /// passes over those that need a grid that is not installed, and so finds the ways through a third system that
    /// PROJ otherwise takes only where no direct one exists.
    std::vector<ProjObject> Operations(const PJ* from, const PJ* to, std::span<const double> area = {},
                                       bool direct = false, bool installedGrids = false) const;
    /// Empty when the operation has no form that PROJ can run.
    String PipelineText(const PJ* operation) const;

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    PJ_CONTEXT* m_context;
};

/// Throws `std::bad_alloc` where the last failure that PROJ told of on this thread was a want of memory, which it
/// answers as it does a text that it cannot read: with no object.
void ThrowWhereProjLackedMemory();

String NameOf(const PJ* object);
std::optional<int> EpsgCodeOf(const PJ* object);

}  // namespace kessaline
