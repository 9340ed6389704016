// The two walks that every concrete filter runs with its element type and itself: over one box
// query's buffer, and over a stored dataset window by window. Included by the filter module only.
#ifndef PELYXCPP_FILTER_DRIVERS_H
#define PELYXCPP_FILTER_DRIVERS_H

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"

namespace PelyxCpp {
namespace FilterDrivers {

// The dataset type code of an element type.
template <class T>
constexpr int kDType = 0;
template <>
constexpr int kDType<uint8_t> = 8;
template <>
constexpr int kDType<float> = 0x10020;
template <>
constexpr int kDType<double> = 0x10040;

// Window extents stop growing here: one window of it spans every coordinate, and as a power of
// two it is a multiple of every filter step.
constexpr int64_t kWholeAxis = (int64_t)1 << 32;

// Whether field's samples are ndtype components of the filter's element type (dtype).
inline bool FieldFits(const Filter& filter, int dtype, const PelyxField* field) {
  return field->dtype == dtype && field->ndtype == filter.ndtype;
}

// Whether box holds a sample of levels 0 to h of a dataset of levels up to maxh: those levels
// together are every multiple of the spacing of level h + 1's lattice.
inline bool HoldsSample(PelyxFile* vf, int maxh, int h, PelyxBox box) {
  const PelyxPoint spacing = PelyxZDelta(vf->bitmask, maxh, h + 1);
  for (int k = 0; k < 5; k++) {
    const int64_t first = ((int64_t)box.p1[k] + spacing[k] - 1) / spacing[k] * spacing[k];
    if (first > box.p2[k]) return false;
  }
  return true;
}

// Why a transform of levels toh down to fromh cannot run; null when it can.
inline const char* RefuseTransform(const Filter& filter, int dtype, PelyxFile* vf,
                                   const PelyxField* field, int fromh, int toh,
                                   PelyxPoint window) {
  if (fromh < 1) return "fromh below 1";
  if (toh < PelyxGetMaxH(vf)) return "toh below the dataset's maxh";
  for (int k = 0; k < 5; k++)
    if (window[k] < 1) return "a window coordinate below 1";
  if (field->bitfield) return "validity bits are not supported";
  if (!FieldFits(filter, dtype, field)) return "the field's type or components are not the filter's";
  int64_t extent[5];
  for (int k = 0; k < 5; k++) extent[k] = window[k];
  for (int h = toh; h >= fromh; h--) {
    const int a = vf->bitmask[h];
    const int step = Filter::getFilterStep(vf, toh, h, filter.size)[a];
    if (step <= 0 || extent[a] % step) return "the window splits the pairs of a level";
    extent[a] = std::min(2 * extent[a], kWholeAxis);
  }
  return nullptr;
}

// Moves p to the next window start, axis 0 fastest; false after the last one.
inline bool NextWindow(int64_t* p, const int64_t* from, const int64_t* to,
                       const int64_t* extent) {
  for (int k = 0; k < 5; k++) {
    p[k] += extent[k];
    if (p[k] < to[k]) return true;
    p[k] = from[k];
  }
  return false;
}

// Runs filter's kernel over the pairs of query's current level h in buffer: along the axis that
// h refines, each sample on the coarser lattice with the level-h sample after it; a last sample
// without a partner keeps its value. Nothing at a level below 1 or above the query's maxh, or
// with one sample along the axis.
template <class T, class F>
void PairLevel(const F* filter, PelyxFile* vf, PelyxQuery* query, unsigned char* buffer) {
  const int h = query->currenth;
  if (h < 1 || h > query->maxh) return;
  const int a = vf->bitmask[h];
  const PelyxPoint n = query->nsamples;
  if (n[a] <= 1) return;
  const int step = Filter::getFilterStep(vf, query->maxh, h, filter->size)[a];
  if (step <= 0) return;
  PelyxPoint start = PelyxUnmap(vf, query, PelyxCreatePoint(0));
  int k0 = 0;
  if (start[a] % step) {
    start[a] = start[a] / step * step + step;
    k0 = PelyxMap(vf, query, start)[a];
  }
  const int pairs = (n[a] - k0) / 2;
  if (k0 >= n[a] || pairs < 1) return;

  const int64_t sampleBytes = (int64_t)sizeof(T) * filter->ndtype;
  const PelyxPoint stride = PelyxGetStride(n);
  const int64_t partner = stride[a] * sampleBytes;
  PelyxPoint count = n;
  count[a] = 1;
  PelyxPoint p;
  for (p[4] = 0; p[4] < count[4]; p[4]++)
    for (p[3] = 0; p[3] < count[3]; p[3]++)
      for (p[2] = 0; p[2] < count[2]; p[2]++)
        for (p[1] = 0; p[1] < count[1]; p[1]++)
          for (p[0] = 0; p[0] < count[0]; p[0]++) {
            int64_t index = (int64_t)k0 * stride[a];
            for (int k = 0; k < 5; k++) index += (int64_t)p[k] * stride[k];
            unsigned char* first = buffer + index * sampleBytes;
            for (int pair = 0; pair < pairs; pair++, first += 2 * partner)
              filter->apply((T*)first, (T*)(first + partner));
          }
}

template <class T, class F>
void ApplyToQuery(const F* filter, PelyxFile* vf, PelyxField* field, PelyxQuery* query,
                  unsigned char* buffer, unsigned char* bitfield) {
  PelyxAssert(filter->size==2);
  const char* refusal = nullptr;
  if (bitfield) refusal = "validity bits are not supported";
  else if (!FieldFits(*filter, kDType<T>, field))
    refusal = "the field's type or components are not the filter's";
  if (refusal) {
    PelyxCppLog("FILTER", "ERROR", "%s on field %s left unfiltered: %s",
                filter->getName().c_str(), field->name, refusal);
    return;
  }
  PairLevel<T>(filter, vf, query, buffer);
}

// Reads the samples of box at levels 0 to h into samples, runs level h's pairs and writes them
// back. The text of the check that failed, or null.
template <class T, class F>
const char* FilterWindow(const F* filter, PelyxFile* vf, PelyxField* field, float time,
                         PelyxAccess* access, int toh, int h, PelyxBox box,
                         MemoryBlock& samples) {
  SmartPtr<RefCountedPelyxQuery> read = RefCountedPelyxQuery::create(vf, box, toh, 0, h);
  if (!read) return "read";
  const int64_t bytes = PelyxGetByteSize(field->dtype, field->ndtype, read->query->totsamples);
  const bool bOk = bytes <= INT_MAX && samples.resize((int)bytes, __FILE__, __LINE__);
  if (!bOk) return "bOk";
  memset(samples.data, 0, (size_t)bytes);
  const PelyxData data = PelyxCreateData(field, (int)bytes, samples.data, 0, nullptr, time);
  if (PelyxRead(vf, access, read->query, data) != PELYX_QUERY_FINISHED)
    return "read->status==PELYX_QUERY_FINISHED";
  PairLevel<T>(filter, vf, read->query, samples.data);
  SmartPtr<RefCountedPelyxQuery> write = RefCountedPelyxQuery::create(vf, box, toh, 0, h);
  if (!write) return "write";
  if (PelyxWrite(vf, access, write->query, data) != PELYX_QUERY_FINISHED)
    return "write->status==PELYX_QUERY_FINISHED";
  return nullptr;
}

// Runs level h over every window of the world box whose start lies on the level's pair grid
// along the axis it refines. The text of the check that failed, or null.
template <class T, class F>
const char* FilterLevelWindows(const F* filter, PelyxFile* vf, PelyxField* field, float time,
                               PelyxAccess* access, int toh, int h, PelyxBox world,
                               const int64_t* extent, MemoryBlock& samples) {
  const int a = vf->bitmask[h];
  const int step = Filter::getFilterStep(vf, toh, h, filter->size)[a];
  int64_t from[5], to[5], p[5];
  for (int k = 0; k < 5; k++) {
    from[k] = world.p1[k];
    if (k == a && from[k] % step) from[k] = from[k] / step * step + step;
    to[k] = (int64_t)world.p2[k] + 1;
    if (from[k] >= to[k]) return nullptr;
    p[k] = from[k];
  }
  do {
    PelyxBox box;
    for (int k = 0; k < 5; k++) {
      box.p1[k] = (int)p[k];
      box.p2[k] = (int)std::min(p[k] + extent[k] - 1, (int64_t)world.p2[k]);
    }
    if (!HoldsSample(vf, toh, h, box)) continue;
    const char* failure = FilterWindow<T>(filter, vf, field, time, access, toh, h, box, samples);
    if (failure) return failure;
  } while (NextWindow(p, from, to, extent));
  return nullptr;
}

template <class T, class F>
int ApplyToDataset(const F* filter, PelyxFile* vf, PelyxField* field, float time,
                   PelyxAccess* access, int fromh, int toh, PelyxPoint window) {
  PelyxAssert(filter->size==2);
  const PelyxBox world = PelyxGetWorldBox(vf, toh);
  for (int k = 0; k < 5; k++) {
    const int size = window[k];
    PelyxAssert(size==1 || (size/2)*2==size);
  }
  const char* failure = RefuseTransform(*filter, kDType<T>, vf, field, fromh, toh, window);
  MemoryBlock samples;
  int64_t extent[5];
  for (int k = 0; k < 5; k++) extent[k] = window[k];
  for (int h = toh; h >= fromh && !failure; h--) {
    failure = FilterLevelWindows<T>(filter, vf, field, time, access, toh, h, world, extent,
                                    samples);
    const int a = vf->bitmask[h];
    extent[a] = std::min(2 * extent[a], kWholeAxis);
  }
  if (failure) {
    PelyxCppLog("FILTER", "ERROR", "%s on field %s: %s", filter->getName().c_str(),
                field->name, failure);
    return 0;
  }
  return 1;
}

}  // namespace FilterDrivers
}  // namespace PelyxCpp

#endif
