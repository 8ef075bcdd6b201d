/*
 * Turns wanted field and table names into names that fit the naming rules of a data format, and
 * tells the user which fields ended up with other names. A name is first cleaned byte by byte,
 * then cut to the length limit, and for fields finally numbered until it is free. The numbering
 * takes its test as a function, which lets a single lookup and the renaming of a whole field list
 * share it. The reporting changes no names: it compares the names asked for with those made, and
 * runs the same validity check again to tell a bad name from a clash.
 */
#include "host/data/field_checker.h"

#include <algorithm>
#include <unordered_set>

#include "host/data/catalog.h"
#include "host/data/feature_dataset.h"
#include "host/data/read_notices.h"
#include "host/data/vector_keeps.h"

namespace kessaline {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

/// Everything beyond ASCII counts as a letter.
bool IsIdentifierCharacter(unsigned char c) {
    // Each byte of a multibyte UTF-8 character is 0x80 or above, so such characters pass whole,
    // although the test sees one byte at a time.
    return IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool IsPrintable(unsigned char c) {
    return c >= ' ' && c != 0x7F;
}

bool IsFileNameCharacter(unsigned char c) {
    return IsPrintable(c) && c != '/' && c != '\\';
}

// Replaces each refused byte by one underscore, so the length in bytes stays the same and an empty
// name stays empty.
String WithOnly(StringView name, bool (*allowed)(unsigned char)) {
    String result(name);
    std::ranges::replace_if(result, std::not_fn(allowed), '_');
    return result;
}

// With the prefix "F", "2020 roads" becomes "F2020_roads". An empty name gets no prefix and stays
// empty, which callers have to handle.
String Identifier(StringView name, StringView prefixOfDigit) {
    const String result = WithOnly(name, IsIdentifierCharacter);
    return !result.empty() && IsDigit(result[0]) ? String(prefixOfDigit) + result : result;
}

String Shortened(StringView name, size_t length, const NamingRules& rules) {
    return String(rules.lengthsInBytes ? LeftBytes(name, length) : Left(name, length));
}

// Returns `valid` itself if it is free. `isTaken` may reserve the name that it finds free, as
// `Validate` relies on: it is called once per candidate, and the first one it refuses to call
// taken is returned at once. An empty name is never offered to it; numbering then starts at
// "Field_1".
template <class IsTaken>
String FirstFreeName(const String& valid, const NamingRules& rules, IsTaken isTaken) {
    String name = valid;
    for (int number = 1; name.empty() || isTaken(name); ++number) {
        const String suffix = Format("_{}", number);
        // The cut starts from `valid` each time, so suffixes don't pile up, and it leaves room for
        // the suffix. With a limit of 10, a taken "population" gives "populati_1", and the tenth
        // try "populat_10".
        name = Shortened(valid.empty() ? "Field" : valid, rules.maxFieldNameLength - suffix.size(), rules) + suffix;
    }
    return name;
}

}  // namespace

String FieldChecker::ValidFieldName(StringView name) const {
    String valid = m_rules.identifiersOnly ? Identifier(name, "F") : WithOnly(name, IsPrintable);
    valid = Shortened(valid, m_rules.maxFieldNameLength, m_rules);
    // Checked after the cut, since cutting can itself produce a reserved word. The comparison
    // needs `reservedWords` in upper case. One more character is given up so that the underscore
    // still fits the limit.
    if (std::ranges::count(m_rules.reservedWords, ToUpper(valid)) > 0)
        valid = Shortened(valid, m_rules.maxFieldNameLength - 1, m_rules) + '_';
    return valid;
}

String FieldChecker::UniqueFieldName(StringView name, const Fields& taken) const {
    return FirstFreeName(ValidFieldName(name), m_rules, [&](const String& other) { return taken.Contains(other); });
}

// Names that are already good are settled before any other is changed, so a renamed field never
// takes the name of a later field that could keep its own. Where spaces are not allowed, "a b"
// followed by "a_b" gives "a_b_1" and "a_b".
Fields FieldChecker::Validate(Fields fields) const {
    std::unordered_set<String> taken;
    // True if the name was still free, which also reserves it. Folding makes "Name" and "NAME" the
    // same name.
    const auto claim = [&](const String& name) { return taken.insert(FoldCase(name)).second; };
    // A .gdb keeps its usual name for the id field from all others, even where that field has another.
    if (!fields.Find(FieldType::Oid) || m_rules.oidNameKept)
        claim(m_rules.oidFieldName);
    if (!fields.Find(FieldType::Geometry))
        claim(m_rules.shapeFieldName);
    for (const Field& field : fields) {
        if (!field.IsAttribute())
            claim(field.name);
    }

    std::vector<Field*> unsuitable;
    for (Field& field : fields) {
        // `claim` has to come last: an invalid name that is about to be given up must not be
        // reserved.
        if (field.IsAttribute() &&
            (field.name.empty() || ValidFieldName(field.name) != field.name || !claim(field.name)))
            unsuitable.push_back(&field);
    }
    // Negated, `claim` serves as the "taken" test and reserves the name it accepts, so the next
    // field renamed here avoids it too.
    for (Field* field : unsuitable)
        field->name = FirstFreeName(ValidFieldName(field->name), m_rules, std::not_fn(claim));
    return fields;
}

// A qualified name is split at its last dot and each part made valid by itself, with its own
// length limit, so the dot survives: "main.my roads" becomes "main.my_roads".
String FieldChecker::ValidTableName(StringView name) const {
    const size_t dot = name.rfind('.');
    if (m_rules.schemaInTableNames && dot != StringView::npos)
        return ValidTableName(name.substr(0, dot)) + '.' + ValidTableName(name.substr(dot + 1));

    const bool isFile = WorkspaceTypeOf(m_format) == WorkspaceType::Folder;
    String valid = isFile ? WithOnly(name, IsFileNameCharacter) : Identifier(name, "T");
    // As file names, these two would mean the folder itself and its parent.
    if (valid == "." || valid == "..")
        valid.assign(valid.size(), '_');
    if (m_rules.reservedTableNames && std::ranges::count(m_rules.reservedWords, ToUpper(valid)) > 0)
        valid += '_';
    return Shortened(valid, m_rules.maxTableNameLength, m_rules);
}

// Pairs the names by position, up to the end of the shorter list. An empty name in `made` stands
// for a field that was not made, and is passed over.
void SayRenamedFields(StringView table, std::span<const String> asked, std::span<const String> made) {
    // A name that the store takes was renamed to keep clear of another field's, as those of two sources of an overlay.
    const DataFormat format = GPCatalogPath(table).Format();
    const FieldChecker checker(format);
    StringArray invalidFrom, invalidTo, takenFrom, takenTo, loweredFrom, loweredTo;
    for (size_t i = 0; i < asked.size() && i < made.size(); ++i) {
        if (made[i].empty())
            continue;
        // Independent of the renaming below, so one field can appear in both kinds of notice.
        if (const String kept = NameAsKept(format, made[i]); kept != made[i]) {
            loweredFrom.push_back(made[i]);
            loweredTo.push_back(kept);
        }
        if (made[i] == asked[i])
            continue;
        // A name that passes the check unchanged can't have been replaced for its form, so it
        // counts as a clash.
        const bool taken = checker.ValidFieldName(asked[i]) == asked[i];
        (taken ? takenFrom : invalidFrom).push_back(asked[i]);
        (taken ? takenTo : invalidTo).push_back(made[i]);
    }
    // Once for the table, however many fields it renames, as a STAC item's many long names.
    const String shown = ShownPath(table);
    if (invalidFrom.size() == 1)
        ReadNotices::PostToRun({0, Format("{} is no field name that {} takes, so the field is named {} there.",
                                          invalidFrom[0], shown, invalidTo[0])});
    else if (!invalidFrom.empty())
        ReadNotices::PostToRun({0, Format("{} takes none of the field names {}, so the fields are named {} there.",
                                          shown, Join(invalidFrom, ", "), Join(invalidTo, ", "))});
    // Our own readers find the name as it was asked for; another program's SQL, the name in lower case.
    if (loweredFrom.size() == 1)
        ReadNotices::PostToRun({0, Format("{} keeps the names of new columns in lower case, so other programs read the "
                                          "field {} as {}.",
                                          shown, loweredFrom[0], loweredTo[0])});
    else if (!loweredFrom.empty())
        ReadNotices::PostToRun({0, Format("{} keeps the names of new columns in lower case, so other programs read the "
                                          "fields {} as {}.",
                                          shown, Join(loweredFrom, ", "), Join(loweredTo, ", "))});
    // A field without a name, as a .csv whose first line has an empty cell gives, has none to share.
    StringArray unnamedTo;
    // Empty names pass the check unchanged and so landed among the clashes. Going backwards keeps
    // the indexes still to come right after an erase, and inserting at the front restores the
    // field order.
    for (size_t i = takenFrom.size(); i-- > 0;) {
        if (takenFrom[i].empty()) {
            unnamedTo.insert(unnamedTo.begin(), takenTo[i]);
            takenFrom.erase(takenFrom.begin() + static_cast<std::ptrdiff_t>(i));
            takenTo.erase(takenTo.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!unnamedTo.empty())
        ReadNotices::PostToRun(
            {0, Format("{} of {} {} no name, so {} named {} there.", Counted(std::ssize(unnamedTo), "field", "fields"),
                       shown, unnamedTo.size() == 1 ? "has" : "have", unnamedTo.size() == 1 ? "it is" : "they are",
                       Join(unnamedTo, ", "))});
    if (takenFrom.size() == 1)
        ReadNotices::PostToRun({0, Format("{} is the name of another field of {} too, also where case alone differs, "
                                          "so this one is named {} there.",
                                          takenFrom[0], shown, takenTo[0])});
    else if (!takenFrom.empty())
        ReadNotices::PostToRun({0, Format("{} are the names of other fields of {} too, also where case alone differs, "
                                          "so these are named {} there.",
                                          Join(takenFrom, ", "), shown, Join(takenTo, ", "))});
}

// Compares attribute fields only, as `asked` classifies them; both lists must hold the fields in
// the same order.
void SayRenamedFields(StringView table, const Fields& asked, const Fields& made) {
    StringArray from, to;
    for (int i = 0; i < asked.Count() && i < made.Count(); ++i) {
        if (asked[i].IsAttribute()) {
            from.push_back(asked[i].name);
            to.push_back(made[i].name);
        }
    }
    SayRenamedFields(table, from, to);
}

}  // namespace kessaline
