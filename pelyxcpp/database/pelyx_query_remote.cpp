// Remote queries: the steps of a query without an access, which asks a data server's query page
// for whole answers within a session; and dataset headers by URL.
#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_file.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/database/pelyx_query_steps.h"
#include "pelyxcpp/image/pelyx_image.h"
#include "pelyxcpp/net/pelyx_request.h"
#include "pelyxcpp/net/pelyx_response.h"

namespace PelyxCpp {

namespace {

// Each step of a query opens a connection to the volume's server, sends one GET request, reads the
// body into blocks and trades them with the published ones. The first step asks for the levels
// from 0 up that suit the view; a box query is then refined by fetching one level at a time and
// merging it with the published samples, while a point list is asked for again as a whole. The
// steps run on the query's thread inside serveRequests and share the query's socket and the
// session text that openSession stores. Reading a dataset header is separate: readIdx uses a
// socket of its own, or opens a local file directly.
const char* const kTag = "QUERY";
// The two values of field->dtype for which newRequest picks a codec of their own; a field of
// another type gets compression_generic.
const int kUint8 = 8;
const int kFloat32 = 0x10020;
// Upper argument of the random draw for a request's debugid. The same id goes to the server and
// into the step's timing line, so that one request can be followed on both sides.
const int kMaxDebugId = 1023;

// The messages of one kind of step's body reads.
struct BodyMessages {
  const char* rawRead;
  const char* packedRefused;
  const char* packedRead;
};

// firstStep passes this set and refinement passes kSingleBody, so a log line tells which kind of
// step failed although both go through exchange.
const BodyMessages kFirstBody = {"Cannot read buffer/bitfield from server",
                                 "cannot allocate zbuffer  , out of memory",
                                 "Cannot read zbuffer/zbitfield from server"};
const BodyMessages kSingleBody = {"Cannot read single_buffer/single_bitfield from server",
                                  "cannot allocate zbuffer/zbitfield out of memory",
                                  "Cannot read compressed buffer/bitfield from server"};

// A size header as a decimal count; -1 for a negative one or one beyond INT_MAX.
int64_t SizeHeader(const Response& response, const char* key) {
  // An absent header reads as "0", and so does text without a leading number, so both count as an
  // empty part. A value such as 2147483648 gives -1, which equals no block size and which
  // readPacked refuses; the other results fit the int sizes that blocks take.
  const long long value = strtoll(response.getHeader(key, "0").c_str(), nullptr, 10);
  return value < 0 || value > INT_MAX ? -1 : value;
}

// Integers, so that coordinates past 10^6 travel exactly.
String BoxText(PelyxBox box) {
  // The lower corner comes first, then the upper one, three axes each: corners (0, 0, 0) and (63,
  // 31, 0) become "0 0 0 63 31 0".
  return String::format("%d %d %d %d %d %d", box.p1[0], box.p1[1], box.p1[2], box.p2[0],
                        box.p2[1], box.p2[2]);
}

// 17 significant digits, so that the positions the server computes are the client's.
String MatrixText(const Matrix& m) {
  String text;
  // The first number has no blank before it, so the text is 16 numbers in the order of mat, parted
  // by single blanks.
  for (int i = 0; i < 16; i++) text += String::format(i ? " %.17g" : "%.17g", m.mat[i]);
  return text;
}

// Times of one step in milliseconds, and the body's sizes, for its timing line.
struct StepTimes {
  // start is a clock reading; the others are durations and stay 0 for a phase that the step does
  // not have, such as merge in a first step or uncompress for a raw body.
  int64_t start = 0, open = 0, exchange = 0, download = 0, uncompress = 0, merge = 0;
  // rawBytes is the size of the target blocks, receivedBytes what the body brought. They are equal
  // for a raw body, and their ratio is the percentage in the timing line.
  int64_t rawBytes = 0, receivedBytes = 0;
  String codec;
  String debugid;
};

// The steps of one remote query, on its thread. The current blocks trade places with the
// published ones at each publication; packed holds a compressed body, single the one level of
// a refinement.
class RemoteSteps : public RequestSteps {
 public:
  explicit RemoteSteps(Query& owner) : RequestSteps(owner) {}

  bool runStep(int deltah) override;
  int nextDeltah(int deltah) override;
  // Also leaves the connection.
  void endRequest() override;

 private:
  bool firstStep(int deltah, StepTimes& times);
  bool refinement(int deltah, StepTimes& times);
  // A "/getdata" request of the step's common parameters.
  Request newRequest(int mode, int fromh, int toh, StepTimes& times) const;
  // Sends request and reads the answer's body into target, which holds q's sizes; q's sample
  // counts shape a compressed body.
  bool exchange(Request request, const PelyxQuery* q, QueryBlocks& target,
                const BodyMessages& messages, StepTimes& times);
  bool readPacked(const Response& response, const PelyxQuery* q, QueryBlocks& target,
                  const BodyMessages& messages, StepTimes& times);
  void logStep(const char* format, const PelyxQuery* q, int deltah, const StepTimes& times) const;
  void publish(int deltah, const PelyxQuery* q);

  Matrix position;  // of the request's first query, clipped
  // The box of the view's query before a filter widens it. Each refinement widens this one afresh
  // for its own level, so the widenings do not pile up.
  PelyxBox savedBox = PelyxCreateInvalidBox();
  QueryBlocks current, single;
  MemoryBlock packedSamples, packedValidity;
};

int RemoteSteps::nextDeltah(int deltah) {
  // A box query gains exactly one level per step, because refinement fetches toh + 1 alone: deltah
  // 3 is followed by 2, 1 and 0. A point list is read anew each time and may skip levels: with
  // three dimensions, deltah 7 is followed by 4, 1 and 0.
  if (query->c_query()->mode == PELYX_QUERY_FASTLOOP) return deltah - 1;
  return std::max(0, deltah - PelyxGetPDim(vf));
}

void RemoteSteps::endRequest() {
  // The connection belongs to the request, the Socket object to the query: the next request opens
  // the same object again. Closing also drops a body that a failed step left unread.
  owner.socket->close();
  RequestSteps::endRequest();
}

bool RemoteSteps::runStep(int deltah) {
  StepTimes times;
  times.start = PelyxGetTimeMs();
  const URL& url = owner.volume->url;
  // open connects the socket again: a stop that came just before is seen here.
  if (!owner.socket->open(url.hostname, url.port) || stopped()) return false;
  times.open = PelyxGetTimeMs() - times.start;
  // A point list has no published levels that a finer one could take over, so it goes back to
  // firstStep with the smaller deltah and is built from the view again.
  if (!query || query->c_query()->mode == PELYX_QUERY_LOCBYLOC) return firstStep(deltah, times);
  return refinement(deltah, times);
}

bool RemoteSteps::firstStep(int deltah, StepTimes& times) {
  const QueryParams& params = owner.run_params;
  // createQuery replaces position by its clipped part. A point list comes through here once per
  // step, so each time it has to start from the region the owner asked for.
  position = params.position;
  query = Query::createQuery(vf, params.type, position, params.view, params.viewport, maxh,
                             deltah, PELYX_QUERY_FASTLOOP | PELYX_QUERY_LOCBYLOC);
  if (!query || stopped()) return false;
  PelyxQuery* q = query->c_query();
  // Must be taken before query is replaced by the widened one below, because refinement starts
  // from the view's own box.
  savedBox = q->user_box;
  if (filter) {
    // Filters are undone over box queries only.
    if (q->mode != PELYX_QUERY_FASTLOOP) return false;
    PelyxAssert(!query->c_query()->fromh);
    query = RefCountedPelyxQuery::create(vf, filter->adjustBox(vf, savedBox, maxh, q->toh), maxh,
                                         0, q->toh);
    if (!query) return false;
    q = query->c_query();
  }
  if (!current.grow(field, q)) {
    PelyxCppLog(kTag, "ERROR", "cannot allocate buffer/bitield out of memory");
    return false;
  }
  Request request = newRequest(q->mode, 0, q->toh, times);
  if (q->mode == PELYX_QUERY_FASTLOOP) {
    request.params["box"] = BoxText(savedBox);
  } else {
    // This is the position that createQuery clipped, not the one in params: the sample counts sent
    // beside it were computed for the clipped region, and the two together define the grid of
    // points.
    request.params["query2world"] = MatrixText(position);
    request.params["nsamples"] =
        String::format("%d %d %d", q->nsamples[0], q->nsamples[1], q->nsamples[2]);
  }
  if (!exchange(request, q, current, kFirstBody, times)) return false;
  logStep("msec(%d) open(%d) req/res(%d) download(%d) uncompress(%d) merge(%d) "
          "data(%dkb/%s/%dkb/%d%%) zkb/sec(%d) type(%s) nsamples(%d,%d,%d) deltah(%d) "
          "debugid(%s)",
          q, deltah, times);
  // Comes last, since publishing trades the blocks away: afterwards current holds the previously
  // published pair, not this step's samples.
  publish(deltah, q);
  return true;
}

// One level more: the server sends level H alone over the saved box (widened for a filter as
// the local level loop widens it), which goes into a finer query beside the published levels.
bool RemoteSteps::refinement(int deltah, StepTimes& times) {
  PelyxAssert(query && query->c_query()->mode==PELYX_QUERY_FASTLOOP);
  // Example: when the published query ends at level 12, level is 13, full spans 0 to 13 and
  // levelQuery 13 to 13. Only levelQuery's samples travel; levels 0 to 12 are taken from the
  // published blocks.
  const int level = query->c_query()->toh + 1;
  const PelyxBox box = filter ? filter->adjustBox(vf, savedBox, maxh, level) : savedBox;
  SmartPtr<RefCountedPelyxQuery> full = RefCountedPelyxQuery::create(vf, box, maxh, 0, level);
  if (!full) {
    PelyxCppLog(kTag, "ERROR", "cannot create new query");
    return false;
  }
  // current is not the published pair, so the published samples stay intact as the source of the
  // merge, and readers can go on using them until the new result is traded in.
  if (!current.grow(field, full->c_query())) {
    PelyxCppLog(kTag, "ERROR", "cannot allocate buffer/bitfield out of memory");
    return false;
  }
  // This query gives the sizes of single and the sample counts that shape a compressed body. Those
  // of full would not fit an answer that holds one level.
  SmartPtr<RefCountedPelyxQuery> levelQuery =
      RefCountedPelyxQuery::create(vf, box, maxh, level, level);
  if (!levelQuery) {
    PelyxCppLog(kTag, "ERROR", "cannot create single query");
    return false;
  }
  Request request = newRequest(PELYX_QUERY_FASTLOOP, level, level, times);
  request.params["box"] = BoxText(box);
  if (!single.grow(field, levelQuery->c_query())) {
    PelyxCppLog(kTag, "ERROR", "cannot allocate single_buffer/single_bitfield out of memory");
    return false;
  }
  if (!exchange(request, levelQuery->c_query(), single, kSingleBody, times)) return false;

  const int64_t mergeStart = PelyxGetTimeMs();
  // The samples came over the socket and not through a library read of this query, so the level it
  // has reached is recorded by hand before the merge.
  levelQuery->c_query()->currenth = level;
  // Read without its mutex: this thread is the only one that writes the published result, and the
  // other holders only read it.
  QueryData& published = *owner.data;
  const PelyxData target = current.data(field, time);
  // Two merges fill the same target: first the published coarser levels, then the level just
  // received. Either one failing ends the step with the old result still published.
  if (!PelyxMergeLevels(PELYX_MERGE_INSERT, full->c_query(), query->c_query(), target,
                        PelyxCreateData(field, published.buffer.size, published.buffer.getData(),
                                        published.bitfield.size, published.bitfield.getData(),
                                        time)) ||
      !PelyxMergeLevels(PELYX_MERGE_INSERT, full->c_query(), levelQuery->c_query(), target,
                        single.data(field, time))) {
    PelyxCppLog(kTag, "ERROR", "Cannot merge data");
    return false;
  }
  // Runs only after both merges, because restoring a filtered level needs the coarser samples
  // beside the new ones.
  if (filter)
    filter->applyToQuery(vf, field, full->c_query(), current.samples.getData(),
                         current.validity.getData());
  // Includes the time spent in the filter as well as the two merges.
  times.merge = PelyxGetTimeMs() - mergeStart;
  // From here on query describes the blocks about to be published. The next refinement relies on
  // that pairing when it merges them and when it takes toh + 1 as its level.
  query = full;
  logStep("msec(%d) open(%d) req/res(%d) download(%d) uncompress(%d) merge(%d) "
          "data(%dkb/%s/%dkb/%d%%) zkb/sec(%d)  type(%s) nsamples(%d,%d,%d) deltah(%d) "
          "debugid(%s)",
          full->c_query(), deltah, times);
  publish(deltah, full->c_query());
  return true;
}

Request RemoteSteps::newRequest(int mode, int fromh, int toh, StepTimes& times) const {
  Request request(owner.volume->url.path + "/getdata", "GET");
  const int dtype = field->dtype;
  // Written into times although the method is const, so that logStep prints the id that was sent.
  times.debugid = String::fromInt32(PelyxGetRandInteger(0, kMaxDebugId));
  request.params["session"] = owner.session;
  request.params["maxh"] = String::fromInt32(maxh);
  request.params["mode"] = String::fromInt32(mode);
  request.params["fromh"] = String::fromInt32(fromh);
  request.params["toh"] = String::fromInt32(toh);
  request.params["field"] = owner.run_params.field;
  // 9 significant digits read back as the same float.
  request.params["time"] = String::format("%.9g", time);
  request.params["debugid"] = times.debugid;
  // Only a wish: exchange goes by the codec that the answer names, which may differ from the one
  // asked for.
  request.params["compression"] = dtype == kUint8     ? owner.compression_uint8
                                  : dtype == kFloat32 ? owner.compression_float32
                                                      : owner.compression_generic;
  return request;
}

bool RemoteSteps::exchange(Request request, const PelyxQuery* q, QueryBlocks& target,
                           const BodyMessages& messages, StepTimes& times) {
  Socket& socket = *owner.socket;
  const int64_t sent = PelyxGetTimeMs();
  // The order is fixed: the request goes out, then the answer's header is read, then its body. The
  // body's layout is known only from that header.
  if (!socket.writeHeader(request.toString(), "wt")) {
    PelyxCppLog(kTag, "ERROR", "Cannot write params to server");
    return false;
  }
  const Response response = Response::fromString(socket.readHeader());
  if (response.status != 200) {
    PelyxCppLog(kTag, "ERROR", "Got data!=OK from server");
    return false;
  }
  const int64_t bodyStart = PelyxGetTimeMs();
  times.exchange = bodyStart - sent;
  times.codec = response.getHeader("pelyx-compression", "");
  // target was sized for q by the caller, so its block sizes are the raw size of the answer
  // whatever form the body has.
  times.rawBytes = target.samples.size + (int64_t)target.validity.size;
  // No codec header and the name "raw" mean the same: the body holds the blocks byte for byte and
  // is read straight into target.
  if (!times.codec.empty() && times.codec != "raw")
    return readPacked(response, q, target, messages, times);

  // A body of other sizes than the query's is not used.
  if (SizeHeader(response, "pelyx-buffer-size") != target.samples.size ||
      SizeHeader(response, "pelyx-bitfield-size") != target.validity.size)
    return false;
  // The samples come first on the connection, then the validity bits. A part of size 0, such as
  // the bits of a field without them, is not read.
  if ((target.samples.size && !socket.read((char*)target.samples.data, 0, target.samples.size,
                                           "rb")) ||
      (target.validity.size && !socket.read((char*)target.validity.data, 0,
                                            target.validity.size, "rb"))) {
    PelyxCppLog(kTag, "ERROR", "%s", messages.rawRead);
    return false;
  }
  times.download = PelyxGetTimeMs() - bodyStart;
  times.receivedBytes = times.rawBytes;
  return true;
}

bool RemoteSteps::readPacked(const Response& response, const PelyxQuery* q, QueryBlocks& target,
                             const BodyMessages& messages, StepTimes& times) {
  Socket& socket = *owner.socket;
  const int64_t samplesSize = SizeHeader(response, "pelyx-buffer-size");
  const int64_t validitySize = SizeHeader(response, "pelyx-bitfield-size");
  // A compressed part is never larger than its raw samples: a larger one is refused unread.
  if (samplesSize < 0 || validitySize < 0 || samplesSize > target.samples.size ||
      validitySize > target.validity.size)
    return false;
  const int64_t bodyStart = PelyxGetTimeMs();
  // The sizes were checked against target above, so they are not negative and fit an int. The
  // packed blocks are members and are reused by later steps.
  if (!packedSamples.resize((int)samplesSize, __FILE__, __LINE__) ||
      !packedValidity.resize((int)validitySize, __FILE__, __LINE__)) {
    PelyxCppLog(kTag, "ERROR", "%s", messages.packedRefused);
    return false;
  }
  // Both parts are read before either is decoded, which keeps the download and uncompress times
  // apart.
  if ((samplesSize && !socket.read((char*)packedSamples.data, 0, (int)samplesSize, "rb")) ||
      (validitySize && !socket.read((char*)packedValidity.data, 0, (int)validitySize, "rb"))) {
    PelyxCppLog(kTag, "ERROR", "%s", messages.packedRead);
    return false;
  }
  const int64_t decodeStart = PelyxGetTimeMs();
  times.download = decodeStart - bodyStart;
  times.receivedBytes = samplesSize + validitySize;
  // The two parts are decoded separately with the same sample counts: the samples in the field's
  // type, the validity as type 1 with one component, the pair that also gives its byte size
  // elsewhere. A part of size 0 is not decoded.
  if ((samplesSize && !Image::uncompress(times.codec, field->dtype, field->ndtype, q->nsamples,
                                         &packedSamples, &target.samples)) ||
      (validitySize &&
       !Image::uncompress(times.codec, 1, 1, q->nsamples, &packedValidity, &target.validity))) {
    PelyxCppLog(kTag, "ERROR", "Cannot uncompress zbuffer/zbitfield from server");
    return false;
  }
  times.uncompress = PelyxGetTimeMs() - decodeStart;
  return true;
}

void RemoteSteps::logStep(const char* format, const PelyxQuery* q, int deltah,
                          const StepTimes& times) const {
  // Whole kilobytes, rounded down: 4096 raw bytes and 1024 received give 4 and 1, hence 25
  // percent.
  const int rawKb = (int)(times.rawBytes / 1024), receivedKb = (int)(times.receivedBytes / 1024);
  // Under a kilobyte, or within a millisecond, the ratios mean nothing: 0.
  const int percent = rawKb ? (int)(receivedKb * 100.0 / rawKb) : 0;
  const int rate = times.download ? (int)(receivedKb * 1000.0 / times.download) : 0;
  // The arguments follow the order of the conversions in format. Both callers' texts must keep
  // that order and those types, or the line prints wrong values.
  PelyxCppLog(kTag, "INFO", format, (int)(PelyxGetTimeMs() - times.start), (int)times.open,
              (int)times.exchange, (int)times.download, (int)times.uncompress, (int)times.merge,
              rawKb, times.codec.c_str(), receivedKb, percent, rate,
              q->mode == PELYX_QUERY_FASTLOOP ? "FASTLOOP" : "LOCBYLOC", q->nsamples[0],
              q->nsamples[1], q->nsamples[2], deltah, times.debugid.c_str());
}

void RemoteSteps::publish(int deltah, const PelyxQuery* q) {
  // position is the clipped region of the first query, also after refinements, so the samples stay
  // placed where that query put them. The dims come from q's counts, reduced to the two axes in
  // use for a slice.
  owner.data->publish(number, deltah, field, position,
                      QueryData::getDims(owner.run_params.type, q->nsamples), current.samples,
                      current.validity);
}

}  // namespace

// Throws a string literal when the server cannot be reached, so a handler has to catch const
// char*. If the request cannot be written, session keeps its value; an answer without a session
// header leaves it empty.
void Query::openSession() {
  const URL& url = volume->url;
  if (!socket->open(url.hostname, url.port)) throw "internal error";
  Request request("/createsession", "GET");
  if (socket->writeHeader(request.toString(), "wt"))
    session = Response::fromString(socket->readHeader()).getHeader("session", "");
  socket->close();
}

void Query::runPureRemote() {
  // The steps object lives as long as the loop, so its blocks carry over from one request to the
  // next instead of being allocated each time.
  RemoteSteps steps(*this);
  serveRequests(steps);
}

// Gives null on failure. A "file" URL is opened from its path without a socket; for other
// protocols the header's text is fetched and opened from memory.
PelyxFile* Query::readIdx(URL url) {
  if (url.protocol == "file") {
    PelyxFile* vf = PelyxOpen(url.path.c_str());
    if (vf && PelyxGetPDim(vf) == 3) PelyxCreateCacheForLocQuery(vf);
    return vf;
  }
  const int64_t start = PelyxGetTimeMs();
  // A socket of this call alone, so a query's connection is not touched; the smart pointer
  // releases it on every return path.
  SmartPtr<Socket> socket(new Socket);
  if (!socket->open(url.hostname, url.port)) {
    PelyxCppLog(kTag, "ERROR", "readidx socket->open(\"%s\",%d) failed", url.hostname.c_str(),
                url.port);
    return nullptr;
  }
  Request request(url.path + "/readidx", "GET");
  if (!socket->writeHeader(request.toString(), "wt")) {
    PelyxCppLog(kTag, "ERROR", "readidx writeRequest(\"/readidx\") failed");
    return nullptr;
  }
  const Response response = Response::fromString(socket->readHeader());
  if (response.status != 200) {
    PelyxCppLog(kTag, "ERROR", "readidx readResponse failed");
    return nullptr;
  }
  // The text and a zero byte behind it must fit a block.
  const long long n = strtoll(response.getHeader("Content-Length", "0").c_str(), nullptr, 10);
  MemoryBlock text;
  // A missing Content-Length counts as 0: nothing is read, and an empty text goes on to
  // PelyxOpenFromBuffer.
  if (n < 0 || n > INT_MAX - 1 || !text.resize((int)n + 1, __FILE__, __LINE__)) return nullptr;
  if (n && !socket->read((char*)text.data, 0, (int)n, "rb")) {
    PelyxCppLog(kTag, "ERROR", "readidx read failed");
    return nullptr;
  }
  // PelyxOpenFromBuffer is given no length, so the text has to end with this zero; the extra byte
  // requested above is for it.
  text.data[n] = 0;
  PelyxCppLog(kTag, "INFO", "/readidx done in %d msec ", (int)(PelyxGetTimeMs() - start));
  const String path = File::getTemporaryFilename("~pelyx", ".temp");
  PelyxFile* vf = PelyxOpenFromBuffer(path.c_str(), (char*)text.data);
  if (!vf) PelyxCppLog(kTag, "ERROR", "readidx PelyxOpenFromBuffer(...) failed");
  return vf;
}

}  // namespace PelyxCpp
