/*
 * Measures a PDF page or renders it; only rendering takes a `poll` callback.
 */
#pragma once

#include "host/data/gdal_formats.h"

namespace kessaline {

PdfPageSize MeasurePdfPage(const PdfRendering& rendering);
void RenderPdfPage(const PdfRendering& rendering, const std::function<void()>& poll);

}  // namespace kessaline
