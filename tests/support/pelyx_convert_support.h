// Datasets and files for the tests of the XML conversion: a source whose samples are a function
// of their coordinates with every seventh validity bit cleared, empty destinations, conversion
// files, and the comparison of two datasets by full-box reads.
#ifndef PELYX_CONVERT_SUPPORT_H
#define PELYX_CONVERT_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyxcpp/access/pelyx_access_disk.h"

const int kSideBits = 6;        // 64^3 samples
const int kSamples = 1 << 18;   // HZ addresses of the cube
const int kSourceBlockBits = 16;
const int kDestinationBlockBits = 12;

inline std::string FileUrl(const std::string& path) { return "file://" + path; }

// Writes the source function into file's whole box: the sample at x, y, z is x + 3y + 7z
// (mod 256), its validity bit 0 at every seventh sample of the grid, 1 elsewhere.
inline void WriteSource(PelyxFile* file) {
  PelyxCpp::SmartPtr<PelyxCpp::DiskAccess> disk(new PelyxCpp::DiskAccess(file, "rw", false));
  Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
  QueryBuffers buffers(&file->fields[0], whole.get());
  ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
    const PelyxPoint p = PelyxUnmap(file, whole.get(), i);
    buffers.samples[(size_t)at] = (unsigned char)(p[0] + 3 * p[1] + 7 * p[2]);
    if (at % 7 != 0) buffers.bits[(size_t)(at / 8)] |= (unsigned char)(1 << (at % 8));
  });
  ASSERT_EQ(PelyxWrite(file, disk->c_access, whole.get(), buffers.data()), PELYX_QUERY_FINISHED);
  disk->flush();
}

// The samples and validity bits of the first field's whole box at levels 0 to h, read through a
// disk access of its own; empty when the read fails.
inline std::vector<unsigned char> ReadLevels(const std::string& header, int h) {
  PelyxFile* file = PelyxOpen(header.c_str());
  if (!file) return {};
  std::vector<unsigned char> both;
  {
    PelyxCpp::SmartPtr<PelyxCpp::DiskAccess> disk(new PelyxCpp::DiskAccess(file, "r", true));
    Query query(PelyxCreateQuery(file, file->maxh, 0, h, file->box));
    QueryBuffers buffers(&file->fields[0], query.get(), 0x5A);
    if (PelyxRead(file, disk->c_access, query.get(), buffers.data()) != PELYX_QUERY_FINISHED)
      return {};
    both = buffers.samples;
    if (file->fields[0].bitfield) both.insert(both.end(), buffers.bits.begin(), buffers.bits.end());
  }
  return both;
}

// Set bits in the bit part of ReadLevels' answer for a field of n samples.
inline int ValidCount(const std::vector<unsigned char>& both, size_t n) {
  int count = 0;
  for (size_t i = n; i < both.size(); i++) count += __builtin_popcount(both[i]);
  return count;
}

// The source (64^3, 16 bits per block, written) and an empty destination (same box and pattern,
// "compressed", 12 bits per block) in dir.
struct ConversionDatasets {
  explicit ConversionDatasets(const ScratchDir& dir)
      : source(dir.file("source.idx")), destination(dir.file("destination.idx")) {
    PelyxFile* s = CreateCube(dir, "source.idx", "v 1*uint8 bitfield", kSideBits,
                              kSourceBlockBits, 4);
    EXPECT_NE(s, nullptr);
    if (s) WriteSource(s);
    PelyxDestroy(s);
    PelyxDestroy(CreateCube(dir, "destination.idx", "v 1*uint8 bitfield compressed", kSideBits,
                            kDestinationBlockBits, 16));
  }
  std::string source, destination;
};

// One side of a conversion file: its element with url and windows (attributes left out when
// empty) around the access description.
inline std::string SideElement(const std::string& name, const std::string& url,
                               const std::string& windows, const std::string& access) {
  return "<" + name + " url=\"" + url + "\" " + windows + ">" + access + "</" + name + ">";
}

inline std::string Windows(long long from, long long to, long long step, long long full) {
  return "from=\"" + std::to_string(from) + "\" to=\"" + std::to_string(to) + "\" step=\"" +
         std::to_string(step) + "\" full=\"" + std::to_string(full) + "\"";
}

inline std::string DiskElement(const std::string& header, const std::string& extra = "") {
  return "<access type=\"disk\" url=\"" + FileUrl(header) + "\" " + extra + "/>";
}

inline std::string WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Every file under dir with its bytes, by path: what a refused conversion must leave alone.
inline std::vector<std::pair<std::string, std::string>> FilesUnder(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back({entry.path().string(), ReadWholeFile(entry.path())});
  std::sort(files.begin(), files.end());
  return files;
}

#endif
