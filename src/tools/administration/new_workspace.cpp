#include "tools/administration/new_workspace.h"

#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/owned_files.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

bool LiesInGeodatabase(const String& folder) {
    GPCatalogPath inside(folder);
    inside.AppendFile("x");
    return IsGeodatabase(inside.Format()) || IsGeodatabase(GPCatalogPath(folder).Format());
}

/// A hidden name beside the target, with its extension, that no other run uses.
fs::path Beside(const fs::path& target, StringView purpose) {
    return target.parent_path() /
           Format(".{}-{}-{}{}", target.stem().string(), purpose, getpid(), target.extension().string());
}

/// A geodatabase replaces only a geodatabase: a folder or file that merely has its name holds what no dataset owns.
std::optional<Message> NotReplaceable(const String& path, StringView extension) {
    if (extension.empty() || IsGone(fs::path(path)) || IsWorkspaceOfItsFormat(fs::path(path)))
        return std::nullopt;
    return msg::CannotCreateOutput(path).With(
        Format("It has the name of a .{} but is none, so nothing in it is replaced. Give the output another name.",
               extension));
}

}  // namespace

String NewWorkspace::PathOf(const ParameterValues& values) const {
    GPCatalogPath path(values.Path(location));
    path.AppendFile(values.Text(name));
    if (!extension.empty())
        path.SetExtension(extension);
    return path.Text();
}

void NewWorkspace::Validate(Validation& validation) const {
    validation.InternalValidate();
    // A geodatabase, or a place in one, is no folder; this says why it will not do.
    const String& folder = validation.Parameters()[location].text;
    if (refuseGeodatabaseFolder && !folder.empty() && LiesInGeodatabase(folder))
        validation.SetBadParameter(location, msg::FolderInGeodatabase(folder));
    if (validation.HasError(location) || !validation.Has(location) || !validation.Has(name))
        return;
    validation.ProposeNewPath(name, output, [&] { return PathOf(validation); });
    if (validation.HasError(name))
        return;
    if (const std::optional<Message> refusal = NotReplaceable(PathOf(validation), extension)) {
        validation.ClearMessage(name);
        validation.SetBadParameter(name, *refusal);
        return;
    }
    // A name of another extension has it replaced, which the user should not find out from the folder.
    if (validation.HasError(name))
        return;
    const String given = validation.Parameters()[name].text;
    const String made = fs::path(PathOf(validation)).filename().string();
    const String other = fs::path(given).extension().string();
    if (!extension.empty() && !other.empty() && made != given && !EqualsNoCase(other.substr(1), extension))
        validation.SetWarningParameter(
            name, msg::NameGetsWorkspaceExtension(
                      given, other.substr(1), extension == "gdb" ? "file geodatabase" : "personal geodatabase", made));
}

String NewWorkspace::Create(Execution& run, const std::function<void(const String& path)>& make) const {
    const String folder = run.Path(location);
    if (refuseGeodatabaseFolder && LiesInGeodatabase(folder))
        throw Error(msg::FolderInGeodatabase(folder), E_FAIL);
    const String path = PathOf(run);
    run.CheckOutput(path);
    if (const std::optional<Message> refusal = NotReplaceable(path, extension))
        throw Error(*refusal, E_INVALIDARG);
    run.CheckTrackCancel();

    const fs::path target(path), staged = Beside(target, "new"), old = Beside(target, "old");
    try {
        make(staged);
        run.CheckMayCommit();
        // Whatever was there goes only now, and comes back if the new one cannot take its place.
        const bool replaces = fs::exists(fs::symlink_status(target));
        if (replaces)
            fs::rename(target, old);
        std::error_code failure;
        fs::rename(staged, target, failure);
        if (failure && replaces)
            fs::rename(old, target);
        if (failure)
            throw Error(msg::CannotCreateOutput(path).With(failure.message()));
        fs::remove_all(old, failure);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        throw;
    }
    run.Set(output, path);
    return path;
}

}  // namespace kessaline
