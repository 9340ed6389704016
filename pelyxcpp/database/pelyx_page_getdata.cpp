// The query page and its sessions.
#include "pelyx_page_getdata.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/image/pelyx_image.h"

namespace PelyxCpp {

namespace {

const char* const kTag = "NPELYX";
const int kMaxLevels = 63;        // the most levels a query can address
const int kPositionBytes = 20;    // one PelyxPoint per position of a point list
const int kSortKeyBytes = 12;     // the HZ address and the index of a position, to sort them
const int kBoxMode = 1;
const int kUint8 = 8;
const int kFloat32 = 0x10020;

// A decimal integer as atoi reads it; texts beyond the int range clamp to its ends.
int ParseInt(const String& text) {
  const long long value = strtoll(text.c_str(), nullptr, 10);
  return (int)std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value));
}

// Reads up to count blank-separated numbers of text into values, the missing ones 0; "nan" and
// "inf" read as what they name, so that they can be refused.
void ParseNumbers(const String& text, double* values, int count) {
  std::fill(values, values + count, 0.0);
  const char* at = text.c_str();
  for (int i = 0; i < count; i++) {
    char* end;
    const double value = strtod(at, &end);
    if (end == at) return;
    values[i] = value;
    at = end;
  }
}

// Reads count numbers as ParseNumbers does, truncated to integers; false when one is not finite
// or does not fit an int.
bool ParseIntegers(const String& text, int* out, int count) {
  double values[6];
  ParseNumbers(text, values, count);
  for (int i = 0; i < count; i++) {
    if (!isfinite(values[i]) || values[i] <= INT_MIN - 1.0 || values[i] >= INT_MAX + 1.0)
      return false;
    out[i] = (int)values[i];
  }
  return true;
}

// The text with each control byte replaced by "?", fit for a log line.
String Printable(const String& text) {
  String result = text;
  for (char& c : result)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
  return result;
}

int64_t Elapsed(int64_t startMs) { return PelyxGetTimeMs() - startMs; }

// The room a codec is given for n bytes.
int64_t CompressRoom(int64_t n) { return n ? n + (n >> 12) + (n >> 14) + 11 : 0; }

// How a request goes on: answered once its read finished, answered 404, or not answered.
enum class Outcome { Ready, NotFound, Silent };

// One request of the page, from its parameters to its answer and clean-up. Its blocks and its
// disk access are its own; the dataset is only read.
class GetDataRequest {
 public:
  GetDataRequest(Page_GetData& page, SmartPtr<Socket> socket, const Request& request);

  // Steps from the field look-up on; the session is registered meanwhile.
  void serve();

 private:
  bool connected() const { return socket->connected; }
  Outcome boxQuery();
  Outcome pointQuery();
  // Reads q into target through the access, abortable by the connection's close; q's final
  // status.
  int read(PelyxQuery* q, QueryBlocks& target);
  Outcome readQuery();
  Outcome filterLevels();
  // The codec of the answer: the server's setting for "auto" or nothing, lossless after the
  // filter loop; the empty text means raw.
  String chooseCodec(bool filtered) const;
  // Whether a query of n samples would make the request allocate more than the server allows:
  // samples and validity bits (two pairs through the filter loop), the positions and sort keys
  // of a point list, and the codec's room.
  bool exceedsBound(int64_t n, bool pointList) const;
  void answer(const String& codec);
  void registerSession();
  void unregisterSession();

  Page_GetData& page;
  PelyxFile* const file;
  SmartPtr<Socket> socket;
  const Request& request;

  String session, debugid;
  int maxh, mode, fromh, toh;
  float time;
  PelyxField* field = nullptr;
  SmartPtr<DiskAccess> access;
  SmartPtr<Filter> filter;
  SmartPtr<RefCountedPelyxQuery> query;
  MemoryBlock locs;
  QueryBlocks blocks[2];
  QueryBlocks* current = &blocks[0];
  int64_t startMs = 0, locsMs = 0, ioMs = 0;
};

GetDataRequest::GetDataRequest(Page_GetData& page, SmartPtr<Socket> socket,
                               const Request& request)
    : page(page), file(page.file), socket(socket), request(request) {
  session = request.getParam("session", "");
  maxh = ParseInt(request.getParam("maxh", "0"));
  mode = ParseInt(request.getParam("mode", "0"));
  fromh = ParseInt(request.getParam("fromh", "0"));
  toh = ParseInt(request.getParam("toh", "0"));
  time = (float)atof(request.getParam("time", "0").c_str());
  debugid = request.getParam("debugid", "");
}

void GetDataRequest::serve() {
  if (!connected() || session.empty()) return;
  field = FieldNamed(file, request.getParam("field", ""));
  if (!field) {
    WriteNotFound(socket.get());
    return;
  }
  access = new DiskAccess(file, "rw", false);
  startMs = PelyxGetTimeMs();
  registerSession();
  Outcome outcome = mode == kBoxMode ? boxQuery() : pointQuery();
  if (outcome == Outcome::NotFound)
    WriteNotFound(socket.get());
  else if (outcome == Outcome::Ready && connected() &&
           query->c_query()->status == PELYX_QUERY_FINISHED)
    answer(chooseCodec(filter != nullptr));
  filter = nullptr;
  access->flush();
  access = nullptr;
  unregisterSession();
  if (query) query->c_query()->locs = nullptr;
}

Outcome GetDataRequest::boxQuery() {
  int corners[6];
  if (!ParseIntegers(request.getParam("box", ""), corners, 6)) return Outcome::NotFound;
  PelyxPoint p1 = PelyxCreatePoint(0), p2 = PelyxCreatePoint(0);
  for (int a = 0; a < 3; a++) {
    p1[a] = corners[a];
    p2[a] = corners[3 + a];
  }
  const PelyxBox box = PelyxCreateBox(p1, p2);
  // Levels the library takes: beyond the dataset's only through a repeated group of its
  // pattern.
  if (maxh < file->maxh || maxh > kMaxLevels || toh > maxh) return Outcome::NotFound;
  if (maxh > file->maxh && !strchr(file->bitmask_pattern, '{')) return Outcome::NotFound;
  query = RefCountedPelyxQuery::create(file, box, maxh, fromh, toh);
  if (!query || QueryBlocks::byteSize(field, query->c_query()->totsamples) > INT_MAX)
    return Outcome::NotFound;
  if (fromh == 0) filter = Query::createFilter(file, field);
  if (!CanSendCodecName(chooseCodec(filter != nullptr)) ||
      exceedsBound(query->c_query()->totsamples, false))
    return Outcome::NotFound;
  return filter ? filterLevels() : readQuery();
}

Outcome GetDataRequest::pointQuery() {
  int counts[3];
  double toWorld[16];
  ParseNumbers(request.getParam("query2world", ""), toWorld, 16);
  if (!ParseIntegers(request.getParam("nsamples", ""), counts, 3)) return Outcome::NotFound;
  if (!std::all_of(toWorld, toWorld + 16, [](double v) { return isfinite(v); }))
    return Outcome::NotFound;
  if (maxh != file->maxh || fromh != 0 || toh < 0 || toh > maxh) return Outcome::NotFound;
  PelyxPoint nsamples = PelyxCreatePoint(1);
  int64_t total = 1;
  for (int a = 0; a < 3; a++) {
    if (counts[a] < 1) return Outcome::NotFound;
    nsamples[a] = counts[a];
    total *= counts[a];
    if (total > INT_MAX) return Outcome::NotFound;
  }
  if (total * kPositionBytes > INT_MAX || QueryBlocks::byteSize(field, total) > INT_MAX ||
      exceedsBound(total, true))
    return Outcome::NotFound;
  if (!CanSendCodecName(chooseCodec(false))) return Outcome::NotFound;
  query = RefCountedPelyxQuery::createLoc(file, nsamples, maxh, fromh, toh);
  if (!query) return Outcome::NotFound;

  const int64_t locsStart = PelyxGetTimeMs();
  Matrix position;
  std::copy(toWorld, toWorld + 16, position.mat);
  if (!Query::setLocs(query, position, locs)) return Outcome::Silent;
  query->c_query()->locs = (PelyxPoint*)locs.getData();
  locsMs = Elapsed(locsStart);
  return readQuery();
}

int GetDataRequest::read(PelyxQuery* q, QueryBlocks& target) {
  if (!access->c_access) return PELYX_QUERY_FAILED;  // the store could not be made
  q->stopfn = Page_GetData::stopfn;
  q->stopfn_arg = socket.get();
  return PelyxRead(file, access->c_access, q, target.data(field, time));
}

Outcome GetDataRequest::readQuery() {
  if (!current->grow(field, query->c_query())) {
    PelyxCppLog(kTag, "ERROR", "cannot allocate buffer  , out of memory");
    return Outcome::Silent;
  }
  const int64_t ioStart = PelyxGetTimeMs();
  read(query->c_query(), *current);
  query->c_query()->locs = nullptr;
  ioMs = Elapsed(ioStart);
  return Outcome::Ready;
}

// Each level from 0 to toh is read over the box widened for the filter, onto the levels before
// it, and restored; the two pairs of blocks trade places from level to level.
Outcome GetDataRequest::filterLevels() {
  const PelyxBox box = query->c_query()->user_box;
  query = nullptr;
  QueryBlocks* spare = &blocks[1];
  for (int level = 0; level <= toh; level++) {
    SmartPtr<RefCountedPelyxQuery> levelQuery = RefCountedPelyxQuery::create(
        file, filter->adjustBox(file, box, maxh, level), maxh, 0, level);
    // A box that holds no sample of the coarse levels gets its first ones at a finer level.
    if (!levelQuery) {
      if (level == toh) return Outcome::NotFound;
      continue;
    }
    if (!spare->grow(field, levelQuery->c_query()) || !connected()) return Outcome::Silent;
    if (query) {
      if (!PelyxBoxContainsBox(query->c_query()->user_box, levelQuery->c_query()->user_box) ||
          !PelyxMergeLevels(PELYX_MERGE_INSERT, levelQuery->c_query(), query->c_query(),
                            spare->data(field, time), current->data(field, time)))
        return Outcome::NotFound;
    }
    const int status = read(levelQuery->c_query(), *spare);
    if (!connected() || status != PELYX_QUERY_FINISHED) return Outcome::Silent;
    filter->applyToQuery(file, field, levelQuery->c_query(), spare->samples.getData(), nullptr);
    query = levelQuery;
    std::swap(current, spare);
  }
  return Outcome::Ready;
}

String GetDataRequest::chooseCodec(bool filtered) const {
  String codec = request.getParam("compression", "");
  if (codec.empty() || codec == "auto") {
    const Server& server = *page.server;
    const bool fewComponents = field->ndtype == 1 || field->ndtype == 3 || field->ndtype == 4;
    if (field->dtype == kUint8 && fewComponents)
      codec = server.compressionUint8;
    else if (field->dtype == kFloat32 && fewComponents)
      codec = server.compressionFloat32;
    else
      codec = server.compressionGeneric;
  }
  if (filtered) codec = codec.empty() || codec == "raw" ? "raw" : "zip";
  return codec == "raw" ? String() : codec;
}

bool GetDataRequest::exceedsBound(int64_t n, bool pointList) const {
  const int64_t samples = PelyxGetByteSize(field->dtype, field->ndtype, n);
  const int64_t bits = field->bitfield ? PelyxGetByteSize(1, 1, n) : 0;
  int64_t bytes = (filter ? 2 : 1) * (samples + bits);
  if (pointList) bytes += n * (kPositionBytes + kSortKeyBytes);
  if (!chooseCodec(filter != nullptr).empty()) bytes += CompressRoom(samples) + CompressRoom(bits);
  return bytes > page.server->maxRequestBytes;
}

void GetDataRequest::answer(const String& codec) {
  const PelyxQuery* q = query->c_query();
  const MemoryBlock* samples = &current->samples;
  const MemoryBlock* bits = &current->validity;
  MemoryBlock packedSamples, packedBits;
  int64_t compressMs = 0;
  if (!codec.empty()) {
    const int64_t compressStart = PelyxGetTimeMs();
    if ((samples->size && !Image::compress(codec, field->dtype, field->ndtype, q->nsamples,
                                           samples, &packedSamples)) ||
        (bits->size && !Image::compress(codec, 1, 1, q->nsamples, bits, &packedBits)))
      return;
    compressMs = Elapsed(compressStart);
    samples = &packedSamples;
    bits = &packedBits;
  }
  const int64_t sendStart = PelyxGetTimeMs();
  if (!WriteDataAnswer(*page.server->socketServer, socket, codec.empty() ? String("raw") : codec,
                       *samples, *bits))
    return;
  const int64_t sendMs = Elapsed(sendStart);

  const int64_t rawKb = (current->samples.size + (int64_t)current->validity.size) / 1024;
  const int64_t sentKb = (samples->size + (int64_t)bits->size) / 1024;
  const int64_t nread = access->c_access ? access->c_access->read_bytes_ok : 0;
  PelyxCppLog(kTag, "INFO",
              "tot_msec(%d) locs(%d) io(%d) send(%d) compress(%d) data(%dkb/%s/%dkb/%d%%) "
              "zkb/sec(%d) type(%s) h(%d) fromh(%d) toh(%d) maxh(%d) nsamples(%d,%d,%d) "
              "nread(%s) mb/sec(%d) debugid(%s)",
              (int)Elapsed(startMs), (int)locsMs, (int)ioMs, (int)sendMs, (int)compressMs,
              (int)rawKb, codec.empty() ? "raw" : codec.c_str(), (int)sentKb,
              rawKb ? (int)(sentKb * 100 / rawKb) : 0, sendMs ? (int)(sentKb * 1000 / sendMs) : 0,
              q->mode == PELYX_QUERY_FASTLOOP ? "FASTLOOP" : "LOCBYLOC", q->currenth, q->fromh,
              q->toh, maxh, q->nsamples[0], q->nsamples[1], q->nsamples[2],
              Utils::getStringFromByteSize((uint64_t)nread).c_str(),
              ioMs ? (int)(nread * 1000 / (ioMs * 1048576)) : 0, Printable(debugid).c_str());
}

void GetDataRequest::registerSession() {
  std::lock_guard<std::mutex> hold(page.lock);
  SmartPtr<Socket>& entry = page.sessions[session];
  if (entry) entry->close();
  entry = socket;
}

void GetDataRequest::unregisterSession() {
  std::lock_guard<std::mutex> hold(page.lock);
  auto entry = page.sessions.find(session);
  if (entry != page.sessions.end() && entry->second.get() == socket.get())
    page.sessions.erase(entry);
}

}  // namespace

Page_GetData::Page_GetData(SmartPtr<Server> server, PelyxFile* file)
    : server(server), file(file) {
  logRequests = true;
}

void Page_GetData::onLoad(SmartPtr<Socket> socket, Request request) {
  GetDataRequest(*this, socket, request).serve();
}

int Page_GetData::stopfn(void* arg) { return static_cast<Socket*>(arg)->connected ? 0 : 1; }

}  // namespace PelyxCpp
