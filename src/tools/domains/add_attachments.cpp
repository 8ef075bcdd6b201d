/*
 * Reads files from disk and stores them as attachments of the rows that a match table assigns them
 * to. Execute opens both tables, starts an edit session if the input is versioned, and lets
 * ForEachMatch call back with pairs of input row and path. A pair that cannot be used costs a
 * warning and is skipped, while an exception ends the run before the commit. The file edit is
 * committed first and the session is stopped after it.
 */
#include <fstream>

#include "platform/content_types.h"
#include "server/tool_component.h"
#include "tools/domains/attachment_tools.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPAddAttachments final : public ToolComponent<GPAddAttachments>, GPAttachmentFunctionBase {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddAttachments",
        .classId = "2B57ADB4-B9B7-4A88-8220-530BB36C9A8E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Attachments",
        .summary = "Attaches files to the rows of a table with attachments, as a match table says: each of its rows "
                   "names a file and, by a key, the row that gets it. Files that cannot be read are passed over.",
    };

private:
    // The values are positions in the parameter list. InMatchPathField is 4, so JoinParameters has
    // to declare the four before it.
    enum Index {
        InDataset,
        InJoinField,
        InMatchTable,
        InMatchJoinField,
        InMatchPathField,
        InWorkingFolder,
        OutDataset
    };

    /// Larger files would not fit in the field of a row.
    static constexpr std::streamoff c_largestFile = 1'000'000'000;

    void ParameterInfo(ParameterListBuilder& list) const override {
        JoinParameters(list);
        list.Input("in_match_path_field", {249, "Match Path Field"}, DataType::Field)
            .DependsOn(InMatchTable)
            .Within(JoinFieldTypes());
        list.Input("in_working_folder", {256, "Working Folder"}, DataType::Folder).Optional();
        list.Derived("out_dataset", {2951, "Output Dataset"}, DataType::TableView).SameAs(InDataset);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        if (validation.UpdateValues())
            UpdateJoinFieldParameters(validation);
    }

    /// The whole file; none when it cannot be read or is too large.
    static std::optional<Blob> ReadWhole(const String& path) {
        // Opening at the end makes tellg give the size of the file, so that the limit is checked
        // before any memory is taken.
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        if (!file)
            return std::nullopt;
        const std::streamoff size = file.tellg();
        // tellg gives -1 on failure. A file of exactly 1,000,000,000 bytes is still accepted.
        if (size < 0 || size > c_largestFile)
            return std::nullopt;
        Blob data(static_cast<size_t>(size));
        // Back to the start, since the stream still stands at the end and a read from there would
        // get nothing.
        file.seekg(0);
        // A read that comes up short, say because the file shrank meanwhile, fails as a whole; an
        // empty file succeeds with an empty blob.
        if (!file.read(reinterpret_cast<char*>(data.data()), size))
            return std::nullopt;
        return data;
    }

    /// That of the extension, else the extension itself in capitals.
    static String ContentTypeOf(StringView name) {
        const size_t dot = name.rfind('.');
        // A name without a dot has no content type, and the empty text says so.
        if (dot == StringView::npos)
            return {};
        const StringView extension = name.substr(dot);
        // The lookup gets the extension with its dot. If it knows none for "data.xyz", the result
        // is "XYZ"; a name that ends in its dot yields ".".
        return ContentTypeFromExtension(extension).value_or(
            ToUpper(extension.size() > 1 ? extension.substr(1) : extension));
    }

    void Execute(Execution& run) override {
        AttachmentInput input = OpenDatasetParameter(run, InDataset, true);
        const AttachmentInput match = OpenDatasetParameter(run, InMatchTable, false);
        const String folder = GetWorkingFolder(run, InWorkingFolder);
        Attachments& attachments = *input.attachments;
        // In a version, the files of one run make one state of it, which is saved after the last of them.
        WorkspaceEditSession session(input.source.table->GetWorkspace());
        StartEditSession(session, input);
        // Opened once the session has started. Being declared after the session, it is also
        // destroyed before it when an exception leaves this method.
        TableEdit files = run.Edit(TableSource(attachments.Files()));
        int64_t added = 0;
        ForEachMatch(
            run, input.source, run.Text(InJoinField), match.source, run.Text(InMatchJoinField),
            run.Text(InMatchPathField), [&](const MatchRow& row) {
                // Backslashes become slashes first, because the tests for a full path and for the
                // file name below look only for slashes.
                const String given = ReplaceAll(row.value.ToText(), "\\", "/");
                if (Trim(given).empty()) {
                    // A null key could not be shown, so the match row's number stands in for it.
                    run.Warn(msg::NoAttachmentPath(row.key.IsNull() ? Format("{}", row.match) : row.key.ToText()));
                    return;
                }
                // No separator is put in between, so the folder has to end in one. "a/b.jpg" with
                // the folder "/data/" becomes "/data/a/b.jpg".
                const String path = given.starts_with('/') ? given : folder + given;
                std::optional<Blob> data = ReadWhole(path);
                if (!data) {
                    run.Warn(msg::CannotReadAttachment(path));
                    return;
                }
                // Checked after the file is read, so a row that is missing is reported only for
                // files that could be read.
                if (!attachments.IsRow(row.input)) {
                    run.Warn(msg::CannotAttach(path, row.input));
                    return;
                }
                // Only the last part of the path is stored, which also keeps dots in folder names
                // away from ContentTypeOf. Without a slash, npos + 1 wraps to 0 and the whole path
                // is the name.
                const String name = path.substr(path.rfind('/') + 1);
                attachments.Add(files, row.input, name, ContentTypeOf(name), std::move(*data));
                ++added;
            });
        // Must come before the session stops, so that the files are part of what it saves.
        files.Commit();
        session.Stop(true);
        run.Inform(Format("{} added.", Counted(added, "attachment was", "attachments were")));
    }

    /// A versioned table is edited in an edit session of its workspace; any other table is refused while it or its
    /// attachments are being edited, or its workspace cannot be.
    static void StartEditSession(WorkspaceEditSession& session, const AttachmentInput& input) {
        Table& table = *input.source.table;
        const WorkspacePtr workspace = table.GetWorkspace();
        if (table.IsVersioned()) {
            try {
                session.Start();
            } catch (const Error& error) {
                // A cancellation goes on as it is, so that it is not reported as a failure to
                // start editing.
                if (error.IsCancellation())
                    throw;
                throw WorkspaceEditSession::TranslateStartError(error, workspace->Path());
            }
        } else if (!workspace->IsWritable() || table.IsBeingEditedAnywhere() ||
                   input.attachments->Files()->IsBeingEditedAnywhere()) {
            // There is no caught error to translate here, so the refusal is made from the input's
            // name alone.
            throw WorkspaceEditSession::TranslateStartError(std::nullopt, input.source.text);
        }
    }
};

template struct ClassRecordOf<GPAddAttachments>;

}  // namespace kessaline
