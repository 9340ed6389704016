/*
 * Stress test for one memory cache shared by several threads. The fixture writes two small
 * datasets to disk; four readers then run random box queries on both, each through its own chains
 * of the shared cache followed by a private disk access, while another thread keeps printing the
 * cache. Both datasets use the same field name and overlapping block numbers, so mixed-up cache
 * entries would show as wrong samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_lruram.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"

using PelyxCpp::DiskAccess;
using PelyxCpp::LRURamAccess;
using PelyxCpp::MultiplexAccess;
using PelyxCpp::SmartPtr;

namespace {

// Two datasets of 16^3 samples in blocks of 256 whose one field is "data": uint8 in the first,
// float32 in the second.
class SharedCache : public ::testing::Test {
 protected:
  void SetUp() override {
    files[0] = CreateCube(dir, "bytes.idx", "data 1*uint8 bitfield", 4, 8, 4);
    files[1] = CreateCube(dir, "floats.idx", "data 1*float32", 4, 8, 4);
    for (PelyxFile* file : files) {
      ASSERT_NE(file, nullptr);
      SmartPtr<DiskAccess> disk(new DiskAccess(file, "rw", false));
      ASSERT_EQ(WriteFunctions(file, disk->c_access), PELYX_QUERY_FINISHED);
    }
  }
  void TearDown() override {
    for (PelyxFile* file : files) PelyxDestroy(file);
  }

  PelyxBox randomBox(std::mt19937& random) const {
    PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
    for (int a = 0; a < 3; a++) {
      // Sorting the two draws keeps p1 <= p2: draws 9 and 4 give the range 4 to 9, and equal draws
      // give a single layer.
      const int p = (int)(random() % 16), q = (int)(random() % 16);
      box.p1[a] = std::min(p, q);
      box.p2[a] = std::max(p, q);
    }
    return box;
  }

  ScratchDir dir;
  PelyxFile* files[2] = {nullptr, nullptr};
};

TEST_F(SharedCache, FourReadersEachWithItsOwnChainReadTheirFunctionsWhileTheCacheIsPrinted) {
  // Eight blocks of the first dataset's field: 256 sample bytes and 32 bit bytes each.
  SmartPtr<LRURamAccess> cache(new LRURamAccess(files[0], 8 * (256 + 32), 8, "rw"));
  ASSERT_EQ(cache->getCapacity(), 8);
  const int readers = 4, reads = 100;
  // Each reader touches only its own element, so these need no lock; they are read after the
  // joins.
  std::vector<int> wrong(readers, 0), done(readers, 0);
  std::atomic<int> running(readers);

  testing::internal::CaptureStdout();
  std::thread printer([&] {
    while (running.load() > 0) {
      cache->print();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < readers; t++) {
    threads.emplace_back([&, t] {
      SmartPtr<MultiplexAccess> chains[2];
      for (int d = 0; d < 2; d++) {
        chains[d] = new MultiplexAccess("rw");
        chains[d]->addDataProvider(cache.get());
        chains[d]->addDataProvider(new DiskAccess(files[d], "r", false));
      }
      // A fixed seed per reader repeats the same queries in every run; only the interleaving
      // varies.
      std::mt19937 random((unsigned)t + 1);
      while (done[t] < reads) {
        const int d = (int)(random() % 2);
        PelyxFile* file = files[d];
        const PelyxBox box = randomBox(random);
        const int toh = (int)(random() % (file->maxh + 1));
        Query probe(PelyxCreateQuery(file, file->maxh, 0, toh, box));
        // A coarse resolution over a small box may hold no samples; such draws are not counted
        // towards the 100.
        if (!probe.get() || probe->totsamples == 0) continue;
        const int result = CountWrong(file, chains[d]->c_access, &file->fields[0], box, toh);
        wrong[t] += result == 0 ? 0 : 1;
        done[t]++;
      }
      // Comes after the last query, so the printer stops only when all readers are done.
      running--;
    });
  }
  for (std::thread& thread : threads) thread.join();
  printer.join();
  const std::string printed = testing::internal::GetCapturedStdout();

  for (int t = 0; t < readers; t++) EXPECT_EQ(wrong[t], 0) << "reader " << t;
  // At least one print must have seen the cache full.
  EXPECT_NE(printed.find("used(8/8 "), std::string::npos);
  EXPECT_GT(cache->c_access->reads, 0);
  EXPECT_GT(cache->c_access->read_bytes_ok, 0);
}

}  // namespace
