// The disk access: the dataset library's own disk block store as an Access.
#ifndef PELYXCPP_ACCESS_DISK_H
#define PELYXCPP_ACCESS_DISK_H

#include "pelyxcpp/access/pelyx_access.h"

namespace PelyxCpp {

// Its record is the library's disk store (PelyxCreateAccess), with the library's functions in
// the slots, so traversals reach the block files without a detour through this class. When the
// store cannot be made (also for a null dataset) c_access is null: reads and writes fail,
// async_read answers pending as the disk store does, flush and stop do nothing.
class DiskAccess : public Access {
 public:
  bool ownsFile;       // the dataset is destroyed with the access
  PelyxFile* dataset;  // the descriptor whose block files are read and written

  DiskAccess(PelyxFile* vf, const String& chmod, bool ownsFile);
  // Destroys the store (which flushes it), then the dataset when it is owned.
  ~DiskAccess() override;

  using Access::print;
  // An empty INFO line under "DISK", then the statistics under "DISK".
  void print() override;
  void flush() override;
  void stop() override;
  int read(int mode, PelyxData data) override;
  int write(int mode, PelyxData data) override;
  int async_read(int mode, PelyxData* data) override;
};

}  // namespace PelyxCpp

#endif
