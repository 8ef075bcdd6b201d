#include "host/data/gdal/pdf_slices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <GfxState.h>
#include <GlobalParams.h>
#include <OptionalContent.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>
#include <goo/gfile.h>
#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashClip.h>

#include "platform/error.h"

namespace kessaline {
namespace {

/// The bytes of a PDF, read from its file in large blocks: the renderer's own file reads a few hundred bytes at a
/// time, and each band of a page reads the page's images anew.
class BlockFileStream final : public BaseStream {
public:
    BlockFileStream(const GooFile& file, Goffset start, bool limited, Goffset length, Object&& dict)
        : BaseStream(std::move(dict), length),
          m_file(file),
          m_start(start),
          m_offset(start),
          m_limited(limited),
          m_bufferPosition(start) {}
    ~BlockFileStream() override { BlockFileStream::close(); }
    BlockFileStream(const BlockFileStream&) = delete;
    BlockFileStream& operator=(const BlockFileStream&) = delete;

    BaseStream* copy() override { return new BlockFileStream(m_file, m_start, m_limited, length, dict.copy()); }
    Stream* makeSubStream(Goffset start, bool limited, Goffset length, Object&& dict) override {
        return new BlockFileStream(m_file, start, limited, length, std::move(dict));
    }
    StreamKind getKind() const override { return strFile; }

    /// Reads from the start again, and `close` goes back to where reading was.
    void reset() override {
        m_savedOffset = m_offset;
        m_saved = true;
        m_offset = m_start;
        Empty(m_start);
    }
    void close() override {
        if (m_saved) {
            m_offset = m_savedOffset;
            m_saved = false;
        }
    }
    int getChar() override { return m_next < m_end || Fill() ? static_cast<unsigned char>(m_buffer[m_next++]) : EOF; }
    int lookChar() override { return m_next < m_end || Fill() ? static_cast<unsigned char>(m_buffer[m_next]) : EOF; }
    Goffset getPos() override { return m_bufferPosition + static_cast<Goffset>(m_next); }
    /// From the end of the file where `direction` is negative.
    void setPos(Goffset position, int direction) override {
        m_offset = direction >= 0 ? position : m_file.size() - std::min(position, m_file.size());
        Empty(m_offset);
    }
    Goffset getStart() override { return m_start; }
    void moveStart(Goffset delta) override {
        m_start += delta;
        Empty(m_start);
    }
    int getUnfilteredChar() override { return getChar(); }
    void unfilteredReset() override { reset(); }

private:
    static constexpr Goffset c_blockBytes = 64 << 10;

    bool hasGetChars() override { return true; }
    int getChars(int count, unsigned char* bytes) override {
        int done = 0;
        while (done < count && (m_next < m_end || Fill())) {
            const size_t part = std::min(m_end - m_next, static_cast<size_t>(count - done));
            std::memcpy(bytes + done, m_buffer.data() + m_next, part);
            m_next += part;
            done += static_cast<int>(part);
        }
        return done;
    }

    void Empty(Goffset position) {
        m_bufferPosition = position;
        m_next = m_end = 0;
    }

    bool Fill() {
        m_bufferPosition += static_cast<Goffset>(m_end);
        m_next = m_end = 0;
        Goffset wanted = c_blockBytes;
        if (m_limited) {
            if (m_bufferPosition >= m_start + length)
                return false;
            wanted = std::min(wanted, m_start + length - m_bufferPosition);
        }
        if (m_buffer.size() < static_cast<size_t>(wanted))
            m_buffer.resize(static_cast<size_t>(wanted));
        const int read = m_file.read(m_buffer.data(), static_cast<int>(wanted), m_offset);
        if (read <= 0)
            return false;
        m_offset += read;
        m_end = static_cast<size_t>(read);
        return true;
    }

    const GooFile& m_file;
    Goffset m_start, m_offset;
    bool m_limited;
    Goffset m_savedOffset = 0;
    bool m_saved = false;
    std::vector<char> m_buffer;
    Goffset m_bufferPosition;
    size_t m_next = 0, m_end = 0;
};

/// The renderer's settings, shared by every document that the process opens.
void EnsureGlobalParams() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (!globalParams)
        globalParams = std::make_unique<GlobalParams>();
}

/// Where on the device the renderer puts an image that its matrix only scales: the cells from `x0` and `y0` up to
/// `x1` and `y1`, upside down where `flipped`. The rules are the renderer's own, so that a part of the image drawn
/// here lands on the very cells that the whole would.
struct DeviceRectangle {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool flipped = false;

    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
};

std::optional<DeviceRectangle> ScalingOnly(const std::array<double, 6>& mat) {
    if (!(mat[0] > 0 && mat[1] == 0 && mat[2] == 0 && mat[3] != 0) || std::fabs(mat[0] * mat[3]) < 0.000001)
        return std::nullopt;
    const auto lower = [](double x) { return static_cast<int>(std::floor(x)); };
    const auto upper = [](double x) { return static_cast<int>(std::floor(x)) + 1; };
    DeviceRectangle r;
    r.x0 = lower(mat[4]);
    r.x1 = upper(mat[0] + mat[4]);
    if (mat[3] > 0) {
        r.y0 = lower(mat[5]);
        r.y1 = upper(mat[3] + mat[5]);
        // An image narrower than a cell still covers one.
        r.x1 += r.x0 == r.x1 ? 1 : 0;
        r.y1 += r.y0 == r.y1 ? 1 : 0;
        return r;
    }
    r.flipped = true;
    r.y0 = lower(mat[3] + mat[5]);
    r.y1 = upper(mat[5]);
    if (r.x0 == r.x1) {
        if (mat[4] + mat[0] * 0.5 < r.x0)
            --r.x0;
        else
            ++r.x1;
    }
    if (r.y0 == r.y1) {
        if (mat[5] + mat[1] * 0.5 < r.y0)
            --r.y0;
        else
            ++r.y1;
    }
    return r;
}

/// The cell of an image of `cells` that the renderer repeats onto cell `scaled` of its enlargement to `scaledCells`:
/// the one whose run of repeats, as the renderer lays them out, holds it.
int RepeatedCell(int64_t scaled, int64_t cells, int64_t scaledCells) {
    return static_cast<int>(((scaled + 1) * cells - 1) / scaledCells);
}

/// Samples of `bits` each, packed as the rows of an image in a PDF are.
void PackRow(const uint8_t* samples, size_t count, int bits, uint8_t* packed) {
    if (bits == 8) {
        std::memcpy(packed, samples, count);
        return;
    }
    unsigned buffer = 0;
    int held = 0;
    for (size_t i = 0; i < count; ++i) {
        buffer = (buffer << bits) | samples[i];
        held += bits;
        if (held == 8) {
            *packed++ = static_cast<uint8_t>(buffer);
            buffer = 0;
            held = 0;
        }
    }
    if (held > 0)
        *packed = static_cast<uint8_t>(buffer << (8 - held));
}

/// The device matrix of an image as the renderer's device makes it from the state's.
std::array<double, 6> DeviceMatrix(const double* ctm) {
    return {ctm[0], ctm[1], -ctm[2], -ctm[3], ctm[2] + ctm[4], ctm[3] + ctm[5]};
}

bool IsFinite(const double* ctm) {
    return std::all_of(ctm, ctm + 6, [](double v) { return std::isfinite(v); });
}

/// Where an image lands, if the renderer would enlarge it by repeating its cells: scaled only, larger on both axes,
/// and four times or more on one, which it does not interpolate.
std::optional<DeviceRectangle> RepeatedPlace(GfxState* state, int width, int height, GfxImageColorMap* colorMap,
                                             bool interpolate) {
    const double* ctm = state->getCTM();
    if (interpolate || width <= 0 || height <= 0 || !IsFinite(ctm))
        return std::nullopt;
    const int bits = colorMap->getBits();
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        return std::nullopt;
    const std::optional<DeviceRectangle> place = ScalingOnly(DeviceMatrix(ctm));
    if (!place || place->Width() < width || place->Height() < height ||
        (place->Width() / width < 4 && place->Height() / height < 4))
        return std::nullopt;
    return place;
}

/// Goes through a page as the renderer would, drawing nothing, to find the most cells that the renderer enlarges one
/// image of it to as a whole, where the slice device does not cut it.
class ImageSurvey final : public OutputDev {
public:
    bool upsideDown() override { return true; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }

    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                   bool interpolate, const int* maskColors, bool inlineImg) override {
        if (maskColors || !RepeatedPlace(state, width, height, colorMap, interpolate))
            Note(state);
        OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
    }
    void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert, bool interpolate,
                       bool inlineImg) override {
        Note(state);
        OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
    }
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                         bool interpolate, Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override {
        Note(state);
        OutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr, maskWidth,
                                   maskHeight, maskInvert, maskInterpolate);
    }
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                             GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                             int maskHeight, GfxImageColorMap* maskColorMap, bool maskInterpolate) override {
        Note(state);
        OutputDev::drawSoftMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr, maskWidth,
                                       maskHeight, maskColorMap, maskInterpolate);
    }

    double LargestCells() const { return m_largest; }

private:
    /// The cells of the image's place on the device, however it is turned.
    void Note(GfxState* state) {
        const double* ctm = state->getCTM();
        if (IsFinite(ctm))
            m_largest = std::max(m_largest, (std::hypot(ctm[0], ctm[1]) + 1) * (std::hypot(ctm[2], ctm[3]) + 1));
    }

    double m_largest = 0;
};

/// The images of a document being read a row at a time, kept from one slice of a page to the next, so that a slice
/// further down goes on reading an image where the slice above stopped and does not decode the rows above it again.
class OpenImages {
public:
    explicit OpenImages(XRef& xref) : m_xref(xref) {}

    /// An image of the document read up to its row `next`.
    struct Reader {
        Object object;
        std::unique_ptr<ImageStream> rows;
        int next = 0, width = 0, components = 0, bits = 0;
    };

    /// The reader of the image object `ref` of such cells, at row `row` or above it; none where it is no image.
    Reader* At(const Ref& ref, int width, int components, int bits, int row) {
        auto found = m_readers.find(ref);
        if (found != m_readers.end() && found->second.next <= row && found->second.width == width &&
            found->second.components == components && found->second.bits == bits)
            return &found->second;
        if (found != m_readers.end())
            m_readers.erase(found);
        Object object = m_xref.fetch(ref);
        if (!object.isStream())
            return nullptr;
        Reader& reader = m_readers[ref];
        reader.object = std::move(object);
        reader.rows = std::make_unique<ImageStream>(reader.object.getStream(), width, components, bits);
        reader.rows->reset();
        reader.width = width;
        reader.components = components;
        reader.bits = bits;
        return &reader;
    }

    void Forget(const Ref& ref) { m_readers.erase(ref); }

private:
    XRef& m_xref;
    std::unordered_map<Ref, Reader> m_readers;
};

/// The renderer's own device, on white, as the format library's driver sets it up, save that an image enlarged by
/// repeating its cells is cut to the cells that can be drawn before it is enlarged.
class SliceDevice final : public SplashOutputDev {
public:
    /// For the slice whose top left cell is `column` and `row` of the page whose box is `pageBox`.
    SliceDevice(SplashColorPtr paper, const PDFRectangle& pageBox, int column, int row, OpenImages& images)
        : SplashOutputDev(splashModeRGB8, 4, false, paper),
          m_pageBox(pageBox),
          m_column(column),
          m_row(row),
          m_images(images) {}

    /// The renderer places a slice by where it finds the slice's box on the page, whose rounding may set the cells of
    /// the slice a fraction apart from the whole page's, and an image a row apart at the edge of a band. The slice is
    /// set instead an exact number of cells from the page's own place.
    void initGfxState(GfxState* state) override {
        SplashOutputDev::initGfxState(state);
        const GfxState page(state->getHDPI(), state->getVDPI(), &m_pageBox, state->getRotate(), upsideDown());
        const double *ctm = state->getCTM(), *whole = page.getCTM();
        state->setCTM(ctm[0], ctm[1], ctm[2], ctm[3], whole[4] - m_column, whole[5] - m_row);
    }

    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                   bool interpolate, const int* maskColors, bool inlineImg) override {
        const std::optional<DeviceRectangle> place =
            maskColors ? std::nullopt : RepeatedPlace(state, width, height, colorMap, interpolate);
        const std::optional<DeviceRectangle> drawn = place ? Drawable(*place) : std::nullopt;
        if (!drawn) {
            SplashOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
            return;
        }
        DrawPart(state, ref, str, {width, height}, colorMap, inlineImg, *place, *drawn);
    }

private:
    struct ImageSize {
        int width = 0, height = 0;
    };

    PDFRectangle m_pageBox;
    int m_column, m_row;
    OpenImages& m_images;

    /// The part of the image's place that the clip lets be drawn, where that is less than the whole.
    std::optional<DeviceRectangle> Drawable(const DeviceRectangle& place) {
        SplashClip* clip = getSplash()->getClip();
        const SplashBitmap* bitmap = getBitmap();
        DeviceRectangle drawn = place;
        drawn.x0 = std::max({place.x0, clip->getXMinI(), 0});
        drawn.y0 = std::max({place.y0, clip->getYMinI(), 0});
        drawn.x1 = std::min({place.x1, clip->getXMaxI() + 1, bitmap->getWidth()});
        drawn.y1 = std::min({place.y1, clip->getYMaxI() + 1, bitmap->getHeight()});
        drawn.x1 = std::max(drawn.x1, drawn.x0);
        drawn.y1 = std::max(drawn.y1, drawn.y0);
        if (drawn.Width() == place.Width() && drawn.Height() == place.Height())
            return std::nullopt;
        return drawn;
    }

    /// Gives the cells of the rows kept from `firstRow` on their colours as the renderer's device would, repeats them
    /// onto `drawn` and draws them there as the renderer draws an enlarged image; false, doing nothing, where the
    /// colours are those of a colour profile, which the device converts only after enlarging.
    template <class SourceRow>
    bool DrawConverted(const std::vector<uint8_t>& kept, int firstRow, int lastRow, GfxImageColorMap* colorMap,
                       const DeviceRectangle& drawn, const SourceRow& sourceRow) {
        const int components = colorMap->getNumPixelComps(), columns = drawn.Width();
        if (components != 1 && colorMap->getColorSpace()->getMode() == csICCBased && colorMap->getBits() != 1)
            return false;
        std::vector<uint8_t> lookup;
        if (components == 1) {
            lookup.resize(size_t{3} << colorMap->getBits());
            for (size_t i = 0; i < lookup.size() / 3; ++i) {
                auto sample = static_cast<unsigned char>(i);
                GfxRGB rgb;
                colorMap->getRGB(&sample, &rgb);
                lookup[3 * i] = colToByte(rgb.r);
                lookup[3 * i + 1] = colToByte(rgb.g);
                lookup[3 * i + 2] = colToByte(rgb.b);
            }
        }
        const size_t line = static_cast<size_t>(columns) * 3;
        std::vector<uint8_t> colours(line * static_cast<size_t>(lastRow - firstRow + 1));
        for (int y = 0; y <= lastRow - firstRow; ++y) {
            auto* samples = const_cast<uint8_t*>(kept.data()) + static_cast<size_t>(y) * columns * components;
            uint8_t* out = colours.data() + line * y;
            if (!lookup.empty()) {
                for (int c = 0; c < columns; ++c)
                    std::memcpy(out + 3 * c, lookup.data() + 3 * size_t{samples[c]}, 3);
            } else if (colorMap->useRGBLine()) {
                colorMap->getRGBLine(samples, out, columns);
            } else {
                for (int c = 0; c < columns; ++c) {
                    GfxRGB rgb;
                    colorMap->getRGB(samples + c * components, &rgb);
                    out[3 * c] = colToByte(rgb.r);
                    out[3 * c + 1] = colToByte(rgb.g);
                    out[3 * c + 2] = colToByte(rgb.b);
                }
            }
        }
        SplashBitmap part(columns, drawn.Height(), 1, splashModeRGB8, false, true, getBitmap()->getSeparationList());
        for (int r = 0; r < drawn.Height(); ++r)
            std::memcpy(part.getDataPtr() + static_cast<size_t>(part.getRowSize()) * r,
                        colours.data() + line * static_cast<size_t>(sourceRow(drawn.y0 + r) - firstRow), line);
        getSplash()->blitImage(&part, false, drawn.x0, drawn.y0);
        return true;
    }

    /// Enlarges the cells of the image that fall on `drawn` as the renderer would, and has it draw them one for one.
    void DrawPart(GfxState* state, Object* ref, Stream* str, ImageSize size, GfxImageColorMap* colorMap, bool inlineImg,
                  const DeviceRectangle& place, const DeviceRectangle& drawn) {
        const int components = colorMap->getNumPixelComps(), bits = colorMap->getBits();
        const int columns = drawn.Width(), rows = drawn.Height();
        const auto sourceRow = [&](int deviceRow) {
            const int scaled = place.flipped ? place.y1 - 1 - deviceRow : deviceRow - place.y0;
            return RepeatedCell(scaled, size.height, place.Height());
        };
        std::vector<int> sourceColumns(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c)
            sourceColumns[static_cast<size_t>(c)] = RepeatedCell(drawn.x0 + c - place.x0, size.width, place.Width());

        // The rows of the image that the part needs, each cut to its columns.
        std::vector<uint8_t> kept;
        int firstRow = 0, lastRow = -1;
        if (rows > 0 && columns > 0) {
            firstRow = std::min(sourceRow(drawn.y0), sourceRow(drawn.y1 - 1));
            lastRow = std::max(sourceRow(drawn.y0), sourceRow(drawn.y1 - 1));
            kept.resize(static_cast<size_t>(lastRow - firstRow + 1) * columns * components);
        }
        const auto keep = [&](int y, const uint8_t* line) {
            uint8_t* out = kept.data() + static_cast<size_t>(y - firstRow) * columns * components;
            for (int c = 0; c < columns; ++c)
                std::memcpy(out + c * components, line + sourceColumns[static_cast<size_t>(c)] * components,
                            static_cast<size_t>(components));
        };
        // An image object is read on from the slice above; an image within the page's content, from its start, and
        // to its end, where the content goes on.
        OpenImages::Reader* reader = !inlineImg && ref && ref->isRef() && !kept.empty()
                                         ? m_images.At(ref->getRef(), size.width, components, bits, firstRow)
                                         : nullptr;
        if (reader) {
            for (; reader->next <= lastRow; ++reader->next) {
                if (reader->next < firstRow) {
                    reader->rows->skipLine();
                    continue;
                }
                const uint8_t* line = reader->rows->getLine();
                if (!line) {
                    m_images.Forget(ref->getRef());
                    break;
                }
                keep(reader->next, line);
            }
        } else {
            ImageStream image(str, size.width, components, bits);
            image.reset();
            const int readTo = inlineImg ? size.height : lastRow + 1;
            for (int y = 0; y < readTo; ++y) {
                if (y < firstRow || y > lastRow) {
                    image.skipLine();
                    continue;
                }
                const uint8_t* line = image.getLine();
                if (!line)
                    break;
                keep(y, line);
            }
            str->close();
        }
        if (kept.empty())
            return;
        if (DrawConverted(kept, firstRow, lastRow, colorMap, drawn, sourceRow))
            return;

        const size_t rowBytes = (static_cast<size_t>(columns) * components * bits + 7) / 8;
        std::vector<uint8_t> part(rowBytes * rows);
        for (int r = 0; r < rows; ++r)
            PackRow(kept.data() + static_cast<size_t>(sourceRow(drawn.y0 + r) - firstRow) * columns * components,
                    static_cast<size_t>(columns) * components, bits, part.data() + rowBytes * r);
        kept = {};

        // A matrix that the renderer maps onto exactly the part's cells, one for one, upright.
        MemStream partStream(reinterpret_cast<const char*>(part.data()), 0, static_cast<Goffset>(part.size()),
                             Object(objNull));
        const std::array<double, 6> saved = [&] {
            const double* ctm = state->getCTM();
            return std::array<double, 6>{ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]};
        }();
        const double across = columns - 0.5, down = rows - 0.5;
        state->setCTM(across, 0, 0, -down, drawn.x0, drawn.y0 + down);
        SplashOutputDev::drawImage(state, ref, &partStream, columns, rows, colorMap, false, nullptr, false);
        state->setCTM(saved[0], saved[1], saved[2], saved[3], saved[4], saved[5]);
    }
};

/// Turns every group of optional content on while it lasts, and back as it was after.
class AllContentShown {
public:
    explicit AllContentShown(PDFDoc& document) {
        if (OCGs* groups = document.getOptContentConfig()) {
            for (const auto& [ref, group] : groups->getOCGs()) {
                m_states.emplace_back(group.get(), group->getState());
                group->setState(OptionalContentGroup::On);
            }
        }
    }
    ~AllContentShown() {
        for (const auto& [group, state] : m_states)
            group->setState(state);
    }
    AllContentShown(const AllContentShown&) = delete;
    AllContentShown& operator=(const AllContentShown&) = delete;

private:
    std::vector<std::pair<OptionalContentGroup*, OptionalContentGroup::State>> m_states;
};

}  // namespace

struct PdfPageSlices::Document {
    std::unique_ptr<GooFile> file;
    std::unique_ptr<PDFDoc> pdf;
    std::optional<OpenImages> images;
    int page = 1;
    double dpi = 72;
};

PdfPageSlices::PdfPageSlices(const String& pdf, int page, double dpi, const String& password)
    : m_document(std::make_unique<Document>()) {
    EnsureGlobalParams();
    std::optional<GooString> userPassword;
    if (!password.empty())
        userPassword.emplace(password.c_str());
    m_document->file = GooFile::open(pdf);
    if (!m_document->file)
        throw Error(Format("{} cannot be opened to be rendered.", pdf));
    const GooFile& file = *m_document->file;
    m_document->pdf = std::make_unique<PDFDoc>(new BlockFileStream(file, 0, false, file.size(), Object(objNull)),
                                               std::nullopt, userPassword);
    if (!m_document->pdf->isOk())
        throw Error(Format("{} cannot be opened to be rendered (error {}).", pdf, m_document->pdf->getErrorCode()));
    if (page < 1 || page > m_document->pdf->getNumPages())
        throw Error(Format("{} has no page {}.", pdf, page));
    m_document->page = page;
    m_document->dpi = dpi;
    m_document->images.emplace(*m_document->pdf->getXRef());
}

PdfPageSlices::~PdfPageSlices() = default;

double PdfPageSlices::LargestEnlargement() const {
    ImageSurvey survey;
    const AllContentShown shown(*m_document->pdf);
    m_document->pdf->displayPageSlice(&survey, m_document->page, m_document->dpi, m_document->dpi, 0, true, false,
                                      false, -1, -1, -1, -1);
    return survey.LargestCells();
}

void PdfPageSlices::Render(int column, int row, int columns, int rows, uint8_t* cells) const {
    SplashColor white{255, 255, 255};
    SliceDevice device(white, *m_document->pdf->getPage(m_document->page)->getMediaBox(), column, row,
                       *m_document->images);
    device.startDoc(m_document->pdf.get());
    {
        const AllContentShown shown(*m_document->pdf);
        m_document->pdf->displayPageSlice(&device, m_document->page, m_document->dpi, m_document->dpi, 0, true, false,
                                          false, column, row, columns, rows);
    }
    const SplashBitmap* bitmap = device.getBitmap();
    if (bitmap->getWidth() != columns || bitmap->getHeight() != rows)
        throw Error(Format("Page {} was rendered {} by {} cells where {} by {} were asked for.", m_document->page,
                           bitmap->getWidth(), bitmap->getHeight(), columns, rows));
    const size_t line = static_cast<size_t>(columns) * 3;
    const uint8_t* source = const_cast<SplashBitmap*>(bitmap)->getDataPtr();
    for (int r = 0; r < rows; ++r)
        std::memcpy(cells + line * r, source + static_cast<size_t>(bitmap->getRowSize()) * r, line);
}

}  // namespace kessaline
