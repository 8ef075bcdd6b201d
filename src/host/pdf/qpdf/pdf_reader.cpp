/*
 * Reads page boxes, viewports and map frames out of a PDF through QPDF and hands them over as
 * plain structures. The exported entry point returns a single reader, which either tries passwords
 * on a temporary QPDF object or opens a document that keeps its own QPDF and page list. The small
 * converters at the top turn loosely typed PDF objects into text, numbers, points and rectangles,
 * with empty or zero values standing for what does not fit. While a document is opened or its
 * objects are read, standard exceptions are turned into a refusal that names the file; trying
 * passwords yields a status instead.
 */
#include "host/pdf/pdf_reader.h"

// Only std::shared_ptr, none of the library's older pointer holder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline::pdf {

namespace {

// Warnings have to be silenced before the file is processed, since parsing can already raise them
// and QPDF would otherwise print them.
void Load(QPDF& qpdf, const String& path, const String& password) {
    qpdf.setSuppressWarnings(true);
    qpdf.processFile(path.c_str(), password.c_str());
}

// Codes other than the two named ones count as damage, so an error kind that is not listed here
// still gets a status.
OpenStatus StatusOf(const QPDFExc& error) {
    switch (error.getErrorCode()) {
        case qpdf_e_password: return OpenStatus::PasswordRefused;
        case qpdf_e_unsupported: return OpenStatus::Unsupported;
        default: return OpenStatus::Damaged;
    }
}

/// The refusal of the file at `path` for what reading it threw: our own failure as it is, the library's by its kind.
Error Refusal(const String& path, const std::exception& error) {
    const String lead = Format("The PDF {} cannot be read:", path);
    // An Error already carries a message meant for the user, so its text is kept behind the lead
    // and it is not noted for the developer.
    if (dynamic_cast<const Error*>(&error))
        return Error(Format("{} {}", lead, error.what()));
    NoteForDeveloper(error);
    const auto* own = dynamic_cast<const QPDFExc*>(&error);
    // An exception that is not a QPDFExc has no error code to go by and is treated as damage.
    switch (own ? StatusOf(*own) : OpenStatus::Damaged) {
        case OpenStatus::PasswordRefused: return Error(Format("{} the password does not open it.", lead));
        case OpenStatus::Unsupported: return Error(Format("{} it uses a feature of PDF that is not read here.", lead));
        default: break;
    }
    // The byte is named only when the position is above 0; otherwise the message leaves it out.
    if (own && own->getFilePosition() > 0)
        return Error(Format("{} it is damaged at byte {}.", lead, own->getFilePosition()));
    return Error(Format("{} it is damaged.", lead));
}

/// A number, or the text of one, as GeoPDF writers give either.
std::optional<double> NumberOf(QPDFObjectHandle value) {
    // Text is trimmed before parsing, so the string " 12.5 " reads like the number 12.5. Objects
    // of other types give none.
    if (value.isNumber())
        return value.getNumericValue();
    if (value.isString())
        return ParseDouble(Trim(value.getUTF8Value()));
    return std::nullopt;
}

// A name loses its leading slash, so the name /GEO and the string "GEO" both give "GEO". Arrays,
// dictionaries and null give empty text.
String TextOf(QPDFObjectHandle value) {
    if (value.isString())
        return value.getUTF8Value();
    if (value.isName())
        return value.getName().substr(1);
    if (value.isNumber())
        return Format("{}", value.getNumericValue());
    return {};
}

std::vector<double> NumbersOf(QPDFObjectHandle array) {
    std::vector<double> numbers;
    if (!array.isArray())
        return numbers;
    // An unreadable item becomes 0 instead of being dropped, because callers go by position: a
    // missing item would shift the coordinates after it.
    for (int i = 0; i < array.getArrayNItems(); ++i)
        numbers.push_back(NumberOf(array.getArrayItem(i)).value_or(0));
    return numbers;
}

std::vector<WKSPoint> PointsOf(QPDFObjectHandle array) {
    const std::vector<double> numbers = NumbersOf(array);
    std::vector<WKSPoint> points;
    // A last number without a partner is dropped, so five numbers give two points.
    for (size_t i = 0; i + 1 < numbers.size(); i += 2)
        points.push_back({numbers[i], numbers[i + 1]});
    return points;
}

// PDF allows any two opposite corners, so they are sorted here: 612 792 0 0 becomes 0 0 612 792.
// Fewer than four numbers give a rectangle of zeros.
PdfRectangle RectangleOf(QPDFObjectHandle box) {
    const std::vector<double> n = NumbersOf(box);
    if (n.size() < 4)
        return {};
    return {std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

GeoPDFDatum DatumOf(QPDFObjectHandle datum) {
    GeoPDFDatum result;
    result.name = TextOf(datum.getKey("/Description"));
    // The key is tested first so that a missing code stays none, apart from a code that is there
    // but gives empty text.
    if (datum.hasKey("/Code"))
        result.code = TextOf(datum.getKey("/Code"));
    // The ellipsoid is either a dictionary with its measures or a bare value. In the second case
    // only the name is set, and both numbers stay 0.
    QPDFObjectHandle ellipsoid = datum.getKey("/Ellipsoid");
    if (ellipsoid.isDictionary()) {
        result.spheroidName = TextOf(ellipsoid.getKey("/Description"));
        result.semiMajorAxis = NumberOf(ellipsoid.getKey("/SemiMajorAxis")).value_or(0);
        result.inverseFlattening = NumberOf(ellipsoid.getKey("/InvFlattening")).value_or(0);
    } else {
        result.spheroidName = TextOf(ellipsoid);
    }
    return result;
}

GeoPDFProjection ProjectionOf(QPDFObjectHandle dictionary) {
    using enum GeoPDFProjection::Bit;
    GeoPDFProjection projection;
    // Sets the presence bit for a key that is there, whether or not its value can be read
    // afterwards. The bit records what the file states, not what was understood.
    const auto has = [&](const char* key, GeoPDFProjection::Bit bit) {
        if (!dictionary.hasKey(key))
            return false;
        projection.presenceMask |= bit;
        return true;
    };
    projection.projectionType = TextOf(dictionary.getKey("/ProjectionType"));
    if (has("/Units", Units))
        projection.units = TextOf(dictionary.getKey("/Units"));
    if (has("/Datum", Datum)) {
        QPDFObjectHandle datum = dictionary.getKey("/Datum");
        // Anything but a dictionary is taken as a code, so only one of `datumCode` and `datum` is
        // filled.
        projection.datumIsCode = !datum.isDictionary();
        if (projection.datumIsCode)
            projection.datumCode = TextOf(datum);
        else
            projection.datum = DatumOf(datum);
    }
    if (has("/Hemisphere", Hemisphere))
        projection.hemisphere = TextOf(dictionary.getKey("/Hemisphere"));
    if (has("/Zone", Zone))
        projection.zone = NumberOf(dictionary.getKey("/Zone")).value_or(0);
    // These keys share one treatment: the bit is set and the value stored beside it. A
    // /ScaleFactor holding the text "abc" sets 0x40000 and stores none as its value, while a
    // missing one leaves no trace in either place.
    for (const auto& [key, bit] : {std::pair{"/CentralMeridian", CentralMeridian},
                                   {"/FalseEasting", FalseEasting},
                                   {"/FalseNorthing", FalseNorthing},
                                   {"/OriginLatitude", OriginLatitude},
                                   {"/ScaleFactor", ScaleFactor},
                                   {"/StandardParallel", StandardParallel},
                                   {"/StandardParallelOne", StandardParallelOne},
                                   {"/StandardParallelTwo", StandardParallelTwo}}) {
        if (has(key, bit))
            projection.values.emplace_back(bit, NumberOf(dictionary.getKey(key)));
    }
    return projection;
}

GeoPDFMapSource MapOf(QPDFObjectHandle frame) {
    GeoPDFMapSource map;
    map.version = TextOf(frame.getKey("/Version"));
    map.name = TextOf(frame.getKey("/Description"));
    if (frame.hasKey("/CTM")) {
        // Only a matrix of exactly six numbers is taken. Any other length leaves `matrix` none, as
        // if /CTM were missing.
        const std::vector<double> numbers = NumbersOf(frame.getKey("/CTM"));
        if (numbers.size() == 6)
            map.matrix = std::array<double, 6>{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
    }
    map.neatline = PointsOf(frame.getKey("/Neatline"));
    QPDFObjectHandle registration = frame.getKey("/Registration");
    if (registration.isArray()) {
        for (int i = 0; i < registration.getArrayNItems(); ++i) {
            const std::vector<double> n = NumbersOf(registration.getArrayItem(i));
            // An entry with fewer than four numbers is skipped whole. This keeps `registration`
            // even in length, with page points at even indexes and their map points right after
            // them.
            if (n.size() >= 4) {
                map.registration.push_back({n[0], n[1]});
                map.registration.push_back({n[2], n[3]});
            }
        }
    }
    // A missing key yields a null object, so this one test covers both a missing projection and
    // one of the wrong type.
    QPDFObjectHandle projection = frame.getKey("/Projection");
    if (projection.isDictionary())
        map.projection = ProjectionOf(projection);
    return map;
}

/// The frames of a page's /LGIDict, which is one dictionary or an array of them.
std::vector<QPDFObjectHandle> FramesOf(QPDFPageObjectHelper& page) {
    // Array items that are not dictionaries are left out, so each frame returned can be read by
    // key. An empty result means that the page has no map frame.
    QPDFObjectHandle entry = page.getObjectHandle().getKey("/LGIDict");
    std::vector<QPDFObjectHandle> frames;
    if (entry.isDictionary())
        frames.push_back(entry);
    else if (entry.isArray())
        for (int i = 0; i < entry.getArrayNItems(); ++i)
            if (entry.getArrayItem(i).isDictionary())
                frames.push_back(entry.getArrayItem(i));
    return frames;
}

/// The library's objects are read even through the const members, as their handles resolve what they refer to.
struct Document final : PdfDocument {
    String path;
    // `pages` holds handles to objects of `qpdf`. Declared after it, the list is destroyed first.
    mutable QPDF qpdf;
    mutable std::vector<QPDFPageObjectHelper> pages;

    /// What a damaged object makes the library throw, as a refusal of the file.
    template <class Read>
    auto Reading(Read&& read) const {
        // The members pass their object reads through here because QPDF resolves objects lazily,
        // so damage may show up long after the file was opened.
        try {
            return read();
        } catch (const std::exception& error) {
            throw Refusal(path, error);
        }
    }

    Document(const String& file, const String& password) : path(file) {
        try {
            Load(qpdf, path, password);
            // The page list is taken once, and later calls index into it. A failure here leaves no
            // half-built document, as the constructor throws.
            pages = QPDFPageDocumentHelper(qpdf).getAllPages();
        } catch (const std::exception& error) {
            throw Refusal(path, error);
        }
    }

    int PageCount() const override { return static_cast<int>(pages.size()); }

    std::array<PdfRectangle, 3> Boxes(int page) const override {
        // Pages count from 1 and the list from 0. The lookup stands outside Reading, so a page
        // number out of range surfaces as `std::out_of_range` and not as damage to the file.
        QPDFPageObjectHelper& helper = pages.at(page - 1);
        return Reading([&]() -> std::array<PdfRectangle, 3> {
            return {RectangleOf(helper.getMediaBox()), RectangleOf(helper.getCropBox()),
                    RectangleOf(helper.getTrimBox())};
        });
    }

    bool UsesOgcEncoding() const override {
        return Reading([&] {
            // Stops at the first page that has a frame, so later pages are not examined.
            return std::ranges::any_of(pages, [](QPDFPageObjectHelper& page) { return !FramesOf(page).empty(); });
        });
    }

    std::vector<ViewportSource> Viewports(int page) const override {
        return Reading([&] {
            std::vector<ViewportSource> viewports;
            QPDFObjectHandle list = pages.at(page - 1).getObjectHandle().getKey("/VP");
            if (!list.isArray())
                return viewports;
            for (int i = 0; i < list.getArrayNItems(); ++i) {
                QPDFObjectHandle viewport = list.getArrayItem(i);
                if (!viewport.isDictionary())
                    continue;
                QPDFObjectHandle measure = viewport.getKey("/Measure");
                // TextOf has removed the slash of the name, hence "GEO". Viewports with another
                // kind of measure, such as a plain scale, are skipped.
                if (!measure.isDictionary() || TextOf(measure.getKey("/Subtype")) != "GEO")
                    continue;
                ViewportSource source;
                source.name = TextOf(viewport.getKey("/Name"));
                // The corners keep the order of the file, unlike in RectangleOf. Coordinates
                // missing from a short array stay 0, and numbers past the fourth are ignored.
                const std::vector<double> box = NumbersOf(viewport.getKey("/BBox"));
                for (size_t k = 0; k < 4 && k < box.size(); ++k)
                    source.box[k] = box[k];
                QPDFObjectHandle system = measure.getKey("/GCS");
                if (system.isDictionary()) {
                    // /WKT wins whenever it is present, even if its text turns out empty. /EPSG
                    // counts only as an integer: 32618 gives "EPSG:32618".
                    if (system.hasKey("/WKT"))
                        source.spatialReferenceText = TextOf(system.getKey("/WKT"));
                    else if (system.getKey("/EPSG").isInteger())
                        source.spatialReferenceText = Format("EPSG:{}", system.getKey("/EPSG").getIntValue());
                }
                source.bounds = NumbersOf(measure.getKey("/Bounds"));
                source.groundPoints = NumbersOf(measure.getKey("/GPTS"));
                source.pagePoints = NumbersOf(measure.getKey("/LPTS"));
                viewports.push_back(std::move(source));
            }
            return viewports;
        });
    }

    std::optional<String> PageDamage(int page) const override {
        QPDFObjectHandle object = pages.at(page - 1).getObjectHandle();
        return Reading([&]() -> std::optional<String> {
            if (object.isDictionary())
                return std::nullopt;
            // An indirect reference that resolves to null points at an object the file lacks, so
            // its number is reported. Other misfits, a direct null included, are described by type
            // below.
            if (object.isIndirect() && object.isNull())
                return Format("object {} {}, which the file does not hold", object.getObjectID(),
                              object.getGeneration());
            return Format("a {} where a page belongs", object.getTypeName());
        });
    }

    std::vector<GeoPDFMapSource> GeoPdfMaps(int page) const override {
        QPDFPageObjectHelper& helper = pages.at(page - 1);
        return Reading([&] {
            std::vector<GeoPDFMapSource> maps;
            for (const QPDFObjectHandle& frame : FramesOf(helper))
                maps.push_back(MapOf(frame));
            return maps;
        });
    }
};

class Reader final : public PdfReader {
public:
    OpenStatus TryOpen(const String& path, const String& first, const String& second) override {
        try {
            QPDF qpdf;
            // A `first` that is not empty decides alone, and `second` is not tried. With both
            // empty, the file is tried with the empty password.
            if (!first.empty() || second.empty()) {
                Load(qpdf, path, first);
                return OpenStatus::Opened;
            }
            Load(qpdf, path, second);
            // Opening with `second` is not enough, since a user password opens the file too. A
            // user password on a file that forbids copying therefore ends as PasswordRefused.
            return qpdf.ownerPasswordMatched() || (qpdf.allowPrintHighRes() && qpdf.allowExtractAll())
                       ? OpenStatus::Opened
                       : OpenStatus::PasswordRefused;
        } catch (const QPDFExc& error) {
            // QPDFExc is itself a `std::exception`, so it has to be caught first or its error code
            // would be lost.
            return StatusOf(error);
        } catch (const std::exception&) {
            return OpenStatus::Damaged;
        }
    }

    std::unique_ptr<PdfDocument> Open(const String& path, const String& password) override {
        return std::make_unique<Document>(path, password);
    }
};

}  // namespace
}  // namespace kessaline::pdf

kessaline::pdf::PdfReader* KessalinePdfReader() {
    // The reader lives in the library as a function-local static. The caller gets a borrowed
    // pointer and must not delete it, which the protected destructor of PdfReader also prevents.
    static kessaline::pdf::Reader reader;
    return &reader;
}
