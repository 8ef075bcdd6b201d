/*
 * Pairs the rows of a table with files by name and writes the pairs as object id and file name.
 * The folder is listed once, filtered and sorted; each row's key then finds its files by binary
 * search in that list. A key that starts with a slash is taken as a path and bypasses the list.
 * The sort and the search must compare names in the same way, or matches would be missed.
 */
#include <filesystem>

#include <fnmatch.h>

#include "server/tool_component.h"
#include "tools/domains/attachment_tools.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPGenerateAttachmentMatchTable final : public ToolComponent<GPGenerateAttachmentMatchTable>,
                                             GPAttachmentFunctionBase {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGenerateAttachmentMatchTable",
        .classId = "6A93BD93-70C8-4D0F-8124-540CD8FAB509"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Generate Attachment Match Table",
        .summary = "Writes a match table for Add Attachments: for each row of the input, the files of a folder whose "
                   "names begin with the row's key, without regard to case, or the key itself when it is a path.",
    };

private:
    enum Index { InDataset, InFolder, OutMatchTable, InKeyField, InFileFilter, InUseRelativePaths };

    // These two definitions serve Validate, which announces the fields of the output, and Execute,
    // which creates and fills them, so the announced and the written schema agree.
    static Field MatchId() { return {.name = "MatchID", .type = FieldType::Integer, .nullable = false}; }
    static Field FileName() { return {.name = "Filename", .type = FieldType::Text, .length = 260, .nullable = false}; }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {5459, "Input Dataset"}, DataType::TableView);
        list.Input("in_folder", {2760, "Input Folder"}, DataType::Folder);
        list.Output("out_match_table", {257, "Output Match Table"}, DataType::Table);
        list.Input("in_key_field", {258, "Key Field"}, DataType::Field).DependsOn(InDataset).Within(JoinFieldTypes());
        list.Input("in_file_filter", {93, "Input Data Filter"}, DataType::Text).Optional();
        list.Switch("in_use_relative_paths", {200, "Store Relative Path"}, "RELATIVE", "ABSOLUTE", true);
    }

    void Validate(Validation& validation) override {
        if (validation.InternalValidate() && validation.UpdateValues() && validation.Has(OutMatchTable))
            validation.Describe(OutMatchTable).SetFields({MatchId(), FileName()});
    }

    /// Patterns with "*" and "?", separated by commas or semicolons; without any, every name passes.
    class FileFilter {
    public:
        // "*.jpg; *.png" becomes the two patterns "*.jpg" and "*.png". Blank pieces are dropped,
        // so a text of nothing but separators filters nothing.
        explicit FileFilter(StringView text) {
            for (const String& piece : Split(ReplaceAll(text, ";", ","), ',')) {
                if (!Trim(piece).empty())
                    m_patterns.emplace_back(Trim(piece));
            }
        }

        bool Passes(const String& name) const {
            return m_patterns.empty() || std::ranges::any_of(m_patterns, [&](const String& pattern) {
                       // fnmatch returns 0 for a match. Without FNM_PATHNAME a "*" also spans
                       // slashes, so "*.jpg" passes a whole path such as "/photos/a.jpg", which
                       // Execute relies on for keys that are paths.
                       return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
                   });
        }

    private:
        StringArray m_patterns;
    };

    /// The names of the folder's entries that pass, sorted without regard to case.
    static StringArray ListMatchingFiles(const String& folder, const FileFilter& filter) {
        StringArray names;
        std::error_code failure;
        // If the folder cannot be opened, the iterator equals the end and the loop does not run;
        // the error code is then reported below rather than taken for an empty folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, failure)) {
            const String name = entry.path().filename().string();
            if (filter.Passes(name))
                names.push_back(name);
        }
        if (failure)
            throw Error(Format("Cannot list the files of {}: {}.", folder, failure.message()), E_FAIL);
        std::ranges::sort(names, [](const String& a, const String& b) { return CompareNoCase(a, b) < 0; });
        return names;
    }

    /// Those of the sorted names that begin with the key, without regard to case.
    static std::span<const String> FindFilesWithPrefix(const StringArray& names, const String& key) {
        // The length is counted in characters, as Left cuts them, not in bytes. In the sorted
        // names 11.jpg, 12.jpg, 123.jpg and 2.jpg, the key "12" has its first match at 12.jpg and
        // its end at 2.jpg, which gives 12.jpg and 123.jpg. The span points into `names`, which
        // must outlive it.
        const size_t length = CharacterCount(key);
        const auto order = [&](const String& name) { return CompareNoCase(Left(name, length), key); };
        const auto first = std::ranges::partition_point(names, [&](const String& name) { return order(name) < 0; });
        const auto last =
            std::partition_point(first, names.end(), [&](const String& name) { return order(name) == 0; });
        return {first, last};
    }

    void Execute(Execution& run) override {
        const AttachmentInput input = OpenDatasetParameter(run, InDataset, false);
        const int key = input.source.FieldIndex(run.Text(InKeyField));
        const String given = run.Text(InFolder);
        const String folder = GetWorkingFolder(run, InFolder);
        // Relative names are the default when the switch is not given.
        const bool relative = !run.Has(InUseRelativePaths) || run.Boolean(InUseRelativePaths);
        const FileFilter filter(run.Text(InFileFilter));
        const StringArray files = ListMatchingFiles(given, filter);

        // The general warning about an empty output is turned off, because the run gives its own
        // at the end.
        TableOutput output =
            run.CreateTable(OutMatchTable, {.extraFields = {MatchId(), FileName()}, .warnIfEmpty = false});
        bool written = false;
        const auto write = [&](ObjectId oid, const String& name) {
            output.Set(MatchId(), oid);
            output.Set(FileName(), name);
            output.Insert();
            written = true;
        };
        for (const Row& row : run.Read(input.source.Only({key}))) {
            const Variant& value = row[key];
            // A null key is reported with the row's object id, while an empty text is skipped
            // silently: as a prefix it would match every file.
            if (value.IsNull()) {
                run.Warn(msg::CannotAttach("\"\"", row.oid));
                continue;
            }
            const String text = value.ToText();
            if (text.empty())
                continue;
            // Backslashes are turned only for this test; the key is written as it stands, without
            // a look at whether the file exists.
            if (ReplaceAll(text, "\\", "/").starts_with('/')) {
                if (filter.Passes(text))
                    write(row.oid, text);
                continue;
            }
            // A row gets one record for each file found, and a file can go to several rows: 12.jpg
            // matches the key 1 as well as the key 12. The folder is put straight before the name,
            // so it has to end with its separator.
            for (const String& name : FindFilesWithPrefix(files, text))
                write(row.oid, relative ? name : folder + name);
        }
        // This is a warning, not an error: the table is still committed, with its fields and no
        // rows.
        if (!written)
            run.Warn(msg::NoMatchingFiles(run.Text(OutMatchTable)));
        output.Commit();
    }
};

template struct ClassRecordOf<GPGenerateAttachmentMatchTable>;

}  // namespace kessaline
