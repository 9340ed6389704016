/*
 * Checks two accesses that sit in front of others: the filter passes a request to its one inner
 * access when the range lies in an accepted window, and the multiplex asks its providers in order.
 * Recording accesses stand at the ends of the chains; their stores are filled and inspected
 * directly, so a test sees who was asked and what was written back. A read that cannot be answered
 * at once comes back as pending and is finished by polling with async_read. Statistics, flush
 * flag, block size and printed lines are checked on the outer accesses too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyxcpp/access/pelyx_access_filter.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"

using PelyxCpp::FilterAccess;
using PelyxCpp::MultiplexAccess;
using PelyxCpp::SmartPtr;

namespace {

// The four numbers of a condition are from, to, full and step: a window of full addresses opens at
// every step between from and to. With {0, 1000, 50, 100} the windows are [0, 50), [100, 150) and
// so on up to [900, 950). The range 140..160 starts inside the second window but runs past 150, so
// it is refused; 1000..1050 would fit the pattern but starts at to, which is already outside.
TEST(FilterWindows, RangeMustLieInTheWindowOfItsFirstAddress) {
  SmartPtr<RecordingAccess> inner(new RecordingAccess(4));
  SmartPtr<FilterAccess> filter(new FilterAccess(inner.get(), "rw"));
  // Without conditions the filter refuses every range rather than passing it on.
  EXPECT_FALSE(filter->goodRange(0, 1));
  filter->conditions.push_back({0, 1000, 50, 100});
  const struct {
    unsigned long long from, to;
    bool good;
  } rows[] = {{100, 150, true},  {120, 150, true},  {140, 160, false}, {150, 200, false},
              {900, 950, true},  {1000, 1050, false}, {0, 50, true},   {0, 51, false},
              {199, 200, false}, {949, 950, true}};
  for (const auto& row : rows)
    EXPECT_EQ(filter->goodRange(row.from, row.to), row.good) << row.from << ".." << row.to;
}

// The condition {0, 100, 10, 50} opens [0, 10) and [50, 60), so 20..30 falls between its windows,
// and the condition after it starts at 500. The range 510..520 shows that a refusal by the first
// condition does not end the search.
TEST(FilterWindows, DefaultsTwoConditionsAndStepZero) {
  SmartPtr<RecordingAccess> inner(new RecordingAccess(4));
  const struct {
    std::vector<FilterAccess::Condition> conditions;
    unsigned long long from, to;
    bool good;
  } rows[] = {
      // Default step and full: both to - from, one window [from, to).
      {{{200, 300, 100, 100}}, 200, 300, true},
      {{{200, 300, 100, 100}}, 250, 260, true},
      {{{200, 300, 100, 100}}, 199, 210, false},
      {{{200, 300, 100, 100}}, 290, 301, false},
      // Only the second condition accepts.
      {{{0, 100, 10, 50}, {500, 600, 100, 100}}, 510, 520, true},
      {{{0, 100, 10, 50}, {500, 600, 100, 100}}, 20, 30, false},
      // to equal to from, no step given: step 0 accepts nothing.
      {{{300, 300, 0, 0}}, 300, 300, false},
      {{{300, 300, 0, 0}}, 300, 301, false},
  };
  for (const auto& row : rows) {
    SmartPtr<FilterAccess> filter(new FilterAccess(inner.get(), "rw"));
    filter->conditions = row.conditions;
    EXPECT_EQ(filter->goodRange(row.from, row.to), row.good) << row.from << ".." << row.to;
  }
}

// Samples of one uint8 field with validity bits in blocks of 16.
class ChainTest : public ::testing::Test {
 protected:
  // The box holds 16 by 16 = 256 samples and a block 2^4 = 16, so blocks run from 0 to 15 and
  // block n covers [16n, 16n + 16).
  ChainTest() : dataset("0 15 0 15 0 0 0 0 0 0", "f 1*uint8 bitfield", "P01010101", 4) {}

  // A request for block number, filled with fill.
  struct Block {
    // data points into samples and bits, so a Block must not be copied: the copy's data would
    // still refer to the vectors of the first one. Sixteen samples of one byte take 16 bytes,
    // their validity bits 2.
    Block(PelyxField* field, PelyxAddress number, unsigned char fill)
        : samples(16, fill), bits(2, fill) {
      data = PelyxCreateData(field, 16, samples.data(), 2, bits.data(), 0);
      data.from = number * 16;
      data.to = data.from + 16;
    }
    std::vector<unsigned char> samples, bits;
    PelyxData data;
  };
  // Stores block number in provider's store with bytes of value.
  void put(RecordingAccess* provider, PelyxAddress number, unsigned char value) {
    // Goes to the store directly instead of through write, so the provider's statistics and its
    // 'w' calls show what the access under test did and not the set-up.
    FakeAccess::Block& block = provider->store.block(dataset.field(), number);
    block.samples.assign(16, value);
    block.bits.assign(2, value);
  }
  // The value provider holds for block number, -1 when it holds none.
  int held(RecordingAccess* provider, PelyxAddress number) {
    // Looking up with find leaves no empty entry behind for a missing block. One sample stands for
    // the whole block, because put and Block fill all 16 with the same value.
    auto found = provider->store.blocks.find(number);
    return found == provider->store.blocks.end() ? -1 : found->second.samples[0];
  }

  Dataset dataset;
};

TEST_F(ChainTest, FilterPassesAcceptedRangesAndPendingAnswers) {
  SmartPtr<RecordingAccess> inner(new RecordingAccess(4));
  SmartPtr<FilterAccess> filter(new FilterAccess(inner.get(), "rw"));
  EXPECT_EQ(filter->c_access->bitsperblock, 4);
  put(inner.get(), 1, 9);
  put(inner.get(), 2, 8);
  Block one(dataset.field(), 1, 0), two(dataset.field(), 2, 0);
  EXPECT_EQ(filter->read('r', one.data), PELYX_ACCESS_FAILED);  // no conditions
  // Opens [16, 32) and [32, 48), which are blocks 1 and 2. Block 3, [48, 64), stays outside, so
  // its write must fail without leaving anything in the inner store.
  filter->conditions.push_back({16, 48, 16, 16});
  EXPECT_EQ(filter->read('r', one.data), PELYX_ACCESS_OK);
  EXPECT_EQ(one.samples[0], 9);
  Block three(dataset.field(), 3, 7);
  EXPECT_EQ(filter->write('w', three.data), PELYX_ACCESS_FAILED);
  EXPECT_EQ(held(inner.get(), 3), -1);
  // Calls refused for their range are counted as well: one refused and one successful read make 2,
  // the refused write makes 1.
  EXPECT_EQ(filter->c_access->reads, 2);
  EXPECT_EQ(filter->c_access->writes, 1);

  // Block 2 is delivered at the second poll, so the read and the first poll both answer pending.
  // Both polls reach the inner store, where they are logged as 'a'.
  inner->store.pending[2] = 2;
  EXPECT_EQ(filter->read('r', two.data), PELYX_ACCESS_PENDING);
  EXPECT_EQ(filter->async_read('r', &two.data), PELYX_ACCESS_PENDING);
  EXPECT_EQ(filter->async_read('r', &two.data), PELYX_ACCESS_OK);
  EXPECT_EQ(two.samples[0], 8);
  EXPECT_EQ(inner->store.count('a'), 2);

  filter->stop();
  EXPECT_EQ(inner->stops, 1);
  SmartPtr<FilterAccess> readonly(new FilterAccess(inner.get(), "r"));
  // One window covers the whole dataset, so the write can fail only because the filter lacks the
  // 'w' mode. A write refused for the mode is not counted, unlike one refused for its range.
  readonly->conditions.push_back({0, 256, 256, 256});
  EXPECT_EQ(readonly->write('w', three.data), PELYX_ACCESS_FAILED);
  EXPECT_EQ(readonly->c_access->writes, 0);
}

// The failing access sits two levels down, so the flag has to climb from second through the filter
// to the multiplex. The second round flushes without a failure and checks that both flags are
// cleared again.
TEST_F(ChainTest, FailedInnerFlushShowsInTheOuterFlag) {
  SmartPtr<RecordingAccess> first(new RecordingAccess(4)), second(new RecordingAccess(4));
  SmartPtr<FilterAccess> filter(new FilterAccess(second.get(), "rw"));
  SmartPtr<MultiplexAccess> multiplex(new MultiplexAccess("rw"));
  multiplex->addDataProvider(first.get());
  multiplex->addDataProvider(filter.get());
  for (bool failing : {true, false}) {
    second->store.failing_flush = failing;
    multiplex->flush();
    EXPECT_EQ(filter->c_access->flush_failed, failing);
    EXPECT_EQ(multiplex->c_access->flush_failed, failing);
  }
  EXPECT_EQ(first->store.count('f'), 2);
  EXPECT_EQ(second->store.count('f'), 2);
}

TEST_F(ChainTest, MultiplexReadsInOrderAndWritesBackIntoEveryEarlierProvider) {
  SmartPtr<RecordingAccess> a(new RecordingAccess(4)), b(new RecordingAccess(4)),
      c(new RecordingAccess(4));
  SmartPtr<MultiplexAccess> multiplex(new MultiplexAccess("rw"));
  // A null provider is ignored, which is why three and not four are counted below.
  multiplex->addDataProvider(nullptr);
  for (RecordingAccess* provider : {a.get(), b.get(), c.get()}) multiplex->addDataProvider(provider);
  EXPECT_EQ(multiplex->providers.size(), 3u);
  put(c.get(), 5, 42);
  Block five(dataset.field(), 5, 0);
  EXPECT_EQ(multiplex->read('r', five.data), PELYX_ACCESS_OK);
  EXPECT_EQ(five.samples[0], 42);
  // The block came from the last provider, and both providers that missed it before now hold a
  // copy.
  EXPECT_EQ(held(a.get(), 5), 42);
  EXPECT_EQ(held(b.get(), 5), 42);
  // The next read is answered by the first provider alone.
  EXPECT_EQ(multiplex->read('r', five.data), PELYX_ACCESS_OK);
  EXPECT_EQ(a->c_access->reads, 2);
  EXPECT_EQ(b->c_access->reads, 1);
  EXPECT_EQ(c->c_access->reads, 1);
  Block missing(dataset.field(), 6, 0);
  EXPECT_EQ(multiplex->read('r', missing.data), PELYX_ACCESS_FAILED);
  // The multiplex counts a request once however many providers it asks, and also when it fails:
  // two reads of block 5 and one of block 6.
  EXPECT_EQ(multiplex->c_access->reads, 3);
}

TEST_F(ChainTest, PendingDeliveryIsWrittenBackUnderTheRangeItNames) {
  SmartPtr<RecordingAccess> cache(new RecordingAccess(4)), remote(new RecordingAccess(4));
  SmartPtr<MultiplexAccess> multiplex(new MultiplexAccess("rw"));
  multiplex->addDataProvider(cache.get());
  multiplex->addDataProvider(remote.get());
  put(remote.get(), 7, 70);
  // The cache misses block 7 and remote answers pending until its second poll, so there is nothing
  // to write back before then.
  remote->store.pending[7] = 2;
  Block seven(dataset.field(), 7, 0);
  EXPECT_EQ(multiplex->read('r', seven.data), PELYX_ACCESS_PENDING);
  // The poll names another block; the delivery rewrites the range to the block it brings.
  Block poll(dataset.field(), 0, 0);
  EXPECT_EQ(multiplex->async_read('r', &poll.data), PELYX_ACCESS_PENDING);
  EXPECT_EQ(multiplex->async_read('r', &poll.data), PELYX_ACCESS_OK);
  // The poll went in as [0, 16) and comes back as [112, 128). A write-back that kept the polled
  // range would file the samples of block 7 under block 0.
  EXPECT_EQ(poll.data.from, 7u * 16);
  EXPECT_EQ(poll.samples[0], 70);
  EXPECT_EQ(held(cache.get(), 7), 70);
  const std::vector<PelyxAddress> written = cache->store.blocks_of('w');
  EXPECT_EQ(written, std::vector<PelyxAddress>{7});
  // Once the block has been written back, the cache is not asked again.
  EXPECT_EQ(cache->store.calls.back().mode, 'w');
}

// A delivery that fails does not end the request. The multiplex goes on with the providers after
// the one that failed, here disk, and then fills both earlier ones, including remote, which had
// just failed to deliver.
TEST_F(ChainTest, FailedDeliveryIsReadFromTheLaterProvidersAndWrittenBack) {
  SmartPtr<RecordingAccess> cache(new RecordingAccess(4)), remote(new RecordingAccess(4)),
      disk(new RecordingAccess(4));
  SmartPtr<MultiplexAccess> multiplex(new MultiplexAccess("rw"));
  for (RecordingAccess* provider : {cache.get(), remote.get(), disk.get()})
    multiplex->addDataProvider(provider);
  put(disk.get(), 3, 33);
  remote->store.pending[3] = 1;  // delivered at the first poll, and the fake has no block 3
  Block three(dataset.field(), 3, 0);
  EXPECT_EQ(multiplex->read('r', three.data), PELYX_ACCESS_PENDING);
  EXPECT_EQ(multiplex->async_read('r', &three.data), PELYX_ACCESS_OK);
  EXPECT_EQ(three.samples[0], 33);
  EXPECT_EQ(held(cache.get(), 3), 33);
  EXPECT_EQ(held(remote.get(), 3), 33);
  EXPECT_EQ(disk->store.count('r'), 1);
}

TEST_F(ChainTest, ReadOnlyMultiplexNeverWritesBackAndFailsWrites) {
  SmartPtr<RecordingAccess> cache(new RecordingAccess(4)), disk(new RecordingAccess(4));
  SmartPtr<MultiplexAccess> multiplex(new MultiplexAccess("r"));
  multiplex->addDataProvider(cache.get());
  multiplex->addDataProvider(disk.get());
  put(disk.get(), 2, 20);
  Block two(dataset.field(), 2, 0);
  EXPECT_EQ(multiplex->read('r', two.data), PELYX_ACCESS_OK);
  // Both providers would accept a write, but the multiplex itself lacks 'w', so the block found on
  // disk is returned without being stored in the cache.
  EXPECT_EQ(held(cache.get(), 2), -1);
  EXPECT_EQ(multiplex->write('w', two.data), PELYX_ACCESS_FAILED);
  EXPECT_EQ(multiplex->c_access->writes, 0);
  EXPECT_EQ(cache->store.count('w') + disk->store.count('w'), 0);
}

// The answer to a multiplex write does not tell whether a copy was stored. It is OK when the one
// provider is read-only and is skipped, and OK again when the writable provider tries and fails;
// the count of 1 for a is that failed attempt.
TEST_F(ChainTest, MultiplexWritesToEveryWritableProviderAndAnswersOk) {
  SmartPtr<RecordingAccess> a(new RecordingAccess(4)), readonly(new RecordingAccess(4, "r"));
  SmartPtr<MultiplexAccess> multiplex(new MultiplexAccess("rw"));
  multiplex->addDataProvider(readonly.get());
  Block one(dataset.field(), 1, 11);
  EXPECT_EQ(multiplex->write('w', one.data), PELYX_ACCESS_OK);
  EXPECT_EQ(readonly->store.count('w'), 0);
  multiplex->addDataProvider(a.get());
  a->store.failing_writes.insert(1);
  EXPECT_EQ(multiplex->write('w', one.data), PELYX_ACCESS_OK);
  EXPECT_EQ(a->store.count('w'), 1);
  SmartPtr<MultiplexAccess> empty(new MultiplexAccess("rw"));
  EXPECT_EQ(empty->read('r', one.data), PELYX_ACCESS_FAILED);
  // With no providers a read fails at once, while a poll has nothing to deliver and answers
  // pending.
  EXPECT_EQ(empty->async_read('r', &one.data), PELYX_ACCESS_PENDING);
}

// The size starts at 0, which has to mean unset: in a plain minimum it would stay 0 whatever is
// added. Trying both orders rules out that the first or the last provider simply wins.
TEST(MultiplexBlockSize, SmallestOfTheProvidersInEitherOrder) {
  for (bool small_first : {false, true}) {
    SmartPtr<RecordingAccess> small(new RecordingAccess(14)), large(new RecordingAccess(16));
    SmartPtr<MultiplexAccess> multiplex(new MultiplexAccess("rw"));
    EXPECT_EQ(multiplex->c_access->bitsperblock, 0);
    multiplex->addDataProvider(small_first ? small.get() : large.get());
    multiplex->addDataProvider(small_first ? large.get() : small.get());
    EXPECT_EQ(multiplex->c_access->bitsperblock, 14) << small_first;
  }
}

// leaf hangs under the filter and also directly under the multiplex, so its line appears twice,
// first as the filter's child and then as the multiplex's second one. Names are padded on the left
// to eight characters; MULTIPLEX has nine and shifts its lines by one.
TEST(ChainPrint, ContainersPrintTheirChildrenAfterThemselves) {
  SmartPtr<RecordingAccess> leaf(new RecordingAccess(4));
  SmartPtr<FilterAccess> filter(new FilterAccess(leaf.get(), "rw"));
  filter->conditions.push_back({0, 10, 10, 10});
  SmartPtr<MultiplexAccess> multiplex(new MultiplexAccess("r"));
  multiplex->addDataProvider(filter.get());
  multiplex->addDataProvider(leaf.get());
  EXPECT_EQ(LoggedLines([&] { multiplex->print(); }), (std::vector<std::string>{
                       "MULTIPLEX  INFO nchilds(2)",
                       "MULTIPLEX  INFO chdmod('r') bitsperblock(4)         ",
                       "MULTIPLEX  INFO rhit(0) rok(0) rfail(0) rtime(0)",
                       "MULTIPLEX  INFO whit(0) wok(0) wfail(0) wtime(0)",
                       "  FILTER  INFO nconditions(1)",
                       "  FILTER  INFO chdmod('rw') bitsperblock(4)         ",
                       "  FILTER  INFO rhit(0) rok(0) rfail(0) rtime(0)",
                       "  FILTER  INFO whit(0) wok(0) wfail(0) wtime(0)",
                       "  RECORD  INFO store",
                       "  RECORD  INFO store"}));
}

}  // namespace
