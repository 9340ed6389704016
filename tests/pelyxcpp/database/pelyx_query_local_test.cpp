// Queries read through an access: every publication, driven from the test thread through the
// hand-shake, against an independent read of the same region through a disk store of its own.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"

using PelyxCpp::Access;
using PelyxCpp::DiskAccess;
using PelyxCpp::Filter;
using PelyxCpp::Matrix;
using PelyxCpp::MemoryBlock;
using PelyxCpp::Point;
using PelyxCpp::QueryData;
using PelyxCpp::QueryParams;
using PelyxCpp::QueryStatus;
using PelyxCpp::RefCountedPelyxQuery;
using PelyxCpp::SmartPtr;
using PelyxCpp::Volume;

namespace {

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// ---------------------------------------------------------------- driving a query

// What a reader finds in a query's QueryData.
struct Published {
  int number = 0, deltah = 0;
  Point dims;
  Matrix position;
  const unsigned char* block = nullptr;  // the published sample block
  std::vector<unsigned char> samples, bits;
};

// A query driven through the hand-shake. Each hand-shake waits until the thread is idle and
// copies the published result; a publication must carry a version pair never published before.
class Driven {
 public:
  Driven(Volume* volume, Access* access)
      : query(new PelyxCpp::Query(volume, access)) {
    // Whatever the test does not set, the view shows the whole region at one sample per pixel
    // or less, so the view's finest level is the file's maxh.
    query->params.view = Matrix::scale(Point(4, 4, 1.0 / 64));
    query->params.viewport = {0, 0, 1024, 1024};
  }

  Published getData() {
    query->getData();
    return settle();
  }
  Published getMore() {
    query->getMore();
    return settle();
  }
  // Waits for Idle; published tells whether a new result came.
  Published settle() {
    query->status.wait(QueryStatus::Idle, "Test");
    Published p;
    QueryData& data = *query->data;
    std::lock_guard<std::mutex> lock(data.mutex);
    p.number = data.number;
    p.deltah = data.deltah;
    p.dims = data.dims;
    p.position = data.position;
    p.block = data.buffer.data;
    p.samples.assign(data.buffer.data, data.buffer.data + data.buffer.size);
    p.bits.assign(data.bitfield.data, data.bitfield.data + data.bitfield.size);
    // Only a publication trades the blocks; it may get back a block it gave away before.
    const std::pair<int, int> version(p.number, p.deltah);
    published = version != last || p.block != lastBlock;
    if (published)
      EXPECT_TRUE(versions.insert(version).second)
          << "version " << p.number << "/" << p.deltah << " published twice";
    last = version;
    lastBlock = p.block;
    return p;
  }

  SmartPtr<PelyxCpp::Query> query;
  bool published = false;

 private:
  std::set<std::pair<int, int>> versions;
  std::pair<int, int> last{0, 0};
  const unsigned char* lastBlock = nullptr;
};

// Samples and validity bits of a query read by the test itself.
struct Read {
  PelyxPoint nsamples;
  std::vector<unsigned char> samples, bits;  // bits empty for a field without validity bits
};

// Reads query into zeroed buffers through a fresh disk store of vf.
Read ReadThroughOwnStore(PelyxFile* vf, PelyxField* field, PelyxQuery* query) {
  Read read;
  read.nsamples = query->nsamples;
  read.samples.assign((size_t)PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples), 0);
  if (field->bitfield) read.bits.assign((size_t)PelyxGetByteSize(1, 1, query->totsamples), 0);
  PelyxAccess* store = PelyxCreateAccess(vf);
  const PelyxData data =
      PelyxCreateData(field, (int)read.samples.size(), read.samples.data(), (int)read.bits.size(),
                      read.bits.empty() ? nullptr : read.bits.data(), 0);
  EXPECT_EQ(PelyxRead(vf, store, query, data), PELYX_QUERY_FINISHED);
  PelyxDestroyAccess(store);
  return read;
}

Read ReadBox(PelyxFile* vf, PelyxField* field, PelyxBox box, int toh) {
  ::Query query(PelyxCreateQuery(vf, vf->maxh, 0, toh, box));
  EXPECT_TRUE(query.get());
  if (!query.get()) return Read();
  return ReadThroughOwnStore(vf, field, query.get());
}

bool DimsAre(const Point& dims, PelyxPoint n) {
  return dims.x == n[0] && dims.y == n[1] && dims.z == n[2];
}

// ---------------------------------------------------------------- the function cube

uint32_t U32At(PelyxPoint p) { return FunctionValue(p); }

// Writes every field of vf over its whole box through a fresh disk store: "u" holds U32At and
// "f" FloatAt; validity bits follow ValidAt.
void WriteCube(PelyxFile* vf) {
  PelyxAccess* store = PelyxCreateAccess(vf);
  for (int f = 0; f < vf->nfields; f++) {
    ::Query whole(PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, vf->box));
    QueryBuffers buffers(&vf->fields[f], whole.get());
    ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
      const PelyxPoint p = PelyxUnmap(vf, whole.get(), i);
      if (vf->fields[f].dtype == 0x10020) {
        const float value = FloatAt(p);
        memcpy(&buffers.samples[(size_t)at * 4], &value, 4);
      } else {
        buffers.set_u32(at, U32At(p));
      }
      if (ValidAt(p)) buffers.bits[(size_t)(at / 8)] |= (unsigned char)(1 << (at % 8));
    });
    EXPECT_EQ(PelyxWrite(vf, store, whole.get(), buffers.data()), PELYX_QUERY_FINISHED);
  }
  PelyxDestroyAccess(store);
}

// A 64^3 dataset on disk of 12 bits per block, in its volume; the queries read it through
// disk, a DiskAccess of their own.
class FunctionCube : public ::testing::Test {
 protected:
  FunctionCube() {
    volume.setVf(CreateCube(dir, "cube.idx", "u 1*uint32 bitfield + f 1*float32", 6, 12, 8));
    vf = volume.vf;
    WriteCube(vf);
    disk = new DiskAccess(vf, "r", false);
  }

  int64_t blockReads() const { return disk->c_access->reads; }

  ScratchDir dir;
  Volume volume;
  PelyxFile* vf = nullptr;
  SmartPtr<DiskAccess> disk;
};

// Blocks of 2^12 samples that hold the HZ addresses of levels from + 1 to to.
int64_t BlocksOfLevels(int from, int to) {
  return (int64_t)((((int64_t)1 << to) - 1) >> 12) - (((int64_t)1 << from) >> 12) + 1;
}

TEST_F(FunctionCube, ABoxRefinesThreeLevelsPerStepReadingOnlyTheNewOnes) {
  Driven driven(&volume, disk.get());
  PelyxCpp::Query& query = *driven.query;
  query.setBox(1.0);
  query.params.field = "u";
  query.params.deltah = 9;
  PelyxField* u = PelyxGetFieldByName(vf, "u");

  testing::internal::CaptureStdout();
  int64_t reads = blockReads(), total = 0;
  Published p = driven.getData();
  for (int deltah = 9;; deltah -= 3) {
    SCOPED_TRACE(testing::Message() << "deltah " << deltah);
    ASSERT_TRUE(driven.published);
    EXPECT_EQ(p.number, 1);
    EXPECT_EQ(p.deltah, deltah);
    EXPECT_EQ(query.done, 0);
    const int toh = vf->maxh - deltah;
    const Read expected = ReadBox(vf, u, vf->box, toh);
    EXPECT_TRUE(DimsAre(p.dims, expected.nsamples));
    EXPECT_TRUE(p.samples == expected.samples);
    EXPECT_TRUE(p.bits == expected.bits);
    const int64_t stepReads = blockReads() - reads;
    if (deltah < 9) EXPECT_LE(stepReads, BlocksOfLevels(toh - 3, toh) + 1);
    total += stepReads;
    reads = blockReads();
    if (deltah == 0) break;
    p = driven.getMore();
  }
  EXPECT_TRUE(DimsAre(p.dims, P(64, 64, 64)));
  EXPECT_LE(total, BlocksOfLevels(0, vf->maxh) + 3);

  p = driven.getMore();
  EXPECT_FALSE(driven.published);
  EXPECT_EQ(query.done, 1);

  query.params.field = "f";
  p = driven.getData();
  ASSERT_TRUE(driven.published);
  EXPECT_EQ(p.number, 2);
  EXPECT_EQ(p.deltah, 9);
  const Read expected = ReadBox(vf, PelyxGetFieldByName(vf, "f"), vf->box, vf->maxh - 9);
  EXPECT_TRUE(p.samples == expected.samples);
  EXPECT_TRUE(p.bits.empty());

  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(log, "QUERY  INFO new query 1\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "QUERY  INFO new query 2\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "QUERY  INFO query finished\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "NPELIO  INFO seconds("), 5) << log;
  EXPECT_EQ(CountOf(log, "type(FASTLOOP) curh(18) fromh(0) toh(18) maxh(18) deltah(0) "
                         "nsamples(64,64,64) nread("),
            1)
      << log;
}

TEST_F(FunctionCube, AGapOfTwoRefinesToTheFinestLevelInOneStep) {
  Driven driven(&volume, disk.get());
  driven.query->setBox(1.0);
  driven.query->params.field = "u";
  driven.query->params.deltah = 2;
  Published p = driven.getData();
  EXPECT_EQ(p.deltah, 2);
  p = driven.getMore();
  ASSERT_TRUE(driven.published);
  EXPECT_EQ(p.deltah, 0);
  EXPECT_TRUE(p.samples == ReadBox(vf, PelyxGetFieldByName(vf, "u"), vf->box, vf->maxh).samples);
  driven.getMore();
  EXPECT_EQ(driven.query->done, 1);
}

// Requests that can publish nothing fail: done 1, the last result stays.
TEST_F(FunctionCube, RequestsThatCannotBeReadPublishNothing) {
  struct Case {
    const char* what;
    const char* field;
    Matrix view;
    bool storeMissing;
  };
  const Case cases[] = {
      {"off screen", "u", Matrix::translate(Point(5000, 0, 0)) * Matrix::scale(Point(4, 4, 1.0 / 64)),
       false},
      {"an unknown field", "nothing", Matrix::scale(Point(4, 4, 1.0 / 64)), false},
      {"a disk access without a store", "u", Matrix::scale(Point(4, 4, 1.0 / 64)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmartPtr<Access> access = c.storeMissing ? new DiskAccess(nullptr, "r", false) : disk.get();
    Driven driven(&volume, access.get());
    driven.query->setBox(1.0);
    driven.query->params.field = c.field;
    driven.query->params.deltah = 3;
    driven.query->params.view = c.view;
    testing::internal::CaptureStdout();
    const Published p = driven.getData();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(driven.published);
    EXPECT_EQ(p.number, 0);
    EXPECT_EQ(driven.query->done, 1);
    EXPECT_EQ(CountOf(log, "client query not finished"), c.storeMissing ? 1 : 0) << log;
  }
}

// The byte count of the timing line is the access's whole count, also beyond 4 GiB.
TEST_F(FunctionCube, TheTimingLineCountsEveryByteTheAccessRead) {
  disk->c_access->read_bytes_ok = (int64_t)5 << 30;
  Driven driven(&volume, disk.get());
  driven.query->setBox(1.0);
  driven.query->params.field = "u";
  driven.query->params.deltah = 12;
  testing::internal::CaptureStdout();
  driven.getData();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(log, " nread(5gb) mb/sec("), 1) << log;
}

// The unit square at the centre of the cube's z range, turned by 30 degrees about the cube's
// centre and halved, so every position lies inside the cube.
Matrix TurnedSlice(const Matrix& slicer) {
  const Point centre(31.5, 31.5, 31.5);
  return Matrix::translate(centre) * Matrix::rotate(Point(0, 0, 1), M_PI / 6) *
         Matrix::scale(Point(0.5, 0.5, 1)) * Matrix::translate(Point(0, 0, 0) - centre) * slicer;
}

TEST_F(FunctionCube, ATurnedSliceReadsAPointListAtEveryStep) {
  Driven driven(&volume, disk.get());
  PelyxCpp::Query& query = *driven.query;
  query.setSlicer(2);
  query.params.position = TurnedSlice(query.params.position);
  query.params.field = "u";
  query.params.deltah = 6;
  PelyxField* u = PelyxGetFieldByName(vf, "u");

  testing::internal::CaptureStdout();
  Published p = driven.getData();
  for (int deltah = 6;; deltah -= 3) {
    SCOPED_TRACE(testing::Message() << "deltah " << deltah);
    ASSERT_TRUE(driven.published);
    EXPECT_EQ(p.deltah, deltah);
    const PelyxPoint n = P((int)p.dims.x, (int)p.dims.y, 1, 1, 1);
    SmartPtr<RefCountedPelyxQuery> list =
        RefCountedPelyxQuery::createLoc(vf, n, vf->maxh, 0, vf->maxh - deltah);
    ASSERT_TRUE(list);
    MemoryBlock locs;
    ASSERT_TRUE(PelyxCpp::Query::setLocs(list, p.position, locs));
    list->c_query()->locs = (PelyxPoint*)locs.data;
    const Read expected = ReadThroughOwnStore(vf, u, list->c_query());
    EXPECT_TRUE(p.samples == expected.samples);
    EXPECT_TRUE(p.bits == expected.bits);
    if (deltah == 0) {
      int wrong = 0;
      for (int i = 0; i < list->c_query()->totsamples; i++) {
        const PelyxPoint at = list->c_query()->locs[i];
        uint32_t value;
        memcpy(&value, &p.samples[(size_t)i * 4], 4);
        const bool valid = ValidAt(at);
        wrong += value != (valid ? U32At(at) : 0u) || PelyxGetBit(p.bits.data(), i) != valid;
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_GT(list->c_query()->totsamples, 64 * 8);
    }
    list->c_query()->locs = nullptr;
    if (deltah == 0) break;
    p = driven.getMore();
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(log, "type(LOCBYLOC)"), 3) << log;
}

// ---------------------------------------------------------------- a filtered image

// A 64 x 48 image at (12, 11): "v" min-filtered with its extra component, "w" float64 with the
// continuous Haar filter, both of random integers 0 to 255, transformed in place on disk.
class FilteredImage : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64, kHeight = 48;

  FilteredImage(const char* fields = "v 2*uint8 filter(min) + w 1*float64 "
                                              "filter(continousdehaar)",
                         int lowest = 0) {
    const std::string idx = dir.file("image.idx");
    EXPECT_TRUE(PelyxCreate(idx.c_str(), fields, nullptr, 8, 1, nullptr, box(), 0, 0, nullptr));
    PelyxFile* file = PelyxOpen(idx.c_str());
    EXPECT_TRUE(file);
    std::mt19937 random(5);
    for (int f = 0; f < file->nfields; f++) {
      values.emplace_back(kWidth * kHeight);
      for (int& v : values.back()) v = lowest + (int)(random() % (256 - lowest));
    }
    PelyxAccess* store = PelyxCreateAccess(file);
    for (int f = 0; f < file->nfields; f++) {
      PelyxField* field = &file->fields[f];
      ::Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
      QueryBuffers buffers(field, whole.get());
      const int bytes = (int)PelyxGetByteSize(field->dtype, field->ndtype, 1);
      ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
        const int value = original(f, PelyxUnmap(file, whole.get(), i));
        unsigned char* sample = &buffers.samples[(size_t)at * bytes];
        if (field->dtype == 8) {
          sample[0] = (unsigned char)value;
        } else {
          const double d = value;
          memcpy(sample, &d, 8);
        }
      });
      EXPECT_EQ(PelyxWrite(file, store, whole.get(), buffers.data()), PELYX_QUERY_FINISHED);
      SmartPtr<Filter> filter = PelyxCpp::Query::createFilter(file, field);
      EXPECT_TRUE(filter);
      filter->forward = true;
      EXPECT_EQ(filter->applyToDataset(file, field, 0, store, 1, file->maxh, P(32, 32, 1, 1, 1)), 1);
    }
    PelyxDestroyAccess(store);
    volume.setVf(file);
    vf = file;
    disk = new DiskAccess(vf, "r", false);
  }

  static PelyxBox box() { return B(P(12, 11), P(12 + kWidth - 1, 11 + kHeight - 1)); }
  int original(int field, PelyxPoint p) const {
    return values[(size_t)field][(size_t)((p[1] - 11) * kWidth + p[0] - 12)];
  }

  // Starts a query of field over the whole image, deltah 6.
  void request(Driven& driven, const char* field) {
    driven.query->setBox(1.0);
    driven.query->params.view = Matrix::scale(Point(4, 4, 1));
    driven.query->params.field = field;
    driven.query->params.deltah = 6;
  }

  // Checks a publication of "v" at level toh: each sample the minimum of the cell of the image
  // that it stands for, its extra component 0.
  void expectCellMinimum(const Published& p, int toh) {
    SmartPtr<Filter> filter = PelyxCpp::Query::createFilter(vf, &vf->fields[0]);
    ::Query grid(PelyxCreateQuery(vf, vf->maxh, 0, toh, filter->adjustBox(vf, box(), vf->maxh, toh)));
    ASSERT_TRUE(grid.get());
    ASSERT_TRUE(DimsAre(p.dims, grid->nsamples));
    ASSERT_EQ(p.samples.size(), (size_t)grid->totsamples * 2);
    const PelyxPoint spacing =
        toh < vf->maxh ? PelyxZDelta(vf->bitmask, vf->maxh, toh + 1) : P(1, 1, 1, 1, 1);
    int wrong = 0;
    ForEachGridSample(grid.get(), [&](PelyxPoint i, int64_t at) {
      const PelyxPoint p1 = PelyxUnmap(vf, grid.get(), i);
      int minimum = 256;
      PelyxPoint q = p1;
      for (q[1] = p1[1]; q[1] < p1[1] + spacing[1] && q[1] < 11 + kHeight; q[1]++)
        for (q[0] = p1[0]; q[0] < p1[0] + spacing[0] && q[0] < 12 + kWidth; q[0]++)
          minimum = std::min(minimum, original(0, q));
      wrong += p.samples[(size_t)at * 2] != minimum || p.samples[(size_t)at * 2 + 1] != 0;
    });
    EXPECT_EQ(wrong, 0);
  }

  ScratchDir dir;
  Volume volume;
  PelyxFile* vf = nullptr;
  SmartPtr<DiskAccess> disk;
  std::vector<std::vector<int>> values;  // per field, x fastest
};

// The coarse levels of the image's box hold no sample: they are passed over.
TEST_F(FilteredImage, EachStepRestoresItsLevelsAndTheLastGivesTheImageBack) {
  Driven driven(&volume, disk.get());
  request(driven, "v");
  Published p = driven.getData();
  for (int deltah = 6;; deltah -= 2) {
    SCOPED_TRACE(testing::Message() << "deltah " << deltah);
    ASSERT_TRUE(driven.published);
    EXPECT_EQ(p.number, 1);
    EXPECT_EQ(p.deltah, deltah);
    expectCellMinimum(p, vf->maxh - deltah);
    if (deltah == 0) break;
    p = driven.getMore();
  }
  EXPECT_TRUE(DimsAre(p.dims, P(kWidth, kHeight, 1)));

  driven.query->params.field = "w";
  p = driven.getData();
  for (int deltah = 6; deltah > 0; deltah -= 2) {
    ASSERT_TRUE(driven.published);
    EXPECT_EQ(p.number, 2);
    p = driven.getMore();
  }
  ASSERT_EQ(p.deltah, 0);
  ASSERT_EQ(p.samples.size(), (size_t)kWidth * kHeight * 8);
  int wrong = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      double value;
      memcpy(&value, &p.samples[(size_t)(y * kWidth + x) * 8], 8);
      wrong += value != original(1, P(12 + x, 11 + y));
    }
  EXPECT_EQ(wrong, 0);
  driven.getMore();
  EXPECT_EQ(driven.query->done, 1);
}

TEST_F(FilteredImage, ATurnedSliceOfAFilteredFieldPublishesNothing) {
  Driven driven(&volume, disk.get());
  request(driven, "v");
  driven.query->setSlicer(2);
  const Point centre(43.5, 34.5, 0);
  driven.query->params.position = Matrix::translate(centre) *
                                  Matrix::rotate(Point(0, 0, 1), M_PI / 6) *
                                  Matrix::translate(Point(0, 0, 0) - centre) *
                                  driven.query->params.position;
  const Published p = driven.getData();
  EXPECT_FALSE(driven.published);
  EXPECT_EQ(p.number, 0);
  EXPECT_EQ(driven.query->done, 1);
}

// A min-filtered image whose values are 1 to 255, one block per file.
class FilteredImageWithoutABlock : public FilteredImage {
 protected:
  FilteredImageWithoutABlock() : FilteredImage("v 2*uint8 filter(min)", 1) {}
};

// Samples of a block that does not exist read as 0, whatever the blocks held before; the
// partners of its samples keep the low part of their pair, the minimum.
TEST_F(FilteredImageWithoutABlock, ReadsZeroWhereTheBlockIsMissing) {
  Driven driven(&volume, disk.get());
  request(driven, "v");
  driven.query->params.deltah = 0;
  for (int i = 0; i < 2; i++) {
    const Published p = driven.getData();
    ASSERT_TRUE(driven.published);
    expectCellMinimum(p, vf->maxh);
  }

  // A block of the finest level, whose samples pair with those of the level before along axis.
  const PelyxAddress missing = (((PelyxAddress)1 << (vf->maxh - 1)) >> vf->bitsperblock) + 4;
  const int axis = vf->bitmask[vf->maxh];
  char name[1024];
  ASSERT_TRUE(PelyxGetFilename(vf, missing, name, nullptr));
  ASSERT_TRUE(PelyxFileExist(name)) << name;
  ASSERT_TRUE(PelyxRemoveFile(name));
  auto lost = [&](PelyxPoint q) {
    const PelyxAddress hz =
        PelyxHZAddress(vf->bitmask, vf->maxh, PelyxInterleave(vf->bitmask, vf->maxh, q));
    return hz >> vf->bitsperblock == missing;
  };

  const Published p = driven.getData();
  ASSERT_TRUE(driven.published);
  const Read unfiltered = ReadBox(vf, &vf->fields[0], box(), vf->maxh);
  ::Query whole(PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, box()));
  int lostSamples = 0, wrong = 0;
  ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
    const PelyxPoint q = PelyxUnmap(vf, whole.get(), i);
    PelyxPoint partner = q;
    partner[axis]++;
    int want = original(0, q);
    if (lost(q)) {
      lostSamples++;
      wrong += unfiltered.samples[(size_t)at * 2] != 0;
      want = 0;
    } else if (PelyxBoxContainsPoint(box(), partner) && lost(partner)) {
      want = std::min(want, original(0, partner));
    }
    wrong += p.samples[(size_t)at * 2] != want || p.samples[(size_t)at * 2 + 1] != 0;
  });
  EXPECT_GT(lostSamples, 0);
  EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------- stopping a read

// Reads through a DiskAccess; while closed, each read waits at the gate until a stop opens it.
class GatedDiskAccess : public Access {
 public:
  explicit GatedDiskAccess(PelyxFile* vf) : Access(vf->bitsperblock, "r"), disk(new DiskAccess(vf, "r", false)) {}

  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
    waiting = 0;
  }
  // Blocks until a read waits at the closed gate.
  void awaitReader() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return waiting > 0; });
  }

  using Access::print;
  void print() override {}
  void flush() override { disk->flush(); }
  // Opens the gate once a read waits at it: the stop that getData and getMore send before
  // they hand over work finds none.
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!waiting) return;
    open = true;
    changed.notify_all();
  }
  int read(int mode, PelyxData data) override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      waiting++;
      changed.notify_all();
      changed.wait(lock, [this] { return open; });
    }
    return disk->read(mode, data);
  }
  int write(int mode, PelyxData data) override { return PELYX_ACCESS_FAILED; }
  int async_read(int mode, PelyxData* data) override { return disk->async_read(mode, data); }

 private:
  SmartPtr<DiskAccess> disk;
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int waiting = 0;
};

// A stop during a read ends the step at the library's next poll: the step fails, publishes
// nothing and logs "client query not finished" messages times; the next request publishes what
// expect accepts. A query destroyed during a read returns.
void StopMidRead(Volume* volume, const char* field, int deltah, int messages,
                 const std::function<void(const Published&)>& expect) {
  SmartPtr<GatedDiskAccess> gate = new GatedDiskAccess(volume->vf);
  Driven driven(volume, gate.get());
  PelyxCpp::Query& query = *driven.query;
  query.setBox(1.0);
  query.params.view = Matrix::scale(Point(4, 4, volume->vf->box.p2[2] ? 1.0 / 64 : 1));
  query.params.field = field;
  query.params.deltah = deltah;
  Published first = driven.getData();
  ASSERT_TRUE(driven.published);

  for (bool refine : {true, false}) {
    SCOPED_TRACE(refine ? "a refinement" : "a new request");
    gate->close();
    testing::internal::CaptureStdout();
    if (refine)
      query.getMore();
    else
      query.getData();
    gate->awaitReader();
    query.stop();
    const Published p = driven.settle();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(driven.published);
    EXPECT_EQ(query.done, 1);
    EXPECT_EQ(p.number, first.number);
    EXPECT_EQ(p.deltah, first.deltah);
    EXPECT_TRUE(p.samples == first.samples);
    EXPECT_EQ(CountOf(log, "client query not finished"), messages) << log;
  }

  const Published next = driven.getData();
  ASSERT_TRUE(driven.published);
  EXPECT_EQ(next.number, first.number + 2);
  EXPECT_EQ(next.deltah, deltah);
  expect(next);

  gate->close();
  query.getMore();
  gate->awaitReader();
  SmartPtr<QueryData> data = query.data;
  driven.query = nullptr;
  std::lock_guard<std::mutex> lock(data->mutex);
  EXPECT_EQ(data->deltah, deltah);
}

TEST_F(FunctionCube, AStopOrTheDestructorEndsARead) {
  StopMidRead(&volume, "u", 9, 1, [this](const Published& p) {
    EXPECT_TRUE(p.samples == ReadBox(vf, PelyxGetFieldByName(vf, "u"), vf->box, 9).samples);
  });
}

// In the level loop a stopped read fails without a message.
TEST_F(FilteredImage, AStopOrTheDestructorEndsAReadOfTheLevelLoop) {
  StopMidRead(&volume, "v", 6, 0,
              [this](const Published& p) { expectCellMinimum(p, vf->maxh - 6); });
}

}  // namespace
