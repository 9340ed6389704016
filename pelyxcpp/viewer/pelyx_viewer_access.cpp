// The access chains that the viewer's queries read through, from the datasets' "access"
// elements.
#include <stdlib.h>

#include "pelyx_viewer.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_lruram.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/database/pelyx_access_description.h"

namespace PelyxCpp {

// Picks the access by the element's type. Multiplex and filter get sameDataset, which calls this
// method again for a child element, so nested chains are built recursively against the same volume
// index. An unknown index or type gives an empty pointer.
SmartPtr<Access> Viewer::createAccess(const StringTree& description, int volumeIndex) {
  if (!hasDataset(volumeIndex)) return SmartPtr<Access>();
  Volume& volume = *volumes[volumeIndex];
  const AccessDescription::Builder sameDataset = [this, volumeIndex](const StringTree& child) {
    return createAccess(child, volumeIndex);
  };
  const String type = AccessDescription::getType(description);
  const String chmod = AccessDescription::getChmod(description);
  const String ownBitsPerBlock = String::fromInt32(volume.vf->bitsperblock);
  if (type == "multiplex") return AccessDescription::createMultiplex(description, sameDataset);
  if (type == "lruam") {
    // The cache is made once and kept in the viewer; later elements of this type get the same
    // object and their attributes are not read, until setUrl drops it.
    if (!sharedCache) {
      const int64_t available = Utils::getByteSizeFromString(description.getAttribute("available"));
      const int bitsperblock = atoi(description.getAttribute("bitsperblock", ownBitsPerBlock).c_str());
      sharedCache = new LRURamAccess(volume.vf, available, bitsperblock, chmod);
    }
    return sharedCache;
  }
  if (type == "disk") {
    // An element with its own url is built from that url alone; without one, the dataset's own
    // files are used, provided its header counts as local.
    if (!description.getAttribute("url").isEmpty()) return AccessDescription::createDisk(description);
    if (!AccessDescription::isLocalHeader(volume.url, volume.url.toString())) return SmartPtr<Access>();
    return SmartPtr<Access>(new DiskAccess(volume.vf, chmod, false));
  }
  if (type == "network") {
    const int connections = atoi(description.getAttribute("maxConnectedSocket", "1").c_str());
    return AccessDescription::createNetwork(description, ownBitsPerBlock, connections);
  }
  if (type == "filter") return AccessDescription::createFilter(description, sameDataset);
  return SmartPtr<Access>();
}

SmartPtr<Access> Viewer::createAccess(int dimension, int volumeIndex) {
  if (!hasDataset(volumeIndex)) return SmartPtr<Access>();
  const Volume& volume = *volumes[volumeIndex];
  const StringTree settings = findConfig(volume.name);
  const int chain = settings.findFirstChild("access");
  // An http dataset uses its configured chain only for queries of at least its own dimension. A 3D
  // one asked for dimension 2 fails 3 <= 2 and ends with an empty pointer.
  if (chain >= 0 && (volume.url.protocol != "http" || PelyxGetPDim(volume.vf) <= dimension))
    return createAccess(settings.children[chain], volumeIndex);
  if (volume.url.protocol == "file") return SmartPtr<Access>(new DiskAccess(volume.vf, "rw", false));
  return SmartPtr<Access>();
}

}  // namespace PelyxCpp
