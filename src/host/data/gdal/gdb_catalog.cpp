/*
 * Reads the catalogue of a .gdb folder through GDAL, lends its tables to readers, and changes its
 * system tables. Readers go through a dataset that the thread shares, which is replaced once the
 * stamps of the catalogue or of a table's files differ. A change works on a scratch copy of the
 * system tables: rows are edited there, a table's new files wait in the stage, and Ready moves the
 * system files that differ to the stage, which then publishes or prepares them. Revision groups,
 * found by thread and path, let several changes of one .gdb share a single revision, which the
 * outermost group stores.
 */
#include "host/data/gdal/gdb_catalog.h"

#include <charconv>

#include "host/data/call_holds.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/xml_text.h"
#include "host/data/gdal/gdb_files.h"
#include "host/data/gdal/paged_access.h"
#include "host/data/read_notices.h"
#include "platform/directories.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// GDAL opens these system tables as layers by name. The first lists the tables with their numbers,
// the second describes the items, and the third links items to each other by their UUIDs.
constexpr const char *c_tableList = "GDB_SystemCatalog", *c_items = "GDB_Items", *c_links = "GDB_ItemRelationships";
// The numbers name the files: 1 stands for a00000001.gdbtable and 4 for a00000004.gdbtable.
// Numbers 1 to 8 count as system tables, which a revision copies and compares as whole files.
constexpr int64_t c_tableListNumber = 1, c_itemsNumber = 4, c_lastSystemTable = 8;
/// Marks the folder as a `.gdb`. It is never replaced, so it can carry a lock.
constexpr const char* c_markerFile = "gdb";

/// Of the catalogue's links from a dataset to each domain that its fields use.
constexpr StringView c_domainLinkType = "{17E08ADB-2B31-4DCD-8FDD-DF529E88F843}";
// The type of the rows that ReadGdbRelationshipItems collects. It is absent from c_itemTypes, so
// ReadGdbItems passes over relationship classes.
constexpr StringView c_relationshipItemType = "{B606A7E1-FA5B-439C-849C-6E9C2481537B}";
/// Of the catalogue's links from each table of a relationship class to the class.
constexpr StringView c_relatedThroughLinkType = "{725BADAB-3452-491B-A795-55F32D67229C}";
/// Of the catalogue's links from a folder, such as the root, to each dataset in it, and from a feature dataset to
/// each of its members.
constexpr StringView c_inFolderLinkType = "{DC78F1AB-34E4-43AC-BA47-1C4EABD0E7C7}",
                     c_memberLinkType = "{A1633A59-46BA-4448-8706-D8ABE2B2B02E}";
/// Of coded-value and range domains.
constexpr StringView c_domainItemTypes[] = {"{8C368B12-A12E-4C7E-9638-C9C64E69E98F}",
                                            "{C29DA988-8C3E-45F7-8B5C-18E51EE7BEB4}"};

// The kinds that ReadGdbItems returns; a row of another type is skipped. The keys must stay in
// upper case, because the type of a row is put in upper case before it is compared with them.
constexpr std::pair<StringView, const DatasetKind*> c_itemTypes[] = {
    {"{CD06BC3B-789D-4C51-AAFA-A467912B8965}", &DatasetKind::Table},
    {"{70737809-852C-4A03-9E22-2CECEA5B9BFA}", &DatasetKind::FeatureClass},
    {"{74737149-DCB5-4257-8904-B9724E32A530}", &DatasetKind::FeatureDataset},
};

// Pads the number to eight lower-case hexadecimal digits, so that 11 with ".spx" gives
// "a0000000b.spx". TableNumberOf is the inverse.
String FileOfTable(int64_t number, StringView ending) {
    return Format("a{:08x}{}", number, ending);
}

/// Of the table that a file such as "a0000000b.spx" belongs to; 0 for any other file.
int64_t TableNumberOf(StringView file) {
    // The letter and its eight digits, so the dot must stand at index 9.
    constexpr size_t c_stemLength = 9;
    int64_t number = 0;
    // The test of the size comes first, for the later ones read index 9. Lock files give 0
    // although they bear a table's number, so they are neither copied nor retired with the table's
    // files.
    if (file.size() <= c_stemLength || file[0] != 'a' || file[c_stemLength] != '.' || file.ends_with(".lock"))
        return 0;
    // The number counts only if parsing stops right at the dot. In "a00zz0001.spx" it stops at the
    // first z, which gives 0.
    return std::from_chars(&file[1], &file[c_stemLength], number, 16).ptr == &file[c_stemLength] ? number : 0;
}

/// Each shared dataset holds the files of the tables that it served open.
constexpr size_t c_sharedTables = 256, c_sharedGdbs = 8;

/// The datasets that this thread shares, of the `.gdb` files that it read last, the latest first. Each lives while a
/// table or workspace reads from it, so that a run leaves no file open once what it opened is let go.
thread_local std::vector<std::pair<fs::path, std::weak_ptr<SharedGdbDataset>>> t_shared;

// Finds or adds the entry of the folder and moves it to the front. The reference points into
// t_shared, so it holds only until the next call, which may erase or reorder entries.
std::weak_ptr<SharedGdbDataset>& SharedOfThread(const fs::path& gdb) {
    // An expired entry of the folder itself stays, since it is about to be reused.
    std::erase_if(t_shared, [&](const auto& entry) { return entry.second.expired() && entry.first != gdb; });
    auto found = std::ranges::find(t_shared, gdb, &decltype(t_shared)::value_type::first);
    if (found == t_shared.end()) {
        // The last entry is the one unused for longest. Dropping it frees no dataset that is still
        // being read, because the list holds weak pointers.
        if (t_shared.size() >= c_sharedGdbs)
            t_shared.pop_back();
        found = t_shared.emplace(t_shared.end(), gdb, std::weak_ptr<SharedGdbDataset>());
    }
    // Moves the found entry to the front and keeps the order of the others: from A, B, C with C
    // found, the list becomes C, A, B.
    std::rotate(t_shared.begin(), found, found + 1);
    return t_shared.front().second;
}

/// The table's rows and where each starts, which are replaced, or written in place, whenever the table changes.
std::vector<FileStamp> TableFileStamps(const fs::path& gdb, const GdbItem& item) {
    return {FileStamp::Of(gdb / item.File(".gdbtable")), FileStamp::Of(gdb / item.File(".gdbtablx"))};
}

/// A table of that name alone, whatever its feature dataset.
const GdbItem* FindGdbTable(std::span<const GdbItem> items, StringView name) {
    // Feature datasets have the number 0 and are passed over, so one that shares its name with a
    // table cannot hide it. The result points into the items given and lives no longer than they
    // do.
    const auto found = std::ranges::find_if(
        items, [&](const GdbItem& item) { return item.number != 0 && EqualsNoCase(item.name, name); });
    return found == items.end() ? nullptr : &*found;
}

// Hands over each row with the layer it came from, so that the visitor can write the row back or
// delete it through that layer.
void ForEachRow(GDALDataset& dataset, const char* table, const std::function<void(OGRLayer&, OGRFeature&)>& visit) {
    const GdalWatch watch("read the system tables of", dataset.GetDescription());
    OGRLayer& layer = *watch.Require(dataset.GetLayerByName(table));
    for (const OGRFeatureUniquePtr& row : layer)
        visit(layer, *row);
    // The loop ends in the same way at the last row and at a failed read, so errors have to be
    // looked for once more here.
    watch.Check();
}

/// Names of items need no escaping, for they are identifiers.
String WithProperty(String definition, StringView tag, StringView value) {
    // Replaces the text between the first opening tag and the next "<": with the tag Name and the
    // value B, "<Name>A</Name>" becomes "<Name>B</Name>". A definition without that exact opening
    // tag, such as one where it has attributes or closes itself, comes back unchanged.
    const String open = Format("<{}>", tag);
    if (const size_t at = definition.find(open); at != String::npos)
        definition.replace(at + open.size(), definition.find('<', at + 1) - at - open.size(), value);
    return definition;
}

// Locks the marker file and hands it over still locked. The caller has to keep the File for as
// long as its turn lasts, as GdbRevision does in m_turn.
File AwaitTurn(const fs::path& gdb) {
    File marker(gdb / c_markerFile, File::Mode::Read);
    if (!marker.Lock())
        throw Error(msg::CannotLockSchema(ShownPath(gdb.string())));
    return marker;
}

/// Those of `item` in `file`, as `GdbItem::ReadNotes` reads them; a refusal names the table `shownTable`.
TableNotes NotesIn(const fs::path& file, StringView shownTable, const GdbItem& item, bool toKeep,
                   String* refusal = nullptr) {
    // A table without such a file simply has no notes, which is no error.
    if (!IsRegularFile(file))
        return {};
    try {
        return TableNotes::Parse(ReadFile(file));
    } catch (const Error& error) {
        // The file may be that of a stage of the .gdb, which the user does not know.
        const String cause = Format("The definition of the table {} that the .gdb keeps in {} beside its own (its "
                                    "fields' aliases, domains, coordinate system and the like) cannot be read: {}.",
                                    item.name, file.filename().string(), error.what());
        const String refused = Format("{} cannot be changed. {} Mend the text, or copy the table, whose rows and "
                                      "fields are read, and change the copy.",
                                      ShownPath(shownTable), cause);
        // A caller that means to write the notes back must not go on with empty ones, which would
        // replace the text that could not be read.
        if (toKeep)
            throw Error(refused, E_ACCESSDENIED);
        // Keeps the first refusal when one string is passed through several reads.
        if (refusal && refusal->empty())
            *refusal = refused;
        ReadNotices::PostToRun({0, Format("{} It is read as if it had none; a tool that would change its definition "
                                          "is refused, so that what the text holds is not written over.",
                                          cause)});
        return {};
    }
}

}  // namespace

// The text of the first such element in the definition, or an empty text if there is none.
String GdbItem::Property(StringView tag) const {
    const StringArray texts = XmlElementTexts(definition, tag);
    return texts.empty() ? "" : texts.front();
}

String GdbItem::File(StringView ending) const {
    return FileOfTable(number, ending);
}

// Named after the UUID, not the table's number or name, so the notes stay with an item that is
// renamed or given other files. The substr drops the braces around the 36 characters of the GUID.
// The name does not begin with "a", so GdbTableFiles does not list it among a table's files, and
// Remove has to name it itself.
String GdbItem::NotesFile() const {
    return Format("kessaline.{}.json", Guid::Parse(uuid).value_or(Guid()).Text().substr(1, 36));
}

TableNotes GdbItem::ReadNotes(const fs::path& gdb, bool toKeep, String* refusal, StringView shownTable) const {
    // Without a name to show, messages use the path of the item's entry in this .gdb.
    return NotesIn(gdb / NotesFile(), shownTable.empty() ? (gdb / Entry().name).string() : String(shownTable), *this,
                   toKeep, refusal);
}

// Opening for update deletes files in the folder at once, so a revision does this to its copy and
// not to the stored .gdb. Opening for reading leaves the folder as it is.
GDALDatasetUniquePtr OpenGdbDataset(const fs::path& gdb, OgrAccess access) {
    // GDAL is kept from maintaining the lists of free space, so they would go out of date.
    for (const String& name : access == OgrAccess::Update ? NamesInFolder(gdb) : StringArray{}) {
        if (name.ends_with(".freelist"))
            RemoveFile(gdb / name);
    }
    // The driver reports the definitions in the catalogue that it cannot read, such as damaged XML or a kind of
    // relationship that it does not know, and opens the .gdb all the same; the catalogue reads them itself, and says
    // what is damaged.
    return OpenOgr(c_pagedAccessPrefix + gdb.string(), access, &DriverFor("gdb"), OpenFailures::LeftToCaller);
}

GDALDatasetUniquePtr CreateGdbDataset(const fs::path& gdb) {
    const GdalWatch watch("create", gdb.native());
    // Sizes and a band count of zero with an unknown pixel type are how GDAL is asked for a
    // dataset of vector layers.
    return GDALDatasetUniquePtr(watch.Require(
        DriverFor("gdb").Create((c_pagedAccessPrefix + gdb.string()).c_str(), 0, 0, 0, GDT_Unknown, nullptr)));
}

// Takes two passes, because the items table does not hold the numbers of the tables: the first
// maps names to numbers, the second builds the items and looks their numbers up.
std::vector<GdbItem> ReadGdbItems(GDALDataset& dataset) {
    std::map<String, int64_t, LessNoCase> numbers;
    ForEachRow(dataset, c_tableList,
               [&](OGRLayer&, OGRFeature& row) { numbers[row.GetFieldAsString("Name")] = row.GetFID(); });

    std::vector<GdbItem> items;
    ForEachRow(dataset, c_items, [&](OGRLayer&, OGRFeature& row) {
        const auto type = std::ranges::find(c_itemTypes, ToUpper(row.GetFieldAsString("Type")),
                                            [](const auto& entry) { return entry.first; });
        if (type == std::end(c_itemTypes))
            return;
        GdbItem item{.uuid = row.GetFieldAsString("UUID"), .name = row.GetFieldAsString("Name"), .kind = type->second};
        item.definition = row.GetFieldAsString("Definition");
        // A path such as \Roads\Lanes splits into an empty text, Roads and Lanes, so its group is
        // Roads. A path such as \Lanes gives two parts, and the item has no group.
        if (const StringArray path = Split(row.GetFieldAsString("Path"), '\\'); path.size() == 3)
            item.group = path[1];
        // The assignment inside the condition is meant. A name missing from the list yields 0, and
        // the item is left out because it has no files to read. Feature datasets skip the lookup,
        // since they have no table of their own.
        if (item.kind != &DatasetKind::FeatureDataset && (item.number = numbers[item.name]) == 0)
            return;
        items.push_back(std::move(item));
    });
    return items;
}

// Relationship classes are returned without looking up a number, so these items do not lead to
// table files.
std::vector<GdbItem> ReadGdbRelationshipItems(GDALDataset& dataset) {
    std::vector<GdbItem> items;
    ForEachRow(dataset, c_items, [&](OGRLayer&, OGRFeature& row) {
        if (!EqualsNoCase(row.GetFieldAsString("Type"), c_relationshipItemType))
            return;
        GdbItem& item = items.emplace_back(GdbItem{.uuid = row.GetFieldAsString("UUID"),
                                                   .name = row.GetFieldAsString("Name"),
                                                   .kind = &DatasetKind::RelationshipClass,
                                                   .definition = row.GetFieldAsString("Definition")});
        if (const StringArray path = Split(row.GetFieldAsString("Path"), '\\'); path.size() == 3)
            item.group = path[1];
    });
    return items;
}

// Follows the links that end at the class back to the tables where they begin. The names come in
// the order of the link rows, and a table linked twice is named twice.
StringArray ReadGdbTablesOfClass(GDALDataset& dataset, const GdbItem& relation, std::span<const GdbItem> items) {
    StringArray tables;
    ForEachRow(dataset, c_links, [&](OGRLayer&, OGRFeature& row) {
        if (!EqualsNoCase(row.GetFieldAsString("DestID"), relation.uuid) ||
            !EqualsNoCase(row.GetFieldAsString("Type"), c_relatedThroughLinkType))
            return;
        const auto table = std::ranges::find_if(
            items, [&](const GdbItem& item) { return EqualsNoCase(item.uuid, row.GetFieldAsString("OriginID")); });
        if (table != items.end() && table->number != 0)
            tables.push_back(table->name);
    });
    return tables;
}

// Fills in just the UUID, name and definition, so callers must not rely on the kind or number of
// these items.
std::vector<GdbItem> ReadGdbDomainItems(GDALDataset& dataset) {
    std::vector<GdbItem> items;
    ForEachRow(dataset, c_items, [&](OGRLayer&, OGRFeature& row) {
        if (std::ranges::find(c_domainItemTypes, ToUpper(row.GetFieldAsString("Type"))) != std::end(c_domainItemTypes))
            items.push_back({.uuid = row.GetFieldAsString("UUID"),
                             .name = row.GetFieldAsString("Name"),
                             .definition = row.GetFieldAsString("Definition")});
    });
    return items;
}

// Accepts the bare name or, for a member of a feature dataset, the name of its entry with the
// group. The first match wins and may be a feature dataset; RequireGdbItem looks among tables
// alone.
const GdbItem* FindGdbItem(std::span<const GdbItem> items, StringView name) {
    const auto found = std::ranges::find_if(items, [&](const GdbItem& item) {
        return EqualsNoCase(item.name, name) || (!item.group.empty() && EqualsNoCase(item.Entry().name, name));
    });
    return found == items.end() ? nullptr : &*found;
}

// Returns a copy, which outlives the list it was found in. The overload that reads the dataset
// itself depends on this, for its list is a temporary.
GdbItem RequireGdbItem(std::span<const GdbItem> items, StringView name) {
    // A feature dataset may have the name of one of its members.
    if (const GdbItem* table = FindGdbTable(items, name))
        return *table;
    throw Error(Format("There is no table {} any more.", name));
}

GdbItem RequireGdbItem(GDALDataset& dataset, StringView name) {
    return RequireGdbItem(ReadGdbItems(dataset), name);
}

// The items are read through m_dataset, so it has to stay declared before m_items: members are
// initialised in the order of their declaration. The stamps come from the caller, who took them
// before this read.
SharedGdbDataset::SharedGdbDataset(const fs::path& gdb, std::vector<FileStamp> catalogue)
    : m_dataset(OpenGdbDataset(gdb, OgrAccess::Read)),
      m_items(ReadGdbItems(*m_dataset)),
      m_catalogue(std::move(catalogue)) {}

// Lends a table to one reader at a time. Taken obliges the caller to call LetGo later, which
// ServedGdbTable does when it is destroyed; the other answers change nothing.
SharedGdbDataset::Serving SharedGdbDataset::Take(int64_t number, const std::vector<FileStamp>& files) {
    const std::scoped_lock lock(m_reading);
    // Comes before the test for changes, so a table that is being read is reported as busy even if
    // its files are new.
    if (m_taken.contains(number))
        return Serving::Busy;
    const auto served = m_served.find(number);
    if (served != m_served.end() && served->second != files)
        return Serving::Changed;
    // Counts the different tables served so far, not those in use, since LetGo leaves m_served
    // alone. After 256 tables a new one is refused, while any of the 256 can be taken again.
    if (served == m_served.end() && m_served.size() >= c_sharedTables)
        return Serving::Full;
    m_served[number] = files;
    m_taken.insert(number);
    return Serving::Taken;
}

void SharedGdbDataset::LetGo(int64_t number) {
    const std::scoped_lock lock(m_reading);
    // The stamps stay in m_served, because a later Take compares against them to notice files that
    // changed.
    m_taken.erase(number);
}

// Swapping passes the table held so far to the other object, whose destructor lets go of it.
ServedGdbTable& ServedGdbTable::operator=(ServedGdbTable&& other) noexcept {
    std::swap(m_dataset, other.m_dataset);
    std::swap(m_item, other.m_item);
    return *this;
}

ServedGdbTable::~ServedGdbTable() {
    // An empty or moved-from object has no dataset and therefore nothing to give back.
    if (m_dataset)
        m_dataset->LetGo(m_item.number);
}

// Returns the thread's dataset if it is alive and its stamps still match, and otherwise opens
// another. With anew set it opens another in any case. Readers of the replaced dataset keep it
// through their own pointers.
std::shared_ptr<SharedGdbDataset> SharedGdbDataset::OfThread(const fs::path& gdb, bool anew) {
    // The stamps are taken before the catalogue is read, so that a change meanwhile has it read again.
    std::vector<FileStamp> catalogue = GdbCatalogStamps(gdb);
    std::weak_ptr<SharedGdbDataset>& kept = SharedOfThread(gdb);
    std::shared_ptr<SharedGdbDataset> shared = kept.lock();
    if (anew || !shared || shared->CatalogueStamps() != catalogue) {
        shared = std::make_shared<SharedGdbDataset>(gdb, std::move(catalogue));
        kept = shared;
        // The passes of a tool call's validation and its run read it again and again.
        CallHolds::Keep(Format("gdb {}", gdb.string()), shared);
    }
    return shared;
}

// An empty result means that there is no such table, that it is being read already, or that a new
// dataset could not take it either.
ServedGdbTable ServedGdbTable::Serve(const fs::path& gdb, StringView name) {
    // A table whose files changed since the dataset first read them, or one more than it keeps open, takes a new
    // dataset, which the tables still reading the old one keep until they close.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first attempt accepts the dataset that the thread has; the second insists on a new
        // one, which has served no table yet.
        const std::shared_ptr<SharedGdbDataset> shared = SharedGdbDataset::OfThread(gdb, attempt > 0);
        const GdbItem* item = FindGdbTable(shared->Items(), name);
        if (!item)
            return {};
        // For Changed and Full the break leaves the switch alone, so the loop goes on to its next
        // attempt.
        switch (shared->Take(item->number, TableFileStamps(gdb, *item))) {
            case SharedGdbDataset::Serving::Taken: return {shared, *item};
            case SharedGdbDataset::Serving::Busy: return {};
            case SharedGdbDataset::Serving::Changed:
            case SharedGdbDataset::Serving::Full: break;
        }
    }
    return {};
}

// Learns the prefix from GDAL itself: it creates an empty .gdb in memory and cuts the known ending
// off the workspace type in its definition, so "XLocalDatabaseWorkspace" would give "X". The
// static keeps the result for the process; if the work throws, the next call tries again.
const String& GdalTokenPrefix() {
    static const String prefix = [] {
        constexpr StringView c_localWorkspace = "LocalDatabaseWorkspace";
        const String path = Format("/vsimem/kessaline-{}.gdb", Guid::Create().Text().substr(1, 36));
        const GdalWatch watch("create", path);
        GDALDriver& driver = DriverFor("gdb");
        String found;
        {
            // The inner block closes the dataset before the driver deletes its files.
            const GDALDatasetUniquePtr dataset(
                watch.Require(driver.Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr)));
            ForEachRow(*dataset, c_items, [&](OGRLayer&, OGRFeature& row) {
                for (const String& type : XmlElementTexts(row.GetFieldAsString("Definition"), "WorkspaceType")) {
                    if (type.ends_with(c_localWorkspace))
                        found = type.substr(0, type.size() - c_localWorkspace.size());
                }
            });
        }
        driver.Delete(path.c_str());
        if (found.empty())
            throw Error("GDAL makes a .gdb without a definition of its workspace.");
        return found;
    }();
    return prefix;
}

// The number must not be 0. TableNumberOf gives 0 for files that belong to no table, so 0 would
// select the marker, the locks and the notes.
StringArray GdbTableFiles(const fs::path& gdb, int64_t number) {
    StringArray names = NamesInFolder(gdb);
    std::erase_if(names, [&](const String& name) { return TableNumberOf(name) != number; });
    return names;
}

// Keeps numbers 1 to 8, which leaves out the marker and lock files as well as the users' tables.
StringArray GdbSystemFiles(const fs::path& gdb) {
    StringArray names = NamesInFolder(gdb);
    std::erase_if(
        names, [](const String& name) { return TableNumberOf(name) == 0 || TableNumberOf(name) > c_lastSystemTable; });
    return names;
}

// Covers the two tables from which ReadGdbItems builds its list, so equal stamps let a shared
// dataset keep the items it has read.
std::vector<FileStamp> GdbCatalogStamps(const fs::path& gdb) {
    return {FileStamp::Of(gdb / FileOfTable(c_tableListNumber, ".gdbtable")),
            FileStamp::Of(gdb / FileOfTable(c_itemsNumber, ".gdbtable"))};
}

// The turn is taken before the system tables are copied, so that another revision cannot change
// them in between. The users' tables are not copied; their files stay in the .gdb until they are
// retired.
GdbRevision::GdbRevision(const fs::path& gdb)
    : m_gdb(gdb), m_turn(AwaitTurn(gdb)), m_stage(gdb), m_copy(m_stage.Scratch("revision.gdb")) {
    MakeFolder(m_copy);
    for (const String& name : GdbSystemFiles(gdb))
        CopyFile(gdb / name, m_copy / name);
}

// Opens the copy when first needed. The reference ends with the next Flush, and ChangeRows flushes
// both before and after its work, so callers must ask again afterwards.
GDALDataset& GdbRevision::Dataset() {
    if (!m_dataset)
        m_dataset = OpenGdbDataset(m_copy, OgrAccess::Update);
    return *m_dataset;
}

// Closing the dataset brings its pending rows to the files of the copy. This has to happen before
// those files are edited directly, compared or moved.
void GdbRevision::Flush() {
    CloseOgr(m_dataset, m_gdb.native());
}

/// The driver's own ways to delete and rename know no feature datasets, and leave rows behind.
void GdbRevision::ChangeRows(const char* table, const char* field, const String& value,
                             const std::function<OGRErr(OGRLayer&, OGRFeature&)>& change) {
    Flush();
    // GDAL insists on the true type when it opens the whole, and reads the table anew when asked for it.
    const fs::path items = m_copy / FileOfTable(c_itemsNumber, ".gdbtable");
    // The order matters: the dataset is opened while the type in the file is still the true one,
    // and the file is disguised before the table is read through it.
    GDALDataset& dataset = Dataset();
    DisguiseGlobalId(items, "UUID");
    ForEachRow(dataset, table, [&](OGRLayer& layer, OGRFeature& row) {
        // Rows that do not match are left alone, and finding no match is no error. A callback that
        // wants to spare a matching row returns OGRERR_NONE without writing.
        if (EqualsNoCase(row.GetFieldAsString(field), value) && change(layer, row) != OGRERR_NONE)
            throw Error(Format("Cannot write the system tables of {}.", m_gdb.string()));
    });
    // The rows must be in the file and the dataset closed before the true type is put back for the
    // next opening.
    Flush();
    RevealGlobalId(items, "UUID");
}

void GdbRevision::Lock(const GdbItem& item) {
    const fs::path file = m_gdb / item.File(".gdbtable");
    // Feature datasets have no file to lock, and a table that several steps of the revision touch
    // is locked once.
    if (item.number == 0 || std::ranges::find(m_locked, file) != m_locked.end())
        return;
    m_locks.emplace_back(file, (m_gdb / item.Entry().name).string());
    m_locked.push_back(file);
}

/// Gives up the files of a table, stored or made in this revision.
void GdbRevision::Retire(const GdbItem& item) {
    // Needed because GdbTableFiles, asked for the number 0, would return the marker and the other
    // files that belong to no table.
    if (item.number == 0)
        return;
    // Stored files are merely noted here and go when the revision is stored, while the files in
    // the copy and the stage are deleted at once. Retiring a table twice notes its stored files
    // twice, so the list may hold duplicates.
    std::ranges::copy(GdbTableFiles(m_gdb, item.number), std::back_inserter(m_obsolete));
    for (const String& name : GdbTableFiles(m_copy, item.number))
        RemoveFile(m_copy / name);
    // Those that an earlier change of this revision gave the table.
    for (const String& name : GdbTableFiles(m_stage.Incoming(""), item.number))
        RemoveFile(m_stage.Incoming(name));
}

// Clears the item's row, the links at either end and, for a table, its row in the table list,
// which is found by name because that list is searched by no UUID here.
void GdbRevision::Remove(const GdbItem& item) {
    Lock(item);
    const auto remove = [](OGRLayer& layer, OGRFeature& row) { return layer.DeleteFeature(row.GetFID()); };
    ChangeRows(c_items, "UUID", item.uuid, remove);
    ChangeRows(c_links, "OriginID", item.uuid, remove);
    ChangeRows(c_links, "DestID", item.uuid, remove);
    if (item.number != 0)
        ChangeRows(c_tableList, "Name", item.name, remove);
    Retire(item);
    RemoveFile(m_stage.Incoming(item.NotesFile()));
    // Noted whether or not the table has stored notes.
    m_obsolete.push_back(item.NotesFile());
}

void GdbRevision::Rename(const GdbItem& item, const String& group, const String& name) {
    Lock(item);
    // The same form that ReadGdbItems splits: \Roads\Lanes inside the group Roads, \Lanes without
    // a group.
    const String path = (group.empty() ? "" : '\\' + group) + '\\' + name;
    ChangeRows(c_items, "UUID", item.uuid, [&](OGRLayer& layer, OGRFeature& row) {
        row.SetField("Name", name.c_str());
        row.SetField("PhysicalName", ToUpper(name).c_str());
        row.SetField("Path", path.c_str());
        // Builds on the definition that the item carries, so the item must be freshly read: a
        // definition stored after that reading would be overwritten by the older text.
        row.SetField("Definition",
                     WithProperty(WithProperty(item.definition, "CatalogPath", path), "Name", name).c_str());
        return layer.SetFeature(&row);
    });
    if (item.number == 0)
        return;
    // This list still has the old name, which is therefore the key.
    ChangeRows(c_tableList, "Name", item.name, [&](OGRLayer& layer, OGRFeature& row) {
        row.SetField("Name", name.c_str());
        return layer.SetFeature(&row);
    });
}

void GdbRevision::PlaceInFeatureDataset(const GdbItem& item, const String& group) {
    const std::vector<GdbItem> items = Items();
    const auto dataset = std::ranges::find_if(items, [&](const GdbItem& candidate) {
        return candidate.kind == &DatasetKind::FeatureDataset && EqualsNoCase(candidate.name, group);
    });
    if (dataset == items.end())
        throw Error(msg::DatasetNotFound((m_gdb / group).string()));
    // Uses the feature dataset's name as it is stored, since the group was matched without regard
    // to case. The item's own name stays the same.
    Rename(item, dataset->name, item.name);
    // Drops the link that places the item directly in a folder and keeps links of other types,
    // such as those to relationship classes. The link from the feature dataset then takes its
    // place.
    ChangeRows(c_links, "DestID", item.uuid, [](OGRLayer& layer, OGRFeature& row) {
        return EqualsNoCase(row.GetFieldAsString("Type"), c_inFolderLinkType) ? layer.DeleteFeature(row.GetFID())
                                                                              : OGRERR_NONE;
    });
    AddLink(dataset->uuid, item.uuid, c_memberLinkType);
    Flush();
}

void GdbRevision::SetDefinition(const GdbItem& item, const String& definition) {
    // The definition may come from another table, so the item's own DSID is put into it. If the
    // result equals what is stored, nothing is written.
    const String text = WithProperty(definition, "DSID", item.Property("DSID"));
    if (text == item.definition)
        return;
    ChangeRows(c_items, "UUID", item.uuid, [&](OGRLayer& layer, OGRFeature& row) {
        row.SetField("Definition", text.c_str());
        return layer.SetFeature(&row);
    });
}

void GdbRevision::SetRelationshipDefinition(const String& name, const String& definition) {
    ChangeRows(c_items, "Name", name, [&](OGRLayer& layer, OGRFeature& row) {
        // The row is sought by name, which an item of another kind may share, so the type has to
        // match too.
        if (!EqualsNoCase(row.GetFieldAsString("Type"), c_relationshipItemType))
            return OGRERR_NONE;
        row.SetField("Definition", definition.c_str());
        return layer.SetFeature(&row);
    });
}

void GdbRevision::SetNotes(const GdbItem& item, const TableNotes& notes) {
    // Replaces notes that an earlier step of this revision staged. The stored notes stay untouched
    // until the revision is stored.
    RemoveFile(m_stage.Incoming(item.NotesFile()));
    File(m_stage.Incoming(item.NotesFile()), File::Mode::Create).WriteAt(0, notes.Text());
}

// Staged notes come first, so that a second change in the same revision builds on the first.
// Messages still name the table in the .gdb and not the staged file.
TableNotes GdbRevision::ReadNotes(const GdbItem& item, bool toKeep) const {
    const fs::path staged = m_stage.Incoming(item.NotesFile());
    return IsRegularFile(staged) ? NotesIn(staged, (m_gdb / item.Entry().name).string(), item, toKeep)
                                 : item.ReadNotes(m_gdb, toKeep);
}

// Makes the item's domain links match the given names, without regard to case. Names that no
// domain in the catalogue has are passed over.
void GdbRevision::LinkDomains(const GdbItem& item, std::span<const String> domains) {
    std::map<String, String, LessNoCase> uuids;
    ForEachRow(Dataset(), c_items, [&](OGRLayer&, OGRFeature& row) {
        if (std::ranges::find(c_domainItemTypes, ToUpper(row.GetFieldAsString("Type"))) != std::end(c_domainItemTypes))
            uuids[row.GetFieldAsString("Name")] = row.GetFieldAsString("UUID");
    });
    std::set<String, LessNoCase> wanted;
    for (const String& domain : domains) {
        if (const auto found = uuids.find(domain); found != uuids.end())
            wanted.insert(found->second);
    }
    std::set<String, LessNoCase> linked;
    ChangeRows(c_links, "OriginID", item.uuid, [&](OGRLayer& layer, OGRFeature& row) {
        if (!EqualsNoCase(row.GetFieldAsString("Type"), c_domainLinkType))
            return OGRERR_NONE;
        // Keeps the first link to each wanted domain and deletes repeated and unwanted ones. With
        // A and B wanted and links to A, A and C, the first A stays, the second A and C go, and B
        // is added below.
        if (wanted.contains(row.GetFieldAsString("DestID")) && linked.insert(row.GetFieldAsString("DestID")).second)
            return OGRERR_NONE;
        return layer.DeleteFeature(row.GetFID());
    });
    // Whatever is in linked is also in wanted, so equal sizes mean that no link is missing.
    if (linked.size() == wanted.size())
        return;
    for (const String& uuid : wanted) {
        if (!linked.contains(uuid))
            AddLink(item.uuid, uuid, c_domainLinkType);
    }
    Flush();
}

// Writes through the open dataset and leaves the flush to the caller, so that several links can be
// added in one opening.
void GdbRevision::AddLink(const String& origin, const String& destination, StringView type) {
    const GdalWatch watch("write the system tables of", m_gdb.native());
    OGRLayer& layer = *watch.Require(Dataset().GetLayerByName(c_links));
    OGRFeature link(layer.GetLayerDefn());
    link.SetField("OriginID", origin.c_str());
    link.SetField("DestID", destination.c_str());
    link.SetField("Type", String(type).c_str());
    link.SetField("Properties", 1);
    watch.Check(layer.CreateFeature(&link));
}

// Moves the files, so the source loses them. Neither item may have the number 0.
void GdbRevision::TakeTableFiles(const GdbItem& item, const fs::path& fromGdb, const GdbItem& from) {
    Flush();
    // Has to come before the move, because it deletes staged files with this item's number, which
    // the new ones are about to bear.
    Retire(item);
    // Keeps the name from its first dot on and changes the number: moved from table 9 to table 12,
    // a00000009.gdbtable becomes a0000000c.gdbtable.
    for (const String& name : GdbTableFiles(fromGdb, from.number))
        MoveFile(fromGdb / name, m_stage.Incoming(item.File(name.substr(name.find('.')))));
}

// Runs once for a revision, through either Publish or Prepare. A second run would miss the files
// already moved out of the copy and note them as obsolete.
void GdbRevision::Ready() {
    Flush();
    // From here on RevisionOfThread no longer offers this revision, since the copy is about to
    // lose files and cannot be read as a whole.
    m_ready = true;
    // Finds the system files that vanished from the copy, such as the .freelist files that opening
    // it for update deletes.
    for (const String& name : GdbSystemFiles(m_gdb)) {
        if (!IsRegularFile(m_copy / name))
            m_obsolete.push_back(name);
    }
    for (const String& name : GdbSystemFiles(m_copy)) {
        // Files with the same content stay where they are, so their stamps do not change and
        // readers need not open the .gdb again on their account.
        if (!IsRegularFile(m_gdb / name) || ReadFile(m_gdb / name) != ReadFile(m_copy / name))
            MoveFile(m_copy / name, m_stage.Incoming(name));
    }
}

// The locks on the tables end only after the stage has published. The turn in m_turn is not given
// up here.
void GdbRevision::Publish() {
    Ready();
    m_stage.Publish(m_obsolete, FileOfTable(c_tableListNumber, ".gdbtable"));
    m_locks.clear();
    m_locked.clear();
}

// Unlike Publish, this keeps the table locks, which CommitPrepared or LeaveToDecider then
// releases.
void GdbRevision::Prepare(StringView record) {
    Ready();
    m_stage.Prepare(m_obsolete, FileOfTable(c_tableListNumber, ".gdbtable"), record);
}

void GdbRevision::CommitPrepared() {
    m_stage.CommitPrepared();
    m_locks.clear();
    m_locked.clear();
}

void GdbRevision::LeaveToDecider() {
    m_stage.LeaveToDecider();
    m_locks.clear();
    m_locked.clear();
}

namespace {

/// The groups open on this thread, by `.gdb`.
thread_local std::map<String, GdbRevisionGroup*> t_groups;

// Gives different spellings of a path one key, so that "x/../a.gdb" and "a.gdb" meet. It works on
// the text alone and does not resolve links. A relative path depends on the current folder, which
// must stay the same while the group is open.
String GroupKey(const fs::path& gdb) {
    return fs::absolute(gdb).lexically_normal().native();
}

}  // namespace

GdbRevisionGroup::GdbRevisionGroup(const fs::path& gdb) : m_gdb(gdb) {
    GdbRevisionGroup*& open = t_groups[GroupKey(gdb)];
    // The map holds the outermost group, so a group nested at any depth points straight to the one
    // that owns the revision.
    if (open) {
        m_outer = open;
        return;
    }
    m_revision.emplace(gdb);
    open = this;
}

// The outermost group leaves the map and ends its revision before it runs the deferred work, so
// that this work finds the .gdb without an open group and with the turn given up. The work runs in
// the order it was added. Exceptions are caught because none may leave a destructor.
GdbRevisionGroup::~GdbRevisionGroup() {
    if (m_outer)
        return;
    t_groups.erase(GroupKey(m_gdb));
    m_revision.reset();
    for (const std::function<void()>& work : m_afterwards) {
        try {
            work();
        } catch (...) {
            // What is stored stands; a table that cannot be read anew says so when it is next used.
        }
    }
}

// A nested group stores nothing; its changes wait for the outermost group to publish.
void GdbRevisionGroup::Publish() {
    if (!m_outer)
        m_revision->Publish();
}

// False tells the caller that nothing was prepared here, because an outer group decides about the
// revision.
bool GdbRevisionGroup::Prepare(StringView record) {
    if (m_outer)
        return false;
    m_revision->Prepare(record);
    return true;
}

void GdbRevisionGroup::CommitPrepared() {
    if (!m_outer)
        m_revision->CommitPrepared();
}

void GdbRevisionGroup::LeaveToDecider() {
    if (!m_outer)
        m_revision->LeaveToDecider();
}

fs::path GdbRevisionGroup::PreparedPath() const {
    return m_outer ? fs::path() : m_revision->PreparedPath();
}

fs::path GdbRevisionGroup::Incoming(StringView name) const {
    return m_outer ? m_outer->Incoming(name) : m_revision->Incoming(name);
}

GdbRevision* RevisionOfThread(const fs::path& gdb) {
    // Spares threads without an open group the work of normalising the path.
    if (t_groups.empty())
        return nullptr;
    const auto open = t_groups.find(GroupKey(gdb));
    // A revision that is ready is withheld, for its copy has already given files to the stage.
    return open == t_groups.end() || open->second->m_revision->IsReady() ? nullptr : &*open->second->m_revision;
}

// Works in the thread's open group if there is one, and otherwise in a revision of its own. In
// that case m_revision points into this very object, so the object must not be moved.
JoinedGdbRevision::JoinedGdbRevision(const fs::path& gdb) {
    const auto open = t_groups.find(GroupKey(gdb));
    m_group = open == t_groups.end() ? nullptr : open->second;
    if (m_group) {
        m_revision = &*m_group->m_revision;
    } else {
        m_own.emplace(gdb);
        m_revision = &*m_own;
    }
}

void JoinedGdbRevision::Publish(std::function<void()> afterwards) {
    if (m_group) {
        // In a group the work waits until the outermost group is destroyed, and its exceptions are
        // swallowed there.
        if (afterwards)
            m_group->m_afterwards.push_back(std::move(afterwards));
        return;
    }
    // Without a group the work follows at once, while the revision still exists, and its
    // exceptions reach the caller. If publishing throws, it does not run.
    m_own->Publish();
    if (afterwards)
        afterwards();
}

}  // namespace kessaline
