/*
 * Forwards each operation to the dataset library's disk store through the slots of its record. The
 * record is adopted, so the slots stay the library's; the bridges of Access there would lead
 * straight back into these methods. Without a record the methods answer by themselves.
 */
#include "pelyxcpp/access/pelyx_access_disk.h"

#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

DiskAccess::DiskAccess(PelyxFile* vf, const String& chmod, bool ownsFile)
    : Access(vf ? PelyxCreateAccess(vf) : nullptr, chmod), ownsFile(ownsFile), dataset(vf) {}

DiskAccess::~DiskAccess() {
  // The store goes before the dataset it was made from; nulling c_access keeps ~Access from
  // deleting the record again.
  if (c_access) PelyxDestroyAccess(c_access);
  c_access = nullptr;
  if (ownsFile && dataset) PelyxDestroy(dataset);
}

void DiskAccess::print() {
  PelyxCppLog("DISK", "INFO", "%s", "");
  print("DISK");
}

void DiskAccess::flush() {
  if (c_access) c_access->flush(c_access);
}

void DiskAccess::stop() {
  if (c_access) c_access->stop(c_access);
}

int DiskAccess::read(int mode, PelyxData data) {
  return c_access ? c_access->read(c_access, mode, data) : PELYX_ACCESS_FAILED;
}

int DiskAccess::write(int mode, PelyxData data) {
  return c_access ? c_access->write(c_access, mode, data) : PELYX_ACCESS_FAILED;
}

int DiskAccess::async_read(int mode, PelyxData* data) {
  // Pending rather than failed, because MultiplexAccess takes a failed answer as a block that
  // arrived and reads on for it.
  return c_access ? c_access->async_read(c_access, mode, data) : PELYX_ACCESS_PENDING;
}

}  // namespace PelyxCpp
