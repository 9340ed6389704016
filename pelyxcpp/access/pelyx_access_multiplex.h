// The multiplex access: asks a list of providers in order and writes every block that a later
// provider delivered back into the earlier ones.
#ifndef PELYXCPP_ACCESS_MULTIPLEX_H
#define PELYXCPP_ACCESS_MULTIPLEX_H

#include <vector>

#include "pelyxcpp/access/pelyx_access.h"

namespace PelyxCpp {

// No lock of its own: it forwards on the calling thread and relies on its providers.
class MultiplexAccess : public Access {
 public:
  std::vector<SmartPtr<Access>> providers;  // in the order they are asked

  // Block size 0 until the first provider; no providers.
  explicit MultiplexAccess(const String& chmod);

  // Appends provider (a null one is ignored); the block size becomes the smallest of the
  // providers'.
  void addDataProvider(SmartPtr<Access> provider);

  using Access::print;
  // "nchilds(n)" under "MULTIPLEX", the statistics, then every provider's lines in order.
  void print() override;
  // Every provider's flush in order; flush_failed is set when one of theirs is.
  void flush() override;
  void stop() override;
  // read(mode, data, 0).
  int read(int mode, PelyxData data) override;
  // Asks the providers from first on: the first pending answer is returned at once; the first
  // OK is written back ('w') into every earlier provider (also those before first) when the
  // multiplex can write. FAILED when no provider has the block.
  int read(int mode, PelyxData data, int first);
  // Offers the block to every provider that can write; OK whatever they answer.
  int write(int mode, PelyxData data) override;
  // Collects a pending block from the first provider that delivers one and writes it back into
  // the providers before it; a block delivered failed is read from the providers after the one
  // that failed. PENDING while every provider is.
  int async_read(int mode, PelyxData* data) override;

 private:
  // Writes data's block ('w') into providers below index, from the nearest down, as one write
  // of this multiplex; their answers are ignored. Nothing without write permission.
  void writeBack(int index, PelyxData data);
};

}  // namespace PelyxCpp

#endif
