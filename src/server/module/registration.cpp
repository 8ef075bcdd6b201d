/*
 * Writes and removes the settings keys that describe the library's classes. `RegisterServer` and
 * `UnregisterServer` walk the rows inside one `EditClasses` call, which opens the settings and
 * turns the outcome into an HRESULT. A category row touches only its category key; a class row has
 * its old registration removed before the new one is written. Both directions build their paths
 * with the same small helpers, so a path changed there changes for writing and deleting alike.
 */
#include "server/module/registration.h"

#include <algorithm>

#include "platform/debug_output.h"
#include "platform/settings.h"

namespace kessaline {

namespace {

constexpr StringView c_progIdPrefix = "kavoGeoprocessing";
constexpr Guid c_typeLibrary = "C031A050-82C6-4F8F-8836-5692631CFFE6"_guid;
constexpr Guid c_programmableCategory = "40FC6ED5-2438-11CF-A3DB-080036F12502"_guid;
// Indexed by the value of `ThreadingModel`, so the order must be that of the enumerators.
constexpr StringView c_threadingModels[] = {"Apartment", "Free", "Both"};

/// A category's description is stored under the number of its locale.
constexpr StringView c_descriptionLocale = "409";
constexpr size_t c_maxDescriptionLength = 127;

String ProgId(StringView prefix, StringView className) {
    return Format("{}.{}", prefix, className);
}

String Versioned(StringView progId) {
    return Format("{}.1", progId);
}

String CategoryKey(const Guid& category) {
    return "Component Categories\\" + category.Text();
}

String ClassCategoryKey(const Guid& classId, const Guid& category) {
    return ClassKey(classId) + "\\Implemented Categories\\" + category.Text();
}

bool DeleteClassKeys(Settings& classes, StringView prefix, const ClassDescription& description) {
    const String progId = ProgId(prefix, description.className);
    // A deletion that reports false ends the chain, and the keys after it stay.
    return classes.DeleteKeyRecursive(ClassKey(description.classId)) && classes.DeleteKeyRecursive(progId) &&
           classes.DeleteKeyRecursive(Versioned(progId));
}

/// Removes a class under whatever prefix it was registered with.
bool UnregisterComClass(Settings& classes, const ClassDescription& description) {
    // The prefix is read back from the recorded identifier, up to its first dot:
    // "kavoGeoprocessing.Buffer" has the dot at 17, which gives "kavoGeoprocessing". A class with
    // no recorded identifier, or with one that has no dot, has nothing deleted and counts as done.
    const std::optional<String> registered = ProgIDFromCLSID(classes, description.classId);
    const size_t dot = registered ? registered->find('.') : String::npos;
    return dot == String::npos || DeleteClassKeys(classes, registered->substr(0, dot), description);
}

void RegisterComClass(Settings& classes, const ObjectMapRow& row, StringView modulePath) {
    // Clears keys under an older prefix, which the values below would not overwrite. The result is
    // ignored, so an incomplete old registration does not stop the new one.
    UnregisterComClass(classes, row.description);

    const Guid& classId = row.description.classId;
    const String key = ClassKey(classId);
    const String progId = ProgId(c_progIdPrefix, row.description.className);
    const String versioned = Versioned(progId);
    const std::pair<String, String> defaultValues[] = {
        {key, progId},
        {key + "\\InprocServer32", String(modulePath)},
        {key + "\\VersionIndependentProgID", progId},
        {key + "\\ProgID", versioned},
        {key + "\\TypeLib", c_typeLibrary.Text()},
        {progId, progId},
        {progId + "\\CLSID", classId.Text()},
        {progId + "\\CurVer", versioned},
        {versioned, progId},
        {versioned + "\\CLSID", classId.Text()},
    };
    for (const auto& [path, value] : defaultValues)
        classes.SetValue(path, "", value);
    classes.SetValue(key + "\\InprocServer32", "ThreadingModel",
                     c_threadingModels[static_cast<int>(row.threadingModel)]);
    classes.CreateKey(ClassCategoryKey(classId, c_programmableCategory));
}

// The service's own program identifier serves as the text. If it is not recorded at this moment,
// as can happen when its row comes later, the fixed text is stored.
void RegisterErrorLookupService(Settings& classes, const Guid& classId, const Guid& service) {
    classes.SetValue(ClassKey(classId) + "\\ExtendedErrors\\" + service.Text(), "",
                     ProgIDFromCLSID(classes, service).value_or("Error Lookup Service"));
}

void RegisterRow(Settings& classes, const ObjectMapRow& row, StringView modulePath) {
    if (row.IsCategory()) {
        // `at` throws for a row with neither factory nor category, and `EditClasses` turns that
        // into SELFREG_E_CLASS.
        classes.SetValue(CategoryKey(row.categories.at(0)), c_descriptionLocale,
                         Left(row.description.className, c_maxDescriptionLength));
        return;
    }
    // Must come before the categories: it can delete the class key with all that lies below it,
    // and they lie there.
    RegisterComClass(classes, row, modulePath);
    for (const Guid& category : row.categories)
        classes.CreateKey(ClassCategoryKey(row.description.classId, category));
    if (row.errorLookupService)
        RegisterErrorLookupService(classes, row.description.classId, *row.errorLookupService);
}

bool UnregisterRow(Settings& classes, const ObjectMapRow& row) {
    if (row.IsCategory()) {
        classes.DeleteKeyRecursive(CategoryKey(row.categories.at(0)));
        return true;
    }
    for (const Guid& category : row.categories)
        classes.DeleteKeyRecursive(ClassCategoryKey(row.description.classId, category));
    return UnregisterComClass(classes, row.description);
}

/// Stores what `change` did, also when it returns false to say that it stopped half way.
HRESULT EditClasses(const std::function<bool(Settings&)>& change) {
    try {
        bool complete = false;
        Settings::Edit(Settings::Root::Classes, [&](Settings& classes) { complete = change(classes); });
        return complete ? S_OK : SELFREG_E_CLASS;
    } catch (const std::exception& error) {
        OutputDebugString(Format("{}\n", error.what()));
        return SELFREG_E_CLASS;
    }
}

}  // namespace

HRESULT RegisterServer(std::span<const ObjectMapRow> rows, StringView modulePath) {
    return EditClasses([&](Settings& classes) {
        for (const ObjectMapRow& row : rows)
            RegisterRow(classes, row, modulePath);
        return true;
    });
}

HRESULT UnregisterServer(std::span<const ObjectMapRow> rows) {
    return EditClasses([&](Settings& classes) {
        // Stops at the first row that returns false; the rows after it are left as they are.
        return std::ranges::all_of(rows, [&](const ObjectMapRow& row) { return UnregisterRow(classes, row); });
    });
}

}  // namespace kessaline
