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
