/*
 * Keeps the table of rule types and answers lookups in it by code or by the user's name.
 * Everything here reads one constant table, so the functions hold no state and can be called in
 * any order. A rule becomes text by finding its kind, making one token per class and filling the
 * kind's template with them. That text is what tells apart the rules of one topology, so a change
 * to a template or to the token format changes how rules are named.
 */
#include "engines/topology/rule_texts.h"

namespace kessaline::topology {
namespace {

using enum GeometryType;
// Short names keep the table below readable. A row that leaves out its second shape gets Null from
// RuleKind, which is what makes it a rule of one class.
constexpr GeometryType None = Null, Area = Polygon, Line = Polyline;

// The user's names are offered in this order, which is not that of the codes.
constexpr RuleKind c_kinds[] = {
    {1, "Must Not Have Gaps (Area)", "Must Not Have Gaps (%s)", 5802, "Must Not Have Gaps", Area},
    {3, "Must Not Overlap (Area)", "Must Not Overlap (%s)", 5801, "Must Not Overlap", Area},
    {4, "Must Be Covered By Feature Class Of (Area-Area)", "Must Be Covered By Feature Class Of (%s-%s)", 5804,
     "Must Be Covered By Feature Class Of", Area, Area},
    {5, "Must Cover Each Other (Area-Area)", "Must Cover Each Other (%s-%s)", 5805, "Must Cover Each Other", Area,
     Area},
    {7, "Must Be Covered By (Area-Area)", "Must Be Covered By (%s-%s)", 5806, "Must Be Covered By", Area, Area},
    {8, "Must Not Overlap With (Area-Area)", "Must Not Overlap With (%s-%s)", 5803, "Must Not Overlap With", Area,
     Area},
    {10, "Must Be Covered By Boundary Of (Line-Area)", "Must Be Covered By Boundary Of (%s-%s)", 5812,
     "Must Be Covered By Boundary Of", Line, Area},
    {13, "Must Be Covered By Boundary Of (Point-Area)", "Must Be Covered By Boundary Of (%s-%s)", 5811,
     "Must Be Covered By Boundary Of", Point, Area},
    {15, "Must Be Properly Inside (Point-Area)", "Must Be Properly Inside (%s-%s)", 5824, "Must Be Properly Inside",
     Point, Area},
    {19, "Must Not Overlap (Line)", "Must Not Overlap (%s)", 5807, "Must Not Overlap", Line},
    {20, "Must Not Intersect (Line)", "Must Not Intersect (%s)", 5808, "Must Not Intersect", Line},
    {21, "Must Not Have Dangles (Line)", "Must Not Have Dangles (%s)", 5814, "Must Not Have Dangles", Line},
    {22, "Must Not Have Pseudo-Nodes (Line)", "Must Not Have Pseudo-Nodes (%s)", 5815, "Must Not Have Pseudo Nodes",
     Line},
    {26, "Must Be Covered By Feature Class Of (Line-Line)", "Must Be Covered By Feature Class Of (%s-%s)", 5809,
     "Must Be Covered By Feature Class Of", Line, Line},
    {28, "Must Not Overlap With (Line-Line)", "Must Not Overlap With (%s-%s)", 5810, "Must Not Overlap With", Line,
     Line},
    {29, "Must Be Covered By (Point-Line)", "Must Be Covered By (%s-%s)", 5822, "Point Must Be Covered By Line", Point,
     Line},
    {31, "Must Be Covered By Endpoint Of (Point-Line)", "Must Be Covered By Endpoint Of (%s-%s)", 5819,
     "Must Be Covered By Endpoint Of", Point, Line},
    {37, "Boundary Must Be Covered By (Area-Line)", "Boundary Must Be Covered By (%s-%s)", 5813,
     "Boundary Must Be Covered By", Area, Line},
    {38, "Boundary Must Be Covered By Boundary Of (Area-Area)", "Boundary Must Be Covered By Boundary Of (%s-%s)", 5823,
     "Area Boundary Must Be Covered By Boundary Of", Area, Area},
    {39, "Must Not Self-Overlap (Line)", "Must Not Self-Overlap (%s)", 5816, "Must Not Self-Overlap", Line},
    {40, "Must Not Self-Intersect (Line)", "Must Not Self-Intersect (%s)", 5817, "Must Not Self-Intersect", Line},
    {41, "Must Not Intersect Or Touch Interior (Line)", "Must Not Intersect Or Touch Interior (%s)", 5820,
     "Must Not Intersect Or Touch Interior", Line},
    {42, "Endpoint Must Be Covered By (Line-Point)", "Endpoint Must Be Covered By (%s-%s)", 5821,
     "Endpoint Must Be Covered By", Line, Point},
    {43, "Contains Point (Area-Point)", "Contains Point (%s-%s)", 5825, "Contains Point", Area, Point},
    {44, "Must Be Single Part (Line)", "Must Be Single Part (%s)", 5818, "Must Be Single Part", Line},
    {35, "Must Coincide With (Point-Point)", "Must Coincide With  (%s-%s)", 5829, "Must Coincide With", Point, Point},
    {34, "Must Be Disjoint (Point)", "Must Be Disjoint (%s)", 5831, "Must Be Disjoint", Point},
    {45, "Must Not Intersect With (Line-Line)", "Must Not Intersect With (%s-%s)", 5827, "Must Not Intersect With",
     Line, Line},
    {46, "Must Not Intersect or Touch Interior With (Line-Line)", "Must Not Intersect or Touch Interior With (%s-%s)",
     5828, "Must Not Intersect Or Touch Interior With", Line, Line},
    {11, "Must Be Inside (Line-Area)", "Must Be Inside (%s-%s)", 5830, "Must Be Inside", Line, Area},
    {16, "Contains One Point (Area-Point)", "Contains One Point (%s-%s)", 5826, "Contains One Point", Area, Point},
    // Validation's own rule, which no user adds.
    {0, "", "", 5800, "Must Be Larger Than Cluster Tolerance", None},
};

// Its members come from the defaults of RuleKind, so its code is 0, the same as that of
// validation's own rule. Tell the two apart by name or nameId, not by code.
constexpr RuleKind c_unknown{};

// Copies the text and puts the next token in place of each "%s". "Must Not Overlap With (%s-%s)"
// with "4" and "7:2" gives "Must Not Overlap With (4-7:2)".
String FillTemplate(StringView text, std::span<const String> tokens) {
    String result;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Near the end substr yields a single character, which cannot equal "%s", so the last
        // position needs no check of its own. Once the tokens run out, a further "%s" is copied as
        // plain text.
        if (text.substr(i, 2) == "%s" && next < tokens.size()) {
            result += tokens[next++];
            // Steps over the "s"; the loop's own step passes the "%".
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

}  // namespace

// The span includes the row of code 0, whose user name is empty, so a caller that lists rules for
// a user has to pass over it.
std::span<const RuleKind> RuleKinds() {
    return c_kinds;
}

const RuleKind& RuleKindOf(int code) {
    // A linear search, since the rows are not sorted by code. The codes are unique, and the result
    // refers to a constant of this file, so it stays valid.
    const auto found = std::ranges::find(c_kinds, code, &RuleKind::code);
    return found == std::end(c_kinds) ? c_unknown : *found;
}

int RuleTypeFromName(StringView name) {
    for (const RuleKind& kind : c_kinds) {
        // Without the test for an empty name, an empty input would match the row of code 0 and
        // return 0 instead of -1.
        if (!kind.userName.empty() && EqualsNoCase(kind.userName, name))
            return kind.code;
    }
    return -1;
}

StringArray RuleUserNames() {
    StringArray names;
    for (const RuleKind& kind : c_kinds) {
        if (!kind.userName.empty())
            names.emplace_back(kind.userName);
    }
    return names;
}

String FormatRuleClassToken(int classId, int subtype, bool allSubtypes) {
    // A subtype is left out of the text when the rule covers them all, whatever its value. Subtype
    // 0 by itself is still written: class 12 gives "12:0", which differs from "12".
    return allSubtypes ? Format("{}", classId) : Format("{}:{}", classId, subtype);
}

String DescribeTopologyRule(const TopologyRule& rule) {
    const RuleKind& kind = RuleKindOf(rule.type);
    // The number of tokens follows the kind, not the rule's fields: type 3 on class 4 gives "Must
    // Not Overlap (4)" even if a destination class is set.
    StringArray tokens{FormatRuleClassToken(rule.originClass, rule.originSubtype, rule.allOriginSubtypes)};
    if (kind.IsTwoClass())
        tokens.push_back(
            FormatRuleClassToken(rule.destinationClass, rule.destinationSubtype, rule.allDestinationSubtypes));
    // An unknown code and code 0 have an empty template, so their description is empty.
    return FillTemplate(kind.descriptionTemplate, tokens);
}

}  // namespace kessaline::topology
