// Queries: the viewer's handle on one region of one dataset, whose worker thread takes requests
// through a hand-shake and publishes samples that it refines step by step on demand.
#ifndef PELYXCPP_QUERY_H
#define PELYXCPP_QUERY_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "pelyx.h"
#include "pelyxcpp/access/pelyx_access.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"
#include "pelyxcpp/core/pelyx_thread.h"
#include "pelyxcpp/database/pelyx_volume.h"
#include "pelyxcpp/geometry/pelyx_frustum.h"
#include "pelyxcpp/geometry/pelyx_matrix.h"
#include "pelyxcpp/net/pelyx_socket.h"

namespace PelyxCpp {

class Filter;
class Render;

// The hand-shake between a query's owner and its thread: a value of bits under a mutex, so one
// wait takes a set of values. At most one thread waits at a time.
struct QueryStatus {
  enum : int {
    Idle = 1,     // the thread waits; the last published result is complete
    GetData = 2,  // a new request waits (with Query::destroying: the thread is to end)
    GetMore = 4,  // one more refinement step of the current request is asked for
  };

  int32_t value = 0;
  WaitableEvent event;

  QueryStatus() {}
  QueryStatus(const QueryStatus&) = delete;
  QueryStatus& operator=(const QueryStatus&) = delete;

  // Stores value and wakes one waiter. who only labels the caller.
  void setValue(int value, const String& who);
  // Blocks until value & mask is not 0; gives the value.
  int wait(int mask, const String& who);
  // The value, read under the lock.
  operator int();
};

// A request as the owner edits it; copied member by member.
struct QueryParams {
  static constexpr int SliceType = 2;  // a plane through the dataset
  static constexpr int BoxType = 3;    // a block of the dataset

  int32_t type = 0;  // SliceType or BoxType; 0 requests nothing sensible
  String field;      // the field's name
  float time = 0;
  int32_t nprogression = 3;  // resolution steps from the first answer to the finest
  // Levels below the view's finest level at which the first answer stops; negative requests
  // nothing.
  int32_t deltah = -1;
  Matrix position;  // unit cube (box) or unit square at z = 0 (slice) to logic coordinates
  Matrix view;      // logic to window coordinates
  Viewport viewport;
  bool changed = false;  // set by whoever edits the request, cleared when it is sent
};

// The latest published result of one query. Written only by the query thread and only under
// mutex; readers lock mutex and take new samples when the version (number, deltah) changed.
class QueryData : public RefCountedObject {
 public:
  std::mutex mutex;
  int32_t number = 0;  // the thread's request counter, from 1; 0 until something is published
  int32_t deltah = 0;  // the deltah of the step that produced the samples
  int32_t dtype = 0;
  int32_t ndtype = 0;
  double min = 0, max = 0;  // the field's value range
  Matrix position;          // the region of the samples: unit cube or square to logic coordinates
  Point dims;               // samples per axis of buffer (getDims)
  MemoryBlock buffer;       // samples, x fastest: PelyxGetByteSize(dtype, ndtype, samples) bytes
  MemoryBlock bitfield;     // one validity bit per sample; empty without validity bits

  // Stores the result's description and trades blocks with the caller under mutex: buffer with
  // samples and bitfield with validity, copying and allocating nothing. The caller gets back the
  // blocks published before and reuses them.
  void publish(int number, int deltah, const PelyxField* field, const Matrix& position,
               const Point& dims, MemoryBlock& samples, MemoryBlock& validity);

  // The dims of a result of a query of type with the given samples per axis: a box gives
  // (nx, ny, nz); a slice its two axes with samples, (ny, nz) when nx < 2, (nx, nz) when ny < 2,
  // else (nx, ny), and z 1.
  static Point getDims(int type, PelyxPoint nsamples);
};

// A shared handle on one dataset-library query, which it destroys.
class RefCountedPelyxQuery : public RefCountedObject {
 public:
  PelyxFile* vf;       // not owned
  PelyxQuery* query;   // owned

  RefCountedPelyxQuery(PelyxFile* vf, PelyxQuery* query) : vf(vf), query(query) {}
  ~RefCountedPelyxQuery() override;
  RefCountedPelyxQuery(const RefCountedPelyxQuery&) = delete;
  RefCountedPelyxQuery& operator=(const RefCountedPelyxQuery&) = delete;

  // A box query (PELYX_QUERY_FASTLOOP) of levels fromh to toh; null when the library refuses it.
  static SmartPtr<RefCountedPelyxQuery> create(PelyxFile* vf, PelyxBox box, int maxh, int fromh,
                                               int toh);
  // A point-list query (PELYX_QUERY_LOCBYLOC) of nsamples positions; null when refused.
  static SmartPtr<RefCountedPelyxQuery> createLoc(PelyxFile* vf, PelyxPoint nsamples, int maxh,
                                                  int fromh, int toh);

  PelyxQuery* c_query() const { return query; }
};

// The steps that one way of reading plugs into the query thread's loop (Query::serveRequests).
// They run on the query thread only.
class QueryRunner {
 public:
  virtual ~QueryRunner() {}
  // Begins request number, taken from the query's run_params; false fails it.
  virtual bool beginRequest(int number) = 0;
  // Reads the step at deltah (not negative) and publishes it; false when it ends unpublished,
  // failed or stopped.
  virtual bool runStep(int deltah) = 0;
  // The deltah of the refinement that follows a published step at deltah (above 0).
  virtual int nextDeltah(int deltah) = 0;
  // Releases what the request held, after it ended or a new request replaced it.
  virtual void endRequest() = 0;
};

// Owned by one owner thread, which alone calls stop, getData, getMore and the destructor and
// edits params, render and the codec names. The owner waits only for Idle and only after stop.
class Query : public RefCountedObject, public Thread {
 public:
  SmartPtr<Access> access;  // the chain the thread reads through; null for a remote query
  // The render of this query's results: kept alive, never called, released before access.
  SmartPtr<Render> render;
  // Codecs a remote query asks the server for, by the field's type; set before the first
  // getData.
  String compression_uint8, compression_float32, compression_generic;
  QueryStatus status;
  QueryParams params;           // the request as the owner edits it
  SmartPtr<QueryData> data;     // made by the constructor, never replaced
  Volume* volume;               // not owned: the volume and its file outlive the query
  // 1 when nothing more will come for the current request, 0 while its last result can be
  // refined. Cleared by getData and getMore, set by the thread before Idle.
  std::atomic<int32_t> done;
  std::atomic<bool> stop_requested;  // what stopfn answers
  std::atomic<bool> destroying;      // set only by the destructor
  QueryParams run_params;      // the thread's copy of params, taken by getData
  SmartPtr<Socket> socket;     // a remote query's connection, made when there is no access
  String session;              // the session a data server gave a remote query

  // Requires a volume with an open file (internal check "vol && vol->vf"). Idle, done 0, the
  // dataset's first field; starts the thread.
  Query(Volume* vol, SmartPtr<Access> access);
  // Stops the step in progress and ends the thread; data lives on in those that hold it.
  ~Query() override;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // The thread body: serveRequests with the steps of this query's runner.
  void run() override;
  // The thread body of a query with an access (pelyx_query_local.cpp): each step reads the
  // view's query through the access, or refines the published result by reading only the
  // levels that the step adds; a filtered field is read and restored level by level. Returns
  // when the query is to exit.
  virtual void runWithAccess();

  // Makes the step in progress end early: sets stop_requested, then stops the access (or
  // closes the socket). Does not wait.
  void stop();
  // Stops, waits for Idle, clears done and stop_requested, hands params to the thread as a new
  // request.
  void getData();
  // Stops, waits for Idle, clears done and stop_requested, asks for one more refinement step.
  void getMore();

  // The abort callback of every library query a query thread reads; arg is the Query. 1 when
  // its stop_requested is set.
  static int stopfn(void* arg);

  // View-dependent construction (pelyx_query_view.cpp). The unit domain is the unit cube of a
  // box (BoxType) or the unit square at z = 0 of a slice (SliceType); a position maps it to
  // logic coordinates, a view those to window coordinates. The static members keep no state.
  //
  // Stops the running query and places a box of fraction times the world box's extent,
  // centred in it (BoxType, changed).
  void setBox(double fraction);
  // Stops the running query and places a slice through the world box's centre perpendicular
  // to axis 0, 1 or 2 (a flat extent counts as 1); another axis keeps the position. SliceType,
  // changed.
  void setSlicer(int axis);
  // Writes into out the transform of the unit domain onto the bounding box of its part that map
  // carries into box (inside within 0.0001; a NaN is outside). False, out untouched, when no
  // part does or type is neither kind.
  static bool shrinkDomain(int type, Matrix& out, const Matrix& map, Box box);
  // The finest level worth reading for the longest edge of the domain on screen: the coarsest
  // level with one sample per pixel on each axis, at most maxh; -1 when an axis has more
  // samples per pixel than its levels can remove.
  static int getEndH(PelyxFile* vf, int type, const Matrix& position, const Matrix& view);
  // The grid of a point-list query at level: per unit axis as many samples as pixels on screen,
  // at most as many as the dataset has at level along that edge; axes 3 and 4 hold 1.
  static PelyxPoint getNumSamples(PelyxFile* vf, int type, const Matrix& position,
                                  const Matrix& view, int level);
  // The query of levels 0 to max(0, getEndH - deltah) for position clipped to the dataset and
  // the viewport: a box query when flags hold PELYX_QUERY_FASTLOOP and the clipped position is
  // axis-aligned (position then covers its whole sample cells), else a point list when they
  // hold PELYX_QUERY_LOCBYLOC. Null, position unchanged, when nothing is visible; null with the
  // clipped position stored when the library refuses the query or flags allow neither.
  static SmartPtr<RefCountedPelyxQuery> createQuery(PelyxFile* vf, int type, Matrix& position,
                                                    const Matrix& view, const Viewport& viewport,
                                                    int maxh, int deltah, int flags);
  // Fills out with the query's point-list positions, x fastest, on the grid spanning position's
  // image of the unit domain corner to corner; a coordinate that is not finite or does not fit
  // an int becomes INT_MIN, outside every dataset. False for a null query and when out cannot
  // hold them (above INT_MAX bytes, or a refused growth), out then unchanged.
  static bool setLocs(SmartPtr<RefCountedPelyxQuery> query, const Matrix& position,
                      MemoryBlock& out);

  // The filter that field's options name ("filter(" + name + ")"); null without a usable one.
  static SmartPtr<Filter> createFilter(PelyxFile* vf, PelyxField* field);

  // The thread's loop, common to every runner: waits for requests and serves each with
  // runner's steps, first at run_params.deltah, then one refinement per GetMore, until the
  // query is destroyed or the thread asked to exit. A stop or a negative deltah seen before a
  // step ends the request with done as getData left it; a failed step ends it with done 1.
  void serveRequests(QueryRunner& runner);

 private:
  // Serves request number until it ends, then waits; gives the value that ended the wait.
  int serveRequest(QueryRunner& runner, int number);
  bool exiting() const { return destroying || exitRequested; }
};

}  // namespace PelyxCpp

#endif
