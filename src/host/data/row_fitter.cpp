/*
 * Makes rows fit the table that they are to be written into, or refuses them with an error that
 * names the field and the row. A new row is completed with defaults, its values are converted in
 * place, its shape is matched to the geometry definition, and last its values are held against the
 * domains, if `HoldToDomains` has loaded any. Rounded numbers and lost ends of time are tracked in
 * `m_told` and said as notices. The free functions at the end fill in subtype defaults and word
 * the errors.
 */
#include "host/data/row_fitter.h"

#include "host/data/feature_dataset.h"
#include "host/data/files/text_encoding.h"
#include "host/data/read_notices.h"
#include "host/data/vector_keeps.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {

// An empty `m_cutsTextsAtNul` or `m_keepsYears1To9999` means that the format has no such limit;
// otherwise it holds the format's name for the messages. Without `widening`, `m_widestText` is 0,
// so that in `Fits` only an empty text gets by without `Convert`.
RowFitter::RowFitter(const TableSchema& schema, DataFormat format, String path, bool widening)
    : m_schema(schema),
      m_subtypeField(schema.subtypes.HasField() ? schema.fields.Find(schema.subtypes.field) : std::nullopt),
      m_path(std::move(path)),
      m_supportsNulls(NamingRulesOf(format).supportsNulls),
      m_widestText(widening ? NamingRulesOf(format).widestText : 0),
      m_widensNumbers(widening && format == DataFormat::Shp),
      m_cutsTextsAtNul(KeepsOf(format).keepsNulInTexts ? StringView{} : KeepsOf(format).name),
      m_keepsYears1To9999(KeepsOf(format).keepsEveryMoment ? StringView{} : KeepsOf(format).name) {
    // The notices are taken here, so that `~Told` posts to the run that the fitter was made in,
    // whatever is current by then.
    m_told->path = m_path;
    m_told->keptBy = m_keepsYears1To9999;
    m_told->notices = ReadNotices::Current();
}

// Said at the end, when the rows are fully counted: one message for a field, however many rows
// lost their value. If there was no run at construction, nothing is said.
RowFitter::Told::~Told() {
    for (const auto& [field, counted] : endsOfTime)
        if (notices)
            notices->Post(Message{
                0, Format("The field {} of {} is given infinity or -infinity, the open ends of time, in {} row(s), "
                          "which {} does not keep: they are written into it as null. Write into a PostgreSQL table "
                          "to keep them.",
                          counted.first, path, counted.second, keptBy)});
}

// Fills the fields past the given ones, by position: with 3 values for 5 fields, fields 3 and 4
// are filled. A null among the given values counts as given and stays.
void RowFitter::Complete(Row& row) const {
    const Fields& fields = m_schema.fields;
    if (row.values.size() > fields.size())
        throw Error(
            Format("{} has {} fields, but was given {} values.", ShownPath(m_path), fields.size(), row.values.size()));
    const size_t given = row.values.size();
    while (row.values.size() < fields.size())
        row.values.push_back(fields[row.values.size()].EmptyValue());
    // A field that is not given takes the default of the row's subtype before its own.
    if (!m_subtypeField || given == fields.size())
        return;
    // The code must be settled first, for it picks the subtype whose defaults are used next.
    if (*m_subtypeField >= static_cast<int>(given))
        row[*m_subtypeField] = m_schema.subtypes.defaultCode;
    const auto code = row[*m_subtypeField].ToInteger();
    const Subtype* subtype = code ? m_schema.subtypes.Find(*code) : nullptr;
    for (const auto& [name, own] : subtype ? subtype->fields : std::map<String, SubtypeField, LessNoCase>{}) {
        const auto field = fields.Find(name);
        if (field && *field >= static_cast<int>(given) && !own.defaultValue.IsNull())
            row[*field] = own.defaultValue;
    }
}

// Domains come last, because they are compared with the converted values, and the subtype code may
// itself be a default that was just filled in.
void RowFitter::FitNewRow(Row& row) const {
    FitNewValues(row, true);
    FitShape(row.shape, row.oid);
    if (!m_domains.empty())
        CheckDomains(row, m_domainFields, SubtypeCode(row));
}

// Like `FitNewRow`, but answers false instead of throwing and does not look at the shape. The
// count is tested first, as `Complete` throws on too many values. On false the row may be left
// partly converted.
bool RowFitter::TryFitNewValues(Row& row) const {
    if (row.values.size() > m_schema.fields.size() || !FitNewValues(row, false))
        return false;
    if (m_domains.empty())
        return true;
    const std::optional<int64_t> subtype = SubtypeCode(row);
    return std::ranges::all_of(m_domainFields, [&](int field) {
        const AttributeDomain* domain = DomainOf(field, subtype);
        return !domain || Admits(*domain, row[field]);
    });
}

bool RowFitter::FitNewValues(Row& row, bool report) const {
    const Fields& fields = m_schema.fields;
    Complete(row);
    for (int i = 0; i < fields.Count(); ++i) {
        if (fields[i].type == FieldType::GlobalId) {
            const Variant& value = row[i];
            // A given id is kept only if it parses and either the field is editable or
            // `m_keepGlobalIds` is set. Otherwise, even where it is malformed, a new one takes its
            // place without an error.
            const std::optional<Guid> given = value.IsNull()   ? std::nullopt
                                              : value.IsText() ? Guid::Parse(value.Text())
                                                               : Guid::Parse(value.ToText());
            row[i] = given && (fields[i].editable || m_keepGlobalIds) ? given->Text() : Guid::Create().Text();
        } else if (!fields[i].IsAttribute()) {
            row[i] = {};
        } else if (report) {
            FitValue(row[i], i, row.oid);
        } else if (!Fits(row[i], i)) {
            return false;
        }
    }
    return true;
}

std::optional<int64_t> RowFitter::SubtypeCode(const Row& row) const {
    return m_subtypeField ? row[*m_subtypeField].ToInteger() : std::nullopt;
}

bool RowFitter::HasSubtypeDomains() const {
    return std::ranges::any_of(m_schema.subtypes.subtypes, [](const Subtype& subtype) {
        return std::ranges::any_of(subtype.fields, [](const auto& own) { return !own.second.domain.empty(); });
    });
}

// Answers from the tables that `HoldToDomains` filled. A code that names no subtype falls back to
// the field's own domain; null means that no domain applies.
const AttributeDomain* RowFitter::DomainOf(int field, std::optional<int64_t> code) const {
    // A schema that has changed since the domains were read is looked at afresh.
    if (static_cast<size_t>(field) >= m_ownDomains.size() || m_schema.subtypes.subtypes.size() != m_subtypeCount)
        return LookUpDomain(field, code);
    if (code) {
        if (const auto found = m_subtypeDomains.find(*code); found != m_subtypeDomains.end())
            return found->second[field];
    }
    return m_ownDomains[field];
}

// A subtype's domain replaces the field's own, but an empty name in the subtype leaves the own one
// in force. A name that is not among `m_domains` gives null.
const AttributeDomain* RowFitter::LookUpDomain(int field, std::optional<int64_t> code) const {
    if (m_domains.empty())
        return nullptr;
    const Field& definition = m_schema.fields[field];
    String name = definition.domain;
    if (const Subtype* subtype = code ? m_schema.subtypes.Find(*code) : nullptr) {
        if (const auto own = subtype->fields.find(definition.name);
            own != subtype->fields.end() && !own->second.domain.empty())
            name = own->second.domain;
    }
    const auto found = name.empty() || !definition.IsAttribute() ? m_domains.end() : m_domains.find(name);
    return found == m_domains.end() ? nullptr : &found->second;
}

// Converts `value` in place to what the field stores, and answers whether it could. The order
// counts: broken UTF-8 and NULs are turned away first, because the shortcuts for columns that can
// be widened accept a value without `Convert`.
bool RowFitter::Fits(Variant& value, int field) const {
    const Field& definition = m_schema.fields[field];
    if (value.IsText() && InvalidUtf8At(value.Text()) != StringView::npos)
        return false;
    if (value.IsText() && !m_cutsTextsAtNul.empty() && value.Text().find('\0') != StringView::npos &&
        (definition.type == FieldType::Text || definition.type == FieldType::Xml))
        return false;
    // A real, or a text that reads as one, with a fraction is rounded into a field of whole numbers, and said.
    const std::optional<double> real =
        IsIntegerType(definition.type) && (value.GetKind() == Variant::Kind::Real || value.IsText()) ? value.ToDouble()
                                                                                                     : std::nullopt;
    // A column that is too narrow is widened by the store that writes it.
    if (definition.type == FieldType::Text && value.IsText() && value.Text().size() <= m_widestText &&
        !Shortened(field))
        return true;
    if (m_widensNumbers && IsIntegerType(definition.type) && definition.type != FieldType::Oid &&
        value.GetKind() == Variant::Kind::Integer)
        return true;
    if (definition.Convert(value)) {
        // `real` was read before `Convert` changed the value. 2.5 is told; 3.0 is not, as nothing
        // is lost.
        if (real && std::isfinite(*real) && *real != std::trunc(*real))
            TellRounded(field, *real, value);
        if (value.GetKind() == Variant::Kind::Date && !m_keepsYears1To9999.empty() &&
            !value.Date().YearWithin(1, 9999)) {
            // An open end of a history is none; any other moment that the store cannot keep is refused.
            if (!value.Date().IsInfinite() || !definition.nullable || !m_supportsNulls)
                return false;
            TellEndsOfTimeLost(field);
            value = {};
        }
        return true;
    }
    // `Convert` has refused. Only a null in a format without nulls can still be written, as the
    // field's empty value.
    if (m_supportsNulls || !value.IsNull())
        return false;
    value = definition.EmptyValue();
    return true;
}

// Marks `field` in the list that `of` points to, and answers true only the first time, even if
// several threads ask. Field 4 makes an empty list 5 long.
bool RowFitter::Told::First(std::vector<bool> Told::*of, int field) {
    const std::lock_guard lock(mutex);
    std::vector<bool>& told = this->*of;
    told.resize(std::max(told.size(), static_cast<size_t>(field) + 1));
    const bool before = told[static_cast<size_t>(field)];
    told[static_cast<size_t>(field)] = true;
    return !before;
}

// Only the first rounded value of a field is told, as an example for the rest. Fifteen digits hide
// the noise of binary fractions: 0.1 + 0.2 is shown as 0.3.
void RowFitter::TellRounded(int field, double given, const Variant& stored) const {
    if (!m_told->First(&Told::rounded, field))
        return;
    const Field& definition = m_schema.fields[field];
    ReadNotices::PostToRun(Message{
        0, Format("The field {} of {} holds whole numbers ({}), so values with a fraction are rounded as they go into "
                  "it, such as {} as {}.",
                  definition.name, m_path, GetFieldType(definition.type), Format("{:.15g}", given), stored.ToText())});
}

// Only counts, for `~Told` to say. The name is stored beside the count, so that the destructor
// needs no schema.
void RowFitter::TellEndsOfTimeLost(int field) const {
    const std::lock_guard lock(m_told->mutex);
    auto& [name, rows] = m_told->endsOfTime[field];
    name = m_schema.fields[field].name;
    ++rows;
}

// From now on `Fits` does not pass a text of this field by its size in bytes: it has to pass
// `Convert`, and if it fails, `FitOtherValue` says that the format holds no longer text.
void RowFitter::NoteShortened(int field) {
    m_shortened.resize(std::max<size_t>(m_shortened.size(), field + 1));
    m_shortened[field] = true;
}

// Runs `Fits`, and where that fails works out why, always ending in an exception. The particular
// causes are tested before `DescribeMisfit`, which would report a text with a NUL or broken UTF-8
// as too long for a field that has a length.
void RowFitter::FitOtherValue(Variant& value, int field, ObjectId oid) const {
    if (Fits(value, field))
        return;
    const Field& definition = m_schema.fields[field];
    if (value.IsText() && !m_cutsTextsAtNul.empty() &&
        (definition.type == FieldType::Text || definition.type == FieldType::Xml)) {
        if (const size_t nul = value.Text().find('\0'); nul != StringView::npos)
            throw Error(
                Format("The field {} of {} cannot be written: its text \"{}\" holds a NUL character at its "
                       "byte {}, which {} does not keep: its readers end the text there. Leave the "
                       "character out, or write into a .gpkg, which keeps it.",
                       definition.name, RowName(oid), PrintableText(value.Text(), 60), nul + 1, m_cutsTextsAtNul),
                E_INVALIDARG);
    }
    if (value.IsText() && Shortened(field))
        throw Error(TextLongerThanItsFormatHolds(definition, RowName(oid), value), E_INVALIDARG);
    // An open end of time comes here too where the field or the format takes no null, since `Fits`
    // then has nothing to put in its place.
    if (const std::optional<DateTime> moment =
            definition.type == FieldType::Date && !m_keepsYears1To9999.empty() ? value.ToDate() : std::nullopt;
        moment && !moment->YearWithin(1, 9999)) {
        throw Error(Format("The field {} of {} cannot be written: its date {} lies outside the years 1 to 9999, which "
                           "are those that {} keeps. Write into a PostgreSQL table, which keeps it, or leave it out.",
                           definition.name, RowName(oid), moment->Text(), m_keepsYears1To9999),
                    E_INVALIDARG);
    }
    // A valid text that gets this far is over `m_widestText`: `Fits` passes those up to it, and
    // shortened fields have thrown above.
    if (value.IsText() && definition.type == FieldType::Text && m_widestText > 0 &&
        InvalidUtf8At(value.Text()) == StringView::npos) {
        throw Error(Format("The field {} of {} cannot be written: its text of {} bytes is longer than any text that {} "
                           "holds, {} bytes. Write into a format that holds longer texts, such as a .gpkg.",
                           definition.name, RowName(oid), value.Text().size(), ShownPath(m_path), m_widestText),
                    E_INVALIDARG);
    }
    if (value.IsText()) {
        if (const size_t invalid = InvalidUtf8At(value.Text()); invalid != StringView::npos)
            throw Error(Format("The field {} of {} cannot be written: its text \"{}\" is not UTF-8, at its byte {}, "
                               "which is how every text is stored. Read it in the encoding that it was written in.",
                               definition.name, RowName(oid), PrintableText(value.Text(), 60), invalid + 1),
                        E_INVALIDARG);
    }
    throw Error(Format("The field {} of {} cannot be written: {}.", definition.name, RowName(oid),
                       DescribeMisfit(definition, value)),
                E_INVALIDARG);
}

// Refuses a shape of another type unless it is empty or a single point. An empty one becomes an
// empty shape of the wanted type, and a point moves between the types of dimension 0: a multipoint
// of one vertex goes into a point field, one of two vertices does not.
void RowFitter::FitShape(Geometry& shape, ObjectId oid) const {
    const GeometryDef& wanted = m_schema.geometry;
    if (!m_schema.HasShapes() || shape.Type() == GeometryType::Null) {
        shape.Reset();
        return;
    }
    if (shape.Type() != wanted.type) {
        const bool onePoint = Dimension(shape.Type()) == 0 && Dimension(wanted.type) == 0 && shape.VertexCount() == 1;
        if (!onePoint && !shape.IsEmpty()) {
            throw Error(Format("The shape of {} cannot be written: it is a {}, not a {}.", RowName(oid),
                               GeometryTypeName(shape.Type()), GeometryTypeName(wanted.type)),
                        E_INVALIDARG);
        }
        Geometry retyped = shape.EmptyLike(wanted.type);
        if (onePoint)
            retyped.AddVertex(shape.VertexAt(0));
        shape = std::move(retyped);
    }
    if (shape.HasZ() != wanted.hasZ || shape.HasM() != wanted.hasM) {
        // Asked before `SetAwareness`, after which `HasZ` no longer tells whether the heights are
        // new.
        const bool gainsZ = wanted.hasZ && !shape.HasZ();
        shape.SetAwareness(wanted.hasZ, wanted.hasM);
        // Formats have a way to say that a measure is unknown, but none for a height.
        if (gainsZ)
            std::ranges::fill(shape.Z(), 0.0);
    }
}

void RowFitter::HoldToDomains(Workspace& workspace) {
    // All are cleared together, as the other three hold or are keyed by pointers into `m_domains`.
    // It is done before the early return, so that a workspace without domains leaves none from an
    // earlier call in force.
    m_ownDomains.clear();
    m_subtypeDomains.clear();
    m_domains.clear();
    m_codes.clear();
    auto* domains = workspace.Offers<AttributeDomains>();
    const bool anyDomain = HasSubtypeDomains() || std::ranges::any_of(m_schema.fields, [](const Field& field) {
                               return !field.domain.empty();
                           });
    if (!domains || !anyDomain)
        return;
    // The name is copied into the key before the domain is moved from, for a pair builds its first
    // member first.
    for (AttributeDomain& domain : domains->Domains())
        m_domains.emplace(domain.name, std::move(domain));
    for (const auto& [name, domain] : m_domains) {
        if (domain.type == DomainType::CodedValue) {
            // Keyed by the domain's address, to spare `Admits` a walk through the list of codes. A
            // domain without codes gets an empty entry too, and so admits no value but perhaps
            // null.
            auto& codes = m_codes[&domain];
            for (const CodedValue& code : domain.codes)
                codes.insert(code.code);
        }
    }
    // Only these can be out of a domain.
    m_domainFields.clear();
    for (int field = 0; field < m_schema.fields.Count(); ++field) {
        const String& name = m_schema.fields[field].name;
        const bool ruled = !m_schema.fields[field].domain.empty() ||
                           std::ranges::any_of(m_schema.subtypes.subtypes, [&](const Subtype& subtype) {
                               const auto own = subtype.fields.find(name);
                               return own != subtype.fields.end() && !own->second.domain.empty();
                           });
        if (ruled)
            m_domainFields.push_back(field);
    }
    // Looked up once, as rows are checked field by field.
    for (int field = 0; field < m_schema.fields.Count(); ++field)
        m_ownDomains.push_back(LookUpDomain(field, std::nullopt));
    // One list for each subtype, indexed by field, with the field's own domain filled in where the
    // subtype names none.
    for (const Subtype& subtype : m_schema.subtypes.subtypes) {
        std::vector<const AttributeDomain*>& domains = m_subtypeDomains[subtype.code];
        for (int field = 0; field < m_schema.fields.Count(); ++field)
            domains.push_back(LookUpDomain(field, subtype.code));
    }
    // `DomainOf` compares this with the schema, and looks domains up afresh when the two differ.
    m_subtypeCount = m_schema.subtypes.subtypes.size();
}

void RowFitter::CheckDomains(const Row& row, std::span<const int> fields, std::optional<int64_t> subtype) const {
    // Without domains, as most tables are, no value can be out of one.
    if (m_domains.empty())
        return;
    for (int field : fields) {
        const AttributeDomain* domain = DomainOf(field, subtype);
        const Variant& value = row[field];
        if (!domain || Admits(*domain, value))
            continue;
        const String& name = m_schema.fields[field].name;
        if (domain->type == DomainType::CodedValue) {
            throw Error(
                {msg::NotInDomain.id, Format("The value {} of the field {} in {} is not one of the codes of the "
                                             "domain {}.",
                                             value.ToText(), name, RowName(row.oid), domain->name)},
                E_INVALIDARG);
        }
        // A range may be open at an end: a minimum of 0 without a maximum reads "from 0 to any".
        const auto bound = [](const Variant& end) { return end.IsNull() ? String("any") : end.ToText(); };
        throw Error({msg::OutOfRange.id, Format("The value {} of the field {} in {} lies outside the range of the "
                                                "domain {}, from {} to {}.",
                                                value.ToText(), name, RowName(row.oid), domain->name,
                                                bound(domain->minValue), bound(domain->maxValue))},
                    E_INVALIDARG);
    }
}

// Coded values are looked up in `m_codes`; ranges and nulls are left to the domain's own test. The
// index is found by address, so `domain` should be the one in `m_domains`, not a copy.
bool RowFitter::Admits(const AttributeDomain& domain, const Variant& value) const {
    const auto codes = m_codes.find(&domain);
    if (codes == m_codes.end() || value.IsNull())
        return domain.Admits(value);
    return codes->second.contains(value);
}

// A negative id, such as the -1 that a `Row` starts with, marks a new row; 0 names an existing
// one.
String RowFitter::RowName(ObjectId oid) const {
    return oid < 0 ? Format("a new row of {}", ShownPath(m_path)) : Format("row {} of {}", oid, ShownPath(m_path));
}

namespace {

/// The default of `field` in `subtype`, else its own.
Variant DefaultIn(const Field& field, const Subtype* subtype) {
    // A null default in the subtype counts as none, so it cannot blank out the field's own.
    if (subtype) {
        if (const auto own = subtype->fields.find(field.name);
            own != subtype->fields.end() && !own->second.defaultValue.IsNull())
            return own->second.defaultValue;
    }
    return field.IsAttribute() ? field.EmptyValue() : Variant();
}

}  // namespace

// `code` is ignored where the table has no subtype field, and the default code is used where none
// is given. The row keeps the id -1 of a new row.
Row NewRowOf(const TableSchema& schema, std::optional<int64_t> code) {
    const Subtypes& subtypes = schema.subtypes;
    const std::optional<int> codeField = subtypes.HasField() ? schema.fields.Find(subtypes.field) : std::nullopt;
    if (codeField && !code)
        code = subtypes.defaultCode;
    const Subtype* subtype = codeField ? subtypes.Find(*code) : nullptr;
    Row row;
    row.values.reserve(schema.fields.size());
    for (const Field& field : schema.fields)
        row.values.push_back(DefaultIn(field, subtype));
    // Written after the defaults, or the subtype field would hold its own default instead of the
    // code asked for. A code that names no subtype is written too.
    if (codeField)
        row[*codeField] = *code;
    return row;
}

// Overwrites what the row holds at the positions in `notGiven`, which may lie anywhere, while
// `Complete` fills only the end of a row. The subtype field is passed over, since its value
// chooses the subtype.
void TakeSubtypeDefaults(const TableSchema& schema, Row& row, std::span<const int> notGiven) {
    const Subtypes& subtypes = schema.subtypes;
    const std::optional<int> codeField = subtypes.HasField() ? schema.fields.Find(subtypes.field) : std::nullopt;
    if (!codeField)
        return;
    const std::optional<int64_t> code = row[*codeField].ToInteger();
    const Subtype* subtype = code ? subtypes.Find(*code) : nullptr;
    for (const int field : notGiven) {
        if (field != *codeField)
            row[field] = DefaultIn(schema.fields[field], subtype);
    }
}

String TextLongerThanItsFormatHolds(const Field& field, StringView of, const Variant& value) {
    return Format("The field {} of {} cannot hold a value: {}, and no text field of its format holds more. Write into "
                  "a format that holds longer texts, such as a .gpkg.",
                  field.name, of, DescribeMisfit(field, value));
}

String DescribeMisfit(const Field& field, const Variant& value) {
    constexpr size_t c_shownCharacters = 60;
    if (value.IsNull())
        return "it does not allow null";
    // A whole real is shown with all its digits, which it holds exactly: 2^63 as 9223372036854775808.
    const bool wholeReal = value.GetKind() == Variant::Kind::Real && std::abs(value.Real()) < 1e300 &&
                           std::abs(value.Real()) >= 1e15 && value.Real() == std::trunc(value.Real());
    // NaN and the infinities fail the bounds above, as do reals under 1e15, and are shown by
    // `ToText`.
    const String text = wholeReal ? Format("{:.0f}", value.Real()) : value.ToText();
    const StringView start = Left(text, c_shownCharacters);
    const String shown = Format("\"{}{}\"", start, start.size() < text.size() ? "..." : "");
    // Any value but bytes is taken to fail by its length: the number 12345 in a text field of
    // length 3 is told as the text "12345", longer than 3 characters.
    if (field.type == FieldType::Text && field.length > 0 && value.GetKind() != Variant::Kind::Bytes)
        return Format("the text {} is longer than {} characters", shown, field.length);
    // A whole number too long to show is named by its digits at both ends and their count.
    const bool digits = (value.IsText() || wholeReal) && text.size() > c_shownCharacters &&
                        text.find_first_not_of("0123456789", text.front() == '-') == StringView::npos;
    // A minus sign in front is shown but not counted: a minus and 70 digits make 71 characters,
    // told as 70 digits.
    if (digits)
        return Format("the whole number {}...{}, of {} digits, does not fit the type {}", Left(text, 20),
                      text.substr(text.size() - 10), text.size() - (text.front() == '-'), GetFieldType(field.type));
    return Format("the value {} does not fit the type {}", shown, GetFieldType(field.type));
}

}  // namespace kessaline
