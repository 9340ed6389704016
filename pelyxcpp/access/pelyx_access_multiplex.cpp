/*
 * Tries its providers in list order until one has the block, then offers the block to those before
 * it, so caches belong in front of slower stores. A read that ends pending is completed by
 * async_read, which polls the providers and does the same write-back, or goes on to the later
 * providers when the block arrives failed. The providers' own answers to writes never change the
 * result.
 */
#include "pelyxcpp/access/pelyx_access_multiplex.h"

#include <algorithm>

#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

MultiplexAccess::MultiplexAccess(const String& chmod) : Access(0, chmod) {}

void MultiplexAccess::addDataProvider(SmartPtr<Access> provider) {
  if (!provider) return;
  providers.push_back(provider);
  if (!provider->c_access) return;
  const int bitsperblock = provider->c_access->bitsperblock;
  int& own = c_access->bitsperblock;
  // A size of 0 means not set yet, so the first one is taken as it is: providers of 16, 12 and 14
  // give 16, 12 and 12 in turn.
  own = own == 0 ? bitsperblock : std::min(own, bitsperblock);
}

void MultiplexAccess::print() {
  PelyxCppLog("MULTIPLEX", "INFO", "nchilds(%d)", (int)providers.size());
  print("MULTIPLEX");
  for (const SmartPtr<Access>& provider : providers) provider->print();
}

void MultiplexAccess::flush() {
  // Cleared first, so that a failure from an earlier flush does not outlast it.
  c_access->flush_failed = 0;
  for (const SmartPtr<Access>& provider : providers) {
    provider->flush();
    if (provider->c_access && provider->c_access->flush_failed) c_access->flush_failed = 1;
  }
}

void MultiplexAccess::stop() {
  for (const SmartPtr<Access>& provider : providers) provider->stop();
}

int MultiplexAccess::read(int mode, PelyxData data) { return read(mode, data, 0); }

int MultiplexAccess::read(int mode, PelyxData data, int first) {
  if (!canRead()) return PELYX_ACCESS_FAILED;
  const int64_t start = beginCall(&c_access->reads);
  int result = PELYX_ACCESS_FAILED;
  for (int i = first; i < (int)providers.size(); i++) {
    const int answer = providers[i]->read(mode, data);
    // Later providers are not asked while this one has the block on its way; async_read collects
    // it.
    if (answer == PELYX_ACCESS_PENDING) return answer;
    if (answer == PELYX_ACCESS_OK) {
      writeBack(i, data);
      result = PELYX_ACCESS_OK;
      break;
    }
  }
  endCall(start, &c_access->read_ms);
  return result;
}

int MultiplexAccess::write(int mode, PelyxData data) {
  if (!canWrite()) return PELYX_ACCESS_FAILED;
  const int64_t start = beginCall(&c_access->writes);
  for (const SmartPtr<Access>& provider : providers)
    if (provider->canWrite()) provider->write(mode, data);
  endCall(start, &c_access->write_ms);
  return PELYX_ACCESS_OK;
}

int MultiplexAccess::async_read(int mode, PelyxData* data) {
  for (int i = 0; i < (int)providers.size(); i++) {
    const int answer = providers[i]->async_read(mode, data);
    if (answer == PELYX_ACCESS_OK) {
      writeBack(i, *data);
      return PELYX_ACCESS_OK;
    }
    // With three providers and a failure from index 1, only index 2 is read, and its OK is written
    // back to 1 and then 0. After a failure from the last provider the loop in read has nothing to
    // ask and the result is FAILED.
    if (answer == PELYX_ACCESS_FAILED) return read(mode, *data, i + 1);
  }
  return PELYX_ACCESS_PENDING;
}

void MultiplexAccess::writeBack(int index, PelyxData data) {
  if (!canWrite()) return;
  const int64_t start = beginCall(&c_access->writes);
  for (int i = index - 1; i >= 0; i--) providers[i]->write('w', data);
  endCall(start, &c_access->write_ms);
}

}  // namespace PelyxCpp
