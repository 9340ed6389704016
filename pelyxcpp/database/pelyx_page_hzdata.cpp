// The block-range page.
#include "pelyx_page_hzdata.h"

#include <stdlib.h>
#include <string.h>

#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/database/pelyx_stored_answer.h"
#include "pelyxcpp/image/pelyx_image.h"

namespace PelyxCpp {

namespace {

// A decimal 64-bit integer; texts beyond the range clamp to its ends.
int64_t ParseInt64(const String& text) { return strtoll(text.c_str(), nullptr, 10); }

// Whether [from, to) is a range the disk store serves: inside the dataset's addresses and
// inside one of its blocks, which also bounds its byte sizes by the field's block sizes.
bool IsServedRange(const PelyxFile* file, int64_t from, int64_t to) {
  if (from < 0 || from >= to) return false;
  if (file->maxh < 63 && to > ((int64_t)1 << file->maxh)) return false;
  return (from >> file->bitsperblock) == ((to - 1) >> file->bitsperblock);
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

  PelyxField* field = FieldNamed(file, fieldName);
  bool found = field && IsServedRange(file, from, to) && CanSendCodecName(codec);
  if (found && to - from == file->samplesperblock &&
      SendStoredBlock(*server->socketServer, socket, file, field,
                      (PelyxAddress)from >> file->bitsperblock, time, codec))
    return;
  SmartPtr<DiskAccess> access(new DiskAccess(file, "rw", false));
  MemoryBlock samples, bits;
  if (found) {
    const int64_t n = to - from;
    const int a = (int)PelyxGetByteSize(field->dtype, field->ndtype, n);
    const int b = field->bitfield ? (int)PelyxGetByteSize(1, 1, n) : 0;
    found = samples.resize(a, __FILE__, __LINE__) && bits.resize(b, __FILE__, __LINE__);
    if (found) {
      // The store writes only the range's own samples and bits: what else a last part-filled
      // byte holds is sent as 0.
      memset(samples.data, 0, (size_t)a);
      if (b) memset(bits.data, 0, (size_t)b);
      PelyxData data = PelyxCreateData(field, a, samples.data, b, b ? bits.data : nullptr, time);
      data.from = (PelyxAddress)from;
      data.to = (PelyxAddress)to;
      found = access->read('r', data) == PELYX_ACCESS_OK;
    }
  }

  if (!found) {
    WriteNotFound(socket.get());
  } else if (codec.empty() || codec == "raw") {
    WriteDataAnswer(*server->socketServer, socket, "raw", samples, bits);
  } else {
    PelyxPoint shape = PelyxCreatePoint(1);  // n samples along the first axis
    shape[0] = (int)(to - from);
    MemoryBlock packedSamples, packedBits;
    if ((samples.size == 0 || Image::compress(codec, field->dtype, field->ndtype, shape, &samples,
                                              &packedSamples)) &&
        (bits.size == 0 || Image::compress(codec, 1, 1, shape, &bits, &packedBits)))
      WriteDataAnswer(*server->socketServer, socket, codec, packedSamples, packedBits);
  }
  // Closes the block file the read left open.
  access->flush();
}

}  // namespace PelyxCpp
