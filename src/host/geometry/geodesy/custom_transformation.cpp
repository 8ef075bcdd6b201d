/*
 * Keeps the user's datum transformations as small text files in one folder and turns each into a
 * PROJ pipeline. Parsing picks a row of a static method table and reads one value for each
 * parameter of that row, so that values and parameters belong together by index from then on.
 * Writing the text and building the pipeline both walk the two side by side. Loading and saving go
 * by the name of the file, looked up without regard to case in a listing that threads share under
 * a mutex.
 */
#include "host/geometry/geodesy/custom_transformation.h"

#include <mutex>

#include "host/geometry/geodesy/detail/proj_objects.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/folder_stamp.h"

namespace kessaline {

namespace fs = std::filesystem;

namespace {

// Pairs a parameter's name in the GEOGTRAN text with the key that takes its value in a PROJ step.
struct Parameter {
    StringView name, projKey;
};

// The order counts: the methods take the first 3, the first 7 or all of these, so a new entry in
// between would shift what they read and write.
constexpr Parameter c_helmertParameters[] = {
    {"X_Axis_Translation", "x"},
    {"Y_Axis_Translation", "y"},
    {"Z_Axis_Translation", "z"},
    {"X_Axis_Rotation", "rx"},
    {"Y_Axis_Rotation", "ry"},
    {"Z_Axis_Rotation", "rz"},
    {"Scale_Difference", "s"},
    {"X_Coordinate_of_Rotation_Origin", "px"},
    {"Y_Coordinate_of_Rotation_Origin", "py"},
    {"Z_Coordinate_of_Rotation_Origin", "pz"},
};
constexpr Parameter c_molodenskyParameters[] = {
    {"X_Axis_Translation", "dx"}, {"Y_Axis_Translation", "dy"}, {"Z_Axis_Translation", "dz"}};
constexpr Parameter c_offsetParameters[] = {{"Longitude_Offset", "dlon"}, {"Latitude_Offset", "dlat"}};

/// What a method needs besides its own parameters.
enum class Needs { Nothing, GeocentricCoordinates, BothEllipsoids, Grid };

constexpr StringView c_extension = ".gtf";

}  // namespace

// A method holds a pointer to its definition, so definitions have to live as long as the program,
// as the static table in `Parse` does.
struct TransformationMethod::Definition {
    // `projStep` is put right after "+proj=" and may bring fixed flags along, as "molodensky
    // +abridged" does.
    StringView name, projStep;
    Needs needs = Needs::Nothing;
    std::span<const Parameter> parameters;
};

namespace {

/// What follows the first occurrence of a mark, up to the next "]".
std::optional<StringView> Section(StringView text, StringView mark) {
    // Folds ASCII letters alone, on both sides of the comparison; the text itself keeps its case.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    const auto found = std::ranges::search(text, mark, {}, lower, lower);
    if (found.empty())
        return std::nullopt;
    const StringView rest(found.end(), text.end());
    // Without a "]" the section runs to the end of the text.
    return rest.substr(0, rest.find(']'));
}

StringView Unquoted(StringView text) {
    text = Trim(text);
    // The length is checked so that a lone quote does not count as both the opening and the
    // closing one.
    return text.size() >= 2 && text.front() == '\'' && text.back() == '\'' ? text.substr(1, text.size() - 2) : text;
}

double ParseParameterValue(StringView text, StringView name) {
    const auto section = Section(text, name);
    if (!section)
        return 0;
    // The section starts behind the name, so "PARAMETER['X_Axis_Translation',12.5]" leaves
    // "',12.5" here, and the second piece is the value.
    const StringArray pieces = Split(*section, ',');
    const auto value = pieces.size() < 2 ? std::nullopt : ParseDouble(pieces[1]);
    if (!value)
        throw Error(Format("The parameter {} has no number as its value.", name), E_INVALIDARG);
    return *value;
}

// For a grid method the name of the first parameter is the dataset, and its value is not looked
// at. Text without a parameter gives an empty name, for which `FindGrid` finds nothing.
String ParseGridDatasetName(StringView text) {
    const StringView section = Section(text, "PARAMETER[").value_or("");
    const StringView name = Unquoted(section.substr(0, section.find(',')));
    // To PROJ a leading "@" would mean that the grid may be missing.
    if (name.find_first_of("'\n\r") != StringView::npos || name.starts_with('@'))
        throw Error(Format("\"{}\" cannot be the name of a grid file.", name), E_INVALIDARG);
    return String(name);
}

/// The name under which PROJ finds a grid.
std::optional<String> FindGrid(StringView dataset) {
    constexpr StringView c_prefix = "Dataset_";
    // "Dataset_conus" is tried as "conus", "conus.gsb" and "conus.tif", in this order.
    const String stem(StartsWithNoCase(dataset, c_prefix) ? dataset.substr(c_prefix.size()) : dataset);
    const ProjDatabase proj;
    for (const String& name : {stem, stem + ".gsb", stem + ".tif"}) {
        // A name counts as found when PROJ can build a grid shift from it. The "@" is looked for
        // again because one behind the "Dataset_" prefix passes the check in
        // `ParseGridDatasetName`.
        if (!stem.empty() && !stem.starts_with('@') &&
            ProjObject(Proj().create(proj, Format("+proj=hgridshift +grids=\"{}\"", name).c_str())))
            return name;
    }
    return std::nullopt;
}

fs::path Folder() {
    return UserDataDirectory() / "transformations";
}

/// The files of the folder, listed again only where it has changed since: a run that projects many datasets asks
/// for each transformation by its name many times.
std::vector<fs::path> StoredFiles() {
    static std::mutex mutex;
    static std::optional<FolderStamp> keptStamp;
    static fs::path keptFolder;
    static std::vector<fs::path> kept;
    const fs::path folder = Folder();
    // Taken before the listing, to be compared with a second stamp after it.
    const std::optional<FolderStamp> before = FolderStamp::Of(folder);
    if (!before)
        return {};
    {
        const std::lock_guard lock(mutex);
        if (keptStamp == before && keptFolder == folder)
            return kept;
    }
    std::vector<fs::path> files;
    // With an error code the iterator of a folder that cannot be opened is at its end at once
    // instead of throwing.
    std::error_code noFolder;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, noFolder)) {
        if (entry.path().extension() == c_extension)
            files.push_back(entry.path());
    }
    // A directory is listed in no particular order; `LoadAll` relies on this one.
    std::ranges::sort(files);
    // A file that comes or goes during the listing may be missed by it. Such a listing is returned
    // but not kept, or it would pass for current under the stamp. The listing itself runs outside
    // the lock, so two threads may both do it.
    if (before->Settled(folder) && FolderStamp::Of(folder) == before) {
        const std::lock_guard lock(mutex);
        keptStamp = before;
        keptFolder = folder;
        kept = files;
    }
    return files;
}

/// A file has three lines: the two systems and the method.
CustomTransformation Read(const fs::path& path) {
    // `Save` ends the last line with a line break too, which has to go before the lines are
    // counted.
    const StringArray lines = Split(Trim(ReadFile(path)), '\n');
    const String damaged = Format("The custom transformation {} is damaged.", path.string());
    if (lines.size() != 3)
        throw Error(damaged);
    try {
        return {path.stem(), SpatialReference::Parse(lines[0]), SpatialReference::Parse(lines[1]),
                TransformationMethod::Parse(lines[2])};
    } catch (const Error& error) {
        // The inner message speaks of the text alone, so the file is named in front of it.
        throw Error(Format("{} {}", damaged, error.what()));
    }
}

String EllipsoidText(Ellipsoid ellipsoid) {
    return Format("+a={} +f={}", ellipsoid.semiMajorAxis, ellipsoid.flattening);
}

}  // namespace

TransformationMethod TransformationMethod::Parse(StringView text) {
    constexpr std::span helmert(c_helmertParameters);
    // Prime meridians and units are seen to on the way to every transformation, which leaves nothing to the methods
    // that change only those.
    static constexpr Definition c_methods[] = {
        {"Geocentric_Translation", "helmert", Needs::GeocentricCoordinates, helmert.first(3)},
        {"Molodensky", "molodensky", Needs::BothEllipsoids, c_molodenskyParameters},
        {"Molodensky_Abridged", "molodensky +abridged", Needs::BothEllipsoids, c_molodenskyParameters},
        {"Position_Vector", "helmert +convention=position_vector", Needs::GeocentricCoordinates, helmert.first(7)},
        {"Coordinate_Frame", "helmert +convention=coordinate_frame", Needs::GeocentricCoordinates, helmert.first(7)},
        {"Molodensky_Badekas", "molobadekas +convention=coordinate_frame", Needs::GeocentricCoordinates, helmert},
        {"NADCON", "hgridshift", Needs::Grid},
        {"GEOCON", "hgridshift", Needs::Grid},
        {"HARN", "hgridshift", Needs::Grid},
        {"NTv2", "hgridshift", Needs::Grid},
        {"Longitude_Rotation", "noop"},
        {"Null", "noop"},
        {"Geographic_2D_Offset", "geogoffset", Needs::Nothing, c_offsetParameters},
        {"Unit_Change", "noop"},
    };

    // Either kind of quote may be used in the text. It also means that no double quote gets into a
    // grid's name, which `Transformation` puts between double quotes.
    const String plain = ReplaceAll(text, "\"", "'");
    const StringView name = Unquoted(Section(plain, "METHOD[").value_or(""));
    TransformationMethod method;
    StringArray names;
    // Runs on after a match; the names are gathered for the error message. Text without "METHOD["
    // has an empty name, which matches no row.
    for (const Definition& definition : c_methods) {
        names.emplace_back(definition.name);
        if (EqualsNoCase(definition.name, name))
            method.m_definition = &definition;
    }
    if (!method.m_definition)
        throw Error(Format("\"{}\" names no transformation method. Write "
                           "GEOGTRAN[METHOD['name'],PARAMETER['name',value],...] with one of {}.",
                           Left(text, 80), Join(names, ", ")),
                    E_INVALIDARG);
    // Values are kept in the order of the table, whatever their order in the text.
    for (const Parameter& parameter : method.m_definition->parameters)
        method.m_values.push_back(ParseParameterValue(plain, parameter.name));
    if (method.m_definition->needs == Needs::Grid)
        method.m_grid = ParseGridDatasetName(plain);
    return method;
}

// Needs a method that came from `Parse`, since a default one has no definition. Parameters that
// the text left out are written as 0, and the grid as a parameter with the value 0, which `Parse`
// reads back as the same method.
String TransformationMethod::Text() const {
    String text = Format("GEOGTRAN[METHOD['{}']", m_definition->name);
    for (size_t i = 0; i < m_values.size(); ++i)
        text += Format(",PARAMETER['{}',{}]", m_definition->parameters[i].name, NumberText(m_values[i]));
    if (!m_grid.empty())
        text += Format(",PARAMETER['{}',0]", m_grid);
    return text + "]";
}

std::optional<fs::path> CustomTransformation::PathOf(StringView name) {
    constexpr size_t c_longestName = 200;
    name = Trim(name);
    // As a signed `char`, the bytes of letters beyond ASCII would be negative and count as control
    // characters.
    const bool hasBadCharacter =
        std::ranges::any_of(name, [](unsigned char c) { return c < ' ' || c == '/' || c == '\\'; });
    if (name.empty() || name.size() > c_longestName || hasBadCharacter || name.find("..") != StringView::npos ||
        name.starts_with('~'))
        return std::nullopt;
    // A stored file whose name differs in case alone is taken, so saving "my_shift" replaces
    // "My_Shift.gtf" rather than adding a second file.
    for (const fs::path& file : StoredFiles()) {
        if (EqualsNoCase(file.stem().string(), name))
            return file;
    }
    // This file need not exist. The extension is appended as text, because replacing it would cut
    // a name such as "a.b" down to "a".
    return Folder() / Format("{}{}", name, c_extension);
}

std::optional<CustomTransformation> CustomTransformation::Load(StringView name) {
    const auto path = PathOf(name);
    std::error_code unreadable;
    return path && fs::exists(*path, unreadable) ? std::optional(Read(*path)) : std::nullopt;
}

std::vector<CustomTransformation> CustomTransformation::LoadAll() {
    std::vector<CustomTransformation> all;
    for (const fs::path& file : StoredFiles()) {
        try {
            all.push_back(Read(file));
        } catch (const Error&) {
            // A damaged file must not hide the others. Asking for it by name reports the damage.
        }
    }
    return all;
}

void CustomTransformation::Save() const {
    const auto path = PathOf(name);
    if (!path)
        throw Error(Format("\"{}\" cannot be the name of a transformation.", name), E_INVALIDARG);
    // If the folder cannot be made, writing the file says why.
    std::error_code ignored;
    fs::create_directories(Folder(), ignored);
    // Each system has to stay on one line, since `Read` counts the lines.
    const auto line = [](const SpatialReference& system) { return ReplaceAll(system.Wkt(), "\n", " "); };
    ReplaceFile(*path, Format("{}\n{}\n{}\n", line(from), line(to), method.Text()));
}

GeoTransformation CustomTransformation::Transformation() const {
    GeoTransformation result{name, from, to};
    String step = Format("+proj={}", method.m_definition->projStep);
    for (size_t i = 0; i < method.m_values.size(); ++i)
        step += Format(" +{}={}", method.m_definition->parameters[i].projKey, method.m_values[i]);

    const Ellipsoid source = from.GetEllipsoid(), target = to.GetEllipsoid();
    switch (method.m_definition->needs) {
        case Needs::Nothing: break;
        case Needs::GeocentricCoordinates:
            // These methods shift geocentric coordinates, so the step becomes three: to geocentric
            // on the source ellipsoid, the shift, and back on the target one.
            step = Format("+proj=cart {} +step {} +step +inv +proj=cart {}", EllipsoidText(source), step,
                          EllipsoidText(target));
            break;
        case Needs::BothEllipsoids:
            // The differences are target minus source: from an axis of 6378206.4 to one of
            // 6378137, `da` is -69.4.
            step += Format(" {} +da={} +df={}", EllipsoidText(source), target.semiMajorAxis - source.semiMajorAxis,
                           target.flattening - source.flattening);
            break;
        case Needs::Grid:
            // Without its grid the pipeline is still put together, but lacks "+grids";
            // `missingGrids` tells the caller.
            if (const auto grid = FindGrid(method.m_grid))
                step += Format(" +grids=\"{}\"", *grid);
            else
                result.missingGrids = {Format("\"{}\"", method.m_grid)};
    }
    // Coordinates come and go in degrees, while the steps in between work in radians.
    result.pipeline = Format("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step {} "
                             "+step +proj=unitconvert +xy_in=rad +xy_out=deg",
                             step);
    return result;
}

}  // namespace kessaline
