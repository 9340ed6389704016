// The fixed dataset headers under which the block-file target reads its inputs, shared with the
// seed generator. An input's first byte picks the header (modulo their number); the rest is the
// data file of the dataset's first block (for the embedded dataset: the bytes after its header
// text, which the data file starts with).
#ifndef PELYX_FUZZ_DATASETS_H
#define PELYX_FUZZ_DATASETS_H

#include <string.h>

#include <string>
#include <vector>

#include "pelyx.h"

namespace pelyx_fuzz {

struct FuzzDataset {
  const char* name;  // the header is <directory>/<name>.idx
  const char* text;
  bool embedded;  // the blocks follow the header text in the header file
};

// 64 x 64 samples in 12 levels; blocks of 256 samples (4096 for jpg, which cannot shrink
// smaller images), 4 blocks per file (2 for jpg).
inline const FuzzDataset kFuzzDatasets[] = {
    {"v1",
     "(version)\n1\n(box)\n0 63 0 63\n(fields)\nf 1*float32 + b 1*uint8 bitfield\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n4\n"
     "(filename_template)\n./v1/%02x.bin\n",
     false},
    {"v2",
     "(version)\n2\n(box)\n0 63 0 63\n(fields)\nf 1*float32 compressed + c 3*uint8\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n4\n"
     "(filename_template)\n./v2/%02x.bin\n",
     false},
    {"v5",
     "(version)\n5\n(box)\n0 63 0 63\n"
     "(fields)\na 1*uint8 bitfield + f 1*float32 compressed bitfield + s 1*int16\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n4\n"
     "(filename_template)\n./v5/%04x.bin\n",
     false},
    {"v6",
     "(version)\n6\n(box)\n0 63 0 63\n"
     "(fields)\na 1*uint8 + b 1*uint16 bitfield + c 1*uint4 bitfield\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n4\n"
     "(filename_template)\n./v6/%02x.bin\n",
     false},
    {"v6float",
     "(version)\n6\n(box)\n0 63 0 63\n"
     "(fields)\nf 1*float32 compressed(exr) + g 3*float32 compressed(exr) bitfield + "
     "h 1*float32\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n4\n"
     "(filename_template)\n./v6float/%02x.bin\n",
     false},
    {"v6bitzip",
     "(version)\n6\n(box)\n0 63 0 63\n"
     "(fields)\na 1*uint8 bitfield compressed + b 2*int32 compressed bitfield\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n4\n"
     "(filename_template)\n./v6bitzip/%02x.bin\n",
     false},
    {"v6interleave",
     "(version)\n6\n(box)\n0 63 0 63\n(fields)\na 1*uint16 compressed bitfield\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n4\n(interleave block)\n2\n"
     "(filename_template)\n./v6interleave/%02x.bin\n",
     false},
    {"v6jpg",
     "(version)\n6\n(box)\n0 63 0 63\n"
     "(fields)\nj 1*uint8 compressed(jpg) + k 3*uint8 compressed(jpg) bitfield\n"
     "(bits)\nP010101010101\n(bitsperblock)\n12\n(blocksperfile)\n2\n"
     "(filename_template)\n./v6jpg/%02x.bin\n",
     false},
    {"embedded",
     "(version)\n6\n(box)\n0 63 0 63\n(fields)\na 1*uint8 compressed bitfield + f 1*float32\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n16\n(datablocks)\n",
     true},
};
inline const int kFuzzDatasetCount = sizeof(kFuzzDatasets) / sizeof(kFuzzDatasets[0]);

inline std::string FuzzDatasetPath(const FuzzDataset& dataset, const std::string& directory) {
  return directory + "/" + dataset.name + ".idx";
}

// Opens the dataset as if its header lay in directory; null when it does not open.
inline PelyxFile* OpenFuzzDataset(const FuzzDataset& dataset, const std::string& directory) {
  std::vector<char> text(dataset.text, dataset.text + strlen(dataset.text) + 1);
  return PelyxOpenFromBuffer(FuzzDatasetPath(dataset, directory).c_str(), text.data());
}

// The blocks that the data file of block 0 holds, in slot order.
inline std::vector<PelyxAddress> BlocksOfFirstFile(PelyxFile* file) {
  const PelyxAddress interleave = file->interleave > 1 ? file->interleave : 1;
  std::vector<PelyxAddress> blocks;
  for (int slot = 0; slot < file->blocksperfile; slot++) blocks.push_back(slot * interleave);
  return blocks;
}

}  // namespace pelyx_fuzz

#endif
