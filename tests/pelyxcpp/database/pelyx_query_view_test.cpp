/*
 * Checks how a box or slice in the world becomes a library query for what the screen shows. setBox
 * and setSlicer store the placement; createQuery cuts it to the dataset and the viewport, picks a
 * level and makes either a box query or a point list. It also rewrites the position it is given,
 * and setLocs needs that rewritten position to fill in the points. shrinkDomain, getEndH and
 * getNumSamples are checked on their own first, with NaN and huge values among the input. The last
 * case runs the whole path on several threads over one dataset and expects the single-threaded
 * results.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_geometry_expect.h"
#include "pelyxcpp/database/pelyx_query.h"

using PelyxCpp::Box;
using PelyxCpp::Matrix;
using PelyxCpp::MemoryBlock;
using PelyxCpp::Point;
using PelyxCpp::QueryParams;
using PelyxCpp::RefCountedPelyxQuery;
using PelyxCpp::SmartPtr;
using PelyxCpp::Viewport;
using ViewQuery = PelyxCpp::Query;

namespace {

constexpr int kSlice = QueryParams::SliceType;
constexpr int kBox = QueryParams::BoxType;
// Lets createQuery choose the mode: a box query where the region lies along the axes, a point list
// where it does not.
constexpr int kBoth = PELYX_QUERY_FASTLOOP | PELYX_QUERY_LOCBYLOC;
const char* const kCubeBox = "0 255 0 255 0 255 0 0 0 0";
// The guessed pattern of a 256^3 grid: maxh 24, entries 22, 23 and 24 refine axes 0, 1 and 2.
const char* const kCubePattern = "P012012012012012012012012";

// The 256^3 dataset of most cases.
class Cube : public ::testing::Test {
 protected:
  Dataset cube{kCubeBox, "f 1*uint8", kCubePattern, 16};
  // Taken from cube, so it has to be declared after it, and it is valid only as long as cube is.
  PelyxFile* vf = cube.file();
};

// V(s): s pixels per logic unit on x and y, the dataset's depth onto [0, 1].
Matrix View(double s) { return Matrix::scale(Point(s, s, 1. / 256)); }

Viewport Screen(int width = 256, int height = 256) {
  Viewport viewport;
  viewport.width = width;
  viewport.height = height;
  return viewport;
}

// Takes the upper three rows and adds the row 0 0 0 1. The columns are the images of the unit axes
// and the fourth is the origin: in kCentreSlice the unit x axis runs along world y, the unit y
// axis along world z, and the plane lies at x = 127.5.
Matrix Rows(double a0, double a1, double a2, double a3, double b0, double b1, double b2,
            double b3, double c0, double c1, double c2, double c3) {
  return Matrix(a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, 0, 0, 0, 1);
}

// The unit cube onto the box of extent e per axis from origin o.
Matrix Cells(double e, double o) { return Rows(e, 0, 0, o, 0, e, 0, o, 0, 0, e, o); }

// The axis-0 slice of the cube through its centre (its setSlicer(0) position).
const Matrix kCentreSlice = Rows(0, 0, 255, 127.5, 255, 0, 0, 0, 0, 255, 0, 0);

// ---------------------------------------------------------------- placing a box or a slice

struct PlacedQuery {
  explicit PlacedQuery(const std::string& box, const std::string& pattern) {
    volume = new PelyxCpp::Volume;
    volume->setVf(OpenHeaderText(box, "f 1*uint8", pattern, 12));
    access = new RecordingAccess(12);
    query = new ViewQuery(volume.get(), SmartPtr<PelyxCpp::Access>(access));
  }
  // The query is built from a plain pointer to the volume. As volume is declared first, it is
  // destroyed after the query.
  SmartPtr<PelyxCpp::Volume> volume;
  // Owned through the handle given to the query; this pointer is there to read the stops counter.
  RecordingAccess* access;
  SmartPtr<ViewQuery> query;
};

TEST(QueryPlacement, BoxesAndSlicesSitInTheWorldBox) {
  // The extents 255, 127 and 63 all differ, so a matrix with two axes swapped cannot pass.
  PlacedQuery placed("0 255 0 127 0 63 0 0 0 0", "P001012012012012012012");
  ViewQuery& query = *placed.query;
  struct Case {
    const char* name;
    void (*place)(ViewQuery&);
    int type;
    Matrix position;
  };
  const Matrix slice2 = Rows(255, 0, 0, 0, 0, 127, 0, 0, 0, 0, 63, 31.5);
  // The order matters: "slicer 5" expects the position that "slicer 2" left behind. A box is
  // centred in the world box: at 0.5 its x extent is 127.5 and its origin (255 - 127.5) / 2 =
  // 63.75. A slicer sits at half of its axis, such as 31.5 of 63.
  const Case cases[] = {
      {"box 0.5", [](ViewQuery& q) { q.setBox(0.5); }, kBox,
       Rows(127.5, 0, 0, 63.75, 0, 63.5, 0, 31.75, 0, 0, 31.5, 15.75)},
      {"slicer 0", [](ViewQuery& q) { q.setSlicer(0); }, kSlice,
       Rows(0, 0, 255, 127.5, 127, 0, 0, 0, 0, 63, 0, 0)},
      {"slicer 1", [](ViewQuery& q) { q.setSlicer(1); }, kSlice,
       Rows(255, 0, 0, 0, 0, 0, 127, 63.5, 0, 63, 0, 0)},
      {"slicer 2", [](ViewQuery& q) { q.setSlicer(2); }, kSlice, slice2},
      {"slicer 5 keeps the position", [](ViewQuery& q) { q.setSlicer(5); }, kSlice, slice2},
      {"box 1", [](ViewQuery& q) { q.setBox(1); }, kBox,
       Rows(255, 0, 0, 0, 0, 127, 0, 0, 0, 0, 63, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that each placement has to set them itself. The position is left alone, since
    // slicer 5 must keep it.
    query.params.changed = false;
    query.params.type = 0;
    const int stops = placed.access->stops;
    c.place(query);
    // Moving the query makes running work outdated, so a placement must stop the access once and
    // leave the stop request standing.
    EXPECT_EQ(placed.access->stops, stops + 1);
    EXPECT_TRUE(query.stop_requested);
    EXPECT_EQ(query.params.type, c.type);
    EXPECT_TRUE(query.params.changed);
    EXPECT_TRUE(MatricesNear(query.params.position, c.position, 0));
  }
}

TEST(QueryPlacement, FlatAxisCountsAsOneForTheSlicer) {
  PlacedQuery placed("0 255 0 127 0 0 0 0 0 0", "P001010101010101");
  // The z extent is 0. Taken as it is, it would make the slice's third column zero and the matrix
  // singular, so the slicer uses 1. setBox below keeps the 0.
  placed.query->setSlicer(2);
  EXPECT_TRUE(MatricesNear(placed.query->params.position,
                           Rows(255, 0, 0, 0, 0, 127, 0, 0, 0, 0, 1, 0), 0));
  placed.query->setBox(1);
  EXPECT_TRUE(MatricesNear(placed.query->params.position,
                           Rows(255, 0, 0, 0, 0, 127, 0, 0, 0, 0, 0, 0), 0));
}

// ---------------------------------------------------------------- shrinking the unit domain

TEST(QueryShrinkDomain, ClipsTheUnitDomainToTheTargetBox) {
  const Box cube(Point(0, 0, 0), Point(255, 255, 255));
  const double nan = NAN;
  struct Case {
    const char* name;
    int type;
    Matrix map;
    bool inside;
    Matrix shrink;
  };
  // The result is the part of the unit domain whose image lies in the box. For "partly inside" the
  // map covers -128 to 384: the box starts at 128 / 512 of the domain and takes up 255 / 512 of
  // it. The half-covered slice runs to 510 along y, so x is cut at 0.5. A domain wholly inside
  // gives the identity.
  const Case cases[] = {
      {"wholly inside", kBox, Cells(100, 50), true, Matrix()},
      {"wholly outside", kBox, Cells(100, 1000), false, Matrix()},
      {"partly inside", kBox, Cells(512, -128), true,
       Cells(255. / 512, 128. / 512)},
      {"a face beyond the box", kBox, Rows(300, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0), true,
       Rows(255. / 300, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0)},
      {"slice crossing the box", kSlice, kCentreSlice, true, Matrix()},
      {"slice beyond the box on its own plane", kSlice,
       Rows(0, 0, 255, 127.5, 255, 0, 0, 1000, 0, 255, 0, 0), false, Matrix()},
      {"slice half over the box", kSlice, Rows(0, 0, 1, 100, 510, 0, 0, 0, 0, 255, 0, 0), true,
       Rows(0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0)},
      // Its four corners at x = 255 have the value 0 exactly.
      {"slice touching the box's face", kSlice, Rows(0, 0, 1, 255, 255, 0, 0, 0, 0, 255, 0, 0),
       true, Matrix()},
      {"slice missing the box", kSlice, Rows(0, 0, 1, 255.5, 255, 0, 0, 0, 0, 255, 0, 0), false,
       Matrix()},
      {"box map holding NaN", kBox, Cells(nan, 0), false, Matrix()},
      {"slice map holding NaN", kSlice, Rows(0, 0, 1, nan, 255, 0, 0, 0, 0, 255, 0, 0), false,
       Matrix()},
      {"neither kind", 1, Cells(100, 50), false, Matrix()},
  };
  // A recognisable value, which shows that the output is not written when the result is false.
  const Matrix untouched = Cells(7, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix out = untouched;
    EXPECT_EQ(ViewQuery::shrinkDomain(c.type, out, c.map, cube), c.inside);
    EXPECT_TRUE(MatricesNear(out, c.inside ? c.shrink : untouched, 1e-9));
  }
}

// ---------------------------------------------------------------- finest level and grids

TEST_F(Cube, EndLevelFollowsTheLongestEdgeOnScreen) {
  const double nan = NAN;
  struct Case {
    const char* name;
    int type;
    Matrix position, view;
    int end;
  };
  // Each doubling of the logic units per pixel drops the last level of the axis with the longest
  // edge. For the cube that is x: zoomed out by 2 the end falls below entry 22 to 21, by 4 below
  // entry 19 to 18, by 8 below 16 to 15. Zooming in cannot go past 24, and input without a usable
  // length also gives 24.
  const Case cases[] = {
      {"zoom in by 2", kBox, Cells(256, 0), View(2), 24},
      {"one sample per pixel", kBox, Cells(256, 0), View(1), 24},
      {"zoom out by 2", kBox, Cells(256, 0), View(0.5), 21},
      {"zoom out by 4", kBox, Cells(256, 0), View(0.25), 18},
      {"zoom out by 8", kBox, Cells(256, 0), View(0.125), 15},
      {"everything on one point", kBox, Cells(256, 0), Matrix::scale(Point(0, 0, 0)), 24},
      // The longest edges run along y, whose last level is 23.
      {"slice, zoom out by 2", kSlice, kCentreSlice, View(0.5), 22},
      {"a tall thin box", kBox, Rows(2, 0, 0, 0, 0, 256, 0, 0, 0, 0, 2, 0), View(0.5), 22},
      {"NaN in the position", kBox, Cells(nan, 0), View(1), 24},
      // 1e30 logic units per pixel count as 2^30, more than 8 levels of x can remove.
      {"1e30 units per pixel", kBox, Rows(1e30, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0),
       Matrix::scale(Point(1e-30, 1, 1)), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViewQuery::getEndH(vf, c.type, c.position, c.view), c.end);
  }
}

TEST_F(Cube, PointGridHasAsManySamplesAsPixelsUpToTheLevel) {
  const Matrix square = Rows(255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 1, 128);
  const double inf = INFINITY, nan = NAN;
  struct Case {
    const char* name;
    Matrix position, view;
    int level;
    PelyxPoint grid;
  };
  // Each count is the smaller of the pixels covered and the samples the level has. At level 12
  // each axis has been refined four times, so 2^4 = 16. Zoomed out by 2, 255 units cover 127.5
  // pixels, cut to 127. A length too large for an int becomes INT_MAX, and no count falls below 1.
  const Case cases[] = {
      {"finest level", square, View(1), 24, P(255, 255, 1, 1, 1)},
      {"level 12", square, View(1), 12, P(16, 16, 1, 1, 1)},
      {"level 0", square, View(1), 0, P(1, 1, 1, 1, 1)},
      {"zoom out by 2", square, View(0.5), 24, P(127, 127, 1, 1, 1)},
      {"1e30 wide", Rows(1e30, 0, 0, 0, 0, 255, 0, 0, 0, 0, 1, 128), View(1), 24,
       P(INT_MAX, 255, 1, 1, 1)},
      // inf x 0 is NaN: no length counts.
      {"infinitely wide", Rows(inf, 0, 0, 0, 0, 255, 0, 0, 0, 0, 1, 128), View(1), 24,
       P(1, 1, 1, 1, 1)},
      {"NaN", Rows(nan, 0, 0, 0, 0, 255, 0, 0, 0, 0, 1, 128), View(1), 24, P(1, 1, 1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ViewQuery::getNumSamples(vf, kSlice, c.position, c.view, c.level)),
              Text(c.grid));
  }
}

// ---------------------------------------------------------------- building the query

TEST_F(Cube, BoxQueryStopsDeltahLevelsBelowTheScreensFinestLevel) {
  struct Case {
    Matrix view;
    int deltah, toh;
    Matrix cells;
  };
  // toh is the screen's end level less deltah, held at 0: 24 - 9 = 15, then 21 - 9 = 12 at half
  // zoom, and 24 - 30 gives 0.
  const Case cases[] = {
      {View(1), 9, 15, Cells(256, 0)},
      {View(0.5), 9, 12, Cells(256, 0)},
      {View(1), 0, 24, Cells(256, 0)},
      // Level 0 holds one sample along x: the layout of the axis-0 slice.
      {View(1), 30, 0, Rows(0, 0, 256, 0, 256, 0, 0, 0, 0, 256, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deltah);
    // A fresh copy for each case, because createQuery writes the clipped position back into its
    // argument.
    Matrix position = Cells(256, 0);
    SmartPtr<RefCountedPelyxQuery> query =
        ViewQuery::createQuery(vf, kBox, position, c.view, Screen(), 24, c.deltah, kBoth);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->c_query()->mode, PELYX_QUERY_FASTLOOP);
    EXPECT_EQ(Text(query->c_query()->user_box), Text(B(P(0, 0, 0), P(255, 255, 255))));
    EXPECT_EQ(query->c_query()->fromh, 0);
    EXPECT_EQ(query->c_query()->toh, c.toh);
    EXPECT_TRUE(MatricesNear(position, c.cells, 0));
  }
}

TEST_F(Cube, RegionIsClippedToTheDatasetAndTheViewport) {
  const Matrix beyond = Cells(255, 128);  // onto [128, 383]^3
  struct Case {
    const char* name;
    Matrix position, view;
    Viewport viewport;
    PelyxBox box;
    Matrix clipped;
  };
  // The position covers whole cells, so its extent is last - first + 1. Samples 128 to 255 give
  // 128. A viewport 192 wide ends x at sample 192, which gives 192 - 128 + 1 = 65. Samples 3 to
  // 255 give 253.
  const Case cases[] = {
      {"beyond the dataset", beyond, View(1), Screen(), B(P(128, 128, 128), P(255, 255, 255)),
       Cells(128, 128)},
      {"beyond the viewport", beyond, View(1), Screen(192, 256),
       B(P(128, 128, 128), P(192, 255, 255)),
       Rows(65, 0, 0, 128, 0, 128, 0, 128, 0, 0, 128, 128)},
      // Clipping leaves the last corner at 254.99999999999997 here.
      {"onto [3, 279]^3", Cells(276, 3), View(1), Screen(), B(P(3, 3, 3), P(255, 255, 255)),
       Cells(253, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix position = c.position;
    SmartPtr<RefCountedPelyxQuery> query =
        ViewQuery::createQuery(vf, kBox, position, c.view, c.viewport, 24, 0, kBoth);
    ASSERT_TRUE(query);
    EXPECT_EQ(Text(query->c_query()->user_box), Text(c.box));
    EXPECT_TRUE(MatricesNear(position, c.clipped, 1e-9));
    // The position maps 0 and 1 onto the box's first sample and one past its last.
    EXPECT_TRUE(PointsNear(position * Point(0, 0, 0),
                           Point(c.box.p1[0], c.box.p1[1], c.box.p1[2])));
    EXPECT_TRUE(PointsNear(position * Point(1, 1, 1),
                           Point(c.box.p2[0] + 1, c.box.p2[1] + 1, c.box.p2[2] + 1)));
  }
}

TEST_F(Cube, BoxesOverTheDatasetsEdgeEndAtItsLastSample) {
  // Runs through 64 x 64 pairs of start and extent, since rounding in the clipping depends on both
  // numbers. If the last corner came out just below 255 and were truncated, the box would end at
  // 254. The screen of 1000 is larger than the furthest corner, 63 + 319 = 382, so only the
  // dataset clips.
  for (int start = 0; start < 64; start++) {
    for (int extent = 256; extent < 320; extent++) {
      Matrix position = Cells(extent, start);
      SmartPtr<RefCountedPelyxQuery> query =
          ViewQuery::createQuery(vf, kBox, position, View(1), Screen(1000, 1000), 24, 0,
                                 PELYX_QUERY_FASTLOOP);
      // ASSERT ends the test at the first bad pair instead of reporting thousands of them.
      ASSERT_TRUE(query) << start << " " << extent;
      ASSERT_EQ(Text(query->c_query()->user_box),
                Text(B(P(start, start, start), P(255, 255, 255))))
          << start << " " << extent;
    }
  }
}

TEST_F(Cube, InvisibleRegionGivesNullAndKeepsThePosition) {
  struct Case {
    const char* name;
    Matrix position, view;
  };
  // The view maps the dataset's depth onto [0, 1], so a shift of 2 or -2 along z moves the whole
  // cube out of that range. The shift of -1000 puts x between -1000 and -744, left of the
  // viewport.
  const Case cases[] = {
      {"outside the dataset", Cells(100, 1000), View(1)},
      {"off the viewport", Cells(256, 0), Matrix::translate(Point(-1000, 0, 0)) * View(1)},
      {"beyond the depth range", Cells(256, 0), Matrix::translate(Point(0, 0, 2)) * View(1)},
      {"behind the depth range", Cells(256, 0), Matrix::translate(Point(0, 0, -2)) * View(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int type : {kBox, kSlice}) {
      Matrix position = c.position;
      EXPECT_FALSE(ViewQuery::createQuery(vf, type, position, c.view, Screen(), 24, 0, kBoth));
      EXPECT_TRUE(MatricesNear(position, c.position, 0));
    }
  }
}

TEST_F(Cube, AxisAlignedSliceBecomesAOneSampleThickBoxQuery) {
  Matrix position = kCentreSlice;
  SmartPtr<RefCountedPelyxQuery> query =
      ViewQuery::createQuery(vf, kSlice, position, View(1), Screen(), 24, 0, kBoth);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->c_query()->mode, PELYX_QUERY_FASTLOOP);
  // The plane at x = 127.5 falls in the cell of sample 127. The position written back starts at
  // 127 and is one cell thick, while its unit x and y axes still run along world y and z.
  EXPECT_EQ(Text(query->c_query()->user_box), Text(B(P(127, 0, 0), P(127, 255, 255))));
  EXPECT_EQ(Text(query->c_query()->nsamples), Text(P(1, 256, 256, 1, 1)));
  EXPECT_TRUE(MatricesNear(position, Rows(0, 0, 1, 127, 256, 0, 0, 0, 0, 256, 0, 0), 0));
}

TEST_F(Cube, OneSampleThickBoxesTakeTheSliceLayouts) {
  struct Case {
    const char* name;
    Matrix position;
    Matrix cells;
  };
  // A thickness of 0 becomes one cell, and the flat axis moves to the third column. For the box
  // thin along y, unit y now runs along world z and unit z along world y, the same arrangement
  // that setSlicer(1) gives.
  const Case cases[] = {
      {"thin along y", Rows(255, 0, 0, 0, 0, 0, 0, 64, 0, 0, 255, 0),
       Rows(256, 0, 0, 0, 0, 0, 1, 64, 0, 256, 0, 0)},
      {"thin along z", Rows(255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 32),
       Rows(256, 0, 0, 0, 0, 256, 0, 0, 0, 0, 1, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix position = c.position;
    SmartPtr<RefCountedPelyxQuery> query =
        ViewQuery::createQuery(vf, kBox, position, View(1), Screen(1000, 1000), 24, 0, kBoth);
    ASSERT_TRUE(query);
    EXPECT_TRUE(MatricesNear(position, c.cells, 0));
  }
}

// The centre slice turned 30 degrees about z through the dataset's centre.
Matrix TurnedSlice() {
  const Point centre(127.5, 127.5, 127.5);
  // The product applies from right to left: place the slice, move the centre to the origin, turn,
  // move back. Without the two translations the slice would turn about the world's origin.
  return Matrix::translate(centre) * Matrix::rotate(Point(0, 0, 1), M_PI / 6) *
         Matrix::translate(-centre) * kCentreSlice;
}

TEST_F(Cube, TurnedSliceBecomesAPointListOnItsPlane) {
  Matrix position = TurnedSlice();
  SmartPtr<RefCountedPelyxQuery> query =
      ViewQuery::createQuery(vf, kSlice, position, View(1), Screen(), 24, 0, kBoth);
  ASSERT_TRUE(query);
  const PelyxQuery* c = query->c_query();
  EXPECT_EQ(c->mode, PELYX_QUERY_LOCBYLOC);
  // The grid has to match the rewritten position, not the one passed in, because the clipped slice
  // covers fewer pixels.
  EXPECT_EQ(Text(c->nsamples),
            Text(ViewQuery::getNumSamples(vf, kSlice, position, View(1), c->toh)));
  EXPECT_EQ(c->nsamples[2], 1);

  MemoryBlock locs;
  ASSERT_TRUE(ViewQuery::setLocs(query, position, locs));
  ASSERT_EQ(locs.size, c->totsamples * (int)sizeof(PelyxPoint));
  const PelyxPoint* p = reinterpret_cast<const PelyxPoint*>(locs.data);
  const Point origin = position * Point(0, 0, 0);
  // The first point is the image of the domain's origin, with each coordinate truncated to an int.
  EXPECT_EQ(Text(p[0]), Text(P((int)origin.x, (int)origin.y, (int)origin.z)));
  const Point normal(cos(M_PI / 6), sin(M_PI / 6), 0);
  for (int i = 0; i < c->totsamples; i++) {
    const Point at(p[i][0], p[i][1], p[i][2]);
    // Truncation moves each coordinate by less than 1, so a point ends up less than sqrt(3) from
    // the plane.
    ASSERT_LE(fabs(normal.dot(at - Point(127.5, 127.5, 127.5))), sqrt(3.)) << i;
  }

  // Only a box query allowed: none, but the clipped position is stored.
  Matrix boxOnly = TurnedSlice();
  EXPECT_FALSE(ViewQuery::createQuery(vf, kSlice, boxOnly, View(1), Screen(), 24, 0,
                                      PELYX_QUERY_FASTLOOP));
  // The position is thus written before the mode is chosen. An empty handle does not prove that
  // the argument is unchanged; only a region that cannot be seen leaves it alone.
  EXPECT_TRUE(MatricesNear(boxOnly, position, 0));
}

// ---------------------------------------------------------------- point-list positions

SmartPtr<RefCountedPelyxQuery> PointList(PelyxFile* vf, PelyxPoint n) {
  // Covers levels 0 to maxh and leaves the positions to setLocs.
  return RefCountedPelyxQuery::createLoc(vf, n, vf->maxh, 0, vf->maxh);
}

std::vector<std::string> Locations(const MemoryBlock& block) {
  std::vector<std::string> texts;
  const PelyxPoint* p = reinterpret_cast<const PelyxPoint*>(block.data);
  // size is in bytes: a block of 160 holds eight points of 20 bytes.
  for (size_t i = 0; i < block.size / sizeof(PelyxPoint); i++) texts.push_back(Text(p[i]));
  return texts;
}

TEST_F(Cube, LocationsSpanTheDomainsImageCornerToCorner) {
  const Matrix moved = Rows(10, 0, 0, 1, 0, 20, 0, 2, 0, 0, 30, 3);
  struct Case {
    const char* name;
    PelyxPoint n;
    Matrix position;
    std::vector<std::string> locations;
  };
  // x runs fastest, then y, then z. n samples are 1 / (n - 1) of the domain apart, so four over
  // -1.5 fall on 0, -0.5, -1 and -1.5 and are stored as 0, 0, -1 and -1. An axis with one sample
  // stays at 0, which avoids the division by zero and leaves its column, such as 7, 8, 9, without
  // effect.
  const Case cases[] = {
      {"2 x 2 x 2", P(2, 2, 2, 1, 1), moved,
       {Text(P(1, 2, 3)), Text(P(11, 2, 3)), Text(P(1, 22, 3)), Text(P(11, 22, 3)),
        Text(P(1, 2, 33)), Text(P(11, 2, 33)), Text(P(1, 22, 33)), Text(P(11, 22, 33))}},
      {"one sample along x", P(1, 2, 1, 1, 1), Rows(7, 0, 0, 1, 8, 20, 0, 2, 9, 0, 30, 3),
       {Text(P(1, 2, 3)), Text(P(1, 22, 3))}},
      {"truncated toward zero", P(4, 1, 1, 1, 1), Rows(-1.5, 0, 0, 0, 0.9, 0, 0, 0, 0, 0, 0, 0),
       {Text(P(0, 0)), Text(P(0, 0)), Text(P(-1, 0)), Text(P(-1, 0))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBlock block;
    ASSERT_TRUE(ViewQuery::setLocs(PointList(vf, c.n), c.position, block));
    EXPECT_EQ(Locations(block), c.locations);
  }
}

TEST_F(Cube, CoordinatesThatFitNoIntBecomeOutsideEveryDataset) {
  const double inf = INFINITY;
  struct Case {
    double value;
    int stored;
  };
  // Converting a double that does not fit an int is undefined in C++, so the range has to be
  // tested first. What counts is the value after truncation: 2147483647.9 still fits as INT_MAX,
  // while 2147483648.0 does not and becomes INT_MIN.
  const Case cases[] = {
      {NAN, INT_MIN},         {inf, INT_MIN},          {-inf, INT_MIN},
      {1e30, INT_MIN},        {-1e30, INT_MIN},        {2147483648.0, INT_MIN},
      {2147483647.9, INT_MAX}, {-2147483648.9, INT_MIN}, {-2147483649.0, INT_MIN},
      {-7.9, -7},             {12.99, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    MemoryBlock block;
    // With one sample the matrix's origin is the whole answer. The value under test goes into x
    // and z, and the 5 in y shows that a bad coordinate does not spoil its neighbour.
    ASSERT_TRUE(ViewQuery::setLocs(PointList(vf, P(1, 1, 1, 1, 1)),
                                   Rows(0, 0, 0, c.value, 0, 0, 0, 5, 0, 0, 0, c.value), block));
    EXPECT_EQ(Locations(block), std::vector<std::string>{Text(P(c.stored, 5, c.stored))});
  }
}

TEST_F(Cube, LocationBlockGrowsOnlyWhenItMust) {
  const Matrix moved = Rows(10, 0, 0, 1, 0, 20, 0, 2, 0, 0, 30, 3);
  MemoryBlock block;
  ASSERT_TRUE(block.resize(1000, __FILE__, __LINE__));
  unsigned char* const data = block.data;
  // Eight points need 160 bytes, which fit in the 1000 already there, so the memory must stay
  // where it is and only size shrinks.
  ASSERT_TRUE(ViewQuery::setLocs(PointList(vf, P(2, 2, 2, 1, 1)), moved, block));
  EXPECT_EQ(block.data, data);
  EXPECT_EQ(block.size, 160);
  EXPECT_EQ(block.capacity, 1000);

  // 200,000,000 positions need 4,000,000,000 bytes, more than a block holds.
  SmartPtr<RefCountedPelyxQuery> huge = PointList(vf, P(1000, 1000, 200, 1, 1));
  // The query itself can be made, as it does not allocate the positions; it is setLocs that has to
  // refuse. Refusing must leave the pointer, size and capacity as they were.
  ASSERT_TRUE(huge);
  EXPECT_FALSE(ViewQuery::setLocs(huge, moved, block));
  EXPECT_FALSE(ViewQuery::setLocs(SmartPtr<RefCountedPelyxQuery>(), moved, block));
  EXPECT_EQ(block.data, data);
  EXPECT_EQ(block.size, 160);
  EXPECT_EQ(block.capacity, 1000);
}

// ---------------------------------------------------------------- threads

// What one createQuery and, for a point list, setLocs give.
struct Outcome {
  bool made = false;
  std::string query;
  Matrix position;
  std::vector<unsigned char> locs;

  // The matrix is compared bit by bit, so a difference in rounding between threads counts as a
  // mismatch.
  bool operator==(const Outcome& o) const {
    return made == o.made && query == o.query && locs == o.locs &&
           memcmp(position.mat, o.position.mat, sizeof(position.mat)) == 0;
  }
};

struct Request {
  int type;
  Matrix position, view;
  Viewport viewport;
  int deltah;
};

Outcome Build(PelyxFile* vf, const Request& r) {
  Outcome outcome;
  // createQuery works on this copy, so the shared request is only read, and the rewritten position
  // becomes part of the result.
  outcome.position = r.position;
  SmartPtr<RefCountedPelyxQuery> query = ViewQuery::createQuery(
      vf, r.type, outcome.position, r.view, r.viewport, vf->maxh, r.deltah, kBoth);
  // A refused request is a result too: made stays false and the position is the one requested, and
  // both are compared.
  if (!query) return outcome;
  outcome.made = true;
  const PelyxQuery* c = query->c_query();
  outcome.query = std::to_string(c->mode) + " " + std::to_string(c->toh) + " " +
                  Text(c->user_box) + " " + Text(c->nsamples);
  if (c->mode == PELYX_QUERY_LOCBYLOC) {
    MemoryBlock block;
    // A failure here gives an empty outcome with made false, which cannot equal an expected point
    // list.
    if (!ViewQuery::setLocs(query, outcome.position, block)) return Outcome();
    outcome.locs.assign(block.data, block.data + block.size);
  }
  return outcome;
}

TEST_F(Cube, EightThreadsBuildWhatOneThreadBuilds) {
  const Request requests[] = {
      {kBox, Cells(256, 0), View(1), Screen(), 9},
      {kBox, Cells(255, 128), View(0.5), Screen(192, 256), 3},
      {kSlice, kCentreSlice, View(1), Screen(), 0},
      {kSlice, TurnedSlice(), View(0.5), Screen(), 2},
      {kBox, Cells(100, 1000), View(1), Screen(), 0},
  };
  std::vector<Outcome> expected;
  for (const Request& r : requests) expected.push_back(Build(vf, r));
  // Request 3 is the turned slice. Without this check the threads could agree on failures and the
  // point-list path would go untested.
  ASSERT_TRUE(expected[3].made && !expected[3].locs.empty());

  // Each thread counts in its own element, so no lock is needed, and the vector is read after the
  // joins.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; round++) {
        // Starting at t makes neighbouring threads build different requests at the same time:
        // thread 0 begins with request 0, thread 2 with request 2, and thread 5 wraps round to 0.
        for (size_t i = 0; i < expected.size(); i++) {
          if (!(Build(vf, requests[(i + t) % expected.size()]) ==
                expected[(i + t) % expected.size()]))
            mismatches[t]++;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
