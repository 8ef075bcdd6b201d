#include "host/geometry/geodesy/detail/proj_objects.h"

#include <algorithm>

namespace kessaline {

ProjContext MakeProjContext() {
    ProjContext context(proj_context_create());
    proj_log_func(context.get(), nullptr, [](void*, int, const char*) {});
    proj_context_set_enable_network(context.get(), false);
    return context;
}

ProjDatabase::ProjDatabase() {
    static std::recursive_mutex mutex;
    // Never destroyed, since the coordinate systems made in it last as long as the process.
    static PJ_CONTEXT* const context = MakeProjContext().release();
    m_lock = std::unique_lock(mutex);
    m_context = context;
}

std::vector<ProjObject> ProjDatabase::Members(PJ_OBJ_LIST* list) const {
    const std::unique_ptr<PJ_OBJ_LIST, ProjDeleter> owner(list);
    std::vector<ProjObject> members;
    for (int i = 0; list && i < proj_list_get_count(list); ++i) {
        if (PJ* member = proj_list_get(m_context, list, i))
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
            proj_create_from_name(m_context, nullptr, String(name).c_str(), &type, 1, approximate, 0, nullptr));
    };
    std::vector<ProjObject> found = search(false);
    if (found.empty()) {
        found = search(true);
        std::erase_if(found, [&](const ProjObject& object) { return letters(NameOf(object.get())) != letters(name); });
    }
    std::ranges::stable_sort(found, {}, [](const ProjObject& object) {
        return std::tuple(proj_is_deprecated(object.get()), !EpsgCodeOf(object.get()),
                          proj_get_type(object.get()) == PJ_TYPE_GEOCENTRIC_CRS,
                          proj_get_type(object.get()) == PJ_TYPE_GEOGRAPHIC_3D_CRS);
    });
    return found;
}

std::vector<ProjObject> ProjDatabase::Operations(const PJ* from, const PJ* to, std::span<const double> area,
                                                 bool direct) const {
    const std::unique_ptr<PJ_OPERATION_FACTORY_CONTEXT, ProjDeleter> owner(
        proj_create_operation_factory_context(m_context, nullptr));
    auto* factory = owner.get();
    proj_operation_factory_context_set_spatial_criterion(m_context, factory,
                                                         PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
    proj_operation_factory_context_set_grid_availability_use(m_context, factory, PROJ_GRID_AVAILABILITY_IGNORED);
    if (direct)
        proj_operation_factory_context_set_allow_use_intermediate_crs(m_context, factory,
                                                                      PROJ_INTERMEDIATE_CRS_USE_NEVER);
    if (!area.empty())
        proj_operation_factory_context_set_area_of_interest(m_context, factory, area[0], area[1], area[2], area[3]);
    return Members(proj_create_operations(m_context, from, to, factory));
}

String ProjDatabase::PipelineText(const PJ* operation) const {
    const char* text = proj_as_proj_string(m_context, operation, PJ_PROJ_5, nullptr);
    return text ? text : "";
}

String NameOf(const PJ* object) {
    const char* name = proj_get_name(object);
    return name ? name : "";
}

std::optional<int> EpsgCodeOf(const PJ* object) {
    const char* authority = proj_get_id_auth_name(object, 0);
    if (!authority || !EqualsNoCase(authority, "EPSG"))
        return std::nullopt;
    return ParseInteger(proj_get_id_code(object, 0));
}

}  // namespace kessaline
