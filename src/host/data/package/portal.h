#pragma once

// A portal of shared items that speaks the CKAN Action API (POST <url>/api/3/action/<name>, JSON both ways), by
// libcurl. An item is a dataset of the portal with the package file as its one resource.
//
// Guarantees, each tested under its name:
// - TheTokenStaysSecret: the account's API token goes only into the Authorization header of requests to the portal;
//   no error, message or file holds it, and a redirection, which could carry it elsewhere, is not followed.
// - SecureTransportOnly: requests go by https; plain http only to this machine itself (localhost, 127.0.0.0/8, ::1).

#include <filesystem>
#include <functional>

#include "platform/error.h"

namespace kessaline {

struct PortalGroup {
    /// What a user chooses it by.
    String title;
    /// What sharing names it by.
    String id;
};

/// What an item of the portal is described by.
struct PortalDescription {
    String summary, tags, credits;
    /// The kind of package (1 layer, 3 map, 7 tile or toolbox, 8 geoprocessing, 20 locator, 22 scene).
    int typeCode = 1;
};

struct PortalItem {
    /// The dataset's id, and its resource's: the package file.
    String dataset, resource;
};

/// How far an upload has come; it throws to stop it, and the upload then throws that.
using TransferProgress = std::function<void(int64_t done, int64_t total)>;

/// One account at one portal. Every operation makes exactly one request, but for `Upload` and `Share`, which say
/// which; each throws with the portal's own reason where the request fails or the portal refuses it.
class Portal {
public:
    /// `url` is the portal's root, such as https://data.example.org. Throws where it is no address of a portal that
    /// may be reached (SecureTransportOnly).
    Portal(String url, String user, String token);

    const String& Url() const { return m_url; }

    /// user_show: throws unless the portal knows the user and takes the token.
    void SignIn();
    /// group_list_authz: the groups that the account may add items to.
    std::vector<PortalGroup> Groups();
    /// package_create (private, with the description) and resource_create (the file, by multipart upload).
    PortalItem Upload(const std::filesystem::path& file, const PortalDescription& description,
                      const TransferProgress& progress);
    /// resource_show: "completed" once the portal holds the file ("active"), "failed" where it dropped it ("deleted"),
    /// otherwise the state that the portal gives, which is empty where it gives none.
    String Status(const PortalItem& item);
    /// package_patch of the description.
    void Update(const PortalItem& item, const PortalDescription& description);
    /// package_patch private=false, where `everybody`; then member_create for each group.
    void Share(const PortalItem& item, bool everybody, const StringArray& groups);

private:
    /// The `result` of an action, as JSON text.
    String Call(StringView action, const String& body);
    /// A failure, never with the token in it.
    Error Failure(StringView action, StringView reason) const;

    String m_url, m_user, m_token;
    bool m_loopback = false;
};

}  // namespace kessaline
