#pragma once

// What an export records in a drawing of the feature classes and attribute domains that its entities came from:
// "KAVO_FEATURES" and "KAVO_Domains" under the named-object dictionary.
//
// Guarantees (each has a test of its name):
// - DomainsWrittenOnce: a domain equal to one stored under its name (compared without case) is not written again
//   and takes that record; a different one goes under the first free key of "<name>_1", "<name>_2", ...
// - DomainsReadBack: a stored domain reads back with its kind, field type, bounds and codes.
// - DescriptionsGrow: describing a class again keeps its type and layer query and adds only the fields missing.

#include "host/data/cad/drawing.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/schema.h"

namespace kessaline::cad {

/// A field name as a key of a drawing: "." becomes "_", cut to 128 characters.
String TruncateCadName(StringView name);

class GPCadDomain {
public:
    virtual ~GPCadDomain() = default;
    virtual void WriteToDrawing() {}

    struct CodedValueRecord {
        String name;
        Variant value;
        bool operator==(const CodedValueRecord&) const = default;
    };

    /// The first 254 characters; the display name follows.
    void SetName(StringView name);
    const String& GetName() const { return m_name; }
    const String& GetDisplayName() const { return m_displayName; }
    /// The group code of its values: 70, 90, 40 or 1.
    void SetFieldType(FieldType type);
    int GetValueCode() const { return m_valueCode; }
    /// 1 range, 0 coded values.
    int GetKind() const { return m_kind; }
    const std::vector<CodedValueRecord>& GetCodedValues() const { return m_codedValues; }
    const Variant& GetMinimum() const { return m_minimum; }
    const Variant& GetMaximum() const { return m_maximum; }

    void SetFromHostDomain(const AttributeDomain& domain);
    bool Equals(const GPCadDomain& other) const;

protected:
    String m_name = "KAVO_DOMAIN", m_displayName = "KAVO_DOMAIN";
    int m_valueCode = 1, m_kind = 1;
    std::vector<CodedValueRecord> m_codedValues;
    Variant m_minimum, m_maximum;
};

class GPCadDomainDWG : public GPCadDomain {
public:
    explicit GPCadDomainDWG(Drawing* drawing) : m_drawing(drawing) {}

    void WriteToDrawing() override;
    /// Of the domain stored under `key` in the dictionary `domains`.
    static bool ReadFromDrawing(const Drawing& drawing, Handle domains, StringView key, GPCadDomainDWG& target);
    /// The dictionary written or found; 0 before.
    Handle GetRecordId() const { return m_record; }

private:
    Drawing* m_drawing;
    Handle m_record = 0;
};

class GPCadFeatureClass {
public:
    virtual ~GPCadFeatureClass() = default;

    /// The first 254 characters, trimmed.
    void SetName(StringView name) { m_name = String(Trim(Left(name, 254))); }
    const String& GetName() const { return m_name; }
    void SetGeometryType(int type) { m_geometryType = type; }
    int GetGeometryType() const { return m_geometryType; }
    /// The layers that hold the class's entities.
    void SetQueryList(std::optional<StringArray> layers) { m_queryList = std::move(layers); }

    /// Describes a class with the fields of `source` that `attributes` name; `annotation` for annotation classes.
    virtual void Write(StringView name, int geometryType, const Fields& source, std::span<const String> attributes,
                       const std::vector<AttributeDomain>& domains, bool annotation);
    void WriteOwn(const Fields& source, std::span<const String> attributes, const std::vector<AttributeDomain>& domains,
                  bool annotation) {
        Write(m_name, m_geometryType, source, attributes, domains, annotation);
    }
    /// The fields that the drawing describes for the class, as the last write left them.
    const Fields& GetFields() const { return m_fields; }

protected:
    String m_name = "KAVO_FC";
    int m_geometryType = 1;
    std::optional<StringArray> m_queryList;
    Fields m_fields;
};

class GPCadFeatureClassDWG : public GPCadFeatureClass {
public:
    explicit GPCadFeatureClassDWG(Drawing* drawing) : m_drawing(drawing) {}

    void Write(StringView name, int geometryType, const Fields& source, std::span<const String> attributes,
               const std::vector<AttributeDomain>& domains, bool annotation) override;

private:
    Drawing* m_drawing;
};

}  // namespace kessaline::cad
