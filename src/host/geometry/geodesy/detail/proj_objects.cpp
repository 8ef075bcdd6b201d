#include "host/geometry/geodesy/detail/proj_objects.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "host/geometry/projection.h"

namespace kessaline {
namespace {

/// What PROJ said last on this thread of a failure, which is all that tells a want of memory inside it from a text
/// that it does not know.
thread_local char t_said[256] = "";

}  // namespace

void ThrowWhereProjLackedMemory() {
    const StringView said(t_said);
    // The database of systems, which is there, could not be opened for want of the memory to map it.
    const bool noDatabase = ContainsNoCase(said, "no database context") || ContainsNoCase(said, "proj.db");
    const bool lacked = said.find("bad_alloc") != StringView::npos || ContainsNoCase(said, "out of memory") ||
                        ContainsNoCase(said, "cannot allocate memory") || ContainsNoCase(said, "not enough memory") ||
                        (noDatabase && !FindProjResource("proj.db").empty());
    t_said[0] = 0;
    if (lacked)
        throw std::bad_alloc();
}

ProjContext MakeProjContext() {
    ProjContext context(Proj().contextCreate());
    t_said[0] = 0;
    if (!context)
        throw std::bad_alloc();
    Proj().logFunc(context.get(), nullptr, [](void*, int level, const char* said) {
        if (level == PJ_LOG_ERROR && said)
            std::snprintf(t_said, sizeof t_said, "%s", said);
    });
    Proj().contextSetEnableNetwork(context.get(), false);
    return context;
}

namespace {

/// The context of this thread while it lives, which a thread variable that needs no destructor keeps, so that it can
/// be asked for as the thread's other variables are destroyed.
thread_local PJ_CONTEXT* t_context = nullptr;
/// Whether this thread's variables have been destroyed, as the thread ends.
thread_local bool t_ended = false;

struct ThreadContext {
    ~ThreadContext() {
        t_context = nullptr;
        t_ended = true;
    }
    std::shared_ptr<PJ_CONTEXT> context;
};

}  // namespace

std::shared_ptr<PJ_CONTEXT> ThisThreadProjContext() {
    // An object made as the thread ends has a context of its own.
    if (t_ended)
        return {MakeProjContext().release(), ProjDeleter()};
    thread_local ThreadContext held;
    if (!held.context) {
        held.context = std::shared_ptr<PJ_CONTEXT>(MakeProjContext().release(), ProjDeleter());
        t_context = held.context.get();
    }
    return held.context;
}

PJ_CONTEXT* ThreadProjObject::Context() {
    if (!m_context)
        m_context = ThisThreadProjContext();
    return m_context.get();
}

void ThreadProjObject::Reset(PJ* object) {
    m_object.reset(object);
}

ThreadProjObject::~ThreadProjObject() {
    if (!m_object || m_context.get() == t_context)
        return;
    // Letting it go touches its context, which its own thread may be using.
    std::shared_ptr<PJ_CONTEXT> here;
    try {
        here = ThisThreadProjContext();
    } catch (const std::bad_alloc&) {
        // No worse than letting it go where it was made.
        return;
    }
    Proj().assignContext(m_object.get(), here.get());
    m_object.reset();
}

ProjDatabase::ProjDatabase() {
    static std::recursive_mutex mutex;
    // Never destroyed, since the coordinate systems made in it last as long as the process.
    static PJ_CONTEXT* const context = MakeProjContext().release();
    m_lock = std::unique_lock(mutex);
    m_context = context;
    t_said[0] = 0;
}

std::vector<ProjObject> ProjDatabase::Members(PJ_OBJ_LIST* list) const {
    const std::unique_ptr<PJ_OBJ_LIST, ProjDeleter> owner(list);
    std::vector<ProjObject> members;
    for (int i = 0; list && i < Proj().listGetCount(list); ++i) {
        if (PJ* member = Proj().listGet(m_context, list, i))
            members.emplace_back(member);
    }
    return members;
}

std::vector<ProjObject> ProjDatabase::FindByName(StringView name, PJ_TYPE type) const {
    const auto letters = [](StringView text) {
        String key = ToLower(text);
        std::erase_if(key, [](char c) { return StringView(" _-/().,&").find(c) != StringView::npos; });
        return key;
    };
    const auto search = [&](bool approximate) {
        return Members(
            Proj().createFromName(m_context, nullptr, String(name).c_str(), &type, 1, approximate, 0, nullptr));
    };
    std::vector<ProjObject> found = search(false);
    if (found.empty()) {
        found = search(true);
        std::erase_if(found, [&](const ProjObject& object) { return letters(NameOf(object.get())) != letters(name); });
    }
    std::ranges::stable_sort(found, {}, [](const ProjObject& object) {
        return std::tuple(Proj().isDeprecated(object.get()), !EpsgCodeOf(object.get()),
                          Proj().getType(object.get()) == PJ_TYPE_GEOCENTRIC_CRS,
                          Proj().getType(object.get()) == PJ_TYPE_GEOGRAPHIC_3D_CRS);
    });
    return found;
}

StringArray ProjDatabase::NamesLike(StringView name, PJ_TYPE type, size_t most) const {
    constexpr int c_candidates = 200;
    std::vector<ProjObject> found =
        Members(Proj().createFromName(m_context, nullptr, String(name).c_str(), &type, 1, true, c_candidates, nullptr));
    std::erase_if(found, [](const ProjObject& object) { return Proj().isDeprecated(object.get()); });
    std::ranges::stable_sort(found, {}, [](const ProjObject& object) { return NameOf(object.get()).size(); });
    StringArray names;
    for (const ProjObject& object : found) {
        const char* authority = Proj().getIdAuthName(object.get(), 0);
        const char* code = Proj().getIdCode(object.get(), 0);
        // The systems of other planets are no slip of the finger.
        if (authority && StringView(authority).starts_with("IAU"))
            continue;
        String named = NameOf(object.get());
        if (authority && code)
            named += Format(" ({}:{})", authority, code);
        if (names.size() < most && !FindNoCase(names, named))
            names.push_back(std::move(named));
    }
    return names;
}

std::vector<ProjObject> ProjDatabase::Operations(const PJ* from, const PJ* to, std::span<const double> area,
                                                 bool direct, bool installedGrids) const {
    const std::unique_ptr<PJ_OPERATION_FACTORY_CONTEXT, ProjDeleter> owner(
        Proj().createOperationFactoryContext(m_context, nullptr));
    auto* factory = owner.get();
    Proj().operationFactoryContextSetSpatialCriterion(m_context, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
    Proj().operationFactoryContextSetGridAvailabilityUse(
        m_context, factory,
        installedGrids ? PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID : PROJ_GRID_AVAILABILITY_IGNORED);
    if (direct)
        Proj().operationFactoryContextSetAllowUseIntermediateCrs(m_context, factory, PROJ_INTERMEDIATE_CRS_USE_NEVER);
    if (!area.empty())
        Proj().operationFactoryContextSetAreaOfInterest(m_context, factory, area[0], area[1], area[2], area[3]);
    return Members(Proj().createOperations(m_context, from, to, factory));
}

String ProjDatabase::PipelineText(const PJ* operation) const {
    const char* text = Proj().asProjString(m_context, operation, PJ_PROJ_5, nullptr);
    return text ? text : "";
}

String NameOf(const PJ* object) {
    const char* name = Proj().getName(object);
    return name ? name : "";
}

std::optional<int> EpsgCodeOf(const PJ* object) {
    const char* authority = Proj().getIdAuthName(object, 0);
    if (!authority || !EqualsNoCase(authority, "EPSG"))
        return std::nullopt;
    return ParseInteger(Proj().getIdCode(object, 0));
}

}  // namespace kessaline
