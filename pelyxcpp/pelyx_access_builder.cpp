/*
 * Dispatches on the type string to one AccessDescription factory, handing itself to multiplex and
 * filter so that they can build their children recursively; a type that matches no test gives a
 * null access.
 */
#include "pelyxcpp/pelyx_access_builder.h"

#include "pelyxcpp/database/pelyx_access_description.h"

namespace PelyxCpp {

SmartPtr<Access> createAccess(const StringTree& description) {
  const String type = AccessDescription::getType(description);
  if (type == "multiplex") return AccessDescription::createMultiplex(description, createAccess);
  if (type == "disk") return AccessDescription::createDisk(description);
  if (type == "network") return AccessDescription::createNetwork(description, "", 1);
  if (type == "filter") return AccessDescription::createFilter(description, createAccess);
  return SmartPtr<Access>();
}

}  // namespace PelyxCpp
