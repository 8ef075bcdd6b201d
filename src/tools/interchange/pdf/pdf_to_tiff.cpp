/*
 * Renders one page of a PDF to a TIFF, cuts it on request to a map's rectangle and gives it the
 * map's georeference. Validation reads the document to offer its pages and maps and to post
 * problems early; execution reads it again and relies on nothing from validation. The chosen map's
 * rectangle is turned into a pixel window, the window is limited to the raster, and the
 * georeference is worked out for what is left. That happens before the rendering where the window
 * can be rendered straight, and otherwise on an intermediate file. The result is built in a stage
 * and published last.
 */
#include <cmath>
#include <filesystem>

#include "engines/overlay/messages.h"
#include "host/data/files/file_stage.h"
#include "host/data/gdal_formats.h"
#include "host/data/raster/color_model.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_store.h"
#include "host/framework/password.h"
#include "host/geometry/planar_fit.h"
#include "host/geometry/projection.h"
#include "host/pdf/tiff_rewrite.h"
#include "platform/directories.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/interchange/messages.h"
#include "tools/interchange/pdf/pdf_catalogue.h"

namespace kessaline {
namespace {

using pdf::CropWindow;
using pdf::GeoTransform;

// The palette has no rendering of its own: Render makes true colour first and reduces it.
enum class ColourMode { Cmyk, Rgb, Palette };
constexpr Keyword<ColourMode> c_colourModes[] = {
    {"RGB_TRUE_COLOR", ColourMode::Rgb}, {"CMYK_TRUE_COLOR", ColourMode::Cmyk}, {"RGB_PALETTE", ColourMode::Palette}};
// On the left what the user gives, on the right what the writers get; only PACK_BITS is spelt
// differently.
constexpr Keyword<StringView> c_compressions[] = {
    {"LZW", "LZW"}, {"DEFLATE", "DEFLATE"}, {"JPEG", "JPEG"}, {"NONE", "NONE"}, {"PACK_BITS", "PACKBITS"}};

/// The rendered raster in pixels, y upward: left, top, right, bottom = 0, height, width, 0.
struct PixelEnvelope {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// Halves go away from zero: 2.5 gives 3, and -2.5 gives -3.
int Nearest(double v) {
    return static_cast<int>(std::lround(v));
}

/// Where the map lies in pixels: its left, bottom, width and height, y upward.
struct MapWindow {
    double left = 0, bottom = 0, width = 0, height = 0;
    /// OGC: page units per pixel and the page's top left.
    double cellWidth = 0, cellHeight = 0, originX = 0, originY = 0;
    // Counts its rows from the top down, unlike `bottom` and `height` above.
    CropWindow crop;
};

// Without a map, given as -1, the trim box takes its place, so clipping works on a page that has
// no maps.
const PageRectangle& MapRectangle(const PdfPageRecord& page, int map) {
    return map < 0 ? page.boxes[2] : page.maps[static_cast<size_t>(map)].box;
}

// Scales the map's place in the media box to the raster. On a page of 612 by 792 units rendered to
// 1700 by 2200 pixels, a box with left 61.2, top 712.8, right 306 and bottom 79.2 gives left 170,
// bottom 220, width 680 and height 1760. The window is then columns 170 to 850 and rows 220 to
// 1980.
MapWindow ComputeMapWindow(const PdfPageRecord& page, int map, const PixelEnvelope& e) {
    const PageRectangle& p = page.boxes[0];
    const PageRectangle& m = MapRectangle(page, map);
    enum { Left, Top, Right, Bottom };
    const double fx = (m[Left] - p[Left]) / (p[Right] - p[Left]);
    const double fy = (m[Bottom] - p[Bottom]) / (p[Top] - p[Bottom]);
    MapWindow w;
    w.left = e.left + fx * (e.right - e.left);
    w.bottom = e.bottom + fy * (e.top - e.bottom);
    w.width = (m[Right] - m[Left]) / (p[Right] - p[Left]) * (e.right - e.left);
    w.height = (m[Top] - m[Bottom]) / (p[Top] - p[Bottom]) * (e.top - e.bottom);
    // Only the window is put in ascending order. Width and height keep their signs, so that
    // fractions of a box with swapped sides still run in its own direction.
    const double xLow = std::min(w.left, w.left + w.width), xHigh = std::max(w.left, w.left + w.width);
    const double yLow = std::min(w.bottom, w.bottom + w.height), yHigh = std::max(w.bottom, w.bottom + w.height);
    w.crop = {Nearest(xLow), Nearest(xHigh), static_cast<int>(e.top - Nearest(yHigh)),
              static_cast<int>(e.top - Nearest(yLow))};
    return w;
}

MapWindow ComputeMapWindowOgc(const PdfPageRecord& page, int map, const PixelEnvelope& e) {
    const PageRectangle& p = page.boxes[0];
    const PageRectangle& m = MapRectangle(page, map);
    enum { Left, Top, Right, Bottom };
    MapWindow w;
    // Page units per pixel: a width of 612 units over 1700 pixels gives 0.36. GeoreferenceMapOgc
    // uses the same cells for the matrix and for the control points.
    w.cellWidth = (p[Right] - p[Left]) / e.right;
    w.cellHeight = (p[Top] - p[Bottom]) / e.top;
    w.originX = p[Left];
    w.originY = p[Top];
    w.crop = {Nearest(m[Left] / w.cellWidth), Nearest(m[Right] / w.cellWidth),
              static_cast<int>(e.top - Nearest(m[Top] / w.cellHeight)),
              static_cast<int>(e.top - Nearest(m[Bottom] / w.cellHeight))};
    return w;
}

// Fits an affine transformation from pixels to map coordinates; the points are paired by index, so
// both lists need the same order and length.
GeoTransform FromFit(std::span<const WKSPoint> from, std::span<const WKSPoint> to) {
    const PlanarTransformation fit = PlanarTransformation::Require(PlanarFitKind::Affine, from, to);
    const std::span<const double> t = fit.Parameters();
    GeoTransform transform{t[0], t[1], t[2], t[3], t[4], t[5]};
    // A fit of a map that is upright turns it by no more than rounding: it stays upright, with a tie point.
    const double size = std::max(std::abs(transform[1]), std::abs(transform[5]));
    // These two terms are the rotation. The limit follows the cell size: with steps of 0.5 and
    // -0.5, a term under 5e-10 becomes 0.
    for (const size_t term : {2, 4})
        if (std::abs(transform[term]) < 1e-9 * size)
            transform[term] = 0;
    return transform;
}

struct Georeference {
    GeoTransform transform{};
    SpatialReference reference;
};

/// The control points of an ISO map: fractions of its rectangle on the page, and longitudes and latitudes.
Georeference GeoreferenceMap(const PdfMapRecord& map, bool clip, const MapWindow& w, const PixelEnvelope& e) {
    Georeference result{.reference = SpatialReference::Parse(map.spatialReferenceText)};
    std::vector<WKSPoint> from, to;
    for (const WKSPoint& p : map.framePoints) {
        // The fractions count up from the bottom of the map, pixel rows down from the top of the
        // raster. With a height of 1760 and a bottom of 220 in a raster of 2200 rows, the fraction
        // 1 falls on row 220.
        WKSPoint pixel{p.x * w.width + w.left, (e.top - e.bottom) - (p.y * w.height + w.bottom)};
        // A clipped output starts at the window's corner, so its pixels are counted from there:
        // row 220 becomes row 0 when the window starts at 220.
        if (clip)
            pixel = {pixel.x - w.crop.firstColumn, pixel.y - w.crop.firstRow};
        from.push_back(pixel);
    }
    // The world points of this encoding are longitudes and latitudes, so they are projected from
    // the geographic base of the map's system into that system before the fit.
    const Projector projector(result.reference.GeographicBase(), result.reference);
    for (const WKSPoint& q : map.worldPoints) {
        const std::optional<WKSPoint> projected = projector.Project(q);
        // A point that cannot be projected ends the work. Leaving it out would shift the later
        // points against their partners in `from`.
        if (!projected)
            throw Error(
                Format("The control point {} {} of the map {} has no place in its system.", q.x, q.y, map.name));
        to.push_back(*projected);
    }
    result.transform = FromFit(from, to);
    return result;
}

Georeference GeoreferenceMapOgc(const PdfMapRecord& map, bool clip, const MapWindow& w, const PixelEnvelope& e) {
    Georeference result{.reference = SpatialReference::Parse(map.spatialReferenceText)};
    // No frame points means that the map came with a matrix. The result then follows by
    // calculation, with no fit.
    if (map.framePoints.empty()) {
        if (map.transform.size() < 6)
            throw Error(Format("The map {} has no transformation matrix of six numbers.", map.name));
        // A clipped TIFF starts at the top left of the window that it keeps, which the page may have cut short.
        const double ox = clip ? w.originX + w.crop.firstColumn * w.cellWidth : w.originX;
        const double oy = clip ? w.originY - w.crop.firstRow * w.cellHeight : w.originY;
        // Named `ee` because `e` is already the pixel envelope.
        const auto [a, b, c, d, ee, f] = std::array{map.transform[0], map.transform[1], map.transform[2],
                                                    map.transform[3], map.transform[4], map.transform[5]};
        // Puts x = ox + column * cellWidth and y = oy - row * cellHeight into the matrix's
        // formula. The row terms are negative because rows count down while y goes up. With a = 2,
        // c = 0, a fifth number of 1000, ox = 0 and cells 0.36 wide, x starts at 1000 and grows by
        // 0.72 a column.
        result.transform = {a * ox + ee + c * oy, a * w.cellWidth, -(c * w.cellHeight),
                            b * ox + f + d * oy,  b * w.cellWidth, -(d * w.cellHeight)};
        return result;
    }
    std::vector<WKSPoint> from;
    for (const WKSPoint& p : map.framePoints) {
        // These frame points are page units and not fractions, so the cell size alone turns them
        // into pixels, with the rows counted from the top.
        WKSPoint pixel{p.x / w.cellWidth, (e.top - e.bottom) - p.y / w.cellHeight};
        if (clip)
            pixel = {pixel.x - w.crop.firstColumn, pixel.y - w.crop.firstRow};
        from.push_back(pixel);
    }
    result.transform = FromFit(from, map.worldPoints);
    return result;
}

/// Gives the written TIFF its coordinate system, through the raster layer.
void AssignOutputSpatialReference(const std::filesystem::path& output, const SpatialReference& reference) {
    // Called on the staged file once RewriteTiff has written it, and before it is published.
    RasterDataset::Open(output.string()).OpenStore(true)->SetSpatialReference(reference.Wkt());
}

}  // namespace

// Holds no data of its own: each step reads the document anew from the parameter values, so the
// steps share nothing but the parameters.
class GPPdfToTiff final : public ToolComponent<GPPdfToTiff> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPdfToTiff",
        .classId = "F5A4A830-CB7A-4ED2-B33D-770607FDB223"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "PDF To TIFF",
        .summary = "Renders one page of a PDF into a TIFF, clipped to one of its maps and georeferenced by it.",
    };

private:
    // The order is that of the list in ParameterInfo, since values are fetched by these positions.
    // A new parameter goes into both at the same place.
    enum Index {
        InPdf,
        OutTiff,
        Password,
        PageNumber,
        Map,
        ClipOption,
        Resolution,
        ColourModeIndex,
        Compression,
        Tags
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_pdf_file", {31200, "Input PDF File"}, DataType::File).Within(FileTypes({"pdf"}));
        list.Output("out_tiff_file", {31201, "Output TIFF File"}, DataType::RasterDataset);
        list.Input("pdf_password", {31210, "PDF Password"}, DataType::Password).Optional();
        // The same 1 is the fallback wherever the page number is read, just as RenderingOf repeats
        // the default of 250 for the resolution.
        list.Input("pdf_page_number", {31202, "PDF Page Number"}, DataType::Long).Optional("1");
        list.Input("pdf_map", {31204, "PDF Map"}, DataType::Text).Optional();
        list.Switch("clip_option", {31203, "Clip Output to Map"}, "CLIP_TO_MAP", "NO_CLIP", false);
        list.Input("resolution", {31205, "Resolution in dpi"}, DataType::Long)
            .Optional("250")
            .Within(Domain::Range(95, 3000));
        list.Input("color_mode", {31206, "Color Mode"}, DataType::Text)
            .Keywords(c_colourModes)
            .Optional("RGB_TRUE_COLOR");
        list.Input("tiff_compression", {31207, "Compression"}, DataType::Text).Keywords(c_compressions).Optional("LZW");
        list.Switch("geotiff_tags", {31208, "Write GeoTIFF Tags"}, "GEOTIFF_TAGS", "NO_GEOTIFF_TAGS", true);
    }

    /// The password, where it can be had without asking: validation never prompts.
    static String PasswordOf(const ParameterValues& values, bool mayPrompt) {
        const auto* source = values[Password].As<PasswordSource>();
        // A missing password, and one that would have to be asked for when asking is not allowed,
        // both give an empty text.
        if (!source || (source->IsPrompt() && !mayPrompt))
            return {};
        return source->Reveal(values.Parameters()[Password].label.text);
    }

    static PdfDocumentInfo DocumentOf(const ParameterValues& values, bool mayPrompt) {
        return {.path = values.Has(InPdf) ? values.Path(InPdf) : String(), .password = PasswordOf(values, mayPrompt)};
    }

    void UpdateParameters(Validation& validation) override {
        // Proposes an output beside the input only while the user has neither changed nor filled
        // the parameter.
        if (!validation.IsAltered(OutTiff) && !validation.Has(OutTiff) && validation.Has(InPdf))
            validation.GenerateDefaultOutputPath(OutTiff, InPdf, {}, ".tif");
        const bool inputChanged = validation.IsAltered(InPdf), passwordChanged = validation.IsAltered(Password);
        const int page = validation.Long(PageNumber).value_or(1);
        const size_t listed = validation.Parameters()[PageNumber].domain.Codes().size();
        // Without a list only numbers below 1 are outside, because the number of pages is not yet
        // known.
        const bool outsideList = page < 1 || (listed > 0 && static_cast<size_t>(page) > listed);
        // Reading the document is the costly part, so it is left out when none of the three values
        // that affect the lists has changed.
        if (!inputChanged && !passwordChanged && !validation.IsAltered(PageNumber))
            return;
        if (!validation.Has(InPdf))
            return;
        PdfDocumentInfo document;
        try {
            // A password that cannot be revealed ends this quietly; CheckDocument meets the same
            // error and posts it to the parameter.
            document = DocumentOf(validation, false);
        } catch (const Error&) {
            return;
        }
        PdfDocumentNotice notice;
        if (!ReadPdfDocument(document, notice))
            return;
        if (inputChanged || passwordChanged) {
            std::vector<String> pages;
            for (int i = 1; i <= document.pageCount; ++i)
                pages.push_back(std::to_string(i));
            validation.SetDomain(PageNumber, Domain::Suggestions(pages));
        }
        // A notice or a failure may have ended the reading early, so the page can lack a record
        // although the document has it.
        if (outsideList || page > static_cast<int>(document.pages.size()))
            return;
        FillMapDomain(validation, document.pages[static_cast<size_t>(page - 1)]);
        if (inputChanged || passwordChanged)
            UpdateGeoTiffTagsOption(validation, document.pages[static_cast<size_t>(page - 1)].hasMaps);
    }

    static void FillMapDomain(Validation& validation, const PdfPageRecord& page) {
        if (page.maps.empty()) {
            validation.Set(Map, "");
            validation.EnableParameter(Map, false);
            return;
        }
        // "LARGEST" is offered only where there is a choice. It stands first and so becomes the
        // preset for several maps, while a single map is preset by its own name. A map that the
        // user chose is left as it is.
        std::vector<String> names;
        if (page.maps.size() > 1)
            names.emplace_back("LARGEST");
        for (const PdfMapRecord& map : page.maps)
            names.emplace_back(Trim(map.name));
        validation.EnableParameter(Map, true);
        validation.SetDomain(Map, Domain::Suggestions(names));
        if (!validation.IsAltered(Map))
            validation.Set(Map, names.front());
    }

    static void UpdateGeoTiffTagsOption(Validation& validation, bool hasMaps) {
        const bool value = validation.Boolean(Tags), enabled = validation.Parameters()[Tags].enabled;
        if (hasMaps) {
            // Switched on again only from the state that the branch below leaves, off and
            // disabled, and only if the user has not touched it. A switch that was turned off by
            // hand thus stays off.
            if (!value && !enabled && !validation.IsAltered(Tags)) {
                validation.Set(Tags, "true");
                validation.EnableParameter(Tags, true);
            }
        } else if (value || enabled) {
            validation.Set(Tags, "false");
            validation.EnableParameter(Tags, false);
        }
    }

    void UpdateMessages(Validation& validation) override {
        if ((validation.IsAltered(InPdf) || validation.IsAltered(Password)) && validation.Has(InPdf))
            CheckDocument(validation);
        // Two values decide this together, so a change of either one starts the test; the error
        // goes to the compression.
        if (validation.IsAltered(Compression) || validation.IsAltered(ColourModeIndex)) {
            if (EqualsNoCase(validation.Text(Compression), "JPEG") &&
                EqualsNoCase(validation.Text(ColourModeIndex), "RGB_PALETTE"))
                validation.SetBadParameter(
                    Compression, msg::JpegCannotHold(
                                     "a palette", "Choose RGB_TRUE_COLOR or CMYK_TRUE_COLOR, or another compression."));
        }
        if (validation.IsAltered(Resolution) && !validation.Has(Resolution))
            validation.SetBadParameter(Resolution, msg::ResolutionMissing());
        if (validation.IsAltered(OutTiff) && validation.Has(OutTiff))
            CheckOutputPath(validation);
        CheckPage(validation);
        CheckMap(validation);
    }

    // Posts each problem to the parameter that can cure it: password problems to the password, all
    // others to the file.
    void CheckDocument(Validation& validation) {
        PdfDocumentInfo document;
        try {
            document = DocumentOf(validation, false);
        } catch (const Error& error) {
            validation.SetBadParameter(Password, error.GetMessage());
            return;
        }
        const PdfOpenCheck check = CheckPdfOpens(document, validation.Parameters()[InPdf].label.text);
        // Comes before the general error, since a password problem fills `error` as well.
        // CheckPdfOpens gives an error with every state but Accepted, so there is one to read
        // here.
        if (check.passwordState != PasswordState::Accepted) {
            validation.SetBadParameter(Password, *check.error);
            return;
        }
        if (check.error) {
            validation.SetBadParameter(InPdf, *check.error);
            return;
        }
        PdfDocumentNotice notice;
        // Only a warning: the document has opened by now, and Execute decides whether the wanted
        // page can be used.
        if (!ReadPdfDocument(document, notice) || document.pages.empty())
            validation.SetWarningParameter(InPdf, msg::PdfUnreadable(document.path));
        if (const std::optional<Message> message = notice.ToMessage())
            validation.SetWarningParameter(InPdf, *message);
    }

    static void CheckOutputPath(Validation& validation) {
        const std::filesystem::path path(validation.Text(OutTiff));
        // A path that ends in a separator names a folder and no file.
        if (!path.has_filename()) {
            validation.SetBadParameter(OutTiff, msg::WorkspaceMissing(path.string()));
            return;
        }
        // Made absolute first, so that a bare "page.tif" is tested against the current directory
        // and not against an empty parent.
        const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
        if (!std::filesystem::is_directory(folder))
            validation.SetBadParameter(OutTiff, msg::WorkspaceMissing(folder.string()));
        else if (!EqualsNoCase(path.extension().string(), ".tif"))
            validation.SetBadParameter(OutTiff, msg::NotOfFileType(path.string()));
    }

    static void CheckPage(Validation& validation) {
        const int page = validation.Long(PageNumber).value_or(1);
        const size_t listed = validation.Parameters()[PageNumber].domain.Codes().size();
        // Without a list any number from 1 up passes here; Execute compares it with the real page
        // count.
        if (page < 1 || (listed > 0 && static_cast<size_t>(page) > listed))
            validation.SetBadParameter(PageNumber, msg::PdfPageOutOfRange(page));
    }

    static void CheckMap(Validation& validation) {
        if (!validation.IsAltered(Map) || validation.HasError(Map) || !validation.Has(Map))
            return;
        const Domain& domain = validation.Parameters()[Map].domain;
        // Without a list of maps there is nothing to compare with, so any name passes.
        if (domain.Codes().empty())
            return;
        for (const Domain::Code& code : domain.Codes())
            if (EqualsNoCase(code.name, validation.Text(Map)))
                return;
        validation.SetBadParameter(Map, msg::NotInDomain(validation.Text(Map), Join(domain.Names(), "|")));
    }

    void Execute(Execution& run) override {
        // Execution may ask for the password, which validation never does.
        PdfDocumentInfo document = DocumentOf(run, true);
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutTiff));
        run.CheckOutput(output.string());
        const PdfOpenCheck check = CheckPdfOpens(document, run.Parameters()[InPdf].label.text);
        if (check.error)
            throw Error(*check.error, E_INVALIDARG);
        PdfDocumentNotice notice;
        // The result is not needed: a document that gave no page count fails the range test below,
        // and a page without a record fails the test after it.
        ReadPdfDocument(document, notice);
        if (const std::optional<Message> message = notice.ToMessage())
            run.Warn(*message);

        const int pageNumber = run.Long(PageNumber).value_or(1);
        if (pageNumber < 1 || pageNumber > document.pageCount)
            throw Error(msg::PdfPageOutOfRange(pageNumber), E_INVALIDARG);
        // A notice stops the reading at its page: the pages after it were never read.
        if (static_cast<size_t>(pageNumber) > document.pages.size())
            throw Error(notice.ToMessage().value_or(msg::PdfUnreadable(document.path)), E_INVALIDARG);
        const PdfPageRecord& page = document.pages[static_cast<size_t>(pageNumber - 1)];
        // Tested before the boxes are used, since a damaged page has none filled in.
        if (page.damage)
            throw Error(msg::PdfPageDamaged(document.path, pageNumber, *page.damage), E_INVALIDARG);

        int mapIndex = -1;
        if (!page.maps.empty()) {
            // Any text that is no map's name, "LARGEST" and an empty one among them, leads to the
            // map with the largest area.
            const auto named = page.mapIndexByName.find(run.Text(Map));
            mapIndex = named != page.mapIndexByName.end() && named->second >= 0
                           ? named->second
                           : static_cast<int>(FindLargestMap(document, static_cast<size_t>(pageNumber - 1)));
        }
        ReportFormat(run, document, page, mapIndex);

        const bool clip = run.Boolean(ClipOption);
        // Without a map there is no georeference, whatever the switch says. FinishOf relies on
        // this when it takes the map by its index.
        const bool tags = mapIndex >= 0 && run.Boolean(Tags);
        const bool finishing = mapIndex >= 0 || clip;
        const ColourMode colour = run.Choice(ColourModeIndex, c_colourModes);
        const String compression(run.Choice(Compression, c_compressions));

        // The output is built under the stage's path and reaches its own name only with Publish at
        // the end, so an error before that publishes nothing.
        FileStage stage(output.parent_path());
        const String name = output.filename().string();
        const std::filesystem::path target = stage.Incoming(name);
        // The intermediate raster is the process's own, wherever the output goes, and leaves no file behind.
        const TemporaryDirectory scratch;
        // Only JPEG's strips that are cut, and a palette, take an intermediate: else the window that the output keeps
        // is rendered into it straight, with its georeference.
        const bool direct = colour != ColourMode::Palette && (!finishing || compression != "JPEG");
        // Only a rendering that is still to be rewritten goes to the scratch folder. A palette
        // without finishing also names the target here; Render keeps its own intermediates.
        const std::filesystem::path rendering = finishing && !direct ? scratch.Path() / "page.raster.tif" : target;
        PdfRendering pageRendering = RenderingOf(run, document, pageNumber, colour, compression, rendering);

        run.Inform(msg::Rasterizing());
        // The window and the georeference depend on the size in pixels, so the page is measured
        // before it is rendered.
        if (direct && finishing) {
            const PdfPageSize size =
                OnFailure(msg::RasterizingFailed(), [&] { return Gdal().MeasurePdfPage(pageRendering); });
            const Finish finish = FinishOf(document, page, pageNumber, mapIndex, clip, tags,
                                           {static_cast<uint32_t>(size.columns), static_cast<uint32_t>(size.rows)});
            if (clip)
                pageRendering.window = PdfRendering::Window{finish.kept.firstColumn, finish.kept.firstRow,
                                                            finish.kept.Width(), finish.kept.Height()};
            if (finish.georeference) {
                pageRendering.transform = finish.georeference->transform;
                pageRendering.wkt = finish.georeference->reference.Wkt();
            }
        }
        Render(run, scratch, colour, pageRendering);
        // Posted after the rendering on both routes, although the direct one has done this work by
        // then, so the messages keep one order.
        PostFinishing(run, clip, tags);

        if (finishing && !direct) {
            // The size comes from the file that was rendered, since the window has to fit the
            // raster that is really cut.
            const std::optional<pdf::TiffSize> size = pdf::ReadTiffSize(rendering.string());
            if (!size)
                throw Error(msg::CannotCreateOutput(output.string()));
            const Finish finish = FinishOf(document, page, pageNumber, mapIndex, clip, tags, *size);
            const std::optional<Georeference>& georeference = finish.georeference;
            // An absent transform or window tells RewriteTiff to leave that part out.
            if (!pdf::RewriteTiff(rendering.string(), target.string(),
                                  georeference ? std::optional(georeference->transform) : std::nullopt,
                                  clip ? std::optional(finish.kept) : std::nullopt))
                throw Error(msg::CannotCreateOutput(output.string()));
            if (georeference)
                AssignOutputSpatialReference(target, georeference->reference);
        }
        // Depends on the page alone, so it appears also when no tags were asked for.
        if (page.maps.empty())
            run.Warn(msg::NotAdded("The georeference of the TIFF", "the page has no georeferenced map"));
        run.CheckMayCommit();
        stage.Publish({}, name);
    }

    // Cuts the window to the raster. Columns -20 to 900 on a width of 850 become 0 to 850. Each
    // end is limited from its own start upward, so a window wholly outside gets a width or height
    // of 0 and never a negative one.
    static CropWindow KeptWithin(const CropWindow& window, const pdf::TiffSize& size) {
        const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
        CropWindow kept;
        kept.firstColumn = std::clamp(window.firstColumn, 0, width);
        kept.endColumn = std::clamp(window.endColumn, kept.firstColumn, width);
        kept.firstRow = std::clamp(window.firstRow, 0, height);
        kept.endRow = std::clamp(window.endRow, kept.firstRow, height);
        return kept;
    }

    static void ReportFormat(Execution& run, const PdfDocumentInfo& document, const PdfPageRecord& page, int map) {
        if (map < 0) {
            run.Inform(msg::PdfFormatNone());
            return;
        }
        run.Inform(document.isIsoEncoding ? msg::PdfFormatIso() : msg::PdfFormatOgc());
        const PdfMapRecord& record = page.maps[static_cast<size_t>(map)];
        // A map in the ISO encoding is always reported with the version "unknown", because
        // OnViewport fills in none.
        const auto orUnknown = [](const String& text) { return text.empty() ? String("unknown") : text; };
        run.Inform(msg::PdfReferenceVersion(orUnknown(record.spatialReferenceVersion)));
        run.Inform(msg::PdfReference(orUnknown(record.spatialReferenceText)));
    }

    static void PostFinishing(Execution& run, bool clip, bool tags) {
        String text;
        if (clip)
            text = tags ? "Clipping TIFF to PDF map extent and adding geospatial information "
                        : "Clipping TIFF to PDF map extent ";
        else if (tags)
            text = "Adding geospatial information to TIFF ";
        // The text is empty when there is neither a clip nor a georeference, and then nothing is
        // posted.
        if (!text.empty())
            run.Inform(msg::PdfFinishing(text));
    }

    /// What finishing the rendered page makes of it: the window that the output keeps and its georeference.
    struct Finish {
        CropWindow kept;
        // None when tags are off or the page has no map.
        std::optional<Georeference> georeference;
    };

    // Serves both routes of Execute, with a measured size or with one read from the file, so that
    // the two agree on window and georeference.
    static Finish FinishOf(const PdfDocumentInfo& document, const PdfPageRecord& page, int pageNumber, int mapIndex,
                           bool clip, bool tags, const pdf::TiffSize& size) {
        const PixelEnvelope e{0, static_cast<double>(size.height), static_cast<double>(size.width), 0};
        const MapWindow window =
            document.isIsoEncoding ? ComputeMapWindow(page, mapIndex, e) : ComputeMapWindowOgc(page, mapIndex, e);
        Finish finish{.kept = KeptWithin(window.crop, size)};
        // An empty window matters only when it is cut out; without clipping the whole page is
        // kept.
        if (clip && (finish.kept.Width() <= 0 || finish.kept.Height() <= 0))
            throw Error(msg::PdfPageOutOfRange(pageNumber));
        // Only the window is replaced by the limited one. Left, bottom, width and height still
        // describe the whole map, because control points are fractions of all of it, even where
        // the page cuts it short.
        MapWindow clamped = window;
        clamped.crop = finish.kept;
        if (tags) {
            const PdfMapRecord& map = page.maps[static_cast<size_t>(mapIndex)];
            finish.georeference = document.isIsoEncoding ? GeoreferenceMap(map, clip, clamped, e)
                                                         : GeoreferenceMapOgc(map, clip, clamped, e);
        }
        return finish;
    }

    // Describes the whole page without a georeference; on the direct route Execute adds the
    // window, the transform and the coordinate system.
    static PdfRendering RenderingOf(Execution& run, const PdfDocumentInfo& document, int page, ColourMode colour,
                                    const String& compression, const std::filesystem::path& path) {
        return {.pdf = document.path,
                .page = page,
                .dpi = run.Long(Resolution).value_or(250),
                .password = document.password,
                .cmyk = colour == ColourMode::Cmyk,
                .compression = compression,
                .output = path.string()};
    }

    /// Renders the page, or the window of it that the rendering names; a palette is cut from a rendering in true
    /// colour.
    static void Render(Execution& run, const TemporaryDirectory& scratch, ColourMode colour, PdfRendering rendering) {
        OnFailure(msg::RasterizingFailed(), [&] {
            if (colour != ColourMode::Palette) {
                Gdal().RenderPdfPage(rendering, run.Poller());
                return;
            }
            // Both are kept before the fields are overwritten for the intermediate. The rendering
            // is a copy, so the caller's own stays as it was.
            const String compression = rendering.compression, path = rendering.output;
            // The intermediate is read back to find the colours, so it is written without
            // compression; the wanted one is applied to the palette file.
            rendering.compression = "NONE";
            rendering.output = (scratch.Path() / "page.rgb.tif").string();
            Gdal().RenderPdfPage(rendering, run.Poller());
            const std::filesystem::path palette = scratch.Path() / "page.palette.tif";
            // Asks for strips in place of tiles and for a plain TIFF without GeoTIFF tags; a
            // georeference is added later, by the rewriting in Execute.
            RasterWriteOptions options{.compression = compression, .creationOptions = {"TILED=NO", "PROFILE=BASELINE"}};
            SaveRgbAsColormap(Raster(RasterDataset::Open(rendering.output)), palette.string(), options, run.Poller());
            // Overwrites, so it does not matter whether a file already stands at the path.
            std::filesystem::copy_file(palette, path, std::filesystem::copy_options::overwrite_existing);
        });
    }
};

template struct ClassRecordOf<GPPdfToTiff>;

}  // namespace kessaline
