#include "server/parameter_domains.h"

#include <istream>
#include <ostream>

#include "host/data/package/locator.h"
#include "host/data/versioning/messages.h"
#include "host/framework/messages.h"
#include "platform/persistence.h"
#include "server/class_factory.h"

namespace kessaline {
namespace {

Domain AsDomain(Ref<IGPDomain> component) {
    return Domain([component](const Value& value) {
        GPMessage message;
        return component->MemberValue(value, &message) == S_OK ? std::nullopt
                                                               : std::optional(Message{message.id, message.text});
    });
}

}  // namespace

/// All of a domain class but its rule, `Derived::Refusal`. `Interface` gives access to its switches, which are copied
/// but not stored.
template <class Derived, class Interface>
class GPDomain : public Component<Derived, IGPDomain, Interface, IGxFilterInfo, IXMLSerialize, IClone, IPersistStream> {
public:
    using SwitchSet = std::remove_reference_t<decltype(std::declval<Interface>().Switches())>;

    static Domain Make(const SwitchSet& switches) {
        const auto domain = MakeRef<Derived>();
        domain->Switches() = switches;
        return AsDomain(domain);
    }

    SwitchSet& Switches() final { return m_switches; }

    HRESULT MemberValue(const Value& value, GPMessage* message) final {
        if (!message)
            return E_POINTER;
        std::optional<String> refusal;
        if constexpr (requires { Derived::Refusal(value, m_switches); }) {
            refusal = Derived::Refusal(value, m_switches);
        } else {
            const auto* dataset = value.As<DatasetValue>();
            refusal = Derived::Refusal(dataset ? *dataset : DatasetValue{}, m_switches);
        }
        *message = refusal ? GPMessage{MessageType::Error, msg::ValueRefused.id, *refusal} : GPMessage{};
        return refusal ? S_FALSE : S_OK;
    }

    HRESULT GetFilters(std::vector<Domain>* filters) final {
        if (!filters)
            return E_POINTER;
        *filters = {AsDomain(Ref<IGPDomain>(this))};
        return S_OK;
    }

    HRESULT Serialize(XmlSerializeData* data) final {
        if (!data)
            return E_POINTER;
        *data = {String(Derived::c_info.className), String(c_xml_ns_kavo)};
        return S_OK;
    }

    HRESULT Deserialize(const XmlSerializeData*) final {
        m_dirty = true;
        return S_OK;
    }

    HRESULT Clone(Ref<IClone>* copy) final {
        if (!copy)
            return E_POINTER;
        *copy = MakeRef<Derived>();
        return (*copy)->Assign(this);
    }

    HRESULT Assign(IClone* source) final {
        const auto other = Ref<IClone>(source).As<Interface>();
        if (!other)
            return source ? E_INVALIDARG : E_POINTER;
        m_switches = other->Switches();
        m_dirty = true;
        return S_OK;
    }

    HRESULT IsEqual(IClone* other, bool* equal) final {
        if (!other || !equal)
            return E_POINTER;
        const auto sibling = Ref<IClone>(other).As<Interface>();
        *equal = sibling && sibling->Switches() == m_switches;
        return sibling ? S_OK : S_FALSE;
    }

    HRESULT IsIdentical(IClone* other, bool* identical) final {
        if (!other || !identical)
            return E_POINTER;
        *identical = Ref<IClone>(other).As<IUnknown>() == Ref<IClone>(this).As<IUnknown>();
        return S_OK;
    }

    Guid PersistedClass() const final { return Derived::c_info.classId; }
    bool IsDirty() const final { return m_dirty; }

    /// The stored form is the version alone, as 16 bits with the low byte first.
    HRESULT Load(std::istream* stream) final {
        if (!stream)
            return E_POINTER;
        const int low = stream->get(), high = stream->get();
        if (!*stream || low + 256 * high > c_version)
            return E_FAIL;
        m_dirty = false;
        return S_OK;
    }

    HRESULT Save(std::ostream* stream, bool clearDirty) final {
        if (!stream)
            return E_POINTER;
        if (!stream->put(c_version).put(0))
            return E_FAIL;
        m_dirty = m_dirty && !clearDirty;
        return S_OK;
    }

private:
    static constexpr char c_version = 1;

    SwitchSet m_switches;
    bool m_dirty = false;
};

class GPTablesDomain final : public GPDomain<GPTablesDomain, IGPTablesDomain> {
public:
    static constexpr ClassInfo c_info{"GPTablesDomain", "5BDA0002-2574-492E-A397-8255FDFF2D58"_guid};

    static std::optional<StringView> Refusal(const DatasetValue& dataset, const TablesDomainSwitches& switches) {
        if (!dataset.element)
            return std::nullopt;
        if (dataset.element->format == DataFormat::Vpf)
            return "The value cannot be a VPF class";
        if (dataset.element->format == DataFormat::Cad)
            return "The value cannot be a CAD class";
        if (switches.standaloneTablesOnly && dataset.layer && dataset.layer->kind != LayerKind::TableView)
            return "The value can be only a standalone table";
        if (switches.refuseJoinedTables && dataset.element->joined)
            return "The value cannot be a joined table";
        return std::nullopt;
    }
};

class GPLayersAndTablesDomain final : public GPDomain<GPLayersAndTablesDomain, IGPLayersAndTablesDomain> {
public:
    static constexpr ClassInfo c_info{"GPLayersAndTablesDomain", "ECE7A40D-C09C-4DA1-BE5D-1A6D17FE6A82"_guid};

    static std::optional<StringView> Refusal(const DatasetValue& dataset,
                                             const LayersAndTablesDomainSwitches& switches) {
        if (dataset.layer || (dataset.element && !switches.layersAndViewsOnly))
            return std::nullopt;
        if (dataset.element && dataset.element->Is(DatasetKind::FeatureClass))
            return "The value cannot be a feature class";
        if (dataset.element && dataset.element->Is(DatasetKind::Table))
            return "The value cannot be a table";
        return "The value must be a layer or a table view";
    }
};

class GPLocatorsDomain final : public GPDomain<GPLocatorsDomain, IGPLocatorsDomain> {
public:
    static constexpr ClassInfo c_info{"GPLocatorsDomain", "3B369DC7-B987-42C6-8767-F1EE5711891C"_guid};

    static std::optional<String> Refusal(const Value& value, const LocatorsDomainSwitches&) {
        const String& path = value.Text();
        if (path.empty())
            return std::nullopt;
        if (!IsLocatorFile(path))
            return Format("The value must be an address locator (.loc), not {}", path);
        try {
            LocatorFile::Read(path.c_str());
            return std::nullopt;
        } catch (const Error& error) {
            return error.GetMessage().text;
        }
    }
};

Domain FileTypes(std::initializer_list<StringView> extensions) {
    StringArray allowed(extensions.begin(), extensions.end());
    return Domain([allowed](const Value& value) -> std::optional<Message> {
        const String& path = value.Text();
        // Of a composite type, a dataset within such a file too, as an object of a TopoJSON file.
        const DataElement* element = value.Element();
        const String file = element && !element->Is(DatasetKind::File) && path.find_last_of("/\\") != String::npos
                                ? path.substr(0, path.find_last_of("/\\"))
                                : path;
        for (const String& extension : allowed) {
            if (EndsWithNoCase(path, "." + extension) || EndsWithNoCase(file, "." + extension))
                return std::nullopt;
        }
        String endings = "." + allowed.front();
        for (size_t i = 1; i < allowed.size(); ++i)
            endings += (i + 1 == allowed.size() ? " or ." : ", .") + allowed[i];
        return msg::WrongFileType(path, endings);
    });
}

Domain TablesDomain(TablesDomainSwitches switches) {
    return GPTablesDomain::Make(switches);
}

Domain LayersAndTablesDomain(LayersAndTablesDomainSwitches switches) {
    return GPLayersAndTablesDomain::Make(switches);
}

Domain LocatorsDomain() {
    return GPLocatorsDomain::Make({});
}

template struct ClassRecordOf<GPTablesDomain>;
template struct ClassRecordOf<GPLayersAndTablesDomain>;
template struct ClassRecordOf<GPLocatorsDomain>;

}  // namespace kessaline
