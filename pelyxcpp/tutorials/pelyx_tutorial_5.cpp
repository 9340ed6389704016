// Tutorial 5: two small datasets placed side by side as the tiles of a mosaic.
#include <string.h>

#include "pelyx.h"
#include "pelyx_tutorial_support.h"
#include "pelyx_tutorials.h"
#include "pelyxcpp/database/pelyx_mosaic.h"

namespace PelyxCpp {

namespace {

PelyxBox Box2D(int x2, int y2) {
  PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  box.p2[0] = x2;
  box.p2[1] = y2;
  return box;
}

// Creates the 4 x 4 tile dataset at path and writes its 16 bytes.
void WriteTile(const char* path, const char* filename_template, const unsigned char* bytes) {
  PelyxCreate(path, "myfield 1*uint8", "P0101", 2, 256, filename_template, Box2D(3, 3), 0, 0,
              nullptr);
  PelyxFile* vf = PelyxOpen(path);
  PelyxAssert(vf);
  PelyxAccess* access = PelyxCreateAccess(vf);
  PelyxField* field = &vf->fields[0];
  {
    ScopedQuery write(vf, PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, Box2D(3, 3)));
    PelyxAssert(write->totsamples==16);
    MemoryBlock buffer;
    PelyxZeroBuffer(buffer, PelyxGetByteSize(field->dtype, field->ndtype, write->totsamples));
    memcpy(buffer.data, bytes, 16);
    PelyxWrite(vf, access, write.get(),
               PelyxCreateData(field, buffer.size, buffer.data, 0, nullptr, 0));
    PelyxAssert(write->status==PELYX_QUERY_FINISHED);
  }
  PelyxDestroyAccess(access);
  PelyxDestroy(vf);
}

void RemoveDataset(const char* path) {
  if (PelyxFile* vf = PelyxOpen(path)) {
    PelyxRemoveAllFiles(vf, vf->maxh);
    PelyxDestroy(vf);
  }
}

}  // namespace

void Tutorial_5() {
  // The interleaved halves of the ramp 0 .. 31 over an 8 x 4 grid.
  static const unsigned char left_data[16] = {0,  1,  2,  3,  8,  9,  10, 11,
                                              16, 17, 18, 19, 24, 25, 26, 27};
  static const unsigned char right_data[16] = {4,  5,  6,  7,  12, 13, 14, 15,
                                               20, 21, 22, 23, 28, 29, 30, 31};
  unsigned char mosaic_data[32];
  for (int i = 0; i < 32; i++) mosaic_data[i] = (unsigned char)i;

  WriteTile("temp/left.idx", "temp/left/%01x.bin", left_data);
  WriteTile("temp/right.idx", "temp/right/%01x.bin", right_data);

  // "P010101" adds one level on x and one on y in front of the tiles' pattern: 2 x 2 tile
  // places, of which the box covers the lower two.
  PelyxCreate("temp/mosaic.idx", "myfield 1*uint8", "P010101", 2, 256, "temp/mosaic/%01x.bin",
              Box2D(7, 3), 0, 0, nullptr);
  PelyxFile* VF = PelyxOpen("temp/mosaic.idx");
  PelyxAssert(VF);
  const char* bitmask_pattern = "P0101";  // the tiles' pattern
  const PelyxPoint POS_LEFT = PelyxCreatePoint(0);
  PelyxPoint POS_RIGHT = PelyxCreatePoint(0);
  POS_RIGHT[0] = 1;
  PelyxAssert(PelyxMosaic(VF,"temp/left.idx" ,strlen(bitmask_pattern)-1,POS_LEFT,PELYX_MOSAIC_MOVE_FILES));
  PelyxAssert(PelyxMosaic(VF,"temp/right.idx",strlen(bitmask_pattern)-1,POS_RIGHT,PELYX_MOSAIC_MOVE_FILES));

  PelyxAccess* access = PelyxCreateAccess(VF);
  PelyxField* field = &VF->fields[0];
  {
    ScopedQuery READ(VF, PelyxCreateQuery(VF, VF->maxh, 0, VF->maxh, Box2D(7, 3)));
    PelyxAssert(READ->totsamples==32);
    MemoryBlock READ_BUFFER;
    PelyxZeroBuffer(READ_BUFFER, PelyxGetByteSize(field->dtype, field->ndtype, READ->totsamples));
    PelyxRead(VF, access, READ.get(),
              PelyxCreateData(field, READ_BUFFER.size, READ_BUFFER.data, 0, nullptr, 0));
    PelyxAssert(READ->status==PELYX_QUERY_FINISHED);
    PelyxAssert(!memcmp(READ_BUFFER.getData(),mosaic_data,sizeof(mosaic_data)));
  }
  PelyxDestroyAccess(access);

  RemoveDataset("temp/left.idx");
  RemoveDataset("temp/right.idx");
  PelyxRemoveAllFiles(VF, VF->maxh);
  PelyxDestroy(VF);
}

}  // namespace PelyxCpp
