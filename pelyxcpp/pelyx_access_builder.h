// Access chains described in XML: one element with a "type" attribute per access, its children
// the accesses it chains.
#ifndef PELYXCPP_ACCESS_BUILDER_H
#define PELYXCPP_ACCESS_BUILDER_H

#include "pelyxcpp/access/pelyx_access.h"
#include "pelyxcpp/core/pelyx_stringtree.h"

namespace PelyxCpp {

// The chain that description describes, or null. Types (exact case): "multiplex" (every child
// element a provider, in document order; children that build nothing are skipped), "disk" (the
// dataset of a "file" URL in "url", owned by the access), "network" ("url", "compression",
// "bitsperblock", one connection) and "filter" (its first "access" child filtered by its
// "condition" children: "from", "to", "step" (to - from), "full" (step)). Every access gets
// "chmod" ("rw"). Null for "lruam", any other or no type, a "disk" whose dataset does not open
// or whose URL is not a "file" URL, a "filter" whose inner access is null, and a filter with a
// condition whose step is 0; a URL that is not a "file" URL and a step of 0 log an ERROR line
// under "ACCESS".
SmartPtr<Access> createAccess(const StringTree& description);

}  // namespace PelyxCpp

#endif
