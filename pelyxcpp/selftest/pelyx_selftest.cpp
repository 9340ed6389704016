// Self-test of the dataset library: sample comparison, the per-dataset test, the mosaic cycle
// and the run with its fixed and random phases.
#include "pelyx_selftest.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/database/pelyx_mosaic.h"
#include "pelyxcpp/tutorials/pelyx_tutorial_support.h"
#include "pelyxcpp/tutorials/pelyx_tutorials.h"

namespace PelyxCpp {

namespace {

const char* const kTag = "SELFTEST";

// The callers count on both ends being possible: R(0, 1) serves as a coin toss.
int R(int a, int b) {
  return PelyxGetRandInteger(a, b);
}

// Wall-clock milliseconds: 5 s and 250000 us give 5250. The cast comes before the multiplication
// so that the product is formed in 64 bits.
int64_t NowMs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (int64_t)now.tv_sec * 1000 + now.tv_usec / 1000;
}

bool SameBit(const unsigned char* a, int64_t i, const unsigned char* b, int64_t j) {
  return PelyxGetBit(a, (PelyxUint64)i) == PelyxGetBit(b, (PelyxUint64)j);
}

// The box query's validity bits when the field has them, else null.
unsigned char* BitsOf(PelyxField* field, MemoryBlock& bits) {
  // The pointer is null whenever the field has no validity bits, whatever the block holds, so the
  // data descriptors built from it describe samples alone.
  return field->bitfield ? bits.data : nullptr;
}

}  // namespace

bool PelyxCompareSamples(int dtype, int ndtype, int n, const unsigned char* a, int ia,
                         const unsigned char* b, int ib) {
  // The low 16 bits of dtype are used as the width of one component, so 12 bits and 3 components
  // make a sample of 36 bits. Samples are packed without padding, and one may therefore begin
  // inside a byte.
  const int64_t bits = (int64_t)(dtype & 0xFFFF) * ndtype;
  if (bits % 8 == 0) {
    const int64_t bytes = bits / 8;
    // With n = 0 the answer is true before either pointer is used.
    return !n || !memcmp(a + ia * bytes, b + ib * bytes, (size_t)(n * bytes));
  }
  // When the two offsets differ modulo 8, no i brings both to a byte boundary, and the first loop
  // compares the whole range bit by bit.
  const int64_t oa = bits * ia, ob = bits * ib;
  int64_t i = 0, j = bits * n - 1;
  // Single bits until both streams reach a byte boundary at the front, then at the back.
  for (; i <= j && ((oa + i) % 8 || (ob + i) % 8); i++)
    if (!SameBit(a, oa + i, b, ob + i)) return false;
  // Example: two samples of 12 bits from index 1 on both sides start at bit 12, with j = 23. The
  // front loop stops at i = 4 (bit 16), this one at j = 19 (bit 31), and the 16 bits between are
  // left to memcmp as 2 bytes.
  for (; i <= j && ((oa + j + 1) % 8 || (ob + j + 1) % 8); j--)
    if (!SameBit(a, oa + j, b, ob + j)) return false;
  if (i > j) return true;
  return !memcmp(a + (oa + i) / 8, b + (ob + i) / 8, (size_t)((j - i + 1) / 8));
}

// ---------------------------------------------------------------- one dataset

SelfTest::WriteQuery::~WriteQuery() {
  // The file is borrowed and must still be open here; a write whose query was never made has
  // nothing to release.
  if (query) PelyxDestroyQuery(vf, query);
}

// Cuts the world box into slices across its last axis and derives the sizes that the other methods
// share. The buffers filled at the end are the reference against which later reads are compared.
SelfTest::SelfTest(PelyxFile* vf) : vf(vf) {
  PelyxField* field = &vf->fields[0];
  dtype = PelyxDType(field->dtype_name);
  ndtype = field->ndtype;
  box = PelyxGetWorldBox(vf, vf->maxh);
  pdim = PelyxGetPDim(vf);
  const PelyxPoint dims = PelyxGetBoxDimension(box);
  nslices = dims[pdim - 1];
  nsamples = 1;
  stride = PelyxCreatePoint(0);
  // For dims 16 x 8 x 4 this gives stride (1, 16, 0), 128 samples a slice and 4 slices. The last
  // axis keeps stride 0, so a dot product with stride yields the position inside a slice: (3, 2)
  // is sample 3 + 32 = 35.
  for (int a = 0; a < pdim - 1; a++) {
    stride[a] = nsamples;
    nsamples *= dims[a];
  }
  access = PelyxCreateAccess(vf);
  PelyxAssert(access);
  PelyxUseWriteLock(access, R(0, 1) != 0);
  bytedim = (int)PelyxGetByteSize(dtype, ndtype, nsamples);
  // One bit a sample, rounded to bytes by the library call. A value of 0 means that the dataset
  // has no validity bits, and the tests below branch on it.
  bitfielddim = strstr(field->options, "bitfield") ? (int)PelyxGetByteSize(1, 1, nsamples) : 0;
  // Last, because it needs the slice count and both buffer sizes computed above.
  FillBuffers();
}

SelfTest::~SelfTest() {
  // The write queries are released here, with the file still open; the file itself belongs to the
  // caller, who closes it after this object is gone.
  write_queries.clear();
  PelyxDestroyAccess(access);
}

void SelfTest::FillBuffers() {
  PelyxField* field = &vf->fields[0];
  PelyxCppLog(kTag, "INFO",
              "Starting self test procedure on dataset with dtype(%s) ndtype(%d) pdim(%d) "
              "flags(%s)",
              field->dtype_name, field->ndtype, pdim, field->options);
  // The count runs on from slice to slice: with 100 bytes a slice, the second begins at 100 and
  // the third at 200, and after 255 the bytes start again at 0.
  unsigned counter = 0;
  for (int i = 0; i < nslices; i++) {
    SmartPtr<WriteQuery> write = new WriteQuery(vf);
    write_queries.push_back(write);
    // The query stays alive with its buffer because RandomQuery later maps coordinates through it
    // to find a sample's place in the slice.
    write->query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, GetSliceBox(i));
    PelyxAssert(write->query && write->query->totsamples==this->nsamples);
    PelyxZeroBuffer(write->buffer,
                    PelyxGetByteSize(field->dtype, ndtype, write->query->totsamples));
    for (int b = 0; b < bytedim; b++) write->buffer.data[b] = (unsigned char)counter++;
    if (bitfielddim) {
      PelyxZeroBuffer(write->bitfield, bitfielddim);
      // A 1 bit marks a sample as valid. Samples with a 0 bit are written too, but their values
      // are left out of the comparisons.
      for (int b = 0; b < bitfielddim; b++) write->bitfield.data[b] = (unsigned char)(rand() % 256);
    }
  }
}

// Copies the reference samples of slice i. The sizes come from the caller's own query and must
// equal the ones computed in the constructor; a null bitfield skips the validity bits.
bool SelfTest::GetData(int i, int buffersize, unsigned char* buffer, int bitfieldsize,
                       unsigned char* bitfield) {
  PelyxAssert(buffersize==this->bytedim);
  if (bytedim) memcpy(buffer, write_queries[i]->buffer.data, bytedim);
  if (bitfield) {
    PelyxAssert(bitfieldsize==this->bitfielddim);
    if (bitfielddim) memcpy(bitfield, write_queries[i]->bitfield.data, bitfielddim);
  }
  return true;
}

// Writes every slice at full resolution before reading any back, so that a slice damaged by the
// writing of a later one is found as well.
bool SelfTest::Convert(bool readback) {
  PelyxField* field = &vf->fields[0];
  for (int i = 0; i < nslices; i++) {
    ScopedQuery write_slice(vf, PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, GetSliceBox(i)));
    PelyxAssert(write_slice);
    MemoryBlock samples, bits;
    PelyxZeroBuffer(samples, PelyxGetByteSize(field->dtype, ndtype, write_slice->totsamples));
    if (field->bitfield) PelyxZeroBuffer(bits, PelyxGetByteSize(1, 1, write_slice->totsamples));
    // A fresh copy is handed to the write, which leaves the reference in write_queries out of the
    // library's reach.
    if (!GetData(i, samples.size, samples.data, bits.size, BitsOf(field, bits))) continue;
    PelyxWrite(
        vf, access, write_slice.get(),
        PelyxCreateData(field, samples.size, samples.data, bits.size, BitsOf(field, bits), 0));
    PelyxAssert(write_slice->status==PELYX_QUERY_FINISHED);
  }
  if (!readback) return true;

  MemoryBlock buffer, bitfield;
  for (int j = 0; j < nslices; j++) {
    // The expected data is fetched anew for each slice, and the read goes into separate zeroed
    // buffers, so a read that delivers nothing cannot pass on leftovers from the slice before.
    PelyxZeroBuffer(buffer, bytedim);
    PelyxZeroBuffer(bitfield, bitfielddim);
    if (!GetData(j, bytedim, buffer.data, bitfielddim, bitfielddim ? bitfield.data : nullptr))
      continue;
    ScopedQuery read_slice(vf, PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, GetSliceBox(j)));
    PelyxAssert(read_slice);
    MemoryBlock read_slice_buffer, read_slice_bitfield;
    PelyxZeroBuffer(read_slice_buffer,
                    PelyxGetByteSize(field->dtype, ndtype, read_slice->totsamples));
    if (field->bitfield)
      PelyxZeroBuffer(read_slice_bitfield, PelyxGetByteSize(1, 1, read_slice->totsamples));
    PelyxRead(vf, access, read_slice.get(),
              PelyxCreateData(field, read_slice_buffer.size, read_slice_buffer.data,
                              read_slice_bitfield.size, BitsOf(field, read_slice_bitfield), 0));
    PelyxAssert(read_slice->status==PELYX_QUERY_FINISHED);
    PelyxAssert(read_slice->totsamples==this->nsamples);
    for (int i = 0; i < nsamples; i++) {
      // Validity differs from sample to sample, so they are compared singly and the invalid ones
      // skipped, as no value is promised for them.
      if (bitfielddim && !PelyxGetBit(bitfield.data, i)) continue;
      PelyxAssert(PelyxCompareSamples(dtype,ndtype,1,buffer.getData(),i,read_slice_buffer.getData(),i));
      // Only this direction is tested: a sample written as valid must come back valid.
      if (bitfielddim)
        PelyxAssert(!bitfield.getSize() || PelyxGetBit(read_slice_bitfield.getData(),i));
    }
  }
  return true;
}

// Loads one box from coarse to fine, merging each level's result into the next, then checks the
// final buffer against the reference slices. Convert must have written the dataset first.
void SelfTest::RandomQuery() {
  const int maxh = vf->maxh;
  const int first = R(0, maxh);
  const int last = R(first, maxh);
  // With first 3, last 10 and delta 3 the levels are 3, 6 and 9, so the final level may lie below
  // last. When first equals last, a step of 1 gives a single round.
  const int delta = last != first ? R(1, last - first) : 1;
  const int whole = R(0, 1);
  const PelyxBox query_box = whole ? box : GetRandomBox();
  const int merge_mode = R(0, 1) ? PELYX_MERGE_REPLICATE : PELYX_MERGE_INSERT;
  PelyxField* field = &vf->fields[0];

  // Two alternating levels: the query of the current level and the one before.
  struct Level {
    PelyxQuery* query = nullptr;
    MemoryBlock buffer;
    MemoryBlock bitfield;
    PelyxData Data(PelyxField* field) {
      return PelyxCreateData(field, buffer.size, buffer.data, bitfield.size,
                             BitsOf(field, bitfield), 0);
    }
  } levels[2];
  Level* prev = nullptr;
  for (int h = first; h <= last; h += delta) {
    PelyxQuery* temp = PelyxCreateQuery(vf, maxh, 0, h, query_box);
    // When no query can be made for a level, prev stays as it is and the next level merges from
    // the last one that had a query.
    if (!temp) continue;
    // The slot that prev does not occupy is taken, so the older samples remain readable while the
    // new buffers are filled.
    Level* current = prev == &levels[0] ? &levels[1] : &levels[0];
    current->query = temp;
    PelyxZeroBuffer(current->buffer, PelyxGetByteSize(field->dtype, ndtype, temp->totsamples));
    PelyxZeroBuffer(current->bitfield,
                    field->bitfield ? PelyxGetByteSize(1, 1, temp->totsamples) : 0);
    // Taken after both buffers have their size, since the descriptor holds their raw pointers and
    // byte counts.
    const PelyxData data = current->Data(field);
    const PelyxData prev_data =
        prev ? prev->Data(field) : PelyxCreateData(field, 0, nullptr, 0, nullptr, 0);
    const bool bMergeOk =
        PelyxMergeLevels(merge_mode, temp, prev ? prev->query : nullptr, data, prev_data);
    PelyxAssert(bMergeOk);
    // The merge has set temp's current level to prev's last: only the levels above are read.
    PelyxRead(vf, access, temp, data);
    PelyxAssert(temp->status==PELYX_QUERY_FINISHED);
    // The older query is finished with once its samples are merged; its buffers stay in the slot
    // and are sized again when the slot is next used.
    if (prev) {
      PelyxDestroyQuery(vf, prev->query);
      prev->query = nullptr;
    }
    prev = current;
  }
  // No level produced a query, so there is nothing to compare or release.
  if (!prev) return;

  PelyxQuery* query = prev->query;
  const MemoryBlock& query_buffer = prev->buffer;
  const MemoryBlock& query_bitfield = prev->bitfield;
  // Follows the sample order of the query's buffer, in which axis 0 runs fastest; the nesting of
  // the loops must match it.
  int nsample = 0;
  PelyxPoint index;
  for (index[4] = 0; index[4] < query->nsamples[4]; index[4]++)
    for (index[3] = 0; index[3] < query->nsamples[3]; index[3]++)
      for (index[2] = 0; index[2] < query->nsamples[2]; index[2]++)
        for (index[1] = 0; index[1] < query->nsamples[1]; index[1]++)
          for (index[0] = 0; index[0] < query->nsamples[0]; index[0]++, nsample++) {
            // A query index is turned into dataset coordinates, because a coarse query steps over
            // several samples at a time. The last coordinate then selects the slice: 13 in a box
            // beginning at 10 is slice 3.
            const PelyxPoint logic = PelyxUnmap(vf, query, index);
            const int N = logic[pdim - 1] - box.p1[pdim - 1];
            PelyxAssert(N>=0 && N<this->nslices);
            const WriteQuery* slice = write_queries[N].get();
            // The slice's own query maps the same coordinates to an index at full resolution, and
            // stride flattens that index into a position in the reference buffer.
            const int pos = PelyxDotProduct(PelyxMap(vf, slice->query, logic), stride);
            if (bitfielddim && !PelyxGetBit(slice->bitfield.data, pos)) continue;
            PelyxAssert(PelyxCompareSamples(dtype,ndtype,1,this->write_queries[N]->buffer.getData(),pos,query_buffer.getData(),nsample));
            if (bitfielddim) PelyxAssert(PelyxGetBit(query_bitfield.getData(),nsample));
          }
  PelyxCppLog(kTag, "INFO",
              "done query first_resolution(%02d) last_resolution(%02d) "
              "delta_between_resolution(%02d) merge_mode(%d)",
              first, last, delta, merge_mode);
  // The loop releases only the queries that were replaced, so the last one is left to be destroyed
  // here.
  PelyxDestroyQuery(vf, prev->query);
}

// ---------------------------------------------------------------- random parameters

PelyxBox SelfTest::GetRandomWorldBox(int pdim, bool powerOfTwo) {
  // Both tables are indexed by pdim, with places 0 and 1 as filler. The side shrinks as axes are
  // added, 256 for two and 16 for five, which keeps a box within 16^5 = 1048576 samples.
  static const int kMaxLog2[6] = {0, 0, 8, 6, 5, 4};
  static const int kMaxCoordinate[6] = {0, 0, 255, 63, 31, 15};
  PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  for (int i = 0; i < pdim; i++) {
    if (powerOfTwo) {
      // A draw of 6 gives p2 = 63, a side of 64 starting at 0. Axes from pdim upward keep 0 to 0,
      // an extent of one sample.
      box.p2[i] = pdim == 5 ? 15 : (1 << R(4, kMaxLog2[pdim])) - 1;
    } else {
      const int m = kMaxCoordinate[pdim];
      // The lower corner stops one short of the maximum, so the range for the upper corner is
      // never empty and the side is at least two samples.
      box.p1[i] = R(0, m - 1);
      box.p2[i] = R(box.p1[i] + 1, m);
    }
  }
  return box;
}

String SelfTest::GetRandomDType() {
  const int c = R(0, 1);
  // Half the draws give whole bytes, 8 to 40 bits, and the other half any width from 1 to 64,
  // which also sends PelyxCompareSamples through its bitwise path.
  const int bits = c ? 8 * R(1, 5) : R(1, 64);
  const char* kind = R(0, 1) ? "int" : "float";
  const char* prefix = R(0, 1) ? "u" : "";
  return String::format("%s%s%d", prefix, kind, bits);
}

String SelfTest::GetRandomFlags() {
  // Drawn in separate statements so that their order is fixed; inside one argument list the order
  // of evaluation would be unspecified.
  const int b = R(0, 1);
  const int c = R(0, 1);
  return String::format("%s %s", c ? "compressed" : "", b ? "bitfield" : "");
}

int SelfTest::GetRandomPDim() {
  return R(2, 5);
}

int SelfTest::GetRandomNDType() {
  return R(1, 4);
}

PelyxBox SelfTest::GetRandomBox() {
  PelyxBox sub;
  // All five axes are drawn, also those past pdim, where the box has one coordinate and the draw
  // can give nothing else. The result lies inside the world box and may be a single sample.
  for (int i = 0; i < 5; i++) {
    sub.p1[i] = R(box.p1[i], box.p2[i]);
    sub.p2[i] = R(sub.p1[i], box.p2[i]);
  }
  return sub;
}

PelyxBox SelfTest::GetSliceBox(int i) {
  PelyxBox slice = box;
  // Here i counts from the lower edge of the box, not from coordinate 0: slice 2 of a box
  // beginning at 10 lies at 12.
  slice.p1[pdim - 1] = slice.p2[pdim - 1] = box.p1[pdim - 1] + i;
  return slice;
}

// ---------------------------------------------------------------- mosaic

void SelfTest::Mosaic() {
  // Builds a dataset from 2^pdim copies of a small one by moving the source's files into each
  // tile, then reads the tiles back. It uses its own random box and file; the locals pdim and box
  // are not the members of the same name.
  int pdim, totsamples, a;
  PelyxBox box;
  String dtype, flags;
  do {
    pdim = R(2, 3);
    box = GetRandomWorldBox(pdim, true);
    dtype = GetRandomDType();
    flags = GetRandomFlags();
    totsamples = PelyxInnerProduct(PelyxGetBoxDimension(box));
    // The exponent a must reach 5 so that a - 3, the bits per block below, is at least 2. A box of
    // 64 x 32 has 2048 samples, a = 11, hence 256 samples in each of 8 blocks.
    a = PelyxGetLog2(PelyxGetPowerOf2(totsamples));
  } while (a < 5);
  const String fields = String::format("myname %d*%s %s", 1, dtype.c_str(), flags.c_str());
  PelyxCppLog(kTag, "INFO", "Testing mosaic function in pdim=%d totsamples=%d", pdim, totsamples);

  // The source: 8 blocks, 2 to a block file.
  const bool bCreateOk =
      PelyxCreate("temp/temp.idx", fields.c_str(), nullptr, a - 3, 2, nullptr, box, 0, 0, nullptr);
  PelyxAssert(bCreateOk);
  PelyxFile* vf = PelyxOpen("temp/temp.idx");
  PelyxAssert(vf);
  PelyxAccess* access = PelyxCreateAccess(vf);
  PelyxUseWriteLock(access, R(0, 1) != 0);
  PelyxField* field = &vf->fields[0];
  const int64_t sample_bytes =
      PelyxGetByteSize(PelyxDType(field->dtype_name), field->ndtype, totsamples);
  const int64_t validity_bytes =
      strstr(field->options, "bitfield") ? PelyxGetByteSize(1, 1, totsamples) : 0;
  MemoryBlock buffer, bitfield;
  PelyxZeroBuffer(buffer, sample_bytes);
  PelyxZeroBuffer(bitfield, validity_bytes);
  for (int64_t i = 0; i < sample_bytes; i++) buffer.data[i] = (unsigned char)rand();
  for (int64_t i = 0; i < validity_bytes; i++) bitfield.data[i] = (unsigned char)rand();
  unsigned char* validity = validity_bytes ? bitfield.data : nullptr;

  // The mosaic: one extra level per axis in front of the source's pattern, 2^pdim tiles.
  String pattern = "P";
  for (int d = 0; d < pdim; d++) pattern += (char)('0' + d);
  // Skips the source pattern's first character, as the new string already has its own. If the
  // source were P01010101, two axes would give P0101010101.
  pattern += vf->bitmask_pattern + 1;
  PelyxBox mosaic_box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  for (size_t k = 1; k < pattern.size(); k++) {
    const int d = pattern[k] - '0';
    // Each digit doubles the side of its axis: 0 becomes 1, then 3, 7, 15. Five digits for an axis
    // give 31, a side of 32, twice that of a source with four.
    mosaic_box.p2[d] = 2 * mosaic_box.p2[d] + 1;
  }
  const String mosaic_template = String("./temp/mosaic/") + vf->filename_template;
  const String mosaic_fields =
      String::format("MYFIELD %d*%s %s", field->ndtype, field->dtype_name, flags.c_str());
  // Bits per block and blocks per file are copied from the source, since its files are to be moved
  // and have to fit the mosaic's layout.
  const bool bCREATEOK =
      PelyxCreate("./temp/mosaic.idx", mosaic_fields.c_str(), pattern.c_str(), vf->bitsperblock,
                  vf->blocksperfile, mosaic_template.c_str(), mosaic_box, 0, 0, nullptr);
  PelyxAssert(bCREATEOK);
  PelyxFile* VF = PelyxOpen("./temp/mosaic.idx");
  PelyxAssert(VF);

  // Every tile receives the same samples; the move leaves the source's finer levels empty.
  const int ntiles = 1 << pdim;
  const PelyxBox world = PelyxGetWorldBox(vf, vf->maxh);
  for (int j = 0; j < ntiles; j++) {
    {
      // The source is written again for each tile because the previous move took its files. The
      // enclosing block releases the query before the next move starts.
      ScopedQuery write(vf, PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, world));
      PelyxAssert(totsamples== write->totsamples);
      PelyxWrite(vf, access, write.get(),
                 PelyxCreateData(field, (int)sample_bytes, buffer.data, (int)validity_bytes,
                                 validity, 0));
      PelyxAssert(write->status==PELYX_QUERY_FINISHED);
    }
    // The first pdim levels of the mosaic pattern number the tiles, so j unfolds into a tile
    // position with one coordinate per axis.
    const PelyxPoint POS = PelyxDeinterleave(VF->bitmask, pdim, (PelyxAddress)j);
    PelyxAssert(PelyxMosaic(VF,"./temp/temp.idx",strlen(vf->bitmask_pattern)-1,POS,PELYX_MOSAIC_MOVE_FILES));
  }

  PelyxAccess* access2 = PelyxCreateAccess(VF);
  PelyxField* FIELD = &VF->fields[0];
  for (int i = 0; i < ntiles; i++) {
    // A tile covers 2^maxh addresses of the source, so shifting i by maxh yields the address of
    // its first sample: with maxh 8, tile 1 begins at 256. Unfolded, that address is the shift
    // from the source's box to the tile's.
    const PelyxPoint offset =
        PelyxDeinterleave(VF->bitmask, VF->maxh, (PelyxAddress)i << vf->maxh);
    PelyxBox tile_box = world;
    for (int k = 0; k < 5; k++) {
      tile_box.p1[k] += offset[k];
      tile_box.p2[k] += offset[k];
    }
    ScopedQuery READ(VF, PelyxCreateQuery(VF, VF->maxh, 0, VF->maxh, tile_box));
    PelyxAssert(READ->totsamples==totsamples);
    MemoryBlock READ_BUFFER, READ_BITFIELD;
    PelyxZeroBuffer(READ_BUFFER, PelyxGetByteSize(FIELD->dtype, FIELD->ndtype, totsamples));
    if (FIELD->bitfield) PelyxZeroBuffer(READ_BITFIELD, PelyxGetByteSize(1, 1, totsamples));
    PelyxRead(VF, access2, READ.get(),
              PelyxCreateData(FIELD, READ_BUFFER.size, READ_BUFFER.data, READ_BITFIELD.size,
                              BitsOf(FIELD, READ_BITFIELD), 0));
    PelyxAssert(READ->status==PELYX_QUERY_FINISHED);
    for (int nsample = 0; nsample < totsamples; nsample++) {
      if (validity_bytes && !PelyxGetBit(bitfield.data, nsample)) continue;
      // Every tile is compared with the same source buffer, which works because a tile's box has
      // the source's shape and so the same sample order.
      PelyxAssert(PelyxCompareSamples(FIELD->dtype,FIELD->ndtype,1,buffer.getData(),nsample,READ_BUFFER.getData(),nsample));
      if (validity_bytes) PelyxAssert(PelyxGetBit(READ_BITFIELD.getData(),nsample));
    }
  }

  // The accesses go first, then the files on disk, and the handles last, because removing the
  // files still needs an open handle.
  PelyxDestroyAccess(access);
  PelyxDestroyAccess(access2);
  PelyxRemoveAllFiles(vf, vf->maxh);
  PelyxRemoveAllFiles(VF, VF->maxh);
  PelyxDestroy(vf);
  PelyxDestroy(VF);
}

// ---------------------------------------------------------------- the run

namespace {

// Creates a dataset, runs the tests on it and deletes it again. The path is the same every time,
// so the removal at the end also clears the way for the next cycle.
void DatasetCycle(const String& fields, PelyxBox box) {
  const char* path = "./temp/temp.idx";
  const bool created =
      PelyxCreate(path, fields.c_str(), nullptr, 0, 0, nullptr, box, 0, 0, nullptr);
  PelyxAssert(created);
  PelyxFile* vf = PelyxOpen(path);
  PelyxAssert(vf);
  {
    // The block ends the SelfTest before the file is destroyed, as its destructor still releases
    // queries and an access that belong to vf.
    SelfTest selftest(vf);
    PelyxAssert(selftest.Convert(PelyxTrue));
    for (int i = 0; i < 10; i++) selftest.RandomQuery();
  }
  PelyxRemoveAllFiles(vf, vf->maxh);
  PelyxDestroy(vf);
}

void RunTutorial(const char* name, void (*tutorial)()) {
  PelyxCppLog(kTag, "INFO", "Running %s...", name);
  tutorial();
  PelyxCppLog(kTag, "INFO", "...done");
}

}  // namespace

// Runs the tutorials, then a fixed series of datasets, then random ones until the time is up. With
// max_seconds of 0 or less the random phase has no end.
void SelfTestRun(int max_seconds) {
  // Taken before the tutorials, so they and the fixed series count against max_seconds too.
  const int64_t start = NowMs();
  PelyxCppLog(kTag, "INFO", "%s", "");
  PelyxCppLog(kTag, "INFO", "%s", "");
  PelyxCppLog(kTag, "INFO", "Checking types");
  PelyxCppLog(kTag, "INFO", "  sizeof(char        )=%d", (int)sizeof(char));
  PelyxCppLog(kTag, "INFO", "  sizeof(short       )=%d", (int)sizeof(short));
  PelyxCppLog(kTag, "INFO", "  sizeof(int         )=%d", (int)sizeof(int));
  PelyxCppLog(kTag, "INFO", "  sizeof(float       )=%d", (int)sizeof(float));
  PelyxCppLog(kTag, "INFO", "  sizeof(double      )=%d", (int)sizeof(double));
  PelyxCppLog(kTag, "INFO", "  sizeof(PelyxUint64 )=%d", (int)sizeof(PelyxUint64));
  PelyxCppLog(kTag, "INFO", "  sizeof(PelyxAddress)=%d", (int)sizeof(PelyxAddress));
  PelyxCppLog(kTag, "INFO", "%s", "");
  PelyxCppLog(kTag, "INFO", "Starting self test");

  RunTutorial("Tutorial_1", Tutorial_1);
  RunTutorial("Tutorial_2", Tutorial_2);
  RunTutorial("Tutorial_3", Tutorial_3);
  // The dataset is cleared away after the third tutorial; if it cannot be opened, the run goes on
  // without the removal.
  if (PelyxFile* vf = PelyxOpen("./temp/tutorial_1.idx")) {
    PelyxRemoveAllFiles(vf, vf->maxh);
    PelyxDestroy(vf);
  }
  RunTutorial("Tutorial_4", Tutorial_4);
  RunTutorial("Tutorial_5", Tutorial_5);
  RunTutorial("Tutorial_6", Tutorial_6);

  // A fixed seed makes rand() repeat its sequence, and with it the validity bits that FillBuffers
  // draws and the samples of the mosaic source.
  srand(0);
  PelyxCppLog(kTag, "INFO", "Running self test procedure (max_seconds %d)...", max_seconds);
  // Four dimension counts by eight widths make 32 datasets. One component of whole bytes is used
  // throughout; odd widths and several components come up only in the random phase.
  for (int pdim = 2; pdim <= 5; pdim++) {
    for (int bits = 8; bits <= 64; bits += 8) {
      const bool powerOfTwo = R(0, 1) != 0;
      const PelyxBox box = SelfTest::GetRandomWorldBox(pdim, powerOfTwo);
      const String flags = SelfTest::GetRandomFlags();
      DatasetCycle(String::format("myfield 1*uint%d %s", bits, flags.c_str()), box);
    }
  }
  for (;;) {
    // The time is checked only between rounds, so a round once begun is completed and the run can
    // exceed the limit by its length.
    if (max_seconds > 0 && (NowMs() - start) / 1000.0 > max_seconds) return;
    const int pdim = SelfTest::GetRandomPDim();
    const bool powerOfTwo = R(0, 1) != 0;
    const PelyxBox box = SelfTest::GetRandomWorldBox(pdim, powerOfTwo);
    const String flags = SelfTest::GetRandomFlags();
    const String dtype = SelfTest::GetRandomDType();
    const int ndtype = SelfTest::GetRandomNDType();
    DatasetCycle(String::format("myfield %d*%s %s", ndtype, dtype.c_str(), flags.c_str()), box);
    SelfTest::Mosaic();
  }
}

}  // namespace PelyxCpp
