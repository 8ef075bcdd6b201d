/*
 * Checks that a file looks like a PDF and forwards the rest to a reader library loaded on first
 * use. TryOpen answers NotPdf without loading it, while the constructor goes straight to the
 * reader and keeps the document it returns.
 */
#include "host/pdf/pdf_file.h"

#include <fstream>

#include "host/pdf/pdf_reader.h"
#include "platform/module_path.h"

namespace kessaline::pdf {
namespace {

// Up to 1024 bytes are searched, so the marker may follow other bytes. A file that cannot be
// opened gives a count of 0 and so false.
bool BeginsAsPdf(const String& path) {
    std::ifstream in(path, std::ios::binary);
    char head[1024] = {};
    in.read(head, sizeof head);
    return StringView(head, static_cast<size_t>(in.gcount())).find("%PDF-") != StringView::npos;
}

PdfReader& Reader() {
    static PdfReader& reader = *reinterpret_cast<decltype(&KessalinePdfReader)>(
        LoadModuleEntry("libkessaline_pdf_reader.so", "KessalinePdfReader", "PDF"))();
    return reader;
}

}  // namespace

// None means absent or present but unreadable; `presenceMask` tells the two apart.
std::optional<double> GeoPDFProjection::Value(Bit bit) const {
    for (const auto& [entry, value] : values)
        if (entry == bit)
            return value;
    return std::nullopt;
}

OpenStatus PdfFile::TryOpen(const String& path, const String& first, const String& second) {
    return BeginsAsPdf(path) ? Reader().TryOpen(path, first, second) : OpenStatus::NotPdf;
}

PdfFile::PdfFile(const String& path, const String& password) : m_document(Reader().Open(path, password)) {}

// Defaulted here because destroying the `unique_ptr` needs the complete PdfDocument.
PdfFile::~PdfFile() = default;

std::optional<String> PdfFile::PageDamage(int page) const {
    return m_document->PageDamage(page);
}

int PdfFile::PageCount() const {
    return m_document->PageCount();
}

std::array<PdfRectangle, 3> PdfFile::Boxes(int page) const {
    return m_document->Boxes(page);
}

bool PdfFile::UsesOgcEncoding() const {
    return m_document->UsesOgcEncoding();
}

std::vector<ViewportSource> PdfFile::Viewports(int page) const {
    return m_document->Viewports(page);
}

std::vector<GeoPDFMapSource> PdfFile::GeoPdfMaps(int page) const {
    return m_document->GeoPdfMaps(page);
}

}  // namespace kessaline::pdf
