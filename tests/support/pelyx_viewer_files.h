// Files of the viewer's tests: datasets of square grids with their samples written through a
// disk access, what a dataset holds as read without the viewer, and viewer configurations.
#ifndef PELYX_VIEWER_FILES_H
#define PELYX_VIEWER_FILES_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyxcpp/access/pelyx_access_disk.h"

// Writes the header of a version-6 dataset in dir: dimension (2 or 3) axes of side 2^sideBits,
// x fastest in the bit pattern; its path.
inline std::string WriteHeader(const ScratchDir& dir, const std::string& name,
                               const std::string& fields, int dimension, int sideBits,
                               int bitsperblock = 10) {
  std::string pattern = "P", box;
  for (int i = 0; i < sideBits; i++) pattern += dimension == 2 ? "01" : "012";
  for (int a = 0; a < dimension; a++) box += "0 " + std::to_string((1 << sideBits) - 1) + " ";
  std::ofstream(dir.file(name)) << "(version)\n6\n(box)\n" << box << "\n(fields)\n" << fields
                                << "\n(bits)\n" << pattern << "\n(bitsperblock)\n" << bitsperblock
                                << "\n(blocksperfile)\n16\n(filename_template)\n./" << name
                                << ".data/%04x.bin\n";
  return dir.file(name);
}

// Writes every field of the dataset at header over its whole box through a disk access, as
// WriteSamples of the access support does.
template <class Fn>
void WriteSamples(const std::string& header, Fn sample) {
  PelyxFile* file = PelyxOpen(header.c_str());
  ASSERT_NE(file, nullptr) << header;
  {
    PelyxCpp::SmartPtr<PelyxCpp::DiskAccess> disk(new PelyxCpp::DiskAccess(file, "rw", false));
    EXPECT_EQ(WriteSamples(file, disk->c_access, sample), PELYX_QUERY_FINISHED) << header;
    disk->flush();
  }
  PelyxDestroy(file);
}

// A dataset in dir whose fields hold the access support's functions; its header's path.
inline std::string CreateGrid(const ScratchDir& dir, const std::string& name,
                              const std::string& fields, int dimension, int sideBits,
                              int bitsperblock = 10) {
  const std::string header = WriteHeader(dir, name, fields, dimension, sideBits, bitsperblock);
  WriteSamples(header, SampleAt);
  return header;
}

// A 64 x 64 dataset in dir of one field "c" of 3 x uint8 in four quadrants: red at the bottom
// left, green at the bottom right, blue at the top left, white at the top right; its header's
// path.
inline std::string CreateQuadrants(const ScratchDir& dir, const std::string& name) {
  const std::string header = WriteHeader(dir, name, "c 3*uint8", 2, 6);
  WriteSamples(header, [](const PelyxField*, PelyxPoint p, unsigned char* out) {
    static const unsigned char colours[4][3] = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const int quadrant = (p[1] >= 32 ? 2 : 0) + (p[0] >= 32 ? 1 : 0);
    for (int i = 0; i < 3; i++) out[i] = colours[quadrant][i];
  });
  return header;
}

// The samples of the named field (the first when null) over the whole box of the dataset at
// header, levels 0 to maxh, as PelyxRead gives them through a disk access.
inline std::string ReadWhole(const std::string& header, const char* fieldName = nullptr) {
  PelyxFile* file = PelyxOpen(header.c_str());
  if (!file) return "<no dataset " + header + ">";
  PelyxField* field = fieldName ? PelyxGetFieldByName(file, fieldName) : &file->fields[0];
  std::string samples;
  {
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    QueryBuffers buffers(field, whole.get());
    PelyxCpp::SmartPtr<PelyxCpp::DiskAccess> disk(new PelyxCpp::DiskAccess(file, "r", false));
    if (PelyxRead(file, disk->c_access, whole.get(), buffers.data()) == PELYX_QUERY_FINISHED)
      samples.assign(buffers.samples.begin(), buffers.samples.end());
  }
  PelyxDestroy(file);
  return samples;
}

// A configuration of one root element (with root's attributes) and the given dataset elements.
inline std::string Config(const std::string& root, const std::vector<std::string>& elements) {
  std::string text = "<viewer " + root + ">\n";
  for (const std::string& element : elements) text += "  " + element + "\n";
  return text + "</viewer>\n";
}

// A dataset element of the url, its further attributes and children.
inline std::string Element(const std::string& url, const std::string& attributes = "",
                           const std::string& children = "") {
  const std::string start = "<dataset url=\"" + url + "\" " + attributes;
  return children.empty() ? start + "/>" : start + ">" + children + "</dataset>";
}

#endif
