#pragma once

#include "host/pdf/pdf_file.h"

namespace kessaline::pdf {

/// One PDF as the library reads it: what `PdfFile` gives.
class PdfDocument {
public:
    virtual ~PdfDocument() = default;
    virtual int PageCount() const = 0;
    virtual std::array<PdfRectangle, 3> Boxes(int page) const = 0;
    virtual bool UsesOgcEncoding() const = 0;
    virtual std::vector<ViewportSource> Viewports(int page) const = 0;
    virtual std::vector<GeoPDFMapSource> GeoPdfMaps(int page) const = 0;
    virtual std::optional<String> PageDamage(int page) const = 0;
};

/// All that we ask of QPDF. It is implemented in qpdf/, which is built as a library of its own and loaded when the
/// first PDF is read, so that runs that read none do not load it.
class PdfReader {
public:
    /// Of a file that begins as a PDF.
    virtual OpenStatus TryOpen(const String& path, const String& first, const String& second) = 0;
    virtual std::unique_ptr<PdfDocument> Open(const String& path, const String& password) = 0;

protected:
    ~PdfReader() = default;
};

}  // namespace kessaline::pdf

/// The one entry point of that library.
extern "C" kessaline::pdf::PdfReader* KessalinePdfReader();
