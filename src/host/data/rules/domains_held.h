#pragma once

#include <optional>

#include "host/data/feature_dataset.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/workspace.h"

namespace kessaline {

/// Why the workspace of `format` at `path` cannot hold `domain`, whatever its name and values; none where it can.
inline std::optional<String> DomainNotHeld(DataFormat format, StringView path, const AttributeDomain& domain) {
    if (format != DataFormat::Gdb || domain.fieldType != FieldType::Date)
        return std::nullopt;
    return Format("{} cannot hold the domain {}: the format library writes no domain of dates into a .gdb. Keep it "
                  "in a .gpkg or a database, which hold one; for a copy of a table into the .gdb, remove the domain "
                  "from its field first with Remove Domain From Field.",
                  ShownPath(path), domain.name);
}

/// The warning that the domains that `fields` name are left out of `output`, whose store holds none: each field with
/// its domain. None where no field names one.
inline std::optional<String> DomainsLeftOut(const Fields& fields, StringView output) {
    StringArray named;
    for (const Field& field : fields) {
        if (!field.domain.empty())
            named.push_back(Format("{} ({})", field.name, field.domain));
    }
    if (named.empty())
        return std::nullopt;
    return Format("{} holds no domains, so the domains of the fields {} are left out: there the fields take any value.",
                  output, Join(named, ", "));
}

}  // namespace kessaline
