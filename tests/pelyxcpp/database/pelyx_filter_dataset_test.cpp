// Filters over stored datasets: transformed through the disk store window by window, read back
// level by level with the inverse as queries do.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pelyx_fake_access.h"
#include "pelyx_test_support.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"

using PelyxCpp::Filter;
using PelyxCpp::FilterMinMax;
using PelyxCpp::Query;
using PelyxCpp::SmartPtr;

namespace {

int CountLines(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
  return n;
}

double ComponentOf(const unsigned char* sample, int dtype, int component) {
  switch (dtype) {
    case 8:
      return sample[component];
    case 0x10020: {
      float value;
      memcpy(&value, sample + 4 * component, 4);
      return value;
    }
    default: {
      double value;
      memcpy(&value, sample + 8 * component, 8);
      return value;
    }
  }
}

void SetComponent(unsigned char* sample, int dtype, int component, double value) {
  if (dtype == 8) {
    sample[component] = (unsigned char)value;
  } else if (dtype == 0x10020) {
    const float f = (float)value;
    memcpy(sample + 4 * component, &f, 4);
  } else {
    memcpy(sample + 8 * component, &value, 8);
  }
}

// Samples of a box query: its grid and its buffer.
struct Grid {
  PelyxQuery query{};  // totsamples 0 without samples
  int sampleBytes = 0;
  std::vector<unsigned char> bytes;

  // The sample at logic position p; null when p is not on the grid.
  const unsigned char* at(PelyxPoint p) const {
    PelyxQuery q = query;
    const PelyxPoint index = PelyxMap(nullptr, &q, p);
    for (int k = 0; k < 5; k++)
      if (index[k] < 0 || index[k] >= q.nsamples[k]) return nullptr;
    if (!PelyxPointEquals(PelyxUnmap(nullptr, &q, index), p)) return nullptr;
    return bytes.data() + (size_t)PelyxDotProduct(index, q.stride) * sampleBytes;
  }
};

// A one-field dataset in a scratch directory, stored through the library's disk store.
class StoredDataset {
 public:
  StoredDataset(const std::string& fields, const char* pattern, PelyxBox box,
                int bitsperblock = 0) {
    const std::string idx = dir_.file("data.idx");
    EXPECT_TRUE(PelyxCreate(idx.c_str(), fields.c_str(), pattern, bitsperblock, 0, nullptr, box,
                            0, 0, nullptr));
    vf = PelyxOpen(idx.c_str());
    EXPECT_TRUE(vf) << fields;
    if (!vf) return;
    access = PelyxCreateAccess(vf);
    field = &vf->fields[0];
    sampleBytes = (int)PelyxGetByteSize(field->dtype, field->ndtype, 1);
  }
  ~StoredDataset() {
    if (access) PelyxDestroyAccess(access);
    if (vf) PelyxDestroy(vf);
  }

  // Stores samples of the whole box at full resolution, x fastest.
  void write(std::vector<unsigned char> samples) {
    PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, vf->box);
    ASSERT_TRUE(query);
    ASSERT_EQ(samples.size(), (size_t)query->totsamples * sampleBytes);
    PelyxWrite(vf, access, query,
               PelyxCreateData(field, (int)samples.size(), samples.data(), 0, nullptr, 0));
    EXPECT_EQ(query->status, PELYX_QUERY_FINISHED);
    PelyxDestroyQuery(vf, query);
  }

  // The stored samples of box at levels 0 to h, as they are (no inverse).
  Grid read(PelyxBox box, int h) {
    Grid grid;
    PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, h, box);
    EXPECT_TRUE(query);
    if (!query) return grid;
    grid.sampleBytes = sampleBytes;
    grid.bytes.assign((size_t)query->totsamples * sampleBytes, 0);
    PelyxRead(vf, access, query,
              PelyxCreateData(field, (int)grid.bytes.size(), grid.bytes.data(), 0, nullptr, 0));
    EXPECT_EQ(query->status, PELYX_QUERY_FINISHED);
    grid.query = *query;
    PelyxDestroyQuery(vf, query);
    return grid;
  }

  // box read as queries read a filtered field: level by level, each over the box widened for
  // that level's pairs, the restored coarser levels merged in and the new level restored. A
  // level whose widened box holds no sample is passed over.
  Grid readRestored(Filter* filter, PelyxBox box, int level) {
    Grid previous;
    PelyxQuery* last = nullptr;
    for (int i = 0; i <= level; i++) {
      const PelyxBox widened = filter->adjustBox(vf, box, vf->maxh, i);
      PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, i, widened);
      if (!query) continue;
      Grid grid;
      grid.sampleBytes = sampleBytes;
      grid.bytes.assign((size_t)query->totsamples * sampleBytes, 0);
      const PelyxData data =
          PelyxCreateData(field, (int)grid.bytes.size(), grid.bytes.data(), 0, nullptr, 0);
      if (last) {
        EXPECT_TRUE(PelyxMergeLevels(
            PELYX_MERGE_INSERT, query, last, data,
            PelyxCreateData(field, (int)previous.bytes.size(), previous.bytes.data(), 0, nullptr,
                            0)));
        PelyxDestroyQuery(vf, last);
      }
      PelyxRead(vf, access, query, data);
      EXPECT_EQ(query->status, PELYX_QUERY_FINISHED);
      filter->applyToQuery(vf, field, query, grid.bytes.data(), nullptr);
      grid.query = *query;
      previous = std::move(grid);
      last = query;
    }
    if (last) PelyxDestroyQuery(vf, last);
    return previous;
  }

  // Transforms levels 1 to maxh.
  int transform(Filter* filter, PelyxPoint window) {
    filter->forward = true;
    const int done = filter->applyToDataset(vf, field, 0, access, 1, vf->maxh, window);
    filter->forward = false;
    return done;
  }

  PelyxFile* vf = nullptr;
  PelyxAccess* access = nullptr;
  PelyxField* field = nullptr;
  int sampleBytes = 0;

 private:
  ScratchDir dir_;
};

// The full-resolution samples of a box, x fastest, each value a function of its position and
// component; the extra component, when there is one, 0.
std::vector<unsigned char> Samples(const StoredDataset& data, int components,
                                   const std::function<double(PelyxPoint, int)>& value) {
  const PelyxBox box = data.vf->box;
  std::vector<unsigned char> samples;
  std::vector<unsigned char> sample(data.sampleBytes);
  PelyxPoint p;
  for (p[4] = box.p1[4]; p[4] <= box.p2[4]; p[4]++)
    for (p[3] = box.p1[3]; p[3] <= box.p2[3]; p[3]++)
      for (p[2] = box.p1[2]; p[2] <= box.p2[2]; p[2]++)
        for (p[1] = box.p1[1]; p[1] <= box.p2[1]; p[1]++)
          for (p[0] = box.p1[0]; p[0] <= box.p2[0]; p[0]++) {
            std::fill(sample.begin(), sample.end(), 0);
            for (int c = 0; c < components; c++)
              SetComponent(sample.data(), data.field->dtype, c, value(p, c));
            samples.insert(samples.end(), sample.begin(), sample.end());
          }
  return samples;
}

// Component c of each grid sample, in buffer order.
std::vector<double> Values(const Grid& grid, int dtype, int c = 0) {
  std::vector<double> values;
  for (int i = 0; i < grid.query.totsamples; i++)
    values.push_back(ComponentOf(grid.bytes.data() + (size_t)i * grid.sampleBytes, dtype, c));
  return values;
}

// The 4 x 4 image x + 4y whose levels 1 to 4 refine x, y, x, y.
constexpr const char* kSquarePattern = "P0101";
PelyxBox Square() { return B(P(0, 0), P(3, 3)); }
double SquareValue(PelyxPoint p, int c) { return p[0] + 4 * p[1]; }

TEST(FilterDataset, WorkedImageThroughEveryKind) {
  struct Row {
    const char* fields;
    int components;
    std::vector<double> levels[3];  // component 0 at levels 0, 1 and 2, x fastest
    double stored;                  // the stored sample at (0, 0)
  };
  const Row rows[] = {
      {"v 2*uint8 filter(min)", 1, {{0}, {0, 2}, {0, 2, 8, 10}}, 0},
      {"v 2*uint8 filter(max)", 1, {{15}, {13, 15}, {5, 7, 13, 15}}, 15},
      {"v 2*uint8 filter(discretedehaar)", 1, {{7}, {6, 8}, {2, 4, 10, 12}}, 7},
      {"v 1*float64 filter(continousdehaar)", 1, {{7.5}, {6.5, 8.5}, {2.5, 4.5, 10.5, 12.5}}, 7.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    StoredDataset data(row.fields, kSquarePattern, Square());
    ASSERT_TRUE(data.vf);
    const std::vector<unsigned char> image = Samples(data, row.components, SquareValue);
    data.write(image);
    SmartPtr<Filter> filter = Query::createFilter(data.vf, data.field);
    ASSERT_TRUE(filter);
    ASSERT_EQ(data.transform(filter.get(), P(32, 32, 1, 1, 1)), 1);
    for (int h = 0; h < 3; h++)
      EXPECT_EQ(Values(data.readRestored(filter.get(), Square(), h), data.field->dtype),
                row.levels[h])
          << "level " << h;
    EXPECT_EQ(data.readRestored(filter.get(), Square(), 4).bytes, image);
    const Grid stored = data.read(Square(), 4);
    EXPECT_EQ(ComponentOf(stored.at(P(0, 0)), data.field->dtype, 0), row.stored);
  }
}

// With fromh equal to toh only that level's pairs change: along y, each even row with the odd
// row after it; the last row of a box of three rows has no partner and keeps its values. The
// inverse of the same level through the dataset restores it.
TEST(FilterDataset, OneLevelTransformsOnlyThatLevelsPairs) {
  const PelyxBox box = B(P(0, 0), P(3, 2));
  StoredDataset data("v 2*uint8 filter(max)", kSquarePattern, box);
  ASSERT_TRUE(data.vf);
  const std::vector<unsigned char> image = Samples(data, 1, SquareValue);
  data.write(image);
  SmartPtr<Filter> filter = Query::createFilter(data.vf, data.field);
  ASSERT_TRUE(filter);
  filter->forward = true;
  ASSERT_EQ(filter->applyToDataset(data.vf, data.field, 0, data.access, 4, 4, P(2, 2, 1, 1, 1)),
            1);
  filter->forward = false;
  const Grid stored = data.read(box, 4);
  for (int y = 0; y <= 2; y++)
    for (int x = 0; x < 4; x++) {
      SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
      const unsigned char* sample = stored.at(P(x, y));
      ASSERT_TRUE(sample);
      const int partner = y == 2 ? y : y ^ 1;
      EXPECT_EQ(sample[0], x + 4 * partner);
      EXPECT_EQ(sample[1], y == 1 ? 1 : 0);
    }
  ASSERT_EQ(filter->applyToDataset(data.vf, data.field, 0, data.access, 4, 4, P(2, 2, 1, 1, 1)),
            1);
  EXPECT_EQ(data.read(box, 4).bytes, image);
}

// Checks a dataset transformed by the filter that kind names, read back level by level,
// against the original samples: exact (or within relative tolerance) at maxh over the box and
// over sub; at coarser levels each min or max sample is the minimum or maximum of the cell it
// stands for, each identity sample the original, and each float64 continuous sample of a cell
// inside the box the cell's mean.
void ExpectRestored(StoredDataset& data, Filter* filter, const std::string& kind, int components,
                    PelyxBox sub, double tolerance,
                    const std::function<double(PelyxPoint, int)>& original) {
  const int dtype = data.field->dtype, maxh = data.vf->maxh;
  const PelyxBox box = data.vf->box;
  auto expect_exact = [&](PelyxBox region) {
    const Grid grid = data.readRestored(filter, region, maxh);
    int failures = 0;
    PelyxPoint p = region.p1;
    for (p[2] = region.p1[2]; p[2] <= region.p2[2]; p[2]++)
      for (p[1] = region.p1[1]; p[1] <= region.p2[1]; p[1]++)
        for (p[0] = region.p1[0]; p[0] <= region.p2[0] && failures < 5; p[0]++) {
          const unsigned char* sample = grid.at(p);
          ASSERT_TRUE(sample);
          for (int c = 0; c < data.field->ndtype; c++) {
            const double want = c < components ? original(p, c) : 0;
            const double got = ComponentOf(sample, dtype, c);
            if (std::fabs(got - want) <= tolerance * std::fabs(want)) continue;
            failures++;
            ADD_FAILURE() << "(" << p[0] << ", " << p[1] << ", " << p[2] << ") component " << c
                          << ": " << got << " instead of " << want;
          }
        }
  };
  expect_exact(box);
  expect_exact(sub);

  const bool mean = kind == "continousdehaar" && dtype == 0x10040;
  if (kind != "min" && kind != "max" && kind != "identity" && !mean) return;
  for (int h = 0; h < maxh; h++) {
    SCOPED_TRACE(testing::Message() << "level " << h);
    const Grid grid = data.readRestored(filter, box, h);
    const PelyxPoint spacing = PelyxZDelta(data.vf->bitmask, maxh, h + 1);
    int failures = 0;
    for (int i = 0; i < grid.query.totsamples && failures < 5; i++) {
      PelyxQuery q = grid.query;
      PelyxPoint index;
      int rest = i;
      for (int k = 0; k < 5; k++) {
        index[k] = rest % q.nsamples[k];
        rest /= q.nsamples[k];
      }
      const PelyxPoint at = PelyxUnmap(nullptr, &q, index);
      PelyxBox cell = B(at, at);
      bool inside = true;
      for (int k = 0; k < 5; k++) {
        cell.p2[k] = at[k] + spacing[k] - 1;
        inside = inside && cell.p2[k] <= box.p2[k];
        cell.p2[k] = std::min(cell.p2[k], box.p2[k]);
      }
      if (mean && !inside) continue;
      const unsigned char* sample = grid.bytes.data() + (size_t)i * grid.sampleBytes;
      for (int c = 0; c < components; c++) {
        double want = kind == "identity" ? original(at, c) : kind == "min" ? 1e300 : -1e300;
        double sum = 0;
        int count = 0;
        PelyxPoint p;
        for (p[4] = cell.p1[4]; p[4] <= cell.p2[4]; p[4]++)
          for (p[3] = cell.p1[3]; p[3] <= cell.p2[3]; p[3]++)
            for (p[2] = cell.p1[2]; p[2] <= cell.p2[2]; p[2]++)
              for (p[1] = cell.p1[1]; p[1] <= cell.p2[1]; p[1]++)
                for (p[0] = cell.p1[0]; p[0] <= cell.p2[0]; p[0]++) {
                  sum += original(p, c);
                  count++;
                  if (kind == "min") want = std::min(want, original(p, c));
                  if (kind == "max") want = std::max(want, original(p, c));
                }
        if (mean) want = sum / count;
        const double got = ComponentOf(sample, dtype, c);
        if (got == want) continue;
        failures++;
        ADD_FAILURE() << "(" << at[0] << ", " << at[1] << ", " << at[2] << ") component " << c
                      << ": " << got << " instead of " << want;
      }
    }
  }
}

struct Case {
  const char* type;
  int components;
  const char* filter;
};

std::string FieldsOf(const Case& c) {
  const std::string name = c.filter;
  const bool extra = name == "min" || name == "max" || name == "discretedehaar";
  return "v " + std::to_string(c.components + extra) + "*" + c.type + " filter(" + name + ")";
}

// A 64 x 48 image away from the origin, so that coarse windows miss the box and pairs at its
// edges have no partner.
TEST(FilterDataset, RandomImagesComeBackAtEveryLevel) {
  std::vector<Case> cases;
  for (int components : {1, 3}) {
    for (const char* filter : {"identity", "min", "max", "discretedehaar"})
      cases.push_back({"uint8", components, filter});
    for (const char* type : {"float32", "float64"})
      for (const char* filter : {"identity", "min", "max", "continousdehaar"})
        cases.push_back({type, components, filter});
  }
  const PelyxBox box = B(P(12, 11), P(75, 58));
  for (const Case& c : cases) {
    const std::string fields = FieldsOf(c);
    SCOPED_TRACE(fields);
    StoredDataset data(fields, nullptr, box);
    ASSERT_TRUE(data.vf);
    std::mt19937 random(7);
    std::vector<double> values(64 * 48 * c.components);
    for (double& v : values) v = (double)(random() % 256);
    auto original = [&](PelyxPoint p, int comp) {
      return values[((p[1] - 11) * 64 + (p[0] - 12)) * c.components + comp];
    };
    data.write(Samples(data, c.components, original));
    SmartPtr<Filter> filter = Query::createFilter(data.vf, data.field);
    ASSERT_TRUE(filter);
    ASSERT_EQ(data.transform(filter.get(), P(32, 32, 1, 1, 1)), 1);
    const double tolerance = std::string(c.type) == "float32" ? 1e-5 : 0;
    ExpectRestored(data, filter.get(), c.filter, c.components, B(P(13, 15), P(50, 40)), tolerance,
                   original);
  }
}

TEST(FilterDataset, MinMaxVolumeComesBackAtEveryLevel) {
  for (const char* name : {"min", "max"}) {
    const std::string fields = FieldsOf({"uint8", 1, name});
    SCOPED_TRACE(fields);
    StoredDataset data(fields, nullptr, B(P(0, 0, 0), P(15, 15, 15)));
    ASSERT_TRUE(data.vf);
    std::mt19937 random(11);
    std::vector<double> values(16 * 16 * 16);
    for (double& v : values) v = (double)(random() % 256);
    auto original = [&](PelyxPoint p, int) { return values[(p[2] * 16 + p[1]) * 16 + p[0]]; };
    data.write(Samples(data, 1, original));
    SmartPtr<Filter> filter = Query::createFilter(data.vf, data.field);
    ASSERT_TRUE(filter);
    ASSERT_EQ(data.transform(filter.get(), P(8, 8, 8, 1, 1)), 1);
    ExpectRestored(data, filter.get(), name, 1, B(P(3, 5, 1), P(12, 10, 14)), 0, original);
  }
}

// Arguments that would loop forever, split pairs, index the pattern by its lead letter or fail
// the library's checks, and fields the filter cannot serve: 0 with one ERROR line, nothing read
// or written.
TEST(FilterDataset, RefusedTransformsReadAndWriteNothing) {
  struct Row {
    const char* what;
    const char* fields;
    int fromh, toh;
    PelyxPoint window;
    std::function<Filter*()> make;
  };
  auto min2 = [] { return new FilterMinMax<uint8_t>(2, true); };
  const Row rows[] = {
      {"fromh 0", "v 2*uint8", 0, 4, P(32, 32, 1, 1, 1), min2},
      {"fromh -3", "v 2*uint8", -3, 4, P(32, 32, 1, 1, 1), min2},
      {"toh below maxh", "v 2*uint8", 1, 3, P(32, 32, 1, 1, 1), min2},
      {"window 0", "v 2*uint8", 1, 4, P(0, 32, 1, 1, 1), min2},
      {"window -2", "v 2*uint8", 1, 4, P(32, 32, 1, 1, -2), min2},
      {"window 1 along y", "v 2*uint8", 1, 4, P(32, 1, 1, 1, 1), min2},
      {"window 1 along x, which level 3 refines", "v 2*uint8", 3, 4, P(1, 2, 1, 1, 1), min2},
      {"validity bits", "v 2*uint8 bitfield", 1, 4, P(32, 32, 1, 1, 1), min2},
      {"more components than the filter's", "v 3*uint8", 1, 4, P(32, 32, 1, 1, 1), min2},
      {"another type", "v 2*int8", 1, 4, P(32, 32, 1, 1, 1), min2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StoredDataset data(row.fields, kSquarePattern, Square());
    ASSERT_TRUE(data.vf);
    SmartPtr<Filter> filter = row.make();
    filter->forward = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(filter->applyToDataset(data.vf, data.field, 0, data.access, row.fromh, row.toh,
                                     row.window),
              0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountLines(log, "\n"), 1) << log;
    EXPECT_EQ(CountLines(log, "FILTER ERROR"), 1) << log;
    EXPECT_EQ(data.access->reads, 0);
    EXPECT_EQ(data.access->writes, 0);
  }
}

// A write that does not finish stops the transform with 0 and one ERROR line naming the check;
// what was written before stays written.
TEST(FilterDataset, AFailedWriteStopsTheTransform) {
  StoredDataset data("v 2*uint8 filter(min)", kSquarePattern, Square(), 2);
  ASSERT_TRUE(data.vf);
  FakeAccess store(2);
  store.failing_writes.insert(3);
  SmartPtr<Filter> filter = Query::createFilter(data.vf, data.field);
  ASSERT_TRUE(filter);
  filter->forward = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(filter->applyToDataset(data.vf, data.field, 0, store.access(), 1, 4, P(32, 32, 1, 1, 1)),
            0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountLines(log, "FILTER ERROR"), 1) << log;
  EXPECT_NE(log.find("write->status==PELYX_QUERY_FINISHED"), std::string::npos) << log;
  EXPECT_EQ(store.blocks.count(0) + store.blocks.count(1) + store.blocks.count(2), 3u);
  EXPECT_EQ(store.blocks.count(3), 0u);
}

TEST(FilterDatasetDeathTest, AWindowCoordinateOfThreeFailsItsCheck) {
  StoredDataset data("v 2*uint8 filter(min)", kSquarePattern, Square());
  ASSERT_TRUE(data.vf);
  SmartPtr<Filter> filter = Query::createFilter(data.vf, data.field);
  ASSERT_TRUE(filter);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        filter->applyToDataset(data.vf, data.field, 0, data.access, 1, 4, P(32, 3, 1, 1, 1));
      },
      testing::ExitedWithCode(255), "size==1 \\|\\| \\(size/2\\)\\*2==size");
}

}  // namespace
