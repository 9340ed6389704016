/*
 * Checks the query object and the data it shares with other threads, from the request record to
 * the published result. One case covers ownership: what a query holds, the order in which it lets
 * go, and the result that stays alive through a second handle. The hand-shake cases drive getData,
 * getMore and stop from the owner's side and wait for Idle before they look at done. A stop must
 * also reach a library read that is blocked inside an access. In the last case one thread
 * publishes versions while another copies them under the data's mutex, and the copies are then
 * compared with fresh reads.
 */
#include "pelyxcpp/database/pelyx_query.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyxcpp/render/pelyx_render.h"

using PelyxCpp::Access;
using PelyxCpp::MemoryBlock;
using PelyxCpp::Point;
using PelyxCpp::QueryData;
using PelyxCpp::QueryParams;
using PelyxCpp::QueryStatus;
using PelyxCpp::RefCountedPelyxQuery;
using PelyxCpp::Render;
using PelyxCpp::SmartPtr;
using PelyxCpp::Volume;

namespace {

// A volume over a 16 x 16 dataset of one uint8 field.
class SmallVolume : public Volume {
 public:
  // The pattern has eight entries, four for each axis, so an axis has 2^4 = 16 samples and the
  // whole set 256, the count the full box query below must report.
  SmallVolume() { setVf(OpenHeaderText("0 15 0 15 0 0 0 0 0 0", "f 1*uint8", "P01010101", 4)); }
};

bool PointsEqual(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// ---------------------------------------------------------------- slice dims

TEST(QueryDataDims, ASliceKeepsItsTwoAxesWithSamplesAndABoxAllThree) {
  struct Case {
    int type;
    PelyxPoint nsamples;
    Point dims;
  };
  // A slice loses its one-sample axis and the other two move up in order: (1, 128, 64) becomes
  // (128, 64, 1). In a 2D set (1, 128, 1) becomes (128, 1, 1). A box keeps the same counts in
  // place, because there a single sample is still a position along that axis.
  const Case cases[] = {
      {QueryParams::SliceType, P(1, 128, 64, 1, 1), Point(128, 64, 1)},   // across x
      {QueryParams::SliceType, P(256, 1, 64, 1, 1), Point(256, 64, 1)},   // across y
      {QueryParams::SliceType, P(256, 128, 1, 1, 1), Point(256, 128, 1)}, // across z
      {QueryParams::SliceType, P(1, 128, 1, 1, 1), Point(128, 1, 1)},     // across x of a 2D set
      {QueryParams::SliceType, P(1, 1, 1, 1, 1), Point(1, 1, 1)},
      {QueryParams::BoxType, P(256, 128, 64, 1, 1), Point(256, 128, 64)},
      {QueryParams::BoxType, P(1, 128, 1, 1, 1), Point(1, 128, 1)},
  };
  for (const Case& c : cases) {
    const Point dims = QueryData::getDims(c.type, c.nsamples);
    EXPECT_TRUE(PointsEqual(dims, c.dims))
        << "type " << c.type << " nsamples " << c.nsamples[0] << " " << c.nsamples[1] << " "
        << c.nsamples[2] << ": " << dims.toString();
    // The dims never claim more samples than the query has.
    EXPECT_EQ(dims.x * dims.y * dims.z, (double)c.nsamples[0] * c.nsamples[1] * c.nsamples[2]);
  }
}

// ---------------------------------------------------------------- shared library query

// Leak checking finds a library query that its handle does not destroy.
TEST(RefCountedPelyxQuery, SharesTheQueriesTheLibraryMakesAndNothingForRefusedOnes) {
  SmallVolume volume;
  PelyxFile* file = volume.vf;
  SmartPtr<RefCountedPelyxQuery> box =
      RefCountedPelyxQuery::create(file, file->box, file->maxh, 0, file->maxh);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->c_query()->mode, PELYX_QUERY_FASTLOOP);
  EXPECT_EQ(box->c_query()->totsamples, 256);
  EXPECT_EQ(box->vf, file);

  // A point-list query takes a grid instead of a box: 4 x 4 x 1 gives the 16 samples expected
  // below. No positions are needed to create it.
  SmartPtr<RefCountedPelyxQuery> list =
      RefCountedPelyxQuery::createLoc(file, P(4, 4, 1, 1, 1), file->maxh, 0, file->maxh);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->c_query()->mode, PELYX_QUERY_LOCBYLOC);
  EXPECT_EQ(list->c_query()->totsamples, 16);

  // An invalid box, and below it a grid with no samples along its first axis, must give an empty
  // handle, so callers have to test the handle before they use c_query().
  EXPECT_FALSE(RefCountedPelyxQuery::create(file, PelyxCreateInvalidBox(), file->maxh, 0,
                                            file->maxh));
  EXPECT_FALSE(RefCountedPelyxQuery::createLoc(file, P(0, 4, 1, 1, 1), file->maxh, 0,
                                               file->maxh));
}

// ---------------------------------------------------------------- request record

TEST(QueryParams, StartsRequestingNothingAndCopiesEveryMember) {
  const QueryParams initial;
  EXPECT_EQ(initial.type, 0);
  EXPECT_TRUE(initial.field.empty());
  EXPECT_EQ(initial.time, 0);
  EXPECT_EQ(initial.nprogression, 3);
  EXPECT_EQ(initial.deltah, -1);
  EXPECT_TRUE(initial.position.isOrthogonal() && initial.position.mat[0] == 1);
  EXPECT_EQ(initial.viewport.width, 0);
  EXPECT_FALSE(initial.changed);

  // The members set here differ from the defaults checked above, such as 4 against 3 for
  // nprogression and 9 against -1 for deltah, so a member that the assignment skipped would show
  // up as its default.
  QueryParams edited;
  edited.type = QueryParams::BoxType;
  edited.field = "f";
  edited.time = 2.5f;
  edited.nprogression = 4;
  edited.deltah = 9;
  edited.position = PelyxCpp::Matrix::scale(Point(2, 3, 4));
  edited.view = PelyxCpp::Matrix::translate(Point(1, 2, 3));
  edited.viewport = {1, 2, 640, 480};
  edited.changed = true;
  QueryParams copy;
  copy = edited;
  EXPECT_EQ(copy.type, edited.type);
  EXPECT_EQ(copy.field, edited.field);
  EXPECT_EQ(copy.time, edited.time);
  EXPECT_EQ(copy.nprogression, edited.nprogression);
  EXPECT_EQ(copy.deltah, edited.deltah);
  // memcmp asks for the same bits in the matrix, which is stricter than comparing values: 0 and -0
  // would differ.
  EXPECT_EQ(memcmp(copy.position.mat, edited.position.mat, sizeof(copy.position.mat)), 0);
  EXPECT_EQ(memcmp(copy.view.mat, edited.view.mat, sizeof(copy.view.mat)), 0);
  EXPECT_EQ(copy.viewport.height, 480);
  EXPECT_TRUE(copy.changed);
}

// ---------------------------------------------------------------- ownership

// A render and an access that note their destruction.
class NotedRender : public Render {
 public:
  NotedRender(PelyxCpp::GL& gl, std::vector<std::string>* log) : Render(gl), log(log) {}
  ~NotedRender() override { log->push_back("render"); }
  // Borrowed, not owned. The test declares the vector before the query, so it is still alive when
  // the destructor appends to it.
  std::vector<std::string>* log;
};
class NotedAccess : public RecordingAccess {
 public:
  explicit NotedAccess(std::vector<std::string>* log) : RecordingAccess(4), log(log) {}
  ~NotedAccess() override { log->push_back("access"); }
  std::vector<std::string>* log;
};

// The log turns the order of destruction into data that can be compared after the inner block
// ends.
TEST(Query, ReleasesItsRenderBeforeItsAccessAndItsResultOutlivesIt) {
  SmallVolume volume;
  PelyxCpp::GL gl;
  std::vector<std::string> log;
  // A second handle to the query's data, declared outside the block so that it is the last owner
  // once the query has gone.
  SmartPtr<QueryData> kept;
  {
    SmartPtr<PelyxCpp::Query> query = new PelyxCpp::Query(&volume, new NotedAccess(&log));
    query->render = new NotedRender(gl, &log);
    kept = query->data;
    // A fresh QueryParams has an empty field name, so the constructor must have taken "f" from the
    // volume.
    EXPECT_EQ(query->params.field, "f");
    EXPECT_FALSE(query->socket);
    EXPECT_TRUE(query->session.empty());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"render", "access"}));
  // The lock is declared after kept and so is released first; the other way round the mutex could
  // be destroyed while still locked.
  std::lock_guard<std::mutex> lock(kept->mutex);
  EXPECT_EQ(kept->number, 0);
  EXPECT_EQ(kept->buffer.getSize(), 0);
}

// ---------------------------------------------------------------- hand-shake

void ExpectIdle(PelyxCpp::Query& query, int done) {
  // The wait has to come first: until the status is Idle the request may still be under way and
  // done may still change.
  EXPECT_EQ(query.status.wait(QueryStatus::Idle, "Test"), QueryStatus::Idle);
  EXPECT_EQ(query.done, done);
  // number belongs to the data that is shared between threads, so it is read under the mutex. Zero
  // means that nothing has been published.
  std::lock_guard<std::mutex> lock(query.data->mutex);
  EXPECT_EQ(query.data->number, 0);
}

// One walk through the hand-shake of a query with the initial request (deltah -1), which ends
// before a step; the query is destroyed idle or right after a getData.
void HandShakeRound(Volume* volume, bool destroyAfterGetData) {
  // The raw pointer is kept to read the stops counter, which the Access handle does not offer.
  // held is destroyed after owner, so the access outlives the query.
  RecordingAccess* access = new RecordingAccess(4);
  SmartPtr<Access> held = access;
  PelyxCpp::Query* query = new PelyxCpp::Query(volume, held);
  SmartPtr<PelyxCpp::Query> owner = query;
  EXPECT_EQ((int)query->status, QueryStatus::Idle);
  ExpectIdle(*query, 0);

  query->getData();
  ExpectIdle(*query, 0);
  // getData leaves done at 0 and getMore sets it to 1, as there is no step to run. The second pass
  // checks that asking again for a finished request changes nothing and still comes back to Idle.
  for (int i = 0; i < 2; i++) {
    query->getMore();
    ExpectIdle(*query, 1);
  }

  // The count is compared with a snapshot, since the calls above may have stopped the access as
  // well.
  const int stops = access->stops;
  query->stop();
  EXPECT_EQ(PelyxCpp::Query::stopfn(query), 1);
  EXPECT_EQ(access->stops, stops + 1);
  // A new request must withdraw the earlier stop, or its reads would be aborted at once. The same
  // is checked for getMore below.
  query->getData();
  EXPECT_EQ(PelyxCpp::Query::stopfn(query), 0);
  ExpectIdle(*query, 0);

  query->stop();
  query->getMore();
  EXPECT_EQ(PelyxCpp::Query::stopfn(query), 0);
  ExpectIdle(*query, 1);

  // The request is left without a wait, so owner destroys the query while it may still be handling
  // it.
  if (destroyAfterGetData) query->getData();
}

TEST(QueryHandShake, RequestsWithoutAStepLeaveTheQueryIdleAndDestroyable) {
  SmallVolume volume;
  constexpr int kOwners = 10, kRoundsPerOwner = 1000;
  std::vector<std::thread> owners;
  // t is captured by value because the loop goes on changing it while the threads start. volume is
  // shared by reference, which holds because the threads are joined before it goes out of scope.
  for (int t = 0; t < kOwners; t++)
    owners.emplace_back([&volume, t] {
      // Adding t puts neighbouring threads out of step: in round 0 the even ones destroy right
      // after a getData and the odd ones when idle. Over 1000 rounds each thread does both 500
      // times.
      for (int round = 0; round < kRoundsPerOwner; round++)
        HandShakeRound(&volume, (round + t) % 2 == 0);
    });
  for (std::thread& owner : owners) owner.join();
}

// ---------------------------------------------------------------- stop during a read

// An access whose reads wait until it is stopped, then fail.
class GatedAccess : public RecordingAccess {
 public:
  GatedAccess() : RecordingAccess(8) {}
  int read(int mode, PelyxData data) override {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // The wait gives up the mutex, which lets stop() take it. The predicate covers a stop that
    // came before the read: stopped is then already true and the read fails without waiting.
    changed.wait(lock, [this] { return stopped; });
    return PELYX_ACCESS_FAILED;
  }
  // The flag is set under the mutex so that the change cannot fall between a reader's test of it
  // and its wait, where the notification would be lost. It is not reset, so later reads fail at
  // once.
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    changed.notify_all();
  }
  void waitForARead() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  // Both are guarded by mutex and share one condition variable, hence notify_all: the two waiters
  // wait for different flags.
  bool entered = false, stopped = false;
};

TEST(QueryStop, EndsALibraryReadThroughTheAbortCallbackAndTheAccess) {
  SmallVolume volume;
  PelyxFile* file = volume.vf;
  GatedAccess* gate = new GatedAccess;
  PelyxCpp::Query query(&volume, gate);
  SmartPtr<RefCountedPelyxQuery> read =
      RefCountedPelyxQuery::create(file, file->box, file->maxh, 0, file->maxh);
  ASSERT_TRUE(read);
  // This connects the library's read to the query: stopfn gets the query back as its argument and
  // reports whether a stop was requested.
  read->c_query()->stopfn = PelyxCpp::Query::stopfn;
  read->c_query()->stopfn_arg = &query;
  QueryBuffers buffers(&file->fields[0], read->c_query());

  int result = 0;
  std::thread reader(
      [&] { result = PelyxRead(file, gate->c_access, read->c_query(), buffers.data()); });
  // Stopping before the read has entered the access would not show that a blocked read can be
  // ended.
  gate->waitForARead();
  query.stop();
  reader.join();
  // The access itself returns PELYX_ACCESS_FAILED, yet the result has to be an abort, so the stop
  // request must reach the library too. result is safe to read only after the join.
  EXPECT_EQ(result, PELYX_QUERY_ABORTED);
  EXPECT_EQ(read->c_query()->status, PELYX_QUERY_ABORTED);
}

// ---------------------------------------------------------------- publication

// The function dataset of side 64 with validity bits, stored in memory.
class FunctionCube {
 public:
  FunctionCube()
      : dataset("0 63 0 63 0 63 0 0 0 0", "f 1*uint32 bitfield", "P012012012012012012", 12),
        store(12) {
    PelyxFile* file = dataset.file();
    ::Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    QueryBuffers buffers(dataset.field(), whole.get());
    ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
      const PelyxPoint p = PelyxUnmap(file, whole.get(), i);
      buffers.set_u32(at, FunctionValue(p));
      // Validity takes one bit per sample, lowest bit first: sample 10 is bit 2 of byte 1, so the
      // mask is 4.
      if (ValidAt(p)) buffers.bits[(size_t)(at / 8)] |= (unsigned char)(1 << (at % 8));
    });
    EXPECT_EQ(PelyxWrite(file, store.access(), whole.get(), buffers.data()), PELYX_QUERY_FINISHED);
  }

  // Reads box at levels 0 to toh into samples and validity, sized for the query and zeroed
  // first; the query's samples per axis.
  PelyxPoint read(PelyxBox box, int toh, MemoryBlock& samples, MemoryBlock& validity) {
    PelyxFile* file = dataset.file();
    PelyxField* field = dataset.field();
    ::Query query(PelyxCreateQuery(file, file->maxh, 0, toh, box));
    EXPECT_NE(query.get(), nullptr);
    const int n = query->totsamples;
    // The size is exact. Levels 0 to 12 of the whole cube are 16^3 = 4096 samples, so 16384 bytes
    // of uint32 and 512 bytes of validity. The checks are EXPECT because ASSERT needs a function
    // that returns void.
    EXPECT_TRUE(samples.resize((int)PelyxGetByteSize(field->dtype, field->ndtype, n), __FILE__,
                               __LINE__));
    EXPECT_TRUE(validity.resize((int)PelyxGetByteSize(1, 1, n), __FILE__, __LINE__));
    // The blocks come back from publish with an older version in them. Zeroing keeps those bytes
    // out of places the read does not store to, so that two reads of one box compare equal.
    memset(samples.data, 0, (size_t)samples.size);
    memset(validity.data, 0, (size_t)validity.size);
    const PelyxData data =
        PelyxCreateData(field, samples.size, samples.data, validity.size, validity.data, 0);
    EXPECT_EQ(PelyxRead(file, store.access(), query.get(), data), PELYX_QUERY_FINISHED);
    return query->nsamples;
  }

  Dataset dataset;
  FakeAccess store;
};

// number tells the requests apart and deltah is how far toh lies below the finest level: with 18
// levels, deltah 6 goes with toh 12 and deltah 0 with toh 18.
struct Publication {
  int number, deltah;
  PelyxBox box;
  int toh;
};

// What a reader copied of one published version.
struct Copy {
  int number, deltah, dtype, ndtype;
  Point dims;
  std::vector<unsigned char> samples, bits;
};

TEST(QueryDataPublish, ReadersCopyEveryVersionWholeWhileTheWriterReadsTheNext) {
  FunctionCube cube;
  PelyxFile* file = cube.dataset.file();
  const PelyxBox inner = B(P(8, 4, 20), P(55, 40, 63));
  const std::vector<Publication> publications = {
      {1, 6, file->box, 12}, {1, 3, file->box, 15}, {1, 0, file->box, 18},
      {2, 3, inner, 15},     {2, 0, inner, 18},
  };
  SmartPtr<QueryData> data = new QueryData;
  std::atomic<bool> written{false};

  std::thread writer([&] {
    // The blocks live across the loop because publish swaps them with the data's own, and the next
    // read reuses what came back.
    MemoryBlock samples, validity;
    for (const Publication& p : publications) {
      const PelyxPoint n = cube.read(p.box, p.toh, samples, validity);
      // The writer is the only one that changes the blocks: it reads their pointers unlocked.
      unsigned char* heldSamples = data->buffer.data;
      unsigned char* heldBits = data->bitfield.data;
      unsigned char* mySamples = samples.data;
      data->publish(p.number, p.deltah, cube.dataset.field(), PelyxCpp::Matrix(),
                    QueryData::getDims(QueryParams::BoxType, n), samples, validity);
      EXPECT_EQ(samples.data, heldSamples);
      EXPECT_EQ(validity.data, heldBits);
      EXPECT_EQ(data->buffer.data, mySamples);
    }
    written = true;
  });

  std::vector<Copy> copies;
  std::thread reader([&] {
    std::pair<int, int> last(0, 0);
    for (bool finished = false; !finished;) {
      // Reading the flag before taking the lock matters. If it is true, the last publication is
      // already in place and this pass sees it; read afterwards, the loop could end without the
      // final version.
      finished = written;
      std::lock_guard<std::mutex> lock(data->mutex);
      // An unchanged version is skipped. continue goes back to the loop's test, so the thread
      // still ends once finished is true.
      if (std::make_pair((int)data->number, (int)data->deltah) == last) continue;
      last = {data->number, data->deltah};
      copies.push_back({data->number, data->deltah, data->dtype, data->ndtype, data->dims,
                        std::vector<unsigned char>(data->buffer.data,
                                                   data->buffer.data + data->buffer.size),
                        std::vector<unsigned char>(data->bitfield.data,
                                                   data->bitfield.data + data->bitfield.size)});
    }
  });
  writer.join();
  reader.join();

  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(copies.back().number, 2);
  EXPECT_EQ(copies.back().deltah, 0);
  for (size_t i = 0; i < copies.size(); i++) {
    const Copy& copy = copies[i];
    SCOPED_TRACE(::testing::Message() << "version " << copy.number << "/" << copy.deltah);
    // The reader may miss versions but must not go back. 2/3 may follow 1/0, as a higher number
    // starts a new series of deltah.
    if (i > 0) {
      const Copy& before = copies[i - 1];
      EXPECT_TRUE(copy.number > before.number ||
                  (copy.number == before.number && copy.deltah < before.deltah));
    }
    const Publication* published = nullptr;
    for (const Publication& p : publications)
      if (p.number == copy.number && p.deltah == copy.deltah) published = &p;
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(copy.dtype, cube.dataset.field()->dtype);
    EXPECT_EQ(copy.ndtype, 1);
    EXPECT_EQ((int64_t)copy.samples.size(),
              PelyxGetByteSize(copy.dtype, copy.ndtype,
                               (int64_t)(copy.dims.x * copy.dims.y * copy.dims.z)));
    // Fresh blocks are filled from the same box and level. A copy that mixed two versions would
    // differ in its size or its bytes.
    MemoryBlock samples, validity;
    cube.read(published->box, published->toh, samples, validity);
    EXPECT_EQ(copy.samples, std::vector<unsigned char>(samples.data, samples.data + samples.size));
    EXPECT_EQ(copy.bits,
              std::vector<unsigned char>(validity.data, validity.data + validity.size));
  }
}

}  // namespace
