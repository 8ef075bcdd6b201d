/*
 * Joins features by location and writes the rows, in one of two ways. Either the join features are
 * held, their mapped values packed into one byte buffer, and each target merges the values of
 * those related to it; or the targets are held, the join features stream past and leave their
 * values with each related target, and a second reading of the targets writes the rows. Both ways
 * end in the same filling and fitting of a row. The packed buffer has no markers, so each reader
 * must take values in the order of the columns and of their sources within a column.
 */
#include "tools/proximity/spatial_join_engine.h"

#include "host/data/row_fitter.h"
#include "host/data/row_packing.h"

namespace kessaline {

// Filled sets values by position in this same order, so the two must change together. With a
// distance field and one row for each pair, the positions are 0 for the count, 1 for the distance,
// 2 for the target id, 3 for the join id, and the mapped fields start at 4.
Fields SpatialJoinRequest::OutputFields() const {
    Fields fields{{.name = "Join_Count"}};
    if (!distanceField.empty())
        fields.push_back({.name = distanceField, .type = FieldType::Double});
    fields.push_back({.name = "TARGET_FID"});
    if (!oneToOne)
        fields.push_back({.name = "JOIN_FID"});
    std::ranges::copy(mapping.OutputFields(), std::back_inserter(fields));
    return fields;
}

SpatialJoin::SpatialJoin(Execution& run, const SpatialJoinRequest& request, FeatureOutput& output)
    : m_run(run), m_request(request), m_output(output) {
    // This is the place of the first mapped field, which relies on the mapping giving one output
    // field for each map: 7 fields with 3 maps start at 4. It moves on for each map, also for one
    // that is then left out.
    int extra = request.OutputFields().Count() - static_cast<int>(request.mapping.maps.size());
    for (const FieldMap& map : request.mapping.maps) {
        using enum StatisticType;
        Column column{.position = output.ExtraPosition(extra++),
                      .merger = FieldMerger(map),
                      .keepsOne = map.rule == First || map.rule == Last || map.rule == None,
                      .keepsFirst = map.rule == First};
        for (const FieldMapInput& source : map.inputs)
            (source.input == 0 ? column.ofTarget : column.ofJoin).push_back(source);
        // A map whose field has no place in the output becomes no column, so its values are
        // neither read nor packed. Columns with join sources get their own numbering: of three
        // columns where only the last two have them, `joined` is -1, 0 and 1.
        if (column.position >= 0) {
            if (!column.ofJoin.empty())
                column.joined = m_joinedColumns++;
            m_joinGivesValues = m_joinGivesValues || !column.ofJoin.empty();
            m_keepsEveryJoinValue = m_keepsEveryJoinValue && (column.ofJoin.empty() || column.keepsOne);
            m_columns.push_back(std::move(column));
        }
    }
}

void SpatialJoin::Run(const RelationQuery& query) {
    // Only the fields that some column uses are asked for. A field used by two columns is listed
    // twice.
    std::vector<int> targetFields, joinFields;
    for (const Column& column : m_columns) {
        std::ranges::transform(column.ofTarget, std::back_inserter(targetFields), &FieldMapInput::field);
        std::ranges::transform(column.ofJoin, std::back_inserter(joinFields), &FieldMapInput::field);
    }
    const FeatureSource targets = m_request.target.Only(targetFields, true),
                        joins = SelectByLocation::ThatMayHold(query, targets, m_request.join.Only(joinFields, true));
    if (StreamsJoins(query, targets, joins))
        RunStreamingJoins(query, targets, joins);
    else
        RunHoldingJoins(query, targets, joins);
}

bool SpatialJoin::StreamsJoins(const RelationQuery& query, const FeatureSource& targets,
                               const FeatureSource& joins) const {
    // One `Gathered` for each target can fill just one row, so one row for each pair rules
    // streaming out. The search runs from the join side, so the relation needs a converse.
    // GatheredValues fills a column from the target or from the join features, not from both.
    const auto mergesBoth = [](const Column& column) { return !column.ofTarget.empty() && !column.ofJoin.empty(); };
    if (!m_request.oneToOne || !Converse(query.relation) || std::ranges::any_of(m_columns, mergesBoth))
        return false;
    return targets.HoldsLessThan(joins);
}

void SpatialJoin::RunHoldingJoins(const RelationQuery& query, FeatureSource targets, const FeatureSource& joins) {
    // A join feature that gives no values is held by its shape alone.
    const SelectByLocation search(
        m_run, query, joins,
        m_joinGivesValues ? [this](const Row& row) { KeepJoinRow(row); } : std::function<void(const Row&)>());
    // An extent limits the search, not which targets are kept.
    if (m_request.keepAll && targets.filter.extent) {
        // The ids within the extent must be taken before the next line drops the filter. Targets
        // outside it are then read too, but Kept gives them no related features, so they are
        // written with a count of 0.
        m_searched = targets.table->SelectIds(targets.ProjectedTo(query.reference).filter);
        targets = targets.Everywhere();
    }
    // The first function prepares the rows of a target and only reads the members that the search
    // has filled; the second inserts them into the output.
    search.ForEachFeature(
        targets, [&](Row& target, std::span<const RelatedShape> related) { return Rows(target, related, search); },
        [&](Row&, std::span<const RelatedShape>, std::vector<FeatureOutput::PreparedRow>& rows) {
            for (FeatureOutput::PreparedRow& row : rows)
                m_output.InsertRow(std::move(row));
        });
}

void SpatialJoin::RunStreamingJoins(const RelationQuery& query, FeatureSource targets, const FeatureSource& joins) {
    RelationQuery converse = query;
    // StreamsJoins has already made sure that there is a converse. A target within a join feature
    // is found here as a join feature that contains the target.
    converse.relation = *Converse(query.relation);
    // Where an extent limits the search but all targets are kept, those within it are searched for.
    auto search = std::make_unique<const SelectByLocation>(m_run, converse, targets);
    // The source is widened only after the search was built from the filtered one; done earlier,
    // the search would hold targets outside the extent as well.
    if (m_request.keepAll && targets.filter.extent)
        targets = targets.Everywhere();
    // Copied, because the ids are still needed after the search is released. `gathered` runs
    // parallel to them, so the position of a related target indexes both.
    const std::vector<ObjectId> ids(search->Ids().begin(), search->Ids().end());
    std::vector<Gathered> gathered(ids.size());
    // Gathering changes the shared buffer and the targets' entries, so it is done in the second
    // function; the first has nothing to prepare and returns a 0 that goes unused.
    search->ForEachFeature(
        joins, [](Row&, std::span<const RelatedShape>) { return 0; },
        [&](Row& join, std::span<const RelatedShape> related, int) {
            // Shared by all targets of this join feature, so that its values are packed at most
            // once: five targets that meet it first all refer to one packed copy.
            uint32_t packedAs = Gathered::c_none;
            for (const RelatedShape& target : related)
                Gather(gathered[target.position], join, packedAs);
        });
    // The targets' prepared forms are let go of before the targets are read again to be written.
    search.reset();

    std::vector<std::pair<ObjectId, size_t>> positions;
    positions.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        positions.emplace_back(ids[i], i);
    // Sorted by id for the binary search below. Ids 7 and 3 become (3, 1) and (7, 0): a search for
    // 7 finds `gathered[0]`, while one for 5 stops at 7, differs and gives null.
    std::ranges::sort(positions);
    const auto gatheredOf = [&](ObjectId id) -> const Gathered* {
        const auto found = std::ranges::lower_bound(positions, std::pair(id, size_t(0)));
        return found == positions.end() || found->first != id ? nullptr : &gathered[found->second];
    };
    m_run.TransformReadingAhead(
        targets.ProjectedTo(query.reference),
        [&](Row& target) {
            // Null for a target that the search did not hold, such as one outside the extent. It
            // counts as having no join features and is written only if all targets are kept.
            const Gathered* own = gatheredOf(target.oid);
            const int64_t count = own ? own->count : 0;
            std::optional<FeatureOutput::PreparedRow> row;
            if (count > 0 || m_request.keepAll) {
                Row filled = Filled(target, count, -1, -1, GatheredValues(target, own));
                filled.shape = std::move(target.shape);
                row = m_output.Prepare(std::move(filled));
            }
            return row;
        },
        [&](Row&, std::optional<FeatureOutput::PreparedRow>& row) {
            if (row)
                m_output.InsertRow(std::move(*row));
        });
}

void SpatialJoin::KeepJoinRow(const Row& row) {
    // The offset is noted before packing, so entry n tells where feature n begins: features of 5
    // and 3 bytes begin at 0 and 5. When the join features are held, MergedValues looks entries up
    // by position in the search, so one call is needed for each feature, in that order.
    m_joinOffsets.push_back(m_joinValues.size());
    Packer packer(m_joinValues);
    for (const Column& column : m_columns) {
        for (const FieldMapInput& source : column.ofJoin)
            packer.PutCompactValue(source.ValueIn(row));
    }
}

// The first join feature of a target is recorded by its number alone if no column merges. A second
// one makes the target unfold those values into an array of its own and then take the new ones
// over them. If some column merges, the target has its own array from the first feature on.
void SpatialJoin::Gather(Gathered& target, const Row& join, uint32_t& packedAs) {
    ++target.count;
    if (!m_joinGivesValues)
        return;
    if (target.count == 1 && m_keepsEveryJoinValue) {
        // Its values are those of this join feature, as long as no other gives it any.
        if (packedAs == Gathered::c_none) {
            // The size before packing is the number that the new entry will get.
            packedAs = static_cast<uint32_t>(m_joinOffsets.size());
            KeepJoinRow(join);
        }
        target.first = packedAs;
        return;
    }
    if (!target.kept) {
        // With a recorded first feature, `unfolded` receives its values and they are moved over;
        // otherwise it stays empty and an array of nulls is made. Only `kept` needs moving, as a
        // first feature is recorded only when no column merges.
        Gathered unfolded;
        Unfolded(target, unfolded);
        target.kept = unfolded.kept ? std::move(unfolded.kept)
                                    : std::make_unique<Variant[]>(static_cast<size_t>(m_joinedColumns));
        target.first = Gathered::c_none;
    }
    // Must follow the unfolding, so that the first feature's values are taken before this one's.
    Take(target, [&](const FieldMapInput& source, Variant& value) { value = source.ValueIn(join); });
}

// The result refers to one of the two arguments, so both must outlive its use.
const SpatialJoin::Gathered& SpatialJoin::Unfolded(const Gathered& target, Gathered& unfolded) const {
    if (target.kept || target.first == Gathered::c_none)
        return target;
    unfolded.count = target.count;
    unfolded.kept = std::make_unique<Variant[]>(static_cast<size_t>(m_joinedColumns));
    Unpacker values(m_joinValues.data() + m_joinOffsets[target.first]);
    Take(unfolded, [&](const FieldMapInput&, Variant& value) { values.TakeCompactValue(value); });
    return unfolded;
}

void SpatialJoin::Take(Gathered& target, const NextValue& next) const {
    for (size_t column = 0; column < m_columns.size(); ++column) {
        const Column& own = m_columns[column];
        for (const FieldMapInput& source : own.ofJoin) {
            Variant value;
            // Called for each source, even if the value is then dropped: when the values come from
            // the packed buffer, this call is what moves on to the next one.
            next(source, value);
            if (!own.keepsOne) {
                // Made for a target once a column merges: most rules keep one value, and a merger for each column of
                // each target would take about a kilobyte a target.
                if (!target.mergers)
                    target.mergers = std::make_unique<std::optional<FieldMerger>[]>(m_columns.size());
                std::optional<FieldMerger>& merger = target.mergers[column];
                if (!merger)
                    merger.emplace(own.merger);
                // Nulls are passed to a merger too, whereas the branch below skips them. There,
                // the values null, 8, 5 leave 8 under a rule that keeps the first and 5 under one
                // that keeps the last.
                merger->Add(value);
            } else if (Variant& kept = target.kept[static_cast<size_t>(own.joined)];
                       !value.IsNull() && (!own.keepsFirst || kept.IsNull())) {
                // As a merger keeps them: the first value that is not null, or the last.
                kept = std::move(value);
            }
        }
    }
}

std::span<const RelatedShape> SpatialJoin::Kept(const Row& target, std::span<const RelatedShape> related) const {
    // `m_searched` is set only when the join features are held, all targets are kept and an extent
    // applies; in other cases the related features pass unchanged.
    return m_searched && !m_searched->Contains(target.oid) ? std::span<const RelatedShape>() : related;
}

// With three related features, one row for each pair gives three rows with a count of 1, and one
// to one gives a single row with a count of 3. A target without any gives one row with a count of
// 0, a distance of -1 and a join id of -1 if all are kept, and otherwise none.
std::vector<FeatureOutput::PreparedRow> SpatialJoin::Rows(Row& target, std::span<const RelatedShape> related,
                                                          const SelectByLocation& search) const {
    related = Kept(target, related);
    std::vector<FeatureOutput::PreparedRow> rows;
    const auto add = [&](Row row, bool isLast) {
        // The last takes the target's own.
        row.shape = isLast ? std::move(target.shape) : target.shape;
        rows.push_back(m_output.Prepare(std::move(row)));
    };
    if (!related.empty() && !m_request.oneToOne) {
        // Each row counts its one join feature.
        for (size_t i = 0; i < related.size(); ++i) {
            const std::span<const RelatedShape> one = related.subspan(i, 1);
            add(Filled(target, 1, one.front().distance, search.IdOf(related[i]), MergedValues(target, one)),
                i + 1 == related.size());
        }
    } else if (!related.empty() || m_request.keepAll) {
        const double distance = related.empty() ? -1.0 : related.front().distance;
        add(Filled(target, static_cast<int64_t>(related.size()), distance, -1, MergedValues(target, related)), true);
    }
    return rows;
}

Row SpatialJoin::Filled(const Row& target, int64_t count, double distance, ObjectId joinId,
                        std::vector<Variant> merged) const {
    Row row = m_output.NewRow();
    int extra = 0;
    // The calls must follow the order of OutputFields, under the same two conditions, or values
    // land in the wrong fields.
    const auto setNext = [&](Variant value) { m_output.SetIn(row, m_output.ExtraPosition(extra++), std::move(value)); };
    setNext(count);
    if (!m_request.distanceField.empty())
        setNext(distance);
    setNext(target.oid);
    if (!m_request.oneToOne)
        setNext(joinId);
    // `merged` must have one entry for each column; the entries are moved out.
    for (size_t column = 0; column < m_columns.size(); ++column)
        m_output.SetOrDefaultIn(row, m_columns[column].position, std::move(merged[column]));
    return row;
}

std::vector<Variant> SpatialJoin::MergedValues(const Row& target, std::span<const RelatedShape> related) const {
    // A column that takes at most one value by a rule that keeps one has that value as it is; only the others merge.
    // Left empty, so that no target pays for it, until a column needs a merger.
    std::vector<std::optional<FieldMerger>> mergers;
    const auto mergerOf = [&mergers](size_t column) {
        return mergers.empty() || !mergers[column] ? nullptr : &*mergers[column];
    };
    std::vector<Variant> kept(m_columns.size());
    for (size_t column = 0; column < m_columns.size(); ++column) {
        const Column& own = m_columns[column];
        // Counts the values that the column will receive. One join source gives 1 with one related
        // feature, which is kept directly, but 2 with two, which need a merger. With no related
        // features it is 0 and the column stays null. Other rules go through a merger even for a
        // single value.
        if (own.keepsOne && own.ofTarget.size() + own.ofJoin.size() * related.size() <= 1) {
            if (!own.ofTarget.empty())
                kept[column] = own.ofTarget.front().ValueIn(target);
            continue;
        }
        if (mergers.empty())
            mergers.resize(m_columns.size());
        FieldMerger& merger = mergers[column].emplace(own.merger);
        for (const FieldMapInput& source : own.ofTarget)
            merger.Add(source.ValueIn(target));
    }
    Variant value;
    // If no column takes join values, nothing was packed and there are no offsets to look up, so
    // the loop must not run.
    for (const RelatedShape& other : m_joinGivesValues ? related : std::span<const RelatedShape>()) {
        Unpacker values(m_joinValues.data() + m_joinOffsets[other.position]);
        for (size_t column = 0; column < m_columns.size(); ++column) {
            for (size_t i = 0; i < m_columns[column].ofJoin.size(); ++i) {
                FieldMerger* merger = mergerOf(column);
                if (!merger) {
                    // A column without a merger receives at most one value in all, so this
                    // overwrites nothing. The value must be taken from the buffer in either case,
                    // to stay in step with the packing order.
                    values.TakeCompactValue(kept[column]);
                    continue;
                }
                values.TakeCompactValue(value);
                merger->Add(value);
            }
        }
    }
    for (size_t column = 0; column < m_columns.size(); ++column) {
        if (const FieldMerger* merger = mergerOf(column))
            kept[column] = merger->Result();
    }
    Fit(target, kept);
    return kept;
}

std::vector<Variant> SpatialJoin::GatheredValues(const Row& target, const Gathered* own) const {
    Gathered unfolded;
    const Gathered* gathered = own ? &Unfolded(*own, unfolded) : nullptr;
    std::vector<Variant> values(m_columns.size());
    for (size_t column = 0; column < m_columns.size(); ++column) {
        // This `own` is the column and hides the parameter of the same name, which is the target's
        // gathered values.
        const Column& own = m_columns[column];
        if (own.ofTarget.size() == 1 && own.keepsOne) {
            values[column] = own.ofTarget.front().ValueIn(target);
        } else if (!own.ofTarget.empty()) {
            FieldMerger merger = own.merger;
            for (const FieldMapInput& source : own.ofTarget)
                merger.Add(source.ValueIn(target));
            values[column] = merger.Result();
        } else if (gathered && gathered->kept && own.joined >= 0) {
            // A merger exists only for a column that merges; the others have their value in
            // `kept`, under the numbering of the columns with join sources.
            const FieldMerger* merger =
                !gathered->mergers || !gathered->mergers[column] ? nullptr : &*gathered->mergers[column];
            values[column] = merger ? merger->Result() : gathered->kept[static_cast<size_t>(own.joined)];
        }
    }
    Fit(target, values);
    return values;
}

void SpatialJoin::Fit(const Row& target, std::vector<Variant>& values) const {
    for (size_t column = 0; column < m_columns.size(); ++column) {
        const Field& field = m_output.Schema().fields[m_columns[column].position];
        Variant& result = values[column];
        // Nulls pass without conversion. Others are converted in place, and one that does not fit
        // throws, so no row is prepared from it.
        if (!result.IsNull() && !field.Convert(result)) {
            throw Error(Format("The field {} cannot hold the value for the target feature {}: {}. Give it another type "
                               "or length in the field mapping.",
                               field.name, target.oid, DescribeMisfit(field, result)),
                        E_INVALIDARG);
        }
    }
}

}  // namespace kessaline
