/*
 * Caches whole blocks in a list ordered by use, with a map from key to list node. Write checks the
 * range and hands the block to store; read finds the node and copies the wanted range out. Both
 * move the node to the front, so the last node is the next to be reused. List iterators survive
 * such moves, which lets the map hold them. Each map entry must match one node with the same key,
 * and both containers change only under the mutex.
 */
#include "pelyxcpp/access/pelyx_access_lruram.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <tuple>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_utils.h"

namespace PelyxCpp {

bool LRURamAccess::Key::operator<(const Key& other) const {
  return std::tie(start, time, dataset, field) <
         std::tie(other.start, other.time, other.dataset, other.field);
}

LRURamAccess::LRURamAccess(PelyxFile* file, int64_t available, int bitsperblock,
                           const String& chmod)
    : Access(bitsperblock, chmod),
      file(file),
      maxblockdim(0),
      maxbitfielddim(0),
      capacity(0),
      usable(bitsperblock >= 0 && bitsperblock <= 30) {
  // Leaves usable false, which read and write test before keyOf shifts by bitsperblock.
  if (!usable) return;
  for (int i = 0; file && i < file->nfields; i++) {
    maxblockdim =
        std::max(maxblockdim, PelyxGetBlockSampleBytes(&file->fields[i], bitsperblock));
    maxbitfielddim =
        std::max(maxbitfielddim, PelyxGetBlockBitBytes(&file->fields[i], bitsperblock));
  }
  // The two maxima may come from different fields. Fields of 4096+0 and 1024+128 bytes give an
  // item of 4224, and 10000 available bytes then give a capacity of 2.
  const int64_t itembytes = maxblockdim + maxbitfielddim;
  usable = itembytes <= INT_MAX;
  if (usable && itembytes > 0 && available > 0)
    capacity = std::min<int64_t>(available / itembytes, INT_MAX);
}

// Sample and validity-bit bytes of one block of field.
static int64_t BlockBytes(const PelyxField* field, int bitsperblock) {
  return PelyxGetBlockSampleBytes(field, bitsperblock) + PelyxGetBlockBitBytes(field, bitsperblock);
}

bool LRURamAccess::keyOf(const PelyxData& data, Key* key) const {
  if (!data.field || !data.field->owner) return false;
  const PelyxAddress samples = (PelyxAddress)1 << c_access->bitsperblock;
  // Clears the offset inside the block: with bitsperblock 4, samples is 16 and address 37 gives
  // start 32.
  key->start = data.from & ~(samples - 1);
  key->time = data.time;
  key->dataset = data.field->owner->path;
  key->field = data.field->name;
  return true;
}

int LRURamAccess::read(int mode, PelyxData data) {
  Key key;
  if (!canRead() || !usable || !keyOf(data, &key)) return PELYX_ACCESS_FAILED;
  const int bitsperblock = c_access->bitsperblock;
  const int64_t bytes = BlockBytes(data.field, bitsperblock);

  std::lock_guard<std::mutex> lock(mutex);
  const int64_t start = beginCall(&c_access->reads);
  bool ok = bytes <= INT_MAX && PelyxIsBlockRange(data.field, bitsperblock, data);
  if (ok) {
    const auto found = items.find(key);
    // The size can differ when another descriptor with the same path and field name wrote the
    // block; that counts as a miss, since the copy below relies on the caller's field for the
    // layout.
    ok = found != items.end() && found->second->block.size == bytes;
    if (ok) {
      PelyxCopyBlockRange(data.field, bitsperblock, found->second->block.data, data);
      lru.splice(lru.begin(), lru, found->second);
    }
  }
  *(ok ? &c_access->read_bytes_ok : &c_access->read_bytes_failed) += bytes;
  endCall(start, &c_access->read_ms);
  return ok ? PELYX_ACCESS_OK : PELYX_ACCESS_FAILED;
}

int LRURamAccess::write(int mode, PelyxData data) {
  Key key;
  if (!canWrite() || !usable || !keyOf(data, &key)) return PELYX_ACCESS_FAILED;
  const int bitsperblock = c_access->bitsperblock;
  const int64_t bytes = BlockBytes(data.field, bitsperblock);

  std::lock_guard<std::mutex> lock(mutex);
  const int64_t start = beginCall(&c_access->writes);
  // The INT_MAX test comes before store, so the cast to int cannot lose bytes.
  const bool ok = bytes <= INT_MAX && PelyxIsWholeBlock(data.field, bitsperblock, data) &&
                  store(key, (int)bytes, data);
  *(ok ? &c_access->write_bytes_ok : &c_access->write_bytes_failed) += bytes;
  endCall(start, &c_access->write_ms);
  return ok ? PELYX_ACCESS_OK : PELYX_ACCESS_FAILED;
}

bool LRURamAccess::store(const Key& key, int bytes, const PelyxData& data) {
  const auto found = items.find(key);
  UsageList::iterator item;
  if (found != items.end()) {
    item = found->second;
    if (!item->block.resize(bytes, __FILE__, __LINE__)) return false;
  } else if (capacity == 0 || (int64_t)lru.size() < capacity) {
    item = lru.emplace(lru.begin());
    // The new node is not in items yet, so taking it off the list undoes everything.
    if (!item->block.resize(bytes, __FILE__, __LINE__)) {
      lru.erase(item);
      return false;
    }
    item->key = key;
    items.emplace(key, item);
  } else {
    // Capacity is at least 1 here and the list is full, so a last node exists. It is resized
    // before its old key is dropped, so a failed resize leaves the map entry in place.
    item = std::prev(lru.end());
    if (!item->block.resize(bytes, __FILE__, __LINE__)) return false;
    // Must come before the key is assigned: erasing by the new key would leave the old entry
    // pointing at the reused node.
    items.erase(item->key);
    item->key = key;
    items.emplace(key, item);
  }
  lru.splice(lru.begin(), lru, item);

  // Bytes the caller does not give are zero, never another block's.
  const int sample_bytes = (int)PelyxGetBlockSampleBytes(data.field, c_access->bitsperblock);
  unsigned char* samples = item->block.data;
  if (data.buffer)
    memcpy(samples, data.buffer, (size_t)sample_bytes);
  else
    memset(samples, 0, (size_t)sample_bytes);
  const size_t bit_bytes = (size_t)(bytes - sample_bytes);
  if (bit_bytes && data.bitfield)
    memcpy(samples + sample_bytes, data.bitfield, bit_bytes);
  else if (bit_bytes)
    memset(samples + sample_bytes, 0, bit_bytes);
  return true;
}

bool LRURamAccess::remove(const Key& key) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = items.find(key);
  if (found == items.end()) return false;
  // The list node goes first, because erasing the map entry invalidates found, which holds the
  // iterator.
  lru.erase(found->second);
  items.erase(found);
  return true;
}

void LRURamAccess::print() {
  std::lock_guard<std::mutex> lock(mutex);
  // The byte figures are item counts times the largest item size, not a sum of the blocks held: 3
  // items at 4224 bytes count as 12672.
  const int64_t itembytes = maxblockdim + maxbitfielddim;
  const int64_t used = (int64_t)lru.size();
  PelyxCppLog("LRURAM", "INFO", "used(%lld/%lld %s/%s) maxblockdim+maxbitfielddim(%s)",
              (long long)used, (long long)capacity,
              Utils::getStringFromByteSize(used * itembytes).c_str(),
              Utils::getStringFromByteSize(capacity * itembytes).c_str(),
              Utils::getStringFromByteSize(itembytes).c_str());
  // The base print takes no lock, as it must not: this thread already holds the mutex, which is
  // not recursive.
  print("LRURAM");
}

}  // namespace PelyxCpp
