/*
 * Carries out an account's operations at a CKAN portal over libcurl, with a fresh handle for each
 * request. Operations with a JSON body go through Call, which posts it, checks the answer's
 * success flag and returns the result as text that the caller parses again; Upload sends its file
 * itself, as a form with progress. What the portal or the transfer reports as wrong is worded by
 * Failure, which blanks out the token. The constructor settles the root address and whether plain
 * http is allowed, and each request relies on both. Status, Update and Share work from the ids
 * that Upload returned.
 */
#include "host/data/package/portal.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "host/data/files/http_client.h"
#include "platform/guid.h"

namespace kessaline {
namespace {

using Json = nlohmann::json;

/// A request's handle, with the headers that every request of the account carries.
class Request {
public:
    Request(const String& url, const String& token, bool loopback) : m_curl(Curl().easyInit()) {
        if (!m_curl)
            throw Error("Cannot start a request to the portal.", E_OUTOFMEMORY);
        // The list copies the header's text, so the temporary string may go. The handle only
        // borrows the list, which must live until the transfer is over.
        m_headers = Curl().slistAppend(m_headers, ("Authorization: " + token).c_str());
        Curl().easySetopt(m_curl, CURLOPT_URL, url.c_str());
        Curl().easySetopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        // libcurl keeps this buffer's address, and that of m_answer below, so both must stay where
        // they are while the handle is in use.
        Curl().easySetopt(m_curl, CURLOPT_ERRORBUFFER, m_problem);
        Curl().easySetopt(m_curl, CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
        // A redirection would take the token along to wherever it points.
        Curl().easySetopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);
        Curl().easySetopt(m_curl, CURLOPT_USERAGENT, "kessaline");
        Curl().easySetopt(m_curl, CURLOPT_WRITEFUNCTION, &Request::Received);
        Curl().easySetopt(m_curl, CURLOPT_WRITEDATA, &m_answer);
        LimitServerWaits(m_curl);
    }
    // A copy would free the same handle and lists twice, and libcurl would still write into the
    // first object's members.
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        Curl().slistFreeAll(m_headers);
        if (m_mime)
            Curl().mimeFree(m_mime);
        Curl().easyCleanup(m_curl);
    }

    void SendJson(const String& body) {
        m_headers = Curl().slistAppend(m_headers, "Content-Type: application/json");
        Curl().easySetopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        // The size is set before the body because COPYPOSTFIELDS copies as many bytes as are set
        // at that moment. Since it copies, the caller's string need not last until Perform.
        Curl().easySetopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        Curl().easySetopt(m_curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }

    void SendForm(const std::vector<std::pair<String, String>>& fields, const std::filesystem::path& file) {
        // Kept in the member at once, so that the destructor frees the form even where adding the
        // file throws.
        m_mime = Curl().mimeInit(m_curl);
        for (const auto& [name, value] : fields) {
            curl_mimepart* part = Curl().mimeAddpart(m_mime);
            Curl().mimeName(part, name.c_str());
            Curl().mimeData(part, value.c_str(), CURL_ZERO_TERMINATED);
        }
        curl_mimepart* part = Curl().mimeAddpart(m_mime);
        Curl().mimeName(part, "upload");
        // libcurl reads the file's content while it sends, so the file must stay in place until
        // Perform returns.
        if (Curl().mimeFiledata(part, file.c_str()) != CURLE_OK)
            throw Error(Format("Cannot read {}.", file.string()), E_FAIL);
        Curl().easySetopt(m_curl, CURLOPT_MIMEPOST, m_mime);
    }

    // Keeps only the address of the callback, which must therefore outlive Perform. Without
    // NOPROGRESS set to 0, libcurl would not call the progress function at all.
    void Report(const TransferProgress& progress) {
        m_progress = &progress;
        Curl().easySetopt(m_curl, CURLOPT_XFERINFOFUNCTION, &Request::Progressed);
        Curl().easySetopt(m_curl, CURLOPT_XFERINFODATA, this);
        Curl().easySetopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    }

    /// The HTTP status, with the answer's body in `Answer`. Throws where no answer came, and what the progress threw.
    long Perform(const std::function<Error(StringView)>& failure) {
        const CURLcode result = Curl().easyPerform(m_curl);
        // Looked at before the result: a stopped transfer also ends with a libcurl error, which
        // would otherwise hide the exception that caused it.
        if (m_stopped)
            std::rethrow_exception(m_stopped);
        if (result != CURLE_OK)
            throw failure(m_problem[0] ? m_problem : Curl().easyStrerror(result));
        // A status such as 403 is not thrown here, since the body may still hold the portal's
        // reason. The callers judge the answer.
        long status = 0;
        Curl().easyGetinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    const String& Answer() const { return m_answer; }

private:
    // Called once for each piece of the body as it arrives. Returning any other count than the one
    // given would make libcurl abort the transfer.
    static size_t Received(char* data, size_t size, size_t count, void* answer) {
        static_cast<String*>(answer)->append(data, size * count);
        return size * count;
    }

    // An exception must not pass through libcurl's C code, so it is kept for Perform to throw
    // again, and the nonzero return ends the transfer.
    static int Progressed(void* self, curl_off_t, curl_off_t, curl_off_t total, curl_off_t done) {
        auto* request = static_cast<Request*>(self);
        try {
            // The total is 0 until libcurl knows the upload's size, and such calls are not passed
            // on.
            if (total > 0)
                (*request->m_progress)(done, total);
            return 0;
        } catch (...) {
            request->m_stopped = std::current_exception();
            return 1;
        }
    }

    CURL* m_curl;
    curl_slist* m_headers = nullptr;
    curl_mime* m_mime = nullptr;
    char m_problem[CURL_ERROR_SIZE] = "";
    String m_answer;
    const TransferProgress* m_progress = nullptr;
    std::exception_ptr m_stopped;
};

bool IsLoopbackHost(StringView host) {
    return EqualsNoCase(host, "localhost") || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

/// The name of a new dataset: the file's stem in the letters that the portal takes, made unique.
String DatasetName(const std::filesystem::path& file) {
    // "Roads 2024.zip" gives "roads-2024" and then a dash and eight characters of a new GUID. Each
    // char outside the plain set becomes a dash, so a letter of two bytes gives two. With the stem
    // cut at 80, a name has at most 89 characters.
    String name;
    for (const char c : file.stem().string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        name += plain ? c : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : '-');
    }
    return Format("{}-{}", name.substr(0, 80), ToLower(Guid::Create().Text().substr(1, 8)));
}

// Shared by Upload and Update, so that both write the same keys. Empty tags are dropped: "roads,
// ,rivers" gives two.
Json DescriptionFields(const PortalDescription& description) {
    Json tags = Json::array();
    for (const String& tag : Split(description.tags, ',')) {
        if (const String trimmed(Trim(tag)); !trimmed.empty())
            tags.push_back({{"name", trimmed}});
    }
    return {{"notes", description.summary},
            {"tags", tags},
            {"extras",
             {{{"key", "credits"}, {"value", description.credits}},
              {{"key", "package_type"}, {"value", std::to_string(description.typeCode)}}}}};
}

// Gives an empty string where the key is absent, its value is no string, or `value` is no object,
// so callers test only for empty.
String TextOf(const Json& value, StringView key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<String>() : String();
}

}  // namespace

Portal::Portal(String url, String user, String token)
    : m_url(std::move(url)), m_user(std::move(user)), m_token(std::move(token)) {
    // The action paths are appended with their own slash, so a root ending in one would give a
    // double slash.
    while (m_url.ends_with('/'))
        m_url.pop_back();
    CURLU* parsed = Curl().url();
    char* scheme = nullptr;
    char* host = nullptr;
    const bool read = Curl().urlSet(parsed, CURLUPART_URL, m_url.c_str(), 0) == CURLUE_OK &&
                      Curl().urlGet(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      Curl().urlGet(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    // Copied before libcurl's strings are freed. Both pointers are still null where parsing failed
    // early, as for an address without a scheme.
    const String schemeText = scheme ? scheme : "", hostText = host ? host : "";
    Curl().free(scheme);
    Curl().free(host);
    Curl().urlCleanup(parsed);
    if (!read)
        throw Error(Format("{} is no address of a portal. Give one such as https://data.example.org.", m_url),
                    E_INVALIDARG);
    m_loopback = IsLoopbackHost(hostText);
    if (!EqualsNoCase(schemeText, "https") && !(m_loopback && EqualsNoCase(schemeText, "http")))
        throw Error(Format("The portal {} is not reached by https, which keeps the account's token from others on "
                           "the way. Give its https address.",
                           m_url),
                    E_INVALIDARG);
}

Error Portal::Failure(StringView action, StringView reason) const {
    String text(reason);
    // The reason may be text that the portal sent and may quote the token back. An empty token is
    // skipped, as there is nothing to search for.
    if (!m_token.empty())
        text = ReplaceAll(text, m_token, "(the token)");
    return Error(Format("The portal {} refused {}: {}", m_url, action, Trim(text)), E_FAIL);
}

String Portal::Call(StringView action, const String& body) {
    Request request(Format("{}/api/3/action/{}", m_url, action), m_token, m_loopback);
    request.SendJson(body);
    const long status = request.Perform([&](StringView reason) { return Failure(action, reason); });
    Json answer;
    try {
        answer = Json::parse(request.Answer());
    } catch (const Json::exception&) {
        throw Failure(action, Format("it answered with HTTP status {} and no JSON.", status));
    }
    // The success flag decides, not the HTTP status, which only serves as the reason where the
    // answer gives no better one.
    if (!answer.is_object() || !answer.value("success", false)) {
        // The error may be something other than an object, so its type is checked before its
        // message is read. With {"__type": "Validation Error"} and no message, the reason becomes
        // "Validation Error".
        const Json error = answer.is_object() ? answer.value("error", Json::object()) : Json::object();
        String reason = error.is_object() ? TextOf(error, "message") : String();
        if (reason.empty() && error.is_object())
            reason = TextOf(error, "__type");
        throw Failure(action, reason.empty() ? Format("HTTP status {}.", status) : reason);
    }
    // A missing result is returned as the text "null", in which TextOf then finds only empty
    // strings.
    return answer["result"].dump();
}

void Portal::SignIn() {
    const Json user = Json::parse(Call("user_show", Json{{"id", m_user}}.dump()));
    // The account may be given by its name, in any case, or by its id, which must match exactly.
    if (!EqualsNoCase(TextOf(user, "name"), m_user) && TextOf(user, "id") != m_user)
        throw Failure("user_show", Format("it knows no user {}.", m_user));
}

std::vector<PortalGroup> Portal::Groups() {
    const Json groups = Json::parse(Call("group_list_authz", "{}"));
    std::vector<PortalGroup> found;
    for (const Json& group : groups.is_array() ? groups : Json::array()) {
        // The first of title, display_name and name that is not empty is shown to the user.
        String title = TextOf(group, "title");
        if (title.empty())
            title = TextOf(group, "display_name");
        found.push_back({.title = title.empty() ? TextOf(group, "name") : title, .id = TextOf(group, "id")});
    }
    return found;
}

PortalItem Portal::Upload(const std::filesystem::path& file, const PortalDescription& description,
                          const TransferProgress& progress) {
    Json dataset = DescriptionFields(description);
    dataset["name"] = DatasetName(file);
    dataset["title"] = file.stem().string();
    dataset["private"] = true;
    // The dataset comes first because resource_create needs its id. It is private until Share
    // opens it.
    PortalItem item{.dataset = TextOf(Json::parse(Call("package_create", dataset.dump())), "id")};
    if (item.dataset.empty())
        throw Failure("package_create", "it gave the new dataset no id.");

    Request request(Format("{}/api/3/action/resource_create", m_url), m_token, m_loopback);
    request.SendForm({{"package_id", item.dataset}, {"name", file.filename().string()}}, file);
    request.Report(progress);
    const long status = request.Perform([&](StringView reason) { return Failure("resource_create", reason); });
    Json answer;
    try {
        answer = Json::parse(request.Answer());
    } catch (const Json::exception&) {
        throw Failure("resource_create", Format("it answered with HTTP status {} and no JSON.", status));
    }
    if (!answer.is_object() || !answer.value("success", false) || !answer["result"].is_object())
        throw Failure("resource_create", Format("HTTP status {}.", status));
    item.resource = TextOf(answer["result"], "id");
    if (item.resource.empty())
        throw Failure("resource_create", "it gave the file no id.");
    return item;
}

String Portal::Status(const PortalItem& item) {
    String state = TextOf(Json::parse(Call("resource_show", Json{{"id", item.resource}}.dump())), "state");
    if (EqualsNoCase(state, "active"))
        return "completed";
    if (EqualsNoCase(state, "deleted"))
        return "failed";
    return state;
}

void Portal::Update(const PortalItem& item, const PortalDescription& description) {
    // The patch changes only the keys it names, so the title, the name and the visibility stay,
    // while the tags and extras are replaced as whole lists.
    Json patch = DescriptionFields(description);
    patch["id"] = item.dataset;
    Call("package_patch", patch.dump());
}

// Without `everybody` the visibility is left as it is, not set back to private. The calls run in
// order and the first to fail throws, so the groups before it keep the dataset.
void Portal::Share(const PortalItem& item, bool everybody, const StringArray& groups) {
    if (everybody)
        Call("package_patch", Json{{"id", item.dataset}, {"private", false}}.dump());
    for (const String& group : groups)
        Call("member_create",
             Json{{"id", group}, {"object", item.dataset}, {"object_type", "package"}, {"capacity", "public"}}.dump());
}

}  // namespace kessaline
