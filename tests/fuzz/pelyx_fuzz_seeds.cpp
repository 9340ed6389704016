// Writes the seed corpora of the fuzz targets: pelyx_fuzz_seeds <corpus directory> fills its
// folders pelyx_header_fuzz, pelyx_codec_fuzz, pelyx_blockfile_fuzz and pelyx_tga_fuzz. Headers
// of every feature; codec payloads made by the encoders; block files of version 6 made by the
// disk store's writer and of versions 1, 2 and 5 built from their byte layout; TGA pictures of
// every type and depth made by the TGA writer.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_blockfile_fixture.h"
#include "pelyx_deflate_fixture.h"
#include "pelyx_fuzz_codec_input.h"
#include "pelyx_fuzz_datasets.h"
#include "pelyx_fuzz_support.h"
#include "pelyxcpp/image/pelyx_tga.h"

namespace {

using blockfile_fixture::Bytes;
using blockfile_fixture::LegacyBlockFile;
using blockfile_fixture::Version6BlockFile;
using blockfile_fixture::Version6Record;

// Failures travel as an exception, so one bad seed ends the run and main still removes its
// temporary directory and returns 1. Pointers are passed as ok too, where null counts as failure.
void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The folder is created on demand, and creating an existing one does nothing, so the seed groups
// can be written in any order. The name becomes the file name, so it has to be unique within its
// folder: a second seed of the same name would go to the same path.
void WriteSeed(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  blockfile_fixture::WriteFile(folder + "/" + name, bytes);
}

// The terminating NUL is left out on purpose, since RunHeaderInput appends its own before it opens
// the text, and an embedded dataset's blocks must start right after the last character of its
// header.
Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------- headers

struct HeaderSeed {
  const char* name;
  const char* text;
};

// Nothing here opens these texts, so an entry that the library refuses is still written as a seed.
// The numbers in an entry depend on each other: in "plain" the box of 256 x 256 x 64 samples needs
// 8 + 8 + 6 = 22 digits after the P, and 16 bits per block leave 2^(22 - 16) = 64 blocks, which
// fit in one file of 256.
const HeaderSeed kHeaderSeeds[] = {
    {"plain",
     "(version)\n6\n(box)\n0 255 0 255 0 63 0 0 0 0 \n(fields)\nf 1*uint8 \n"
     "(bits)\nP0101012012012012012012\n(bitsperblock)\n16\n(blocksperfile)\n256\n"
     "(filename_template)\n./tomo/%02x.bin\n"},
    {"line-ends-and-comments",
     "# a dataset\r\n\r\n  (version)  \r\n6\r\n(box)\r\n0 63 0 63\r\n(fields)\r\n"
     "a 1*uint8\r\n# inside the list\r\n\r\n+ b 3*float32\r\nbitfield\r\n(bits)\r\n"
     "P010101010101\r\n(bitsperblock)\r\n8\r\n(blocksperfile)\r\n4\r\n"
     "(filename_template)\r\n./lines/%02x.bin\r\n"},
    {"field-options",
     "(version)\n6\n(box)\n0 63 0 63\n(fields)\n"
     "a 1*uint8 compressed bitfield + b uint8 compressed(jpg) min 0 max 255 + "
     "c 3*float32 bitfield compressed(exr) + d 1*uint8 filter(discretedehaar) + "
     "e 4*uint8 compressed(png) + f 1*float64 min -1.5 max 2e3\n"
     "(bits)\nP010101010101\n(bitsperblock)\n8\n(blocksperfile)\n4\n"
     "(filename_template)\n./options/%02x.bin\n"},
    {"sample-types",
     "(version)\n6\n(box)\n0 63 0 63\n(fields)\n"
     "a 1*uint1 + b 1*uint4 bitfield + c 2*int8 + d 1*int16 + e 1*uint32 + f 1*int64 + "
     "g 1*float16 + h 2*float64\n"
     "(bits)\nP010101010101\n(bitsperblock)\n3\n(blocksperfile)\n8\n"
     "(filename_template)\n./types/%03x.bin\n"},
    {"bound",
     "(version)\n6\n(box)\n0 99 0 63\n(bound)\n0 199 0 127\n(fields)\nf 1*float32\n"
     "(bits)\nP0101010101010\n(bitsperblock)\n10\n(blocksperfile)\n8\n"
     "(filename_template)\n./bound/%01x.bin\n"},
    {"group-pattern",
     "(version)\n6\n(box)\n0 3 0 3\n(fields)\nf 1*uint8\n(bits)\nP0101{01}*\n"
     "(bitsperblock)\n2\n(blocksperfile)\n2\n(filename_template)\n./group/%01x.bin\n"},
    {"five-axes",
     "(version)\n6\n(box)\n0 3 0 3 0 3 0 1 0 1\n(fields)\nf 1*uint16\n"
     "(bits)\nP0123401201\n(bitsperblock)\n4\n(blocksperfile)\n2\n"
     "(filename_template)\n./axes/%02x.bin\n"},
    {"interleave",
     "(version)\n6\n(box)\n0 63 0 63\n(fields)\nf 1*uint8\n(bits)\nP010101010101\n"
     "(bitsperblock)\n8\n(blocksperfile)\n4\n(interleave block)\n2\n"
     "(filename_template)\n./interleave/%02x.bin\n"},
    {"time-steps",
     "(version)\n6\n(box)\n0 63 0 63\n(fields)\nf 1*uint8\n(bits)\nP010101010101\n"
     "(bitsperblock)\n8\n(blocksperfile)\n4\n(filename_template)\n./time/%02x.bin\n"
     "(time)\n0 9 t%04d/\n"},
    {"hex-directories",
     "(version)\n6\n(box)\n0 1048575 0 1048575\n(fields)\nf 1*uint8\n"
     "(bits)\nP0101010101010101010101010101010101010101\n(bitsperblock)\n16\n"
     "(blocksperfile)\n256\n(filename_template)\n./deep/%02x/%04X.bin\n"},
    {"version-1-printf",
     "(version)\n1\n(box)\n0 63 0 63\n(fields)\nf 1*float32\n(bits)\nP010101010101\n"
     "(bitsperblock)\n8\n(blocksperfile)\n4\n(filename_template)\n./old/block_%08d.bin\n"
     "(time)\n1 3 %d/\n"},
    {"version-3-printf",
     "(version)\n3\n(box)\n0 63 0 63\n(fields)\nf 1*uint8\n(bits)\nP010101010101\n"
     "(bitsperblock)\n8\n(blocksperfile)\n4\n(filename_template)\n../old/%%_%-#6.3x.bin\n"},
    {"version-5-any-template",
     "(version)\n5\n(box)\n0 63 0 63\n(fields)\nf 1*uint8\n(bits)\nP010101010101\n"
     "(bitsperblock)\n8\n(blocksperfile)\n4\n(filename_template)\n.\\v5\\%04x.bin\n"},
    {"no-version",
     "(box)\n0 63 0 63\n(fields)\nf 1*uint8\n(bits)\nP010101010101\n(bitsperblock)\n8\n"
     "(blocksperfile)\n4\n(filename_template)\n/abs/%x.bin\n"},
    {"embedded",
     "(version)\n6\n(box)\n0 63 0 63\n(fields)\nf 1*uint8\n(bits)\nP010101010101\n"
     "(bitsperblock)\n8\n(blocksperfile)\n1\n(datablocks)\n"},
    {"whole-dataset-one-block",
     "(version)\n6\n(box)\n0 15 0 15\n(fields)\nf 1*uint8\n(bits)\nP01010101\n"
     "(bitsperblock)\n8\n(blocksperfile)\n1\n(filename_template)\n./one/%01x.bin\n"},
};

void WriteHeaderSeeds(const std::string& folder) {
  for (const HeaderSeed& seed : kHeaderSeeds) WriteSeed(folder, seed.name, TextBytes(seed.text));
}

// ---------------------------------------------------------------- samples

// A smooth picture for uint8, slow waves for float32, slowly rising bytes for the rest: what
// every codec shrinks.
Bytes SmoothSamples(int dtype, int ndtype, int samples, int seed) {
  // The result is the same on each run for the same arguments, because seed only shifts the
  // pattern and no random source is used. Callers rely on the length being exactly the raw size of
  // the samples, since they pass it on as the buffer size or the output room.
  Bytes bytes;
  // The samples are laid out as a square picture: 4096 samples give a width of 64. The fallback to
  // 1 keeps the modulo and the division below from dividing by zero when samples is 0.
  const int width = (int)sqrt((double)samples) > 0 ? (int)sqrt((double)samples) : 1;
  if (dtype == 8) {
    // The product of sine and cosine lies within -1 and 1, so values stay between 38 and 218 and
    // the cast to a byte never wraps. Channels are the same wave moved by seven pixels each, which
    // makes them differ but remain smooth.
    for (int i = 0; i < samples; i++)
      for (int c = 0; c < ndtype; c++)
        bytes.push_back(
            (uint8_t)(128 + 90 * sin((i % width + 7 * c + seed) / 11.0) * cos((i / width) / 13.0)));
  } else if (dtype == 0x10020) {
    for (int i = 0; i < samples * ndtype; i++) {
      // One wave spans about 232 values (2 pi times 37), so neighbours differ by little. The bytes
      // are copied in the machine's own order; callers that need the other order apply SwapWords
      // to the result.
      const float value = (float)(300.0 * sin((i + seed) / 37.0));
      uint8_t word[4];
      memcpy(word, &value, 4);
      bytes.insert(bytes.end(), word, word + 4);
    }
  } else {
    // The size comes from the library because samples may be narrower than a byte: 256 samples of
    // 4 bits take 128 bytes, not 256. Each byte value then repeats seven times before it rises by
    // one, wrapping to 0 after 255.
    const int64_t n = PelyxGetByteSize(dtype, ndtype, samples);
    for (int64_t i = 0; i < n; i++) bytes.push_back((uint8_t)((i + seed) / 7));
  }
  return bytes;
}

// Fills one whole block of the field, so the result fits the address range that WrittenFile gives
// to a single write.
Bytes SmoothSamples(PelyxField* field, int seed) {
  return SmoothSamples(field->dtype, field->ndtype, field->owner->samplesperblock, seed);
}

// ---------------------------------------------------------------- codec payloads

int SampleTypeIndex(int dtype, int ndtype) {
  // The index found here is stored in byte 1 of a codec input and looked up again by
  // ParseCodecInput. Changing the order of kSampleTypes therefore changes the meaning of seeds
  // already on disk, which then have to be generated again.
  for (int i = 0; i < pelyx_fuzz::kSampleTypeCount; i++)
    if (pelyx_fuzz::kSampleTypes[i].dtype == dtype && pelyx_fuzz::kSampleTypes[i].ndtype == ndtype)
      return i;
  throw std::runtime_error("no such sample type");
}

// The type is given as dtype and ndtype instead of as an index, and WriteCodecSeeds looks it up,
// so an entry with a type outside kSampleTypes stops the generator. The raw size of an entry must
// not exceed kMaxRoom, because the parser reduces the room modulo kMaxRoom + 1 and a larger one
// would come back smaller.
struct CodecSeed {
  const char* name;
  int codec;  // index into kCodecNames
  int dtype;
  int ndtype;
  PelyxPoint dims;
};

// The raw size is the product of the dims times the bytes per sample: "exr-float32x4-slices" has
// 16 * 1 * 16 * 2 = 512 samples of 16 bytes, or 8192 bytes, well below the limit of 65536.
const CodecSeed kCodecSeeds[] = {
    {"zip-uint8", 0, 8, 1, {{256, 1, 1, 1, 1}}},
    {"zip-float32x3", 0, 0x10020, 3, {{16, 16, 1, 1, 1}}},
    {"jpg-uint8-one-dimensional", 1, 8, 1, {{4096, 1, 1, 1, 1}}},
    {"jpg-uint8x3", 1, 8, 3, {{64, 64, 1, 1, 1}}},
    {"jpg-uint8-slices", 1, 8, 1, {{64, 64, 3, 1, 1}}},
    {"exr-float32", 2, 0x10020, 1, {{32, 32, 1, 1, 1}}},
    {"exr-float32x3", 2, 0x10020, 3, {{16, 16, 1, 1, 1}}},
    {"exr-float32x4-slices", 2, 0x10020, 4, {{16, 1, 16, 2, 1}}},
};

// "zip" payloads of the block types that the codec's own encoder leaves out or makes rarely.
struct ZipSeed {
  const char* name;
  int level;
  int strategy;
};

// Level 0 makes deflate store the bytes as they are. The others use level 6 and differ by
// strategy: Z_FIXED rules out dynamic Huffman tables, Z_HUFFMAN_ONLY looks for no matches, and
// Z_RLE takes only matches at distance one.
const ZipSeed kZipSeeds[] = {
    {"zip-stored", 0, Z_DEFAULT_STRATEGY},
    {"zip-fixed", 6, Z_FIXED},
    {"zip-huffman-only", 6, Z_HUFFMAN_ONLY},
    {"zip-runs", 6, Z_RLE},
};

void WriteZipSeeds(const std::string& folder) {
  const PelyxPoint dims = {{1024, 1, 1, 1, 1}};
  // All the payloads come from the same 1024 bytes, so only their deflate encoding differs. The
  // room given to the decoder is the raw size, not the payload size, and the stored payload is the
  // longer of the two.
  const Bytes flat = SmoothSamples(8, 1, 1024, 0);
  for (const ZipSeed& seed : kZipSeeds)
    WriteSeed(
        folder, seed.name,
        pelyx_fuzz::MakeCodecInput(false, 0, SampleTypeIndex(8, 1), dims, (uint32_t)flat.size(),
                                   deflate_fixture::Deflate(flat, seed.level, seed.strategy)));
}

void WriteCodecSeeds(const std::string& folder) {
  WriteZipSeeds(folder);
  for (const CodecSeed& seed : kCodecSeeds) {
    const int type = SampleTypeIndex(seed.dtype, seed.ndtype);
    const int samples = PelyxInnerProduct(seed.dims);
    const Bytes flat = SmoothSamples(seed.dtype, seed.ndtype, samples, 0);
    // The buffer starts at the largest size the encoder may need. length carries that capacity
    // into PelyxCompress and the encoded size out of it, so the buffer has to be cut to length
    // afterwards, or the seed would end in unused zero bytes.
    Bytes payload((size_t)PelyxCompressBound((int)flat.size()));
    int length = (int)payload.size();
    Require(PelyxCompress(pelyx_fuzz::kCodecNames[seed.codec], seed.dtype, seed.ndtype,
                          (int)flat.size(), flat.data(), &length, seed.dims, payload.data()),
            std::string("cannot encode the seed ") + seed.name);
    payload.resize((size_t)length);
    // Each entry yields two seeds from one set of samples. This one decodes the encoded payload
    // into a room of exactly the raw size, so a full decode fills the output to its last byte.
    WriteSeed(folder, seed.name,
              pelyx_fuzz::MakeCodecInput(false, seed.codec, type, seed.dims, (uint32_t)flat.size(),
                                         payload));
    // The second seed carries the raw samples and asks for encoding. Its room is the compress
    // bound rather than the raw size, the same capacity with which the encoder has just succeeded
    // above.
    WriteSeed(folder, std::string("encode-") + seed.name,
              pelyx_fuzz::MakeCodecInput(true, seed.codec, type, seed.dims,
                                         (uint32_t)PelyxCompressBound((int)flat.size()), flat));
  }
  // Raw slices: a single slice as long as the raw samples, and two slices behind their lengths.
  const PelyxPoint one = {{16, 16, 1, 1, 1}}, two = {{16, 16, 2, 1, 1}};
  // One slice is 16 x 16 = 256 bytes of one-channel uint8, which is sample type 0. The first
  // payload is thus exactly as long as its room of 256, while the second is 4 + 256 + 4 + 256 =
  // 520 bytes for a room of 512.
  const Bytes slice = SmoothSamples(8, 1, 256, 3);
  WriteSeed(folder, "jpg-raw-slice", pelyx_fuzz::MakeCodecInput(false, 1, 0, one, 256, slice));
  Bytes slices = blockfile_fixture::Concat(blockfile_fixture::BigEndian32(256), slice);
  slices = blockfile_fixture::Concat(slices, blockfile_fixture::BigEndian32(256));
  slices = blockfile_fixture::Concat(slices, slice);
  WriteSeed(folder, "jpg-raw-slices", pelyx_fuzz::MakeCodecInput(false, 1, 0, two, 512, slices));
}

// ---------------------------------------------------------------- block files

int DatasetIndex(const char* name) {
  // The position in kFuzzDatasets is what a block-file input stores in its first byte, so
  // inserting or reordering datasets makes existing seeds select another header. An unknown name
  // throws instead of silently picking a dataset.
  for (int i = 0; i < pelyx_fuzz::kFuzzDatasetCount; i++)
    if (!strcmp(pelyx_fuzz::kFuzzDatasets[i].name, name)) return i;
  throw std::runtime_error(std::string("no dataset ") + name);
}

// The dataset number must fit in one byte. As it is also below the number of datasets, the modulo
// in BlockFileHarness::Run leaves it unchanged.
Bytes BlockFileSeed(int dataset, const Bytes& file) {
  return blockfile_fixture::Concat(Bytes{(uint8_t)dataset}, file);
}

// Validity bits by slot: all valid, every third sample valid, none valid (the block is not
// stored), all valid.
Bytes SlotBits(PelyxField* field, int slot) {
  // The size follows the field: one without validity bits has a bitfielddim of 0 and gets an empty
  // vector, which WrittenFile passes on as a null pointer.
  Bytes bits((size_t)field->bitfielddim, 0xFF);
  // The three bytes 0x49, 0x92 and 0x24 repeat. Counted from the lowest bit they mark samples 0,
  // 3, 6, then 9, 12, 15, then 18, 21, so the step of three carries on across byte borders. The
  // cast drops the ninth bit of 0x49 << 2 = 0x124.
  if (slot % 4 == 1)
    for (size_t i = 0; i < bits.size(); i++) bits[i] = (uint8_t)(0x49 << (i % 3));
  if (slot % 4 == 2) bits.assign(bits.size(), 0);
  return bits;
}

// Every block of the first file, every field, written through a disk store.
Bytes WrittenFile(const pelyx_fuzz::FuzzDataset& d, const std::string& directory) {
  PelyxFile* file = pelyx_fuzz::OpenFuzzDataset(d, directory);
  Require(file, std::string("cannot open the dataset ") + d.name);
  // The embedded dataset keeps its blocks behind the header text in the same file, so that text
  // has to be on disk before the store writes its first block. The other datasets need no header
  // file, as they are opened from memory.
  if (d.embedded)
    blockfile_fixture::WriteFile(pelyx_fuzz::FuzzDatasetPath(d, directory), TextBytes(d.text));
  PelyxAccess* access = PelyxCreateAccess(file);
  Require(access, "cannot create a disk store");
  const std::vector<PelyxAddress> blocks = pelyx_fuzz::BlocksOfFirstFile(file);
  for (int i = 0; i < file->nfields; i++) {
    PelyxField* field = &file->fields[i];
    for (size_t slot = 0; slot < blocks.size(); slot++) {
      Bytes samples = SmoothSamples(field, (int)slot * 5);
      Bytes bits = SlotBits(field, (int)slot);
      PelyxData data = PelyxCreateData(field, (int)samples.size(), samples.data(), (int)bits.size(),
                                       bits.empty() ? nullptr : bits.data(), 0);
      // Addresses count samples, so the block number is scaled by the block size, and to is
      // exclusive. In the interleaved dataset slot 1 is block 2, and with 8 bits per block it
      // covers addresses 512 to 767.
      data.from = blocks[slot] << file->bitsperblock;
      data.to = data.from + file->samplesperblock;
      Require(access->write(access, 'w', data) == PELYX_ACCESS_OK,
              std::string("cannot write a block of ") + d.name);
    }
  }
  access->flush(access);
  // The flush call gives no result here, so its outcome is read from the flag, and this has to
  // happen before the store is destroyed.
  Require(!access->flush_failed, "cannot write a block file header");
  // The name is fetched while the dataset is still open. The bytes are read only after the flush
  // and after the store is gone, so it has nothing left to write by then.
  char name[1024];
  Require(PelyxGetFilename(file, 0, name, nullptr), "cannot name a block file");
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
  Bytes bytes = blockfile_fixture::ReadFile(name);
  // The harness puts the header text back in front of each embedded input, so keeping it here
  // would double it and move the blocks away from their offsets.
  if (d.embedded) bytes.erase(bytes.begin(), bytes.begin() + strlen(d.text));
  return bytes;
}

// Version 6 records the writer never makes: samples all zero or all ones, every sample valid
// without stored bits, and bits stored right before their samples.
Bytes HandBuiltVersion6File() {
  // The shape has to match the "v6" dataset: three fields with four slots each, addressed as
  // field, then slot. The first two records carry only a data code, with no offset or length,
  // because no bytes are stored for their samples.
  Version6BlockFile file(3, 4);
  Version6Record r;
  r.data_code = 1;
  file.SetRecord(0, 0, r);
  r.data_code = 2;
  file.SetRecord(0, 1, r);
  // Sizes follow from 256 samples per block: 32 bytes of validity bits, and 512 bytes for the
  // 16-bit field. Appending the bits first is what places them directly before the samples, so
  // swapping the two Append calls would lose the case.
  const Bytes bits(32, 0x5A);
  const Bytes samples = SmoothSamples(16, 1, 256, 0);
  Version6Record before;
  before.bits_offset = file.Append(bits);
  before.bits_length = (int32_t)bits.size();
  before.data_offset = file.Append(samples);
  before.data_length = (int32_t)samples.size();
  file.SetRecord(1, 0, before);
  Version6Record all_valid;
  all_valid.data_offset = file.Append(blockfile_fixture::Zip(samples));
  // The zipped bytes are a temporary, so their length is taken from the growth of the file since
  // the offset. This holds only while nothing else is appended in between.
  all_valid.data_length = (int32_t)(file.bytes().size() - all_valid.data_offset);
  all_valid.data_code = 3;
  all_valid.bits_code = 2;
  file.SetRecord(1, 1, all_valid);
  const Bytes nibbles = SmoothSamples(4, 1, 256, 1);
  Version6Record zipped_bits;
  // Here the samples are stored raw and only the bits are zipped, the reverse of the record
  // before; code 3 marks the zipped part in both. The bits also lie behind the samples this time.
  zipped_bits.data_offset = file.Append(nibbles);
  zipped_bits.data_length = (int32_t)nibbles.size();
  const Bytes zip = blockfile_fixture::Zip(Bytes(32, 0xF0));
  zipped_bits.bits_offset = file.Append(zip);
  zipped_bits.bits_length = (int32_t)zip.size();
  zipped_bits.bits_code = 3;
  file.SetRecord(2, 0, zipped_bits);
  return file.bytes();
}

void WriteBlockFileSeeds(const std::string& folder, const std::string& directory) {
  const int kZip = LegacyBlockFile::kZip, kBits = LegacyBlockFile::kBitsStored,
            kAllValid = LegacyBlockFile::kAllValid;
  const Bytes floats = SmoothSamples(0x10020, 1, 256, 0);
  const Bytes bits(32, 0x6D);

  // The arguments are version, field count and slots per file, which have to agree with the
  // dataset of the same name. Floats are word-swapped for versions 1 and 2 but not for version 5,
  // and byte samples need no swap.
  LegacyBlockFile v1(1, 2, 4);
  v1.AddBlock(0, 0, blockfile_fixture::SwapWords(floats), 0);
  v1.AddBlock(0, 1, blockfile_fixture::SwapWords(floats), 0x12345678);
  v1.AddBlock(1, 0, SmoothSamples(8, 1, 256, 0), 1);
  WriteSeed(folder, "v1", BlockFileSeed(DatasetIndex("v1"), v1.bytes()));

  LegacyBlockFile v2(2, 2, 4);
  v2.AddBlock(0, 0, blockfile_fixture::SwapWords(floats), 1);
  v2.AddBlock(0, 3, blockfile_fixture::SwapWords(floats), 0);
  v2.AddBlock(1, 0, SmoothSamples(8, 3, 256, 0), 0);
  v2.AddBlock(1, 1, SmoothSamples(8, 3, 256, 0), 7);
  WriteSeed(folder, "v2", BlockFileSeed(DatasetIndex("v2"), v2.bytes()));

  // The flags go through stored bits, all valid and neither, each with and without zip where the
  // fields allow it. Slot 2 of field 0 and slot 1 of field 2 are zipped although the header does
  // not call these fields compressed, so the reader meets blocks whose flags differ from the
  // header.
  LegacyBlockFile v5(5, 3, 4);
  v5.AddBlock(0, 0, SmoothSamples(8, 1, 256, 0), kBits, bits);
  v5.AddBlock(0, 1, SmoothSamples(8, 1, 256, 1), kAllValid);
  v5.AddBlock(0, 2, SmoothSamples(8, 1, 256, 2), kZip | kBits, bits);
  v5.AddBlock(0, 3, SmoothSamples(8, 1, 256, 3), 0);
  v5.AddBlock(1, 0, floats, kZip | kBits, bits);
  v5.AddBlock(1, 1, floats, kZip | kAllValid);
  v5.AddBlock(2, 0, SmoothSamples(16, 1, 256, 0), 0);
  v5.AddBlock(2, 1, SmoothSamples(16, 1, 256, 0), kZip);
  WriteSeed(folder, "v5", BlockFileSeed(DatasetIndex("v5"), v5.bytes()));

  WriteSeed(folder, "v6-hand-built", BlockFileSeed(DatasetIndex("v6"), HandBuiltVersion6File()));
  for (int i = 0; i < pelyx_fuzz::kFuzzDatasetCount; i++) {
    const pelyx_fuzz::FuzzDataset& d = pelyx_fuzz::kFuzzDatasets[i];
    // strncmp is nonzero for names that do not start with "v6", so this skips "v1", "v2" and "v5"
    // and keeps the version 6 datasets, including the embedded one.
    if (strncmp(d.name, "v6", 2) && !d.embedded) continue;
    WriteSeed(folder, std::string(d.name) + "-written",
              BlockFileSeed(i, WrittenFile(d, directory)));
  }
}

// ---------------------------------------------------------------- TGA pictures

struct TgaSeed {
  const char* name;
  uint8_t type, depth, descriptor;
  uint16_t width, height;
};

// In the descriptor 0x20 means top row first, 0x10 right to left, and the low four bits count
// alpha bits. So 0x38 is top first, right to left, with 8 alpha bits.
const TgaSeed kTgaSeeds[] = {
    {"grey", 3, 8, 0x20, 16, 8},
    {"grey-16-bits-bottom-first", 3, 16, 0x00, 8, 4},
    {"rgb-16-bits", 2, 16, 0x21, 8, 8},
    {"rgb", 2, 24, 0x20, 16, 8},
    {"rgba-right-to-left", 2, 32, 0x38, 8, 8},
    {"grey-rle", 11, 8, 0x20, 200, 4},
    {"rgb-rle-bottom-first", 10, 24, 0x00, 16, 8},
    {"rgba-rle", 10, 32, 0x28, 8, 8},
    {"color-mapped", 1, 8, 0x20, 16, 8},
    {"color-mapped-rle", 9, 8, 0x00, 16, 8},
};

// Smooth rows with runs, so that the run-length writer makes run and raw packets.
Bytes TgaPixels(const TgaSeed& seed) {
  Bytes pixels;
  const int bytes = seed.depth / 8;
  // Four neighbouring pixels are equal: in row 2 of a grey picture, x 0 to 3 give 2 and x 4 to 7
  // give 18. The byte wraps every 64 columns, so the wide picture repeats its pattern.
  for (int y = 0; y < seed.height; y++)
    for (int x = 0; x < seed.width; x++)
      for (int c = 0; c < bytes; c++) pixels.push_back((uint8_t)((x / 4) * 16 + y + c));
  return pixels;
}

Bytes TgaFile(const TgaSeed& seed) {
  Bytes pixels = TgaPixels(seed);
  tga_image record = tga_create(seed.type, seed.depth, seed.width, seed.height, pixels.data());
  record.image_descriptor = seed.descriptor;
  uint8_t id[] = {'s', 'e', 'e', 'd'};
  record.image_id_length = sizeof(id);
  record.image_id = id;
  // The map is declared outside the branch because the record points into it until the picture is
  // written.
  Bytes map;
  if (seed.type == 1 || seed.type == 9) {
    // 24-bit entries from index 4 on, as many as the pixels' largest index needs.
    record.color_map_type = 1;
    record.color_map_origin = 4;
    record.color_map_length = 252;
    record.color_map_depth = 24;
    // The array covers entries 0 to 255, three bytes each. The first four lie below the origin, so
    // their 12 bytes stay zero and filling starts at index 12.
    map.assign((size_t)(4 + 252) * 3, 0);
    for (size_t i = 12; i < map.size(); i++) map[i] = (uint8_t)(i * 7);
    record.color_map_data = map.data();
    // Every index is brought into the range 4 to 255 that the map defines; 253, for example,
    // becomes 5. The vector is changed in place, so the pointer given to tga_create stays valid.
    for (uint8_t& pixel : pixels) pixel = (uint8_t)(4 + pixel % 252);
  }
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&buffer, &size);
  Require(file, "cannot open a memory stream");
  const tga_result result = tga_write_to_FILE(file, &record);
  // Closing the stream flushes it and settles buffer and size, so it must come before the copy.
  // The result is checked only after the buffer is freed, so that a failed write does not leak it.
  fclose(file);
  Bytes bytes(buffer, buffer + size);
  free(buffer);
  Require(result == TGA_OK, std::string("cannot write the TGA seed ") + seed.name);
  return bytes;
}

void WriteTgaSeeds(const std::string& folder) {
  for (const TgaSeed& seed : kTgaSeeds) WriteSeed(folder, seed.name, TgaFile(seed));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  pelyx_fuzz::InitializeLibrary();
  const std::string corpus = argv[1];
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array. The
  // block-file datasets keep their working files in this directory, and only the finished seeds go
  // to the corpus.
  char pattern[] = "/tmp/pelyx-fuzz-seeds-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string directory = pattern;
  int status = 0;
  try {
    WriteHeaderSeeds(corpus + "/pelyx_header_fuzz");
    WriteCodecSeeds(corpus + "/pelyx_codec_fuzz");
    WriteBlockFileSeeds(corpus + "/pelyx_blockfile_fuzz", directory);
    WriteTgaSeeds(corpus + "/pelyx_tga_fuzz");
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  // This stands after the handler so that the working files are removed whether or not a seed
  // failed.
  std::filesystem::remove_all(directory);
  return status;
}
