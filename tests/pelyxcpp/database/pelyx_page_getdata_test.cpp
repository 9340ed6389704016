/*
 * Checks a data server's getdata answers against what the same query reads from the block files in
 * this process. The fixture writes datasets to a scratch directory, startServer runs a server
 * process over them, raw HTTP requests go out through Exchange, and LocalRead supplies the
 * expected samples and validity bits. startServer lists the optional datasets only if they exist
 * when it is called, so createBig or createImage has to come first. Several tests also count lines
 * of the server's log once it has stopped.
 */
#include "pelyxcpp/database/pelyx_page_getdata.h"

#include <gtest/gtest.h>
#include <math.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_filtered_image.h"
#include "pelyx_raw_client.h"
#include "pelyx_server_process.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/image/pelyx_image.h"

using PelyxCpp::DiskAccess;
using PelyxCpp::Image;
using PelyxCpp::Matrix;
using PelyxCpp::MemoryBlock;
using PelyxCpp::Point;
using PelyxCpp::RefCountedPelyxQuery;
using PelyxCpp::SmartPtr;

namespace {

// A block holds 2^10 = 1024 samples, so the cube's 2^15 samples fill 32 blocks.
const int kBitsPerBlock = 10;
// Beyond this an allocation ends the sanitized server, so that an oversized one is seen.
const std::vector<std::string> kCappedAllocations = {
    "ASAN_OPTIONS=max_allocation_size_mb=256:allocator_may_return_null=0"};

// An answer split at its empty line.
struct Answer {
  // The header keeps its closing empty line, hence the 4 added. Text without an empty line counts
  // as header alone, so a truncated answer fails the comparison of its body and does not throw.
  std::string header, body;
  explicit Answer(const std::string& text) {
    const size_t end = text.find("\r\n\r\n");
    header = end == std::string::npos ? text : text.substr(0, end + 4);
    body = end == std::string::npos ? "" : text.substr(end + 4);
  }
  // The line break in front of the key keeps it from matching inside another line's value; the
  // status line can therefore never match. For "pelyx-compression", 17 characters, the value
  // starts 21 past the match.
  std::string value(const std::string& key) const {
    const size_t at = header.find("\r\n" + key + ": ");
    if (at == std::string::npos) return "<none>";
    const size_t from = at + key.size() + 4;
    return header.substr(from, header.find("\r\n", from) - from);
  }
};

std::string Bytes(const MemoryBlock& block) {
  return std::string((const char*)block.data, (size_t)block.size);
}

// Samples, then validity bits, of q read from vf's block files by a DiskAccess of this process.
std::string LocalRead(PelyxFile* vf, PelyxField* field, PelyxQuery* q) {
  // grow makes room for the query before data describes the buffers to PelyxRead, and the reader
  // is flushed before they are copied. The result has the order of an uncompressed answer's body.
  PelyxCpp::QueryBlocks blocks;
  EXPECT_TRUE(blocks.grow(field, q));
  SmartPtr<DiskAccess> disk(new DiskAccess(vf, "r", false));
  EXPECT_EQ(PelyxRead(vf, disk->c_access, q, blocks.data(field, 0)), PELYX_QUERY_FINISHED);
  disk->flush();
  return Bytes(blocks.samples) + Bytes(blocks.validity);
}

// Three datasets served by one data server: "cube", 32^3 of the access functions ("u" uint8
// with validity bits, "v" two uint8 components, "f" three float64 components); "big", 128^3 of
// one float32 per sample (8 MB an answer); "image", 64 x 48 at (12, 11) of random bytes stored
// min-filtered ("m") and a field that names the filter but keeps validity bits ("k").
class GetDataPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }

  void SetUp() override {
    cube = CreateCube(dir, "cube.idx", "u 1*uint8 bitfield + v 2*uint8 + f 3*float64", 5,
                      kBitsPerBlock, 4);
    ASSERT_NE(cube, nullptr);
    write(cube);
    ASSERT_EQ(PelyxCreateCacheForLocQuery(cube), 1);
    // Only its header: 2^30 samples of 24 bytes.
    wide = CreateCube(dir, "wide.idx", "f 3*float64", 10, 16, 256);
    ASSERT_NE(wide, nullptr);
  }
  void TearDown() override {
    for (PelyxFile* vf : {cube, wide, big, image})
      if (vf) PelyxDestroy(vf);
  }

  // A failed ASSERT returns from this function only, and the caller carries on. gtest allows
  // ASSERT just in functions that return void, so startServer has to use EXPECT.
  static void write(PelyxFile* vf) {
    SmartPtr<DiskAccess> writer(new DiskAccess(vf, "rw", false));
    ASSERT_EQ(WriteFunctions(vf, writer->c_access), PELYX_QUERY_FINISHED);
    writer->flush();
  }

  void createBig() {
    big = CreateCube(dir, "big.idx", "w 1*float32", 7, 16, 64);
    ASSERT_NE(big, nullptr);
    write(big);
  }

  void createImage() {
    std::mt19937 random(23);
    original.resize(kImageWidth * kImageHeight);
    for (unsigned char& v : original) v = (unsigned char)random();
    image = CreateFilteredImage(dir, "m 2*uint8 filter(min) + k 2*uint8 bitfield filter(min)",
                                original);
    ASSERT_TRUE(image);
  }
  unsigned char originalAt(PelyxPoint p) const { return ImageValue(original, p); }

  std::unique_ptr<ServerProcess> startServer(const std::vector<std::string>& options = {}) {
    std::string datasets = "<d name=\"cube\" url=\"" + dir.file("cube.idx") + "\"/>" +
                           "<d name=\"wide\" url=\"" + dir.file("wide.idx") + "\"/>";
    if (big) datasets += "<d name=\"big\" url=\"" + dir.file("big.idx") + "\"/>";
    if (image) datasets += "<d name=\"image\" url=\"" + dir.file("image.idx") + "\"/>";
    // The two compression settings are what "auto" resolves to, and the first test depends on them
    // being different.
    std::unique_ptr<ServerProcess> server(new ServerProcess(
        "<c port=\"PORT\" nthreads=\"4\" compression-uint8=\"zip\" compression-generic=\"raw\">" +
            datasets + "</c>",
        options, kCappedAllocations));
    EXPECT_TRUE(server->start());
    return server;
  }

  // The data file that holds block of vf.
  std::string blockFile(PelyxFile* vf, PelyxAddress block) {
    char name[1024];
    EXPECT_EQ(PelyxGetFilename(vf, block, name, ""), 1);
    return fs::path(name).is_absolute() ? std::string(name) : dir.file(name);
  }

  ScratchDir dir;
  PelyxFile* cube = nullptr;
  PelyxFile* wide = nullptr;
  PelyxFile* big = nullptr;
  PelyxFile* image = nullptr;
  std::vector<unsigned char> original;  // the image's samples, x fastest
};

// query goes in as it is, so it must be escaped already: a plain blank would end the request's
// target, hence the %20 between numbers.
std::string GetDataRequest(const std::string& dataset, const std::string& query) {
  return "GET /" + dataset + "/getdata?" + query + " HTTP/1.0\r\n\r\n";
}

// maxh=15 is the cube's own, 5 bits for each of three axes. mode=1 asks for a box; mode=2, for
// point lists, goes through GetDataRequest directly.
std::string CubeBox(const std::string& query) {
  return GetDataRequest("cube", "session=1&maxh=15&mode=1&" + query);
}

// Levels 0 to 12 of 15 give a coarser grid than the box itself, so the expected sizes are taken
// from the totsamples of a local query and not from the box's corners.
TEST_F(GetDataPage, AnswersABoxRawOrCompressedAsTheDiskReadsIt) {
  std::unique_ptr<ServerProcess> server = startServer();
  const PelyxBox box = B(P(3, 5, 7), P(20, 30, 9));
  ::Query query(PelyxCreateQuery(cube, 15, 0, 12, box));
  PelyxField* u = PelyxGetFieldByName(cube, "u");
  const std::string expected = LocalRead(cube, u, query.get());
  const int samples = (int)PelyxGetByteSize(8, 1, query->totsamples);
  const int bits = (int)PelyxGetByteSize(1, 1, query->totsamples);
  ASSERT_EQ(expected.size(), (size_t)(samples + bits));

  // The whole text is compared, which fixes the header's lines and their order too. Content-Length
  // counts samples and bits together, pelyx-buffer-size the samples alone.
  const std::string raw = Exchange(
      server->port, CubeBox("field=u&fromh=0&toh=12&box=3%205%207%2020%2030%209&compression=raw"));
  EXPECT_TRUE(raw == "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(samples + bits) +
                         "\r\nContent-Transfer-Encoding: binary\r\n"
                         "Content-Type: application/octet-stream\r\npelyx-bitfield-size: " +
                         std::to_string(bits) + "\r\npelyx-buffer-size: " +
                         std::to_string(samples) + "\r\npelyx-compression: raw\r\n\r\n" +
                         expected);

  // "auto" takes the setting of a one-component uint8 field ("zip") apart from that of any
  // other field ("raw").
  for (const char* codec : {"zip", "auto", ""}) {
    // An empty codec name acts as "auto" here, unlike on the hzdata page, where it means raw.
    SCOPED_TRACE(codec);
    const Answer zip(Exchange(server->port, CubeBox("field=u&fromh=0&toh=12&box=3%205%207%2020%2030%209&compression=" +
                                                    std::string(codec))));
    ASSERT_EQ(zip.value("pelyx-compression"), "zip");
    // Samples and bits are compressed apart and sent one behind the other; pelyx-buffer-size is
    // the packed length of the samples and so the place where the bits begin.
    const int packedSamples = std::stoi(zip.value("pelyx-buffer-size"));
    ASSERT_LT(packedSamples, samples);
    MemoryBlock in, out;
    in.resize(packedSamples, __FILE__, __LINE__);
    memcpy(in.data, zip.body.data(), (size_t)packedSamples);
    out.resize(samples, __FILE__, __LINE__);
    ASSERT_TRUE(Image::uncompress("zip", 8, 1, query->nsamples, &in, &out));
    MemoryBlock inBits, outBits;
    inBits.resize((int)zip.body.size() - packedSamples, __FILE__, __LINE__);
    memcpy(inBits.data, zip.body.data() + packedSamples, (size_t)inBits.size);
    outBits.resize(bits, __FILE__, __LINE__);
    ASSERT_TRUE(Image::uncompress("zip", 1, 1, query->nsamples, &inBits, &outBits));
    EXPECT_TRUE(Bytes(out) + Bytes(outBits) == expected);
  }
  // v is uint8 but has two components, so "auto" picks the generic setting for it.
  const Answer generic(Exchange(server->port, CubeBox("field=v&fromh=0&toh=12&box=3%205%207%2020%2030%209&compression=auto")));
  EXPECT_EQ(generic.value("pelyx-compression"), "raw");
  ::Query vQuery(PelyxCreateQuery(cube, 15, 0, 12, box));
  EXPECT_TRUE(generic.body == LocalRead(cube, PelyxGetFieldByName(cube, "v"), vQuery.get()));
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(GetDataPage, AnswersAPointListAtThePositionsItsMatrixPlaces) {
  std::unique_ptr<ServerProcess> server = startServer();
  // Read from the right: the unit square is scaled to 20 x 20, centred on the origin, turned by 30
  // degrees about z and moved to the cube's middle. The point (0.5, 0.5, 0) becomes (10, 10, 0),
  // then (0, 0, 0), and ends at (16, 16, 16). Half a diagonal is about 14.1, so the corners stay
  // inside 0 to 31.
  const Matrix toWorld = Matrix::translate(Point(16, 16, 16)) *
                         Matrix::rotate(Point(0, 0, 1), M_PI / 6) *
                         Matrix::translate(Point(-10, -10, 0)) * Matrix::scale(Point(20, 20, 1));
  PelyxCpp::String exact;
  // 17 significant digits give back the same double when parsed. The local list is built from this
  // text too, not from toWorld, so both sides place the points by the same numbers.
  for (double v : toWorld.mat) exact += PelyxCpp::String::format(exact.empty() ? "%.17g" : " %.17g", v);
  SmartPtr<RefCountedPelyxQuery> list =
      RefCountedPelyxQuery::createLoc(cube, P(25, 19, 1, 1, 1), 15, 0, 15);
  MemoryBlock locs;
  ASSERT_TRUE(PelyxCpp::Query::setLocs(list, Matrix(exact), locs));
  // The positions belong to locs; the query borrows them for the read and gives the pointer up
  // below, before either is destroyed.
  list->c_query()->locs = (PelyxPoint*)locs.data;
  const std::string expected = LocalRead(cube, PelyxGetFieldByName(cube, "u"), list->c_query());
  list->c_query()->locs = nullptr;

  const std::string escaped = PelyxCpp::URL::addEscapeChars(exact);
  const Answer answer(Exchange(server->port,
                               GetDataRequest("cube", "session=1&maxh=15&mode=2&toh=15&field=u"
                                                      "&compression=raw&nsamples=25%2019%201"
                                                      "&query2world=" + escaped)));
  EXPECT_EQ(answer.value("pelyx-buffer-size"), std::to_string(25 * 19));
  EXPECT_TRUE(answer.body == expected);
  // Waiting first keeps the count after the stop from depending on when the line was written. The
  // request names no fromh, and the line shows 0 for it.
  server->waitForCount("type(LOCBYLOC)", 1);
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(server->count("type(LOCBYLOC) h(15) fromh(0) toh(15) maxh(15) nsamples(25,19,1)"), 1);
}

TEST_F(GetDataPage, AnswersNotFoundForQueriesThatCannotBeMadeAndNothingWithoutASession) {
  std::unique_ptr<ServerProcess> server = startServer();
  const std::string box = "&box=0%200%200%207%207%207";
  const std::string points = "&nsamples=4%204%201&query2world=8%200%200%200%200%208%200%200%200%200%201%200%200%200%200%201";
  // u%00junk decodes to a name with a zero byte in it, which a C string comparison would take for
  // the existing field u. A maxh on either side of the dataset's 15 is refused, 14 as well as 16.
  const std::string refused[] = {
      "session=1&maxh=15&mode=1&toh=5&field=u&box=40%2040%2040%2050%2050%2050",  // outside
      "session=1&maxh=15&mode=1&toh=16&field=u" + box,                           // toh > maxh
      "session=1&maxh=14&mode=1&toh=5&field=u" + box,          // below the dataset's maxh
      "session=1&maxh=14&mode=2&toh=5&field=u" + points,       // another maxh
      "session=1&maxh=16&mode=2&toh=5&field=u" + points,
      "session=1&maxh=15&mode=2&toh=5&field=u&nsamples=4%200%201&query2world=1",  // no sample
      "session=1&maxh=15&mode=1&toh=5&field=none" + box,       // no such field
      "session=1&maxh=15&mode=1&toh=5&field=u%00junk" + box,   // a name ending early
      "session=1&maxh=15&mode=2&toh=5&field=u%00" + points,
  };
  for (const std::string& query : refused)
    EXPECT_EQ(Exchange(server->port, GetDataRequest("cube", query)), kNotFound) << query;
  // Without a session not even a status line comes back, whether the parameter is missing or
  // empty.
  for (const char* query : {"maxh=15&mode=1&toh=5&field=u", "session=&maxh=15&mode=1&field=u"})
    EXPECT_EQ(Exchange(server->port, GetDataRequest("cube", query + box)), "") << query;
  EXPECT_EQ(server->stop(), 0);
  // A query answered to its end logs a line with tot_msec; none here got that far.
  EXPECT_EQ(server->count("tot_msec("), 0);
}

TEST_F(GetDataPage, AnswersTheOriginalSamplesOfAFilteredFieldLosslessly) {
  createImage();
  std::unique_ptr<ServerProcess> server = startServer();
  std::string expected;
  // m has two components: with the filter undone, the first is the original byte and the second 0,
  // which makes 64 * 48 * 2 = 6144 bytes.
  for (int y = 0; y < kImageHeight; y++)
    for (int x = 0; x < kImageWidth; x++) expected += {(char)originalAt(P(12 + x, 11 + y)), 0};
  const int maxh = image->maxh;
  const std::string query = "session=1&maxh=" + std::to_string(maxh) + "&mode=1&fromh=0&toh=" +
                            std::to_string(maxh) + "&field=m&box=12%2011%200%2075%2058%200";
  const Answer raw(Exchange(server->port, GetDataRequest("image", query + "&compression=raw")));
  EXPECT_EQ(raw.value("pelyx-compression"), "raw");
  EXPECT_TRUE(raw.body == expected);
  // The lossy codec asked for is replaced by zip on this filtered field, and the header names the
  // one used. m has no validity bits, so the whole body is packed samples.
  const Answer zip(Exchange(server->port, GetDataRequest("image", query + "&compression=jpg")));
  EXPECT_EQ(zip.value("pelyx-compression"), "zip");
  MemoryBlock in, out;
  in.resize((int)zip.body.size(), __FILE__, __LINE__);
  memcpy(in.data, zip.body.data(), zip.body.size());
  out.resize((int)expected.size(), __FILE__, __LINE__);
  ASSERT_TRUE(Image::uncompress("zip", 8, 2, P(kImageWidth, kImageHeight, 1, 1, 1), &in, &out));
  EXPECT_TRUE(Bytes(out) == expected);
  server->waitForCount("tot_msec(", 2);
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(server->count(" io(0) "), 2);
  EXPECT_EQ(server->count(" mb/sec(0) "), 2);
}

TEST_F(GetDataPage, ANewerRequestOfASessionEndsTheOlderOneWhichLeavesNoLine) {
  // Both waits are set to 600000 ms, ten minutes, so that neither runs out during the test and it
  // is the newer request that ends the older one.
  createBig();
  // The older answer's worker keeps writing it, so that the newer request can stop it.
  std::unique_ptr<ServerProcess> server =
      startServer({"--write-stall-msec", "600000", "--hand-off-msec", "600000"});
  const auto request = [](const std::string& session) {
    return GetDataRequest("big", "session=" + session +
                                     "&maxh=21&mode=1&toh=21&field=w&compression=raw"
                                     "&box=0%200%200%20127%20127%20127");
  };
  const int size = 128 * 128 * 128 * 4;
  int first = ConnectLoopback(server->port);
  ASSERT_TRUE(SendRaw(first, request("7")));
  // The answer's header arrives; the rest waits for this client to read.
  std::string started(4096, '\0');
  // poll has a time limit, so a silent server fails the test and does not hang it. The single recv
  // takes at most 4096 bytes, and its -1 on failure is raised to 0 before it is used as a length.
  struct pollfd wait = {first, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, kRawWaitMsec), 1);
  started.resize((size_t)std::max<ssize_t>(0, recv(first, started.data(), started.size(), 0)));
  ASSERT_NE(started.find("Content-Length: " + std::to_string(size)), std::string::npos);

  ::Query query(PelyxCreateQuery(big, 21, 0, 21, big->box));
  const std::string expected = LocalRead(big, &big->fields[0], query.get());
  const Answer second(Exchange(server->port, request("7")));
  EXPECT_TRUE(second.body == expected);
  bool closed = false;
  // The bytes read earlier go in front, so that the body is measured in full. It has to be shorter
  // than the Content-Length already promised, with the connection closed by the server.
  const std::string rest = started + ReceiveAll(first, &closed);
  close(first);
  EXPECT_TRUE(closed);
  EXPECT_LT(Answer(rest).body.size(), (size_t)size);
  EXPECT_EQ(Answer(Exchange(server->port, request("7"))).body.size(), (size_t)size);

  // Two sessions at once are both answered.
  std::string answers[2];
  std::thread other([&] { answers[1] = Exchange(server->port, request("8")); });
  answers[0] = Exchange(server->port, request("7"));
  other.join();
  for (const std::string& answer : answers) EXPECT_TRUE(Answer(answer).body == expected);
  // Four answers were completed: the second, the third and the two parallel ones. The first, ended
  // early, must not add a fifth line.
  server->waitForCount("tot_msec(", 4);
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(server->count("tot_msec("), 4);
}

TEST_F(GetDataPage, AGappyBoxGivesZerosInItsGapsEveryTime) {
  // Removed before the server starts. The local read meets the same gaps, so both sides have to
  // fill them alike.
  fs::remove(blockFile(cube, 4));
  fs::remove(blockFile(cube, 20));
  std::unique_ptr<ServerProcess> server = startServer();
  const std::string request = CubeBox("field=u&toh=15&compression=raw&box=0%200%200%2031%2031%2031");
  const Answer first(Exchange(server->port, request));
  const Answer second(Exchange(server->port, request));
  ::Query query(PelyxCreateQuery(cube, 15, 0, 15, cube->box));
  EXPECT_TRUE(first.body == LocalRead(cube, PelyxGetFieldByName(cube, "u"), query.get()));
  // The repeat would differ if gaps held whatever an earlier answer left in memory.
  EXPECT_TRUE(first.body == second.body);
  // Whole blocks of 1024 samples and their bits are missing: at least that many zero bytes.
  EXPECT_GE(std::count(first.body.begin(), first.body.end(), '\0'), 2 * 1024);
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(GetDataPage, HostileRequestsAreRefusedBeforeTheyAllocate) {
  createImage();
  std::unique_ptr<ServerProcess> server = startServer();
  const std::string box = "&box=0%200%200%207%207%207";
  const std::string q2w = "&query2world=8%200%200%200%200%208%200%200%200%200%201%200%200%200%200%201";
  // 1e30 is finite but beyond an int. 1024 * 1024 * 120 points of 24 bytes are 3019898880 bytes,
  // more than a signed 32-bit size holds. The codec name is echoed in the answer's header, where a
  // line break in it would start a header line of its own.
  const std::string refused[] = {
      "maxh=64&mode=1&toh=5&field=u" + box,
      "maxh=1000&mode=1&toh=5&field=u" + box,
      "maxh=-1&mode=1&toh=5&field=u" + box,
      "maxh=15&mode=1&toh=5&field=u&box=nan%200%200%207%207%207",
      "maxh=15&mode=1&toh=5&field=u&box=0%200%200%20inf%207%207",
      "maxh=15&mode=1&toh=5&field=u&box=0%200%200%201e30%207%207",
      "maxh=15&mode=2&toh=15&field=u&nsamples=65536%2065536%2065536" + q2w,
      "maxh=15&mode=2&toh=15&field=f&nsamples=1024%201024%20120" + q2w,  // 2^31 bytes of samples
      "maxh=15&mode=2&toh=15&field=u&nsamples=nan%201%201" + q2w,
      "maxh=15&mode=2&toh=15&field=u&nsamples=4%204%201&query2world=nan%200%200%200%200%208",
      "maxh=15&mode=1&toh=5&field=u&box=1%202",
      "maxh=15&mode=1&fromh=3&toh=5&field=u" + box,
      "maxh=15&mode=1&toh=5&field=u&compression=zip%0D%0Ax-added%3A%201" + box,
      "maxh=15&mode=1&toh=5&field=u&compression=abcdefghijabcdefghijabcdefghijabcdefghij" + box,
  };
  // Session numbers count up within one server process, so the next number after each refusal
  // shows that the same process still runs; a restarted one would begin at 1.
  int sessions = 0;
  for (const std::string& query : refused) {
    SCOPED_TRACE(query);
    EXPECT_EQ(Exchange(server->port, GetDataRequest("cube", "session=1&" + query)), kNotFound);
    EXPECT_EQ(Exchange(server->port, kSessionRequest), SessionAnswer(++sessions));
  }
  EXPECT_EQ(Exchange(server->port, GetDataRequest("wide", "session=1&maxh=30&mode=1&toh=30&field=f"
                                                          "&box=0%200%200%201023%201023%201023")),
            kNotFound);
  // Answered in spite of their oddities: a validity-bit field that names a filter gets a plain
  // read; a debugid's control bytes are logged as "?".
  const int maxh = image->maxh;
  const Answer bits(Exchange(server->port, GetDataRequest("image", "session=1&maxh=" + std::to_string(maxh) +
                                                                       "&mode=1&toh=" + std::to_string(maxh) +
                                                                       "&field=k&compression=raw&box=12%2011%200%2075%2058%200")));
  EXPECT_EQ(bits.value("pelyx-buffer-size"), std::to_string(kImageWidth * kImageHeight * 2));
  // %0D%0A decodes to a line break, which would split the log line if it were written unchanged.
  const Answer odd(Exchange(server->port, CubeBox("field=u&toh=3&debugid=a%0D%0Ab" + box)));
  EXPECT_EQ(odd.value("pelyx-compression"), "zip");
  EXPECT_EQ(Exchange(server->port, kSessionRequest), SessionAnswer(++sessions));
  server->waitForCount("tot_msec(", 2);
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(server->count("debugid(a??b)"), 1);
  EXPECT_EQ(server->count("APPL ERROR"), 0);
  EXPECT_EQ(server->count("ERROR"), 0);
}

// What one request would make the server allocate (samples, validity bits, the positions and
// sort keys of a point list, the codec's room) is checked against the server's bound before
// anything is allocated: past it the answer is 404.
TEST_F(GetDataPage, RequestsThatWouldAllocateMoreThanTheBoundGetNotFound) {
  const std::string q2w =
      "&query2world=8%200%200%200%200%208%200%200%200%200%201%200%200%200%200%201";
  {
    // 10^8 positions: gigabytes of positions and sort keys, beyond the default 256 MiB.
    std::unique_ptr<ServerProcess> server = startServer();
    // At 32 bytes a point for position and key, the rate behind the 13250 below, this would take
    // 3.2 GB. The peak under 512 MiB shows that the refusal came before the allocation.
    EXPECT_EQ(Exchange(server->port,
                       GetDataRequest("cube", "session=1&maxh=15&mode=2&toh=15&field=u"
                                              "&compression=raw&nsamples=10000%2010000%201" +
                                                  q2w)),
              kNotFound);
    EXPECT_LT(server->peakRssBytes(), (int64_t)512 << 20);
    EXPECT_EQ(server->stop(), 0);
  }
  // The bound lies between the needs of each pair below. The raw box takes 16384 samples + 2048
  // bytes of bits = 18432. 400 points take 400 + 50 + 400 * 32 = 13250, and 1600 points 1600 + 200
  // + 1600 * 32 = 53000.
  std::unique_ptr<ServerProcess> server = startServer({"--max-request-bytes", "20000"});
  const struct {
    std::string query;
    bool answered;
  } rows[] = {
      // 32 x 32 x 16 samples of u: 18432 bytes raw, 36891 with the codec's room
      {"mode=1&toh=15&field=u&compression=raw&box=0%200%200%2031%2031%2015", true},
      {"mode=1&toh=15&field=u&compression=zip&box=0%200%200%2031%2031%2015", false},
      // 20 x 20 points: 13250 bytes with their positions and keys; 40 x 40: 53000
      {"mode=2&toh=15&field=u&compression=raw&nsamples=20%2020%201" + q2w, true},
      {"mode=2&toh=15&field=u&compression=raw&nsamples=40%2040%201" + q2w, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    const std::string answer =
        Exchange(server->port, GetDataRequest("cube", "session=1&maxh=15&" + row.query));
    if (row.answered)
      EXPECT_EQ(answer.compare(0, 15, "HTTP/1.0 200 OK"), 0);
    else
      EXPECT_EQ(answer, kNotFound);
  }
  EXPECT_EQ(server->stop(), 0);
}

}  // namespace
