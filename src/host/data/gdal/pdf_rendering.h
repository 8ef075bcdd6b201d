#pragma once

#include "host/data/gdal_formats.h"

namespace kessaline {

void RenderPdfPage(const PdfRendering& rendering, const std::function<void()>& poll);

}  // namespace kessaline
