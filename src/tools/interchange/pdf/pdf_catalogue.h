#pragma once

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "host/geometry/coordinates.h"
#include "host/pdf/pdf_file.h"
#include "platform/guid.h"
#include "platform/message.h"

namespace kessaline {

/// Left, top, right, bottom in page units, y upward.
using PageRectangle = std::array<double, 4>;

/// One map of a PDF page.
struct PdfMapRecord {
    std::vector<WKSPoint> boundsPoints;
    /// Longitude and latitude for the ISO encoding; map coordinates for the OGC encoding.
    std::vector<WKSPoint> worldPoints;
    /// The same points on the page: fractions of `box` (ISO), page units (OGC).
    std::vector<WKSPoint> framePoints;
    /// OGC only: empty, or a, b, c, d, e, f with x' = a x + c y + e, y' = b x + d y + f.
    std::vector<double> transform;
    PageRectangle box{};
    String spatialReferenceText;
    String name;
    String spatialReferenceVersion;
};

struct PdfPageRecord {
    bool hasMaps = false;
    /// The rendered frame (the media box), the crop box, and the trim box, which is kept when no map is chosen.
    std::array<PageRectangle, 3> boxes{};
    std::vector<PdfMapRecord> maps;
    /// The later of two maps of one name wins. "LARGEST" stands for -1.
    std::map<String, int> mapIndexByName;
    /// Where the page tree leads the page to no page, what it leads to; such a page has nothing else.
    std::optional<String> damage;
};

struct PdfDocumentInfo {
    String path;
    bool isIsoEncoding = true;
    std::vector<PdfPageRecord> pages;
    int pageCount = 0;
    String password;
};

/// A problem with the maps of a page in the OGC encoding, to be posted as a warning: 1757 to 1763 or 90159.
struct PdfDocumentNotice {
    int id = 0;
    String first, second;

    /// The notice as a message; none when there is none.
    std::optional<Message> ToMessage() const;
};

/// Collects the geospatial viewports of one page, ISO 32000's encoding.
class PDFExtensionViewPortCallback {
public:
    static constexpr Guid c_classId = "F585AE92-BAD4-42AC-8F3E-2375F70697DE"_guid;

    void OnViewport(const pdf::ViewportSource& viewport);

    std::vector<PdfMapRecord> maps;
};

/// Collects the map frames of one page in the OGC encoding, with their coordinate systems as text.
class OgcMapFrameCallback {
public:
    static constexpr Guid c_classId = "A19F0724-30F5-422A-881C-4A2951A5CE22"_guid;

    /// Whether the map was taken. A map that is refused may empty `maps` and leaves `errorCode`.
    bool OnGeoPDFMap(const pdf::GeoPDFMapSource& map);

    std::vector<PdfMapRecord> maps;
    std::vector<String> errorArguments;
    int errorCode = 0;
};

/// How the password opens the document.
enum class PasswordState { Accepted = 0, OnlyForReading = 1, Refused = 2 };

struct PdfOpenCheck {
    PasswordState passwordState = PasswordState::Accepted;
    /// Why the document cannot be used; none when it opens.
    std::optional<Message> error;
};

/// Whether the file exists and opens with the password, in either place of the two.
PdfOpenCheck CheckPdfOpens(const PdfDocumentInfo& document, StringView label);

/// Fills the pages and their maps. False when the file does not open; a notice stops the reading at its page.
bool ReadPdfDocument(PdfDocumentInfo& document, PdfDocumentNotice& notice);

/// The index of the page's map of the largest area, the first of equal ones; 0 when none has an area.
size_t FindLargestMap(const PdfDocumentInfo& document, size_t page);

}  // namespace kessaline
