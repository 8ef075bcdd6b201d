/*
 * Turns the match groups in m_groups into three results: a table of feature pairs with a
 * confidence, a feature output of the changes between update and base, and attribute values
 * carried from source to target. Groups hold signed line ids, so each writer first maps them to
 * features through the networks m_source and m_target, which stand for update and base when
 * changes are written. The groups and both networks must be filled beforehand, as the code here
 * only reads them. The change writer sorts feature pairs group by group first, and decides on its
 * rows only once all groups are seen.
 */
#include "engines/conflation/match_engine.h"
#include "engines/conflation/messages.h"
#include "host/geometry/densify.h"

namespace kessaline::conflation {
namespace {

// The enumerators are positions handed to ExtraPosition, so their order must stay that of the list
// in MatchTableFields.
enum MatchField { c_sourceFid, c_targetFid, c_group, c_counts, c_confidence };
// Same order as in ChangeFields. The last two positions exist only when that list was built with
// lengths.
enum ChangeField { c_updateFid, c_baseFid, c_changeType, c_lengthShare, c_lengthOutside };

/// The vertices of the lines one after the other, a vertex that a line shares with the one before it once.
std::vector<WKSPoint> JoinPath(const FeatureNetwork& network, std::span<const int64_t> ids) {
    // Lines A-B-C and C-D give A, B, C, D. Lines that do not meet are still put in one path, so
    // the gap between them becomes a segment of it and counts in its length.
    std::vector<WKSPoint> path;
    for (const int64_t id : ids) {
        const std::vector<WKSPoint> points = network.GetMemberPoints(id);
        // Only an exactly equal vertex is dropped, and only the first of the following line; a
        // line without points adds nothing.
        auto from = points.begin();
        if (!path.empty() && from != points.end() && *from == path.back())
            ++from;
        path.insert(path.end(), from, points.end());
    }
    return path;
}

/// The share of `line` that lies farther than `distance` from `other`, and its length; none when no part of it
/// lies within.
std::optional<std::pair<double, double>> OutsideOf(std::span<const WKSPoint> line, std::span<const WKSPoint> other,
                                                   double distance) {
    const double length = FeatureRecord({line.begin(), line.end()}).length;
    const double within = LengthWithinDistance(line, other, distance);
    // The zero length test also keeps the division below from dividing by zero. For a line of
    // length 10 with 8 within the distance the result is a share of 0.2 and a length of 2.
    if (within <= 0 || length == 0)
        return std::nullopt;
    return std::pair{1 - within / length, length - within};
}

/// The shapes of the features of `source` that have one, in `reference`, by object id.
std::unordered_map<ObjectId, Geometry> ReadShapes(Execution& run, const FeatureSource& source,
                                                  const SpatialReference& reference) {
    std::unordered_map<ObjectId, Geometry> shapes;
    for (Row& feature : run.Read(source.OnlyShapes().Usable(), reference)) {
        // Features with an empty shape get no entry, so a failed lookup through Find later means
        // "no shape".
        if (!feature.shape.IsEmpty())
            shapes.emplace(feature.oid, std::move(feature.shape));
    }
    return shapes;
}

/// The features of the lines, each once, in the order of their first line.
std::vector<ObjectId> FeaturesOf(const FeatureNetwork& network, std::span<const int64_t> lines) {
    std::vector<ObjectId> features;
    for (const int64_t line : lines) {
        // Group ids may be negative, while the lookup by line takes the positive id.
        const ObjectId feature = network.FeatureOf(std::abs(line));
        // A linear search keeps the order of first appearance, which later decides which base
        // feature gets reported.
        if (std::ranges::find(features, feature) == features.end())
            features.push_back(feature);
    }
    return features;
}

// The pointer refers into the map and is valid only as long as the entry stays there; null stands
// for a feature without a shape.
const Geometry* Find(const std::unordered_map<ObjectId, Geometry>& shapes, ObjectId oid) {
    const auto found = shapes.find(oid);
    return found == shapes.end() ? nullptr : &found->second;
}

}  // namespace

Fields MatchTableFields() {
    // The order follows MatchField, through which WriteMatchTable addresses these columns.
    return {{.name = "SRC_FID", .type = FieldType::Integer},
            {.name = "TGT_FID", .type = FieldType::Integer},
            {.name = "FM_GRP", .type = FieldType::Integer},
            {.name = "FM_MN", .type = FieldType::Text},
            {.name = "FM_CONF", .type = FieldType::Integer}};
}

Fields ChangeFields(bool withLengths) {
    Fields fields{{.name = "UPDATE_FID", .type = FieldType::Integer},
                  {.name = "BASE_FID", .type = FieldType::Integer},
                  {.name = "CHANGE_TYPE", .type = FieldType::Text}};
    // The flag must agree with the test `tolerance > 0` in WriteFeatureChanges, which sets the two
    // length columns exactly when that holds.
    if (withLengths) {
        fields.push_back({.name = "LEN_PCT", .type = FieldType::Single});
        fields.push_back({.name = "LEN_ABS", .type = FieldType::Single});
    }
    return fields;
}

// Writes one row for each source and target pair within a group, then one row for each feature
// that no group mentioned. A group of two sources and one target gives two rows with the same
// group number and the counts "2:1".
void MatchEngine::WriteMatchTable(Execution& run, TableOutput& table, const FieldPairs& matchFields) {
    const auto write = [&](ObjectId source, ObjectId target, int64_t group, StringView counts, int confidence) {
        table.Set(table.ExtraPosition(c_sourceFid), source);
        table.Set(table.ExtraPosition(c_targetFid), target);
        table.Set(table.ExtraPosition(c_group), group);
        table.Set(table.ExtraPosition(c_counts), counts);
        table.Set(table.ExtraPosition(c_confidence), confidence);
        table.Insert();
    };
    std::set<ObjectId> writtenSources, writtenTargets;
    Progressor progress = run.Progress("Writing the match table", static_cast<int64_t>(m_groups.size()));
    int64_t number = 0;
    for (const MatchGroup& group : m_groups) {
        run.CheckTrackCancel();
        progress.Step();
        // Group numbers start at 1 and advance for every group, so they follow the position in
        // m_groups; -1 remains free for unmatched features.
        ++number;
        const std::vector<ObjectId> sources = FeaturesOf(m_source, group.sourceIds);
        const std::vector<ObjectId> targets = FeaturesOf(m_target, group.targetIds);
        // Counts features, not lines: three lines of one feature count as 1.
        const String counts = Format("{}:{}", sources.size(), targets.size());
        for (const ObjectId s : sources) {
            writtenSources.insert(s);
            const std::vector<Variant>* sourceValues = m_source.Attributes(s);
            for (const ObjectId t : targets) {
                writtenTargets.insert(t);
                // Without fields to compare, each pair gets 75; with fields, 100 if the values are
                // equal and 50 if not.
                const int confidence = matchFields.empty()                                                   ? 75
                                       : FieldValuesEqual(sourceValues, m_target.Attributes(t), matchFields) ? 100
                                                                                                             : 50;
                write(s, t, number, counts, confidence);
            }
        }
    }
    // Must run after the groups, because only then is the set of written features complete. The
    // missing partner and the group are -1 and the confidence 0.
    for (const ObjectId source : m_source.ReadIds()) {
        run.Tick();
        if (!writtenSources.contains(source))
            write(source, -1, -1, "N/A", 0);
    }
    for (const ObjectId target : m_target.ReadIds()) {
        run.Tick();
        if (!writtenTargets.contains(target))
            write(-1, target, -1, "N/A", 0);
    }
}

// Measures each side against the other and returns the one with the greater length outside, as a
// percentage and a length. The length is negative when the base side won. A negative percentage
// means no difference; none means that nothing could be measured.
std::optional<std::pair<double, double>> MatchEngine::CompareGroupLengths(std::span<const int64_t> updateIds,
                                                                          std::span<const int64_t> baseIds,
                                                                          double tolerance) {
    if (tolerance < 0 || updateIds.empty() || baseIds.empty())
        return std::nullopt;
    const std::vector<WKSPoint> updatePath = JoinPath(m_source, updateIds);
    const std::vector<WKSPoint> basePath = JoinPath(m_target, baseIds);
    // A single point has no length to compare.
    if (updatePath.size() < 2 || basePath.size() < 2)
        return std::nullopt;
    // Counts lines here, whereas WriteFeatureChanges counts features under the same name.
    const bool oneToOne = updateIds.size() == 1 && baseIds.size() == 1;
    // The part of a line within the tolerance of the other is the part inside the other's buffer. A share outside
    // below the XY tolerance is no share: the lines lie within each other's reach.
    const auto measure = [&](std::span<const WKSPoint> line, std::span<const WKSPoint> other) {
        const std::optional<std::pair<double, double>> outside = OutsideOf(line, other, tolerance);
        // No part lies within the tolerance, so the whole line is outside: share 1 and its full
        // length.
        if (!outside)
            return std::pair{1.0, FeatureRecord({line.begin(), line.end()}).length};
        // The -1 survives the multiplication by 100 as a negative share, which the caller reads as
        // "no difference". Other groups get 0, which still counts as a spatial difference, since
        // their lines were split or merged.
        if (outside->first < m_xyTolerance)
            return std::pair{oneToOne ? -1.0 : 0.0, 0.0};
        return *outside;
    };
    const auto [updateShare, updateOutside] = measure(updatePath, basePath);
    const auto [baseShare, baseOutside] = measure(basePath, updatePath);
    // If 2 of 10 units of the update lie outside and 5 of 20 of the base, the result is 25 and -5.
    // On equal lengths the update side is reported.
    if (baseOutside > updateOutside)
        return std::pair{100 * baseShare, -baseOutside};
    return std::pair{100 * updateShare, updateOutside};
}

// Projects both ends of the update line on the base line and compares how far along they fall.
// Ends at 0.1 and 0.9 run the same way, at 0.9 and 0.1 the opposite way. A missing or empty shape
// counts as not the same direction.
bool MatchEngine::HaveSameDirection(const Geometry* update, const Geometry* base) {
    if (!update || !base || update->IsEmpty() || base->IsEmpty())
        return false;
    // The spans below look into these two geometries, so they have to stay alive as named locals
    // until the return.
    const Geometry u = update->HasCurves() ? Linearize(*update) : *update;
    const Geometry b = base->HasCurves() ? Linearize(*base) : *base;
    const std::span<const WKSPoint> updatePoints = u.XY(), basePoints = b.XY();
    // Negated so that equal ratios, as for a closed update line whose ends coincide, count as the
    // same direction.
    return !(ProjectOnLine(basePoints, updatePoints.front()).ratio >
             ProjectOnLine(basePoints, updatePoints.back()).ratio);
}

// Works in four steps that depend on their order: sort the pairs of each group into differing and
// unchanged, write the unchanged features, write the remaining update features, and last write the
// base features that nothing has accounted for as deleted.
void MatchEngine::WriteFeatureChanges(Execution& run, TableOutput& changes, const FeatureSource& update,
                                      const FeatureSource& base, const ChangeOptions& options) {
    run.Inform(msg::WritingOutput());
    const SpatialReference reference = m_source.spatialReference;
    // Both sides are read in the reference of m_source, so that shapes can be compared and written
    // together.
    std::unordered_map<ObjectId, Geometry> updateShapes = ReadShapes(run, update, reference);
    // The base shapes are needed out of their order only to compare directions.
    const std::unordered_map<ObjectId, Geometry> baseShapes =
        options.compareDirection ? ReadShapes(run, base, reference) : std::unordered_map<ObjectId, Geometry>{};
    const bool withLengths = options.tolerance > 0;
    const auto write = [&](const Geometry& shape, ObjectId update, ObjectId base, StringView code, double share,
                           double outside) {
        changes.Set(changes.ExtraPosition(c_updateFid), update);
        changes.Set(changes.ExtraPosition(c_baseFid), base);
        changes.Set(changes.ExtraPosition(c_changeType), code);
        if (withLengths) {
            changes.Set(changes.ExtraPosition(c_lengthShare), share);
            changes.Set(changes.ExtraPosition(c_lengthOutside), outside);
        }
        changes.Insert(shape);
    };

    // What the groups found against one update feature. The lengths stay -1 unless a group
    // reported a spatial difference, and a later such group overwrites those of an earlier one.
    struct Differences {
        std::vector<ObjectId> attributeBases, spatialBases;
        double share = -1, outside = -1;
    };
    std::map<ObjectId, Differences> differences;
    std::set<ObjectId> writtenUpdates, writtenBases, accountedBases;
    // The pairs of features matched one to one without a difference, by update feature in the order first found, and
    // which lines of each side they cover: a feature is unchanged only where they cover all its parts.
    std::vector<std::pair<ObjectId, std::vector<ObjectId>>> unchanged;
    // Holds positions in `unchanged` rather than pointers, since that vector may move its elements
    // as it grows.
    std::unordered_map<ObjectId, size_t> unchangedOf;
    std::map<ObjectId, std::set<ObjectId>> unchangedUpdateLines, unchangedBaseLines;

    Progressor progress = run.Progress(msg::WritingOutput().text, static_cast<int64_t>(m_groups.size()));
    for (const MatchGroup& group : m_groups) {
        run.CheckTrackCancel();
        progress.Step();
        if (group.sourceIds.empty() || group.targetIds.empty())
            continue;
        // A negative share means that no difference in shape was measured; it stays so when
        // lengths are not compared.
        double share = -1, outside = 0;
        if (withLengths) {
            if (const auto lengths = CompareGroupLengths(group.sourceIds, group.targetIds, options.tolerance))
                std::tie(share, outside) = *lengths;
        }
        const std::vector<ObjectId> updates = FeaturesOf(m_source, group.sourceIds);
        const std::vector<ObjectId> bases = FeaturesOf(m_target, group.targetIds);
        const bool oneToOne = updates.size() == 1 && bases.size() == 1;
        for (const ObjectId u : updates) {
            // An update feature without a shape gets no row, and does not account for any base
            // feature either.
            if (!Find(updateShapes, u))
                continue;
            // Creates the entry even if nothing is recorded in it, so the later loop has to test
            // for empty lists too.
            Differences& found = differences[u];
            bool spatial = false;
            for (const ObjectId b : bases) {
                const bool equal =
                    options.compareFields.empty() ||
                    FieldValuesEqual(m_source.Attributes(u), m_target.Attributes(b), options.compareFields);
                // Does not end the handling of the pair: with a spatial difference as well, the
                // base feature goes into both lists and the row becomes an "SA" one.
                if (!equal) {
                    found.attributeBases.push_back(b);
                    accountedBases.insert(b);
                } else if (share < 0 && oneToOne) {
                    const auto [at, added] = unchangedOf.try_emplace(u, unchanged.size());
                    if (added)
                        unchanged.emplace_back(u, std::vector<ObjectId>{});
                    std::vector<ObjectId>& partners = unchanged[at->second].second;
                    if (std::ranges::find(partners, b) == partners.end())
                        partners.push_back(b);
                    // Records for each line the feature it was matched with on the other side,
                    // which `covers` later checks part by part.
                    for (const int64_t s : group.sourceIds)
                        unchangedUpdateLines[std::abs(s)].insert(b);
                    for (const int64_t t : group.targetIds)
                        unchangedBaseLines[std::abs(t)].insert(u);
                    continue;
                }
                // With a tolerance of 0 there are no lengths to judge by, so any group that is not
                // one to one, such as 2:1, counts as a change of shape.
                if (share >= 0 || (options.tolerance == 0 && !oneToOne)) {
                    found.spatialBases.push_back(b);
                    accountedBases.insert(b);
                    spatial = true;
                }
            }
            if (spatial) {
                found.share = share;
                found.outside = outside;
            }
        }
    }

    // An update feature is unchanged where each of its parts is matched without a difference with a part of one
    // base feature, each of whose parts is matched so with a part of it; it is reported once, with the first such
    // base feature, and its other partners are accounted for, not deleted. Else it has changed its shape against
    // the base features of those matches.
    const auto covers = [](const FeatureNetwork& network, ObjectId feature, const auto& lines, ObjectId partner) {
        return std::ranges::all_of(network.PartsOf(feature), [&](ObjectId line) {
            const auto found = lines.find(line);
            return found != lines.end() && found->second.contains(partner);
        });
    };
    for (const auto& [u, partners] : unchanged) {
        const auto whole = std::ranges::find_if(partners, [&](ObjectId b) {
            // Both directions are needed: an update feature may be covered in full by a base
            // feature that has further parts matched elsewhere or not at all.
            return covers(m_source, u, unchangedUpdateLines, b) && covers(m_target, b, unchangedBaseLines, u);
        });
        if (whole == partners.end()) {
            std::vector<ObjectId>& spatialBases = differences[u].spatialBases;
            // Appended behind the bases found by the groups, so one of those, if present, is still
            // the one reported.
            spatialBases.insert(spatialBases.end(), partners.begin(), partners.end());
            accountedBases.insert(partners.begin(), partners.end());
            continue;
        }
        const Geometry* updateShape = Find(updateShapes, u);
        const bool opposite = options.compareDirection && !HaveSameDirection(updateShape, Find(baseShapes, *whole));
        // The shape can be dereferenced because a feature enters `unchanged` only after its shape
        // was found.
        write(*updateShape, u, *whole, opposite ? "S_LD" : "NC", -1, -1);
        writtenUpdates.insert(u);
        writtenBases.insert(partners.begin(), partners.end());
    }

    Progressor updates = run.Progress(msg::WritingOutput().text, static_cast<int64_t>(m_source.ReadIds().size()));
    for (const ObjectId u : m_source.ReadIds()) {
        run.CheckTrackCancel();
        updates.Step();
        const Geometry* shape = Find(updateShapes, u);
        if (!shape || writtenUpdates.contains(u))
            continue;
        const auto found = differences.find(u);
        if (found == differences.end() ||
            (found->second.attributeBases.empty() && found->second.spatialBases.empty())) {
            // No base feature was recorded against it, so it is reported as new, with -1 as its
            // base.
            write(*shape, u, -1, "N", -1, -1);
            continue;
        }
        const Differences& d = found->second;
        std::vector<ObjectId> reported;
        // One base feature is reported per update feature, a spatial one first; the others get no
        // row but are kept from being reported as deleted.
        if (!d.spatialBases.empty())
            reported.push_back(d.spatialBases.front());
        else
            reported.push_back(d.attributeBases.front());
        // An attribute difference alone carries no lengths.
        const double share = d.spatialBases.empty() ? -1 : d.share;
        const double outside = d.spatialBases.empty() ? -1 : d.outside;
        for (const ObjectId b : reported) {
            const bool opposite = options.compareDirection && !HaveSameDirection(shape, Find(baseShapes, b));
            const StringView code = d.spatialBases.empty()     ? (opposite ? "SA_LD" : "A")
                                    : d.attributeBases.empty() ? (opposite ? "S_LD" : "S")
                                                               : (opposite ? "SA_LD" : "SA");
            write(*shape, u, b, code, share, outside);
        }
    }

    // Releases the update shapes before the base is read. Pointers obtained from Find on this map
    // are invalid from here on.
    updateShapes = {};

    for (const Row& feature : run.Read(base.OnlyShapes().Usable(), reference)) {
        const ObjectId b = feature.oid;
        // What remains is a base feature with a shape that no unchanged, attribute or spatial pair
        // named; it is written as deleted, with -1 as its update feature.
        if (feature.shape.IsEmpty() || writtenBases.contains(b) || accountedBases.contains(b))
            continue;
        write(feature.shape, -1, b, "D", -1, -1);
    }
}

// Sets the mapped fields of each target feature from the first source line of its group. The keys
// of `fields` index the source values and must lie within them, as the access is unchecked; the
// mapped values are target fields.
void MatchEngine::TransferMatchedAttributes(Execution& run, AutoEditSession& target, const std::map<int, int>& fields) {
    // Without any group the target stays untouched, whereas with at least one group unmatched
    // target features have their fields emptied below.
    if (m_groups.empty())
        return;
    run.Inform(msg::TransferringAttributes());
    Progressor progress =
        run.Progress(msg::TransferringAttributes().text, static_cast<int64_t>(m_target.ReadIds().size()));
    for (const ObjectId t : m_target.ReadIds()) {
        run.CheckTrackCancel();
        progress.Step();
        // Of a feature read part by part, the latest group that holds one of its parts.
        const MatchGroup* group = nullptr;
        for (const ObjectId part : m_target.PartsOf(t)) {
            const MatchGroup* holding = GroupOfTarget(part);
            // Comparing addresses stands for comparing positions, which holds only while the
            // groups lie in one contiguous array.
            if (holding && (!group || holding > group))
                group = holding;
        }
        const std::vector<Variant>* values =
            group && !group->sourceIds.empty() ? m_source.Attributes(std::abs(group->sourceIds.front())) : nullptr;
        // Without source values an empty Variant is written, replacing whatever the target field
        // held.
        for (const auto& [from, to] : fields)
            target.SetValue(t, to, values ? (*values)[from] : Variant());
    }
}

}  // namespace kessaline::conflation
