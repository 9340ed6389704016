// Helpers for the tests of the class library's accesses: an Access over the recording fake
// store, and datasets on disk whose samples and validity bits are functions of their positions.
#ifndef PELYX_ACCESS_SUPPORT_H
#define PELYX_ACCESS_SUPPORT_H

#include <string.h>

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pelyx_fake_access.h"
#include "pelyx_probe_support.h"
#include "pelyx_query_support.h"
#include "pelyxcpp/access/pelyx_access.h"
#include "pelyxcpp/core/pelyx_application.h"

// The log lines that fn writes to standard output, without their time stamps.
template <class Fn>
std::vector<std::string> LoggedLines(Fn fn) {
  testing::internal::CaptureStdout();
  fn();
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(testing::internal::GetCapturedStdout()))
    lines.push_back(LogLineText(line));
  return lines;
}

// The number of lines that hold every one of texts.
inline int CountLines(const std::vector<std::string>& lines,
                      const std::vector<std::string>& texts) {
  int n = 0;
  for (const std::string& line : lines) {
    bool all = true;
    for (const std::string& text : texts) all = all && line.find(text) != std::string::npos;
    n += all;
  }
  return n;
}

// lines with the millisecond figures of the statistics ("rtime(N)", "wtime(N)") written as
// "rtime(ms)" and "wtime(ms)": the time that calls take is not the test's to fix.
inline std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
  for (std::string& line : lines)
    for (const char* figure : {"rtime(", "wtime("})
      for (size_t at = line.find(figure); at != std::string::npos; at = line.find(figure, at)) {
        at += strlen(figure);
        const size_t end = line.find(')', at);
        if (end == std::string::npos) break;
        line.replace(at, end - at, "ms");
      }
  return lines;
}

// An Access over a FakeAccess: the fake records every call and holds the blocks; this object
// keeps the permissions and counts the calls it lets through in its own record.
class RecordingAccess : public PelyxCpp::Access {
 public:
  explicit RecordingAccess(int bitsperblock, const char* chmod = "rw")
      : Access(bitsperblock, chmod), store(bitsperblock) {}

  FakeAccess store;
  int stops = 0;

  using Access::print;
  void print() override { PelyxCppLog("RECORD", "INFO", "%s", "store"); }
  void flush() override {
    store.access()->flush(store.access());
    c_access->flush_failed = store.access()->flush_failed;
  }
  void stop() override { stops++; }
  int read(int mode, PelyxData data) override {
    if (!canRead()) return PELYX_ACCESS_FAILED;
    c_access->reads++;
    return store.access()->read(store.access(), mode, data);
  }
  int write(int mode, PelyxData data) override {
    if (!canWrite()) return PELYX_ACCESS_FAILED;
    c_access->writes++;
    return store.access()->write(store.access(), mode, data);
  }
  // Polls the first block that still has pending answers, naming it in data; PENDING when no
  // block is pending.
  int async_read(int mode, PelyxData* data) override {
    for (const auto& [number, left] : store.pending) {
      if (left <= 0) continue;
      data->from = number * store.blocksamples();
      data->to = data->from + store.blocksamples();
      return store.access()->async_read(store.access(), mode, data);
    }
    return PELYX_ACCESS_PENDING;
  }
};

// The functions of the datasets on disk, at logic position p.
inline uint8_t ByteAt(PelyxPoint p) { return (uint8_t)(p[0] + 3 * p[1] + 5 * p[2]); }
inline float FloatAt(PelyxPoint p) { return (float)p[0] + 32.f * p[1] + 1024.f * p[2] + 0.25f; }
inline bool ValidAt(PelyxPoint p) { return (p[0] + p[1] + p[2]) % 3 != 0; }

// The value of a uint8 or float32 field at p, as the bytes of one sample.
inline void SampleAt(const PelyxField* field, PelyxPoint p, unsigned char* out) {
  if (field->dtype == 8) {
    *out = ByteAt(p);
  } else {
    const float value = FloatAt(p);
    memcpy(out, &value, sizeof(value));
  }
}

// A version-6 dataset in dir of a 3D box of side 2^side_bits, written as header text and opened.
inline PelyxFile* CreateCube(const ScratchDir& dir, const std::string& name,
                             const std::string& fields, int side_bits, int bitsperblock,
                             int blocksperfile) {
  std::string pattern = "P";
  for (int i = 0; i < side_bits; i++) pattern += "012";
  const std::string side = std::to_string((1 << side_bits) - 1);
  std::ofstream(dir.file(name)) << "(version)\n6\n(box)\n0 " << side << " 0 " << side << " 0 "
                                << side << "\n(fields)\n" << fields << "\n(bits)\n" << pattern
                                << "\n(bitsperblock)\n" << bitsperblock
                                << "\n(blocksperfile)\n" << blocksperfile
                                << "\n(filename_template)\n./" << name << ".data/%04x.bin\n";
  return PelyxOpen(dir.file(name).c_str());
}

// Writes every field of file's whole box through access: sample(field, p, out) writes the bytes
// of the sample at logic position p; validity bits follow ValidAt. The result of the last
// PelyxWrite.
template <class Fn>
int WriteSamples(PelyxFile* file, PelyxAccess* access, Fn sample) {
  int result = 0;
  for (int f = 0; f < file->nfields; f++) {
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    QueryBuffers buffers(&file->fields[f], whole.get());
    const int64_t bytes = PelyxGetByteSize(buffers.field->dtype, buffers.field->ndtype, 1);
    ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
      const PelyxPoint p = PelyxUnmap(file, whole.get(), i);
      sample(buffers.field, p, &buffers.samples[(size_t)(at * bytes)]);
      if (ValidAt(p)) buffers.bits[(size_t)(at / 8)] |= (unsigned char)(1 << (at % 8));
    });
    result = PelyxWrite(file, access, whole.get(), buffers.data());
  }
  return result;
}

// Writes the functions into every field of file's whole box through access; the result of the
// last PelyxWrite.
inline int WriteFunctions(PelyxFile* file, PelyxAccess* access) {
  return WriteSamples(file, access, SampleAt);
}

// Reads field over box at levels 0 to toh through access; the number of samples (and, for a
// field with validity bits, bits) that differ from the functions, or -1 when the read fails.
// The functions' invalid samples must keep the buffer's fill.
inline int CountWrong(PelyxFile* file, PelyxAccess* access, PelyxField* field, PelyxBox box,
                      int toh) {
  Query query(PelyxCreateQuery(file, file->maxh, 0, toh, box));
  if (!query.get()) return -1;
  const unsigned char kFill = 0xA5;
  QueryBuffers buffers(field, query.get(), kFill);
  if (PelyxRead(file, access, query.get(), buffers.data()) != PELYX_QUERY_FINISHED) return -1;
  const int64_t bytes = PelyxGetByteSize(field->dtype, field->ndtype, 1);
  int wrong = 0;
  ForEachGridSample(query.get(), [&](PelyxPoint i, int64_t at) {
    const PelyxPoint p = PelyxUnmap(file, query.get(), i);
    // Samples marked invalid are not copied: they keep the buffer's fill.
    unsigned char expected[4];
    memset(expected, kFill, sizeof(expected));
    if (!field->bitfield || ValidAt(p)) SampleAt(field, p, expected);
    wrong += memcmp(expected, &buffers.samples[(size_t)(at * bytes)], (size_t)bytes) != 0;
    if (field->bitfield) wrong += PelyxGetBit(buffers.bits.data(), (PelyxUint64)at) != ValidAt(p);
  });
  return wrong;
}

#endif
