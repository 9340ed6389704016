/*
 * Ties an access object to a C record that the dataset library can call. The record's slots lead
 * to static bridges, which find the object through owner and call its virtual operation; an
 * adopted record keeps its own slots. Derived classes can bracket their work with beginCall and
 * endCall to keep the counters that print reports. Neither checks for a null record, so callers
 * test canRead or canWrite first, both false without one.
 */
#include "pelyxcpp/access/pelyx_access.h"

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_utils.h"

namespace PelyxCpp {

// Sets both flags each time, so a letter left out of chmod takes the permission away: "r" gives
// read and clears write.
static void SetPermissions(PelyxAccess* record, const String& chmod) {
  record->can_read = chmod.find('r') != String::npos;
  record->can_write = chmod.find('w') != String::npos;
}

Access::Access(int bitsperblock, const String& chmod) : c_access(new PelyxAccess()) {
  c_access->owner = this;
  c_access->bitsperblock = bitsperblock;
  c_access->flush = callback_flush;
  c_access->read = callback_read;
  c_access->write = callback_write;
  c_access->async_read = callback_async_read;
  c_access->stop = callback_stop;
  SetPermissions(c_access, chmod);
}

Access::Access(PelyxAccess* record, const String& chmod) : c_access(record) {
  if (c_access) SetPermissions(c_access, chmod);
}

// DiskAccess nulls c_access after destroying its store, which makes this delete do nothing.
Access::~Access() { delete c_access; }

static Access* OwnerOf(PelyxAccess* access) { return static_cast<Access*>(access->owner); }

void Access::callback_flush(PelyxAccess* access) { OwnerOf(access)->flush(); }

int Access::callback_read(PelyxAccess* access, int mode, PelyxData data) {
  return OwnerOf(access)->read(mode, data);
}

int Access::callback_write(PelyxAccess* access, int mode, PelyxData data) {
  return OwnerOf(access)->write(mode, data);
}

int Access::callback_async_read(PelyxAccess* access, int mode, PelyxData* data) {
  return OwnerOf(access)->async_read(mode, data);
}

void Access::callback_stop(PelyxAccess* access) { OwnerOf(access)->stop(); }

void Access::print(String tag) {
  // Takes the place of a null record, so that the lines show zeros.
  const PelyxAccess none = PelyxAccess();
  const PelyxAccess& a = c_access ? *c_access : none;
  const String chmod = String(a.can_read ? "r" : "") + (a.can_write ? "w" : "");
  PelyxCppLog(tag.c_str(), "INFO", "chdmod('%s') bitsperblock(%d)         ", chmod.c_str(),
              a.bitsperblock);
  PelyxCppLog(tag.c_str(), "INFO", "rhit(%lld) rok(%s) rfail(%s) rtime(%lld)", (long long)a.reads,
              Utils::getStringFromByteSize(a.read_bytes_ok).c_str(),
              Utils::getStringFromByteSize(a.read_bytes_failed).c_str(), (long long)a.read_ms);
  PelyxCppLog(tag.c_str(), "INFO", "whit(%lld) wok(%s) wfail(%s) wtime(%lld)",
              (long long)a.writes, Utils::getStringFromByteSize(a.write_bytes_ok).c_str(),
              Utils::getStringFromByteSize(a.write_bytes_failed).c_str(), (long long)a.write_ms);
}

// The start is returned as well as stamped because calls nest: a MultiplexAccess read that writes
// back begins a write on the same record, overwriting start_ms before the read ends.
int64_t Access::beginCall(int64_t* calls) {
  const int64_t start = PelyxGetTimeMs();
  c_access->start_ms = start;
  ++*calls;
  return start;
}

void Access::endCall(int64_t start, int64_t* elapsed) {
  c_access->end_ms = PelyxGetTimeMs();
  *elapsed += c_access->end_ms - start;
}

}  // namespace PelyxCpp
