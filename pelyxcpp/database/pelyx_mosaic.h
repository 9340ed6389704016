// Dataset mosaic: places a dataset as one tile of a larger one whose bit pattern is the tile's
// with extra levels in front.
#ifndef PELYXCPP_MOSAIC_H
#define PELYXCPP_MOSAIC_H

#include "pelyx.h"

// How the tile's finer block files reach the destination; any other mode moves them.
#define PELYX_MOSAIC_MOVE_FILES 1
#define PELYX_MOSAIC_COPY_FILES 2
#define PELYX_MOSAIC_LINK_FILES 3  // absolute symbolic links to the source's files

namespace PelyxCpp {

// Places the dataset of the header srcIdx as the tile at position tile of dst. level is the
// source's maxh; tile counts tiles of the source's extent, on each axis from 0 to 2^k - 1, k being
// the number of extra leading pattern digits of dst that name that axis.
// The coarse levels that share the source's first block file are copied through queries; the
// block files of every finer level are moved, copied or linked to their names in dst (no time
// prefix), replacing files of those names. A missing source file is logged and skipped.
// False, with nothing placed, when the source cannot be opened or does not fit: dst's pattern
// is not the source's with at least one digit in front, bits per block, samples per block,
// blocks per file, file version or field count differ, a template lacks "%", a field differs
// in type or components, an interleave is above 1, level is below the source's maxh, the tile
// lies outside the lattice or its box outside dst's box. False also when the coarse copy fails
// (fields placed before stay placed), and when a file could not be placed (the others still
// are). Logs under "MOSAIC".
bool PelyxMosaic(PelyxFile* dst, const char* srcIdx, int level, PelyxPoint tile, int mode);

}  // namespace PelyxCpp

#endif
