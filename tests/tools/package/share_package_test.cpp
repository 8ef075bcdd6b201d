/*
 * Runs the SharePackage tool against a stub portal on the loopback and checks what the tool sent,
 * in which order, and what it reported. The fixture makes a real map package, puts the token in an
 * environment variable and writes the portal's address and upload limit into the user's settings,
 * from which the tool finds its way to the stub. The stub notes a request before it answers it, so
 * the tests can judge a refused run by the actions that did or did not arrive. The states of the
 * uploaded file are scripted by the test, and the count of the queries for them also drives the
 * cancelling of a wait.
 */
#include <atomic>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/data/package/package.h"
#include "platform/settings.h"
#include "support/loopback_server.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// The tests look for this text in logs and files, so it has to be distinctive enough not to turn
// up there by chance.
constexpr const char* c_token = "t0ken-4b1f-secret";

/// A portal that speaks the few actions of the API that sharing takes, for the user "crew" with its token, and notes
/// each request.
class StubPortal {
public:
    struct Call {
        // The authorization is the header's whole value, and empty if the request had none.
        String action, authorization;
        // Stays null for resource_create, whose body is not parsed; bytes tells its size instead.
        Json body;
        size_t bytes = 0;
    };

    // The handler captures this and uses the members below, so the stub must stay where it was
    // built while the server runs.
    StubPortal() : m_server([this](const LoopbackServer::Request& request) { return Answer(request); }) {}

    // Gives the server's address for an empty path without its last character.
    String Url() const { return m_server.Address("").substr(0, m_server.Address("").size() - 1); }
    // Returns a copy taken under the lock, so a test can walk or trim it while further requests
    // are noted.
    std::vector<Call> Calls() {
        const std::scoped_lock lock(m_mutex);
        return m_calls;
    }
    StringArray Actions() {
        StringArray actions;
        for (const Call& call : Calls())
            actions.push_back(call.action);
        return actions;
    }

    /// The states that resource_show gives, one after the other; the last one stays.
    std::vector<String> states = {"active"};
    // Counts the resource_show requests answered with a state and so picks the next one. It is
    // atomic because a test's cancel tracker reads it while the tool and the server are at work.
    std::atomic<int> statusQueries = 0;

private:
    LoopbackServer::Reply Answer(const LoopbackServer::Request& request) {
        // The action is what follows the last slash of the path. Without a slash, rfind gives
        // npos, npos + 1 is 0, and the whole path is taken.
        const String action(request.path.substr(request.path.rfind('/') + 1));
        Call call{
            .action = action,
            .authorization = request.headers.contains("authorization") ? request.headers.at("authorization") : String(),
            .bytes = request.body.size()};
        // An upload carries the file itself and is no JSON text, so parsing it would throw. An
        // empty body of another action is read as an empty object.
        if (action != "resource_create")
            call.body = Json::parse(request.body.empty() ? "{}" : request.body);
        {
            // Noted before the token is checked, so that requests answered with 403 are listed
            // too. The inner block frees the lock before the answer is made.
            const std::scoped_lock lock(m_mutex);
            m_calls.push_back(call);
        }
        const auto ok = [](Json result) {
            return LoopbackServer::Reply{.body = Json{{"success", true}, {"result", std::move(result)}}.dump(),
                                         .contentType = "application/json"};
        };
        // The header must equal the token exactly, with no scheme word before it.
        if (call.authorization != c_token)
            return {
                .status = 403,
                .body = R"({"success": false, "error": {"message": "Access denied", "__type": "Authorization Error"}})",
                .contentType = "application/json"};
        if (action == "user_show")
            return ok({{"id", "u-1"}, {"name", call.body.value("id", "")}});
        // The first and third titles differ in case alone, so a choice that ignores case must find
        // both g-1 and g-3 and pass over g-2.
        if (action == "group_list_authz")
            return ok(Json::array({{{"id", "g-1"}, {"title", "Field crew"}},
                                   {{"id", "g-2"}, {"title", "Planning"}},
                                   {{"id", "g-3"}, {"title", "FIELD CREW"}}}));
        if (action == "package_create")
            return ok({{"id", "d-1"}, {"name", call.body.value("name", "")}});
        if (action == "resource_create")
            return ok({{"id", "r-1"}, {"package_id", "d-1"}});
        if (action == "resource_show") {
            // The old count is the index, held at the last state: with two states, queries 0, 1
            // and 2 give the first, the second and the second again. The list must hold at least
            // one state, since size() - 1 is taken from it.
            const int query = statusQueries++;
            return ok({{"id", "r-1"}, {"state", states[std::min<size_t>(query, states.size() - 1)]}});
        }
        if (action == "package_patch" || action == "member_create")
            return ok(Json::object());
        return {.status = 400, .body = R"({"success": false, "error": {"message": "No such action"}})"};
    }

    // The server is declared after the lock and the list, so it is built once they exist and is
    // destroyed before them, and its handler finds them alive.
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    LoopbackServer m_server;
};

/// A map package of the roads, with the description that its maker gave, and a portal that the settings name.
class SharePackage : public ToolTest {
protected:
    SharePackage() {
        setenv("PORTAL_TOKEN", c_token, 1);
        setenv("WRONG_TOKEN", "not-the-token", 1);
        MakeFeatures("roads.gpkg/roads", "name TEXT 12", {{"LINESTRING (0 0, 10 0)", "Ring Road"}});
        PackageWriter writer("town.mpk");
        fs::create_directories(writer.Stage() / "commondata");
        fs::copy("roads.gpkg", writer.Stage() / "commondata" / "roads.gpkg");
        writer.AddTree("commondata", writer.Stage() / "commondata", true);
        writer.Commit({.kind = "map", .type = "Map Package", .summary = "The town's roads", .tags = "roads, town"});
        // The limit is exactly the size of the package, so the default setup tests the largest
        // upload that is allowed. The member portal is already running here, since members are
        // built before the constructor's body.
        SetPortal(portal.Url(), static_cast<int64_t>(fs::file_size("town.mpk")));
    }
    ~SharePackage() override {
        unsetenv("PORTAL_TOKEN");
        unsetenv("WRONG_TOKEN");
    }

    // Writes both values in one edit of the current user's settings. A test calls it again to
    // replace the address or the limit before its next run.
    static void SetPortal(const String& url, int64_t limit) {
        Settings::Edit(Settings::Root::CurrentUser, [&](Settings& settings) {
            settings.SetValue(R"(Software\KAVO\Portal)", "URL", Variant(url));
            settings.SetValue(R"(Software\KAVO\Portal)", "MaxUploadBytes", Variant(limit));
        });
    }

    /// Nothing that the user can read holds the token: messages, the results file, the settings.
    void ExpectTokenNowhere(const ToolResult& result) {
        EXPECT_THAT(result.Log(), Not(HasSubstr(c_token)));
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(".")) {
            // The shift binds tighter than the comparison, so files under 1 MiB (1,048,576 bytes)
            // are read and larger ones are passed over.
            if (entry.is_regular_file() && entry.file_size() < 1 << 20) {
                EXPECT_THAT(ReadFile(entry.path()), Not(HasSubstr(c_token))) << entry.path();
            }
        }
    }

    StubPortal portal;
};

TEST_F(SharePackage, UploadsAWholeFileAtTheLimitAndSharesItWithEverybodyAndEachGroupOfTheChosenTitles) {
    // The package's own description stands in for the summary and tags left out.
    const ToolResult shared = Run("SharePackage", {"town.mpk", "crew", "env:PORTAL_TOKEN", "#", "#", "Town survey",
                                                   "EVERYBODY", "'field crew';Nobody"});
    EXPECT_EQ(shared.Output("out_results"), "true");
    // Validation offers the account's groups; the run begins by signing in.
    std::vector<StubPortal::Call> calls = portal.Calls();
    // The calls that validation made stand before the first user_show. Without taking them off,
    // the indexes used below would shift by their number.
    while (!calls.empty() && calls.front().action == "group_list_authz")
        calls.erase(calls.begin());
    StringArray actions;
    for (const StubPortal::Call& call : calls)
        actions.push_back(call.action);
    // Asserted, since the lines below index up to calls[8]. The order matters too: the file is
    // uploaded and seen as active before the second package_patch opens the package to everybody
    // and the groups get it.
    ASSERT_EQ(actions, (StringArray{"user_show", "package_create", "resource_create", "resource_show", "package_patch",
                                    "group_list_authz", "package_patch", "member_create", "member_create"}));
    for (const StubPortal::Call& call : calls)
        EXPECT_EQ(call.authorization, c_token) << call.action;
    const Json& created = calls[1].body;
    EXPECT_EQ(created["notes"], "The town's roads");
    // The package's tags "roads, town" are split at the comma, and the blank after it is dropped.
    EXPECT_EQ(created["tags"], Json::parse(R"([{"name": "roads"}, {"name": "town"}])"));
    EXPECT_EQ(created["private"], true);
    // The library's default object keeps its keys sorted, so "key" comes before "value" in the
    // dumped text whatever order they were sent in.
    EXPECT_THAT(created["extras"].dump(), HasSubstr(R"({"key":"package_type","value":"3"})"));
    EXPECT_THAT(created["extras"].dump(), HasSubstr(R"({"key":"credits","value":"Town survey"})"));
    // The request holds more than the file alone, so its body must be larger than the package.
    EXPECT_GT(calls[2].bytes, fs::file_size("town.mpk"));
    EXPECT_EQ(calls[6].body, Json::parse(R"({"id": "d-1", "private": false})"));
    // The title 'field crew' matches g-1 and g-3. "Nobody" matches no group and gets no
    // member_create, yet the run still succeeds.
    EXPECT_EQ(calls[7].body["id"], "g-1");
    EXPECT_EQ(calls[8].body["id"], "g-3");
    EXPECT_EQ(calls[8].body["object"], "d-1");
    ExpectTokenNowhere(shared);
}

TEST_F(SharePackage, RefusesWhatItCannotUploadBeforeUploadingAnythingAndNeverShowsTheToken) {
    ReplaceFile("plain.mpk", "no zip");
    const int64_t size = static_cast<int64_t>(fs::file_size("town.mpk"));
    const struct {
        const char* why;
        StringArray values;
        String url;
        int64_t limit;
        int error;
    } cases[] = {
        {"a token that the portal refuses", {"town.mpk", "crew", "env:WRONG_TOKEN"}, portal.Url(), size, 1560},
        {"a package one byte over the limit", {"town.mpk", "crew", "env:PORTAL_TOKEN"}, portal.Url(), size - 1, 1147},
        {"no portal set", {"town.mpk", "crew", "env:PORTAL_TOKEN"}, "", size, 1560},
        {"a portal by plain http elsewhere",
         {"town.mpk", "crew", "env:PORTAL_TOKEN"},
         "http://portal.example.org",
         size,
         1560},
        {"a file that is no package", {"plain.mpk", "crew", "env:PORTAL_TOKEN"}, portal.Url(), size, 1119},
    };
    for (const auto& [why, values, url, limit, error] : cases) {
        SCOPED_TRACE(why);
        SetPortal(url, limit);
        StringArray given = values;
        // Summary and tags are given in every case, so that a refusal does not come from their
        // absence.
        given.insert(given.end(), {"Roads", "roads"});
        const ToolResult refused = Try("SharePackage", given);
        EXPECT_EQ(refused.ErrorId(), error) << refused.Log();
        EXPECT_NE(refused.Output("out_results"), "true");
        ExpectTokenNowhere(refused);
        // The portal lives through all cases and its list grows, so each pass checks the requests
        // of the earlier cases again. Signing in and listing groups are allowed; creating anything
        // is not.
        for (const String& action : portal.Actions())
            EXPECT_THAT(action, testing::AnyOf("user_show", "group_list_authz"));
    }
    // A password is never taken as text.
    EXPECT_EQ(Try("SharePackage", {"town.mpk", "crew", c_token, "Roads", "roads"}).ErrorId(), 841);
}

TEST_F(SharePackage, AFileThatThePortalDropsIsNotSharedAndAWaitCanBeCancelled) {
    portal.states = {"deleted"};
    const ToolResult dropped = Try("SharePackage", {"town.mpk", "crew", "env:PORTAL_TOKEN", "Roads", "roads"});
    EXPECT_EQ(dropped.ErrorId(), 1740) << dropped.Log();
    // The last request is the query for the state, so nothing was patched or shared after the
    // portal gave the file up.
    EXPECT_EQ(portal.Actions().back(), "resource_show");

    // The user stops the wait while the portal is still at work.
    portal.states = {"pending"};
    // Starts the count anew: the tracker below would otherwise stop the second run at once, on the
    // queries left from the first.
    portal.statusQueries = 0;
    // Lets the tool go on until the portal has been asked for the state once, and then says stop.
    // The cancel thus falls into the wait and not into the upload.
    struct StopsOnceAsked final : ITrackCancel {
        explicit StopsOnceAsked(StubPortal& portal) : portal(portal) {}
        bool Continue() override { return portal.statusQueries == 0; }
        StubPortal& portal;
    } stopping(portal);
    const ToolResult stopped =
        Try("SharePackage", {"town.mpk", "crew", "env:PORTAL_TOKEN", "Roads", "roads"}, &stopping);
    EXPECT_EQ(stopped.status, E_ABORT) << stopped.Log();
    // One query and no more shows that the tool heeds the cancel before it asks again.
    EXPECT_EQ(portal.statusQueries, 1);
    EXPECT_EQ(portal.Actions().back(), "resource_show");
}

}  // namespace
}  // namespace kessaline
