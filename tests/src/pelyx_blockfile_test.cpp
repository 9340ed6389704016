// Block data files: block slots, headers, version 6 reads and writes, reads of versions 1 to 5.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_blockfile_fixture.h"
#include "pelyx_descriptor_fixture.h"
#include "pelyx_internal.h"
#include "pelyx_test_support.h"

namespace {

using blockfile_fixture::Bytes;
using blockfile_fixture::LegacyBlockFile;
using blockfile_fixture::Version6BlockFile;
using blockfile_fixture::Version6Record;

// The address with all bits set, 2^64 - 1. Block reads and writes are expected to refuse it.
const PelyxAddress kNoBlock = (PelyxAddress)-1;

// The buffers that a disk store keeps for one open data file, each exactly as large as the
// store makes it, so that the sanitizer reports any access past them.
class OpenBlockFile {
 public:
  // The block buffer has room for the largest samples plus the largest validity bits of all
  // fields, so one buffer serves every field. The open is checked with EXPECT because a
  // constructor cannot use the ASSERT macros, which return a value-less result; a failed open
  // leaves fd_ at -1.
  OpenBlockFile(PelyxFile* file, const std::string& path, int flags)
      : file_(file),
        header_((size_t)PelyxGetHeaderSize(file), 0),
        block_((size_t)(file->max_blockdim + file->max_bitfielddim), 0),
        scratch_((size_t)PelyxGetBlockScratchSize(file), 0) {
    fd_ = open(path.c_str(), flags, 0600);
    EXPECT_GE(fd_, 0) << path;
  }
  ~OpenBlockFile() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  OpenBlockFile(const OpenBlockFile&) = delete;
  OpenBlockFile& operator=(const OpenBlockFile&) = delete;

  int fd() const { return fd_; }
  Bytes& header() { return header_; }
  Bytes& block() { return block_; }

  // The leading :: is needed because this method hides the library function of the same name. The
  // words come back in host order, ready for the record helpers below.
  int ReadHeader() { return ::ReadHeader(fd_, header_.data(), file_); }
  int WriteHeader() { return Version6_WriteHeader(fd_, header_.data(), file_); }

  // Versions up to 5 and version 6 have different records, so the dataset's version picks the
  // reader. ReadHeader must have filled the header buffer first, since the reader finds the block
  // through its record there. On success the block buffer holds the samples and, right behind
  // them, the validity bits.
  int ReadBlock(PelyxField* field, PelyxAddress block) {
    if (file_->version <= 5)
      return Version5_ReadBlock(fd_, header_.data(), file_, field, block, block_.data(),
                                scratch_.data());
    return Version6_ReadBlock(fd_, header_.data(), file_, field, block, block_.data(),
                              scratch_.data());
  }

  // Puts samples and validity bits into the block buffer, then writes the block.
  int WriteBlock(PelyxField* field, PelyxAddress block, const Bytes& samples, const Bytes& bits) {
    EXPECT_EQ(samples.size(), (size_t)field->blockdim);
    EXPECT_EQ(bits.size(), (size_t)field->bitfielddim);
    // The bits start at this field's own blockdim, not at the largest one in the file. For 4096
    // bytes of samples and 512 of bits they occupy bytes 4096 to 4607, whatever the other fields
    // need.
    std::copy(samples.begin(), samples.end(), block_.begin());
    std::copy(bits.begin(), bits.end(), block_.begin() + field->blockdim);
    // The payload goes to the file, but the block's record changes in the header buffer. Another
    // reader of the file sees the block once WriteHeader has stored that buffer.
    return Version6_WriteBlock(fd_, header_.data(), file_, field, block, block_.data(),
                               scratch_.data());
  }

  Bytes Samples(PelyxField* field) const {
    return Bytes(block_.begin(), block_.begin() + field->blockdim);
  }
  // Empty for a field without validity bits, as bitfielddim is then 0.
  Bytes Bits(PelyxField* field) const {
    return Bytes(block_.begin() + field->blockdim,
                 block_.begin() + field->blockdim + field->bitfielddim);
  }

 private:
  // Borrowed: the dataset must outlive this object.
  PelyxFile* file_;
  int fd_;
  Bytes header_;
  Bytes block_;
  Bytes scratch_;
};

// O_EXCL makes the open fail when the file exists, so each created file needs a name of its own
// within a test.
const int kCreate = O_RDWR | O_CREAT | O_EXCL;

// The size in bytes, or -1 when the file cannot be examined.
int64_t FileSize(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) ? -1 : (int64_t)s.st_size;
}

// The same seed gives the same bytes on each run, since the standard fixes the output of mt19937.
// One draw is spent per byte and its low eight bits are kept; zlib cannot shrink such data.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = (uint8_t)random();
  return bytes;
}

// Samples that every codec shrinks: a smooth 64-wide picture for uint8, a slow wave for
// float32, slowly rising numbers for the other types.
Bytes SmoothSamples(PelyxField* field) {
  const int n = field->owner->samplesperblock;
  Bytes bytes;
  if (field->dtype == 8) {
    // The values stay within 128 - 90 = 38 and 128 + 90 = 218, so the conversion to a byte does
    // not wrap. Each further component is the same picture shifted by 7 columns.
    for (int i = 0; i < n; i++)
      for (int c = 0; c < field->ndtype; c++)
        bytes.push_back((uint8_t)(128 + 90 * sin((i % 64 + 7 * c) / 11.0) * cos((i / 64) / 13.0)));
  } else if (field->dtype == 0x10020) {
    for (int i = 0; i < n * field->ndtype; i++) {
      const float value = (float)(300.0 * sin(i / 37.0));
      uint8_t word[4];
      memcpy(word, &value, 4);
      bytes.insert(bytes.end(), word, word + 4);
    }
  } else {
    // Runs of 64 equal bytes. A block of 16384 bytes counts from 0 to 255 once; a longer one, such
    // as 32768 bytes for two int32 components, wraps and counts twice.
    bytes.resize((size_t)field->blockdim);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (uint8_t)(i / 64);
  }
  EXPECT_EQ(bytes.size(), (size_t)field->blockdim);
  return bytes;
}

// The bytes repeat as F1, 0F, 0F. They are neither all zeros nor all ones, so a code alone cannot
// stand for them, yet they repeat often enough for zip to shrink them.
Bytes MixedBits(PelyxField* field) {
  Bytes bits((size_t)field->bitfielddim);
  for (size_t i = 0; i < bits.size(); i++) bits[i] = i % 3 ? 0x0F : 0xF1;
  return bits;
}

// Decoded samples within the tolerance of the block's codec: exact for raw and zip, within 24
// per component for jpg, within 2^-11 of their magnitude (half floats) for exr.
void ExpectSamplesNear(PelyxField* field, const Bytes& expected, const Bytes& actual,
                       const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  // The comparison is case-sensitive on purpose of the table below: a field named "JPG" is stored
  // raw, so it falls through to the exact comparison.
  const std::string codec = field->compression;
  if (codec == "jpg") {
    for (size_t i = 0; i < expected.size(); i++)
      ASSERT_LE(abs((int)actual[i] - (int)expected[i]), 24) << what << " byte " << i;
  } else if (codec == "exr") {
    for (size_t i = 0; i < expected.size(); i += 4) {
      float a, e;
      memcpy(&a, &actual[i], 4);
      memcpy(&e, &expected[i], 4);
      // The first term is the relative rounding error of a half float, about 0.146 for a sample of
      // 300. The second keeps the tolerance above zero where the wave crosses zero.
      ASSERT_LE(fabs(a - e), ldexp(fabs(e), -11) + ldexp(1.0, -24)) << what << " word " << i / 4;
    }
  } else {
    EXPECT_EQ(actual, expected) << what;
  }
}

// The record of (field, slot) in a header buffer, which holds its words in host order.
Version6Record RecordInMemory(OpenBlockFile& store, PelyxFile* file, PelyxField* field, int slot) {
  // A record is ten 32-bit words, 40 bytes. They are copied out instead of being read through a
  // cast pointer, so the buffer's alignment does not matter.
  std::array<uint32_t, 10> words;
  memcpy(words.data(), Version6_BlockHeader(store.header().data(), file, field, slot), 40);
  return Version6Record::FromWords(words);
}

// Changes the header buffer and leaves the file alone. That is enough to steer the next block read
// or write of the same store, because both look the record up in this buffer.
void SetRecordInMemory(OpenBlockFile& store, PelyxFile* file, PelyxField* field, int slot,
                       const Version6Record& record) {
  const std::array<uint32_t, 10> words = record.Words();
  memcpy(Version6_BlockHeader(store.header().data(), file, field, slot), words.data(), 40);
}

// The library is initialised once for the suite, while dir_ belongs to a single test. Several
// tests can therefore create a "0000.bin" exclusively.
class BlockFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }
  ScratchDir dir_;
};

// Every field made here has the name "f", also when a dataset has two of them, so the tests
// address fields by index.
FieldDescription Field(const char* dtype_name, int ndtype = 1, const char* compression = "",
                       bool bitfield = false) {
  return FieldDescription{"f", dtype_name, ndtype, compression, bitfield};
}

// ---------------------------------------------------------------- geometry and sizes

TEST_F(BlockFileTest, BlocksTakeTheirSlotFromTheInterleaveAndTheBlocksPerFile) {
  // The slot is (block / interleave) % blocksperfile, with an interleave of 0 or below counting as
  // 1. For interleave 2 and four blocks per file, block 5 gives 5 / 2 = 2 and block 8 gives 4 % 4
  // = 0. For interleave -3, block 5 gives 5 % 4 = 1. The last row fails if the address is cut to
  // 32 bits before an odd result shows, so it uses a block above 2^40.
  const struct {
    int interleave, blocksperfile;
    PelyxAddress block;
    int slot;
  } rows[] = {
      {0, 256, 0, 0},   {0, 256, 255, 255}, {0, 256, 256, 0}, {0, 256, 513, 1},
      {1, 256, 513, 1}, {2, 4, 0, 0},       {2, 4, 2, 1},     {2, 4, 4, 2},
      {2, 4, 6, 3},     {2, 4, 1, 0},       {2, 4, 3, 1},     {2, 4, 5, 2},
      {2, 4, 7, 3},     {2, 4, 8, 0},       {-3, 4, 5, 1},    {0, 256, (1ull << 40) + 3, 3},
  };
  for (const auto& row : rows) {
    HandBuiltDataset d({6, 4, row.blocksperfile, {Field("uint8")}, row.interleave});
    EXPECT_EQ(PelyxGetBlockInFile(d.file(), row.block), row.slot)
        << "interleave " << row.interleave << " blocks per file " << row.blocksperfile << " block "
        << row.block;
  }
}

// Version 1 has 12 bytes per record and no prefix: 12 * 2 * 4 = 96. Versions 2 to 5 add a prefix
// of 16 bytes, giving 112. Version 6 has a prefix of 40 and records of 40: 40 + 40 * 2 * 4 = 360,
// and 40 + 40 * 256 = 10280 for one field with 256 blocks. The unsupported version 7 reports 0.
TEST_F(BlockFileTest, HeaderAndScratchSizesFollowTheFieldsAndTheVersion) {
  const struct {
    int version, nfields, blocksperfile;
    int64_t header;
  } headers[] = {
      {1, 2, 4, 96},  {2, 2, 4, 112},     {5, 2, 4, 112},
      {6, 2, 4, 360}, {6, 1, 256, 10280}, {7, 1, 4, 0},
  };
  for (const auto& row : headers) {
    HandBuiltDataset d({row.version, 4, row.blocksperfile,
                        std::vector<FieldDescription>((size_t)row.nfields, Field("uint8"))});
    EXPECT_EQ(PelyxGetHeaderSize(d.file()), row.header) << "version " << row.version;
  }

  // The scratch buffer holds the zlib bound of the samples plus that of the bits, where the bound
  // of n bytes is n + n / 4096 + n / 16384 + 11. For 4096 bytes that is 4096 + 1 + 0 + 11 = 4108,
  // and for 512 bytes 523. A field without a codec needs the same room, as its bits may still be
  // zipped.
  const struct {
    FieldDescription field;
    int64_t scratch;
  } scratches[] = {
      {Field("uint32", 1, "zip"), 16384 + 4 + 1 + 11 + 11},  // bounds of 16384 and of 0
      {Field("uint32", 1, "zip", true), 16400 + 512 + 11},   // apart: 16400 + 523
      {Field("uint8", 1, "", true), 4108 + 523},             // bounds of 4096 and of 512
  };
  for (const auto& row : scratches) {
    HandBuiltDataset d({6, 12, 256, {row.field}});
    EXPECT_EQ(PelyxGetBlockScratchSize(d.file()), row.scratch) << row.field.dtype_name;
  }
}

// ---------------------------------------------------------------- version 6 writes

// The 16 x 16 x 16 uint32 dataset of the first tutorial: one block of 4096 samples holding
// 256 z + 16 y + x, stored in HZ order; 256 blocks per file.
TEST_F(BlockFileTest, TutorialBlockIsOneZlibPayloadRightBehindTheFreshHeader) {
  // The bitmask names each of the three axes four times, which gives 2^4 = 16 samples per axis and
  // 12 address bits in all. One block of 2^12 samples therefore holds the whole dataset.
  HandBuiltDataset d({6,
                      12,
                      256,
                      {FieldDescription{"myfield", "uint32", 1, "zip", false}},
                      0,
                      0,
                      "P012012012012"});
  PelyxFile* file = d.file();
  ASSERT_EQ(file->maxh, 12);
  std::vector<uint32_t> hz_order(4096, 0xFFFFFFFF);
  for (int z = 0; z < 16; z++)
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        const PelyxPoint p{{x, y, z, 0, 0}};
        // The interleaved address follows the bitmask's order of axes, and the HZ address then
        // sorts it by resolution level. The value stored there still tells the sample's place: (x,
        // y, z) = (1, 2, 3) holds 768 + 32 + 1 = 801.
        const PelyxAddress hz =
            PelyxHZAddress(file->bitmask, 12, PelyxInterleave(file->bitmask, 12, p));
        // Checked before the write below, which would otherwise go past the vector.
        ASSERT_LT(hz, 4096u);
        hz_order[hz] = 256 * z + 16 * y + x;
      }
  Bytes samples(16384);
  memcpy(samples.data(), hz_order.data(), samples.size());

  const std::string path = dir_.file("0000.bin");
  {
    OpenBlockFile store(file, path, kCreate);
    // The empty header goes out first, so that the file is already 10280 bytes long and the
    // payload is appended behind it. The second WriteHeader then stores the record that WriteBlock
    // made in memory.
    ASSERT_TRUE(store.WriteHeader());
    ASSERT_EQ(FileSize(path), 10280);
    ASSERT_TRUE(store.WriteBlock(d.field(0), 0, samples, {}));
    ASSERT_TRUE(store.WriteHeader());
  }

  const Bytes bytes = blockfile_fixture::ReadFile(path);
  ASSERT_GT(bytes.size(), 10280u);
  // Nothing follows the payload, so its length is the rest of the file.
  const int32_t DL = (int32_t)(bytes.size() - 10280);
  // Two reserved words, the data offset as low and high word, the data length, the data code, the
  // bits offset as low and high word, the bits length and the bits code. Code 3 is zip. The field
  // has no validity bits, so the last four words stay zero.
  const uint32_t expected[10] = {0, 0, 10280, 0, (uint32_t)DL, 3, 0, 0, 0, 0};
  for (int w = 0; w < 10; w++)
    EXPECT_EQ(blockfile_fixture::GetBigEndian32(&bytes[40 + 4 * w]), expected[w]) << "word " << w;
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 40, [](uint8_t b) { return !b; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + 80, bytes.begin() + 10280, [](uint8_t b) { return !b; }))
      << "every other record stays zero";
  // Inflated with the test's own zlib call, so the check does not depend on the library's reader.
  EXPECT_EQ(blockfile_fixture::Unzip(&bytes[10280], (size_t)DL, 16384), samples);
}

// The validity bits that a row writes: none for a field without them, a pattern that zip shrinks,
// noise that it does not, or every bit set.
enum class Bits { kNone, kMixed, kNoise, kAllValid };

TEST_F(BlockFileTest, Version6BlocksStoreTheirCodesAndReadBack) {
  // The codes are 0 for raw, 2 for all ones with nothing stored, 3 for zip, 4 for jpg and 5 for
  // exr. Samples and bits are coded apart: bits are tried with zip whenever the samples have a
  // known or unknown codec name, and each piece stays raw if zip does not make it smaller.
  const struct {
    const char* what;
    FieldDescription field;
    bool noise;  // incompressible samples
    Bits bits;
    uint32_t data_code, bits_code;
  } rows[] = {
      {"raw", Field("uint8"), false, Bits::kNone, 0, 0},
      {"raw, raw bits", Field("uint8", 1, "", true), false, Bits::kMixed, 0, 0},
      {"raw, all valid", Field("uint8", 1, "", true), false, Bits::kAllValid, 0, 2},
      {"zip", Field("uint32", 1, "zip"), false, Bits::kNone, 3, 0},
      {"zip, zip bits", Field("int16", 2, "zip", true), false, Bits::kMixed, 3, 3},
      {"zip of noise stays raw", Field("uint8", 1, "zip", true), true, Bits::kMixed, 0, 3},
      {"zip of noise, noise bits", Field("uint8", 1, "zip", true), true, Bits::kNoise, 0, 0},
      {"jpg", Field("uint8", 1, "jpg", true), false, Bits::kAllValid, 4, 2},
      {"jpg x3", Field("uint8", 3, "jpg"), false, Bits::kNone, 4, 0},
      {"exr", Field("float32", 1, "exr", true), false, Bits::kMixed, 5, 3},
      {"exr x4", Field("float32", 4, "exr"), false, Bits::kNone, 5, 0},
      // Names that the codecs take but that have no data code are stored raw.
      {"ZIP", Field("uint8", 1, "ZIP", true), false, Bits::kMixed, 0, 3},
      {"Zip", Field("uint32", 1, "Zip"), false, Bits::kNone, 0, 0},
      {"JPG", Field("uint8", 1, "JPG"), false, Bits::kNone, 0, 0},
      {"png", Field("uint8", 1, "png", true), false, Bits::kAllValid, 0, 2},
      {"unknown codec", Field("uint8", 1, "nosuchcodec"), false, Bits::kNone, 0, 0},
  };
  // Numbers the files, because two rows may not create the same name.
  int n = 0;
  for (const auto& row : rows) {
    HandBuiltDataset d({6, 12, 256, {row.field}});
    PelyxField* field = d.field(0);
    const Bytes samples =
        row.noise ? RandomBytes((size_t)field->blockdim, 3) : SmoothSamples(field);
    // Stays empty for a field without validity bits, which is the size that WriteBlock checks for.
    Bytes bits;
    if (row.bits == Bits::kMixed) bits = MixedBits(field);
    if (row.bits == Bits::kNoise) bits = RandomBytes((size_t)field->bitfielddim, 4);
    if (row.bits == Bits::kAllValid) bits = Bytes((size_t)field->bitfielddim, 0xFF);
    const std::string path = dir_.file(std::to_string(n++) + ".bin");
    const PelyxAddress block = 5;
    {
      OpenBlockFile store(d.file(), path, kCreate);
      ASSERT_TRUE(store.WriteHeader()) << row.what;
      ASSERT_TRUE(store.WriteBlock(field, block, samples, bits)) << row.what;
      ASSERT_TRUE(store.WriteHeader()) << row.what;
    }

    const Bytes bytes = blockfile_fixture::ReadFile(path);
    // The arguments after the bytes are the start of the header in the file, the blocks per file,
    // the field and the slot. Block 5 of 256 per file is in slot 5.
    const Version6Record r = blockfile_fixture::DecodeVersion6Record(bytes, 0, 256, 0, 5);
    EXPECT_EQ(r.data_code, row.data_code) << row.what;
    EXPECT_EQ(r.bits_code, row.bits_code) << row.what;
    EXPECT_EQ(r.data_offset, 10280u) << row.what;
    // A raw payload has exactly the block's size. A coded one must be shorter, otherwise it would
    // have been stored raw.
    if (row.data_code == 0) {
      EXPECT_EQ(r.data_length, field->blockdim) << row.what;
    } else {
      EXPECT_LT(r.data_length, field->blockdim) << row.what;
    }
    // Bits that are all set are expressed by code 2 alone, so neither offset nor length is kept
    // for them.
    const bool bits_stored = row.bits == Bits::kMixed || row.bits == Bits::kNoise;
    if (!bits_stored) {
      EXPECT_EQ(r.bits_offset, 0u) << row.what;
      EXPECT_EQ(r.bits_length, 0) << row.what;
    } else {
      // The bits follow their samples without a gap, so both can be fetched with one read.
      EXPECT_EQ(r.bits_offset, r.data_offset + r.data_length) << row.what;
      if (row.bits_code == 0) {
        EXPECT_EQ(r.bits_length, field->bitfielddim) << row.what;
      } else {
        EXPECT_LT(r.bits_length, field->bitfielddim) << row.what;
      }
    }
    // The file ends with the last stored piece: no padding, and no unused bytes from a first
    // attempt.
    EXPECT_EQ(bytes.size(), r.data_offset + r.data_length + r.bits_length) << row.what;
    if (row.data_code == 3) {
      EXPECT_EQ(blockfile_fixture::Unzip(&bytes[r.data_offset], r.data_length, field->blockdim),
                samples)
          << row.what;
    }
    if (row.bits_code == 3) {
      EXPECT_EQ(blockfile_fixture::Unzip(&bytes[r.bits_offset], r.bits_length, field->bitfielddim),
                bits)
          << row.what;
    }

    // A second store with zeroed buffers and its own descriptor, so the result cannot come from
    // what the writer still had in memory.
    OpenBlockFile reader(d.file(), path, O_RDONLY);
    ASSERT_TRUE(reader.ReadHeader()) << row.what;
    ASSERT_TRUE(reader.ReadBlock(field, block)) << row.what;
    ExpectSamplesNear(field, samples, reader.Samples(field), row.what);
    // The bits are compared exactly even where the samples went through a lossy codec.
    EXPECT_EQ(reader.Bits(field), bits) << row.what;
  }
}

TEST_F(BlockFileTest, BlocksWithoutValidSamplesWriteNothingAndReadAsAbsent) {
  HandBuiltDataset d({6, 12, 256, {Field("uint8", 1, "", true)}});
  PelyxField* field = d.field(0);
  const std::string path = dir_.file("0000.bin");
  OpenBlockFile store(d.file(), path, kCreate);
  ASSERT_TRUE(store.WriteHeader());
  const Bytes samples = SmoothSamples(field);
  // A normal block first, so that there is a record and a payload which the next write could
  // wrongly keep or overwrite.
  ASSERT_TRUE(store.WriteBlock(field, 1, samples, MixedBits(field)));
  const int64_t size = FileSize(path);

  // With no valid sample the write succeeds without touching the file's data. The samples of 9
  // differ from the stored ones, so an overwrite in place, which the file size would not show, is
  // caught by the comparison of the old bytes below.
  ASSERT_TRUE(store.WriteBlock(field, 1, Bytes(samples.size(), 9), Bytes(field->bitfielddim, 0)));
  EXPECT_EQ(FileSize(path), size) << "nothing written";
  ASSERT_TRUE(store.WriteHeader());
  const Bytes bytes = blockfile_fixture::ReadFile(path);
  const Version6Record r = blockfile_fixture::DecodeVersion6Record(bytes, 0, 256, 0, 1);
  // Offsets, lengths and the data code are cleared and the bits code is 1. That code makes the
  // following read report the block as absent.
  EXPECT_EQ(r.Words(), (Version6Record{0, 0, 0, 0, 0, 0, 0, 1}).Words());
  EXPECT_EQ(Bytes(bytes.begin() + 10280, bytes.begin() + 10280 + 4096), samples)
      << "the old bytes stay in the file";
  EXPECT_FALSE(store.ReadBlock(field, 1));
}

TEST_F(BlockFileTest, RewritesReuseTheOldPlaceWhenTheyFitAndAppendOtherwise) {
  HandBuiltDataset d({6, 12, 256, {Field("uint8", 1, "zip", true)}});
  PelyxField* field = d.field(0);
  const std::string path = dir_.file("0000.bin");
  OpenBlockFile store(d.file(), path, kCreate);
  ASSERT_TRUE(store.WriteHeader());
  // Looks in the header buffer, so the steps below need no WriteHeader between them.
  auto record = [&](int slot) { return RecordInMemory(store, d.file(), field, slot); };
  const Bytes smooth = SmoothSamples(field);
  // One repeated value zips to far less than the smooth picture; the noise below does not zip at
  // all and takes its full 4096 bytes.
  const Bytes flat(smooth.size(), 7);
  const Bytes noise = RandomBytes(smooth.size(), 5);

  ASSERT_TRUE(store.WriteBlock(field, 0, smooth, MixedBits(field)));
  // A second block directly behind the first, so that a rewrite of block 0 that outgrew its place
  // would damage it.
  ASSERT_TRUE(store.WriteBlock(field, 1, smooth, MixedBits(field)));
  const Version6Record first = record(0);
  ASSERT_EQ(first.bits_offset, first.data_offset + first.data_length) << "side by side";
  const int64_t size = FileSize(path);

  ASSERT_TRUE(store.WriteBlock(field, 0, smooth, MixedBits(field)));
  EXPECT_EQ(record(0).data_offset, first.data_offset) << "an equal payload keeps its place";
  // All bits set means that no bits are stored either, so both pieces shrink. The file keeps its
  // size, because the rest of the old place is left as it is.
  ASSERT_TRUE(store.WriteBlock(field, 0, flat, Bytes(field->bitfielddim, 0xFF)));
  EXPECT_EQ(record(0).data_offset, first.data_offset) << "a smaller payload keeps its place";
  EXPECT_EQ(FileSize(path), size);
  ASSERT_TRUE(store.ReadBlock(field, 0));
  EXPECT_EQ(store.Samples(field), flat);
  EXPECT_EQ(store.Bits(field), Bytes(field->bitfielddim, 0xFF));

  // The noise is longer than the place of block 0, so samples and bits both move to the end of the
  // file. The old place is abandoned, and block 1 behind it must still read correctly.
  ASSERT_TRUE(store.WriteBlock(field, 0, noise, MixedBits(field)));
  const Version6Record grown = record(0);
  EXPECT_EQ(grown.data_offset, (uint64_t)size) << "a larger payload is appended";
  EXPECT_EQ(FileSize(path), size + grown.data_length + grown.bits_length);
  ASSERT_TRUE(store.ReadBlock(field, 1)) << "the neighbour is untouched";
  EXPECT_EQ(store.Samples(field), smooth);
  ASSERT_TRUE(store.ReadBlock(field, 0));
  EXPECT_EQ(store.Samples(field), noise);

  // Bits stored away from their samples: the old place is not reused, even for less.
  Version6Record apart = record(1);
  // The record now says that the bits are somewhere else. Old samples and bits no longer form one
  // stretch whose length could be compared with the new payload, so the writer has to append.
  apart.bits_offset = grown.data_offset;
  SetRecordInMemory(store, d.file(), field, 1, apart);
  const int64_t before = FileSize(path);
  ASSERT_TRUE(store.WriteBlock(field, 1, flat, MixedBits(field)));
  EXPECT_EQ(record(1).data_offset, (uint64_t)before);
}

TEST_F(BlockFileTest, DataOffsetsAtAndBeyondTwoGigabytesRoundTrip) {
  // The first offset no longer fits a signed 32-bit number; the second needs the high word, which
  // becomes 1 with a low word of 12345.
  for (const uint64_t offset : {1ull << 31, (1ull << 32) + 12345}) {
    HandBuiltDataset d({6, 12, 256, {Field("uint8", 1, "", true)}});
    PelyxField* field = d.field(0);
    const std::string path = dir_.file(std::to_string(offset) + ".bin");
    const Bytes samples = SmoothSamples(field);
    {
      OpenBlockFile store(d.file(), path, kCreate);
      ASSERT_TRUE(store.WriteHeader());
      // Extending the file moves its end to the wanted offset, and the write appends there. The
      // gap is a hole, so no gigabytes are written.
      ASSERT_EQ(ftruncate(store.fd(), (off_t)offset), 0) << "a sparse file";
      ASSERT_TRUE(store.WriteBlock(field, 3, samples, MixedBits(field)));
      // Without a codec the samples and these bits have the same lengths as before, so the block
      // fits its old place. The file size checked below would be 4608 bytes larger had it been
      // appended.
      ASSERT_TRUE(store.WriteBlock(field, 3, samples, Bytes(field->bitfielddim, 0x55)))
          << "a rewrite in place at the same offset";
      ASSERT_TRUE(store.WriteHeader());
    }
    EXPECT_EQ(FileSize(path), (int64_t)offset + 4096 + 512);

    Bytes header(10280);
    {
      const int fd = open(path.c_str(), O_RDONLY);
      // Reads the header alone; loading the whole file would take gigabytes of memory.
      ASSERT_EQ(pread(fd, header.data(), header.size(), 0), (ssize_t)header.size());
      close(fd);
    }
    // Slot 3 starts after the 40-byte prefix and three records, at byte 160. Its data offset is at
    // +8 and +12 and its bits offset at +24 and +28, each with the low word first, although every
    // word is big-endian.
    const size_t at = 40 + 40 * 3;
    EXPECT_EQ(blockfile_fixture::GetBigEndian32(&header[at + 8]), (uint32_t)offset);
    EXPECT_EQ(blockfile_fixture::GetBigEndian32(&header[at + 12]), (uint32_t)(offset >> 32));
    EXPECT_EQ(blockfile_fixture::GetBigEndian32(&header[at + 24]), (uint32_t)(offset + 4096));
    // Adding the 4096 bytes of samples does not carry out of the low word for either offset, so
    // both pieces have the same high word.
    EXPECT_EQ(blockfile_fixture::GetBigEndian32(&header[at + 28]), (uint32_t)(offset >> 32));

    OpenBlockFile reader(d.file(), path, O_RDONLY);
    ASSERT_TRUE(reader.ReadHeader());
    ASSERT_TRUE(reader.ReadBlock(field, 3));
    EXPECT_EQ(reader.Samples(field), samples);
    EXPECT_EQ(reader.Bits(field), Bytes(field->bitfielddim, 0x55));
    // Removes the large sparse file before the next one is made. The reader's open descriptor does
    // not prevent this.
    unlink(path.c_str());
  }
}

TEST_F(BlockFileTest, FailedWritesLeaveTheRecordAsItWas) {
  HandBuiltDataset d({6, 12, 256, {Field("uint8", 1, "zip", true)}});
  PelyxField* field = d.field(0);
  const std::string path = dir_.file("0000.bin");
  {
    OpenBlockFile store(d.file(), path, kCreate);
    ASSERT_TRUE(store.WriteHeader());
  }
  // The header can be read through this descriptor, but a write to it fails, so the failure comes
  // after the writer has accepted the block.
  OpenBlockFile store(d.file(), path, O_RDONLY);
  ASSERT_TRUE(store.ReadHeader());
  // Values that differ from an empty record in the reserved words as well, so that any partial
  // update before the failure shows in the comparison.
  SetRecordInMemory(store, d.file(), field, 2, Version6Record{0xAB, 0xCD, 10280, 4096, 0, 0, 0, 0});
  const Bytes before = store.header();
  EXPECT_FALSE(store.WriteBlock(field, 2, SmoothSamples(field), MixedBits(field)))
      << "a file opened for reading";
  EXPECT_EQ(store.header(), before);
  EXPECT_FALSE(store.WriteBlock(field, kNoBlock, SmoothSamples(field), MixedBits(field)));
  // Without a file the call has to fail before it uses its buffers, so one buffer can stand for
  // both.
  EXPECT_FALSE(Version6_WriteBlock(-1, store.header().data(), d.file(), field, 2,
                                   store.block().data(), store.block().data()));
  EXPECT_EQ(store.header(), before);
  // The older versions can be read but not written: both of their writers report failure.
  EXPECT_FALSE(Version5_WriteBlock(store.fd(), store.header().data(), d.file(), field, 2,
                                   store.block().data(), store.block().data()));
  EXPECT_FALSE(Version5_WriteHeader(store.fd(), store.header().data(), d.file()));
}

// ---------------------------------------------------------------- headers

TEST_F(BlockFileTest, Version6HeadersKeepTheirPrefixAndReservedWords) {
  // The header starts at byte 123 of the file, behind other text, as in a dataset whose data is
  // embedded in its header file.
  HandBuiltDataset d({6, 12, 4, {Field("uint8"), Field("uint8", 1, "", true)}, 0, 123});
  const Bytes leading(123, '#');
  Version6BlockFile fixture(2, 4, leading);
  // Numbers the prefix bytes 1 to 40, so that swapping or clearing them would show.
  for (int i = 0; i < 40; i++) fixture.bytes()[123 + i] = (uint8_t)(i + 1);
  const Bytes samples = SmoothSamples(d.field(1));
  const uint64_t at = fixture.Append(samples);
  // The two reserved words get values that must come through both WriteBlock and WriteHeader
  // unchanged.
  fixture.SetRecord(1, 2, Version6Record{0xDEADBEEF, 7, at, 4096, 0, 0, 0, 2});
  const std::string path = dir_.file("embedded.idx");
  fixture.WriteTo(path);

  OpenBlockFile store(d.file(), path, O_RDWR);
  ASSERT_TRUE(store.ReadHeader());
  // The header buffer begins at the header, not at the file: its byte 0 is byte 123 of the file.
  // The prefix is not converted to host order.
  for (int i = 0; i < 40; i++) EXPECT_EQ(store.header()[i], i + 1) << "prefix byte " << i;
  const unsigned char* record =
      Version6_BlockHeader(store.header().data(), d.file(), d.field(1), 2);
  // All slots of field 0 come before those of field 1. With four slots per field, slot 2 of field
  // 1 is record 6, at byte 40 + 40 * 6 = 280.
  EXPECT_EQ(record, store.header().data() + 40 + 40 * (4 + 2)) << "field-major records";
  const Version6Record in_host_order = RecordInMemory(store, d.file(), d.field(1), 2);
  EXPECT_EQ(in_host_order.reserved0, 0xDEADBEEFu);
  EXPECT_EQ(in_host_order.data_offset, at);
  EXPECT_EQ(in_host_order.bits_code, 2u);
  ASSERT_TRUE(store.ReadBlock(d.field(1), 2));
  EXPECT_EQ(store.Samples(d.field(1)), samples);
  EXPECT_EQ(store.Bits(d.field(1)), Bytes(512, 0xFF));

  const Bytes all_valid(512, 0xFF);
  // The same raw samples have the same length, so the block stays where it is and its record
  // changes in no word.
  ASSERT_TRUE(store.WriteBlock(d.field(1), 2, SmoothSamples(d.field(1)), all_valid));
  const Bytes in_memory = store.header();
  ASSERT_TRUE(store.WriteHeader());
  // The records are turned to big-endian for the write and must be turned back, since later reads
  // and writes use this buffer as it is.
  EXPECT_EQ(store.header(), in_memory) << "host order again after the write";
  const Bytes bytes = blockfile_fixture::ReadFile(path);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 123), leading) << "the text before the header";
  for (int i = 0; i < 40; i++) EXPECT_EQ(bytes[123 + i], i + 1) << "prefix byte " << i;
  const Version6Record r = blockfile_fixture::DecodeVersion6Record(bytes, 123, 4, 1, 2);
  EXPECT_EQ(r.reserved0, 0xDEADBEEFu);
  EXPECT_EQ(r.reserved1, 7u);
  EXPECT_EQ(r.data_offset, at) << "rewritten in place";
  EXPECT_EQ(r.data_length, 4096);
  EXPECT_EQ(r.bits_offset, 0u);
  EXPECT_EQ(r.bits_code, 2u);
}

TEST_F(BlockFileTest, HeaderReadsFailWithoutAFileOrAWholeHeader) {
  HandBuiltDataset d({6, 12, 256, {Field("uint8")}});
  const std::string path = dir_.file("short.bin");
  Version6BlockFile fixture(1, 256);
  // A whole header has 10280 bytes; this file lacks the last one.
  fixture.bytes().resize(10279);
  fixture.WriteTo(path);
  {
    OpenBlockFile store(d.file(), path, O_RDWR);
    EXPECT_FALSE(store.ReadHeader()) << "one byte short";
    EXPECT_FALSE(ReadHeader(-1, store.header().data(), d.file()));
    EXPECT_FALSE(Version6_WriteHeader(-1, store.header().data(), d.file()));
  }
  {
    // A version 5 header needs 16 + 12 * 256 = 3088 bytes, which the same file has. The read
    // checks the length, not whether the records make sense.
    HandBuiltDataset v5({5, 12, 256, {Field("uint8")}});
    OpenBlockFile store(v5.file(), path, O_RDWR);
    EXPECT_TRUE(store.ReadHeader()) << "a version 5 header is shorter";
  }
  {
    HandBuiltDataset v7({7, 12, 256, {Field("uint8")}});
    // The header size of version 7 is 0, so the buffer is made by hand here.
    Bytes header(16);
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_FALSE(ReadHeader(fd, header.data(), v7.file()));
    close(fd);
  }
  HandBuiltDataset readonly({6, 12, 256, {Field("uint8")}});
  OpenBlockFile store(readonly.file(), path, O_RDONLY);
  // The record must not be zero: zeros look the same in both byte orders, while 99 left swapped
  // would become 0x63000000.
  SetRecordInMemory(store, readonly.file(), readonly.field(0), 0,
                    Version6Record{0, 0, 99, 1, 0, 0, 0, 0});
  const Bytes before = store.header();
  EXPECT_FALSE(store.WriteHeader()) << "a file opened for reading";
  EXPECT_EQ(store.header(), before) << "host order again after a failed write";
}

// ---------------------------------------------------------------- version 6 reads

enum class Stored { kRaw, kZip, kAllZero, kAllOnes };
// Bits of which none is valid are left out, because such a block reads as absent.
enum class StoredBits { kRaw, kZip, kAllValid };
// kApart leaves 100 foreign bytes between the two pieces, so they do not form one stretch of the
// file.
enum class Placement { kSamplesFirst, kBitsFirst, kApart };

// Every pairing of how samples and bits are stored, and where, read back from hand-built files.
TEST_F(BlockFileTest, Version6ReadsEveryStoredFormAndPlacement) {
  const Stored samples_forms[] = {Stored::kRaw, Stored::kZip, Stored::kAllZero, Stored::kAllOnes};
  const StoredBits bits_forms[] = {StoredBits::kRaw, StoredBits::kZip, StoredBits::kAllValid};
  const Placement placements[] = {Placement::kSamplesFirst, Placement::kBitsFirst,
                                  Placement::kApart};
  // The field names no codec, yet zipped pieces must be read: the reader follows the codes in the
  // record, not the field's compression.
  HandBuiltDataset d({6, 12, 8, {Field("uint16", 1, "", true)}});
  PelyxField* field = d.field(0);
  const Bytes samples = SmoothSamples(field);
  const Bytes bits = MixedBits(field);
  int n = 0;
  for (Stored s : samples_forms) {
    for (StoredBits b : bits_forms) {
      for (Placement p : placements) {
        const std::string what = "samples " + std::to_string((int)s) + " bits " +
                                 std::to_string((int)b) + " placement " + std::to_string((int)p);
        Version6BlockFile fixture(1, 8);
        // The all-zero and all-ones forms store no samples; the code alone describes them.
        const Bytes stored_samples = s == Stored::kRaw   ? samples
                                     : s == Stored::kZip ? blockfile_fixture::Zip(samples)
                                                         : Bytes();
        const Bytes stored_bits = b == StoredBits::kRaw   ? bits
                                  : b == StoredBits::kZip ? blockfile_fixture::Zip(bits)
                                                          : Bytes();
        Version6Record r;
        // 0 is raw, 3 is zip, 1 stands for all zeros and 2 for all ones. For the bits, 2 means
        // that every sample is valid.
        r.data_code = s == Stored::kRaw ? 0 : s == Stored::kZip ? 3 : s == Stored::kAllZero ? 1 : 2;
        r.bits_code = b == StoredBits::kRaw ? 0 : b == StoredBits::kZip ? 3 : 2;
        // Lengths of pieces not stored are garbage that the reader must ignore.
        r.data_length = stored_samples.empty() ? -77 : (int32_t)stored_samples.size();
        r.bits_length = stored_bits.empty() ? 0 : (int32_t)stored_bits.size();
        // A piece that is not stored gets offset 0 and adds nothing to the file.
        auto put = [&](const Bytes& piece) { return piece.empty() ? 0 : fixture.Append(piece); };
        // The order of the put calls is the order of the pieces in the file, so each branch must
        // append before it notes the other offset.
        if (p == Placement::kSamplesFirst) {
          r.data_offset = put(stored_samples);
          r.bits_offset = put(stored_bits);
        } else if (p == Placement::kBitsFirst) {
          r.bits_offset = put(stored_bits);
          r.data_offset = put(stored_samples);
        } else {
          r.data_offset = put(stored_samples);
          fixture.Append(Bytes(100, 0xEE));
          r.bits_offset = put(stored_bits);
        }
        fixture.SetRecord(0, 6, r);
        const std::string path = dir_.file(std::to_string(n++) + ".bin");
        fixture.WriteTo(path);

        OpenBlockFile store(d.file(), path, O_RDONLY);
        ASSERT_TRUE(store.ReadHeader()) << what;
        ASSERT_TRUE(store.ReadBlock(field, 6)) << what;
        // The coded forms must fill the whole block although nothing is read for them.
        const Bytes expected = s == Stored::kAllZero   ? Bytes(samples.size(), 0)
                               : s == Stored::kAllOnes ? Bytes(samples.size(), 0xFF)
                                                       : samples;
        EXPECT_EQ(store.Samples(field), expected) << what;
        EXPECT_EQ(store.Bits(field), b == StoredBits::kAllValid ? Bytes(bits.size(), 0xFF) : bits)
            << what;
      }
    }
  }
}

TEST_F(BlockFileTest, Version6ReadsIgnoreBitsOfFieldsWithoutThemAndHighCodeBits) {
  HandBuiltDataset d({6, 12, 8, {Field("uint8", 1, "zip")}});
  PelyxField* field = d.field(0);
  const Bytes samples = SmoothSamples(field);
  Version6BlockFile fixture(1, 8);
  const Bytes payload = blockfile_fixture::Zip(samples);
  const uint64_t at = fixture.Append(payload);
  // Code 0x13 counts as 3; the validity words, even code 1, mean nothing without validity bits.
  fixture.SetRecord(0, 1, Version6Record{0, 0, at, (int32_t)payload.size(), 0x13, 5, -1, 1});
  const std::string path = dir_.file("0000.bin");
  fixture.WriteTo(path);
  OpenBlockFile store(d.file(), path, O_RDONLY);
  ASSERT_TRUE(store.ReadHeader());
  ASSERT_TRUE(store.ReadBlock(field, 1));
  EXPECT_EQ(store.Samples(field), samples);
  // Its data code 0 means raw, and a raw block must be exactly 4096 bytes long, so an untouched
  // record needs no flag of its own to read as absent.
  EXPECT_FALSE(store.ReadBlock(field, 0)) << "an empty record is a raw block of length 0";
  EXPECT_FALSE(store.ReadBlock(field, kNoBlock));
  EXPECT_FALSE(Version6_ReadBlock(-1, store.header().data(), d.file(), field, 1,
                                  store.block().data(), store.block().data()));
}

// Stored lengths, offsets and codes that do not fit the block or its buffers fail that
// block's read; the sanitizer checks that nothing is copied past a buffer.
TEST_F(BlockFileTest, Version6ReadsRefuseLengthsThatDoNotFitTheirBuffers) {
  HandBuiltDataset d({6, 12, 8, {Field("uint8", 1, "zip", true)}});
  PelyxField* field = d.field(0);
  // 4108 for the samples and 523 for the bits: 4631 bytes.
  const int32_t room = (int32_t)PelyxGetBlockScratchSize(d.file());
  const Bytes samples = SmoothSamples(field);
  const Bytes zip = blockfile_fixture::Zip(samples);
  // Sound zlib streams that are one byte short of the block and one byte too long, so the inflated
  // size is their sole defect.
  const Bytes short_zip = blockfile_fixture::Zip(Bytes(4095, 1));
  const Bytes long_zip = blockfile_fixture::Zip(Bytes(4097, 1));
  const Bytes zip_bits = blockfile_fixture::Zip(MixedBits(field));

  Version6BlockFile fixture(1, 8);
  // Enough noise behind this offset that lengths slightly above the scratch size still lie inside
  // the file. Those rows then fail because of the buffer and not because the file ends.
  const uint64_t data = fixture.Append(RandomBytes(3 * (size_t)room, 11));
  const uint64_t good = fixture.Append(zip);
  const uint64_t bits = fixture.Append(zip_bits);
  const uint64_t short_at = fixture.Append(short_zip);
  const uint64_t long_at = fixture.Append(long_zip);
  const uint64_t end = fixture.bytes().size();
  const int32_t Z = (int32_t)zip.size(), B = (int32_t)zip_bits.size();
  const int32_t max = std::numeric_limits<int32_t>::max();
  // Records as (reserved, reserved, DO, DL, DC, BO, BL, BC).
  const struct {
    const char* what;
    Version6Record record;
  } rows[] = {
      {"payload longer than scratch", {0, 0, data, room + 1, 3, 0, 0, 2}},
      {"payload of 2^31 - 1 bytes", {0, 0, data, max, 3, 0, 0, 2}},
      {"negative payload length", {0, 0, data, -1, 3, 0, 0, 2}},
      {"raw samples not blockdim long", {0, 0, data, 4097, 0, 0, 0, 2}},
      {"negative raw length", {0, 0, data, -4096, 0, 0, 0, 2}},
      {"raw bits not bitfielddim long", {0, 0, good, Z, 3, data, 511, 0}},
      {"bit payload longer than scratch", {0, 0, good, Z, 3, data, room, 3}},
      {"bit payload past the end of scratch", {0, 0, data, room - 10, 3, data + room, 20, 3}},
      {"joint read longer than scratch", {0, 0, data, room - 10, 3, data + room - 10, 20, 3}},
      {"negative bit length", {0, 0, good, Z, 3, bits, -1, 3}},
      {"no samples offset", {0, 0, 0, Z, 3, 0, 0, 2}},
      {"no bits offset", {0, 0, good, Z, 3, 0, B, 3}},
      {"offset beyond 2^63", {0, 0, (1ull << 63) + 5, Z, 3, 0, 0, 2}},
      {"offset 2^64 - 1", {0, 0, ~0ull, Z, 3, 0, 0, 2}},
      {"bits offset 2^64 - 1", {0, 0, good, Z, 3, ~0ull, B, 3}},
      {"payload past the end of the file", {0, 0, end - 10, Z, 3, 0, 0, 2}},
      {"data code 6", {0, 0, good, Z, 6, 0, 0, 2}},
      {"data code 15", {0, 0, good, Z, 15, 0, 0, 2}},
      {"bits code 4", {0, 0, good, Z, 3, bits, B, 4}},
      {"no sample valid", {0, 0, good, Z, 3, 0, 0, 1}},
      {"payload that is no zlib stream", {0, 0, data, 1000, 3, 0, 0, 2}},
      {"payload inflating short of blockdim",
       {0, 0, short_at, (int32_t)short_zip.size(), 3, 0, 0, 2}},
      {"payload inflating past blockdim", {0, 0, long_at, (int32_t)long_zip.size(), 3, 0, 0, 2}},
      {"zip payload read as jpg", {0, 0, good, Z, 4, 0, 0, 2}},
      {"noise read as jpg", {0, 0, data, 2000, 4, 0, 0, 2}},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
    fixture.SetRecord(0, 0, rows[i].record);
    const std::string path = dir_.file(std::to_string(i) + ".bin");
    fixture.WriteTo(path);
    OpenBlockFile store(d.file(), path, O_RDONLY);
    // A bad record does not spoil the header: the other blocks of the file stay readable, and the
    // failure is left to the read of this block.
    ASSERT_TRUE(store.ReadHeader()) << rows[i].what;
    EXPECT_FALSE(store.ReadBlock(field, 0)) << rows[i].what;
  }
  // The counterpart of all the rows: the same payloads with correct values are accepted, so the
  // refusals above come from the changed values.
  fixture.SetRecord(0, 0, Version6Record{0, 0, good, Z, 3, bits, B, 3});
  fixture.WriteTo(dir_.file("good.bin"));
  OpenBlockFile store(d.file(), dir_.file("good.bin"), O_RDONLY);
  ASSERT_TRUE(store.ReadHeader());
  ASSERT_TRUE(store.ReadBlock(field, 0)) << "the same file with a sound record";
  EXPECT_EQ(store.Samples(field), samples);
}

// A block's record read alone from its file: the checks the reader makes before it reads,
// and every stored piece inside the file. Payloads are not looked at.
TEST_F(BlockFileTest, StoredBlocksAreFoundFromTheirRecordAlone) {
  HandBuiltDataset d({6, 12, 8, {Field("uint8", 1, "zip", true), Field("uint8")}});
  Version6BlockFile fixture(2, 8);
  // Noise is enough, since the payloads are not decoded here. Rows that call it zip are still
  // found.
  const uint64_t data = fixture.Append(RandomBytes(8192, 5));
  const uint64_t end = fixture.bytes().size();
  // Records as (reserved, reserved, DO, DL, DC, BO, BL, BC) of field 0 (bits) or 1 (none).
  const struct {
    const char* what;
    int field;
    Version6Record record;
    bool found;
  } rows[] = {
      {"raw samples and bits side by side", 0, {0, 0, data, 4096, 0, data + 4096, 512, 0}, true},
      {"zip samples, every sample valid", 0, {0, 0, data, 1000, 3, 0, 0, 2}, true},
      {"zip samples and bits apart", 0, {0, 0, data, 1000, 3, data + 2000, 100, 3}, true},
      {"samples all zero, nothing stored", 0, {0, 0, 0, 0, 1, 0, 0, 2}, true},
      {"the last byte of the file", 0, {0, 0, end - 20, 20, 3, end - 1, 1, 3}, true},
      {"validity words of a field without bits", 1, {0, 0, data, 4096, 0, ~0ull, -5, 1}, true},
      {"no sample valid", 0, {0, 0, data, 1000, 3, 0, 0, 1}, false},
      {"raw samples not blockdim long", 0, {0, 0, data, 4000, 0, 0, 0, 2}, false},
      {"raw bits not bitfielddim long", 0, {0, 0, data, 1000, 3, data, 511, 0}, false},
      {"no samples offset", 0, {0, 0, 0, 1000, 3, 0, 0, 2}, false},
      {"no bits offset", 0, {0, 0, data, 1000, 3, 0, 100, 3}, false},
      {"negative payload length", 0, {0, 0, data, -1, 3, 0, 0, 2}, false},
      {"data code 6", 0, {0, 0, data, 1000, 6, 0, 0, 2}, false},
      {"bits code 4", 0, {0, 0, data, 1000, 3, data, 100, 4}, false},
      {"samples past the end of the file", 0, {0, 0, end - 10, 20, 3, 0, 0, 2}, false},
      {"bits past the end of the file", 0, {0, 0, data, 1000, 3, end - 10, 20, 3}, false},
      {"offset 2^64 - 1", 0, {0, 0, ~0ull, 1000, 3, 0, 0, 2}, false},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
    SCOPED_TRACE(rows[i].what);
    PelyxField* field = d.field(rows[i].field);
    fixture.SetRecord(rows[i].field, 5, rows[i].record);
    const std::string path = dir_.file(std::to_string(i) + ".bin");
    fixture.WriteTo(path);
    // The file is already written, so the record is cleared for the next row, which may use the
    // other field. No file then holds a record of an earlier row.
    fixture.SetRecord(rows[i].field, 5, Version6Record());
    const int fd = open(path.c_str(), O_RDONLY);
    PelyxStoredBlock out = {};
    // Block 13 with eight blocks per file is in slot 13 % 8 = 5. The call reads the record from
    // the file itself, so no header buffer is passed.
    ASSERT_EQ(Version6_ReadStoredBlock(fd, d.file(), field, 13, &out), rows[i].found ? 1 : 0);
    if (rows[i].found) {
      const Version6Record& r = rows[i].record;
      const bool bits = field->bitfielddim > 0;
      // The result names the caller's descriptor instead of a new one, so it can be used as long
      // as the caller keeps that open.
      EXPECT_EQ(out.fd, fd);
      EXPECT_EQ(out.data_offset, r.data_offset);
      EXPECT_EQ(out.data_length, r.data_length);
      EXPECT_EQ(out.data_code, (int)r.data_code);
      // For a field without validity bits the record's words are replaced by zeros, so a caller
      // does not meet the offset ~0 and the length -5 of that row.
      EXPECT_EQ(out.bits_offset, bits ? r.bits_offset : 0);
      EXPECT_EQ(out.bits_length, bits ? r.bits_length : 0);
      EXPECT_EQ(out.bits_code, bits ? (int)r.bits_code : 0);
      // The store reads the block from the same record.
      OpenBlockFile store(d.file(), path, O_RDONLY);
      ASSERT_TRUE(store.ReadHeader());
      // Rows with code 3 point at noise, which does not inflate, so the full read is tried for the
      // other codes alone.
      if (r.data_code != 3) {
        EXPECT_TRUE(store.ReadBlock(field, 13));
      }
    }
    close(fd);
  }

  fixture.SetRecord(0, 5, Version6Record{0, 0, data, 1000, 3, 0, 0, 2});
  fixture.WriteTo(dir_.file("whole.bin"));
  // Opened for writing as well, because ftruncate needs that.
  const int fd = open(dir_.file("whole.bin").c_str(), O_RDWR);
  PelyxStoredBlock out;
  EXPECT_EQ(Version6_ReadStoredBlock(fd, d.file(), d.field(0), 13, &out), 1);
  EXPECT_EQ(Version6_ReadStoredBlock(fd, d.file(), d.field(0), kNoBlock, &out), 0);
  EXPECT_EQ(Version6_ReadStoredBlock(-1, d.file(), d.field(0), 13, &out), 0);
  // A file that ends inside its header, after the record.
  ASSERT_EQ(ftruncate(fd, (off_t)Version6_GetHeaderSize(d.file()) - 1), 0);
  // The header has 40 + 40 * 2 * 8 = 680 bytes and the file now 679. The record, at bytes 240 to
  // 279, is still complete, but its payload lies past the end.
  EXPECT_EQ(Version6_ReadStoredBlock(fd, d.file(), d.field(0), 13, &out), 0);
  close(fd);
}

// ---------------------------------------------------------------- versions 1 to 5

enum class Expect { kUntouched, kStored, kAllValid };

TEST_F(BlockFileTest, OlderVersionsReadTheirSamplesAndBitsAsTheirFlagsSay) {
  const uint32_t kZip = LegacyBlockFile::kZip, kBitsStored = LegacyBlockFile::kBitsStored,
                 kAllValid = LegacyBlockFile::kAllValid;
  // The flags say how the samples are stored and what is known of the bits. If both the stored and
  // the all-valid flag are set, all-valid wins. A field with validity bits cannot be read when
  // neither is set, which is also the case for version 2; a field without them ignores both flags.
  const struct {
    const char* what;
    int version;
    FieldDescription field;
    uint32_t flags;
    bool store_bits;
    bool ok;
    Expect bits;
  } rows[] = {
      {"v1 float32 raw", 1, Field("float32"), 0, false, true, Expect::kUntouched},
      {"v1 float32 zip", 1, Field("float32"), kZip, false, true, Expect::kUntouched},
      {"v2 float32 x3 zip, flags 0x100", 2, Field("float32", 3), 0x100, false, true,
       Expect::kUntouched},
      {"v2 uint16 raw, not swapped", 2, Field("uint16"), 0, false, true, Expect::kUntouched},
      {"v2 bitfield: no validity information", 2, Field("uint8", 1, "", true), kZip, false, false,
       Expect::kUntouched},
      {"v3 float32 raw, not swapped", 3, Field("float32"), 0, false, true, Expect::kUntouched},
      {"v3 raw bits", 3, Field("uint8", 1, "", true), kBitsStored, true, true, Expect::kStored},
      {"v4 zip bits", 4, Field("uint8", 1, "", true), kZip | kBitsStored, true, true,
       Expect::kStored},
      {"v5 all valid", 5, Field("uint8", 1, "", true), kAllValid, false, true, Expect::kAllValid},
      {"v5 flags 6", 5, Field("uint8", 1, "", true), kBitsStored | kAllValid, false, true,
       Expect::kAllValid},
      {"v5 flags 0 on a bitfield", 5, Field("uint8", 1, "", true), 0, false, false,
       Expect::kUntouched},
      {"v5 zip without bitfield", 5, Field("int32", 2), kZip | kBitsStored, false, true,
       Expect::kUntouched},
  };
  for (const auto& row : rows) {
    // The block is number 6 of field 1: slot 2 with four blocks per file.
    HandBuiltDataset d({row.version, 12, 4, {Field("uint8"), row.field}});
    PelyxField* field = d.field(1);
    const Bytes samples = SmoothSamples(field);
    // Versions 1 and 2 keep float32 samples big-endian, so the fixture swaps them and the reader
    // must swap them back. Other types, and float32 from version 3 on, are stored as they are in
    // memory.
    const bool big_endian = row.version <= 2 && row.field.dtype_name == "float32";
    const Bytes bits = row.store_bits ? MixedBits(field) : Bytes();
    LegacyBlockFile fixture(row.version, 2, 4);
    // Filler, so that the block does not start directly behind the header and its offset has to be
    // taken from the record.
    fixture.Append(Bytes(64, 0xEE));
    fixture.AddBlock(1, 2, big_endian ? blockfile_fixture::SwapWords(samples) : samples, row.flags,
                     bits);
    const std::string path = dir_.file(std::string(row.what) + ".bin");
    fixture.WriteTo(path);

    OpenBlockFile store(d.file(), path, O_RDONLY);
    ASSERT_TRUE(store.ReadHeader()) << row.what;
    // A value that appears in neither the expected bits nor an all-valid block, so bytes that the
    // read failed to set cannot pass for a result.
    std::fill(store.block().begin(), store.block().end(), 0xAB);
    ASSERT_EQ(store.ReadBlock(field, 6), row.ok) << row.what;
    if (!row.ok) continue;
    EXPECT_EQ(store.Samples(field), samples) << row.what;
    // The rows that read well and expect untouched bits have fields without any, so both sides are
    // empty there.
    const Bytes expected_bits = row.bits == Expect::kStored     ? bits
                                : row.bits == Expect::kAllValid ? Bytes(field->bitfielddim, 0xFF)
                                                                : Bytes(field->bitfielddim, 0xAB);
    EXPECT_EQ(store.Bits(field), expected_bits) << row.what;
  }
}

TEST_F(BlockFileTest, OlderHeadersSwapTheirWordsExceptTheFlagsOfVersionsOneAndTwo) {
  for (int version = 1; version <= 5; version++) {
    HandBuiltDataset d({version, 12, 4, {Field("uint8")}, 0, 10});
    LegacyBlockFile fixture(version, 1, 4, Bytes(10, '\n'));
    // Four different bytes in each of the first two words, so that any wrong byte order gives
    // another number.
    fixture.SetRecord(0, 3, 0x01020304, 0x05060708, 0x00000300);
    const std::string path = dir_.file(std::to_string(version) + ".bin");
    fixture.WriteTo(path);
    OpenBlockFile store(d.file(), path, O_RDONLY);
    ASSERT_TRUE(store.ReadHeader()) << version;
    const unsigned char* record =
        Version5_BlockHeader(store.header().data(), d.file(), d.field(0), 3);
    // With slot 3 at 12 bytes per record this is byte 36 for version 1 and 52 for the others,
    // counted from the header and not from the 10 bytes before it.
    EXPECT_EQ(record - store.header().data(), (version == 1 ? 0 : 16) + 12 * 3) << version;
    uint32_t words[3];
    memcpy(words, record, 12);
    EXPECT_EQ(words[0], 0x01020304u) << version;
    EXPECT_EQ(words[1], 0x05060708u) << version;
    // The flags 0x300 arrive as 1 in versions 1 and 2, whereas the later versions swap the word
    // like the others and keep its value.
    EXPECT_EQ(words[2], version <= 2 ? 1u : 0x300u) << version;
  }
}

TEST_F(BlockFileTest, OlderVersionsRefuseAbsentRecordsAndLengthsThatDoNotFit) {
  HandBuiltDataset d({4, 12, 4, {Field("uint8", 1, "", true)}});
  PelyxField* field = d.field(0);
  const int32_t room = (int32_t)PelyxGetBlockScratchSize(d.file());
  const Bytes samples = SmoothSamples(field);
  const Bytes zip = blockfile_fixture::Zip(samples);
  const Bytes zip_bits = blockfile_fixture::Zip(MixedBits(field));
  LegacyBlockFile fixture(4, 1, 4);
  const int32_t noise = fixture.Append(RandomBytes(2 * (size_t)room, 13));
  // A zipped block with bits consists of the zipped samples, the length M of the zipped bits as a
  // big-endian word, and the bits. The record does not hold M, so the reader has to check it after
  // reading it from the payload.
  auto zip_block = [&](int32_t M) {
    const int32_t at = fixture.Append(zip);
    fixture.Append(blockfile_fixture::BigEndian32((uint32_t)M));
    fixture.Append(zip_bits);
    return at;
  };
  // These three blocks have sound samples and a wrong M, so the reader gets past the samples
  // before it has to refuse.
  const int32_t with_negative_M = zip_block(-1);
  const int32_t with_huge_M = zip_block(room + 1);
  fixture.Append(RandomBytes((size_t)room + 100, 14));  // so that its M bytes are in the file
  const int32_t with_long_M = zip_block((int32_t)zip_bits.size() + 100);  // past the file's end
  const int32_t end = (int32_t)fixture.bytes().size();
  const int32_t Z = (int32_t)zip.size();
  const uint32_t flags = LegacyBlockFile::kZip | LegacyBlockFile::kBitsStored;
  const struct {
    const char* what;
    int32_t offset, length;
    uint32_t flags;
  } rows[] = {
      {"no offset", 0, Z, flags},
      {"negative offset", -16, Z, flags},
      {"no length", noise, 0, flags},
      {"negative length", noise, -5, flags},
      {"payload longer than scratch", noise, room + 1, flags},
      {"payload of 2^31 - 1 bytes", noise, std::numeric_limits<int32_t>::max(), flags},
      {"negative bit length", with_negative_M, Z, flags},
      {"bit length longer than scratch", with_huge_M, Z, flags},
      {"bits past the end of the file", with_long_M, Z, flags},
      {"raw samples past the end of the file", end - 100, 4096, LegacyBlockFile::kBitsStored},
      {"no zlib stream", noise, 1000, flags},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
    // Offset and length are signed 32-bit numbers in these versions, so negative values can be
    // stored and must be refused. Each row replaces the record of slot 1 and gets a file of its
    // own.
    fixture.SetRecord(0, 1, rows[i].offset, rows[i].length, rows[i].flags);
    const std::string path = dir_.file(std::to_string(i) + ".bin");
    fixture.WriteTo(path);
    OpenBlockFile store(d.file(), path, O_RDONLY);
    ASSERT_TRUE(store.ReadHeader()) << rows[i].what;
    EXPECT_FALSE(store.ReadBlock(field, 1)) << rows[i].what;
  }
  // The missing descriptor is refused before the header, block or scratch pointer is used, as all
  // three are null here.
  EXPECT_FALSE(Version5_ReadBlock(-1, nullptr, d.file(), field, 1, nullptr, nullptr));
}

}  // namespace
