// Tutorial 4: a dataset that grows beyond its declared box through the repeated group of its bit
// pattern, written at two resolutions and read back with the replicating merge.
#include <string.h>

#include "pelyx.h"
#include "pelyx_tutorial_support.h"
#include "pelyx_tutorials.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

namespace {

PelyxBox Box2D(int x1, int y1, int x2, int y2) {
  PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  box.p1[0] = x1;
  box.p1[1] = y1;
  box.p2[0] = x2;
  box.p2[1] = y2;
  return box;
}

// Samples and validity bits of one query, zeroed to its size.
struct Buffers {
  MemoryBlock samples;
  MemoryBlock bits;

  PelyxData Fit(PelyxField* field, const PelyxQuery* query, float time) {
    PelyxZeroBuffer(samples, PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples));
    PelyxZeroBuffer(bits, PelyxGetByteSize(1, 1, query->totsamples));
    return PelyxCreateData(field, samples.size, samples.data, bits.size, bits.data, time);
  }
};

// Writes the bytes first, first + 1, .. over box at level maxh, every sample valid.
void WriteRamp(PelyxFile* vf, PelyxAccess* access, int maxh, PelyxBox box, int samples, int first,
               const char* query_failed, const char* write_failed) {
  PelyxField* field = &vf->fields[0];
  ScopedQuery query(vf, PelyxCreateQuery(vf, maxh, 0, maxh, box));
  PelyxCheckText(query && query->totsamples == samples, "%s", query_failed);
  Buffers buffers;
  const PelyxData data = buffers.Fit(field, query.get(), (float)vf->time_from);
  for (int i = 0; i < samples; i++) buffers.samples.data[i] = (unsigned char)(first + i);
  memset(buffers.bits.data, 0xFF, buffers.bits.size);
  PelyxWrite(vf, access, query.get(), data);
  PelyxCheckText(query->status == PELYX_QUERY_FINISHED, "%s", write_failed);
}

// Rows y = 2 to 7 of x = 3 to 7 at level 6: odd rows at x = 3 were never written at level 6 and
// hold the replicated sample of the row below.
const unsigned char kRefined[30] = {
    11, 12,  13,  14,  15,   //
    11, 100, 101, 102, 103,  //
    19, 104, 105, 106, 107,  //
    19, 108, 109, 110, 111,  //
    27, 112, 113, 114, 115,  //
    27, 116, 117, 118, 119,
};

// Reads coarse at its levels, upgrades it to level 6 and refines it by a replicating merge.
void ReadUpgraded(PelyxFile* vf, PelyxAccess* access) {
  PelyxField* field = &vf->fields[0];
  const float time = (float)vf->time_from;
  ScopedQuery coarse(vf, PelyxCreateQuery(vf, 5, 0, 5, Box2D(3, 1, 7, 3)));
  PelyxCheckText(coarse && coarse->totsamples == 15, "Error reading data");
  Buffers coarse_buffers;
  const PelyxData coarse_data = coarse_buffers.Fit(field, coarse.get(), time);
  PelyxRead(vf, access, coarse.get(), coarse_data);
  PelyxCheckText(coarse->status == PELYX_QUERY_FINISHED, "Error reading data");
  // Now in level-6 coordinates: the box doubles along y to (3, 2) - (7, 6).
  PelyxUpgradeQuery(vf, coarse.get(), 6);

  ScopedQuery fine(vf, PelyxCreateQuery(vf, 6, 0, 6, coarse->user_box));
  PelyxCheckText(fine && fine->totsamples == 25, "Error reading data");
  Buffers fine_buffers;
  const PelyxData fine_data = fine_buffers.Fit(field, fine.get(), time);
  PelyxCheckText(
      PelyxMergeLevels(PELYX_MERGE_REPLICATE, fine.get(), coarse.get(), fine_data, coarse_data),
      "Error merging data");
  PelyxAssert(fine->currenth==coarse->currenth);
  PelyxRead(vf, access, fine.get(), fine_data);
  PelyxCheckText(fine->status == PELYX_QUERY_FINISHED, "Error reading data");
  PelyxCheckText(!memcmp(fine_buffers.samples.data, kRefined, 25), "Error reading data");
}

// The same rows and row 7 through a query whose maxh is 6 from the start.
void ReadAtGrownLevel(PelyxFile* vf, PelyxAccess* access) {
  PelyxField* field = &vf->fields[0];
  const float time = (float)vf->time_from;
  ScopedQuery coarse(vf, PelyxCreateQuery(vf, 6, 0, 5, Box2D(3, 2, 7, 7)));
  PelyxCheckText(coarse, "Error reading data");
  Buffers coarse_buffers;
  const PelyxData coarse_data = coarse_buffers.Fit(field, coarse.get(), time);
  PelyxRead(vf, access, coarse.get(), coarse_data);
  PelyxCheckText(coarse->status == PELYX_QUERY_FINISHED, "Error reading data");

  ScopedQuery fine(vf, PelyxCreateQuery(vf, 6, 0, 6, Box2D(3, 2, 7, 7)));
  PelyxCheckText(fine, "Error reading data");
  Buffers fine_buffers;
  const PelyxData fine_data = fine_buffers.Fit(field, fine.get(), time);
  PelyxCheckText(
      PelyxMergeLevels(PELYX_MERGE_REPLICATE, fine.get(), coarse.get(), fine_data, coarse_data),
      "Error merging data");
  PelyxRead(vf, access, fine.get(), fine_data);
  PelyxCheckText(fine->status == PELYX_QUERY_FINISHED && fine->totsamples == 30,
                 "Error reading data");
  PelyxCheckText(!memcmp(fine_buffers.samples.data, kRefined, 30), "Error reading data");
}

}  // namespace

void Tutorial_4() {
  const char* path = "temp/tutorial_4.idx";
  const int created = PelyxCreate(path, "myfield 1*uint8 compressed bitfield", "P01010{1}*", 5, 8,
                                  "temp/tutorial_4/%04x.bin", Box2D(0, 0, 7, 3), 0, 0, nullptr);
  PelyxFile* vf = created ? PelyxOpen(path) : nullptr;
  if (!vf) Application::Error(__FILE__, __LINE__, "Error creating PelyxFile");
  PelyxAccess* access = PelyxCreateAccess(vf);

  // The declared box at its own resolution, then the grown part at level 6 (maxh + 1), where
  // the y coordinates double.
  WriteRamp(vf, access, 5, Box2D(0, 0, 7, 3), 32, 0, "Cannot write data", "cannot write data");
  WriteRamp(vf, access, 6, Box2D(4, 3, 7, 7), 20, 100, "Cannot write data", "Cannot write data");
  ReadUpgraded(vf, access);
  ReadAtGrownLevel(vf, access);

  PelyxDestroyAccess(access);
  PelyxRemoveAllFiles(vf, vf->maxh + 1);
  PelyxDestroy(vf);
}

}  // namespace PelyxCpp
