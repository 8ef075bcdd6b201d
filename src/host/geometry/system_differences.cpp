#include "host/geometry/system_differences.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "host/geometry/geodesy/transformation.h"
#include "platform/error.h"

namespace kessaline {

namespace {

/// A node of WKT 1: its keyword, its plain values (names unquoted, numbers as written) and the nodes within.
struct WktNode {
    String keyword;
    StringArray values;
    std::vector<WktNode> children;

    const WktNode* Child(StringView name) const {
        const auto found = std::ranges::find_if(children, [&](const WktNode& node) { return node.keyword == name; });
        return found == children.end() ? nullptr : &*found;
    }
    String Value(size_t i) const { return i < values.size() ? values[i] : String(); }
    std::optional<double> Number(size_t i) const { return ParseDouble(Value(i)); }
};

/// Reads the node that starts at `at`, and moves past it; throws where the text is no WKT.
WktNode ReadWkt(StringView text, size_t& at) {
    const auto skip = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    const auto word = [&] {
        const size_t start = at;
        while (at < text.size() && text[at] != '[' && text[at] != '(' && text[at] != ',' && text[at] != ']' &&
               text[at] != ')' && !std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        return String(text.substr(start, at - start));
    };
    skip();
    WktNode node{.keyword = word()};
    skip();
    // A plain value, such as a number or the direction of an axis, is a keyword without brackets.
    if (at >= text.size() || (text[at] != '[' && text[at] != '('))
        return node;
    node.keyword = ToUpper(node.keyword);
    ++at;
    while (true) {
        skip();
        if (at >= text.size())
            throw Error("The text ends within a definition.", E_INVALIDARG);
        if (text[at] == ']' || text[at] == ')') {
            ++at;
            return node;
        }
        if (text[at] == ',') {
            ++at;
            continue;
        }
        if (text[at] == '"') {
            const size_t end = text.find('"', at + 1);
            if (end == StringView::npos)
                throw Error("A name is not closed.", E_INVALIDARG);
            node.values.emplace_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
            continue;
        }
        const size_t start = at;
        WktNode inner = ReadWkt(text, at);
        if (at == start)
            throw Error("A definition holds a character that WKT does not have.", E_INVALIDARG);
        const bool plain = text[at - 1] != ']' && text[at - 1] != ')';
        if (plain)
            node.values.push_back(std::move(inner.keyword));
        else
            node.children.push_back(std::move(inner));
    }
}

bool SameNumber(std::optional<double> a, std::optional<double> b) {
    return a && b ? std::abs(*a - *b) <= 1e-12 * std::max({1.0, std::abs(*a), std::abs(*b)}) : a == b;
}

/// The node of the geographic system within a system's WKT 1, or none.
const WktNode* GeographicNode(const WktNode& node) {
    return node.keyword == "GEOGCS" ? &node : node.Child("GEOGCS");
}

/// The terms of the TOWGS84 clause of a system's datum, none where it has none.
StringArray ShiftTerms(const WktNode& system) {
    const WktNode* geographic = GeographicNode(system);
    const WktNode* datum = geographic ? geographic->Child("DATUM") : nullptr;
    const WktNode* shift = datum ? datum->Child("TOWGS84") : nullptr;
    return shift ? shift->values : StringArray();
}

WktNode ReadWkt(const SpatialReference& reference) {
    size_t at = 0;
    return ReadWkt(reference.Wkt(SpatialReference::WktDialect::Version1), at);
}

}  // namespace

String LostDatumShift(const SpatialReference& from, const SpatialReference& to) {
    try {
        const StringArray given = ShiftTerms(ReadWkt(from)), kept = ShiftTerms(ReadWkt(to));
        // A zero shift is a shift too: without it no way to WGS 84 is known. Terms left out are zero.
        if (given.empty())
            return {};
        // Nor is a shift of WGS 84 to itself, which every reader takes without it, nor one of zeros where the datum
        // kept has a way to WGS 84 without it, as one that EPSG names: it is the way that a projection takes then.
        const bool none = std::ranges::all_of(given, [](const String& term) { return ParseDouble(term) == 0.0; });
        static const SpatialReference wgs84 = SpatialReference::FromEpsg(4326);
        if (none && from.SameDatum(wgs84) && to.SameDatum(wgs84))
            return {};
        if (none && kept.empty() && !CollectTransformationsBetween(to, wgs84).empty())
            return {};
        bool same = !kept.empty();
        for (size_t i = 0; same && i < std::max(given.size(), kept.size()); ++i)
            same = SameNumber(i < given.size() ? ParseDouble(given[i]) : 0.0,
                              i < kept.size() ? ParseDouble(kept[i]) : 0.0);
        if (same)
            return {};
        const String shift = Format("its shift to WGS 84 ({})", Join(given, ", "));
        return kept.empty() ? shift + " is left out" : Format("{} becomes ({})", shift, Join(kept, ", "));
    } catch (const Error&) {
        return {};
    }
}

String ShiftLeftOutOf(StringView file, const SpatialReference& reference, StringView written, StringView keptBy) {
    SpatialReference kept;
    try {
        kept = SpatialReference::Parse(written);
    } catch (const Error&) {
        // A text that cannot be read back gives nothing to weigh the shift against, and the file is written
        // all the same: say nothing rather than guess.
        return {};
    }
    const String lost = LostDatumShift(reference, kept);
    if (lost.empty())
        return {};
    return Format("{} cannot hold all of the coordinate system {}: {}, so a projection of it into another datum must "
                  "be given a transformation.{}",
                  file, reference.Name(), lost,
                  keptBy.empty() ? String() : Format(" Write to {} to keep the shift.", keptBy));
}

String SystemDifferences(const SpatialReference& from, const SpatialReference& to) {
    StringArray changes;
    try {
        const WktNode given = ReadWkt(from), kept = ReadWkt(to);
        const WktNode *x = given.Child("UNIT"), *y = kept.Child("UNIT");
        // One unit is spelled in many ways: "metre", "meters", "Meter".
        if (x && y && !SameNumber(x->Number(1), y->Number(1)))
            changes.push_back(Format("its unit {} ({} {}) becomes {} ({} {})", x->Value(0), x->Value(1),
                                     given.keyword == "PROJCS" ? "m" : "radians", y->Value(0), y->Value(1),
                                     kept.keyword == "PROJCS" ? "m" : "radians"));
        if (given.keyword == "PROJCS" && kept.keyword == "PROJCS") {
            const WktNode *p = given.Child("PROJECTION"), *q = kept.Child("PROJECTION");
            if (p && q && !EqualsNoCase(p->Value(0), q->Value(0)))
                changes.push_back(Format("its projection {} becomes {}", p->Value(0), q->Value(0)));
            for (const WktNode& parameter : given.children) {
                if (parameter.keyword != "PARAMETER")
                    continue;
                const auto same = std::ranges::find_if(kept.children, [&](const WktNode& node) {
                    return node.keyword == "PARAMETER" && EqualsNoCase(node.Value(0), parameter.Value(0));
                });
                if (same == kept.children.end())
                    changes.push_back(Format("its {} {} is left out", parameter.Value(0), parameter.Value(1)));
                else if (!SameNumber(parameter.Number(1), same->Number(1)))
                    changes.push_back(
                        Format("its {} {} becomes {}", parameter.Value(0), parameter.Value(1), same->Value(1)));
            }
        }
        const WktNode *g = GeographicNode(given), *h = GeographicNode(kept);
        if (g && h) {
            const WktNode *d = g->Child("DATUM"), *e = h->Child("DATUM");
            const WktNode *s = d ? d->Child("SPHEROID") : nullptr, *t = e ? e->Child("SPHEROID") : nullptr;
            if (s && t && (!SameNumber(s->Number(1), t->Number(1)) || !SameNumber(s->Number(2), t->Number(2))))
                changes.push_back(Format("its ellipsoid {} ({}, 1/{}) becomes {} ({}, 1/{})", s->Value(0), s->Value(1),
                                         s->Value(2), t->Value(0), t->Value(1), t->Value(2)));
            const WktNode *m = g->Child("PRIMEM"), *n = h->Child("PRIMEM");
            if (m && n && !SameNumber(m->Number(1), n->Number(1)))
                changes.push_back(Format("its prime meridian {} {} becomes {} {}", m->Value(0), m->Value(1),
                                         n->Value(0), n->Value(1)));
        }
    } catch (const Error&) {
        return {};
    }
    String text;
    for (size_t i = 0; i < changes.size(); ++i)
        text += (i == 0 ? "" : i + 1 == changes.size() ? ", and " : ", ") + changes[i];
    return text;
}

}  // namespace kessaline
