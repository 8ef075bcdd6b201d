#include <chrono>
#include <filesystem>
#include <thread>

#include "host/data/package/package.h"
#include "host/data/package/portal.h"
#include "host/framework/password.h"
#include "platform/settings.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Where the portal is set, and the largest package that it takes.
constexpr StringView c_portalKey = R"(Software\KAVO\Portal)";
constexpr int64_t c_defaultUploadLimit = 10 * 1024 * 1024;

/// The portal's processing of a new item is asked after this often, this many times, before the wait gives up.
constexpr auto c_statusInterval = std::chrono::milliseconds(3000);
constexpr int c_statusQueries = 3000;

/// The properties of a package that describe it on the portal.
constexpr int c_summary = 9, c_credits = 11, c_tags = 13;

/// The portal's code of each kind of package.
int TypeCodeOf(StringView kind) {
    constexpr std::pair<StringView, int> c_codes[] = {{"map", 3},  {"geoprocessing", 8}, {"locator", 20},
                                                      {"tile", 7}, {"toolbox", 7},       {"scene", 22}};
    for (const auto& [name, code] : c_codes) {
        if (EqualsNoCase(kind, name))
            return code;
    }
    return 1;
}

/// The address of the portal that the user's settings name.
String PortalAddress(StringView user) {
    const Variant url = ReadSetting(c_portalKey, "URL");
    if (url.IsNull() || Trim(url.ToText()).empty())
        throw Error(msg::CannotSignIn(user, Format("no portal is set. Set the value URL of {} in {}", c_portalKey,
                                                   Settings::FileOf(Settings::Root::CurrentUser).string())),
                    E_FAIL);
    return String(Trim(url.ToText()));
}

Portal PortalOf(const String& url, StringView user, String token) {
    try {
        return Portal(url, String(user), std::move(token));
    } catch (const Error& error) {
        throw Error(msg::CannotSignIn(user, error.GetMessage().text), error.Status());
    }
}

/// The largest package that the portal takes, as the user set it.
int64_t UploadLimit(StringView user) {
    const Variant limit = ReadSetting(c_portalKey, "MaxUploadBytes");
    if (limit.IsNull())
        return c_defaultUploadLimit;
    const std::optional<int64_t> bytes = ParseInteger(Trim(limit.ToText()));
    if (!bytes || *bytes < 0)
        throw Error(msg::CannotSignIn(user, Format("the value MaxUploadBytes of {} is no number of bytes: {}",
                                                   c_portalKey, limit.ToText())),
                    E_FAIL);
    return *bytes;
}

}  // namespace

class GPPublishPackage final : public ToolComponent<GPPublishPackage> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPublishPackage",
        .classId = "AB3E4E29-0E87-4F98-A498-72268BE3A27B"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Share Package",
        .summary = "Uploads a package to the portal that the settings name, under the account of a user whose API "
                   "token is given as env:NAME or prompt, waits until the portal holds it, and shares it with "
                   "everybody or with groups of the user.",
    };

private:
    enum Index { InPackage, Username, Password, Summary, Tags, Credits, Public, Groups, OutResults };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_package", {192, "Input Package"}, DataType::File)
            .Within(Domain::FileTypes({"lpk", "mpk", "gpk", "gcpk", "tpk", "spk", "slpk"}));
        list.Input("username", {5321, "Username"}, DataType::Text);
        list.Input("password", {5322, "Password"}, DataType::Password);
        list.Input("summary", {5433, "Summary"}, DataType::Text);
        list.Input("tags", {5431, "Tags"}, DataType::Text);
        list.Input("credits", {5474, "Credits"}, DataType::Text).Optional();
        list.Switch("public", {209, "Everybody"}, "EVERYBODY", "MYGROUPS", false);
        list.Input("groups", {5473, "Groups"}, DataType::MultiValue(DataType::Text)).Optional();
        list.Derived("out_results", {193, "Tool Succeeded"}, DataType::Boolean).Default("false");
    }

    void Validate(Validation& validation) override {
        // A new package offers its own description where the user gave none.
        if (validation.Has(InPackage) && validation.IsAltered(InPackage) && !validation.IsValidated(InPackage) &&
            validation.UpdateValues()) {
            for (const auto& [index, property] :
                 {std::pair{Summary, c_summary}, {Tags, c_tags}, {Credits, c_credits}}) {
                const std::optional<String> text = PackageInfo(validation.Text(InPackage).c_str(), property);
                if (!validation.IsAltered(index) && text && !text->empty())
                    validation.Set(index, *text);
            }
        }
        // The groups of the account are offered once it is known; a password that is asked for is asked only when
        // the tool runs.
        const auto* source = validation[Password].As<PasswordSource>();
        if (validation.Has(Username) && source && !source->IsPrompt() &&
            !(validation.IsValidated(Username) && validation.IsValidated(Password))) {
            try {
                StringArray titles;
                const String& user = validation.Text(Username);
                const String url = PortalAddress(user);
                for (const PortalGroup& group :
                     PortalOf(url, user, source->Reveal(validation.Parameters()[Password].label.text)).Groups())
                    titles.push_back(group.title);
                validation.SetDomain(Groups, Domain::Suggestions(titles));
            } catch (const Error&) {
                // The run says what stands in the way; until then any group may be named.
            }
        }
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        const fs::path package = fs::absolute(run.Text(InPackage)).lexically_normal();
        const std::optional<PackageManifest> manifest = ReadPackageManifest(package);
        if (!manifest)
            throw Error(msg::NotAPackage(package.string(), "it has no manifest that can be read"), E_INVALIDARG);
        const String user = run.Text(Username);
        const String url = PortalAddress(user);
        const std::optional<String> token = PasswordOf(run, Password);
        PortalDescription description{.summary = run.Text(Summary),
                                      .tags = run.Text(Tags),
                                      .credits = run.Text(Credits),
                                      .typeCode = TypeCodeOf(manifest->kind)};
        if (description.summary.empty())
            description.summary = PackageInfo(package, c_summary).value_or("");
        if (description.tags.empty())
            description.tags = PackageInfo(package, c_tags).value_or("");
        const bool everybody = run.Boolean(Public);
        const StringArray chosen = run.Texts(Groups);

        Portal portal = PortalOf(url, user, token.value_or(""));
        try {
            portal.SignIn();
        } catch (const Error& error) {
            throw Error(msg::CannotSignIn(user, error.GetMessage().text), error.Status());
        }
        const int64_t limit = UploadLimit(user);
        const auto size = static_cast<int64_t>(fs::file_size(package));
        if (size > limit)
            throw Error(msg::PackageTooLarge(package.string(), size, limit), E_FAIL);
        run.CheckTrackCancel();

        Progressor transfer = run.Progress("Uploading the package", 100);
        int shown = 0;
        const PortalItem item = portal.Upload(package, description, [&](int64_t done, int64_t total) {
            const int percentage = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
            if (percentage > shown) {
                transfer.Step(percentage - shown);
                shown = percentage;
            }
            run.CheckTrackCancel();
        });
        AwaitProcessing(run, portal, item, package);

        const auto attempt = [&](StringView what, const std::function<void()>& request) {
            try {
                request();
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
                run.Warn(Format("The package was uploaded, but {}: {}", what, error.GetMessage().text));
            }
        };
        attempt("its description was not updated", [&] { portal.Update(item, description); });
        StringArray groups;
        attempt("its groups could not be listed", [&] {
            const std::vector<PortalGroup> offered = portal.Groups();
            for (const String& name : chosen) {
                for (const PortalGroup& group : offered) {
                    if (EqualsNoCase(group.title, name))
                        groups.push_back(group.id);
                }
            }
        });
        attempt("it was not shared", [&] { portal.Share(item, everybody, groups); });
        run.Inform(Format("{} is the item {} of {}.", package.string(), item.dataset, portal.Url()));
        run.Set(OutResults, "true");
    }

    /// Until the portal holds the file, asking every few seconds; cancelling stops the wait.
    static void AwaitProcessing(Execution& run, Portal& portal, const PortalItem& item, const fs::path& package) {
        Progressor waiting = run.Progress("Waiting for the portal to take the package", c_statusQueries);
        for (int query = 0; query < c_statusQueries; ++query) {
            waiting.Step();
            const auto until = std::chrono::steady_clock::now() + c_statusInterval;
            while (std::chrono::steady_clock::now() < until) {
                run.CheckTrackCancel();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const String status = portal.Status(item);
            if (status.empty())
                throw Error(Format("The portal {} gave no state of {}, so whether it holds it is not known.",
                                   portal.Url(), package.string()),
                            E_FAIL);
            if (EqualsNoCase(status, "failed"))
                throw Error(msg::PackageNotProcessed(package.string(), "it did not keep the file"), E_FAIL);
            if (EqualsNoCase(status, "completed"))
                return;
        }
        throw Error(msg::PackageNotProcessed(package.string(), "it had not taken the file after 9,000 seconds"),
                    E_FAIL);
    }
};

template struct ClassRecordOf<GPPublishPackage>;

}  // namespace kessaline
