/*
 * Builds access chains from XML descriptions and checks what they let through, against a small
 * dataset created afresh for each test. A description is parsed into a tree, createAccess turns it
 * into a chain, and the chain is then read, written or inspected through its concrete type. Where
 * stored data matters, a separate DiskAccess prepares or reads the blocks, so the result does not
 * rest on the chain under test. Writers are flushed before another reader looks. The multiplex
 * test also runs a server process to stand behind the network element.
 */
#include "pelyxcpp/pelyx_access_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_server_process.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_filter.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"
#include "pelyxcpp/access/pelyx_access_network.h"

using PelyxCpp::Access;
using PelyxCpp::DiskAccess;
using PelyxCpp::FilterAccess;
using PelyxCpp::NetworkAccess;
using PelyxCpp::SmartPtr;
using PelyxCpp::StringTree;

namespace {

const int kBlockBits = 8;  // blocks of 256 samples of a 16^3 cube: 16 blocks

// A parse failure is recorded but does not stop the call, so the caller still has to check the
// handle, which is empty when the description builds nothing.
SmartPtr<Access> Build(const std::string& xml) {
  StringTree tree;
  EXPECT_TRUE(tree.read(xml)) << xml;
  return PelyxCpp::createAccess(tree);
}

// One block of the "v" field filled with value, or read back.
struct Block {
  // data refers to the memory of samples, so a read through data shows up in all(). Copying a
  // Block would leave the copy's data pointing at the original's samples. Block 9 covers [2304,
  // 2560).
  explicit Block(PelyxFile* file, int number, unsigned char value = 0)
      : samples(1 << kBlockBits, value) {
    // No validity mask goes with these samples: the field is plain uint8, so the mask pointer is
    // null and its size 0.
    data = PelyxCreateData(&file->fields[0], (int)samples.size(), samples.data(), 0, nullptr, 0);
    data.from = (PelyxAddress)number << kBlockBits;
    data.to = data.from + (1 << kBlockBits);
  }
  bool all(unsigned char value) const {
    for (unsigned char sample : samples)
      if (sample != value) return false;
    return true;
  }
  std::vector<unsigned char> samples;
  PelyxData data;
};

// Library setup runs once for the suite, while each test gets its own directory and cube, so
// blocks written by one test cannot satisfy a read in another.
class AccessBuilder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }

  void SetUp() override {
    file = CreateCube(dir, "cube.idx", "v 1*uint8", 4, kBlockBits, 4);
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override { PelyxDestroy(file); }

  std::string url() const { return "file://" + dir.file("cube.idx"); }
  // extra lands among the attributes of the element, which is how the tests add a chmod.
  std::string disk(const std::string& extra = "") const {
    return "<access type=\"disk\" url=\"" + url() + "\" " + extra + "/>";
  }
  std::string filter(const std::string& condition) const {
    return "<access type=\"filter\">" + disk() + "<condition " + condition + "/></access>";
  }

  // Writes every block of numbers into the dataset at header with value.
  static void WriteBlocks(PelyxFile* into, const std::vector<int>& numbers, unsigned char value) {
    // A writer of its own fills the files, apart from any chain being tested. A failed write ends
    // this helper before the flush, not the calling test.
    SmartPtr<DiskAccess> writer(new DiskAccess(into, "rw", false));
    for (int number : numbers) {
      Block block(into, number, value);
      ASSERT_EQ(writer->write('w', block.data), PELYX_ACCESS_OK);
    }
    writer->flush();
  }

  // The directory outlives the open dataset, because TearDown destroys file before the fixture's
  // members go away.
  ScratchDir dir;
  PelyxFile* file = nullptr;
};

// Descriptions fail in two ways. An unknown or missing type, a missing dataset, or a filter
// without a usable inner access gives null without an error line; type names are case-sensitive,
// so "Disk" is unknown. A URL of the wrong kind or a step of 0 logs one error as well.
TEST_F(AccessBuilder, DescriptionsThatBuildNothingGiveNull) {
  struct Case {
    std::string xml;
    std::string error;  // the ERROR line's text, empty when none is logged
  } cases[] = {
      {"<access type=\"Disk\" url=\"" + url() + "\"/>", ""},
      {"<access type=\"cache\"/>", ""},
      {"<access url=\"" + url() + "\"/>", ""},
      {"<access type=\"lruam\" available=\"1mb\"/>", ""},
      {"<access type=\"filter\"><condition from=\"0\" to=\"100\"/></access>", ""},
      {"<access type=\"filter\"><access type=\"lruam\"/></access>", ""},
      {"<access type=\"disk\" url=\"file://" + dir.file("missing.idx") + "\"/>", ""},
      {"<access type=\"disk\" url=\"http://127.0.0.1:1/cube\"/>",
       "a disk access needs a file URL, not \"http://127.0.0.1:1/cube\""},
      {"<access type=\"filter\">" + disk() + "<condition from=\"5\" to=\"5\"/></access>",
       "a filter condition from 5 to 5 has step 0"},
      {"<access type=\"filter\">" + disk() + "<condition from=\"0\" to=\"10\" step=\"0\"/></access>",
       "a filter condition from 0 to 10 has step 0"},
  };
  for (const Case& c : cases) {
    SmartPtr<Access> built;
    // Building happens inside the capture, so the lines belong to this one description.
    const std::vector<std::string> lines = LoggedLines([&] { built = Build(c.xml); });
    EXPECT_FALSE(built) << c.xml;
    const int errors = CountLines(lines, {"ACCESS ERROR"});
    EXPECT_EQ(errors, c.error.empty() ? 0 : 1) << c.xml;
    if (errors) {
      EXPECT_EQ(CountLines(lines, {"ACCESS ERROR", c.error}), errors) << c.xml;
    }
  }
}

// Windows start at from, repeat each step and are full long; to is exclusive. A missing full takes
// the step, and a missing step takes to - from, so 500 to 600 gives the single window [500, 600).
// With step 100 and full 10, [100, 110) passes and [100, 120) does not. The bound 8589934592 is
// 2^33: cut to 32 bits it would be 0, and [100, 200) would wrongly pass.
TEST_F(AccessBuilder, FilterConditionsTakeTheirDefaultsAndSixtyFourBitBounds) {
  struct Case {
    std::string condition;
    unsigned long long from, to;
    bool passes;
  } cases[] = {
      {"from=\"0\" to=\"1000\" step=\"100\"", 100, 200, true},
      {"from=\"0\" to=\"1000\" step=\"100\"", 900, 1000, true},
      {"from=\"0\" to=\"1000\" step=\"100\"", 50, 150, false},
      {"from=\"0\" to=\"1000\" step=\"100\"", 1000, 1100, false},
      {"from=\"0\" to=\"1000\" step=\"100\" full=\"10\"", 100, 110, true},
      {"from=\"0\" to=\"1000\" step=\"100\" full=\"10\"", 900, 910, true},
      {"from=\"0\" to=\"1000\" step=\"100\" full=\"10\"", 100, 120, false},
      {"from=\"500\" to=\"600\"", 500, 600, true},
      {"from=\"500\" to=\"600\"", 400, 500, false},
      {"from=\"500\" to=\"600\"", 600, 700, false},
      {"from=\"8589934592\" to=\"8589935592\" step=\"100\"", 8589934692ull, 8589934792ull, true},
      {"from=\"8589934592\" to=\"8589935592\" step=\"100\"", 100, 200, false},
  };
  for (const Case& c : cases) {
    SmartPtr<Access> built = Build(filter(c.condition));
    ASSERT_TRUE(built) << c.condition;
    FilterAccess* filterAccess = dynamic_cast<FilterAccess*>(built.get());
    ASSERT_NE(filterAccess, nullptr);
    ASSERT_EQ(filterAccess->conditions.size(), 1u);
    EXPECT_EQ(filterAccess->goodRange(c.from, c.to), c.passes)
        << c.condition << " [" << c.from << ", " << c.to << ")";
  }
}

// From 256 in steps of 512, the windows of 256 samples are [256, 512) and [768, 1024), which are
// blocks 1 and 3. Blocks 0 and 2 are in the files too, so a failed read there comes from the
// filter.
TEST_F(AccessBuilder, FilterPassesOnlyItsWindowsToTheInnerDisk) {
  WriteBlocks(file, {0, 1, 2, 3}, 7);
  SmartPtr<Access> built = Build(filter("from=\"256\" to=\"1024\" step=\"512\" full=\"256\""));
  ASSERT_TRUE(built);
  const bool passes[] = {false, true, false, true};
  for (int number = 0; number < 4; number++) {
    Block block(file, number);
    EXPECT_EQ(built->read('r', block.data) == PELYX_ACCESS_OK, passes[number]) << number;
    // The buffer starts at 0, so a refused read that still delivered the stored 7s would be caught
    // here.
    EXPECT_EQ(block.all(7), passes[number]) << number;
  }
}

// The chmod of the outermost element governs the whole chain: the disk inside the multiplex and
// the filter carries none of its own. Without a chmod the chain may write.
TEST_F(AccessBuilder, ChmodDecidesWhetherTheChainWrites) {
  struct Case {
    std::string extra;
    bool writes;
  } cases[] = {{"", true}, {"chmod=\"rw\"", true}, {"chmod=\"r\"", false}};
  // Three settings times three chains use blocks 5 to 13, within the 16 of the cube. Sharing a
  // block would let an earlier successful write pass for a later one.
  int number = 4;  // each chain writes a block of its own
  for (const Case& c : cases) {
    // The filter condition spans all 4096 samples in windows of one block, so it refuses none of
    // the blocks used and chmod alone decides the write.
    for (const std::string& xml :
         {disk(c.extra), "<access type=\"multiplex\" " + c.extra + ">" + disk() + "</access>",
          "<access type=\"filter\" " + c.extra + ">" + disk() +
              "<condition from=\"0\" to=\"4096\" step=\"256\"/></access>"}) {
      number++;
      SmartPtr<Access> built = Build(xml);
      ASSERT_TRUE(built) << xml;
      EXPECT_TRUE(built->canRead()) << xml;
      Block block(file, number, 9);
      EXPECT_EQ(built->write('w', block.data) == PELYX_ACCESS_OK, c.writes) << xml;
      built->flush();
      // The chain is flushed and released before a fresh reader opens, so the check sees what
      // reached the files and not something held by the chain.
      built = nullptr;
      Block back(file, number);
      SmartPtr<DiskAccess> reader(new DiskAccess(file, "r", false));
      EXPECT_EQ(reader->read('r', back.data) == PELYX_ACCESS_OK && back.all(9), c.writes) << xml;
    }
  }
}

// No block is transferred, so the address needs no listener. A missing bitsperblock stays 0, a
// missing compression stays empty, and maxConnectedSocket does not create a pool.
TEST_F(AccessBuilder, NetworkElementsAskTheirCodecAtTheirBlockSizeOverOneConnection) {
  struct Case {
    std::string attributes;
    std::string compression;
    int bitsperblock;
  } cases[] = {
      {"", "", 0},
      {"compression=\"zip\"", "zip", 0},
      {"bitsperblock=\"12\" maxConnectedSocket=\"4\"", "", 12},
  };
  for (const Case& c : cases) {
    SmartPtr<Access> built =
        Build("<access type=\"network\" url=\"http://127.0.0.1:1/cube\" " + c.attributes + "/>");
    NetworkAccess* network = dynamic_cast<NetworkAccess*>(built.get());
    ASSERT_NE(network, nullptr) << c.attributes;
    EXPECT_EQ(network->compression, c.compression);
    EXPECT_EQ(network->c_access->bitsperblock, c.bitsperblock);
    EXPECT_FALSE(network->pool) << "one connection per block";
    EXPECT_EQ(network->url.toString(), "http://127.0.0.1:1/cube");
  }
}

// The values tell the origin: local blocks hold 1 and exist for 0 to 3, while the server's copy
// holds 2 in all sixteen blocks. Block 2 must therefore read as 1, and block 9 as 2.
TEST_F(AccessBuilder, MultiplexAsksTheDiskFirstAndKeepsWhatTheServerSent) {
  PelyxFile* remote = CreateCube(dir, "remote.idx", "v 1*uint8", 4, kBlockBits, 4);
  ASSERT_NE(remote, nullptr);
  WriteBlocks(remote, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 2);
  // The remote dataset is written and closed before the server process opens it.
  PelyxDestroy(remote);
  WriteBlocks(file, {0, 1, 2, 3}, 1);
  ServerProcess server("<c port=\"PORT\" nthreads=\"2\"><d name=\"remote\" url=\"" +
                       dir.file("remote.idx") + "\"/></c>");
  ASSERT_TRUE(server.start());

  // The server is asked for blocks of the same size as the local ones, so a block it sends can be
  // stored on disk unchanged.
  SmartPtr<Access> built =
      Build("<access type=\"multiplex\">" + disk() + "<access type=\"cache\"/>" +
            "<access type=\"network\" url=\"http://127.0.0.1:" + std::to_string(server.port) +
            "/remote\" bitsperblock=\"" + std::to_string(kBlockBits) + "\"/></access>");
  ASSERT_TRUE(built);
  // The description has three children, but "cache" builds nothing and is skipped without failing
  // the multiplex.
  ASSERT_EQ(dynamic_cast<PelyxCpp::MultiplexAccess*>(built.get())->providers.size(), 2u);
  Block local(file, 2);
  EXPECT_EQ(built->read('r', local.data), PELYX_ACCESS_OK);
  EXPECT_TRUE(local.all(1)) << "the disk is asked first";
  Block fetched(file, 9);
  EXPECT_EQ(built->read('r', fetched.data), PELYX_ACCESS_OK);
  EXPECT_TRUE(fetched.all(2)) << "only the server holds block 9";
  // Flushing and releasing the chain completes the write-back of block 9. The server is stopped
  // before the final read, which goes to the local files alone.
  built->flush();
  built = nullptr;
  EXPECT_EQ(server.stop(), 0);

  Block kept(file, 9);
  SmartPtr<DiskAccess> reader(new DiskAccess(file, "r", false));
  EXPECT_EQ(reader->read('r', kept.data), PELYX_ACCESS_OK);
  EXPECT_TRUE(kept.all(2)) << "the block the server sent is in the local files";
}

}  // namespace
