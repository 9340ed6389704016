// Dataset conversion driven by an XML file: samples copied window by window along the HZ order
// from a source dataset, read through one access chain, into a destination dataset, written
// through another.
#ifndef PELYXCPP_CONVERT_H
#define PELYXCPP_CONVERT_H

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// Runs the conversion that the file describes: under its root a "source" and a "destination"
// element, each with "url", the HZ windows "from", "to", "step" (to - from) and "full" (step),
// and an "access" child (a chain for createAccess). True when every window was visited and the
// destination's final flush kept its blocks, also when single writes failed (each logged as a
// WARNING). False, after one ERROR line under "SPLIT" and before anything is read or written,
// for an unreadable or malformed file, a missing element, a dataset or chain that does not
// open, a step or full of 0, a "to" past the dataset's addresses, a source window across a
// block boundary, a destination window that is not one whole block, or a buffer not had.
// First fields of different sample types end the process through the failed internal check.
bool ConvertDatasetUsingXmlFile(const String& filename);

}  // namespace PelyxCpp

#endif
