// An in-memory block store for tests: blocks in a map from block number to samples and bits,
// every call recorded, with scripted pending answers and failures.
#ifndef PELYX_FAKE_ACCESS_H
#define PELYX_FAKE_ACCESS_H

#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "pelyx.h"

class FakeAccess {
 public:
  // One call of a slot: kind 'r' read, 'a' async read, 'w' write, 'f' flush; mode, range and
  // time as passed (0 for flushes).
  struct Call {
    char kind;
    int mode;
    PelyxAddress from, to;
    float time;
  };
  struct Block {
    std::vector<unsigned char> samples, bits;
  };

  explicit FakeAccess(int bitsperblock) {
    memset(&record_, 0, sizeof(record_));
    record_.owner = this;
    record_.can_read = record_.can_write = 1;
    record_.bitsperblock = bitsperblock;
    record_.flush = Flush;
    record_.read = Read;
    record_.write = Write;
    record_.async_read = AsyncRead;
    record_.stop = Stop;
  }
  FakeAccess(const FakeAccess&) = delete;
  FakeAccess& operator=(const FakeAccess&) = delete;

  PelyxAccess* access() { return &record_; }
  PelyxAddress blocksamples() const { return (PelyxAddress)1 << record_.bitsperblock; }

  // The stored block (zero-filled when new), sized for field.
  Block& block(const PelyxField* field, PelyxAddress number) {
    Block& b = blocks[number];
    b.samples.resize((size_t)PelyxGetByteSize(field->dtype, field->ndtype, blocksamples()));
    if (field->bitfield) b.bits.resize((size_t)PelyxGetByteSize(1, 1, blocksamples()));
    return b;
  }

  // Block numbers of the calls of one kind, in call order.
  std::vector<PelyxAddress> blocks_of(char kind) const {
    std::vector<PelyxAddress> result;
    for (const Call& call : calls)
      if (call.kind == kind) result.push_back(call.from >> record_.bitsperblock);
    return result;
  }
  int count(char kind) const {
    int n = 0;
    for (const Call& call : calls) n += call.kind == kind;
    return n;
  }

  std::map<PelyxAddress, Block> blocks;
  std::vector<Call> calls;
  // Block number -> how many PELYX_ACCESS_PENDING answers precede its delivery.
  std::map<PelyxAddress, int> pending;
  std::set<PelyxAddress> failing_reads, failing_writes;
  // Every flush reports that it failed to store what was written.
  bool failing_flush = false;

 private:
  static FakeAccess* Self(PelyxAccess* access) { return (FakeAccess*)access->owner; }

  int Deliver(PelyxData* data) {
    const PelyxAddress number = data->from >> record_.bitsperblock;
    auto found = blocks.find(number);
    if (found == blocks.end()) return PELYX_ACCESS_FAILED;
    const PelyxField* field = data->field;
    const PelyxAddress start = data->from - number * blocksamples();
    const int n = (int)(data->to - data->from);
    if (data->buffer)
      PelyxCopySamples(field->dtype, field->ndtype, n, data->buffer, 0,
                       found->second.samples.data(), (int64_t)start);
    if (data->bitfield && field->bitfield)
      PelyxCopySamples(1, 1, n, data->bitfield, 0, found->second.bits.data(), (int64_t)start);
    return PELYX_ACCESS_OK;
  }

  static int Read(PelyxAccess* access, int mode, PelyxData data) {
    FakeAccess* self = Self(access);
    self->calls.push_back({'r', mode, data.from, data.to, data.time});
    access->reads++;
    const PelyxAddress number = data.from >> access->bitsperblock;
    if (self->failing_reads.count(number)) return PELYX_ACCESS_FAILED;
    auto waiting = self->pending.find(number);
    if (waiting != self->pending.end() && waiting->second > 0) return PELYX_ACCESS_PENDING;
    return self->Deliver(&data);
  }

  static int AsyncRead(PelyxAccess* access, int mode, PelyxData* data) {
    FakeAccess* self = Self(access);
    self->calls.push_back({'a', mode, data->from, data->to, data->time});
    int& left = self->pending[data->from >> access->bitsperblock];
    if (--left > 0) return PELYX_ACCESS_PENDING;
    return self->Deliver(data);
  }

  static int Write(PelyxAccess* access, int mode, PelyxData data) {
    FakeAccess* self = Self(access);
    self->calls.push_back({'w', mode, data.from, data.to, data.time});
    access->writes++;
    const PelyxAddress number = data.from >> access->bitsperblock;
    if (self->failing_writes.count(number)) return PELYX_ACCESS_FAILED;
    Block& b = self->block(data.field, number);
    memcpy(b.samples.data(), data.buffer, b.samples.size());
    if (data.field->bitfield && data.bitfield) memcpy(b.bits.data(), data.bitfield, b.bits.size());
    return PELYX_ACCESS_OK;
  }

  static void Flush(PelyxAccess* access) {
    FakeAccess* self = Self(access);
    self->calls.push_back({'f', 0, 0, 0, 0});
    access->flush_failed = self->failing_flush;
  }

  static void Stop(PelyxAccess* access) {}

  PelyxAccess record_;
};

#endif
