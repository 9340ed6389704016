// Local query execution: the steps of a query that reads through its access chain. The first
// step reads the view's query; each refinement merges the published samples into a finer query
// so that only the new levels are read. A filtered field is read and restored level by level.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"

namespace PelyxCpp {

namespace {

const char* const kTag = "QUERY";
const char* const kBufferRefused = "cannot allocate buffer/bitfield out of memory";
const char* const kFilterBufferRefused =
    "cannot allocate filter_buffer/filter_bitfield out of memory";

// The samples of one query and their validity bits (empty for a field without them).
struct Blocks {
  MemoryBlock samples, validity;
};

// The steps of one query with an access, on its thread. The blocks grow and never shrink; the
// current pair trades places with the published one at each publication, and with the spare
// pair at each level of a filtered field.
class AccessSteps : public QueryRunner {
 public:
  explicit AccessSteps(Query& owner) : owner(owner), vf(owner.volume->vf) {}

  bool beginRequest(int requestNumber) override;
  bool runStep(int deltah) override;
  int nextDeltah(int deltah) override;
  void endRequest() override;

 private:
  bool stopped() const { return owner.stop_requested; }

  // query := the view's query at deltah, of a kind modeMask allows; position becomes the part
  // of the region it covers.
  bool buildFromView(int deltah);
  // query := the box query of the published one down to its new last level, the published
  // samples merged in.
  bool buildRefinement(int deltah);
  // query := the box query of the step's last level over the box widened for the filter, its
  // coarser levels read, restored and merged in; the last level is left to read.
  bool buildFiltered(int deltah);
  // Reads the step's query and publishes it.
  bool readAndPublish(int deltah, int64_t startMs);

  // Sizes blocks for q and zeroes them; false, logging refused, when they cannot grow.
  bool grow(Blocks& blocks, const PelyxQuery* q, const char* refused);
  PelyxData dataOf(MemoryBlock& samples, MemoryBlock& validity) const {
    return PelyxCreateData(field, samples.size, samples.getData(), validity.size,
                           validity.getData(), time);
  }
  // Reads q into the current blocks through the access, abortable by a stop; the final status.
  int read(PelyxQuery* q);
  void logStep(PelyxQuery* q, int deltah, int64_t startMs) const;

  Query& owner;
  PelyxFile* const vf;

  int number = 0;
  PelyxField* field = nullptr;
  PelyxField* previousField = nullptr;
  int maxh = 0;
  float time = 0;
  Matrix position;
  SmartPtr<Filter> filter;
  int prev = 0;      // the deltah of the step before, 0 before the first refinement
  int modeMask = 0;  // the query kinds the view may give: both, then the last one's
  SmartPtr<RefCountedPelyxQuery> query;
  Blocks blocks[2];
  Blocks* current = &blocks[0];
  Blocks* spare = &blocks[1];
  MemoryBlock locs;
  PelyxBox savedBox = PelyxCreateInvalidBox();  // the view's box of a filtered request
  int target = 0;                               // the last level of a filtered step
};

bool AccessSteps::beginRequest(int requestNumber) {
  number = requestNumber;
  PelyxCppLog(kTag, "INFO", "new query %d", number);
  const QueryParams& params = owner.run_params;
  field = PelyxGetFieldByName(vf, params.field.c_str());
  if (!field) return false;
  position = params.position;
  maxh = vf->maxh;
  time = params.time;
  if (field != previousField) filter = Query::createFilter(vf, field);
  modeMask = PELYX_QUERY_FASTLOOP | PELYX_QUERY_LOCBYLOC;
  prev = 0;
  return true;
}

int AccessSteps::nextDeltah(int deltah) {
  prev = deltah;
  return std::max(0, deltah - PelyxGetPDim(vf));
}

void AccessSteps::endRequest() {
  query = nullptr;
  previousField = field;
}

bool AccessSteps::runStep(int deltah) {
  const int64_t startMs = PelyxGetTimeMs();
  bool built;
  if (filter)
    built = buildFiltered(deltah);
  else if (!query || modeMask == PELYX_QUERY_LOCBYLOC)
    built = buildFromView(deltah);
  else
    built = buildRefinement(deltah);
  const bool published = built && readAndPublish(deltah, startMs);
  if (query) query->c_query()->locs = nullptr;
  locs.resize(0, __FILE__, __LINE__);
  locs.shrink(__FILE__, __LINE__);
  return published;
}

bool AccessSteps::buildFromView(int deltah) {
  const QueryParams& params = owner.run_params;
  query = Query::createQuery(vf, params.type, position, params.view, params.viewport, maxh,
                             deltah, modeMask);
  return query && !stopped() && grow(*current, query->c_query(), kBufferRefused);
}

bool AccessSteps::buildRefinement(int deltah) {
  PelyxQuery* old = query->c_query();
  SmartPtr<RefCountedPelyxQuery> finer =
      RefCountedPelyxQuery::create(vf, old->user_box, maxh, 0, prev + old->currenth - deltah);
  if (!finer || stopped()) return false;
  if (!grow(*current, finer->c_query(), kBufferRefused) || stopped()) return false;
  QueryData& published = *owner.data;
  if (!PelyxMergeLevels(PELYX_MERGE_INSERT, finer->c_query(), old,
                        dataOf(current->samples, current->validity),
                        dataOf(published.buffer, published.bitfield))) {
    PelyxCppLog(kTag, "ERROR", "Cannot merge buffers");
    return false;
  }
  if (stopped()) return false;
  query = finer;
  return true;
}

bool AccessSteps::buildFiltered(int deltah) {
  int firstLevel;
  if (!query) {
    const QueryParams& params = owner.run_params;
    SmartPtr<RefCountedPelyxQuery> view = Query::createQuery(
        vf, params.type, position, params.view, params.viewport, maxh, deltah, modeMask);
    // Filters are undone over box queries only.
    if (!view || stopped() || view->c_query()->mode != PELYX_QUERY_FASTLOOP) return false;
    savedBox = view->c_query()->user_box;
    target = view->c_query()->toh;
    firstLevel = 0;
  } else {
    firstLevel = query->c_query()->currenth + 1;
    target = prev + query->c_query()->currenth - deltah;
    if (target > maxh) return false;
  }
  // Where the samples of query are: published, until this step has read a level.
  MemoryBlock* heldSamples = &owner.data->buffer;
  MemoryBlock* heldValidity = &owner.data->bitfield;
  for (int level = firstLevel; level <= target; level++) {
    SmartPtr<RefCountedPelyxQuery> levelQuery = RefCountedPelyxQuery::create(
        vf, filter->adjustBox(vf, savedBox, maxh, level), maxh, 0, level);
    // A box that holds no sample of the coarse levels gets its first ones at a finer level.
    if (!levelQuery) {
      if (level == target) return false;
      continue;
    }
    if (!grow(*spare, levelQuery->c_query(), kFilterBufferRefused) || stopped()) return false;
    if (query) {
      PelyxAssert(PelyxBoxContainsBox(query->c_query()->user_box,
                                      levelQuery->c_query()->user_box));
      const bool bOk =
          PelyxMergeLevels(PELYX_MERGE_INSERT, levelQuery->c_query(), query->c_query(),
                           dataOf(spare->samples, spare->validity),
                           dataOf(*heldSamples, *heldValidity));
      PelyxAssert(bOk);
    }
    query = levelQuery;
    std::swap(current, spare);
    heldSamples = &current->samples;
    heldValidity = &current->validity;
    if (level == target) break;
    const int status = read(query->c_query());
    if (stopped() || status != PELYX_QUERY_FINISHED) return false;
    filter->applyToQuery(vf, field, query->c_query(), current->samples.getData(),
                         current->validity.getData());
  }
  return true;
}

bool AccessSteps::readAndPublish(int deltah, int64_t startMs) {
  PelyxQuery* q = query->c_query();
  modeMask = q->mode;
  if (q->mode == PELYX_QUERY_LOCBYLOC) {
    if (!Query::setLocs(query, position, locs)) {
      PelyxCppLog(kTag, "ERROR", "Cannot create locs");
      return false;
    }
    q->locs = (PelyxPoint*)locs.getData();
  }
  if (read(q) != PELYX_QUERY_FINISHED) {
    PelyxCppLog(kTag, "ERROR", "client query not finished");
    return false;
  }
  if (!stopped() && filter)
    filter->applyToQuery(vf, field, q, current->samples.getData(), current->validity.getData());
  logStep(q, deltah, startMs);
  if (stopped()) return false;
  owner.data->publish(number, deltah, field, position,
                      QueryData::getDims(owner.run_params.type, q->nsamples), current->samples,
                      current->validity);
  return true;
}

bool AccessSteps::grow(Blocks& blocks, const PelyxQuery* q, const char* refused) {
  const int64_t sampleBytes = PelyxGetByteSize(field->dtype, field->ndtype, q->totsamples);
  const int64_t validityBytes = field->bitfield ? PelyxGetByteSize(1, 1, q->totsamples) : 0;
  if (sampleBytes > INT_MAX || !blocks.samples.resize((int)sampleBytes, __FILE__, __LINE__) ||
      !blocks.validity.resize((int)validityBytes, __FILE__, __LINE__)) {
    PelyxCppLog(kTag, "ERROR", "%s", refused);
    return false;
  }
  if (blocks.samples.size) memset(blocks.samples.data, 0, (size_t)blocks.samples.size);
  if (blocks.validity.size) memset(blocks.validity.data, 0, (size_t)blocks.validity.size);
  return true;
}

int AccessSteps::read(PelyxQuery* q) {
  PelyxAccess* record = owner.access->c_access;
  if (!record) return PELYX_QUERY_FAILED;  // a disk access whose store could not be made
  q->stopfn = Query::stopfn;
  q->stopfn_arg = &owner;
  return PelyxRead(vf, record, q, dataOf(current->samples, current->validity));
}

void AccessSteps::logStep(PelyxQuery* q, int deltah, int64_t startMs) const {
  const float seconds = (float)(PelyxGetTimeMs() - startMs) / 1000.0f;
  const PelyxAccess* record = owner.access->c_access;
  const int64_t bytesRead = record ? record->read_bytes_ok : 0;
  // A step shorter than a millisecond has no meaningful rate.
  const double rate = seconds > 0 ? (double)bytesRead / (1048576.0 * seconds) : 0;
  PelyxCppLog("NPELIO", "INFO",
              "seconds(%.2f) type(%s) curh(%d) fromh(%d) toh(%d) maxh(%d) deltah(%d) "
              "nsamples(%d,%d,%d) nread(%s) mb/sec(%d)",
              seconds, q->mode == PELYX_QUERY_FASTLOOP ? "FASTLOOP" : "LOCBYLOC", q->currenth,
              q->fromh, q->toh, maxh, deltah, q->nsamples[0], q->nsamples[1], q->nsamples[2],
              Utils::getStringFromByteSize((uint64_t)bytesRead).c_str(),
              (int)std::min(rate, (double)INT_MAX));
}

}  // namespace

void Query::runWithAccess() {
  AccessSteps steps(*this);
  serveRequests(steps);
}

}  // namespace PelyxCpp
