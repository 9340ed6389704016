// Datasets and buffers for query tests: descriptors opened from header text, the function
// dataset whose every sample holds a function of its coordinates, and query buffers.
#ifndef PELYX_QUERY_SUPPORT_H
#define PELYX_QUERY_SUPPORT_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pelyx_internal.h"
#include "pelyx_test_support.h"

// A descriptor opened from header text: box as the header's text form ("0 15 0 15 0 0 0 0 0 0"),
// fields as in "(fields)", then any further header lines (such as a "(bound)" line).
inline PelyxFile* OpenHeaderText(const std::string& box, const std::string& fields,
                                 const std::string& pattern, int bitsperblock,
                                 const std::string& further = "") {
  const std::string text = "(version)\n6\n(box)\n" + box + "\n(fields)\n" + fields +
                           "\n(bits)\n" + pattern + "\n(bitsperblock)\n" +
                           std::to_string(bitsperblock) +
                           "\n(blocksperfile)\n256\n(filename_template)\n./d/%04x.bin\n" +
                           further;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  return PelyxOpenFromBuffer("/nonexistent/dataset.idx", buffer.data());
}

// An open dataset of one header, destroyed with the object.
class Dataset {
 public:
  Dataset(const std::string& box, const std::string& fields, const std::string& pattern,
          int bitsperblock)
      : file_(OpenHeaderText(box, fields, pattern, bitsperblock)) {}
  ~Dataset() { PelyxDestroy(file_); }
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  PelyxFile* file() const { return file_; }
  PelyxField* field(int i = 0) const { return PelyxGetFieldByPos(file_, i); }

 private:
  PelyxFile* file_;
};

// The sample of the function dataset at a logic position.
inline uint32_t FunctionValue(PelyxPoint p) {
  return (uint32_t)p[0] + 256u * (uint32_t)p[1] + 65536u * (uint32_t)p[2] +
         (1u << 24) * (uint32_t)p[3];
}

// A query owned by the object.
class Query {
 public:
  explicit Query(PelyxQuery* query) : query_(query) {}
  ~Query() { PelyxDestroyQuery(nullptr, query_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  PelyxQuery* get() const { return query_; }
  PelyxQuery* operator->() const { return query_; }

 private:
  PelyxQuery* query_;
};

// Buffers for the samples and bits of a query, prefilled with a byte value.
struct QueryBuffers {
  QueryBuffers(const PelyxField* field, const PelyxQuery* query, unsigned char fill = 0) {
    samples.assign((size_t)PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples), fill);
    bits.assign((size_t)PelyxGetByteSize(1, 1, query->totsamples), 0);
    this->field = (PelyxField*)field;
  }
  PelyxData data(float time = 0) {
    return PelyxCreateData(field, (int)samples.size(), samples.data(),
                           field->bitfield ? (int)bits.size() : 0,
                           field->bitfield ? bits.data() : nullptr, time);
  }
  uint32_t u32(int64_t i) const {
    uint32_t v;
    memcpy(&v, samples.data() + 4 * i, 4);
    return v;
  }
  void set_u32(int64_t i, uint32_t v) { memcpy(samples.data() + 4 * i, &v, 4); }

  PelyxField* field;
  std::vector<unsigned char> samples, bits;
};

// A box of random corners inside the descriptor's box.
inline PelyxBox RandomBoxIn(const PelyxFile* file, std::mt19937& random) {
  PelyxBox box;
  for (int a = 0; a < 5; a++) {
    const int extent = file->box.p2[a] + 1;
    const int p = (int)(random() % extent), q = (int)(random() % extent);
    box.p1[a] = std::min(p, q);
    box.p2[a] = std::max(p, q);
  }
  return box;
}

// Calls fn(index point, buffer index) for every sample of a box query's grid, x fastest.
template <class Fn>
void ForEachGridSample(const PelyxQuery* query, Fn fn) {
  const PelyxPoint n = query->nsamples;
  PelyxPoint i = PelyxCreatePoint(0);
  for (i[4] = 0; i[4] < n[4]; i[4]++)
    for (i[3] = 0; i[3] < n[3]; i[3]++)
      for (i[2] = 0; i[2] < n[2]; i[2]++)
        for (i[1] = 0; i[1] < n[1]; i[1]++)
          for (i[0] = 0; i[0] < n[0]; i[0]++) fn(i, (int64_t)PelyxDotProduct(i, query->stride));
}

#endif
