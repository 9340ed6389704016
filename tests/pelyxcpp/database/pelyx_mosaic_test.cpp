#include "pelyxcpp/database/pelyx_mosaic.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelyx_test_support.h"

using PelyxCpp::PelyxMosaic;

namespace fs = std::filesystem;

namespace {

PelyxBox Box2D(int x1, int y1, int x2, int y2) {
  PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  box.p1[0] = x1;
  box.p1[1] = y1;
  box.p2[0] = x2;
  box.p2[1] = y2;
  return box;
}

PelyxPoint Tile(int x, int y, int z = 0) {
  PelyxPoint p = PelyxCreatePoint(0);
  p[0] = x;
  p[1] = y;
  p[2] = z;
  return p;
}

// Samples of one field over a box at full resolution, read or written in one query.
std::vector<uint16_t> Read(PelyxFile* vf, PelyxBox box, int field = 0) {
  PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, box);
  EXPECT_TRUE(query);
  if (!query) return {};
  PelyxField* f = &vf->fields[field];
  std::vector<uint16_t> samples((size_t)query->totsamples);
  std::vector<unsigned char> bits((size_t)PelyxGetByteSize(1, 1, query->totsamples));
  PelyxAccess* access = PelyxCreateAccess(vf);
  PelyxRead(vf, access, query,
            PelyxCreateData(f, (int)(samples.size() * 2), samples.data(), (int)bits.size(),
                            f->bitfield ? bits.data() : nullptr, 0));
  EXPECT_EQ(query->status, PELYX_QUERY_FINISHED);
  PelyxDestroyAccess(access);
  PelyxDestroyQuery(vf, query);
  return samples;
}

// Every sample written valid.
void Write(const std::string& path, PelyxBox box, const std::vector<uint16_t>& samples,
           int field = 0) {
  PelyxFile* vf = PelyxOpen(path.c_str());
  ASSERT_TRUE(vf) << path;
  PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, box);
  ASSERT_TRUE(query);
  ASSERT_EQ((size_t)query->totsamples, samples.size());
  PelyxField* f = &vf->fields[field];
  std::vector<unsigned char> valid((size_t)PelyxGetByteSize(1, 1, query->totsamples), 0xFF);
  PelyxAccess* access = PelyxCreateAccess(vf);
  PelyxWrite(vf, access, query,
             PelyxCreateData(f, (int)(samples.size() * 2), (void*)samples.data(), (int)valid.size(),
                             f->bitfield ? valid.data() : nullptr, 0));
  EXPECT_EQ(query->status, PELYX_QUERY_FINISHED);
  PelyxDestroyAccess(access);
  PelyxDestroyQuery(vf, query);
  PelyxDestroy(vf);
}

// The value at (x, y) of the whole mosaic: unique for every position of a 32 x 32 grid.
uint16_t Value(int x, int y) {
  return (uint16_t)(1 + x + 32 * y);
}

// The samples of the tile at (tx, ty), 16 x 16, as the whole mosaic holds them.
std::vector<uint16_t> TileSamples(int tx, int ty) {
  std::vector<uint16_t> samples;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) samples.push_back(Value(16 * tx + x, 16 * ty + y));
  return samples;
}

std::vector<std::string> BlockFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (!fs::exists(dir)) return files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) files.push_back(e.path().string());
  return files;
}

// Each test runs in a scratch directory of its own, so that relative paths resolve inside it.
class Mosaic : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    fs::current_path(previous_);
  }

  // A 16 x 16 uint16 tile of 8 levels, 4 samples a block and 2 blocks a file: levels 4 to 8 of
  // the tile fill whole block files of their own.
  static void CreateTile(const std::string& idx, const char* fields = "myfield 1*uint16 compressed",
                         const char* pattern = "P01010101", int bitsperblock = 2,
                         int blocksperfile = 2) {
    ASSERT_TRUE(PelyxCreate(idx.c_str(), fields, pattern, bitsperblock, blocksperfile, nullptr,
                            Box2D(0, 0, 15, 15), 0, 0, nullptr));
  }
  // The mosaic: one extra level on x and one on y, 2 x 2 tiles.
  static PelyxFile* CreateMosaic(const char* fields = "myfield 1*uint16 compressed",
                                 const char* pattern = "P0101010101", int bitsperblock = 2,
                                 int blocksperfile = 2) {
    if (!PelyxCreate("mosaic.idx", fields, pattern, bitsperblock, blocksperfile, nullptr,
                     Box2D(0, 0, 31, 31), 0, 0, nullptr))
      return nullptr;
    return PelyxOpen("mosaic.idx");
  }

  ScratchDir dir_;
  fs::path previous_;
};

// Every mode places four tiles, whose finer levels are whole block files, where reading the
// mosaic gives each tile back; a destination file that is in the way is replaced. Sources are
// named by relative and by absolute paths; links must resolve from the mosaic's directory.
TEST_F(Mosaic, TilesReadBackEqualInEveryMode) {
  struct Row {
    int mode;
    bool absolute;
  } rows[] = {
      {PELYX_MOSAIC_MOVE_FILES, false}, {PELYX_MOSAIC_COPY_FILES, false},
      {PELYX_MOSAIC_LINK_FILES, false}, {PELYX_MOSAIC_MOVE_FILES, true},
      {PELYX_MOSAIC_COPY_FILES, true},  {PELYX_MOSAIC_LINK_FILES, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << (row.absolute ? " absolute" : ""));
    fs::remove_all("work");
    fs::create_directories("work");
    PelyxFile* mosaic = CreateMosaic();
    ASSERT_TRUE(mosaic);
    // A file in the way at a finer level of tile 0.
    char in_the_way[1024];
    ASSERT_TRUE(PelyxGetFilename(mosaic, 128 >> 2, in_the_way, nullptr));
    fs::create_directories(fs::path(in_the_way).parent_path());
    std::ofstream(in_the_way) << "junk";

    std::vector<std::string> sources;
    for (int t = 0; t < 4; t++) {
      const std::string name = "work/tile" + std::to_string(t) + ".idx";
      CreateTile(name);
      Write(name, Box2D(0, 0, 15, 15), TileSamples(t % 2, t / 2));
      sources.push_back(row.absolute ? dir_.file(name) : name);
    }
    const std::vector<std::string> tile_files = BlockFiles("work/tile0");
    ASSERT_EQ(tile_files.size(), 32u);  // 64 blocks, 2 a file

    for (int t = 0; t < 4; t++)
      EXPECT_TRUE(PelyxMosaic(mosaic, sources[t].c_str(), 8, Tile(t % 2, t / 2), row.mode));

    for (int t = 0; t < 4; t++) {
      const int tx = t % 2, ty = t / 2;
      EXPECT_EQ(Read(mosaic, Box2D(16 * tx, 16 * ty, 16 * tx + 15, 16 * ty + 15)),
                TileSamples(tx, ty))
          << "tile " << t;
    }

    // The first file stays in every mode; the others are gone, copied or linked.
    const std::vector<std::string> left = BlockFiles("work/tile0");
    EXPECT_EQ(left.size(), row.mode == PELYX_MOSAIC_MOVE_FILES ? 1u : 32u);
    int links = 0;
    for (const std::string& file : BlockFiles("mosaic")) links += fs::is_symlink(file);
    EXPECT_EQ(links, row.mode == PELYX_MOSAIC_LINK_FILES ? 4 * 31 : 0);
    PelyxRemoveAllFiles(mosaic, mosaic->maxh);
    PelyxDestroy(mosaic);
  }
}

// The mosaic read through its own relative paths from inside the scratch directory: the links
// made from a relative source path resolve.
TEST_F(Mosaic, LinksFromRelativePathsResolve) {
  PelyxFile* mosaic = CreateMosaic();
  ASSERT_TRUE(mosaic);
  CreateTile("tile.idx");
  Write("tile.idx", Box2D(0, 0, 15, 15), TileSamples(1, 1));
  ASSERT_TRUE(PelyxMosaic(mosaic, "tile.idx", 8, Tile(1, 1), PELYX_MOSAIC_LINK_FILES));
  bool any = false;
  for (const std::string& file : BlockFiles("mosaic")) {
    if (!fs::is_symlink(file)) continue;
    any = true;
    EXPECT_TRUE(fs::read_symlink(file).is_absolute()) << file;
    EXPECT_TRUE(fs::exists(file)) << file << " dangles";
  }
  EXPECT_TRUE(any);
  EXPECT_EQ(Read(mosaic, Box2D(16, 16, 31, 31)), TileSamples(1, 1));
  PelyxDestroy(mosaic);
}

// A finer file that cannot be placed (a directory holding a file is in its way) makes the call
// false, is logged, and the other files are still placed.
TEST_F(Mosaic, AFileThatCannotBePlacedGivesFalseAndTheOthersArePlaced) {
  for (int mode : {PELYX_MOSAIC_MOVE_FILES, PELYX_MOSAIC_COPY_FILES, PELYX_MOSAIC_LINK_FILES}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    PelyxFile* mosaic = CreateMosaic();
    ASSERT_TRUE(mosaic);
    char blocked[1024], source_file[1024];
    ASSERT_TRUE(PelyxGetFilename(mosaic, 128 >> 2, blocked, nullptr));
    fs::create_directories(blocked);
    std::ofstream(std::string(blocked) + "/keep") << "x";
    CreateTile("tile.idx");
    Write("tile.idx", Box2D(0, 0, 15, 15), TileSamples(0, 0));
    PelyxFile* tile = PelyxOpen("tile.idx");
    ASSERT_TRUE(PelyxGetFilename(tile, 32 >> 2, source_file, nullptr));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(PelyxMosaic(mosaic, "tile.idx", 8, Tile(0, 0), mode));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(std::string(source_file) + " to " + blocked + " failed"), std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(source_file));
    // Only the 8 samples of the blocked file's two blocks are missing from the mosaic.
    const std::vector<uint16_t> expected = TileSamples(0, 0);
    const std::vector<uint16_t> read = Read(mosaic, Box2D(0, 0, 15, 15));
    ASSERT_EQ(read.size(), expected.size());
    int missing = 0;
    for (size_t i = 0; i < read.size(); i++) {
      if (read[i] == expected[i]) continue;
      missing++;
      EXPECT_EQ(read[i], 0) << "sample " << i;
    }
    EXPECT_EQ(missing, 8);
    fs::remove_all("mosaic");
    PelyxRemoveAllFiles(tile, tile->maxh);
    PelyxDestroy(tile);
    PelyxRemoveAllFiles(mosaic, mosaic->maxh);
    PelyxDestroy(mosaic);
  }
}

// Block files that a sparse source never wrote are logged and skipped: the call succeeds and
// the written part reads back.
TEST_F(Mosaic, MissingSourceFilesAreSkipped) {
  PelyxFile* mosaic = CreateMosaic();
  ASSERT_TRUE(mosaic);
  CreateTile("tile.idx");
  const std::vector<uint16_t> all = TileSamples(1, 0);
  Write("tile.idx", Box2D(0, 0, 15, 7), std::vector<uint16_t>(all.begin(), all.begin() + 128));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(PelyxMosaic(mosaic, "tile.idx", 8, Tile(1, 0), PELYX_MOSAIC_MOVE_FILES));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("MOSAIC ERROR"), std::string::npos) << log;
  const std::vector<uint16_t> read = Read(mosaic, Box2D(16, 0, 31, 7));
  EXPECT_EQ(read, std::vector<uint16_t>(all.begin(), all.begin() + 128));
  PelyxDestroy(mosaic);
}

// A source whose levels all lie in its first block file is copied by the queries alone, every
// field of it; no file moves.
TEST_F(Mosaic, ASmallSourceIsCopiedByQueriesWithAllItsFields) {
  const char* fields = "first 1*uint16 + second 1*uint16 bitfield";
  ASSERT_TRUE(
      PelyxCreate("small.idx", fields, "P0101", 2, 256, nullptr, Box2D(0, 0, 3, 3), 0, 0, nullptr));
  std::vector<uint16_t> first, second;
  for (int i = 0; i < 16; i++) {
    first.push_back((uint16_t)(100 + i));
    second.push_back((uint16_t)(200 + i));
  }
  Write("small.idx", Box2D(0, 0, 3, 3), first, 0);
  Write("small.idx", Box2D(0, 0, 3, 3), second, 1);
  ASSERT_TRUE(PelyxCreate("mosaic.idx", fields, "P010101", 2, 256, nullptr, Box2D(0, 0, 7, 3), 0, 0,
                          nullptr));
  PelyxFile* mosaic = PelyxOpen("mosaic.idx");
  ASSERT_TRUE(mosaic);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(PelyxMosaic(mosaic, "small.idx", 4, Tile(1, 0), PELYX_MOSAIC_MOVE_FILES));
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("MOSAIC"), std::string::npos);
  EXPECT_EQ(BlockFiles("small").size(), 1u);
  EXPECT_EQ(Read(mosaic, Box2D(4, 0, 7, 3), 0), first);
  EXPECT_EQ(Read(mosaic, Box2D(4, 0, 7, 3), 1), second);
  EXPECT_EQ(Read(mosaic, Box2D(0, 0, 3, 3), 0), std::vector<uint16_t>(16, 0));
  PelyxDestroy(mosaic);
}

// Tile positions outside the lattice of the extra levels would land on another tile's place;
// they are refused, as are sources and destinations that do not fit, before any file is made.
TEST_F(Mosaic, RefusesTilesOutsideTheLatticeAndDatasetsThatDoNotFit) {
  struct Row {
    const char* what;
    PelyxPoint tile;
    const char* tile_fields;
    const char* mosaic_fields;
    const char* mosaic_pattern;
    int mosaic_bitsperblock;
    int mosaic_blocksperfile;
    int tile_interleave;
    int mosaic_interleave;
    int level;
  } rows[] = {
      {"x below 0", Tile(-1, 0), nullptr, nullptr, nullptr, 2, 2, 0, 0, 8},
      {"y below 0", Tile(0, -1), nullptr, nullptr, nullptr, 2, 2, 0, 0, 8},
      {"x past 1", Tile(2, 0), nullptr, nullptr, nullptr, 2, 2, 0, 0, 8},
      {"y past 1", Tile(0, 3), nullptr, nullptr, nullptr, 2, 2, 0, 0, 8},
      {"z has no extra level", Tile(0, 0, 1), nullptr, nullptr, nullptr, 2, 2, 0, 0, 8},
      {"tile interleave 2", Tile(0, 0), nullptr, nullptr, nullptr, 2, 2, 2, 0, 8},
      {"mosaic interleave 2", Tile(0, 0), nullptr, nullptr, nullptr, 2, 2, 0, 2, 8},
      {"same pattern", Tile(0, 0), nullptr, nullptr, "P01010101", 2, 2, 0, 0, 8},
      {"other pattern", Tile(0, 0), nullptr, nullptr, "P0110101010", 2, 2, 0, 0, 8},
      {"bits per block", Tile(0, 0), nullptr, nullptr, nullptr, 3, 2, 0, 0, 8},
      {"blocks per file", Tile(0, 0), nullptr, nullptr, nullptr, 2, 4, 0, 0, 8},
      {"field type", Tile(0, 0), nullptr, "myfield 1*int16", nullptr, 2, 2, 0, 0, 8},
      {"components", Tile(0, 0), nullptr, "myfield 2*uint16", nullptr, 2, 2, 0, 0, 8},
      {"field count", Tile(0, 0), nullptr, "myfield 1*uint16 + other 1*uint8", nullptr, 2, 2, 0, 0,
       8},
      {"level below maxh", Tile(0, 0), nullptr, nullptr, nullptr, 2, 2, 0, 0, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CreateTile("tile.idx", row.tile_fields ? row.tile_fields : "myfield 1*uint16");
    if (row.tile_interleave) {
      PelyxFile* tile = PelyxOpen("tile.idx");
      ASSERT_TRUE(tile);
      tile->interleave = row.tile_interleave;
      ASSERT_TRUE(PelyxSave(tile, "tile.idx"));
      PelyxDestroy(tile);
    }
    Write("tile.idx", Box2D(0, 0, 15, 15), TileSamples(0, 0));
    PelyxFile* mosaic = CreateMosaic(row.mosaic_fields ? row.mosaic_fields : "myfield 1*uint16",
                                     row.mosaic_pattern ? row.mosaic_pattern : "P0101010101",
                                     row.mosaic_bitsperblock, row.mosaic_blocksperfile);
    ASSERT_TRUE(mosaic);
    mosaic->interleave = row.mosaic_interleave;
    const std::vector<std::string> before = BlockFiles("tile");

    EXPECT_FALSE(PelyxMosaic(mosaic, "tile.idx", row.level, row.tile, PELYX_MOSAIC_MOVE_FILES));
    EXPECT_EQ(BlockFiles("tile"), before);
    EXPECT_TRUE(BlockFiles("mosaic").empty());
    PelyxDestroy(mosaic);
    fs::remove_all("tile");
    fs::remove_all("mosaic");
  }
}

// The last tile positions of the lattice are accepted.
TEST_F(Mosaic, AcceptsTheLastTileOfTheLattice) {
  PelyxFile* mosaic = CreateMosaic();
  ASSERT_TRUE(mosaic);
  CreateTile("tile.idx");
  Write("tile.idx", Box2D(0, 0, 15, 15), TileSamples(1, 1));
  EXPECT_TRUE(PelyxMosaic(mosaic, "tile.idx", 8, Tile(1, 1), PELYX_MOSAIC_COPY_FILES));
  EXPECT_EQ(Read(mosaic, Box2D(16, 16, 31, 31)), TileSamples(1, 1));
  EXPECT_EQ(Read(mosaic, Box2D(0, 0, 15, 15)), std::vector<uint16_t>(256, 0));
  PelyxDestroy(mosaic);
}

}  // namespace
