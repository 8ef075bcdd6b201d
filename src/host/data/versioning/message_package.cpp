#include "host/data/versioning/message_package.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <zip.h>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Unsafe(StringView package, StringView why) {
    throw Error(Format("{} is no replica message package that can be unpacked safely: {}.", package, why),
                E_INVALIDARG);
}

/// An open archive, discarded unless closed.
struct Archive {
    zip_t* zip = nullptr;

    Archive(StringView path, int flags) {
        int error = 0;
        zip = zip_open(String(path).c_str(), flags, &error);
        if (!zip) {
            zip_error_t detail;
            zip_error_init_with_code(&detail, error);
            const String why = zip_error_strerror(&detail);
            zip_error_fini(&detail);
            throw Error(Format("The zip package {} cannot be opened: {}.", path, why), E_INVALIDARG);
        }
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive() {
        if (zip)
            zip_discard(zip);
    }

    String Failure() const { return zip_strerror(zip); }

    void Close(StringView path) {
        if (zip_close(zip) != 0)
            throw Error(Format("The zip package {} cannot be written: {}.", path, Failure()), E_FAIL);
        zip = nullptr;
    }
};

/// The steps of an entry's name, refused where they could reach outside the folder it is unpacked into.
std::vector<String> SafeSteps(StringView package, StringView name) {
    if (name.empty())
        Unsafe(package, "an entry has no name");
    if (name.front() == '/')
        Unsafe(package, Format("the entry {} is named absolutely", name));
    if (name.find('\\') != name.npos)
        Unsafe(package, Format("the entry {} is named with a backslash", name));
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        Unsafe(package, Format("the entry {} is named with a drive letter", name));
    if (name.find('\0') != name.npos)
        Unsafe(package, Format("the entry {} holds a null character", name));
    std::vector<String> steps;
    for (StringView rest = name; !rest.empty();) {
        const size_t slash = rest.find('/');
        const StringView step = rest.substr(0, slash);
        rest = slash == rest.npos ? StringView() : rest.substr(slash + 1);
        if (step == "..")
            Unsafe(package, Format("the entry {} climbs out of its folder", name));
        if (!step.empty() && step != ".")
            steps.emplace_back(step);
    }
    if (steps.empty())
        Unsafe(package, Format("the entry {} names no file", name));
    return steps;
}

struct Entry {
    zip_uint64_t index;
    std::vector<String> steps;
    bool folder;
};

}  // namespace

bool IsMessagePackage(StringView path) {
    std::ifstream file{fs::path(String(path)), std::ios::binary};
    char magic[4] = {};
    return file.read(magic, 4) && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

void PackMessage(StringView source, StringView package) {
    const fs::path from{String(source)};
    Archive archive(package, ZIP_CREATE | ZIP_TRUNCATE);
    const auto addFile = [&](const fs::path& file, const String& name) {
        zip_source_t* bytes = zip_source_file(archive.zip, file.c_str(), 0, 0);
        if (!bytes || zip_file_add(archive.zip, name.c_str(), bytes, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (bytes)
                zip_source_free(bytes);
            throw Error(Format("{} cannot be packed: {}.", file.string(), archive.Failure()), E_FAIL);
        }
    };
    const String top = from.filename().string();
    if (fs::is_directory(from)) {
        if (zip_dir_add(archive.zip, top.c_str(), ZIP_FL_ENC_UTF_8) < 0)
            throw Error(Format("{} cannot be packed: {}.", source, archive.Failure()), E_FAIL);
        for (const fs::directory_entry& each : fs::recursive_directory_iterator(from)) {
            const String name = top + '/' + fs::relative(each.path(), from).generic_string();
            if (each.is_symlink())
                throw Error(Format("{} cannot be packed: {} is a link.", source, each.path().string()), E_INVALIDARG);
            if (each.is_directory()) {
                if (zip_dir_add(archive.zip, name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                    throw Error(Format("{} cannot be packed: {}.", source, archive.Failure()), E_FAIL);
            } else {
                addFile(each.path(), name);
            }
        }
    } else if (fs::is_regular_file(from)) {
        addFile(from, top);
    } else {
        throw Error(Format("{} is no message file or folder that can be packed.", source), E_INVALIDARG);
    }
    archive.Close(package);
}

String UnpackMessage(StringView package, StringView folder) {
    Archive archive(package, ZIP_RDONLY);
    const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
    if (count <= 0)
        Unsafe(package, "it is empty");
    // Every entry is checked before the first is written.
    std::vector<Entry> entries;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* name = zip_get_name(archive.zip, i, ZIP_FL_ENC_GUESS);
        if (!name)
            Unsafe(package, archive.Failure());
        const StringView text(name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.zip, i, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            Unsafe(package, Format("the entry {} is a link", text));
        entries.push_back({i, SafeSteps(package, text), text.back() == '/'});
    }
    const String& top = entries.front().steps.front();
    const bool single = entries.size() == 1 && entries.front().steps.size() == 1 && !entries.front().folder;
    if (!single) {
        if (!EndsWithNoCase(top, ".gdb"))
            Unsafe(package, "it holds more than one file, and they are not the files of one .gdb folder");
        for (const Entry& entry : entries) {
            if (entry.steps.front() != top)
                Unsafe(package, "it holds more than one message");
            if (entry.steps.size() == 1 && !entry.folder)
                Unsafe(package, Format("{} is a file, not a .gdb folder", top));
        }
    }

    const fs::path root = fs::path(String(folder)).lexically_normal();
    for (const Entry& entry : entries) {
        fs::path at = root;
        for (const String& step : entry.steps)
            at /= step;
        if (entry.folder) {
            fs::create_directories(at);
            continue;
        }
        fs::create_directories(at.parent_path());
        zip_file_t* file = zip_fopen_index(archive.zip, entry.index, 0);
        if (!file)
            Unsafe(package, archive.Failure());
        std::ofstream out(at, std::ios::binary | std::ios::trunc);
        char buffer[1 << 16];
        zip_int64_t read = 0;
        while ((read = zip_fread(file, buffer, sizeof buffer)) > 0)
            out.write(buffer, read);
        zip_fclose(file);
        if (read < 0 || !out)
            throw Error(Format("The entry {} of {} cannot be unpacked.", at.string(), package), E_FAIL);
    }
    return (root / top).string();
}

void SavePackagedMessage(StringView package, StringView target) {
    const fs::path to = fs::absolute(fs::path(String(target)));
    const TemporaryDirectory beside(to.parent_path());
    const fs::path message(UnpackMessage(package, beside.Path().string()));
    std::error_code ignored;
    if (fs::is_directory(to) || fs::is_directory(message))
        fs::remove_all(to, ignored);
    fs::rename(message, to);
}

}  // namespace kessaline
