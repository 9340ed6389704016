// Queries: the hand-shake, the published result, the shared library query, and the query
// thread's loop.
#include "pelyx_query.h"

#include <utility>

#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

// ---------------------------------------------------------------- hand-shake

void QueryStatus::setValue(int newValue, const String& who) {
  // The new value replaces the old one whole, so a request nobody has picked up yet would be lost;
  // the owner's methods therefore wait for Idle before they post.
  pthread_mutex_lock(&event.mutex);
  value = newValue;
  pthread_cond_signal(&event.condition);
  pthread_mutex_unlock(&event.mutex);
}

// Returns once the value shares a bit with mask. Waiting does not consume the value: a second wait
// with the same mask returns at once until setValue changes it.
int QueryStatus::wait(int mask, const String& who) {
  pthread_mutex_lock(&event.mutex);
  while (!(value & mask)) pthread_cond_wait(&event.condition, &event.mutex);
  const int result = value;
  pthread_mutex_unlock(&event.mutex);
  return result;
}

// A snapshot: the value may have changed by the time the caller looks at it.
QueryStatus::operator int() {
  pthread_mutex_lock(&event.mutex);
  const int result = value;
  pthread_mutex_unlock(&event.mutex);
  return result;
}

// ---------------------------------------------------------------- published result

namespace {

void Swap(MemoryBlock& a, MemoryBlock& b) {
  std::swap(a.size, b.size);
  std::swap(a.capacity, b.capacity);
  std::swap(a.data, b.data);
}

}  // namespace

void QueryData::publish(int newNumber, int newDeltah, const PelyxField* field,
                        const Matrix& newPosition, const Point& newDims, MemoryBlock& samples,
                        MemoryBlock& validity) {
  // Readers that hold the mutex see the numbers and buffers of one result together. The blocks are
  // swapped, not copied, so the caller gets the previous result's memory back in samples and
  // validity.
  std::lock_guard<std::mutex> lock(mutex);
  number = newNumber;
  deltah = newDeltah;
  dtype = field->dtype;
  ndtype = field->ndtype;
  min = field->Min;
  max = field->Max;
  position = newPosition;
  dims = newDims;
  Swap(buffer, samples);
  Swap(bitfield, validity);
}

// For a slice, drops the first axis with fewer than 2 samples and moves the other two to the
// front: 64 x 1 x 32 becomes (64, 32, 1).
Point QueryData::getDims(int type, PelyxPoint nsamples) {
  const int nx = nsamples[0], ny = nsamples[1], nz = nsamples[2];
  if (type != QueryParams::SliceType) return Point(nx, ny, nz);
  if (nx < 2) return Point(ny, nz, 1);
  if (ny < 2) return Point(nx, nz, 1);
  return Point(nx, ny, 1);
}

// ---------------------------------------------------------------- shared library query

RefCountedPelyxQuery::~RefCountedPelyxQuery() {
  if (query) PelyxDestroyQuery(vf, query);
}

namespace {

SmartPtr<RefCountedPelyxQuery> Share(PelyxFile* vf, PelyxQuery* query) {
  // A query the library refused becomes an empty pointer, which callers must test for.
  if (!query) return SmartPtr<RefCountedPelyxQuery>();
  return new RefCountedPelyxQuery(vf, query);
}

}  // namespace

SmartPtr<RefCountedPelyxQuery> RefCountedPelyxQuery::create(PelyxFile* vf, PelyxBox box,
                                                            int maxh, int fromh, int toh) {
  return Share(vf, PelyxCreateQuery(vf, maxh, fromh, toh, box));
}

SmartPtr<RefCountedPelyxQuery> RefCountedPelyxQuery::createLoc(PelyxFile* vf,
                                                               PelyxPoint nsamples, int maxh,
                                                               int fromh, int toh) {
  return Share(vf, PelyxCreateLocQuery(vf, maxh, fromh, toh, nsamples));
}

// ---------------------------------------------------------------- query and its thread

namespace {

const char* const kOwner = "Query";
constexpr int kWork = QueryStatus::GetData | QueryStatus::GetMore;

// The steps of a query that cannot read yet: a request that reaches a step ends unread, as a
// failed one.
class UnreadSteps : public QueryRunner {
 public:
  bool beginRequest(int number) override { return true; }
  bool runStep(int deltah) override { return false; }
  int nextDeltah(int deltah) override { return deltah; }  // unreached: no step publishes
  void endRequest() override {}
};

}  // namespace

Query::Query(Volume* vol, SmartPtr<Access> chain) : Thread("QueryThread") {
  PelyxAssert(vol && vol->vf);
  data = new QueryData;
  stop_requested = false;
  destroying = false;
  volume = vol;
  access = chain;
  // Idle has to stand before the thread starts, since the first getData waits for it.
  status.setValue(QueryStatus::Idle, name);
  done = 0;
  if (!access) socket = new Socket;
  params.field = vol->vf->fields[0].name;
  startThread();
}

Query::~Query() {
  // Set ahead of the wake-up below. Waiting for Idle first keeps the thread's own Idle from
  // overwriting that GetData, which starts no request once exiting() holds: serveRequests then
  // returns and the thread can be joined.
  destroying = true;
  stop();
  status.wait(QueryStatus::Idle, kOwner);
  status.setValue(QueryStatus::GetData, kOwner);
  waitForThreadToExit(-1);
}

void Query::run() {
  if (access) {
    runWithAccess();
    return;
  }
  UnreadSteps steps;
  serveRequests(steps);
}

void Query::stop() {
  stop_requested = true;
  if (access)
    access->stop();
  else if (socket)
    socket->close();
}

void Query::getData() {
  stop();
  status.wait(QueryStatus::Idle, kOwner);
  // Only after Idle is the thread parked, so done, stop_requested and run_params can change here.
  // Clearing the stop earlier could let the running step miss it.
  done = 0;
  stop_requested = false;
  run_params = params;
  status.setValue(QueryStatus::GetData, kOwner);
}

// Leaves run_params alone: a request parked after a published step goes on with its next one.
void Query::getMore() {
  stop();
  status.wait(QueryStatus::Idle, kOwner);
  done = 0;
  stop_requested = false;
  status.setValue(QueryStatus::GetMore, kOwner);
}

int Query::stopfn(void* arg) { return static_cast<Query*>(arg)->stop_requested ? 1 : 0; }

void Query::serveRequests(QueryRunner& runner) {
  int number = 0;
  int wanted = status.wait(kWork, name);
  for (;;) {
    if (wanted & QueryStatus::GetData) {
      if (exiting()) {
        done = 1;
        status.setValue(QueryStatus::Idle, name);
        return;
      }
      // serveRequest has already waited for the next status and returns it, so this branch does
      // not wait again.
      wanted = serveRequest(runner, ++number);
    } else {
      // A refinement asked for while no request is pending: nothing more will come. Whether to
      // exit is settled before Idle: after it the owner may already send the next request.
      done = 1;
      const bool exit = exiting();
      status.setValue(QueryStatus::Idle, name);
      if (exit) return;
      wanted = status.wait(kWork, name);
    }
  }
}

// Each step that succeeds parks the thread at Idle until the owner asks for more. Starting at
// deltah 0, one step runs and done stays 0; the following GetMore sets done to 1 and ends the
// request.
int Query::serveRequest(QueryRunner& runner, int number) {
  int deltah = run_params.deltah;
  bool running = runner.beginRequest(number);
  if (!running) done = 1;
  while (running && !stop_requested && deltah >= 0) {
    if (!runner.runStep(deltah)) {
      done = 1;
      break;
    }
    done = 0;
    status.setValue(QueryStatus::Idle, name);
    const int wanted = status.wait(kWork, name);
    if (wanted & QueryStatus::GetData) {
      // Idle is not set on this path, as it would overwrite the GetData just received.
      runner.endRequest();
      return wanted;
    }
    if (deltah == 0) {
      PelyxCppLog("QUERY", "INFO", "query finished");
      done = 1;
      running = false;
    } else {
      deltah = runner.nextDeltah(deltah);
    }
  }
  runner.endRequest();
  status.setValue(QueryStatus::Idle, name);
  return status.wait(kWork, name);
}

}  // namespace PelyxCpp
