// Tutorial 1: create a dataset and write it slice by slice.
#include <stdint.h>

#include "pelyx.h"
#include "pelyx_tutorial_support.h"
#include "pelyx_tutorials.h"

namespace PelyxCpp {

// Creates a 16 x 16 x 16 uint32 dataset and writes it one full-resolution z slice at a time. The
// values run on from 0 to 4095 across the slices. The dataset stays on disk, since Tutorials 2 and
// 3 open the same path and check these values.
void Tutorial_1() {
  const char* path = "temp/tutorial_1.idx";
  PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  box.p2[0] = box.p2[1] = box.p2[2] = 15;
  const int created =
      PelyxCreate(path, "myfield 1*uint32 compressed", nullptr, 0, 0, nullptr, box, 0, 0, nullptr);
  PelyxCheckText(created, "Error: cannot create PelyxFile");
  PelyxFile* vf = PelyxOpen(path);
  PelyxCheckText(vf, "Error: cannot create PelyxFile");
  PelyxAccess* access = PelyxCreateAccess(vf);
  PelyxField* field = &vf->fields[0];

  MemoryBlock buffer;
  for (int z = 0; z < 16; z++) {
    PelyxBox slice = box;
    // Box corners are inclusive, so equal z bounds select one slice of 16 x 16 = 256 samples.
    slice.p1[2] = slice.p2[2] = z;
    ScopedQuery query(vf, PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, slice));
    PelyxCheckText(query && query->totsamples == 256, "Error: cannot create write query");
    PelyxZeroBuffer(buffer, PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples));
    uint32_t* samples = (uint32_t*)buffer.data;
    // Slice z = 2 holds 512 to 767, following on from 511 at the end of slice 1.
    for (int i = 0; i < 256; i++) samples[i] = 256 * z + i;
    PelyxWrite(vf, access, query.get(),
               PelyxCreateData(field, buffer.size, buffer.data, 0, nullptr, (float)vf->time_from));
    PelyxCheckText(query->status == PELYX_QUERY_FINISHED, "Error: write data failed");
  }
  PelyxDestroyAccess(access);
  PelyxDestroy(vf);
}

}  // namespace PelyxCpp
