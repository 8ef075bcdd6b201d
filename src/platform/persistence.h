#pragma once

#include <iosfwd>

#include "platform/unknown.h"

/// The interfaces through which an application copies and stores a component.
namespace kessaline {

class IClone : public IUnknown {
public:
    static constexpr Guid c_iid = "9BFF8AEB-E415-11D0-943C-080009EEBECB"_guid;

    virtual HRESULT Clone(Ref<IClone>* copy) = 0;
    virtual HRESULT Assign(IClone* source) = 0;
    /// S_FALSE when the other object is of another class.
    virtual HRESULT IsEqual(IClone* other, bool* equal) = 0;
    virtual HRESULT IsIdentical(IClone* other, bool* identical) = 0;
};

class IPersistStream : public IUnknown {
public:
    static constexpr Guid c_iid = "00000109-0000-0000-C000-000000000046"_guid;

    /// The class that can load what this object saves.
    virtual Guid PersistedClass() const = 0;
    /// Whether the object has changed since it was loaded, or saved with `clearDirty`.
    virtual bool IsDirty() const = 0;
    virtual HRESULT Load(std::istream* stream) = 0;
    virtual HRESULT Save(std::ostream* stream, bool clearDirty) = 0;
};

/// The type under which an object is written as XML.
struct XmlSerializeData {
    String typeName;
    String namespaceUri;
};

inline constexpr StringView c_xml_ns_kavo = "urn:kavo:schemas";

class IXMLSerialize : public IUnknown {
public:
    static constexpr Guid c_iid = "C8545045-6615-48E3-AF27-52A0E5FC35E2"_guid;

    virtual HRESULT Serialize(XmlSerializeData* data) = 0;
    virtual HRESULT Deserialize(const XmlSerializeData* data) = 0;
};

/// A new object of the same class that has loaded what `object` saved. Throws when `object` cannot be saved.
Ref<IUnknown> CloneObjectViaStream(const Ref<IUnknown>& object);

}  // namespace kessaline
