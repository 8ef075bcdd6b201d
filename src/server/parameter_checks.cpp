#include "server/parameter_checks.h"

#include <algorithm>

#include "host/framework/messages.h"
#include "platform/error.h"
#include "server/messages.h"

namespace kessaline {
namespace {

StringView CodeOf(StringView text) {
    const size_t colon = text.find(':');
    return colon == 0 ? text : text.substr(0, colon);
}

/// None where the workspace cannot be opened or has no keywords; else the empty keyword, which leaves the keyword
/// unset, and the workspace's in its order.
Domain ConfigKeywordsOf(const String& workspace) {
    try {
        const WorkspacePtr opened = OpenWorkspace(workspace);
        auto* offered = opened->Offers<ConfigurationKeywords>();
        if (StringArray keywords = offered ? offered->Keywords() : StringArray{}; !keywords.empty()) {
            keywords.insert(keywords.begin(), String());
            return Domain::Keywords(keywords);
        }
    } catch (const Error&) {
        // A workspace that does not exist yet has no keywords; one that cannot be opened is reported when it is used.
    }
    return {};
}

}  // namespace

void ClearParameterValue(Validation& validation, int index) {
    validation.Set(index, "");
}

bool IsValueRejectedByDomain(const Value& value, const Domain* domain) {
    return domain ? domain->Check(value).has_value() : value.IsEmpty();
}

void ValidateDomainMemberValue(Validation& validation, int index) {
    if (!validation[index].As<ValueList>())
        return;
    validation.ClearMessage(index);
    const StringArray names = validation.Parameters()[index].domain.Names();
    for (const String& member : validation.Texts(index)) {
        if (std::ranges::none_of(names, [&](const String& name) { return EqualsNoCase(CodeOf(name), CodeOf(member)); }))
            return validation.SetBadParameter(
                index, msg::NotInDomain(member, names.empty() ? "the choices, for there are none" : Join(names, ", ")));
    }
}

void WarnValueNotInDomain(Validation& validation, int index) {
    if (validation.Has(index) && !validation.Parameters()[index].domain.Find(validation.Text(index)))
        validation.SetWarningParameter(index, msg::NotOffered(validation.Text(index)));
}

void PopulateConfigKeywordDomain(Validation& validation, int keywordIndex, int datasetIndex) {
    // Of a list or a value table, its first dataset.
    const Value& value = validation[datasetIndex];
    const std::span<const Value> members = value.Members();
    if (const auto workspace = GetWorkspaceNameOfValue(members.empty() ? value : members.front()))
        validation.SetDomain(keywordIndex, ConfigKeywordsOf(*workspace));
}

void UpdateFieldNameDomain(Validation& validation, int table, int field) {
    const DataElement* element = validation.Element(table);
    if (!element)
        return;
    const TableSchema& schema = element->schema;
    const auto hasDomain = [&](const Field& candidate) {
        return !candidate.domain.empty() || std::ranges::any_of(schema.subtypes.subtypes, [&](const Subtype& subtype) {
            const auto own = subtype.fields.find(candidate.name);
            return own != subtype.fields.end() && !own->second.domain.empty();
        });
    };
    StringArray names;
    for (const Field& candidate : schema.fields) {
        if (candidate.type != FieldType::Oid && candidate.type != FieldType::Geometry && hasDomain(candidate))
            names.push_back(candidate.name);
    }
    const Domain& current = validation.Parameters()[field].domain;
    validation.SetDomain(field, current.And(Domain::Suggestions(names)));
}

void DefaultToFirstDomainCode(Validation& validation, int index) {
    // A list may well be meant to stay empty.
    if (validation.Parameters()[index].dataType.Name().starts_with("list of"))
        return;
    const auto codes = validation.Parameters()[index].domain.Codes();
    if (!validation.Has(index) && !validation.Parameters()[index].readFailure && !codes.empty())
        validation.Set(index, codes.front().name);
}

void SetValueListDomainAndDefault(Validation& validation, int index, const Domain* domain) {
    if (!domain)
        return;
    validation.SetDomain(index, *domain);
    const Parameter& parameter = validation.Parameters()[index];
    if (parameter.type == ParameterType::Optional || parameter.dataType.Name().starts_with("list of "))
        return;
    if (!validation.Has(index) && !domain->Codes().empty())
        validation.Set(index, domain->Codes().front().name);
}

std::optional<String> GetWorkspaceNameOfValue(const Value& value) {
    const DataElement* element = value.Element();
    if (!element)
        return std::nullopt;
    return element->Is(DatasetKind::Folder) ? element->path : GPCatalogPath(element->path).WorkspacePath();
}

int ReplicationErrorToMessageCode(HRESULT status) {
    struct Run {
        uint32_t first, last;
        int firstMessage;
    };
    constexpr Run runs[] = {
        {0x80042151, 0x8004216A, 739},  {0x8004216C, 0x80042176, 765}, {0x80040801, 0x80040803, 776},
        {0x80040805, 0x80040808, 779},  {0x8004080A, 0x8004080B, 783}, {0x800432A2, 0x800432A5, 785},
        {0x80042183, 0x80042183, 1850},
    };
    const auto code = static_cast<uint32_t>(status);
    for (const Run& run : runs) {
        if (code >= run.first && code <= run.last)
            return run.firstMessage + static_cast<int>(code - run.first);
    }
    return 0;
}

}  // namespace kessaline
