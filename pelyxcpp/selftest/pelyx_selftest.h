// Self-test of the dataset library: the tutorials, then random datasets of every dimension,
// sample type and width written slice by slice, read back whole and by random progressive
// queries, and assembled into mosaics. Every comparison is an internal check: the first
// failure ends the process through the fatal-error hook. Files go under "./temp/".
#ifndef PELYXCPP_SELFTEST_H
#define PELYXCPP_SELFTEST_H

#include <vector>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// True when the n packed samples from sample index ia of a equal, bit for bit, the n samples
// from sample index ib of b. Samples are (dtype & 0xFFFF) * ndtype bits, least significant bit
// first in each byte.
bool PelyxCompareSamples(int dtype, int ndtype, int n, const unsigned char* a, int ia,
                         const unsigned char* b, int ib);

// The test of one open dataset (not owned), whose expected samples it keeps in memory: a byte
// ramp through all slices in slice order, with random validity bits. A slice is the world box
// with one coordinate of the last axis in use. Draws from rand() as it is built.
class SelfTest {
 public:
  // One slice: its full-resolution box query and its expected samples and validity bits.
  class WriteQuery : public RefCountedObject {
   public:
    PelyxFile* vf;      // not owned
    PelyxQuery* query;  // owned; null until made
    MemoryBlock buffer;
    MemoryBlock bitfield;  // empty without validity bits

    explicit WriteQuery(PelyxFile* vf) : vf(vf), query(nullptr) {}
    ~WriteQuery() override;
  };

  PelyxFile* vf;
  int dtype;   // type code of the first field
  int ndtype;  // components per sample of the first field
  int nslices;
  int pdim;
  PelyxAccess* access;  // owned disk store of vf
  int nsamples;         // samples of one slice
  int bytedim;          // bytes of one slice's samples
  int bitfielddim;      // bytes of one slice's validity bits, 0 without validity bits
  PelyxPoint stride;    // buffer strides inside a slice, x fastest; 0 from the slice axis on
  PelyxBox box;         // world box at maxh
  std::vector<SmartPtr<WriteQuery>> write_queries;  // one per slice

  // Makes the disk store (write lock on or off at random) and the expected slices.
  explicit SelfTest(PelyxFile* vf);
  virtual ~SelfTest();
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;

  // Copies slice i's expected samples (buffersize must be bytedim) and, when bitfield is not
  // null, its validity bits (bitfieldsize must be bitfielddim). False skips the slice.
  virtual bool GetData(int i, int buffersize, unsigned char* buffer, int bitfieldsize,
                       unsigned char* bitfield);
  // Writes every slice; with readback reads every slice back and compares its valid samples.
  // Always true.
  bool Convert(bool readback);
  // Reads a random box over a random range of levels, each level's query merged from the one
  // before (random merge mode), and compares every valid sample of the last.
  void RandomQuery();
  // One mosaic of 4 or 8 equal tiles of a random dataset, read back tile by tile.
  static void Mosaic();

  // Each draws from rand().
  static PelyxBox GetRandomWorldBox(int pdim, bool powerOfTwo);
  static String GetRandomDType();
  static String GetRandomFlags();
  static int GetRandomPDim();
  static int GetRandomNDType();
  PelyxBox GetRandomBox();
  PelyxBox GetSliceBox(int i);

 private:
  void FillBuffers();
};

// Runs the tutorials, then 32 fixed datasets, then random datasets and mosaics until, at the
// start of a cycle, more than max_seconds have passed since the call; with max_seconds <= 0 it
// never returns. Seeds rand() with 0 after the tutorials.
void SelfTestRun(int max_seconds);

}  // namespace PelyxCpp

#endif
