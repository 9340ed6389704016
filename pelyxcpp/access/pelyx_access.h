// The block-store interface of the class library: an object that owns a PelyxAccess record whose
// slots lead back into its virtual operations, so the dataset library reads through any chain.
#ifndef PELYXCPP_ACCESS_H
#define PELYXCPP_ACCESS_H

#include <stdint.h>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// Abstract block store, always held through SmartPtr. Results are PELYX_ACCESS_OK,
// PELYX_ACCESS_FAILED and PELYX_ACCESS_PENDING; modes 'r' (a plain read) and 'w' (the read
// before a write). No locking here: an access is used by one thread at a time unless its class
// says otherwise.
class Access : public RefCountedObject {
 public:
  // The record handed to the dataset library for the length of a call; it lives as long as the
  // object. Null only for a DiskAccess whose store could not be made.
  PelyxAccess* c_access;

  // A zeroed record owned by this object: can read when chmod contains "r", can write when it
  // contains "w", the given block size, the five bridges in its slots.
  Access(int bitsperblock, const String& chmod);
  // Releases the record when the object still holds one.
  ~Access() override;
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  // Logs the access's own description, then its statistics.
  virtual void print() = 0;
  // Finishes pending writes.
  virtual void flush() = 0;
  // Abandons pending work.
  virtual void stop() = 0;
  // Fills data's buffer and bitfield with the samples of [from, to) of its field and time.
  virtual int read(int mode, PelyxData data) = 0;
  // Stores data's samples for its range: OK or FAILED.
  virtual int write(int mode, PelyxData data) = 0;
  // Delivers one block asked for by a read that answered pending, rewriting data's time, from
  // and to to name it: OK, FAILED (it arrived failed) or PENDING (nothing ready).
  virtual int async_read(int mode, PelyxData* data) = 0;
  // Three INFO lines under tag: the chmod and block size (ending in nine blanks), then the
  // read and the write statistics. Not overridden.
  virtual void print(String tag);

  // The record's slots: each calls the owner's operation of the same name.
  static void callback_flush(PelyxAccess* access);
  static int callback_read(PelyxAccess* access, int mode, PelyxData data);
  static int callback_write(PelyxAccess* access, int mode, PelyxData data);
  static int callback_async_read(PelyxAccess* access, int mode, PelyxData* data);
  static void callback_stop(PelyxAccess* access);

  bool canRead() const { return c_access && c_access->can_read; }
  bool canWrite() const { return c_access && c_access->can_write; }

 protected:
  // Adopts record (possibly null) as this object's record and sets its permissions from chmod;
  // the record's slots and owner stay as they are.
  Access(PelyxAccess* record, const String& chmod);

  // Stamps the record's start time and counts one call in *calls; gives the call's own start.
  int64_t beginCall(int64_t* calls);
  // Stamps the record's end time and adds the milliseconds since start to *elapsed.
  void endCall(int64_t start, int64_t* elapsed);
};

}  // namespace PelyxCpp

#endif
