#pragma once

#include "host/framework/domain.h"
#include "host/framework/feedback.h"
#include "platform/unknown.h"

/// The parameter domains that are component classes of their own.
namespace kessaline {

class IGPDomain : public IUnknown {
public:
    static constexpr Guid c_iid = "0948F56F-9A99-4672-959E-3519F5676ADD"_guid;

    /// S_OK with a plain message for a value that is accepted, S_FALSE with an error for one that is not.
    virtual HRESULT MemberValue(const Value& value, GPMessage* message) = 0;
};

/// Which datasets an application should offer when the user browses for a value.
class IGxFilterInfo : public IUnknown {
public:
    static constexpr Guid c_iid = "691BE63C-024F-4958-8F9B-D8252342E915"_guid;

    virtual HRESULT GetFilters(std::vector<Domain>* filters) = 0;
};

struct TablesDomainSwitches {
    bool refuseJoinedTables = false;
    bool standaloneTablesOnly = false;

    bool operator==(const TablesDomainSwitches&) const = default;
};

struct LayersAndTablesDomainSwitches {
    bool layersAndViewsOnly = false;

    bool operator==(const LayersAndTablesDomainSwitches&) const = default;
};

class IGPTablesDomain : public IUnknown {
public:
    static constexpr Guid c_iid = "15844BBD-AEC1-4315-9BA9-9A95A3644AF9"_guid;

    virtual TablesDomainSwitches& Switches() = 0;
};

class IGPLayersAndTablesDomain : public IUnknown {
public:
    static constexpr Guid c_iid = "A875E6F9-613D-4E85-9F7A-6B9422F5B062"_guid;

    virtual LayersAndTablesDomainSwitches& Switches() = 0;
};

/// An address locator domain has no switches.
struct LocatorsDomainSwitches {
    bool operator==(const LocatorsDomainSwitches&) const = default;
};

class IGPLocatorsDomain : public IUnknown {
public:
    static constexpr Guid c_iid = "B2F189CE-201D-4384-A358-D722E7662FE9"_guid;

    virtual LocatorsDomainSwitches& Switches() = 0;
};

/// A `GPTablesDomain`, which refuses VPF and CAD classes, for a parameter.
Domain TablesDomain(TablesDomainSwitches switches = {});
/// A `GPLayersAndTablesDomain`, which accepts layers, table views and, unless switched off, datasets.
Domain LayersAndTablesDomain(LayersAndTablesDomainSwitches switches = {});
/// A `GPLocatorsDomain`, which accepts address locators (.loc files that read as such).
Domain LocatorsDomain();
/// Accepts files with one of these extensions, given without their dots, in any case.
Domain FileTypes(std::initializer_list<StringView> extensions);

}  // namespace kessaline
