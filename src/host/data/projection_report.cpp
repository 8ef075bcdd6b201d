/*
 * Gathers what a projection did to features and turns it into at most four warnings, one for each
 * kind of change. Saw appends ids under a lock as shapes pass, without sorting or looking for
 * duplicates. Messages leaves that work to the end and does it on a copy. ReportedProjection ties
 * this to a projector's lifetime: Watching attaches a report, and its destructor forms and posts
 * the messages.
 */
#include "host/data/projection_report.h"

#include <algorithm>
#include <ranges>

#include "host/data/messages.h"

namespace kessaline {

namespace {

constexpr size_t c_longestList = 100;
/// Less is what the rounding of a cut's vertices gives.
constexpr double c_reportedCut = 1e-5;

// With 120 ids of which 100 are listed this gives " and 20 more"; with all listed, nothing.
String MoreText(size_t listed, size_t count) {
    return count > listed ? Format(" and {} more", count - listed) : "";
}

/// In the order of their ids, each once, however often the rows were read.
template <class Item, class Key>
void Settle(std::vector<Item>& items, Key key) {
    // The sort has to be stable because unique keeps the first of equal ids: (7, 0.2), (3, 0.1),
    // (7, 0.4) becomes (3, 0.1), (7, 0.2), the share first seen for 7.
    std::ranges::stable_sort(items, {}, key);
    const auto [first, last] = std::ranges::unique(items, {}, key);
    items.erase(first, last);
}

String IdsText(const std::vector<ObjectId>& ids) {
    StringArray texts;
    for (ObjectId oid : ids | std::views::take(c_longestList))
        texts.push_back(std::to_string(oid));
    return Join(texts, ", ") + MoreText(texts.size(), ids.size());
}

}  // namespace

// A mutex cannot be copied, so the new report gets its own and only the source's is held while its
// lists are read.
ProjectionReport::ProjectionReport(const ProjectionReport& other) {
    const std::lock_guard lock(other.m_mutex);
    m_cut = other.m_cut;
    m_repaired = other.m_repaired;
    m_withoutImage = other.m_withoutImage;
    m_anotherWay = other.m_anotherWay;
}

void ProjectionReport::Saw(int64_t id, const ProjectionChange& change) {
    // Shares are fractions, so the limit is 0.001 %. Testing before the lock keeps shapes with
    // nothing to report from waiting on other threads.
    if (change.cutShare <= c_reportedCut && !change.repaired && !change.lostImage && !change.shiftedAnotherWay)
        return;
    const std::lock_guard lock(m_mutex);
    if (change.shiftedAnotherWay && !change.lostImage)
        m_anotherWay.push_back(id);
    // A lost image overrides the other changes, so such a shape is put in this list alone.
    // Otherwise one shape may be in several lists, as when it was both cut and repaired.
    if (change.lostImage)
        m_withoutImage.push_back(id);
    else if (change.cutShare > c_reportedCut)
        m_cut.emplace_back(id, change.cutShare);
    if (change.repaired && !change.lostImage)
        m_repaired.push_back(id);
}

bool ProjectionReport::IsEmpty() const {
    const std::lock_guard lock(m_mutex);
    return m_cut.empty() && m_repaired.empty() && m_withoutImage.empty() && m_anotherWay.empty();
}

std::vector<Message> ProjectionReport::Messages(StringView features, const SpatialReference& target,
                                                bool ofAreas) const {
    // Sorting a copy keeps this method const and lets Saw go on in other threads meanwhile. The
    // copy is a plain ProjectionReport even when this is a ReportedProjection, so its end posts
    // nothing.
    ProjectionReport settled(*this);
    Settle(settled.m_cut, &std::pair<ObjectId, double>::first);
    Settle(settled.m_repaired, std::identity());
    Settle(settled.m_withoutImage, std::identity());
    Settle(settled.m_anotherWay, std::identity());
    // Shapes seen without an id sort first, and each stands for itself.
    const auto unnamed = [](const auto& items, auto id) {
        return static_cast<size_t>(std::ranges::count_if(items, [&](const auto& item) { return id(item) < 0; }));
    };
    // For three shapes, one of them without an id, this gives "2 of the features of roads and 1
    // shapes made of them".
    const auto some = [&](size_t count, size_t withoutId) {
        if (withoutId == 0)
            return Format("{} of the features of {}", count, features);
        if (withoutId == count)
            return Format("{} shapes made of the features of {}", count, features);
        return Format("{} of the features of {} and {} shapes made of them", count - withoutId, features, withoutId);
    };
    const auto idsText = [&](const std::vector<ObjectId>& ids) {
        std::vector<ObjectId> named;
        std::ranges::copy_if(ids, std::back_inserter(named), [](ObjectId id) { return id >= 0; });
        return named.empty() ? String("none named") : IdsText(named);
    };

    std::vector<Message> messages;
    if (!settled.m_cut.empty()) {
        const size_t withoutId = unnamed(settled.m_cut, [](const auto& item) { return item.first; });
        StringArray items;
        double most = 0;
        for (const auto& [oid, share] : settled.m_cut) {
            // Shapes without an id add only to the largest share; the list is for those that can
            // be named.
            if (oid < 0)
                most = std::max(most, share);
            else if (items.size() < c_longestList)
                items.push_back(Format("{} ({:.3g} %)", oid, 100 * share));
        }
        // Only named features count here, or the "more" would include shapes that the next part
        // counts again.
        const size_t named = settled.m_cut.size() - withoutId;
        String listed = Join(items, ", ") + MoreText(items.size(), named);
        // Gives, for instance, "5 (0.12 %), 9 (3 %); 2 without one, up to 4 % each".
        if (withoutId > 0)
            listed += Format("{}{} without one, up to {:.3g} % each", items.empty() ? "" : "; ", withoutId, 100 * most);
        messages.push_back(msg::FeaturesCutAtReach(some(settled.m_cut.size(), withoutId), target.Name(),
                                                   ofAreas ? "area" : "length", listed));
    }
    if (!settled.m_repaired.empty())
        messages.push_back(msg::FeaturesFoldedByProjection(
            some(settled.m_repaired.size(), unnamed(settled.m_repaired, std::identity())),
            idsText(settled.m_repaired)));
    if (!settled.m_anotherWay.empty())
        messages.push_back(msg::FeaturesShiftedAnotherWay(
            some(settled.m_anotherWay.size(), unnamed(settled.m_anotherWay, std::identity())),
            idsText(settled.m_anotherWay)));
    if (!settled.m_withoutImage.empty())
        messages.push_back(msg::FeaturesWithoutImage(
            some(settled.m_withoutImage.size(), unnamed(settled.m_withoutImage, std::identity())), target.Name(),
            idsText(settled.m_withoutImage)));
    return messages;
}

// The notices are fetched here and not in the destructor, which may run on another thread.
ReportedProjection::ReportedProjection(String features, const SpatialReference& target, bool ofAreas)
    : m_notices(ReadNotices::Current()), m_features(std::move(features)), m_target(target), m_ofAreas(ofAreas) {}

ReportedProjection::~ReportedProjection() {
    if (!m_notices || IsEmpty())
        return;
    // An exception that left a destructor would end the program, so those from posting are caught
    // too.
    try {
        for (const Message& message : Messages(m_features, m_target, m_ofAreas))
            m_notices->Post(message);
    } catch (...) {
        // A report that cannot be formed for want of memory is not said.
    }
}

Projector ReportedProjection::Watching(const Projector& projector, String features, const SpatialReference& target,
                                       bool ofAreas) {
    // An identity projector changes no shape, so a report on it would stay empty.
    if (projector.IsIdentity())
        return projector;
    return projector.Watched(std::make_shared<ReportedProjection>(std::move(features), target, ofAreas));
}

}  // namespace kessaline
