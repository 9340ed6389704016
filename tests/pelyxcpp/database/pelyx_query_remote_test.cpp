// Remote queries against the data server's runner, with a local Query over a DiskAccess beside
// them.
#include <gtest/gtest.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_filtered_image.h"
#include "pelyx_query_results.h"
#include "pelyx_raw_client.h"
#include "pelyx_server_process.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/database/pelyx_volume.h"
#include "pelyx_text_support.h"

using PelyxCpp::Access;
using PelyxCpp::DiskAccess;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::QueryData;
using PelyxCpp::QueryStatus;
using PelyxCpp::SmartPtr;
using PelyxCpp::URL;
using PelyxCpp::Volume;

namespace {

// Samples, then bits, of a box query of vf read from its block files by a DiskAccess.
std::pair<std::string, std::string> LocalRead(PelyxFile* vf, PelyxField* field, PelyxQuery* q) {
  PelyxCpp::QueryBlocks blocks;
  EXPECT_TRUE(blocks.grow(field, q));
  SmartPtr<DiskAccess> disk(new DiskAccess(vf, "r", false));
  EXPECT_EQ(PelyxRead(vf, disk->c_access, q, blocks.data(field, 0)), PELYX_QUERY_FINISHED);
  disk->flush();
  // Copies the bytes out, since blocks ends with this function.
  return {std::string((const char*)blocks.samples.data, (size_t)blocks.samples.size),
          std::string((const char*)blocks.validity.data, (size_t)blocks.validity.size)};
}

// The integer box a box query's published position covers (its layouts of whole sample cells).
PelyxBox BoxOf(const Matrix& position) {
  PelyxPoint p1 = PelyxCreatePoint(0), p2 = PelyxCreatePoint(0);
  for (int a = 0; a < 3; a++) {
    double extent = 0;
    // The position maps the unit cube, so a row's first three entries add up to the extent along
    // that axis when one of them is nonzero. A row of 32 0 0 0 gives p1 = 0 and, as the upper
    // corner is inclusive, p2 = 0 + 32 - 1 = 31.
    for (int c = 0; c < 3; c++) extent += position.mat[4 * a + c];
    p1[a] = (int)position.mat[4 * a + 3];
    p2[a] = p1[a] + (int)extent - 1;
  }
  return PelyxCreateBox(p1, p2);
}

// The unit square at the centre of the cube's z range, turned by 30 degrees about the cube's
// centre and halved, so every position lies inside the cube of side 32.
Matrix TurnedSlice(const Matrix& slicer) {
  const Point centre(15.5, 15.5, 15.5);
  // Applied from right to left: slicer, centre to the origin, halving in x and y, the turn, and
  // back. A square of side 32 becomes 16 wide, its corners 8 * sqrt(2) = 11.3 from the centre,
  // less than the 15.5 to the cube's faces.
  return Matrix::translate(centre) * Matrix::rotate(Point(0, 0, 1), M_PI / 6) *
         Matrix::scale(Point(0.5, 0.5, 1)) * Matrix::translate(Point(0, 0, 0) - centre) * slicer;
}

// A 32^3 dataset of the access functions ("u" uint8 with validity bits, "f" float32) and a
// 64 x 48 image of random bytes stored min-filtered ("m"), each in a volume of this process,
// and the data server of both.
class RemoteQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }

  void SetUp() override {
    PelyxFile* cube = CreateCube(dir, "cube.idx", "u 1*uint8 bitfield + f 1*float32", 5, 10, 4);
    ASSERT_NE(cube, nullptr);
    SmartPtr<DiskAccess> writer(new DiskAccess(cube, "rw", false));
    ASSERT_EQ(WriteFunctions(cube, writer->c_access), PELYX_QUERY_FINISHED);
    // The server process reads these files, so the blocks must be written out before it starts.
    writer->flush();
    cubeVolume.setVf(cube);
    createImage();
    server.reset(new ServerProcess("<c port=\"PORT\" nthreads=\"4\"><d name=\"cube\" url=\"" +
                                   dir.file("cube.idx") + "\"/><d name=\"image\" url=\"" +
                                   dir.file("image.idx") + "\"/></c>"));
    ASSERT_TRUE(server->start());
    // Both volumes keep their open file beside the server's address, so the same volume serves the
    // local and the remote queries of a test.
    cubeVolume.url = URL("http://127.0.0.1:" + std::to_string(server->port) + "/cube");
    imageVolume.url = URL("http://127.0.0.1:" + std::to_string(server->port) + "/image");
  }

  void createImage() {
    std::mt19937 random(23);
    std::vector<unsigned char> values(kImageWidth * kImageHeight);
    for (unsigned char& v : values) v = (unsigned char)random();
    PelyxFile* image = CreateFilteredImage(dir, "m 2*uint8 filter(min)", values);
    ASSERT_TRUE(image);
    imageVolume.setVf(image);
  }

  // A query of volume, remote without access, whose view shows the whole region at one sample
  // per pixel or less, so the view's finest level is the file's maxh.
  SmartPtr<PelyxCpp::Query> newQuery(Volume& volume, Access* access, const std::string& codec,
                                     const char* field, int deltah) {
    // A null access makes the query ask the volume's url; otherwise it reads through the given
    // access.
    SmartPtr<PelyxCpp::Query> query(new PelyxCpp::Query(&volume, access));
    // Set for all three kinds, so the codec applies whichever type the field has.
    query->compression_uint8 = query->compression_float32 = query->compression_generic = codec;
    query->params.view = Matrix::scale(Point(4, 4, 1.0 / 64));
    query->params.viewport = {0, 0, 1024, 1024};
    query->setBox(1.0);
    query->params.field = field;
    query->params.deltah = deltah;
    return query;
  }

  // Members are destroyed in reverse order: the server goes first, then the volumes, then the
  // directory that holds their files.
  ScratchDir dir;
  Volume cubeVolume, imageVolume;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(RemoteQueries, ABoxRefinesOneLevelPerStepAsTheDiskReadsIt) {
  PelyxFile* vf = cubeVolume.vf;
  SmartPtr<DiskAccess> disk(new DiskAccess(vf, "r", false));
  int requests = 0;
  for (const char* codec : {"raw", "zip", "auto"}) {
    SCOPED_TRACE(codec);
    for (const char* name : {"u", "f"}) {
      SCOPED_TRACE(name);
      PelyxField* field = PelyxGetFieldByName(vf, name);
      SmartPtr<PelyxCpp::Query> local = newQuery(cubeVolume, disk.get(), codec, name, 9);
      Result last;
      local->getData();
      // The local query advances several levels per step: four steps take it from deltah 9 to 0,
      // where the remote one needs ten.
      for (int step = 0; step < 4; step++) {
        last = Settle(*local);
        local->getMore();
      }
      Settle(*local);
      SmartPtr<PelyxCpp::Query> remote = newQuery(cubeVolume, nullptr, codec, name, 9);
      ASSERT_FALSE(remote->session.empty());
      testing::internal::CaptureStdout();
      remote->getData();
      Result r;
      for (int deltah = 9; deltah >= 0; deltah--) {
        r = Settle(*remote);
        ASSERT_EQ(r.number, 1);
        ASSERT_EQ(r.deltah, deltah);
        // Still 0 at deltah 0: the query ends with the getMore that finds no finer level, which
        // the Settle after the loop waits for.
        ASSERT_EQ(remote->done, 0);
        ::Query expected(PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh - deltah, BoxOf(r.position)));
        ASSERT_TRUE(expected.get());
        // The disk read covers levels 0 to maxh - deltah at once, so equality shows that the
        // levels fetched one by one were merged completely.
        const auto [samples, bits] = LocalRead(vf, field, expected.get());
        EXPECT_TRUE(r.samples == samples) << deltah;
        EXPECT_TRUE(r.bits == bits) << deltah;
        remote->getMore();
      }
      Settle(*remote);
      const std::string log = testing::internal::GetCapturedStdout();
      EXPECT_EQ(remote->done, 1);
      EXPECT_EQ(CountOccurrences(log, "query finished"), 1) << log;
      // Ten steps refine nine times, through levels 7 to 15; the first step has nothing to refine.
      EXPECT_EQ(CountOccurrences(log, "  type(FASTLOOP)"), 9) << log;
      EXPECT_TRUE(r.samples == last.samples && r.bits == last.bits);
      requests += 10;
    }
  }
  // The server logs from its own process, so the counts below wait until all 3 codecs x 2 fields x
  // 10 steps = 60 requests are logged.
  server->waitForCount("tot_msec(", requests);
  for (int level = 7; level <= 15; level++) {
    // A refining request asks for a single level, so fromh equals toh; 3 codecs x 2 fields ask for
    // it 6 times.
    const std::string levels = "fromh(" + std::to_string(level) + ") toh(" + std::to_string(level) + ")";
    EXPECT_EQ(server->count(levels), 6) << levels;
  }
  // The first step asks for levels 0 to 15 - 9 = 6 together.
  EXPECT_EQ(server->count("fromh(0) toh(6)"), 6);
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(RemoteQueries, ATurnedSliceIsFetchedWholeAndEqualsTheLocalQueryAtEveryStep) {
  SmartPtr<DiskAccess> disk(new DiskAccess(cubeVolume.vf, "r", false));
  for (const char* codec : {"raw", "zip", "auto"}) {
    SCOPED_TRACE(codec);
    SmartPtr<PelyxCpp::Query> queries[2] = {newQuery(cubeVolume, disk.get(), codec, "u", 6),
                                            newQuery(cubeVolume, nullptr, codec, "u", 6)};
    for (SmartPtr<PelyxCpp::Query>& query : queries) {
      // setSlicer has to come first, because TurnedSlice turns the position it leaves.
      query->setSlicer(2);
      query->params.position = TurnedSlice(query->params.position);
      query->getData();
    }
    // Both queries move 3 levels per step here, 6, 3 and 0, unlike the box, which the remote query
    // refines level by level.
    for (int deltah = 6; deltah >= 0; deltah -= 3) {
      const Result local = Settle(*queries[0]), remote = Settle(*queries[1]);
      EXPECT_EQ(remote.deltah, deltah);
      EXPECT_GT(remote.samples.size(), 0u);
      EXPECT_TRUE(remote == local) << deltah;
      for (SmartPtr<PelyxCpp::Query>& query : queries) query->getMore();
    }
  }
  // 3 codecs x 3 steps; the local queries send the server nothing.
  server->waitForCount("tot_msec(", 9);
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(server->count("type(LOCBYLOC)"), 9);
}

TEST_F(RemoteQueries, AFilteredFieldEndsWhereTheLocalQueryEnds) {
  SmartPtr<DiskAccess> disk(new DiskAccess(imageVolume.vf, "r", false));
  for (const char* codec : {"raw", "zip", "auto"}) {
    SCOPED_TRACE(codec);
    SmartPtr<PelyxCpp::Query> local = newQuery(imageVolume, disk.get(), codec, "m", 6);
    SmartPtr<PelyxCpp::Query> remote = newQuery(imageVolume, nullptr, codec, "m", 6);
    for (PelyxCpp::Query* query : {local.get(), remote.get()}) {
      // Replaces the z scale of 1/64 set by newQuery, before the first step uses the view.
      query->params.view = Matrix::scale(Point(4, 4, 1));
      query->getData();
    }
    Result localLast, remoteLast;
    // The local query is at deltah 0 after four rounds and the remote one takes seven, so the
    // intermediate results do not pair up and the last ones are compared.
    for (int step = 0; step < 4; step++) {
      localLast = Settle(*local);
      local->getMore();
    }
    for (int deltah = 6; deltah >= 0; deltah--) {
      remoteLast = Settle(*remote);
      ASSERT_EQ(remoteLast.deltah, deltah);
      remote->getMore();
    }
    EXPECT_EQ(localLast.deltah, 0);
    // Two bytes per pixel: 64 x 48 x 2 = 6144.
    EXPECT_EQ(remoteLast.samples.size(), (size_t)kImageWidth * kImageHeight * 2);
    EXPECT_TRUE(remoteLast.samples == localLast.samples);
  }
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(RemoteQueries, ReadIdxGivesTheServersHeaderOrTheLocalFile) {
  PelyxFile* remote = PelyxCpp::Query::readIdx(cubeVolume.url);
  ASSERT_NE(remote, nullptr);
  // The two files are separate objects, so they are compared by their printed description, line by
  // line.
  const auto print = [](PelyxFile* vf) {
    testing::internal::CaptureStdout();
    PelyxPrint(vf, "");
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(testing::internal::GetCapturedStdout()))
      lines.push_back(LogLineText(line));
    return lines;
  };
  EXPECT_EQ(print(remote), print(cubeVolume.vf));
  // The caller owns what readIdx returns, so the files are destroyed here and below.
  PelyxDestroy(remote);

  PelyxFile* volume = PelyxCpp::Query::readIdx(URL("file://" + dir.file("cube.idx")));
  PelyxFile* picture = PelyxCpp::Query::readIdx(URL("file://" + dir.file("image.idx")));
  ASSERT_TRUE(volume && picture);
  // The opened cube has a loc_cache at its finest level and the image has none.
  EXPECT_NE(volume->loc_cache[volume->maxh], nullptr);
  EXPECT_EQ(picture->loc_cache[picture->maxh], nullptr);
  PelyxDestroy(volume);
  PelyxDestroy(picture);
  EXPECT_EQ(PelyxCpp::Query::readIdx(URL("file://" + dir.file("none.idx"))), nullptr);
  EXPECT_EQ(server->stop(), 0);
}

}  // namespace
