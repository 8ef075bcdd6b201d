/*
 * Writes and reads the messages of a replica, as XML or as a .gdb folder of four tables. When
 * writing, the ending of the path picks the form, and the result is built under another name or in
 * a scratch folder before it takes its place. When reading, what lies at the path decides: a
 * folder, a package that is unpacked first, or else XML; both readers check the header before the
 * changes and throw through one refusal. One message that was looked at is kept under a mutex with
 * the size and hash of its file, and the next read of that path takes it out.
 */
#include "host/data/versioning/replica_messages.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <pugixml.hpp>
#include <sys/stat.h>

#include "host/data/catalog.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/table_writer.h"
#include "host/data/versioning/message_package.h"
#include "host/data/versioning/messages.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

// Written as the xmlns of the root and compared with it on reading, so a message that carries
// another value is refused.
constexpr const char* c_namespace = "urn:kessaline:replica:1";

const char* ChangeName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Insert: return "Insert";
        case ChangeKind::Update: return "Update";
        case ChangeKind::Delete: return "Delete";
    }
    return "";
}

// Declared noreturn because callers go on after it as if the check had held: Generation, for one,
// dereferences its optional right after the call.
[[noreturn]] void Refuse(StringView path, StringView why) {
    throw Error(Format("{} is no replica message that can be read: {}.", path, why), E_INVALIDARG);
}

// A missing attribute reads as an empty text in pugixml, so it goes through the same parse as one
// that is there.
int64_t Generation(const pugi::xml_node& node, const char* name, StringView path) {
    const std::optional<int64_t> value = ParseInteger(node.attribute(name).value());
    // A negative number is refused like a text that is none, so -1 cannot stand for "no
    // generation" in a message.
    if (!value || *value < 0)
        Refuse(path, Format("its {} generation is not a number", name));
    return *value;
}

// Both readers call this before they go into the datasets, since the kind decides how those are
// read. The GUID is only tested for being one; its text stays in the message as it was written.
void CheckHeader(const ReplicaMessage& message, StringView path) {
    if (message.kind != "DataChanges" && message.kind != "Acknowledgement" && message.kind != "Schema" &&
        message.kind != "SchemaChanges")
        Refuse(path, Format("it is of an unknown kind, \"{}\"", message.kind));
    if (!Guid::Parse(message.guid))
        Refuse(path, "it names its replica by no GlobalID");
}

/// A change of the kind named, to the row of the GlobalID, without its fields.
MessageChange NewChange(StringView kind, StringView globalId, StringView path) {
    // The GlobalID is kept in the spelling of the message. The parse further down only checks it
    // and does not bring it into a normal form.
    MessageChange change{.globalId = String(globalId)};
    if (kind == "Insert")
        change.kind = ChangeKind::Insert;
    else if (kind == "Update")
        change.kind = ChangeKind::Update;
    else if (kind == "Delete")
        change.kind = ChangeKind::Delete;
    else
        Refuse(path, Format("it holds \"{}\" where a kind of change belongs", kind));
    if (!Guid::Parse(globalId))
        Refuse(path, Format("\"{}\" is no GlobalID", globalId));
    return change;
}

/// The element of a change, under `parent`.
void AppendChange(pugi::xml_node parent, const MessageChange& change) {
    // The parent may be a document itself: PrintedChanges hangs many rows side by side at the top
    // of one, which pugixml allows.
    pugi::xml_node row = parent.append_child(ChangeName(change.kind));
    row.append_attribute("globalId") = change.globalId.c_str();
    for (const MessageField& field : change.fields) {
        pugi::xml_node value = row.append_child("F");
        value.append_attribute("n") = field.name.c_str();
        // Null and the empty text must stay apart: null becomes nil="1" without a text, an empty
        // value an F without nil. The reader sets a value for each F whose nil is not "1".
        if (field.value)
            value.text() = field.value->c_str();
        else
            value.append_attribute("nil") = "1";
    }
}

// Both printings use this indent. The changes lie two levels deep, so the four spaces in
// c_changesHere are twice this text, and one cannot change without the other.
constexpr const char* c_indent = "  ";
/// Where the changes of a dataset go in the rest of the message, as pugixml prints it: the line of an element that
/// no message holds, at the depth of the changes. A value of the message cannot hold its "<".
constexpr StringView c_changesHere = "\n    <Changes />\n";

/// The changes of a dataset as they are printed in the message, the children of its element, in runs printed on all
/// threads, each as pugixml prints them in a whole document.
std::vector<String> PrintedChanges(const std::vector<MessageChange>& changes) {
    constexpr size_t c_changesPerRun = 2048;
    // Rounded up, so that the last run may be short: 5000 changes give (5000 + 2047) / 2048 = 3
    // runs, the third from change 4096 to 4999. No changes give no runs.
    std::vector<String> runs((changes.size() + c_changesPerRun - 1) / c_changesPerRun);
    // Each run has a document and a string of its own, so the threads share nothing that they
    // write to. The order of the changes is kept by the index of the run, whichever thread ends
    // first.
    ParallelFor(runs.size(), [&](size_t run) {
        pugi::xml_document document;
        const size_t end = std::min(changes.size(), (run + 1) * c_changesPerRun);
        for (size_t i = run * c_changesPerRun; i < end; ++i)
            AppendChange(document, changes[i]);
        XmlTextWriter writer(runs[run]);
        // The depth of 2 indents each row as if it were printed inside its Dataset inside the
        // root, so the runs fit between the pieces of the other printing.
        for (const pugi::xml_node row : document.children())
            row.print(writer, c_indent, pugi::format_default, pugi::encoding_utf8, 2);
    });
    return runs;
}

/// Writes the parts one after another into the file at `path`, or returns the errno of the failure.
int WriteParts(const std::filesystem::path& path, const std::vector<StringView>& parts) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return errno;
    int error = 0;
    for (const StringView part : parts) {
        // After the first failure the remaining parts are passed over, but the loop still runs out
        // so that the file is closed below.
        if (!error && std::fwrite(part.data(), 1, part.size(), file) != part.size())
            error = errno;
    }
    // What the stream still buffers is written on closing, so a full disk may show only here. An
    // earlier error is kept, as it is the cause.
    if (std::fclose(file) != 0 && !error)
        error = errno;
    return error;
}

// Works in five steps: check all values, print the changes, print the rest with a placeholder for
// them, write the pieces in turn under a temporary name, and rename that file. A throw from the
// first three leaves nothing on disk.
void WriteXmlMessage(const ReplicaMessage& message, StringView path, const MessageRowName& rowName) {
    for (const MessageDataset& dataset : message.datasets) {
        for (const MessageChange& change : dataset.changes) {
            for (const MessageField& field : change.fields) {
                // Null values pass without a check, since they are written as an attribute and
                // have no text.
                if (const std::optional<String> found = field.value ? UnwritableInXml(*field.value) : std::nullopt)
                    RefuseXmlValue(*found, Format("The replica message {}", path), dataset.name,
                                   rowName ? rowName(dataset.name, change.globalId)
                                           : Format("the row of GlobalID {}", change.globalId),
                                   field.name);
            }
        }
    }
    // The changes, which make most of the message, are printed on all threads, and the rest of it around them.
    std::vector<std::vector<String>> printed;
    // Holds an entry for each dataset with changes, in their order. The placeholders below are
    // added under the same condition, because the n-th entry is later put in the place of the n-th
    // placeholder.
    for (const MessageDataset& dataset : message.datasets) {
        if (!dataset.changes.empty())
            printed.push_back(PrintedChanges(dataset.changes));
    }
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("ReplicaMessage");
    root.append_attribute("xmlns") = c_namespace;
    root.append_attribute("kind") = message.kind.c_str();
    root.append_attribute("replica") = message.replica.c_str();
    root.append_attribute("guid") = message.guid.c_str();
    // The sender decides for both: where it is empty, neither attribute is written, and the reader
    // finds both empty again.
    if (!message.sender.empty()) {
        root.append_attribute("sender") = message.sender.c_str();
        root.append_attribute("target") = message.target.c_str();
    }
    root.append_attribute("first") = static_cast<long long>(message.first);
    root.append_attribute("last") = static_cast<long long>(message.last);
    if (message.switchSender)
        root.append_attribute("switch") = "1";
    for (const MessageDataset& dataset : message.datasets) {
        pugi::xml_node node = root.append_child("Dataset");
        node.append_attribute("name") = dataset.name.c_str();
        // A dataset without changes gets no placeholder, but its element stays, so the reader
        // still lists it, with no changes.
        if (!dataset.changes.empty())
            node.append_child("Changes");
    }
    // Schema datasets use the same element name as those of changes. The reader tells the two
    // apart by the kind of the message, not by what the element holds.
    for (const SchemaDataset& dataset : message.schema) {
        pugi::xml_node node = root.append_child("Dataset");
        node.append_attribute("name") = dataset.name.c_str();
        if (!dataset.shapeType.empty())
            node.append_attribute("shape") = dataset.shapeType.c_str();
        for (const SchemaField& field : dataset.fields) {
            pugi::xml_node each = node.append_child("Field");
            each.append_attribute("n") = field.name.c_str();
            each.append_attribute("type") = field.type.c_str();
            // Left out unless positive; the reader gets 0 for an attribute that is missing.
            if (field.length > 0)
                each.append_attribute("length") = field.length;
        }
    }
    const std::filesystem::path target{String(path)};
    // The temporary file lies in the folder of the target, so that the rename stays within one
    // file system and replaces the target in one step. For "out/a.xml" it is "out/.a.xml.writing".
    const std::filesystem::path written = target.parent_path() / ("." + target.filename().string() + ".writing");
    // The rest holds names alone, which the values' check has not seen.
    const String rest =
        PrintedXml(document, Format("The replica message {}", path),
                   "Remove it from the name of the dataset or field that holds it, and export again.", c_indent);
    // These are views into `rest` and `printed`, which must both stay unchanged until WriteParts
    // is done.
    std::vector<StringView> parts;
    size_t from = 0;
    for (const std::vector<String>& runs : printed) {
        // The line break that starts the placeholder still belongs to the line before it, so the
        // cut comes one character after the match. With a match at 100, the piece ends before 101.
        const size_t at = rest.find(c_changesHere, from) + 1;
        parts.push_back(StringView(rest).substr(from, at - from));
        parts.insert(parts.end(), runs.begin(), runs.end());
        // Goes on behind the line break that ends the placeholder, since each printed row brings
        // its own. With the match at 100 and the 17 characters of c_changesHere, that is 101 + 17
        // - 1 = 117.
        from = at + c_changesHere.size() - 1;
    }
    // The closing elements; where no dataset has changes, the whole message.
    parts.push_back(StringView(rest).substr(from));
    std::error_code failed;
    // A half-written file is taken away again, and the target has not been touched yet. Whether
    // the removal works is not looked at, as the first error is the one to report.
    if (const int error = WriteParts(written, parts)) {
        std::filesystem::remove(written, failed);
        throw Error(msg::MessageNotWritten(path).With(std::strerror(error)), E_FAIL);
    }
    std::filesystem::rename(written, target, failed);
    if (failed) {
        // A second error code, so that the removal does not overwrite the reason of the failed
        // rename, which the message quotes.
        std::error_code ignored;
        std::filesystem::remove(written, ignored);
        throw Error(msg::MessageNotWritten(path).With(failed.message()), E_FAIL);
    }
}

/// The message in the file at `path`, or in `bytes`, read from it already, which the reading takes apart.
ReplicaMessage ReadXmlMessage(StringView path, String* bytes = nullptr) {
    // pugixml parses `text` in place and its nodes point into it, so what goes into the returned
    // message is copied into strings of its own.
    pugi::xml_document document;
    // Its texts become values of rows: it is read in the encoding that it names, and refused where that is not so.
    String text;
    try {
        // Bytes that the caller hands over are moved out, so it must not use them afterwards.
        // Without them the file is read here, and a failure of that is reported as an unreadable
        // message too.
        text = XmlAsUtf8(bytes ? std::move(*bytes) : ReadFile(std::filesystem::path(String(path))));
    } catch (const Error& error) {
        throw Error(Format("{} is no replica message that can be read: {}", path, error.what()), E_INVALIDARG);
    }
    // Without parse_doctype, a document type is skipped, never read; only the five predefined entities exist. A value
    // of spaces alone is kept, as the only text of its element.
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(
        text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    if (!parsed)
        Refuse(path, XmlProblem(parsed));
    // Comments before the root are passed over. A document without an element gives a null node
    // here, whose empty name fails the next check.
    const pugi::xml_node root = document.document_element();
    // pugixml does not resolve namespaces: the xmlns attribute is compared as plain text, and a
    // root written with a prefix is refused.
    if (String(root.name()) != "ReplicaMessage" || String(root.attribute("xmlns").value()) != c_namespace)
        Refuse(path, "it does not start with a ReplicaMessage of this system");
    // Missing attributes come out as empty texts. For the kind and the GUID CheckHeader refuses
    // that, for sender and target it means that the message does not say. Any switch other than
    // "1" counts as off.
    ReplicaMessage message{.kind = root.attribute("kind").value(),
                           .replica = root.attribute("replica").value(),
                           .guid = root.attribute("guid").value(),
                           .sender = root.attribute("sender").value(),
                           .target = root.attribute("target").value(),
                           .first = Generation(root, "first", path),
                           .last = Generation(root, "last", path),
                           .switchSender = String(root.attribute("switch").value()) == "1"};
    CheckHeader(message, path);
    for (const pugi::xml_node& node : root.children()) {
        // Comments and other nodes between the elements are allowed and passed over, while an
        // unknown element is refused.
        if (node.type() != pugi::node_element)
            continue;
        if (String(node.name()) != "Dataset")
            Refuse(path, Format("it holds an element <{}> where a <Dataset> belongs", node.name()));
        // Only DataChanges fills `datasets`; the datasets of the other three kinds are read as
        // descriptions of a schema.
        if (message.kind == "DataChanges") {
            MessageDataset& dataset =
                message.datasets.emplace_back(MessageDataset{.name = node.attribute("name").value()});
            for (const pugi::xml_node& row : node.children()) {
                if (row.type() != pugi::node_element)
                    continue;
                // The element's name is the kind of change, so any element directly under a
                // Dataset other than Insert, Update or Delete ends the reading.
                MessageChange change = NewChange(row.name(), row.attribute("globalId").value(), path);
                for (const pugi::xml_node& field : row.children("F")) {
                    MessageField& value =
                        change.fields.emplace_back(MessageField{.name = field.attribute("n").value()});
                    // An F without text and without nil gives an empty text, not null.
                    if (String(field.attribute("nil").value()) != "1")
                        value.value = String(field.text().get());
                }
                dataset.changes.push_back(std::move(change));
            }
        } else {
            SchemaDataset& dataset = message.schema.emplace_back(
                SchemaDataset{.name = node.attribute("name").value(), .shapeType = node.attribute("shape").value()});
            for (const pugi::xml_node& field : node.children("Field"))
                dataset.fields.push_back({.name = field.attribute("n").value(),
                                          .type = field.attribute("type").value(),
                                          .length = field.attribute("length").as_int()});
        }
    }
    return message;
}

// A .gdb message: its header in one table, its datasets in a second, and each change and each of its values as a
// row of a third and a fourth, in the order of the message.
constexpr StringView c_headerTable = "ReplicaMessage", c_datasetTable = "ReplicaMessageDatasets",
                     c_changeTable = "ReplicaMessageChanges", c_valueTable = "ReplicaMessageValues";

Field TextField(StringView name) {
    return Field{.name = String(name), .type = FieldType::Text};
}

Field NumberField(StringView name) {
    return Field{.name = String(name), .type = FieldType::BigInteger};
}

/// Writes rows of attributes only, in the order of the schema's fields.
class MessageTable {
public:
    MessageTable(const std::filesystem::path& folder, StringView name, Fields fields)
        : m_writer((folder / String(name)).string(), TableSchema{.fields = std::move(fields)}) {}

    // Values are matched to fields by order alone, so a call must list them as the table's
    // constructor got its fields. PositionOf turns the number in the schema into the place in the
    // row, and a value whose field has no place is dropped.
    void Add(std::initializer_list<Variant> values) {
        Row row = m_writer.NewRow();
        int i = 0;
        for (const Variant& value : values) {
            if (const std::optional<int> at = m_writer.PositionOf(i++))
                row[*at] = value;
        }
        m_writer.Insert(std::move(row));
    }

    TableWriter& Writer() { return m_writer; }

private:
    TableWriter m_writer;
};

// The order of the messages is carried by numbers, not by nesting: a dataset is known by its
// position and a change by a number that its values repeat.
void WriteGdbMessage(const ReplicaMessage& message, const std::filesystem::path& folder) {
    if (message.kind != "DataChanges")
        throw Error(Format("A {} message is written as .xml only.", message.kind), E_INVALIDARG);
    MessageTable header(folder, c_headerTable,
                        {TextField("kind"), TextField("replica"), TextField("guid"), NumberField("first"),
                         NumberField("last"), NumberField("switch"), TextField("sender"), TextField("target")});
    header.Add({message.kind, message.replica, message.guid, message.first, message.last, int64_t{message.switchSender},
                message.sender, message.target});
    MessageTable datasets(folder, c_datasetTable, {NumberField("position"), TextField("name")});
    MessageTable changes(folder, c_changeTable,
                         {NumberField("change"), NumberField("dataset"), TextField("kind"), TextField("global_id")});
    MessageTable values(folder, c_valueTable, {NumberField("change"), TextField("field"), TextField("value")});
    // Runs through all datasets without starting again, so that a value needs only this number.
    // Two changes in dataset 0 and one in dataset 1 are numbered 1, 2 and 3, with the positions 0,
    // 0 and 1.
    int64_t change = 0;
    for (size_t position = 0; position < message.datasets.size(); ++position) {
        const MessageDataset& dataset = message.datasets[position];
        datasets.Add({static_cast<int64_t>(position), dataset.name});
        for (const MessageChange& each : dataset.changes) {
            ++change;
            changes.Add({change, static_cast<int64_t>(position), ChangeName(each.kind), each.globalId});
            // A null value still gets its row, with a null in the last column; without the row,
            // the field would read as not being part of the change.
            for (const MessageField& field : each.fields)
                values.Add({change, field.name, field.value ? Variant(*field.value) : Variant()});
        }
    }
    // All four tables are finished before the first is committed, so a failure to finish any of
    // them comes before any commit.
    for (MessageTable* table : {&header, &datasets, &changes, &values})
        table->Writer().Finish();
    for (MessageTable* table : {&header, &datasets, &changes, &values})
        table->Writer().Commit();
}

/// The rows of a table of a .gdb message, each as the values of the named fields.
std::vector<std::vector<Variant>> ReadMessageTable(Workspace& workspace, StringView path, StringView name,
                                                   std::initializer_list<StringView> fields) {
    TablePtr table;
    try {
        table = workspace.OpenTable(name);
    } catch (const Error&) {
        Refuse(path, Format("it has no table {}", name));
    }
    std::vector<int> positions;
    // The positions follow the order of the names asked for, not that of the table, so callers can
    // index the values by their own list.
    for (const StringView field : fields) {
        const std::optional<int> at = table->GetFields().Find(field);
        if (!at)
            Refuse(path, Format("its table {} has no field {}", name, field));
        positions.push_back(*at);
    }
    std::vector<std::vector<Variant>> rows;
    // The rows are returned in the order of the cursor, on which the check of the dataset numbers
    // in ReadGdbMessage relies.
    const CursorPtr cursor = table->Search({});
    for (Row row; cursor->Next(row);) {
        std::vector<Variant>& values = rows.emplace_back();
        for (const int at : positions)
            values.push_back(row[at]);
    }
    return rows;
}

// Null, texts and reals are refused along with negative integers, so callers may use the result as
// an index once they have checked its upper end.
int64_t NumberOf(const Variant& value, StringView path) {
    if (value.GetKind() != Variant::Kind::Integer || value.Integer() < 0)
        Refuse(path, "a number in it is missing or negative");
    return value.Integer();
}

// The tables are read in the order header, datasets, values, changes: a change needs the list of
// datasets to find its place and the values to take its own.
ReplicaMessage ReadGdbMessage(StringView path) {
    const WorkspacePtr workspace = OpenWorkspace(path);
    const auto header =
        ReadMessageTable(*workspace, path, c_headerTable, {"kind", "replica", "guid", "first", "last", "switch"});
    // Exactly one row, which the accesses to the first row of this table here and below count on.
    if (header.size() != 1)
        Refuse(path, Format("its table {} must hold one row", c_headerTable));
    const std::vector<Variant>& top = header.front();
    ReplicaMessage message{.kind = top[0].ToText(),
                           .replica = top[1].ToText(),
                           .guid = top[2].ToText(),
                           .first = NumberOf(top[3], path),
                           .last = NumberOf(top[4], path),
                           .switchSender = NumberOf(top[5], path) == 1};
    // A message of an earlier release names neither side.
    if (workspace->OpenTable(c_headerTable)->GetFields().Find("sender")) {
        const auto sides = ReadMessageTable(*workspace, path, c_headerTable, {"sender", "target"});
        message.sender = sides.front()[0].ToText();
        message.target = sides.front()[1].ToText();
    }
    CheckHeader(message, path);
    if (message.kind != "DataChanges")
        Refuse(path, "only data changes come as a .gdb");
    // Each position must equal the number of datasets read so far, so rows must come as 0, 1, 2. A
    // repeated or left-out number is refused, and a position can then serve directly as an index.
    for (const std::vector<Variant>& row : ReadMessageTable(*workspace, path, c_datasetTable, {"position", "name"})) {
        if (NumberOf(row[0], path) != static_cast<int64_t>(message.datasets.size()))
            Refuse(path, "its datasets are not numbered in order");
        message.datasets.push_back({.name = row[1].ToText()});
    }
    // The values of each change, by its number.
    std::unordered_map<int64_t, std::vector<MessageField>> values;
    // Values are gathered by change number before any change is seen, and those of one change keep
    // the order in which they were read.
    for (const std::vector<Variant>& row :
         ReadMessageTable(*workspace, path, c_valueTable, {"change", "field", "value"}))
        values[NumberOf(row[0], path)].push_back(
            {.name = row[1].ToText(),
             .value = row[2].GetKind() == Variant::Kind::Null ? std::nullopt : std::optional<String>(row[2].ToText())});
    for (const std::vector<Variant>& row :
         ReadMessageTable(*workspace, path, c_changeTable, {"change", "dataset", "kind", "global_id"})) {
        const int64_t position = NumberOf(row[1], path);
        // Must come before the position is used as an index at the end of the loop; negative ones
        // were refused by NumberOf.
        if (position >= static_cast<int64_t>(message.datasets.size()))
            Refuse(path, "a change names a dataset that it does not list");
        MessageChange change = NewChange(row[2].ToText(), row[3].ToText(), path);
        // A change without values is allowed and keeps an empty list, as a Delete may have none.
        const auto found = values.find(NumberOf(row[0], path));
        if (found != values.end()) {
            change.fields = std::move(found->second);
            // Taken entries are removed, so whatever is left after the loop carries the number of
            // a change that does not exist.
            values.erase(found);
        }
        message.datasets[position].changes.push_back(std::move(change));
    }
    if (!values.empty())
        Refuse(path, "a value belongs to no change");
    return message;
}

// A package is unpacked and the method called again with `packageAllowed` false, so the recursion
// goes one level deep at most.
ReplicaMessage ReadAnyMessage(StringView path, bool packageAllowed) {
    namespace fs = std::filesystem;
    const fs::path at{String(path)};
    ReplicaMessage message;
    if (EndsWithNoCase(path, ".mdb"))
        throw Error(msg::MessageNotWritable(path), E_INVALIDARG);
    if (fs::is_directory(at)) {
        if (!EndsWithNoCase(path, ".gdb"))
            Refuse(path, "a folder is a message only as a .gdb");
        message = ReadGdbMessage(path);
        // Comes after ReadGdbMessage has returned and let go of its own workspace.
        ForgetOpenWorkspaces(path);
    } else if (IsMessagePackage(path)) {
        if (!packageAllowed)
            Refuse(path, "a package holds another package");
        // The unpacked message lies in this folder, so it has to live until the inner call has
        // read it; the result holds its own strings.
        const TemporaryDirectory scratch;
        message = ReadAnyMessage(UnpackMessage(path, scratch.Path().string()), false);
    } else {
        // Any other file is taken for XML, whatever its ending.
        message = ReadXmlMessage(path);
    }
    return message;
}

/// The bytes of a file, by which a message read from it is known to be the same.
struct FileState {
    // std::hash promises equal results only within one run of the program, so a state must not be
    // stored or passed on.
    size_t size = 0, digest = 0;

    bool operator==(const FileState&) const = default;
};

/// What the file at `path` holds; none for what is no file of its own, as a .gdb message, and for a file that cannot
/// be read.
std::optional<String> ContentOf(StringView path) {
    std::error_code failed;
    // With an error code given, a path that is missing or cannot be examined yields false here
    // instead of a throw.
    if (!std::filesystem::is_regular_file(std::filesystem::path(String(path)), failed))
        return std::nullopt;
    try {
        return ReadFile(String(path));
    } catch (const Error&) {
        return std::nullopt;
    }
}

FileState StateOf(const String& bytes) {
    return {.size = bytes.size(), .digest = std::hash<String>{}(bytes)};
}

std::optional<FileState> StateOf(StringView path) {
    const std::optional<String> bytes = ContentOf(path);
    return bytes ? std::optional<FileState>(StateOf(*bytes)) : std::nullopt;
}

/// The message that a look read last, until it is read for good.
struct KeptMessage {
    // Compared as text: the same file under another spelling of its path is not found here and is
    // read anew.
    String path;
    FileState state;
    // Shared with those who looked at the message, so it may be moved from only when nobody else
    // holds it.
    std::shared_ptr<ReplicaMessage> message;
};

// Guards g_kept. It is held just to look into or change that slot; files are read and hashed
// outside it, so a large message does not hold up other threads.
std::mutex g_keptMutex;
// A single slot: looking at a second path drops the message of the first.
std::optional<KeptMessage> g_kept;

void ForgetKeptMessage(StringView path) {
    const std::scoped_lock lock(g_keptMutex);
    if (g_kept && g_kept->path == path)
        g_kept.reset();
}

}  // namespace

// Must agree with the branches of WriteReplicaMessage: any ending but these two, or none, means
// XML.
bool WrittenAsXml(StringView path) {
    return !EndsWithNoCase(path, ".gdb") && !EndsWithNoCase(path, ".mdb");
}

void WriteReplicaMessage(const ReplicaMessage& message, StringView path, const MessageRowName& rowName) {
    // Done before anything else, so even a write that fails drops the kept message of this path.
    ForgetKeptMessage(path);
    if (EndsWithNoCase(path, ".gdb")) {
        // The message leaves the data server packed, as it travels, and is unpacked into its place.
        const TemporaryDirectory scratch;
        // The scratch folder gets the name of the target, so a message for "x.gdb" is packed from
        // a folder "x.gdb" into "x.gdb.zip".
        const String name = std::filesystem::path(String(path)).filename().string();
        const String folder = scratch / name;
        WriteGdbMessage(message, folder);
        ForgetOpenWorkspaces(folder);
        const String package = scratch / (name + ".zip");
        PackMessage(folder, package);
        // Both kinds of exception are turned into one error that names the target, as the cause
        // itself may speak of the package or a scratch path.
        try {
            SavePackagedMessage(package, path);
        } catch (const Error& error) {
            throw Error(msg::MessageNotWritten(path).With(error.what()), E_FAIL);
        } catch (const std::filesystem::filesystem_error& error) {
            throw Error(msg::MessageNotWritten(path).With(error.code().message()), E_FAIL);
        }
        ForgetOpenWorkspaces(path);
    } else if (EndsWithNoCase(path, ".mdb")) {
        throw Error(msg::MessageNotWritable(path), E_INVALIDARG);
    } else {
        WriteXmlMessage(message, path, rowName);
    }
}

// The kept message is taken out under the lock and checked after it. It leaves the slot even if
// its file has changed, so each look serves one read at most.
ReplicaMessage ReadReplicaMessage(StringView path) {
    std::optional<KeptMessage> kept;
    {
        const std::scoped_lock lock(g_keptMutex);
        if (g_kept && g_kept->path == path)
            kept = std::exchange(g_kept, std::nullopt);
    }
    // The file is read again for its size and hash, but not parsed. With the slot empty, a use
    // count of 1 means that no one else can reach the message, so it is moved; otherwise a looker
    // still holds it and gets to keep it unchanged, and a copy is returned.
    if (kept && StateOf(path) == kept->state)
        return kept->message.use_count() == 1 ? std::move(*kept->message) : *kept->message;
    return ReadAnyMessage(path, true);
}

std::shared_ptr<const ReplicaMessage> LookAtReplicaMessage(StringView path) {
    std::optional<String> bytes = ContentOf(path);
    // The state must be taken before the parse, which moves the bytes away. A .gdb folder has no
    // bytes, hence no state, and is not kept.
    const std::optional<FileState> state = bytes ? std::optional<FileState>(StateOf(*bytes)) : std::nullopt;
    {
        const std::scoped_lock lock(g_keptMutex);
        if (state && g_kept && g_kept->path == path && g_kept->state == *state)
            return g_kept->message;
    }
    // A message of XML is read from the bytes of that state, others from their file.
    const bool ofXml = bytes && !EndsWithNoCase(path, ".mdb") && !IsMessagePackage(path);
    // The XML comes from the very bytes that were hashed, so it fits its state. A package is
    // opened from disk a second time, which is why its state is taken again below before it is
    // kept.
    auto message = std::make_shared<ReplicaMessage>(ofXml ? ReadXmlMessage(path, &*bytes) : ReadAnyMessage(path, true));
    // A file that changed while it was read is read again when it is wanted.
    if (state && (ofXml || StateOf(path) == state)) {
        const std::scoped_lock lock(g_keptMutex);
        g_kept = KeptMessage{.path = String(path), .state = *state, .message = message};
    }
    return message;
}

}  // namespace kessaline
