// Tutorial 2: open Tutorial 1's dataset and read every slice back.
#include <stdint.h>
#include <string.h>

#include "pelyx.h"
#include "pelyx_tutorial_support.h"
#include "pelyx_tutorials.h"

namespace PelyxCpp {

// Needs Tutorial 1 to have run, since it opens the dataset left on disk there. The sample type and
// box are checked first, then each z slice is read at full resolution into one reused buffer. Its
// samples are compared with a counter that spans the slices.
void Tutorial_2() {
  const char* path = "temp/tutorial_1.idx";
  PelyxFile* vf = PelyxOpen(path);
  PelyxCheckText(vf, "Error: PelyxOpen(%s) failed", path);
  const PelyxBox box = PelyxGetWorldBox(vf, vf->maxh);
  PelyxField* field = &vf->fields[0];
  // The loop below relies on this layout: 256 samples per slice, each read as one uint32_t.
  bool expected = !strcmp(field->dtype_name, "uint32") && field->ndtype == 1;
  for (int a = 0; a < 3; a++) expected = expected && box.p1[a] == 0 && box.p2[a] == 15;
  PelyxCheckText(expected, "Error: data from tutorial 1 is wrong");

  PelyxAccess* access = PelyxCreateAccess(vf);
  MemoryBlock buffer;
  // Not reset between slices: z = 3 must hold 768 to 1023, and the last sample read must be 4095.
  uint32_t cont = 0;
  for (int z = 0; z < 16; z++) {
    PelyxBox slice = box;
    slice.p1[2] = slice.p2[2] = z;
    ScopedQuery query(vf, PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, slice));
    PelyxCheckText(query && query->totsamples == 256, "Error: cannot create read query");
    PelyxZeroBuffer(buffer, PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples));
    PelyxRead(vf, access, query.get(),
              PelyxCreateData(field, buffer.size, buffer.data, 0, nullptr, (float)vf->time_from));
    PelyxCheckText(query->status == PELYX_QUERY_FINISHED, "Error: failed to read data");
    const uint32_t* Src = (const uint32_t*)buffer.data;
    for (int I = 0; I < 256; I++) {
      PelyxAssert(Src[I]==cont);
      cont++;
    }
  }
  PelyxDestroyAccess(access);
  PelyxDestroy(vf);
}

}  // namespace PelyxCpp
