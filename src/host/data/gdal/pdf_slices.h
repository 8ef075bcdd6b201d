#pragma once

#include <cstdint>
#include <memory>

#include "platform/string.h"

namespace kessaline {

/// Renders rectangles of one page of a PDF in true colour on white, each cell as the whole page rendered at once
/// would have it. An image that the renderer enlarges by repeating its cells is drawn only where it meets the
/// rectangle, so that rendering a band of rows takes memory for the band, not for the images of the whole page.
/// Optional content is drawn whatever its state, as the format library's own driver draws it.
class PdfPageSlices {
public:
    /// Throws where the document cannot be opened or has no such page.
    PdfPageSlices(const String& pdf, int page, double dpi, const String& password);
    ~PdfPageSlices();
    PdfPageSlices(const PdfPageSlices&) = delete;
    PdfPageSlices& operator=(const PdfPageSlices&) = delete;

    /// The most cells that the renderer enlarges one image of the page to as a whole, in place of only where it
    /// meets a rectangle: images turned, shrunk, interpolated or masked.
    double LargestEnlargement() const;

    /// The cells from `column` and `row` of the page, from its top left, into `cells`: red, green and blue of each,
    /// `columns` cells a row.
    void Render(int column, int row, int columns, int rows, uint8_t* cells) const;

private:
    struct Document;
    std::unique_ptr<Document> m_document;
};

}  // namespace kessaline
