// The in-memory block cache: whole blocks kept in memory, the least recently used one forgotten
// when the cache is full. It answers reads only from what was written into it.
#ifndef PELYXCPP_ACCESS_LRURAM_H
#define PELYXCPP_ACCESS_LRURAM_H

#include <stdint.h>

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "pelyxcpp/access/pelyx_access.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"

namespace PelyxCpp {

// Safe for several threads at once: one mutex is held from the key look-up to the end of each
// copy, and around the record's counters and the statistics line. Blocks are keyed by the
// caller's dataset (its header path, so two openings of one header share) and field name, and
// sized from the caller's field at the cache's block size; the capacity is counted over the
// cache's own file. A cache whose block size lies outside 0 to 30 or whose block bytes exceed
// INT_MAX fails every call.
class LRURamAccess : public Access {
 public:
  struct Key {
    PelyxAddress start;   // first HZ address of the block
    float time;
    std::string dataset;  // the field's dataset header path
    std::string field;    // the field's name

    bool operator<(const Key& other) const;
  };

  struct CacheItem {
    Key key;
    MemoryBlock block;  // the block's sample bytes, then its validity-bit bytes
  };

  PelyxFile* file;  // the dataset the capacity is counted over (not owned)

  // available: the byte budget; 0 or below (-1 for "inf") means the cache never evicts.
  LRURamAccess(PelyxFile* file, int64_t available, int bitsperblock, const String& chmod);

  using Access::print;
  // "used(items/capacity bytes/bytes) maxblockdim+maxbitfielddim(bytes)" under "LRURAM", then
  // the statistics, all under the lock.
  void print() override;
  void flush() override {}
  void stop() override {}
  // OK when the block holding [from, to) is cached; FAILED when it is not, when the range leaves
  // its block or the buffers are short. Never pending.
  int read(int mode, PelyxData data) override;
  // Stores one whole block, reusing its item, making a new one, or reusing the least recently
  // used item when full. FAILED for any other range, short buffers or no memory (the cache then
  // stays as it was).
  int write(int mode, PelyxData data) override;
  // Always PENDING: the cache never has anything outstanding.
  int async_read(int mode, PelyxData* data) override { return PELYX_ACCESS_PENDING; }
  virtual int getopt(int option) { return 0; }
  virtual void setopt(int option, int value) {}

  // Forgets key's block; true when it was cached.
  bool remove(const Key& key);

  int64_t getMaxBlockDim() const { return maxblockdim; }
  int64_t getMaxBitfieldDim() const { return maxbitfielddim; }
  // The most items kept, 0 to INT_MAX; 0 means no limit.
  int64_t getCapacity() const { return capacity; }

 private:
  typedef std::list<CacheItem> UsageList;

  std::mutex mutex;
  std::map<Key, UsageList::iterator> items;
  UsageList lru;           // most recently used first
  int64_t maxblockdim;     // largest sample bytes of one block over the file's fields
  int64_t maxbitfielddim;  // largest validity-bit bytes of one block, 0 when no field has them
  int64_t capacity;
  bool usable;

  // The key of the block holding data's first sample; false when data names no field.
  bool keyOf(const PelyxData& data, Key* key) const;
  // Under the lock: files data's whole block of bytes bytes under key, reusing key's item, a new
  // one or, when full, the least recently used one. False, with nothing changed, without memory.
  bool store(const Key& key, int bytes, const PelyxData& data);
};

}  // namespace PelyxCpp

#endif
