// What the fuzz targets do with one input, shared with the unit test that replays the inputs
// that once failed. The library must be initialised first.
#ifndef PELYX_FUZZ_HARNESS_H
#define PELYX_FUZZ_HARNESS_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_fuzz_codec_input.h"
#include "pelyx_fuzz_datasets.h"
#include "pelyx_internal.h"

namespace pelyx_fuzz {

// Header text: the input, ended by a NUL, is opened as a dataset header; an opened dataset is
// printed and names the files of a few blocks, with and without time steps. 1 when it opened.
inline int RunHeaderInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  // A path with a directory, so that a template beginning with "." is resolved against it.
  PelyxFile* file = PelyxOpenFromBuffer("fuzz/dataset.idx", text.data());
  if (!file) return 0;
  PelyxPrint(file, "fuzz ");
  const PelyxAddress last = (((PelyxAddress)1 << file->maxh) - 1) >> file->bitsperblock;
  const PelyxAddress blocks[] = {0, 1, last / 2, last, (PelyxAddress)-1};
  const float times[] = {(float)file->time_from, (float)file->time_to, -1e30f, 1e30f};
  for (PelyxAddress block : blocks) {
    char name[1024];
    PelyxGetFilename(file, block, name, nullptr);
    for (float time : times) {
      char prefix[64];
      if (PelyxGetTimePrefix(file, time, prefix)) PelyxGetFilename(file, block, name, prefix);
    }
  }
  PelyxDestroy(file);
  return 1;
}

// Aborts unless zlib's uncompress gives the answer that "zip" decoding gave for the payload and
// room: the same success and, on success, the same length and bytes.
inline void CheckZipAgainstZlib(const std::vector<uint8_t>& payload, uint32_t room, int ok,
                                int length, const std::vector<uint8_t>& out) {
  std::vector<uint8_t> theirs((size_t)room + 1);  // uncompress takes no buffer for room 0
  uLongf their_length = room;
  const int their_ok =
      uncompress(theirs.data(), &their_length, payload.data(), payload.size()) == Z_OK;
  if (ok != their_ok) abort();
  if (ok && ((uLongf)length != their_length ||
             (length > 0 && memcmp(out.data(), theirs.data(), (size_t)length))))
    abort();
}

// Codec payloads: decodes (or encodes) the input's payload with the codec, sample type, block
// shape and output room that its prefix names. The codec's result; aborts when a success
// reports a length outside the room (or, encoding, not below the input's), or when "zip"
// decoding answers otherwise than zlib's uncompress.
inline int RunCodecInput(const uint8_t* data, size_t size) {
  CodecInput in;
  if (!ParseCodecInput(data, size, &in)) return 0;
  // Buffers of exactly their sizes, so that the sanitizer sees every access past them.
  std::vector<uint8_t> payload(in.payload, in.payload + in.payload_size);
  std::vector<uint8_t> out(in.room);
  int length = (int)in.room;
  int ok;
  if (in.encode) {
    ok = PelyxCompress(in.codec, in.type.dtype, in.type.ndtype, (int)payload.size(),
                       payload.data(), &length, in.dims, out.data());
    if (ok && (length < 0 || (uint32_t)length > in.room || (size_t)length >= payload.size()))
      abort();
  } else {
    ok = PelyxUncompress(in.codec, in.type.dtype, in.type.ndtype, (int)payload.size(),
                         payload.data(), &length, in.dims, out.data());
    if (ok && (length < 0 || (uint32_t)length > in.room)) abort();
    if (!strcmp(in.codec, "zip")) CheckZipAgainstZlib(payload, in.room, ok, length, out);
  }
  return ok;
}

// Block files: the input's first byte picks one of the fixed datasets, the rest becomes the
// data file of its first block; a fresh disk store then reads every block of that file for
// every field, whole and in part. The datasets' headers and files lie in a given directory.
class BlockFileHarness {
 public:
  explicit BlockFileHarness(const std::string& directory) {
    for (const FuzzDataset& d : kFuzzDatasets) {
      Dataset dataset;
      dataset.file = OpenFuzzDataset(d, directory);
      char name[1024], dir[1024], base[1024];
      if (!dataset.file || !PelyxGetFilename(dataset.file, 0, name, nullptr) ||
          !PelyxSplitFilename(name, dir, base) || !PelyxMakeDir(dir))
        abort();
      dataset.data_path = name;
      if (d.embedded) dataset.leading = d.text;
      datasets_.push_back(dataset);
    }
  }
  ~BlockFileHarness() {
    for (const Dataset& dataset : datasets_) PelyxDestroy(dataset.file);
  }
  BlockFileHarness(const BlockFileHarness&) = delete;
  BlockFileHarness& operator=(const BlockFileHarness&) = delete;

  // The number of reads that succeeded.
  int Run(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Dataset& dataset = datasets_[data[0] % datasets_.size()];
    PelyxFile* file = dataset.file;
    WriteDataFile(dataset, data + 1, size - 1);
    PelyxAccess* access = PelyxCreateAccess(file);
    if (!access) abort();
    const PelyxAddress samples = (PelyxAddress)file->samplesperblock;
    int ok = 0;
    for (int i = 0; i < file->nfields; i++) {
      PelyxField* field = &file->fields[i];
      for (PelyxAddress block : BlocksOfFirstFile(file)) {
        const PelyxAddress from = block * samples;
        ok += ReadRange(access, field, from, from + samples);
        ok += ReadRange(access, field, from + 3, from + samples - 5);
      }
    }
    access->flush(access);
    PelyxDestroyAccess(access);
    return ok;
  }

 private:
  struct Dataset {
    PelyxFile* file;
    std::string data_path;
    std::string leading;  // bytes of the data file before the input's
  };

  static void WriteDataFile(const Dataset& dataset, const uint8_t* data, size_t size) {
    const int fd = open(dataset.data_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 ||
        write(fd, dataset.leading.data(), dataset.leading.size()) !=
            (ssize_t)dataset.leading.size() ||
        write(fd, data, size) != (ssize_t)size)
      abort();
    close(fd);
  }

  // Reads samples [from, to) of one block with buffers of exactly the size the range needs.
  static int ReadRange(PelyxAccess* access, PelyxField* field, PelyxAddress from,
                       PelyxAddress to) {
    const int64_t n = (int64_t)(to - from);
    std::vector<uint8_t> samples((size_t)PelyxGetByteSize(field->dtype, field->ndtype, n));
    std::vector<uint8_t> bits(field->bitfield ? (size_t)PelyxGetByteSize(1, 1, n) : 0);
    PelyxData data = PelyxCreateData(field, (int)samples.size(), samples.data(),
                                     (int)bits.size(), bits.empty() ? nullptr : bits.data(), 0);
    data.from = from;
    data.to = to;
    return access->read(access, 'r', data) == PELYX_ACCESS_OK;
  }

  std::vector<Dataset> datasets_;
};

}  // namespace pelyx_fuzz

#endif
