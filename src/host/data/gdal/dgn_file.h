/*
 * Reads DGN V7 designs whole and writes them after a copied seed's elements, at once or through a
 * sink.
 */
#pragma once

#include "host/data/cad/dgn_design.h"

namespace kessaline::cad {

std::filesystem::path DgnSeedFile(bool threeD);
DgnDesign ReadDgnWithLibrary(const std::filesystem::path& path);
void WriteDgnWithLibrary(const DgnDesign& design, const std::filesystem::path& seed, const std::filesystem::path& path);
// The sink must be closed: its Close writes the elements still buffered and the end-of-design
// word.
std::unique_ptr<DgnElementSink> CreateDgnWithLibrary(const DgnDesign& design, const std::filesystem::path& seed,
                                                     const std::filesystem::path& path);

}  // namespace kessaline::cad
