/*
 * Reads dataset blocks over HTTP, either inside read itself or through a pool whose results
 * async_read hands out. Both ways start with SizesOf, which bounds the block and checks the
 * caller's buffers, and build the same request. Pooled exchanges go from pool->pending to
 * finished, by completion or expiry, and deliver then fills the caller's data. Both ways share the
 * work blocks and unpack, so a block must be handed out before the next one is decoded. A pooled
 * stop only raises a flag, which the query thread acts on at its next read or async_read.
 */
#include "pelyxcpp/access/pelyx_access_network.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/image/pelyx_image.h"
#include "pelyxcpp/net/pelyx_response.h"

namespace PelyxCpp {

namespace {

const int kDispatchMsec = 30;               // the longest wait of one pooled round
const int64_t kExchangeLimitMsec = 30000;   // the default life of a pooled exchange

// The samples and validity bits of one block request.
struct BlockBytes {
  int64_t samples = 0;  // S: the range's sample bytes
  int64_t bits = 0;     // B: its validity bytes, 0 when the field keeps none
};

// The sizes of data's range; false when data names no field or an empty range, when the block
// does not fit one answer, or when data's set buffers cannot hold it.
bool SizesOf(const PelyxData& data, BlockBytes* bytes) {
  const PelyxField* field = data.field;
  // The order is tested before the subtraction, so the difference is at least 1. The INT32_MAX
  // limit lets fetch, deliver and unpack cast the sample count to int.
  if (!field || data.to <= data.from || data.to - data.from > (PelyxAddress)INT32_MAX)
    return false;
  const int64_t n = (int64_t)(data.to - data.from);
  bytes->samples = PelyxGetByteSize(field->dtype, field->ndtype, n);
  bytes->bits = field->bitfield ? PelyxGetByteSize(1, 1, n) : 0;
  // The sum is limited, not just each part, because a raw body carries samples and bits together
  // and a body's size is an int. Unset buffers skip their length check, and HandOut skips them
  // too.
  return bytes->samples + bytes->bits <= INT32_MAX &&
         (!data.buffer || data.buffersize >= bytes->samples) &&
         (!data.bitfield || data.bitfieldsize >= bytes->bits);
}

// Copies a block's samples and bits to data's buffers that are set.
void HandOut(const PelyxData& data, const unsigned char* samples, const unsigned char* bits,
             const BlockBytes& bytes) {
  if (data.buffer) memcpy(data.buffer, samples, (size_t)bytes.samples);
  // A field without validity bits can leave the source pointer null, so the copy is skipped rather
  // than called with 0 bytes.
  if (data.bitfield && bytes.bits > 0) memcpy(data.bitfield, bits, (size_t)bytes.bits);
}

// An answer without the codec header counts as raw. The answer's codec decides the decoding,
// whatever compression the request asked for.
bool IsRaw(const String& codec) { return codec.empty() || codec == "raw"; }

// A missing or non-numeric header gives 0, which PartsFit refuses for a part that the block needs.
int64_t HeaderNumber(const Response& response, const char* key) {
  return strtoll(response.getHeader(key, "").c_str(), nullptr, 10);
}

// Whether the announced compressed parts can be a block of these sizes: each part present
// exactly when the block has bytes of its kind, and no longer than them (a part as long as them
// is a plain copy).
bool PartsFit(int64_t a, int64_t b, const BlockBytes& bytes) {
  // With 1000 sample bytes and no bits, a=400 b=0 fits, while a=0 b=0, a=1001 b=0 and a=400 b=50
  // are all refused.
  return (a > 0) == (bytes.samples > 0) && a <= bytes.samples && (b > 0) == (bytes.bits > 0) &&
         b <= bytes.bits;
}

// 9 significant digits: every float reads back as itself.
String FloatText(float value) { return String::format("%.9g", (double)value); }

}  // namespace

NetworkAccess::NetworkAccess(const URL& url, const String& compression, int bitsperblock,
                             const String& chmod, int maxConnectedSocket)
    : Access(bitsperblock, chmod),
      url(url),
      compression(compression),
      exchangeLimitMsec(kExchangeLimitMsec),
      stopped(false) {
  // Exactly one of socket and pool is set here, and the other methods choose their mode by testing
  // which one it is.
  if (maxConnectedSocket < 2) {
    socket = new Socket();
  } else {
    pool = new SocketPool(url.hostname, url.port, maxConnectedSocket);
    // No block has been asked for yet; queue raises this limit before each request it adds.
    pool->maxBodyBytes = 0;
  }
}

void NetworkAccess::print() {
  PelyxCppLog("NETWORK", "INFO", "hostname(%s) port(%d) compression(%s)", url.hostname.c_str(),
              url.port, compression.c_str());
  print("NETWORK");
  if (pool) pool->printStatistics(true);
}

void NetworkAccess::stop() {
  // Closing the socket acts at once on a transfer in progress. The pooled containers have no lock
  // and belong to the query thread, so here only the atomic flag may be touched.
  if (socket)
    socket->close();
  else
    stopped = true;
}

int NetworkAccess::read(int mode, PelyxData data) {
  if (!canRead()) return PELYX_ACCESS_FAILED;
  return pool ? queue(data) : readOverOneConnection(data);
}

int NetworkAccess::write(int mode, PelyxData data) {
  if (!canWrite()) return PELYX_ACCESS_FAILED;
  endCall(beginCall(&c_access->writes), &c_access->write_ms);
  return PELYX_ACCESS_FAILED;
}

int NetworkAccess::async_read(int mode, PelyxData* data) {
  if (!pool) return PELYX_ACCESS_PENDING;
  if (dropIfStopped()) return PELYX_ACCESS_FAILED;
  // The network is polled only when nothing is waiting. If one round finishes three exchanges,
  // this call returns the first and the next two calls return the others without another dispatch.
  if (finished.empty()) collect();
  if (finished.empty()) return PELYX_ACCESS_PENDING;
  // This reference keeps the exchange alive through deliver once the queue has let go of it.
  SmartPtr<SocketPool::RequestResponse> exchange = finished.front();
  finished.pop_front();
  return deliver(*exchange, data);
}

// The range is half-open: from=0 and to=4096 ask for 4096 samples. deliver later parses time, from
// and to back out of these parameters, so their names and text forms must match there.
Request NetworkAccess::blockRequest(const PelyxData& data) const {
  Request request(url.path + "/hzdata", "GET");
  request.params["field"] = data.field ? data.field->name : "";
  request.params["time"] = FloatText(data.time);
  request.params["from"] = String::fromInt64((int64_t)data.from);
  request.params["to"] = String::fromInt64((int64_t)data.to);
  request.params["compression"] = compression;
  return request;
}

// ---------------------------------------------------------------- one connection per block

int NetworkAccess::readOverOneConnection(PelyxData data) {
  const int64_t start = beginCall(&c_access->reads);
  BlockBytes bytes;
  const bool ok = SizesOf(data, &bytes) && fetch(data, bytes.samples, bytes.bits);
  // Closed on success and failure alike, so the next read starts on a fresh connection. A range
  // refused before its sizes were computed adds 0 to the failed bytes.
  socket->close();
  (ok ? c_access->read_bytes_ok : c_access->read_bytes_failed) += bytes.samples + bytes.bits;
  endCall(start, &c_access->read_ms);
  return ok ? PELYX_ACCESS_OK : PELYX_ACCESS_FAILED;
}

bool NetworkAccess::fetch(const PelyxData& data, int64_t sampleBytes, int64_t bitBytes) {
  const BlockBytes bytes{sampleBytes, bitBytes};
  Request request = blockRequest(data);
  // The work blocks get their exact lengths first, since the raw reads below take their byte
  // counts from samples.size and bits.size. A refused growth ends the read before a connection is
  // opened.
  if (!samples.resize((int)bytes.samples, __FILE__, __LINE__) ||
      !bits.resize((int)bytes.bits, __FILE__, __LINE__) ||
      !socket->open(url.hostname, url.port) || !socket->writeHeader(request.toString(), "wt"))
    return false;
  const Response response = Response::fromString(socket->readHeader());
  if (response.status != 200) return false;
  const String codec = response.getHeader("pelyx-compression", "");
  if (IsRaw(codec)) {
    if (!socket->read((char*)samples.data, 0, samples.size, "rb") ||
        !socket->read((char*)bits.data, 0, bits.size, "rb"))
      return false;
  } else {
    const int64_t a = HeaderNumber(response, "pelyx-buffer-size");
    const int64_t b = HeaderNumber(response, "pelyx-bitfield-size");
    if (!PartsFit(a, b, bytes) || !packedSamples.resize((int)a, __FILE__, __LINE__) ||
        !packedBits.resize((int)b, __FILE__, __LINE__) ||
        !socket->read((char*)packedSamples.data, 0, packedSamples.size, "rb") ||
        !socket->read((char*)packedBits.data, 0, packedBits.size, "rb") ||
        !unpack(codec, data.field, (int)(data.to - data.from)))
      return false;
  }
  // Reached only once the whole block has arrived and been decoded, so a failed fetch leaves the
  // caller's buffers as they were.
  HandOut(data, samples.data, bits.data, bytes);
  return true;
}

bool NetworkAccess::unpack(const String& codec, const PelyxField* field, int n) {
  PelyxPoint shape = PelyxCreatePoint(1);  // n samples along the first axis
  shape[0] = n;
  // An empty part is skipped, not decoded. PartsFit has already ensured that a part is empty only
  // when the block has no bytes of that kind.
  return (packedSamples.size == 0 || Image::uncompress(codec, field->dtype, field->ndtype, shape,
                                                       &packedSamples, &samples)) &&
         (packedBits.size == 0 || Image::uncompress(codec, 1, 1, shape, &packedBits, &bits));
}

// ---------------------------------------------------------------- pooled

int NetworkAccess::queue(PelyxData data) {
  // An earlier stop is settled before the new request is added; otherwise the next async_read
  // would drop this request along with the old ones.
  dropIfStopped();
  BlockBytes bytes;
  if (!SizesOf(data, &bytes)) return PELYX_ACCESS_FAILED;
  // No announced body larger than any block asked for grows an exchange.
  pool->maxBodyBytes = std::max(pool->maxBodyBytes, bytes.samples + bytes.bits);
  if (!pool->addRequest(blockRequest(data))) return PELYX_ACCESS_FAILED;
  // Relies on addRequest having put the new exchange last in pending. The key is a bare address,
  // so the entry must go when the exchange leaves the pool, or a later exchange at that address
  // could meet a stale deadline.
  deadlines[pool->pending.back().get()] = PelyxGetTimeMs() + exchangeLimitMsec;
  return PELYX_ACCESS_PENDING;
}

bool NetworkAccess::dropIfStopped() {
  // Reading and clearing the flag is one atomic step, so a stop arriving just afterwards stays set
  // for the next call.
  if (!stopped.exchange(false)) return false;
  const bool any = !pool->pending.empty() || !finished.empty();
  pool->pending.clear();
  finished.clear();
  deadlines.clear();
  return any;
}

void NetworkAccess::collect() {
  for (SmartPtr<SocketPool::RequestResponse>& exchange : pool->dispatch(kDispatchMsec, 0)) {
    deadlines.erase(exchange.get());
    finished.push_back(exchange);
  }
  // Taken after the dispatch, so an exchange that completed in this round is delivered even when
  // its limit has passed. One queued at 1000 with a limit of 30000 expires once now reaches 31000.
  const int64_t now = PelyxGetTimeMs();
  // The survivors are gathered apart and swapped in at the end, which keeps their order and avoids
  // erasing from pending while looping over it.
  std::vector<SmartPtr<SocketPool::RequestResponse>> stay;
  for (SmartPtr<SocketPool::RequestResponse>& exchange : pool->pending) {
    auto deadline = deadlines.find(exchange.get());
    if (deadline == deadlines.end() || deadline->second > now) {
      stay.push_back(exchange);
      continue;
    }
    deadlines.erase(deadline);
    pool->releaseConnection(exchange.get());
    pool->nfailed++;
    // Any status but 200 makes deliver answer FAILED, after it has written the time and range that
    // tell the caller which block was lost.
    exchange->response = Response(404);
    finished.push_back(exchange);
  }
  pool->pending.swap(stay);
}

int NetworkAccess::deliver(SocketPool::RequestResponse& exchange, PelyxData* data) {
  const Request& request = exchange.request;
  // Finished blocks need not match the order of the reads, so data is renamed from the request
  // itself. The field is not rewritten: data must still name the field asked for, as its type sets
  // the expected sizes.
  data->time = (float)atof(request.getParam("time", "0").c_str());
  data->from = (PelyxAddress)strtoull(request.getParam("from", "0").c_str(), nullptr, 10);
  data->to = (PelyxAddress)strtoull(request.getParam("to", "0").c_str(), nullptr, 10);
  data->ok = 0;
  const Response& response = exchange.response;
  const MemoryBlock& body = exchange.block;
  BlockBytes bytes;
  if (response.status != 200 || body.size == 0 || !SizesOf(*data, &bytes))
    return PELYX_ACCESS_FAILED;

  const String codec = response.getHeader("pelyx-compression", "");
  if (IsRaw(codec)) {
    // A longer body is accepted and its tail ignored. With 4000 sample bytes and 125 validity
    // bytes, the bits start at offset 4000 and at least 4125 bytes are needed.
    if (body.size < bytes.samples + bytes.bits) return PELYX_ACCESS_FAILED;
    HandOut(*data, body.data, body.data + bytes.samples, bytes);
  } else {
    const int64_t a = HeaderNumber(response, "pelyx-buffer-size");
    const int64_t b = HeaderNumber(response, "pelyx-bitfield-size");
    if (!PartsFit(a, b, bytes) || body.size < a + b ||
        !packedSamples.resize((int)a, __FILE__, __LINE__) ||
        !packedBits.resize((int)b, __FILE__, __LINE__) ||
        !samples.resize((int)bytes.samples, __FILE__, __LINE__) ||
        !bits.resize((int)bytes.bits, __FILE__, __LINE__))
      return PELYX_ACCESS_FAILED;
    if (a > 0) memcpy(packedSamples.data, body.data, (size_t)a);
    if (b > 0) memcpy(packedBits.data, body.data + a, (size_t)b);
    if (!unpack(codec, data->field, (int)(data->to - data->from))) return PELYX_ACCESS_FAILED;
    HandOut(*data, samples.data, bits.data, bytes);
  }
  data->ok = 1;
  return PELYX_ACCESS_OK;
}

}  // namespace PelyxCpp
