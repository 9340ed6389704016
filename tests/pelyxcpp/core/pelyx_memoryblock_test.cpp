/*
 * Pins down how a MemoryBlock keeps size and capacity apart: growth reallocates to the exact size,
 * a smaller size keeps the buffer, and shrink cuts the capacity down to the size. The tests fill
 * the buffer with known bytes and remember its address, so that a lost byte or an unwanted
 * reallocation shows. Refused allocations are provoked in a separate probe process, whose output
 * the last test reads into a map.
 */
#include "pelyxcpp/core/pelyx_memoryblock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>

#include "pelyx_probe_support.h"
#include "pelyx_test_support.h"

using PelyxCpp::MemoryBlock;

namespace {

TEST(MemoryBlock, EmptyBlockHandsOutNoBytes) {
  MemoryBlock block;
  EXPECT_EQ(block.getSize(), 0);
  EXPECT_EQ(block.capacity, 0);
  EXPECT_EQ(block.getData(), nullptr);
  ASSERT_TRUE(block.resize(8, __FILE__, __LINE__));
  ASSERT_TRUE(block.resize(0, __FILE__, __LINE__));
  EXPECT_EQ(block.getData(), nullptr);
  // The 8-byte buffer is still held at size 0; only getData hides it by answering null.
  EXPECT_NE(block.data, nullptr);
}

TEST(MemoryBlock, ResizeGrowsExactlyAndNeverShrinks) {
  MemoryBlock block;
  ASSERT_TRUE(block.resize(100, __FILE__, __LINE__));
  EXPECT_EQ(block.size, 100);
  EXPECT_EQ(block.capacity, 100);
  for (int i = 0; i < 100; i++) block.data[i] = (unsigned char)i;
  unsigned char* data = block.data;

  ASSERT_TRUE(block.resize(10, __FILE__, __LINE__));
  EXPECT_EQ(block.size, 10);
  EXPECT_EQ(block.capacity, 100);
  ASSERT_TRUE(block.resize(100, __FILE__, __LINE__));
  EXPECT_EQ(block.data, data);  // back up to the capacity: no allocation
  for (int i = 0; i < 100; i++) ASSERT_EQ(block.data[i], i);

  // One byte past the capacity forces a growth, to 101 and not to a rounded-up figure. Byte 100
  // has not been written yet, so only the first 100 are compared.
  ASSERT_TRUE(block.resize(101, __FILE__, __LINE__));
  EXPECT_EQ(block.capacity, 101);
  for (int i = 0; i < 100; i++) ASSERT_EQ(block.data[i], i);
}

TEST(MemoryBlock, NegativeSizeIsRefusedAndChangesNothing) {
  MemoryBlock block;
  ASSERT_TRUE(block.resize(16, __FILE__, __LINE__));
  memset(block.data, 0xab, 16);
  unsigned char* data = block.data;
  for (int size : {-1, -16, INT32_MIN}) {
    EXPECT_FALSE(block.resize(size, __FILE__, __LINE__)) << size;
    EXPECT_EQ(block.size, 16);
    EXPECT_EQ(block.capacity, 16);
    EXPECT_EQ(block.data, data);
  }
  for (int i = 0; i < 16; i++) ASSERT_EQ(block.data[i], 0xab);
}

TEST(MemoryBlock, ShrinkMatchesCapacityToSize) {
  MemoryBlock block;
  ASSERT_TRUE(block.resize(64, __FILE__, __LINE__));
  for (int i = 0; i < 64; i++) block.data[i] = (unsigned char)(i + 1);
  ASSERT_TRUE(block.resize(20, __FILE__, __LINE__));
  // After resize(20) the capacity is still 64, so this shrink has 44 bytes to give back.
  EXPECT_TRUE(block.shrink(__FILE__, __LINE__));
  EXPECT_EQ(block.size, 20);
  EXPECT_EQ(block.capacity, 20);
  for (int i = 0; i < 20; i++) ASSERT_EQ(block.data[i], i + 1);

  unsigned char* data = block.data;
  EXPECT_TRUE(block.shrink(__FILE__, __LINE__));  // capacity equals size: nothing
  EXPECT_EQ(block.data, data);

  // At size 0 shrink releases the buffer and leaves data null, whereas resize(0) alone keeps it.
  ASSERT_TRUE(block.resize(0, __FILE__, __LINE__));
  EXPECT_TRUE(block.shrink(__FILE__, __LINE__));
  EXPECT_EQ(block.capacity, 0);
  EXPECT_EQ(block.data, nullptr);
}

TEST(MemoryBlock, ReallocAndFree) {
  void* memory = MemoryBlock::Realloc(__FILE__, __LINE__, nullptr, 0, 32);
  ASSERT_NE(memory, nullptr);
  memset(memory, 1, 32);
  memory = MemoryBlock::Realloc(__FILE__, __LINE__, memory, 32, 16);
  ASSERT_NE(memory, nullptr);
  // A new size of 0 frees the memory, so null is no failure here and the old pointer must not be
  // freed again.
  EXPECT_EQ(MemoryBlock::Realloc(__FILE__, __LINE__, memory, 16, 0), nullptr);  // released

  memory = MemoryBlock::Realloc(__FILE__, __LINE__, nullptr, (size_t)8);
  ASSERT_NE(memory, nullptr);
  MemoryBlock::Free(__FILE__, __LINE__, memory);
  MemoryBlock::Free(__FILE__, __LINE__, nullptr);
}

// A child process with a lowered address-space limit: a growth it cannot get is refused and a
// shrink whose reallocation fails keeps its buffer.
TEST(MemoryBlock, RefusedReallocationKeepsTheBlock) {
  ScratchDir dir;
  ProbeResult run = RunProbe(PELYX_MEMORYBLOCK_PROBE, {}, dir.file("out.txt"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err, "");
  std::map<std::string, long> values;
  std::istringstream in(run.out);
  std::string name;
  // Reading stops at the first pair that does not parse, and a name that was not printed reads as
  // 0 through operator[].
  for (long value; in >> name >> value;) values[name] = value;

  EXPECT_EQ(values["grow.result"], 0);
  EXPECT_EQ(values["grow.size"], 64);
  EXPECT_EQ(values["grow.capacity"], 64);
  EXPECT_EQ(values["grow.same_data"], 1);
  EXPECT_EQ(values["grow.bytes_kept"], 1);

  // A shrink reports success even when its reallocation is refused, because the block stays
  // usable: 48 MiB in use out of a capacity of 64 MiB.
  EXPECT_EQ(values["shrink.result"], 1);
  EXPECT_EQ(values["shrink.size"], 48 << 20);
  EXPECT_EQ(values["shrink.bytes_kept"], 1);
  // The last two checks hold only where realloc has to move the block and so can fail; the checks
  // above have already run by then.
  if (!values["shrink.refusable"]) GTEST_SKIP() << "the system's realloc shrinks in place";
  EXPECT_EQ(values["shrink.capacity"], 64 << 20);
  EXPECT_EQ(values["shrink.same_data"], 1);
}

}  // namespace
