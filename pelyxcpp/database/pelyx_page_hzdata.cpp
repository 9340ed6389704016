// The block-range page.
#include "pelyx_page_hzdata.h"

#include <stdlib.h>

#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/image/pelyx_image.h"
#include "pelyxcpp/net/pelyx_response.h"

namespace PelyxCpp {

namespace {

// The longest codec name sent back in "pelyx-compression": a field's codec name holds at most
// this many characters.
const size_t kMaxCodecName = sizeof(PelyxField::compression) - 1;

// A decimal 64-bit integer; texts beyond the range clamp to its ends.
int64_t ParseInt64(const String& text) { return strtoll(text.c_str(), nullptr, 10); }

// Whether [from, to) is a range the disk store serves: inside the dataset's addresses and
// inside one of its blocks, which also bounds its byte sizes by the field's block sizes.
bool IsServedRange(const PelyxFile* file, int64_t from, int64_t to) {
  if (from < 0 || from >= to) return false;
  if (file->maxh < 63 && to > ((int64_t)1 << file->maxh)) return false;
  return (from >> file->bitsperblock) == ((to - 1) >> file->bitsperblock);
}

// Whether codec may be sent back as a header value: short, and no byte that could end or
// break the header line.
bool IsCodecName(const String& codec) {
  if (codec.size() > kMaxCodecName) return false;
  for (unsigned char c : codec)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The header, then the samples and the bits, stopping at the first failed write;
// Socket::flushAndClose when all succeeded.
void WriteBlockAnswer(Socket* socket, const String& codec, const MemoryBlock& samples,
                      const MemoryBlock& bits) {
  Response response(200);
  response.setBinaryContentType(samples.size + bits.size);
  response.headers["pelyx-bitfield-size"] = String::fromInt32(bits.size);
  response.headers["pelyx-buffer-size"] = String::fromInt32(samples.size);
  response.headers["pelyx-compression"] = codec;
  if (socket->writeHeader(response.toString(), "wt") &&
      socket->write((const char*)samples.data, 0, samples.size, "wb") &&
      socket->write((const char*)bits.data, 0, bits.size, "wb"))
    socket->flushAndClose();
}

}  // namespace

Page_HzData::Page_HzData(SmartPtr<Server> server, PelyxFile* file) : server(server), file(file) {
  logRequests = false;
}

void Page_HzData::onLoad(SmartPtr<Socket> socket, Request request) {
  const String fieldName = request.getParam("field", "");
  const float time = (float)atof(request.getParam("time", "0").c_str());
  const int64_t from = ParseInt64(request.getParam("from", "0"));
  const int64_t to = ParseInt64(request.getParam("to", "0"));
  const String codec = request.getParam("compression", "");

  PelyxField* field = PelyxGetFieldByName(file, fieldName.c_str());
  SmartPtr<DiskAccess> access(new DiskAccess(file, "rw", false));
  MemoryBlock samples, bits;
  bool found = field && IsServedRange(file, from, to) && IsCodecName(codec);
  if (found) {
    const int64_t n = to - from;
    const int a = (int)PelyxGetByteSize(field->dtype, field->ndtype, n);
    const int b = field->bitfield ? (int)PelyxGetByteSize(1, 1, n) : 0;
    found = samples.resize(a, __FILE__, __LINE__) && bits.resize(b, __FILE__, __LINE__);
    if (found) {
      PelyxData data = PelyxCreateData(field, a, samples.data, b, b ? bits.data : nullptr, time);
      data.from = (PelyxAddress)from;
      data.to = (PelyxAddress)to;
      found = access->read('r', data) == PELYX_ACCESS_OK;
    }
  }

  if (!found) {
    WriteNotFound(socket.get());
  } else if (codec.empty() || codec == "raw") {
    WriteBlockAnswer(socket.get(), "raw", samples, bits);
  } else {
    PelyxPoint shape = PelyxCreatePoint(1);  // n samples along the first axis
    shape[0] = (int)(to - from);
    MemoryBlock packedSamples, packedBits;
    if ((samples.size == 0 || Image::compress(codec, field->dtype, field->ndtype, shape, &samples,
                                              &packedSamples)) &&
        (bits.size == 0 || Image::compress(codec, 1, 1, shape, &bits, &packedBits)))
      WriteBlockAnswer(socket.get(), codec, packedSamples, packedBits);
  }
  // Closes the block file the read left open.
  access->flush();
}

}  // namespace PelyxCpp
