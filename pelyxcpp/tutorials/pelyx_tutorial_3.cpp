// Tutorial 3: read a coarse slice first, then only the finer levels into a merged query.
#include <stdint.h>
#include <string.h>

#include "pelyx.h"
#include "pelyx_tutorial_support.h"
#include "pelyx_tutorials.h"

namespace PelyxCpp {

// Reads the z = 0 slice's levels 0 to 8, merges them into a full query and reads the rest.
static void ReadRefined(PelyxFile* vf, PelyxAccess* access) {
  const PelyxBox box = PelyxGetWorldBox(vf, vf->maxh);
  PelyxField* field = &vf->fields[0];
  const float time = (float)vf->time_from;

  PelyxBox slice = box;
  slice.p1[2] = slice.p2[2] = 0;
  ScopedQuery coarse(vf, PelyxCreateQuery(vf, 12, 0, 8, slice));
  PelyxAssert(coarse);
  MemoryBlock coarse_buffer;
  PelyxZeroBuffer(coarse_buffer, PelyxGetByteSize(field->dtype, field->ndtype, coarse->totsamples));
  const PelyxData coarse_data =
      PelyxCreateData(field, coarse_buffer.size, coarse_buffer.data, 0, nullptr, time);
  PelyxRead(vf, access, coarse.get(), coarse_data);
  PelyxCheckText(coarse->status == PELYX_QUERY_FINISHED, "Error: reading data");

  ScopedQuery fine(vf, PelyxCreateQuery(vf, 12, 0, 12, slice));
  PelyxAssert(fine);
  MemoryBlock fine_buffer;
  PelyxZeroBuffer(fine_buffer, PelyxGetByteSize(field->dtype, field->ndtype, fine->totsamples));
  const PelyxData fine_data =
      PelyxCreateData(field, fine_buffer.size, fine_buffer.data, 0, nullptr, time);
  PelyxCheckText(
      PelyxMergeLevels(PELYX_MERGE_INSERT, fine.get(), coarse.get(), fine_data, coarse_data),
      "Error merging data");
  // The merge has put fine at coarse's last level: only levels 9 to 12 are read.
  PelyxRead(vf, access, fine.get(), fine_data);
  PelyxCheckText(fine->status == PELYX_QUERY_FINISHED, "Error: reading data");

  const uint32_t* slice_data = (const uint32_t*)fine_buffer.data;
  uint32_t cont = 0;
  for (int I = 0; I < 256; I++) {
    PelyxAssert(slice_data[I]==cont);
    cont++;
  }
}

void Tutorial_3() {
  const char* path = "temp/tutorial_1.idx";
  PelyxFile* vf = PelyxOpen(path);
  PelyxCheckText(vf, "Error: PelyxOpen(%s) failed", path);
  PelyxCheckText(!strcmp(vf->bitmask_pattern, "P012012012012"),
                 "Error: invalid bitmask_pattern %s from tutorial_1", vf->bitmask_pattern);
  PelyxAccess* access = PelyxCreateAccess(vf);
  PelyxCheckText(vf->maxh == 12, "Error: invalid bitmask_pattern %s from tutorial_1",
                 vf->bitmask_pattern);
  ReadRefined(vf, access);
  PelyxDestroyAccess(access);
  PelyxDestroy(vf);
}

}  // namespace PelyxCpp
