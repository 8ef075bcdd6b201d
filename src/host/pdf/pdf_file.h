#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/string.h"

/// The structure of a PDF file as far as maps on its pages go: its page boxes, the geospatial viewports of the
/// ISO 32000 measure dictionaries (/VP) and the map frames of the OGC encoding (/LGIDict). Nothing here renders.
namespace kessaline::pdf {

/// How an attempt to open a file with two passwords ends.
enum class OpenStatus {
    Opened,
    /// The file is encrypted and neither password opens it as the attempt asks.
    PasswordRefused,
    /// The file does not begin as a PDF does.
    NotPdf,
    /// A PDF that uses what cannot be read here, such as an unknown security handler.
    Unsupported,
    /// A PDF whose structure cannot be read, even by rebuilding its cross-reference table.
    Damaged,
};

/// Lower left x and y, upper right x and y, in page units.
using PdfRectangle = std::array<double, 4>;

/// One geospatial viewport of a page, as ISO 32000 writes it.
struct ViewportSource {
    String name;
    /// The /WKT of the measure's coordinate system, else "EPSG:<code>" of its /EPSG, else empty.
    String spatialReferenceText;
    PdfRectangle box{};
    /// /Bounds, /GPTS (latitude first) and /LPTS of the measure, as they stand.
    std::vector<double> bounds, groundPoints, pagePoints;
};

/// The datum dictionary of an OGC projection.
struct GeoPDFDatum {
    String name;
    std::optional<String> code;
    String spheroidName;
    double semiMajorAxis = 0;
    double inverseFlattening = 0;
};

/// The entries of an OGC projection dictionary, with the presence bits of `presenceMask`.
struct GeoPDFProjection {
    enum Bit : int {
        Units = 0x1,
        Datum = 0x2,
        CentralMeridian = 0x4,
        FalseEasting = 0x10,
        FalseNorthing = 0x20,
        Hemisphere = 0x80,
        OriginLatitude = 0x10000,
        ScaleFactor = 0x40000,
        StandardParallel = 0x80000,
        StandardParallelOne = 0x100000,
        StandardParallelTwo = 0x200000,
        Zone = 0x400000,
    };

    int presenceMask = 0;
    String units, projectionType, hemisphere;
    double zone = 0;
    /// Whether /Datum is a code text rather than a dictionary.
    bool datumIsCode = false;
    String datumCode;
    GeoPDFDatum datum;
    /// The numeric entries by their bit; an entry whose text holds no number is present but unreadable.
    std::vector<std::pair<Bit, std::optional<double>>> values;

    std::optional<double> Value(Bit bit) const;
};

/// One map frame of a page in the OGC encoding.
struct GeoPDFMapSource {
    String version, name;
    /// /CTM: page units to map coordinates.
    std::optional<std::array<double, 6>> matrix;
    std::vector<WKSPoint> neatline;
    /// /Registration: a page point, then its map point, for each pair.
    std::vector<WKSPoint> registration;
    /// None when /Projection is missing or no dictionary.
    std::optional<GeoPDFProjection> projection;
};

class PdfDocument;

/// An open PDF. Throws `Error` where the file cannot be read.
class PdfFile {
public:
    /// Whether the file opens with `first` as either of its passwords; or, when `first` is empty, with `second` as a
    /// password that grants every right (the owner's, or one whose rights include printing and copying). A file that
    /// is not encrypted opens with any passwords.
    static OpenStatus TryOpen(const String& path, const String& first, const String& second);

    /// Opens with the password, which may be empty.
    PdfFile(const String& path, const String& password);
    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    int PageCount() const;
    /// Of page `page` (from 1): the media box, which is what a page is rendered as, the crop box and the trim box,
    /// each falling back as a viewer does.
    std::array<PdfRectangle, 3> Boxes(int page) const;
    /// Whether any page carries an OGC map frame.
    bool UsesOgcEncoding() const;
    std::vector<ViewportSource> Viewports(int page) const;
    std::vector<GeoPDFMapSource> GeoPdfMaps(int page) const;
    /// Where the page tree leads page `page` to no page, what it leads to, as "object 99 0, which the file does not
    /// hold"; none for a page that is there.
    std::optional<String> PageDamage(int page) const;

private:
    std::unique_ptr<PdfDocument> m_document;
};

}  // namespace kessaline::pdf
