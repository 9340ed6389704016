/*
 * Checks the block cache in memory through its write, read and print calls. A write stores one
 * whole block, a read copies all or part of a cached block into the caller's buffers, and when the
 * byte budget is used up the block unused for longest makes room. Datasets are opened from header
 * text, and requests carry buffers filled with a known pattern, so the bytes that come back can be
 * compared with those written. Blocks are found by address, dataset path and field name, which
 * lets one cache serve several datasets.
 */
#include "pelyxcpp/access/pelyx_access_lruram.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyxcpp/core/pelyx_utils.h"

using PelyxCpp::LRURamAccess;
using PelyxCpp::SmartPtr;
using PelyxCpp::Utils;

namespace {

// A dataset of one header path, opened from text.
PelyxFile* OpenFields(const std::string& fields, const std::string& path = "/nonexistent/a.idx") {
  // The box has 256 samples and the header asks for blocks of 16, but a cache is given its own
  // bitsperblock, which may differ. The header comes from this text, so path need not exist; it
  // gives the dataset the identity under which its blocks are cached.
  std::string text = "(version)\n6\n(box)\n0 15 0 15 0 0 0 0 0 0\n(fields)\n" + fields +
                     "\n(bits)\nP01010101\n(bitsperblock)\n4\n(blocksperfile)\n256\n"
                     "(filename_template)\n./d/%04x.bin\n";
  return PelyxOpenFromBuffer(path.c_str(), text.data());
}

// Samples and bits of one request over [from, to), sized for the block of field at
// bitsperblock; pattern fills them so that every block has its own bytes.
struct Request {
  // The buffers have the size of the whole block even when [from, to) is shorter, and buffersize
  // says so. data points into the two vectors, so a Request must not be copied, and resizing a
  // vector means setting data again.
  Request(PelyxField* field, int bitsperblock, PelyxAddress from, PelyxAddress to,
          unsigned char pattern)
      : samples((size_t)PelyxGetBlockSampleBytes(field, bitsperblock)),
        bits((size_t)PelyxGetBlockBitBytes(field, bitsperblock)) {
    // Because 7 is odd, no value repeats within 256 bytes, so samples copied from a wrong offset
    // do not compare equal.
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (unsigned char)(pattern + 7 * i);
    for (size_t i = 0; i < bits.size(); i++) bits[i] = (unsigned char)(pattern ^ (13 * i));
    // A field without validity bits gets a null bitfield of size 0.
    data = PelyxCreateData(field, (int)samples.size(), samples.data(), (int)bits.size(),
                           bits.empty() ? nullptr : bits.data(), 0);
    data.from = from;
    data.to = to;
  }
  std::vector<unsigned char> samples, bits;
  PelyxData data;
};

class Cache : public ::testing::Test {
 protected:
  // One-byte samples without validity bits make a block of 2^4 samples exactly 16 bytes, the unit
  // in which the budgets of the eviction test are chosen.
  void SetUp() override { file = OpenFields("f 1*uint8"); }
  void TearDown() override { PelyxDestroy(file); }

  // Writes block number with its own bytes; the cache's answer.
  int writeBlock(LRURamAccess* cache, PelyxAddress number) {
    Request block(field(), 4, number * 16, number * 16 + 16, (unsigned char)number);
    return cache->write('w', block.data);
  }
  // Whether block number is cached with the bytes writeBlock gave it.
  bool holds(LRURamAccess* cache, PelyxAddress number) {
    // A hit counts as a use, so calling this changes which block is evicted next. The read buffer
    // starts from pattern 0xEE, which differs in every byte from the pattern of the blocks used
    // here, so samples left unwritten are noticed.
    Request expected(field(), 4, number * 16, number * 16 + 16, (unsigned char)number);
    Request read(field(), 4, number * 16, number * 16 + 16, 0xEE);
    return cache->read('r', read.data) == PELYX_ACCESS_OK && read.samples == expected.samples;
  }
  PelyxField* field() { return &file->fields[0]; }

  PelyxFile* file = nullptr;
};

// The budget divided by 16 and rounded down is the number of blocks kept: 31 bytes keep one, 32
// two, 48 three. Zero, a negative budget and 15, which is less than one block, set no limit. In
// the last row the reads leave 2 as the oldest and 0 next; w3 drops 2, w4 drops 0, and 1, 3 and 4
// remain.
TEST_F(Cache, EvictsTheLeastRecentlyUsedBlockOnlyWhenFull) {
  // Blocks of 16 bytes; each step writes ("w3") or reads ("r3") a block.
  const struct {
    int64_t available;
    const char* steps;
    std::set<int> held;
  } rows[] = {
      {0, "w0 w1 w2 w3 w4", {0, 1, 2, 3, 4}},
      {-1, "w0 w1 w2 w3 w4", {0, 1, 2, 3, 4}},
      {15, "w0 w1 w2 w3 w4", {0, 1, 2, 3, 4}},
      {16, "w0 w1", {1}},
      {31, "w0 w1", {1}},
      {32, "w0 w1 w2", {1, 2}},
      {32, "w0 w1 r0 w2", {0, 2}},
      {32, "w0 w1 w0 w2", {0, 2}},
      {48, "w0 w1 w2 r0 r1 w3 w4", {1, 3, 4}},
  };
  for (const auto& row : rows) {
    SmartPtr<LRURamAccess> cache(new LRURamAccess(file, row.available, 4, "rw"));
    std::istringstream steps(row.steps);
    for (std::string step; steps >> step;) {
      const PelyxAddress number = (PelyxAddress)std::stoi(step.substr(1));
      if (step[0] == 'w') {
        EXPECT_EQ(writeBlock(cache.get(), number), PELYX_ACCESS_OK) << row.steps;
      } else {
        EXPECT_TRUE(holds(cache.get(), number)) << row.steps;
      }
    }
    // These reads change the order of use but evict nothing, since only a write adds a block.
    // Checking one number therefore cannot spoil the answer for the next.
    for (int number = 0; number < 5; number++)
      EXPECT_EQ(holds(cache.get(), number), row.held.count(number) == 1)
          << row.available << " " << row.steps << " block " << number;
  }
}

// Two blocks fill the cache, so a rewrite that took a new entry would either evict a block or
// count a third one.
TEST_F(Cache, RewriteReplacesTheBytesAndKeepsTheCount) {
  SmartPtr<LRURamAccess> cache(new LRURamAccess(file, 32, 4, "rw"));
  ASSERT_EQ(writeBlock(cache.get(), 0), PELYX_ACCESS_OK);
  ASSERT_EQ(writeBlock(cache.get(), 1), PELYX_ACCESS_OK);
  Request other(field(), 4, 0, 16, 0x40);
  ASSERT_EQ(cache->write('w', other.data), PELYX_ACCESS_OK);
  Request read(field(), 4, 0, 16, 0);
  ASSERT_EQ(cache->read('r', read.data), PELYX_ACCESS_OK);
  EXPECT_EQ(read.samples, other.samples);
  // Two items of at most two, 32 bytes of 32. A block is 16 bytes of samples and no validity bits.
  EXPECT_EQ(LoggedLines([&] { cache->print(); })[0],
            "  LRURAM  INFO used(2/2 32/32) maxblockdim+maxbitfielddim(16)");
}

// A block of 2^10 one-byte samples takes 1024 bytes and its validity bits 128, together 1152. The
// budget of 10000 holds 8 of them, 9216 bytes or 9kb. The two written make 2304 bytes, printed as
// 2kb, and 1152 is printed as 1kb, so sizes are rounded down.
TEST_F(Cache, StatisticsLineCountsItemsAndBytesOverTheCachesFile) {
  PelyxFile* bits = OpenFields("a 1*uint8 bitfield");
  ASSERT_NE(bits, nullptr);
  SmartPtr<LRURamAccess> cache(new LRURamAccess(bits, 10000, 10, "rw"));
  for (PelyxAddress number : {0, 1}) {
    // Block 1 covers [1024, 2048), past the 256 samples of the dataset. The cache accepts it, as
    // it does not compare addresses with the box.
    Request block(&bits->fields[0], 10, number << 10, (number + 1) << 10, 1);
    ASSERT_EQ(cache->write('w', block.data), PELYX_ACCESS_OK);
  }
  EXPECT_EQ(WithoutTimes(LoggedLines([&] { cache->print(); })), (std::vector<std::string>{
                       "  LRURAM  INFO used(2/8 2kb/9kb) maxblockdim+maxbitfielddim(1kb)",
                       "  LRURAM  INFO chdmod('rw') bitsperblock(10)         ",
                       "  LRURAM  INFO rhit(0) rok(0) rfail(0) rtime(ms)",
                       "  LRURAM  INFO whit(2) wok(2kb) wfail(0) wtime(ms)"}));
  PelyxDestroy(bits);
}

// Bit i of a bit string, least significant bit first within each byte.
int Bit(const std::vector<unsigned char>& bytes, size_t i) { return (bytes[i / 8] >> (i % 8)) & 1; }
// value must be 0 or 1. The old bit is cleared before value is shifted in, and the other seven
// bits of the byte stay as they are.
void SetBit(std::vector<unsigned char>& bytes, size_t i, int value) {
  bytes[i / 8] = (unsigned char)((bytes[i / 8] & ~(1 << (i % 8))) | (value << (i % 8)));
}

// Samples of 3, 9 and 36 bits let a partial read start in the middle of a byte. For 3*uint3 and
// 21..32 the offset is 5 samples, so the copy starts at bit 45, which is bit 5 of byte 5, and must
// land at bit 0 of the caller's buffer.
TEST(CachePartialRead, EqualsABitByBitCopyFromTheOffset) {
  const char* types[] = {"3*uint1 bitfield", "3*uint3 bitfield", "3*uint12 bitfield"};
  const struct {
    PelyxAddress from, to;
  } ranges[] = {{16, 32}, {16, 17}, {17, 20}, {21, 32}, {19, 30}, {31, 32}};
  for (const char* type : types) {
    PelyxFile* file = OpenFields(std::string("f ") + type);
    ASSERT_NE(file, nullptr) << type;
    PelyxField* field = &file->fields[0];
    // The low 16 bits of dtype are the width of one component and ndtype is their number: 12 * 3 =
    // 36 bits for 3*uint12.
    const int bits = (field->dtype & 0xFFFF) * field->ndtype;
    SmartPtr<LRURamAccess> cache(new LRURamAccess(file, 0, 4, "rw"));
    Request block(field, 4, 16, 32, 0x5B);
    ASSERT_EQ(cache->write('w', block.data), PELYX_ACCESS_OK);
    for (const auto& range : ranges) {
      Request read(field, 4, range.from, range.to, 0xC3);
      // The expected buffers start as copies of those handed to the cache, so everything past the
      // requested range, including the spare bits of the last byte, must keep its old value.
      std::vector<unsigned char> samples = read.samples, validity = read.bits;
      const size_t n = range.to - range.from, offset = range.from - 16;
      for (size_t i = 0; i < n * bits; i++) SetBit(samples, i, Bit(block.samples, offset * bits + i));
      for (size_t i = 0; i < n; i++) SetBit(validity, i, Bit(block.bits, offset + i));
      ASSERT_EQ(cache->read('r', read.data), PELYX_ACCESS_OK) << type;
      EXPECT_EQ(read.samples, samples) << type << " " << range.from << ".." << range.to;
      EXPECT_EQ(read.bits, validity) << type << " " << range.from << ".." << range.to;
    }
    // The cache is released before the dataset it was built on, so it does not outlive it.
    cache = nullptr;
    PelyxDestroy(file);
  }
}

TEST_F(Cache, FieldWithoutValidityBitsNeverTouchesTheBitfield) {
  SmartPtr<LRURamAccess> cache(new LRURamAccess(file, 0, 4, "rw"));
  unsigned char sentinel = 0x77;
  Request block(field(), 4, 0, 16, 3);
  // The pointer is set although the field has no validity bits, so a cache that went by the
  // pointer and not by the field would write into sentinel.
  block.data.bitfield = &sentinel;
  ASSERT_EQ(cache->write('w', block.data), PELYX_ACCESS_OK);
  // The first range reads the whole block, the second, [0, 9), a part of it.
  for (PelyxAddress to : {16, 9}) {
    Request read(field(), 4, 0, to, 0);
    read.data.bitfield = &sentinel;
    ASSERT_EQ(cache->read('r', read.data), PELYX_ACCESS_OK);
    EXPECT_EQ(sentinel, 0x77);
  }
}

// A write needs exactly one whole block and a buffer that holds it. A read may take a part,
// provided the range is not empty, stays in one block and fits the buffer: 20..32 needs 12 bytes,
// so 12 passes and 11 fails. The range 30..34 crosses the block border at 32 and is refused both
// ways.
TEST_F(Cache, RefusesRangesOutsideOneBlockAndShortBuffers) {
  SmartPtr<LRURamAccess> cache(new LRURamAccess(file, 0, 4, "rw"));
  ASSERT_EQ(writeBlock(cache.get(), 1), PELYX_ACCESS_OK);
  const struct {
    PelyxAddress from, to;
    int buffersize;
    int write, read;
  } rows[] = {
      {16, 32, 16, PELYX_ACCESS_OK, PELYX_ACCESS_OK},
      {16, 32, 15, PELYX_ACCESS_FAILED, PELYX_ACCESS_FAILED},
      {20, 32, 12, PELYX_ACCESS_FAILED, PELYX_ACCESS_OK},
      {20, 32, 11, PELYX_ACCESS_FAILED, PELYX_ACCESS_FAILED},
      {16, 24, 16, PELYX_ACCESS_FAILED, PELYX_ACCESS_OK},
      {16, 33, 17, PELYX_ACCESS_FAILED, PELYX_ACCESS_FAILED},
      {30, 34, 16, PELYX_ACCESS_FAILED, PELYX_ACCESS_FAILED},
      {20, 20, 16, PELYX_ACCESS_FAILED, PELYX_ACCESS_FAILED},
      {20, 19, 16, PELYX_ACCESS_FAILED, PELYX_ACCESS_FAILED},
  };
  for (const auto& row : rows) {
    Request request(field(), 4, row.from, row.to, 1);
    // With at least 17 bytes the row that announces 17 still names real memory; for the others
    // buffersize alone tells the cache how much it may use. Resizing can move the samples, so the
    // pointer is taken anew.
    request.samples.resize(std::max<size_t>(request.samples.size(), 17));
    request.data.buffer = request.samples.data();
    request.data.buffersize = row.buffersize;
    EXPECT_EQ(cache->read('r', request.data), row.read) << row.from << ".." << row.to;
    EXPECT_EQ(cache->write('w', request.data), row.write) << row.from << ".." << row.to;
    // A refused write files nothing under the whole block's key.
    EXPECT_TRUE(holds(cache.get(), 1)) << row.from << ".." << row.to;
  }
}

// The two fields named f have the same address range but lie in datasets with different paths, so
// neither may replace the other.
TEST_F(Cache, KeysByDatasetAndFieldNameAndSizesFromTheCallersField) {
  PelyxFile* other = OpenFields("g 1*uint8 + f 1*float32", "/nonexistent/b.idx");
  PelyxFile* again = OpenFields("f 1*uint8");
  SmartPtr<LRURamAccess> cache(new LRURamAccess(file, 0, 4, "rw"));
  PelyxField* wide = PelyxGetFieldByName(other, "f");
  Request narrow_block(field(), 4, 0, 16, 1), wide_block(wide, 4, 0, 16, 2);
  ASSERT_EQ(cache->write('w', narrow_block.data), PELYX_ACCESS_OK);
  ASSERT_EQ(cache->write('w', wide_block.data), PELYX_ACCESS_OK);

  Request narrow_read(field(), 4, 0, 16, 0), wide_read(wide, 4, 0, 16, 0);
  ASSERT_EQ(cache->read('r', narrow_read.data), PELYX_ACCESS_OK);
  ASSERT_EQ(cache->read('r', wide_read.data), PELYX_ACCESS_OK);
  EXPECT_EQ(narrow_read.samples, narrow_block.samples);
  EXPECT_EQ(wide_read.samples, wide_block.samples);
  // Sixteen float32 samples take 64 bytes, although f in the cache's own dataset needs 16. A size
  // taken from that dataset would cut the block short.
  EXPECT_EQ(wide_read.samples.size(), 64u);

  // Another field of the other dataset, and another opening of the cache's own header.
  Request g_read(PelyxGetFieldByName(other, "g"), 4, 0, 16, 0);
  // This has the path and range of the wide block but another field name, and it was never
  // written. A key without the name would return the samples of f.
  EXPECT_EQ(cache->read('r', g_read.data), PELYX_ACCESS_FAILED);
  // again is a separate object opened with the same path, and it finds the block written through
  // file. The key rests on the path and not on the object's address.
  Request shared(&again->fields[0], 4, 0, 16, 0);
  ASSERT_EQ(cache->read('r', shared.data), PELYX_ACCESS_OK);
  EXPECT_EQ(shared.samples, narrow_block.samples);
  cache = nullptr;
  PelyxDestroy(other);
  PelyxDestroy(again);
}

// A block here takes 1152 bytes, so 4gb holds 3728270 and 3gb 2796202. Cut to 32 bits, 4gb would
// become 0 and 3gb negative, and both would mean no limit. In the last row a block is a single bit
// stored in one byte, which gives more blocks than an int can count, so the capacity stops at
// INT_MAX.
TEST_F(Cache, CapacityIsCountedInSixtyFourBits) {
  const struct {
    const char* available;
    const char* fields;
    int bitsperblock;
    int64_t capacity;
  } rows[] = {
      {"4gb", "f 1*uint8 bitfield", 10, 4294967296LL / 1152},
      {"3gb", "f 1*uint8 bitfield", 10, 3221225472LL / 1152},
      {"inf", "f 1*uint8 bitfield", 10, 0},
      {"1000000gb", "f 1*uint1", 0, INT_MAX},
  };
  for (const auto& row : rows) {
    PelyxFile* cube = OpenFields(row.fields);
    SmartPtr<LRURamAccess> cache(
        new LRURamAccess(cube, Utils::getByteSizeFromString(row.available), row.bitsperblock, "rw"));
    EXPECT_EQ(cache->getCapacity(), row.capacity) << row.available;
    cache = nullptr;
    PelyxDestroy(cube);
  }
}

// A block's sample count and its bytes must fit an int. 2^31 samples do not; 2^30 samples of 8
// bytes make 2^33 bytes, and 2^28 samples of 24 bytes about 6.4 billion, so the last two rows fail
// although their bitsperblock alone would pass.
TEST(CacheSizes, BlockSizesOutOfRangeFailEveryCall) {
  const struct {
    const char* fields;
    int bitsperblock;
  } rows[] = {{"f 1*uint8", -1}, {"f 1*uint8", 31}, {"f 1*float64", 30}, {"f 3*float64", 28}};
  for (const auto& row : rows) {
    PelyxFile* file = OpenFields(row.fields);
    SmartPtr<LRURamAccess> cache(new LRURamAccess(file, 0, row.bitsperblock, "rw"));
    unsigned char bytes[16] = {};
    // The request is built by hand because Request would size its buffers from the very
    // bitsperblock that is out of range.
    PelyxData data = PelyxCreateData(&file->fields[0], 16, bytes, 0, nullptr, 0);
    data.from = 0;
    data.to = 1;
    EXPECT_EQ(cache->write('w', data), PELYX_ACCESS_FAILED) << row.fields << row.bitsperblock;
    EXPECT_EQ(cache->read('r', data), PELYX_ACCESS_FAILED) << row.fields << row.bitsperblock;
    cache = nullptr;
    PelyxDestroy(file);
  }
}

TEST_F(Cache, PermissionsPendingAndRemove) {
  SmartPtr<LRURamAccess> readonly(new LRURamAccess(file, 0, 4, "r"));
  EXPECT_EQ(writeBlock(readonly.get(), 0), PELYX_ACCESS_FAILED);
  EXPECT_EQ(readonly->c_access->writes, 0);

  SmartPtr<LRURamAccess> cache(new LRURamAccess(file, 0, 4, "rw"));
  ASSERT_EQ(writeBlock(cache.get(), 2), PELYX_ACCESS_OK);
  Request pending(field(), 4, 32, 48, 0);
  // The cache answers reads at once and has nothing outstanding, so a poll is pending even for a
  // block it holds.
  EXPECT_EQ(cache->async_read('r', &pending.data), PELYX_ACCESS_PENDING);
  // Block 2 is keyed by its first address, 2 * 16 = 32. Removing it a second time finds nothing
  // and returns false.
  LRURamAccess::Key key{32, 0, file->path, "f"};
  EXPECT_TRUE(cache->remove(key));
  EXPECT_FALSE(cache->remove(key));
  EXPECT_FALSE(holds(cache.get(), 2));
}

}  // namespace
