/*
 * Checks that a PDF opens and reads its pages with their boxes and maps into plain records. Each
 * document is read by one of two routes: ISO viewports are copied as they stand, while OGC map
 * frames are checked one by one and may be refused with an error code. The reader gathers a page's
 * maps in a collector, moves them into the page's record and, when a code is left after a page in
 * the OGC encoding, turns it into a notice and stops there. A stopped reading therefore leaves
 * fewer page records than the page count.
 */
#include "tools/interchange/pdf/pdf_catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "host/pdf/geopdf_systems.h"
#include "platform/error.h"
#include "tools/interchange/messages.h"

namespace kessaline {
namespace {

// Takes the numbers two at a time and drops a last one without a partner. With yFirst the pair 50,
// 8 becomes x = 8, y = 50, as needed for ground points that give the latitude first.
std::vector<WKSPoint> Pairs(const std::vector<double>& numbers, bool yFirst = false) {
    std::vector<WKSPoint> points;
    for (size_t i = 0; i + 1 < numbers.size(); i += 2)
        points.push_back(yFirst ? WKSPoint{numbers[i + 1], numbers[i]} : WKSPoint{numbers[i], numbers[i + 1]});
    return points;
}

/// Left, top, right, bottom of a rectangle given as its corners.
PageRectangle FromCorners(const pdf::PdfRectangle& r) {
    // The corners 0, 0, 612, 792 become left 0, top 792, right 612, bottom 0. The order matters,
    // since the boxes are read by position everywhere.
    return {r[0], r[3], r[2], r[1]};
}

// Moves the maps into the page. A page without maps keeps hasMaps false and an empty index.
void TakeMaps(PdfPageRecord& page, std::vector<PdfMapRecord> maps) {
    if (maps.empty())
        return;
    page.hasMaps = true;
    for (PdfMapRecord& map : maps) {
        // Done before the index is built, so that the names offered, the names looked up and the
        // names in the records agree: "Main Map" is found as "Main_Map".
        std::replace(map.name.begin(), map.name.end(), ' ', '_');
        page.maps.push_back(std::move(map));
    }
    for (size_t j = 0; j < page.maps.size(); ++j)
        page.mapIndexByName[page.maps[j].name] = static_cast<int>(j);
}

}  // namespace

// Matches the id against the numbers of the message templates, so the bare codes that
// OgcMapFrameCallback sets must agree with them. An id of 0, the state without a notice, falls to
// the default and gives none. Where it is used, `first` is the name of the map and `second` the
// projection.
std::optional<Message> PdfDocumentNotice::ToMessage() const {
    switch (id) {
        case msg::NotFoundOrRead.id:
            return msg::NotFoundOrRead("A map frame of the GeoPDF", "the page is rendered without it");
        case msg::KindNotRead.id:
            return msg::KindNotRead("The GeoPDF's map frames",
                                    "their version is below 2.0, so the page is rendered without them");
        case msg::CannotServeAs.id:
            return msg::CannotServeAs(Format("The map {} of the GeoPDF", first), "georeferenced",
                                      "it is in local Cartesian coordinates");
        case msg::CannotBeWhile.id:
            return msg::CannotBeWhile(Format("The map {} of the GeoPDF", first), "georeferenced",
                                      "it is in military grid coordinates");
        case msg::CannotBeUsedThere.id:
            return msg::CannotBeUsedThere(Format("The map {} of the GeoPDF", first), "it cannot be georeferenced");
        case msg::NotDefined.id:
            return msg::NotDefined(Format("The projection {} of the map {} of the GeoPDF", second, first),
                                   "the page is rendered without its maps");
        case msg::CannotTake.id:
            return msg::CannotTake(Format("The map {} of the GeoPDF", first), Format("the projection {}", second),
                                   "it is refused, and the page is rendered without its maps");
        case 90159: return msg::GeoPdfNoRegistration();
        default: return std::nullopt;
    }
}

// Takes every viewport without a check. The version and the transform stay empty, because this
// encoding is georeferenced by its control points alone.
void PDFExtensionViewPortCallback::OnViewport(const pdf::ViewportSource& viewport) {
    PdfMapRecord& record = maps.emplace_back();
    record.name = viewport.name;
    record.spatialReferenceText = viewport.spatialReferenceText;
    const pdf::PdfRectangle& b = viewport.box;
    // The same turn from corners to left, top, right, bottom as in FromCorners.
    record.box = {b[0], b[3], b[2], b[1]};
    record.boundsPoints = Pairs(viewport.bounds);
    record.worldPoints = Pairs(viewport.groundPoints, true);
    record.framePoints = Pairs(viewport.pagePoints);
}

// Builds the record aside and adds it to `maps` only after the last check, so a refused map never
// leaves a half-filled one. Version, registration and projection are checked in this order, and
// the first that fails sets the code.
bool OgcMapFrameCallback::OnGeoPDFMap(const pdf::GeoPDFMapSource& map) {
    try {
        // The leading number of the version; a text that begins with none is version 0.
        const double version = std::strtod(map.version.c_str(), nullptr);
        if (version < 2.0) {
            errorCode = 1758;
            maps.clear();
            return false;
        }
        PdfMapRecord record;
        record.spatialReferenceVersion = map.version;
        // The number is the count of maps taken so far: an unnamed first map is "Map_0", an
        // unnamed one after two others "Map_2".
        record.name = map.name.empty() ? Format("Map_{}", maps.size()) : map.name;
        // The neatline may have any shape, so its surrounding rectangle becomes the box. Without
        // one the box stays all zeros and has no area for FindLargestMap.
        if (!map.neatline.empty()) {
            record.boundsPoints = map.neatline;
            WKSEnvelope extent;
            for (const WKSPoint& point : map.neatline)
                extent.Include(point);
            record.box = {extent.xMin, extent.yMax, extent.xMax, extent.yMin};
        }
        // A matrix takes precedence over registration points. The frame points then stay empty,
        // which is how GeoreferenceMapOgc knows to use the matrix.
        if (map.matrix) {
            record.transform.assign(map.matrix->begin(), map.matrix->end());
        } else {
            if (map.registration.empty()) {
                errorCode = 90159;
                maps.clear();
                return false;
            }
            // Points alternate between the page and the map, so two neighbours form one control
            // point and both lists keep equal lengths. A last point without a partner is dropped.
            for (size_t i = 0; i + 1 < map.registration.size(); i += 2) {
                record.framePoints.push_back(map.registration[i]);
                record.worldPoints.push_back(map.registration[i + 1]);
            }
        }
        if (!map.projection) {
            errorCode = 1757;
            return false;
        }
        // Cleared before the call that may set it, so that the handler below puts in its general
        // code only where no particular one was given.
        errorCode = 0;
        String argument;
        const std::optional<String> text = geopdf::BuildSpatialReference(*map.projection, errorCode, argument);
        if (!text) {
            // The name comes first and the argument second, the order in which ReadPdfDocument
            // copies them into the notice.
            errorArguments = {record.name};
            if (!argument.empty())
                errorArguments.push_back(argument);
            return false;
        }
        record.spatialReferenceText = *text;
        maps.push_back(std::move(record));
        return true;
    } catch (const std::exception&) {
        maps.clear();
        if (errorCode == 0)
            errorCode = 1757;
        return false;
    }
}

PdfOpenCheck CheckPdfOpens(const PdfDocumentInfo& document, StringView label) {
    // Tested before opening, so that a missing file gets a message of its own and is not reported
    // as damaged.
    if (!std::filesystem::exists(document.path))
        return {.error = msg::DatasetNotFound(Format("{} {}", label, document.path))};
    using pdf::OpenStatus;
    const OpenStatus first = pdf::PdfFile::TryOpen(document.path, document.password, "");
    if (first == OpenStatus::Opened || first == OpenStatus::PasswordRefused) {
        // The second try gives the password in the other place. Accepted in the first place but
        // refused here, it opens the document only with restricted rights; refused in both, it
        // does not fit at all.
        if (pdf::PdfFile::TryOpen(document.path, "", document.password) == OpenStatus::PasswordRefused) {
            const bool onlyFirst = first == OpenStatus::Opened;
            return {.passwordState = onlyFirst ? PasswordState::OnlyForReading : PasswordState::Refused,
                    .error = onlyFirst
                                 ? msg::NeedsMoreThanGiven("Rendering the PDF",
                                                           "The password opens it only with restricted rights: "
                                                           "give its owner password.")
                                 : msg::DoesNotFit("The password", "the PDF", "Give its user or its owner password.")};
        }
    }
    // The errors from here on leave passwordState at Accepted, by which CheckDocument knows to
    // post them to the file and not to the password.
    switch (first) {
        case OpenStatus::Opened: return {};
        case OpenStatus::NotPdf: return {.error = msg::NotOfFileType(document.path)};
        case OpenStatus::Unsupported:
            return {.error = msg::NotKnownTo(Format("The encryption or another part of the PDF {}", document.path),
                                             "this system", "Save the PDF again without it.")};
        default: return {.error = msg::PdfUnreadable(document.path)};
    }
}

bool ReadPdfDocument(PdfDocumentInfo& document, PdfDocumentNotice& notice) {
    // Optional, so that opening can fail in a block of its own while the file stays alive for the
    // reading below.
    std::optional<pdf::PdfFile> file;
    try {
        file.emplace(document.path, document.password);
    } catch (const Error&) {
        return false;
    }
    try {
        document.pageCount = file->PageCount();
        // Counts as read, with no page records; callers have to test for empty pages themselves.
        if (document.pageCount < 1)
            return true;
        document.isIsoEncoding = !file->UsesOgcEncoding();
        PDFExtensionViewPortCallback viewports;
        OgcMapFrameCallback frames;
        for (int number = 1; number <= document.pageCount; ++number) {
            PdfPageRecord page;
            // A damaged page still gets a record, so that page n stays at index n - 1.
            if ((page.damage = file->PageDamage(number))) {
                document.pages.push_back(std::move(page));
                continue;
            }
            const std::array<pdf::PdfRectangle, 3> boxes = file->Boxes(number);
            for (size_t k = 0; k < 3; ++k)
                page.boxes[k] = FromCorners(boxes[k]);
            if (document.isIsoEncoding) {
                // One collector serves all pages, and its maps were moved out after the page
                // before, so it is emptied before it is filled again.
                viewports.maps.clear();
                for (const pdf::ViewportSource& viewport : file->Viewports(number))
                    viewports.OnViewport(viewport);
                TakeMaps(page, std::move(viewports.maps));
            } else {
                frames.maps.clear();
                frames.errorArguments.clear();
                frames.errorCode = 0;
                notice = {};
                for (const pdf::GeoPDFMapSource& map : file->GeoPdfMaps(number))
                    frames.OnGeoPDFMap(map);
                // The page is kept with its boxes but without maps, and no later page is read. The
                // result is true all the same, since a notice is a warning; callers compare
                // pages.size() with the page they want.
                if (frames.errorCode != 0) {
                    notice.id = frames.errorCode;
                    if (!frames.errorArguments.empty())
                        notice.first = frames.errorArguments[0];
                    if (frames.errorArguments.size() > 1)
                        notice.second = frames.errorArguments[1];
                    document.pages.push_back(std::move(page));
                    return true;
                }
                TakeMaps(page, std::move(frames.maps));
            }
            document.pages.push_back(std::move(page));
        }
        return true;
    } catch (const std::exception&) {
        // The pages read up to the failure stay in the document.
        return false;
    }
}

// The page counts from 0, and at() throws for one that has no record. The absolute value lets a
// rectangle with swapped sides count too: left 0, top 100, right 200, bottom 0 gives 20000, as it
// would upside down.
size_t FindLargestMap(const PdfDocumentInfo& document, size_t page) {
    double best = 0.0;
    size_t index = 0;
    const std::vector<PdfMapRecord>& maps = document.pages.at(page).maps;
    for (size_t j = 0; j < maps.size(); ++j) {
        const PageRectangle& b = maps[j].box;
        const double area = std::abs((b[1] - b[3]) * (b[2] - b[0]));
        if (area > best) {
            best = area;
            index = j;
        }
    }
    return index;
}

}  // namespace kessaline
