// Dataset mosaic: the fit checks, the coarse copy through queries and the placement of the
// finer block files.
#include "pelyx_mosaic.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

namespace {

namespace fs = std::filesystem;

const char* const kTag = "MOSAIC";

bool Refuse(const char* srcIdx, const char* reason) {
  PelyxCppLog(kTag, "ERROR", "cannot place %s: %s", srcIdx, reason);
  return false;
}

// Why src cannot be the tile at position tile of dst, or null when it can.
const char* Misfit(PelyxFile* dst, PelyxFile* src, int level, PelyxPoint tile) {
  const int h = (int)strlen(dst->bitmask_pattern) - (int)strlen(src->bitmask_pattern);
  if (h < 1 || strcmp(src->bitmask_pattern + 1, dst->bitmask_pattern + h + 1))
    return "the bit patterns do not match";
  if (src->bitsperblock != dst->bitsperblock || src->samplesperblock != dst->samplesperblock ||
      src->blocksperfile != dst->blocksperfile)
    return "the block sizes do not match";
  // Files move whole: their headers must have the same layout.
  if (src->version != dst->version || src->nfields != dst->nfields)
    return "the block files differ in version or field count";
  if (!strchr(src->filename_template, '%') || !strchr(dst->filename_template, '%'))
    return "a file-name template has no %";
  for (int i = 0; i < src->nfields; i++) {
    if (src->fields[i].ndtype != dst->fields[i].ndtype ||
        src->fields[i].dtype != dst->fields[i].dtype)
      return "the fields do not match";
  }
  // With an interleave a file does not hold consecutive blocks.
  if (src->interleave > 1 || dst->interleave > 1) return "an interleave is above 1";
  if (level < src->maxh) return "the level is below the source's maxh";
  for (int axis = 0; axis < 5; axis++) {
    int levels = 0;
    for (int k = 1; k <= h; k++) levels += dst->bitmask[k] == axis;
    if (tile[axis] < 0 || (levels < 31 && tile[axis] >= (1 << levels)))
      return "the tile position lies outside the lattice";
  }
  return nullptr;
}

// Grows block to size bytes, all zero; false when the memory is refused.
bool Zeroed(MemoryBlock& block, int64_t size) {
  if (size > INT32_MAX || !block.resize((int)size, __FILE__, __LINE__)) return false;
  if (size) memset(block.data, 0, (size_t)size);
  return true;
}

// Everything one placement holds besides the source descriptor; released in every case.
struct Placement {
  PelyxFile* dst;
  PelyxFile* src;
  PelyxAccess* src_access = nullptr;
  PelyxAccess* dst_access = nullptr;
  PelyxQuery* src_query = nullptr;
  PelyxQuery* dst_query = nullptr;
  MemoryBlock samples;
  MemoryBlock bits;

  Placement(PelyxFile* dst, PelyxFile* src) : dst(dst), src(src) {}
  ~Placement() {
    PelyxDestroyQuery(src, src_query);
    PelyxDestroyQuery(dst, dst_query);
    PelyxDestroyAccess(src_access);
    PelyxDestroyAccess(dst_access);
  }
};

void Restart(PelyxQuery* query) {
  query->currenth = query->fromh - 1;
  query->status = PELYX_QUERY_CREATED;
}

// Copies every field's samples of the read query into the write query's places.
bool CopyFields(Placement& p) {
  const float time = (float)p.dst->time_from;
  const int n = p.src_query->totsamples;
  for (int i = 0; i < p.src->nfields; i++) {
    PelyxField* from = &p.src->fields[i];
    PelyxField* to = &p.dst->fields[i];
    const int64_t bytes = PelyxGetByteSize(from->dtype, from->ndtype, n);
    const int64_t bitbytes = from->bitfield ? PelyxGetByteSize(1, 1, n) : 0;
    if (!Zeroed(p.samples, bytes) || !Zeroed(p.bits, bitbytes)) return false;
    unsigned char* bits = bitbytes ? p.bits.data : nullptr;
    Restart(p.src_query);
    Restart(p.dst_query);
    PelyxRead(p.src, p.src_access, p.src_query,
              PelyxCreateData(from, (int)bytes, p.samples.data, (int)bitbytes, bits, time));
    if (p.src_query->status != PELYX_QUERY_FINISHED) return false;
    PelyxWrite(p.dst, p.dst_access, p.dst_query,
               PelyxCreateData(to, (int)bytes, p.samples.data, (int)bitbytes, bits, time));
    if (p.dst_query->status != PELYX_QUERY_FINISHED) return false;
  }
  return true;
}

// Moves, copies or links from to to, whose directory exists and which does not exist.
void Transfer(const char* from, const char* to, int mode, std::error_code& error) {
  if (mode == PELYX_MOSAIC_COPY_FILES) {
    fs::copy_file(from, to, error);
  } else if (mode == PELYX_MOSAIC_LINK_FILES) {
    // A relative target would resolve against the link's directory.
    const fs::path target = fs::absolute(from, error);
    if (!error) fs::create_symlink(target, to, error);
  } else {
    fs::rename(from, to, error);
  }
}

// Puts the file from at the path to by mode, replacing what is there; a missing source is
// logged and counts as done.
bool PlaceFile(const char* from, const char* to, int mode) {
  const char* verb = mode == PELYX_MOSAIC_COPY_FILES   ? "copy"
                     : mode == PELYX_MOSAIC_LINK_FILES ? "link"
                                                       : "move";
  const String text = String::format("%s %s to %s", verb, from, to);
  if (!PelyxFileExist(from)) {
    PelyxCppLog(kTag, "ERROR", "%s failed", text.c_str());
    return true;
  }
  std::error_code error;
  const bool present = fs::exists(fs::symlink_status(to, error));
  char dir[1024], name[1024];
  bool ok = (!present || fs::remove(to, error)) && PelyxSplitFilename(to, dir, name) &&
            (!dir[0] || PelyxMakeDir(dir));
  if (ok) {
    error.clear();
    Transfer(from, to, mode, error);
    ok = !error;
  }
  if (ok)
    PelyxCppLog(kTag, "INFO", "%s", text.c_str());
  else
    PelyxCppLog(kTag, "ERROR", "%s failed", text.c_str());
  return ok;
}

// Places the block files of source levels first + 1 to level; false when one of them failed.
bool PlaceFiles(PelyxFile* dst, PelyxFile* src, int level, int h, PelyxAddress u, int first,
                int mode) {
  bool ok = true;
  const int bpb = src->bitsperblock;
  const PelyxAddress perfile = (PelyxAddress)src->blocksperfile;
  for (int c = first + 1; c <= level; c++) {
    PelyxAddress b =
        PelyxHZAddress(src->bitmask, level, PelyxZStart(src->bitmask, level, c)) >> bpb;
    const PelyxAddress z = u | PelyxZStart(dst->bitmask, level + h, c + h);
    PelyxAddress b2 = PelyxHZAddress(dst->bitmask, level + h, z) >> bpb;
    const PelyxAddress files = b / perfile;
    for (PelyxAddress f = 0; f < files; f++, b += perfile, b2 += perfile) {
      char from[1024], to[1024];
      if (!PelyxGetFilename(src, b, from, nullptr) || !PelyxGetFilename(dst, b2, to, nullptr)) {
        PelyxCppLog(kTag, "ERROR", "no file name for block %llu", (unsigned long long)b);
        ok = false;
        continue;
      }
      ok = PlaceFile(from, to, mode) && ok;
    }
  }
  return ok;
}

bool Place(PelyxFile* dst, PelyxFile* src, const char* srcIdx, int level, PelyxPoint tile,
           int mode) {
  const int h = (int)strlen(dst->bitmask_pattern) - (int)strlen(src->bitmask_pattern);
  const PelyxAddress u = PelyxInterleave(dst->bitmask, h, tile) << level;
  const PelyxBox src_box = PelyxGetWorldBox(src, level);
  PelyxBox tile_box;
  tile_box.p1 = PelyxDeinterleave(dst->bitmask, level + h,
                                  u | PelyxInterleave(src->bitmask, level, src_box.p1));
  tile_box.p2 = PelyxDeinterleave(dst->bitmask, level + h,
                                  u | PelyxInterleave(src->bitmask, level, src_box.p2));
  if (!PelyxBoxContainsBox(PelyxGetWorldBox(dst, level + h), tile_box))
    return Refuse(srcIdx, "the tile lies outside the destination's box");

  Placement p(dst, src);
  p.src_access = PelyxCreateAccess(src);
  p.dst_access = PelyxCreateAccess(dst);
  if (!p.src_access || !p.dst_access) return Refuse(srcIdx, "no block store");

  // The last level that lies wholly in the source's first block file.
  const int coarse = std::min(level, src->bitsperblock + PelyxGetLog2(src->blocksperfile));
  p.src_query = PelyxCreateQuery(src, level, 0, coarse, src_box);
  p.dst_query = PelyxCreateQuery(dst, level + h, 0, coarse + h, tile_box);
  if (!p.src_query || !p.dst_query ||
      !PelyxPointEquals(p.src_query->nsamples, p.dst_query->nsamples))
    return Refuse(srcIdx, "the coarse levels give no matching queries");
  if (!CopyFields(p)) return Refuse(srcIdx, "the copy of the coarse levels failed");
  return PlaceFiles(dst, src, level, h, u, coarse, mode);
}

}  // namespace

bool PelyxMosaic(PelyxFile* dst, const char* srcIdx, int level, PelyxPoint tile, int mode) {
  PelyxFile* vf = PelyxOpen(srcIdx);
  if (!vf) return false;
  PelyxAssert(PelyxIsPowerOf2(vf->blocksperfile));
  const char* misfit = Misfit(dst, vf, level, tile);
  const bool ok = misfit ? Refuse(srcIdx, misfit) : Place(dst, vf, srcIdx, level, tile, mode);
  PelyxDestroy(vf);
  return ok;
}

}  // namespace PelyxCpp
