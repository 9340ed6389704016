/*
 * Exercises the on-disk block store by moving blocks through a PelyxAccess and checking what comes
 * back, which files appear and what bytes they hold. A typical test writes a header into its
 * scratch directory, opens it as a PelyxFile, creates one or more stores over it, and at the end
 * destroys the stores before the file. A flush usually sits between writing and checking, because
 * it completes the data file's header, releases the write lock and makes a store forget a failed
 * open. Two tests fork, so that data or a lock has to pass between processes through the disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pelyx_blockfile_fixture.h"
#include "pelyx_hook_recorder.h"
#include "pelyx_internal.h"
#include "pelyx_test_support.h"

namespace {

namespace fs = std::filesystem;

// Writes header text into the scratch directory and opens it.
PelyxFile* OpenText(const ScratchDir& dir, const std::string& name, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // PelyxOpen reads it.
  std::ofstream(dir.file(name)) << text;
  return PelyxOpen(dir.file(name).c_str());
}

// A version-6 dataset of one 3D box with 4-sample blocks unless the caller says otherwise.
std::string HeaderText(const std::string& fields, int bitsperblock, int blocksperfile,
                       const std::string& extra = "") {
  // The box has 8 x 8 x 8 = 512 samples, matching the nine bits of the pattern. With bitsperblock
  // 4 that makes 512 / 16 = 32 blocks, and with blocksperfile 8 they spread over four files.
  // Further header sections go in through extra, which has to end its own lines.
  return "(version)\n6\n(box)\n0 7 0 7 0 7\n(fields)\n" + fields +
         "\n(bits)\nP012012012\n(bitsperblock)\n" + std::to_string(bitsperblock) +
         "\n(blocksperfile)\n" + std::to_string(blocksperfile) +
         "\n(filename_template)\n./data/%04x.bin\n" + extra;
}

// The bytes of one block: its samples and its validity bits. The bits stay empty for a field
// without a bitfield, and Request then passes a null pointer for them.
struct Block {
  std::vector<unsigned char> samples, bits;
};

// Draws one number per byte, samples first and bits second. The same seed and the same sequence of
// calls therefore give the same blocks again, which lets another process rebuild the expected data
// without receiving it.
Block RandomBlock(PelyxField* field, std::mt19937& random) {
  Block block{std::vector<unsigned char>(field->blockdim),
              std::vector<unsigned char>(field->bitfielddim)};
  for (auto& byte : block.samples) byte = (unsigned char)(random() % 7);  // compressible
  for (auto& byte : block.bits) byte = (unsigned char)random();
  if (!block.bits.empty()) block.bits[0] |= 1;  // never all zero: the block is stored
  return block;
}

// Describes the half-open sample range from..to with buffers that point into the given block, so
// the block must outlive the call and keep its size meanwhile. The buffer sizes are taken from the
// vectors, which is how a test offers a buffer that is too short.
PelyxData Request(PelyxField* field, PelyxAddress from, PelyxAddress to, Block& block,
                  float time = 0) {
  PelyxData data = PelyxCreateData(field, (int)block.samples.size(), block.samples.data(),
                                   (int)block.bits.size(),
                                   block.bits.empty() ? nullptr : block.bits.data(), time);
  data.from = from;
  data.to = to;
  return data;
}

// Writes one whole block. With 4 bits per block n is 16, so block 3 covers samples 48 up to but
// not including 64.
int WriteBlock(PelyxAccess* access, PelyxField* field, PelyxAddress block, Block& data) {
  const PelyxAddress n = (PelyxAddress)1 << access->bitsperblock;
  return access->write(access, 'w', Request(field, block * n, (block + 1) * n, data));
}

// Sizes the buffers for the field and fills them with 0xEE before reading. RandomBlock makes
// sample bytes from 0 to 6, so a sample byte the store left alone can be told from one it filled.
// Mode 'w' asks for the read that precedes a write.
int ReadWholeBlock(PelyxAccess* access, PelyxField* field, PelyxAddress block, Block& into,
                   int mode = 'r') {
  const PelyxAddress n = (PelyxAddress)1 << access->bitsperblock;
  into.samples.assign(field->blockdim, 0xEE);
  into.bits.assign(field->bitfielddim, 0xEE);
  return access->read(access, mode, Request(field, block * n, (block + 1) * n, into));
}

// Names are relative to dir, so they compare without the scratch path. A missing directory gives
// an empty set, where the iterator would throw.
std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), dir).string());
  return names;
}

// The caller must make sure that four bytes exist from at onwards. The casts come before the
// shifts because a byte of 0x80 or more, promoted to int and shifted by 24, would not fit a signed
// int.
uint32_t BigEndianWord(const std::vector<unsigned char>& bytes, size_t at) {
  return (uint32_t)bytes[at] << 24 | (uint32_t)bytes[at + 1] << 16 | (uint32_t)bytes[at + 2] << 8 |
         bytes[at + 3];
}

// A file that cannot be opened yields an empty vector, so the callers' size and content checks
// fail instead of an exception being thrown.
std::vector<unsigned char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture object for each test, so each gets its own ScratchDir and tests
// can reuse file names such as data/0000.bin.
class PelyxDiskStore : public testing::Test {
 protected:
  void SetUp() override { PelyxInitialize(); }
  ScratchDir dir;
};

// The box has 256 x 256 x 64 = 2^22 samples, hence maxh 22. Its 64 blocks hold 2^16 one-byte
// samples each, and four blocks per file make 16 files. A file starts with 40 bytes plus 40 for
// each of its four blocks, which is the 200 in the name.
TEST_F(PelyxDiskStore, TomoBlocksFillSixteenFilesWithTwoHundredByteHeaders) {
  const std::string header = dir.file("tomo.idx");
  PelyxBox box = PelyxCreateBox(P(0), P(255, 255, 63));
  ASSERT_TRUE(PelyxCreate(header.c_str(), "f 1*uint8", nullptr, 0, 4, nullptr, box, 0, 0, nullptr));
  PelyxFile* file = PelyxOpen(header.c_str());
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->maxh, 22);
  PelyxAccess* access = PelyxCreateAccess(file);
  std::mt19937 random(7);
  for (PelyxAddress b = 0; b < 64; b++) {
    Block block = RandomBlock(&file->fields[0], random);
    ASSERT_EQ(WriteBlock(access, &file->fields[0], b, block), PELYX_ACCESS_OK) << b;
  }
  // The header entries read below are complete on disk after the flush, so the file bytes must not
  // be examined before it.
  access->flush(access);
  EXPECT_FALSE(access->flush_failed);

  // A file is named in hex after its first block, so the names run 00, 04, 08 and so on up to 3c.
  std::set<std::string> expected;
  for (int first = 0; first < 64; first += 4) {
    char name[16];
    snprintf(name, sizeof(name), "%02x.bin", first);
    expected.insert(name);
  }
  EXPECT_EQ(FilesUnder(dir.file("tomo")), expected);
  for (const std::string& name : expected) {
    std::vector<unsigned char> bytes = FileBytes(dir.file("tomo/" + name));
    ASSERT_EQ(bytes.size(), 200u + 4 * 65536) << name;
    for (int slot = 0; slot < 4; slot++) {
      // An entry holds the block's offset at byte 8 and its length at byte 16. Blocks were written
      // in ascending order, so their data lie one after another: slot 1 has its offset at byte 88
      // of the file, and the value there is 200 + 65536 = 65736.
      EXPECT_EQ(BigEndianWord(bytes, 40 + 40 * slot + 8), 200u + 65536 * slot) << name;
      EXPECT_EQ(BigEndianWord(bytes, 40 + 40 * slot + 16), 65536u) << name;
    }
  }
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

TEST_F(PelyxDiskStore, BlocksWrittenInOneProcessReadBackInAnother) {
  const std::string text = HeaderText("v 1*uint16 bitfield + c 3*uint8 compressed", 4, 8);
  const std::string header = dir.file("cross.idx");
  std::ofstream(header) << text;
  // 32 blocks per field, so the loops cross file boundaries at blocks 8, 16 and 24.
  const PelyxAddress blocks = 512 / 16;

  // The child does the writing, and its store disappears with it. Whatever the parent reads back
  // must have come from disk.
  pid_t child = fork();
  if (child == 0) {
    PelyxFile* file = PelyxOpen(header.c_str());
    PelyxAccess* access = PelyxCreateAccess(file);
    std::mt19937 random(99);
    // Assertions in the child would not reach the parent's test result, so failures are counted
    // here and passed on as the exit status.
    int failures = 0;
    for (int f = 0; f < 2; f++)
      for (PelyxAddress b = 0; b < blocks; b++) {
        Block block = RandomBlock(&file->fields[f], random);
        failures += WriteBlock(access, &file->fields[f], b, block) != PELYX_ACCESS_OK;
      }
    access->flush(access);
    failures += access->flush_failed;
    PelyxDestroyAccess(access);
    PelyxDestroy(file);
    // _exit leaves without running the destructors and exit handlers inherited from the parent.
    // Returning instead would let the child carry on with the rest of the test run.
    _exit(failures ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  PelyxFile* file = PelyxOpen(header.c_str());
  PelyxAccess* access = PelyxCreateAccess(file);
  // Same seed and same loop order as in the child. Reordering either loop, or drawing an extra
  // number in one of them, would make the expected blocks differ from the stored ones.
  std::mt19937 random(99);
  for (int f = 0; f < 2; f++)
    for (PelyxAddress b = 0; b < blocks; b++) {
      Block expected = RandomBlock(&file->fields[f], random), actual;
      ASSERT_EQ(ReadWholeBlock(access, &file->fields[f], b, actual), PELYX_ACCESS_OK);
      EXPECT_EQ(actual.samples, expected.samples) << f << " " << b;
      EXPECT_EQ(actual.bits, expected.bits) << f << " " << b;
    }
  access->flush(access);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// Block 3 belongs to the first file, which holds blocks 0 to 7. The read fails because there is no
// such block, yet opening in write mode leaves a file of 40 + 40 * 8 = 360 zero bytes. The attempt
// still counts as a read, with the block's 16 bytes as failed.
TEST_F(PelyxDiskStore, WriteModeReadOfAMissingFileCreatesItsZeroHeader) {
  PelyxFile* file = OpenText(dir, "fresh.idx", HeaderText("f 1*uint8", 4, 8));
  ASSERT_NE(file, nullptr);
  PelyxAccess* access = PelyxCreateAccess(file);
  Block block;
  EXPECT_EQ(ReadWholeBlock(access, &file->fields[0], 3, block, 'w'), PELYX_ACCESS_FAILED);
  access->flush(access);
  const std::vector<unsigned char> bytes = FileBytes(dir.file("data/0000.bin"));
  EXPECT_EQ(bytes, std::vector<unsigned char>(40 + 40 * 8, 0));
  EXPECT_EQ(access->reads, 1);
  EXPECT_EQ(access->read_bytes_failed, file->fields[0].blockdim);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// Two stores share one dataset. The reader's first read fails because the file does not exist, and
// it remembers that: after the writer has created the file the reader still fails, until its own
// flush makes it try again. Blocks 0, 1 and 2 lie in the same file, so the changing block number
// plays no part.
TEST_F(PelyxDiskStore, AFileThatFailedToOpenIsNotTriedAgainUntilAFlush) {
  PelyxFile* file = OpenText(dir, "retry.idx", HeaderText("f 1*uint8", 4, 8));
  PelyxAccess* reader = PelyxCreateAccess(file);
  PelyxAccess* writer = PelyxCreateAccess(file);
  Block block, written{std::vector<unsigned char>(16, 5), {}};
  EXPECT_EQ(ReadWholeBlock(reader, &file->fields[0], 0, block), PELYX_ACCESS_FAILED);
  ASSERT_EQ(WriteBlock(writer, &file->fields[0], 1, written), PELYX_ACCESS_OK);
  writer->flush(writer);
  EXPECT_EQ(ReadWholeBlock(reader, &file->fields[0], 1, block), PELYX_ACCESS_FAILED);
  reader->flush(reader);
  EXPECT_EQ(ReadWholeBlock(reader, &file->fields[0], 1, block), PELYX_ACCESS_OK);
  EXPECT_EQ(block.samples, written.samples);
  // The first write after reads reopens the file for writing.
  ASSERT_EQ(WriteBlock(reader, &file->fields[0], 2, written), PELYX_ACCESS_OK);
  // The flush completes the file for others, so the writer store can then read block 2, which it
  // did not write itself.
  reader->flush(reader);
  EXPECT_EQ(ReadWholeBlock(writer, &file->fields[0], 2, block), PELYX_ACCESS_OK);
  PelyxDestroyAccess(reader);
  PelyxDestroyAccess(writer);
  PelyxDestroy(file);
}

// Unlike the test above there is no flush between the failed read and the write. A remembered
// failure to open for reading must not stop a write from opening, and here creating, the same
// file.
TEST_F(PelyxDiskStore, AFailedReadLeavesTheModeThatMakesTheNextWriteCreateTheFile) {
  PelyxFile* file = OpenText(dir, "mode.idx", HeaderText("f 1*uint8", 4, 8));
  PelyxAccess* access = PelyxCreateAccess(file);
  Block block, written{std::vector<unsigned char>(16, 9), {}};
  EXPECT_EQ(ReadWholeBlock(access, &file->fields[0], 0, block), PELYX_ACCESS_FAILED);
  EXPECT_EQ(WriteBlock(access, &file->fields[0], 0, written), PELYX_ACCESS_OK);
  access->flush(access);
  EXPECT_EQ(ReadWholeBlock(access, &file->fields[0], 0, block), PELYX_ACCESS_OK);
  EXPECT_EQ(block.samples, written.samples);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// The refusal comes before the counters are touched and before a directory or file is created,
// which is why even the data directory must be absent.
TEST_F(PelyxDiskStore, AReadOnlyStoreRefusesWritesAndCountsNothing) {
  PelyxFile* file = OpenText(dir, "ro.idx", HeaderText("f 1*uint8", 4, 8));
  PelyxAccess* access = PelyxCreateAccess(file);
  access->can_write = 0;
  Block block{std::vector<unsigned char>(16, 1), {}};
  EXPECT_EQ(WriteBlock(access, &file->fields[0], 0, block), PELYX_ACCESS_FAILED);
  EXPECT_EQ(access->writes, 0);
  EXPECT_EQ(access->write_bytes_failed, 0);
  EXPECT_FALSE(fs::exists(dir.file("data")));
  // Mode 'w' does not get round can_read: the read is refused and left uncounted as well.
  access->can_read = 0;
  EXPECT_EQ(ReadWholeBlock(access, &file->fields[0], 0, block, 'w'), PELYX_ACCESS_FAILED);
  EXPECT_EQ(access->reads, 0);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// Block 1 covers samples 16 to 31, and a sample takes two bytes.
TEST_F(PelyxDiskStore, RequestsOutsideTheirBlockOrBuffersFail) {
  PelyxFile* file = OpenText(dir, "range.idx", HeaderText("f 1*uint16 bitfield", 4, 8));
  PelyxAccess* access = PelyxCreateAccess(file);
  PelyxField* field = &file->fields[0];
  std::mt19937 random(3);
  Block stored = RandomBlock(field, random);
  ASSERT_EQ(WriteBlock(access, field, 1, stored), PELYX_ACCESS_OK);
  access->flush(access);

  // The small pair holds 2 samples, the big pair 32. Rows that test a bad range use the big one,
  // so that the range and not the buffer is what fails them.
  Block small{std::vector<unsigned char>(4), std::vector<unsigned char>(2)};
  Block big{std::vector<unsigned char>(64), std::vector<unsigned char>(8)};
  // Sample 33 would lie past the block's end at 32, and 16 to 20 needs 8 bytes where small has 4.
  // Row 18 to 20 fits small exactly and is the one that succeeds.
  struct Row {
    const char* what;
    PelyxAddress from, to;
    Block* buffers;
    int result;
  } reads[] = {
      {"inside", 18, 20, &small, PELYX_ACCESS_OK},
      {"across blocks", 14, 18, &big, PELYX_ACCESS_FAILED},
      {"past the block", 16, 33, &big, PELYX_ACCESS_FAILED},
      {"empty", 18, 18, &big, PELYX_ACCESS_FAILED},
      {"reversed", 20, 18, &big, PELYX_ACCESS_FAILED},
      {"buffer too short", 16, 20, &small, PELYX_ACCESS_FAILED},
      {"no range", (PelyxAddress)-1, (PelyxAddress)-1, &big, PELYX_ACCESS_FAILED},
  };
  for (const Row& row : reads)
    EXPECT_EQ(access->read(access, 'r', Request(field, row.from, row.to, *row.buffers)),
              row.result)
        << row.what;
  // A refused request leaves the open file as it was: the next read of it still works.
  EXPECT_EQ(access->read(access, 'r', Request(field, 16, 18, small)), PELYX_ACCESS_OK);

  // A write must cover exactly one block. The first attempt covers half of it, the second has the
  // right order but starts one sample late, and the third has the right range with 8 of the 32
  // bytes needed.
  Block tiny{std::vector<unsigned char>(8), std::vector<unsigned char>(2)};
  EXPECT_EQ(access->write(access, 'w', Request(field, 16, 24, big)), PELYX_ACCESS_FAILED);
  EXPECT_EQ(access->write(access, 'w', Request(field, 17, 33, big)), PELYX_ACCESS_FAILED);
  EXPECT_EQ(access->write(access, 'w', Request(field, 16, 32, tiny)), PELYX_ACCESS_FAILED);
  access->flush(access);
  // None of the refused writes may have changed the block stored at the start.
  Block check;
  ASSERT_EQ(ReadWholeBlock(access, field, 1, check), PELYX_ACCESS_OK);
  EXPECT_EQ(check.samples, stored.samples);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// A reader that names the parts of a block it looks at gets those parts of raw samples and the
// rest of its buffer as it was; every other block, and the next read, comes whole. Counters and
// results are those of whole reads.
TEST_F(PelyxDiskStore, ReadsOfWantedPartsFillOnlyThemWhereTheSamplesAreRaw) {
  // A block has 64 samples here. The flag only_parts says whether the store may honour the list.
  // It is false where the field has validity bits or a compressed payload, and where the list is
  // out of order, overlaps or runs past sample 64; those reads must deliver the whole block.
  struct Row {
    const char* what;
    const char* fields;
    std::vector<std::pair<int64_t, int64_t>> parts;
    bool only_parts;
  } rows[] = {
      {"raw samples", "f 1*uint16", {{2, 5}, {40, 64}}, true},
      {"one sample", "f 1*float32", {{63, 64}}, true},
      {"no part", "f 1*uint16", {}, true},
      {"validity bits", "f 1*uint16 bitfield", {{2, 5}}, false},
      {"zip payload", "f 1*uint16 compressed", {{2, 5}}, false},
      {"parts out of order", "f 1*uint16", {{40, 64}, {2, 5}}, false},
      {"overlapping parts", "f 1*uint16", {{2, 6}, {5, 8}}, false},
      {"past the block", "f 1*uint16", {{2, 65}}, false},
  };
  int case_number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PelyxFile* file = OpenText(dir, "parts" + std::to_string(case_number++) + ".idx",
                               HeaderText(row.fields, 6, 8));
    ASSERT_NE(file, nullptr);
    PelyxField* field = &file->fields[0];
    PelyxAccess* access = PelyxCreateAccess(file);
    std::mt19937 random(11);
    Block stored = RandomBlock(field, random);
    ASSERT_EQ(WriteBlock(access, field, 1, stored), PELYX_ACCESS_OK);
    access->flush(access);
    // The count comes first, then the starts and the ends, with each part half-open. A count of
    // zero is a valid request for nothing and differs from having set no parts.
    PelyxBlockParts parts{(int)row.parts.size(), {}, {}};
    for (size_t p = 0; p < row.parts.size(); p++) {
      parts.from[p] = row.parts[p].first;
      parts.to[p] = row.parts[p].second;
    }
    ASSERT_TRUE(PelyxWantBlockParts(access, &parts));
    const int64_t reads = access->reads, bytes_ok = access->read_bytes_ok;
    Block read;
    ASSERT_EQ(ReadWholeBlock(access, field, 1, read), PELYX_ACCESS_OK);
    EXPECT_EQ(access->reads, reads + 1);
    // The counters grow by the whole block's bytes even if a few samples were fetched, so
    // statistics do not depend on the parts.
    EXPECT_EQ(access->read_bytes_ok, bytes_ok + field->blockdim + field->bitfielddim);
    // For uint16 this is 128 / 64 = 2 bytes per sample, so part 2 to 5 fills bytes 4 to 9 and the
    // bytes around it must still be 0xEE.
    const int64_t bytes = field->blockdim / file->samplesperblock;
    for (int64_t k = 0; k < file->samplesperblock; k++) {
      bool wanted = !row.only_parts;
      for (const auto& part : row.parts) wanted |= k >= part.first && k < part.second;
      for (int64_t b = k * bytes; b < (k + 1) * bytes; b++)
        ASSERT_EQ(read.samples[b], wanted ? stored.samples[b] : 0xEE) << "sample " << k;
    }
    // The wish holds for one read. This second read, with no new call to PelyxWantBlockParts, must
    // fill the whole buffer.
    ASSERT_EQ(ReadWholeBlock(access, field, 1, read), PELYX_ACCESS_OK);
    EXPECT_EQ(read.samples, stored.samples);
    PelyxDestroyAccess(access);
    PelyxDestroy(file);
  }
  // An access that is zeroed rather than made by PelyxCreateAccess is not recognised as a disk
  // store, and neither is a null one. Both calls must return false.
  PelyxAccess other;
  memset(&other, 0, sizeof(other));
  EXPECT_FALSE(PelyxWantBlockParts(&other, nullptr));
  EXPECT_FALSE(PelyxWantBlockParts(nullptr, nullptr));
}

// Block 1 is the one block written, so its data end the file. Cutting two bytes removes its last
// uint16, while samples 0 to 3, the part asked for, are still there. The read must fail all the
// same and count the full block as failed, as a whole read would.
TEST_F(PelyxDiskStore, AFileEndingInsideABlockFailsAReadOfItsFirstParts) {
  PelyxFile* file = OpenText(dir, "cut.idx", HeaderText("f 1*uint16", 6, 8));
  PelyxField* field = &file->fields[0];
  PelyxAccess* access = PelyxCreateAccess(file);
  std::mt19937 random(13);
  Block stored = RandomBlock(field, random);
  ASSERT_EQ(WriteBlock(access, field, 1, stored), PELYX_ACCESS_OK);
  access->flush(access);
  const std::string data = dir.file("data/0000.bin");
  ASSERT_EQ(truncate(data.c_str(), (off_t)fs::file_size(data) - 2), 0);
  PelyxBlockParts parts{1, {0}, {4}};
  ASSERT_TRUE(PelyxWantBlockParts(access, &parts));
  Block read;
  EXPECT_EQ(ReadWholeBlock(access, field, 1, read), PELYX_ACCESS_FAILED);
  EXPECT_EQ(access->read_bytes_failed, field->blockdim);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// Sixteen one-bit samples fill two bytes. A partial range can need as many bytes as the whole
// block, so comparing byte counts is not enough to tell the two apart, and the result must still
// start at the requested sample.
TEST_F(PelyxDiskStore, PartialRangesOfSubByteSamplesKeepTheirOffset) {
  PelyxFile* file = OpenText(dir, "bits.idx", HeaderText("f 1*uint1 bitfield", 4, 8));
  PelyxAccess* access = PelyxCreateAccess(file);
  PelyxField* field = &file->fields[0];
  Block stored{{0xB5, 0x3C}, {0x6A, 0xF1}};
  ASSERT_EQ(WriteBlock(access, field, 0, stored), PELYX_ACCESS_OK);
  access->flush(access);
  // 15 samples from sample 1 take two bytes, as many as the whole block.
  Block part{std::vector<unsigned char>(2, 0), std::vector<unsigned char>(2, 0)};
  ASSERT_EQ(access->read(access, 'r', Request(field, 1, 16, part)), PELYX_ACCESS_OK);
  // Sample 0 is the lowest bit of the first byte, so the samples form 0x3CB5 and starting at
  // sample 1 shifts them to 0x1E5A. The bits go from 0xF16A to 0x78B5 in the same way. The mask
  // drops the sixteenth bit, which lies outside the request.
  const unsigned expected_samples = (0x3CB5u >> 1) & 0x7FFF, expected_bits = (0xF16Au >> 1) & 0x7FFF;
  EXPECT_EQ((part.samples[0] | part.samples[1] << 8) & 0x7FFF, (int)expected_samples);
  EXPECT_EQ((part.bits[0] | part.bits[1] << 8) & 0x7FFF, (int)expected_bits);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// The template is the header's own name without its extension, which puts the blocks into the
// header file itself. A header_offset above zero marks where the text ends.
TEST_F(PelyxDiskStore, EmbeddedBlocksLiveAfterTheHeaderText) {
  const std::string header = dir.file("inside.idx");
  PelyxBox box = PelyxCreateBox(P(0), P(7, 7));
  ASSERT_TRUE(PelyxCreate(header.c_str(), "f 1*uint8", nullptr, 4, 0, "inside", box, 0, 0,
                          nullptr));
  PelyxFile* file = PelyxOpen(header.c_str());
  ASSERT_NE(file, nullptr);
  ASSERT_GT(file->header_offset, 0);
  PelyxAccess* access = PelyxCreateAccess(file);
  std::mt19937 random(5);
  Block written = RandomBlock(&file->fields[0], random), back;
  ASSERT_EQ(WriteBlock(access, &file->fields[0], 2, written), PELYX_ACCESS_OK);
  access->flush(access);
  ASSERT_EQ(ReadWholeBlock(access, &file->fields[0], 2, back), PELYX_ACCESS_OK);
  EXPECT_EQ(back.samples, written.samples);
  access->flush(access);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
  // Opening the header again shows that writing blocks and their entries did not damage the text
  // in front of them.
  PelyxFile* reopened = PelyxOpen(header.c_str());
  EXPECT_NE(reopened, nullptr);
  PelyxDestroy(reopened);
}

// Version 4 names a file after its first block, so four consecutive blocks share one file.
TEST_F(PelyxDiskStore, Version4BlocksAreReadFromTheFileOfTheirFirstBlock) {
  const std::string text =
      "(version)\n4\n(box)\n0 15 0 15 0 15\n(fields)\nf 1*uint8\n(bits)\nP012012012012\n"
      "(bitsperblock)\n4\n(blocksperfile)\n4\n(filename_template)\n./old/%05d.bin\n";
  PelyxFile* file = OpenText(dir, "old.idx", text);
  ASSERT_NE(file, nullptr);
  PelyxField* field = &file->fields[0];
  std::mt19937 random(4);
  std::vector<Block> written;
  blockfile_fixture::LegacyBlockFile fixture(4, 1, 4);
  for (int slot = 0; slot < 4; slot++) {
    written.push_back(RandomBlock(field, random));
    fixture.AddBlock(0, slot, written.back().samples, 0);
  }
  fs::create_directories(dir.file("old"));
  fixture.WriteTo(dir.file("old/00040.bin"));

  // A store of its own per block, which opens the file by that block's name.
  for (int slot = 0; slot < 4; slot++) {
    PelyxAccess* access = PelyxCreateAccess(file);
    Block back;
    // Four blocks per file round 40, 41, 42 and 43 down to 40, so each of them must be looked for
    // in 00040.bin, with the number in decimal.
    EXPECT_EQ(ReadWholeBlock(access, field, 40 + slot, back), PELYX_ACCESS_OK) << slot;
    EXPECT_EQ(back.samples, written[slot].samples) << slot;
    PelyxDestroyAccess(access);
  }
  PelyxDestroy(file);
}

// The store's open data file, found among the process's descriptors.
int DescriptorOf(const std::string& path) {
  // Relies on Linux, where this directory has one symbolic link per open descriptor. The result is
  // -1 if none leads to path, and path itself must exist because canonical throws otherwise.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // Some links lead to pipes or sockets, and the iterator's own descriptor is listed too. Taking
    // an error code keeps a link that cannot be read from ending the search with an exception.
    std::error_code error;
    fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target == fs::canonical(path)) return std::stoi(entry.path().filename());
  }
  return -1;
}

// The data file stays open between the write and the flush, which gives the test time to swap the
// descriptor. The lock must go away even though the flush failed, or other writers would be kept
// out.
TEST_F(PelyxDiskStore, AFlushThatCannotWriteTheHeaderIsReported) {
  PelyxFile* file = OpenText(dir, "full.idx", HeaderText("f 1*uint8", 4, 8));
  PelyxAccess* access = PelyxCreateAccess(file);
  PelyxUseWriteLock(access, 1);
  Block block{std::vector<unsigned char>(16, 3), {}};
  ASSERT_EQ(WriteBlock(access, &file->fields[0], 0, block), PELYX_ACCESS_OK);
  const int fd = DescriptorOf(dir.file("data/0000.bin"));
  ASSERT_GE(fd, 0);
  // Writing to /dev/full fails with "no space left on device", so no disk has to be filled.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_EQ(dup2(full, fd), fd);  // the disk fills up under the store
  close(full);
  access->flush(access);
  EXPECT_TRUE(access->flush_failed);
  EXPECT_FALSE(fs::exists(dir.file("data/0000.bin.lock")));
  // The next flush starts clean.
  access->flush(access);
  EXPECT_FALSE(access->flush_failed);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// The lock file shows that the write is still pending when the store is destroyed. A new store
// then reads block 5, so destruction must have completed the header as well as removed the lock.
TEST_F(PelyxDiskStore, DestroyingAStoreFlushesItsWrites) {
  PelyxFile* file = OpenText(dir, "destroy.idx", HeaderText("f 1*uint8", 4, 8));
  PelyxAccess* access = PelyxCreateAccess(file);
  PelyxUseWriteLock(access, 1);
  Block written{std::vector<unsigned char>(16, 4), {}}, back;
  ASSERT_EQ(WriteBlock(access, &file->fields[0], 5, written), PELYX_ACCESS_OK);
  EXPECT_TRUE(fs::exists(dir.file("data/0000.bin.lock")));
  PelyxDestroyAccess(access);
  EXPECT_FALSE(fs::exists(dir.file("data/0000.bin.lock")));
  PelyxAccess* reader = PelyxCreateAccess(file);
  ASSERT_EQ(ReadWholeBlock(reader, &file->fields[0], 5, back), PELYX_ACCESS_OK);
  EXPECT_EQ(back.samples, written.samples);
  PelyxDestroyAccess(reader);
  PelyxDestroy(file);
}

TEST_F(PelyxDiskStore, ASecondWriterWaitsForTheLockAndProceedsAfterTheFlush) {
  const std::string header = dir.file("lock.idx");
  std::ofstream(header) << HeaderText("f 1*uint8", 4, 8);
  const std::string data = dir.file("data/0000.bin");
  // The pipe tells the parent when the lock is held. Without it the parent might write first and
  // meet no lock at all.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  pid_t holder = fork();
  if (holder == 0) {
    PelyxFile* file = PelyxOpen(header.c_str());
    PelyxAccess* access = PelyxCreateAccess(file);
    PelyxUseWriteLock(access, 1);
    Block block{std::vector<unsigned char>(16, 1), {}};
    const int ok = WriteBlock(access, &file->fields[0], 0, block) == PELYX_ACCESS_OK;
    (void)!write(ready[1], "x", 1);
    // Keeps the lock for 2.5 seconds, long enough for the parent to log more than one wait.
    usleep(2500 * 1000);
    access->flush(access);
    _exit(ok ? 0 : 1);
  }
  char signal;
  ASSERT_EQ(read(ready[0], &signal, 1), 1);
  // The lock file holds the owner's process id as four bytes in the machine's own order, so it is
  // copied straight into an int32_t.
  std::vector<unsigned char> lock = FileBytes(data + ".lock");
  ASSERT_EQ(lock.size(), 4u);
  int32_t owner;
  memcpy(&owner, lock.data(), 4);
  EXPECT_EQ(owner, holder);

  PelyxFile* file = PelyxOpen(header.c_str());
  PelyxAccess* access = PelyxCreateAccess(file);
  PelyxUseWriteLock(access, 1);
  // The limit must exceed the 2.5 seconds for which the lock is held. It is a global, so it is set
  // back to 60 below for the tests that follow.
  PelyxLockTimeoutSeconds = 10;
  Block block{std::vector<unsigned char>(16, 2), {}};
  std::vector<std::string> lines;
  {
    LogRecorder log;
    EXPECT_EQ(WriteBlock(access, &file->fields[0], 1, block), PELYX_ACCESS_OK);
    lines = log.messages("INFO");
  }
  PelyxLockTimeoutSeconds = 60;

  const std::string waiting = "[PID=" + std::to_string(getpid()) + "] Waiting for lock on " + data;
  // A wait message appears roughly once a second, so 2.5 seconds give about three. The bounds
  // leave room for scheduling.
  EXPECT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_EQ(line, waiting);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  access->flush(access);
  EXPECT_FALSE(fs::exists(data + ".lock"));
  // Both processes wrote into the same file. Finding block 0 as well as block 1 shows that the
  // second writer kept the entry of the first.
  Block back;
  ASSERT_EQ(ReadWholeBlock(access, &file->fields[0], 0, back), PELYX_ACCESS_OK);
  EXPECT_EQ(back.samples, std::vector<unsigned char>(16, 1));
  ASSERT_EQ(ReadWholeBlock(access, &file->fields[0], 1, back), PELYX_ACCESS_OK);
  EXPECT_EQ(back.samples, std::vector<unsigned char>(16, 2));
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
  close(ready[0]);
  close(ready[1]);
}

// The lock file belongs to nobody, so it does not go away by itself. After giving up, the writer
// must leave the foreign lock in place and must not have created the data file.
TEST_F(PelyxDiskStore, AWriterGivesUpAfterBothWaits) {
  PelyxFile* file = OpenText(dir, "stuck.idx", HeaderText("f 1*uint8", 4, 8));
  fs::create_directories(dir.file("data"));
  std::ofstream(dir.file("data/0000.bin.lock")) << "lock";
  PelyxAccess* access = PelyxCreateAccess(file);
  PelyxUseWriteLock(access, 1);
  PelyxLockTimeoutSeconds = 1;
  Block block{std::vector<unsigned char>(16, 2), {}};
  std::vector<std::string> lines;
  {
    LogRecorder log;
    EXPECT_EQ(WriteBlock(access, &file->fields[0], 0, block), PELYX_ACCESS_FAILED);
    lines = log.messages("INFO");
  }
  PelyxLockTimeoutSeconds = 60;
  EXPECT_GE(lines.size(), 2u);  // two waits of a little over a second each
  EXPECT_TRUE(fs::exists(dir.file("data/0000.bin.lock")));
  EXPECT_FALSE(fs::exists(dir.file("data/0000.bin")));
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// The pieces found for a block are the bytes the store wrote for it.
TEST_F(PelyxDiskStore, StoredBlocksAreOpenedInTheFileOfTheirBlockAndTime) {
  PelyxFile* file = OpenText(dir, "t.idx",
                             "(version)\n6\n(box)\n0 63 0 63 0 0\n(fields)\n"
                             "z 1*uint8 compressed bitfield\n(bits)\nP010101010101\n"
                             "(bitsperblock)\n8\n(blocksperfile)\n2\n"
                             "(filename_template)\n./data/%04x.bin\n(time)\n0 3 time%02d/\n");
  ASSERT_NE(file, nullptr);
  PelyxField* field = &file->fields[0];
  PelyxAccess* access = PelyxCreateAccess(file);
  std::mt19937 random(3);
  Block written = RandomBlock(field, random);
  // The 64 x 64 box has 4096 samples, so there are 16 blocks of 256, two to a file. Block 3 shares
  // its file with block 2, in the directory of time step 2.
  const PelyxAddress n = 256;
  ASSERT_EQ(access->write(access, 'w', Request(field, 3 * n, 4 * n, written, 2)), PELYX_ACCESS_OK);
  access->flush(access);
  PelyxDestroyAccess(access);

  PelyxStoredBlock stored;
  ASSERT_EQ(PelyxOpenStoredBlock(file, field, 3, 2, &stored), 1);
  EXPECT_EQ(stored.data_code, PELYX_STORED_ZIP);
  // The descriptor now belongs to the test, which closes it after use. Offset and length must
  // frame the bare zip payload, because it goes to PelyxUncompress without further trimming.
  std::vector<unsigned char> payload((size_t)stored.data_length), samples(n);
  ASSERT_EQ(pread(stored.fd, payload.data(), payload.size(), (off_t)stored.data_offset),
            (ssize_t)payload.size());
  int length = (int)samples.size();
  ASSERT_EQ(PelyxUncompress("zip", field->dtype, 1, (int)payload.size(), payload.data(), &length,
                            P(256, 1, 1, 1, 1), samples.data()),
            1);
  EXPECT_EQ(samples, written.samples);
  close(stored.fd);

  PelyxFile* other = OpenText(dir, "o.idx", HeaderText("z 1*uint8", 4, 2));
  // The iterator's own descriptor is counted too, but equally in both counts, so comparing them
  // still shows a descriptor that a failed call left open.
  const auto descriptors = [] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      (void)entry;
      count++;
    }
    return count;
  };
  const int open_before = descriptors();
  // The file exists here because block 3 was written, so this call has to find the entry empty.
  // Block 5, by contrast, belongs to a file that was not created.
  EXPECT_EQ(PelyxOpenStoredBlock(file, field, 2, 2, &stored), 0) << "never written";
  EXPECT_EQ(PelyxOpenStoredBlock(file, field, 3, 1, &stored), 0) << "another time step";
  EXPECT_EQ(PelyxOpenStoredBlock(file, field, 5, 2, &stored), 0) << "no file";
  EXPECT_EQ(PelyxOpenStoredBlock(file, &other->fields[0], 3, 2, &stored), 0) << "other field";
  EXPECT_EQ(descriptors(), open_before);
  // Changes the loaded description, not the header on disk. The same block that opened before must
  // now be refused.
  file->version = 5;
  EXPECT_EQ(PelyxOpenStoredBlock(file, field, 3, 2, &stored), 0) << "version 5";
  PelyxDestroy(other);
  PelyxDestroy(file);
}

TEST_F(PelyxDiskStore, RemoveAllFilesVisitsEveryFileOfAnInterleavedDataset) {
  PelyxFile* file =
      OpenText(dir, "inter.idx", HeaderText("f 1*uint8", 4, 4, "(interleave block)\n2\n"));
  ASSERT_NE(file, nullptr);
  PelyxAccess* access = PelyxCreateAccess(file);
  Block block{std::vector<unsigned char>(16, 8), {}};
  for (PelyxAddress b = 0; b < 32; b++)
    ASSERT_EQ(WriteBlock(access, &file->fields[0], b, block), PELYX_ACCESS_OK) << b;
  access->flush(access);
  // Interleaving by 2 with 4 blocks per file splits each run of 8 blocks over two files, named
  // after the first two blocks of the run. The runs start at 0, 8, 16 and 24, which are 0000,
  // 0008, 0010 and 0018 in hex. Stepping by blocksperfile alone would miss the odd names.
  EXPECT_EQ(FilesUnder(dir.file("data")),
            (std::set<std::string>{"0000.bin", "0001.bin", "0008.bin", "0009.bin", "0010.bin",
                                   "0011.bin", "0018.bin", "0019.bin"}));
  // The emptied data directory and the header go as well. The store was flushed before, so it has
  // nothing left to write when it is destroyed afterwards.
  PelyxRemoveAllFiles(file, file->maxh);
  EXPECT_FALSE(fs::exists(dir.file("data")));
  EXPECT_FALSE(fs::exists(dir.file("inter.idx")));
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

}  // namespace
