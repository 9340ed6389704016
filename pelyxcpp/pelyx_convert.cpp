#include "pelyxcpp/pelyx_convert.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "pelyx.h"
#include "pelyxcpp/access/pelyx_access.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_file.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_stringtree.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/net/pelyx_url.h"
#include "pelyxcpp/pelyx_access_builder.h"

namespace PelyxCpp {

static const char* const kTag = "SPLIT";
static const int64_t kReportMsec = 1000;

typedef unsigned long long Address;

// One side of the conversion: its dataset, its windows [from + k·step, from + k·step + full)
// below to, its chain and its block request over its own buffers.
struct Side {
  const char* name;  // "source" or "destination"
  PelyxFile* dataset = nullptr;
  PelyxField* field = nullptr;  // the dataset's first field
  Address from = 0, to = 0, step = 0, full = 0;
  SmartPtr<Access> chain;
  MemoryBlock samples;
  MemoryBlock bits;  // empty when the field keeps no validity bits
  PelyxData data;

  explicit Side(const char* name) : name(name) {}
  // The chain goes before the descriptor it was opened beside.
  ~Side() {
    chain = nullptr;
    PelyxDestroy(dataset);
  }
  Address blockSamples() const { return 1ull << dataset->bitsperblock; }
  Address addresses() const { return dataset->maxh >= 64 ? ULLONG_MAX : 1ull << dataset->maxh; }
};

// at + step, held at the largest address instead of wrapping.
static Address Advance(Address at, Address step) {
  return at > ULLONG_MAX - step ? ULLONG_MAX : at + step;
}

static Address ReadAddress(const StringTree& element, const char* name, Address defaultValue) {
  const String text = element.getAttribute(name, String::fromInt64((int64_t)defaultValue));
  return (Address)atoll(text.c_str());
}

// The side's element of root: dataset, windows and chain.
static bool OpenSide(const StringTree& root, Side& side) {
  const int at = root.findFirstChild(side.name);
  if (at < 0) {
    PelyxCppLog(kTag, "ERROR", "the conversion file has no \"%s\"", side.name);
    return false;
  }
  const StringTree& element = root.children[at];
  const String url = element.getAttribute("url");
  side.dataset = Query::readIdx(URL(url));
  if (!side.dataset || side.dataset->nfields < 1) {
    PelyxCppLog(kTag, "ERROR", "the %s dataset \"%s\" does not open", side.name, url.c_str());
    return false;
  }
  side.field = &side.dataset->fields[0];
  side.from = ReadAddress(element, "from", 0);
  side.to = ReadAddress(element, "to", 0);
  side.step = ReadAddress(element, "step", side.to - side.from);
  side.full = ReadAddress(element, "full", side.step);
  const int access = element.findFirstChild("access");
  if (access < 0) {
    PelyxCppLog(kTag, "ERROR", "the %s has no \"access\"", side.name);
    return false;
  }
  side.chain = createAccess(element.children[access]);
  if (!side.chain) {
    PelyxCppLog(kTag, "ERROR", "the %s \"access\" builds no access chain", side.name);
    return false;
  }
  return true;
}

// Windows that the block stores cannot serve, or that never end: a step or full of 0, a "to"
// past the dataset's addresses; a source window must lie inside one block (wholeBlocks false),
// a destination window must be one whole block (wholeBlocks true).
static bool CheckWindows(const Side& side, bool wholeBlocks) {
  const char* bad = side.step == 0 ? "step" : side.full == 0 ? "full" : nullptr;
  if (bad) {
    PelyxCppLog(kTag, "ERROR", "the %s \"%s\" is 0", side.name, bad);
    return false;
  }
  if (side.to > side.addresses()) {
    PelyxCppLog(kTag, "ERROR", "the %s \"to\" %llu is past the dataset's %llu samples",
                side.name, side.to, side.addresses());
    return false;
  }
  const Address block = side.blockSamples();
  if (wholeBlocks) {
    if (side.full != block) bad = "full";
    else if (side.from % block) bad = "from";
    else if (side.step % block) bad = "step";
    if (bad) {
      PelyxCppLog(kTag, "ERROR", "the %s \"%s\" gives windows that are not whole blocks of %llu",
                  side.name, bad, block);
      return false;
    }
    return true;
  }
  // Window starts modulo the block size repeat after at most one block's number of windows.
  Address start = side.from;
  for (Address k = 0; k < block && start < side.to; k++, start = Advance(start, side.step)) {
    if (start % block + side.full > block) {
      PelyxCppLog(kTag, "ERROR", "the %s \"full\" gives the window [%llu,%llu) across a block of %llu",
                  side.name, start, start + side.full, block);
      return false;
    }
  }
  return true;
}

// The side's buffers, zeroed (validity bits set when allValid), and its block request.
static bool AllocateSide(Side& side, bool allValid) {
  const int64_t sampleBytes = PelyxGetByteSize(side.field->dtype, side.field->ndtype,
                                               (int64_t)side.full);
  const int64_t bitBytes = side.field->bitfield ? PelyxGetByteSize(1, 1, (int64_t)side.full) : 0;
  if (sampleBytes > INT_MAX || bitBytes > INT_MAX ||
      !side.samples.resize((int)sampleBytes, __FILE__, __LINE__) ||
      !side.bits.resize((int)bitBytes, __FILE__, __LINE__)) {
    PelyxCppLog(kTag, "ERROR", "the %s buffers of %llu samples cannot be had", side.name,
                side.full);
    return false;
  }
  memset(side.samples.data, 0, (size_t)sampleBytes);
  if (bitBytes) memset(side.bits.data, allValid ? 0xFF : 0, (size_t)bitBytes);
  // Bits past the window in its last byte stay 0: a whole block's byte goes into the file as is.
  if (allValid && side.full % 8)
    side.bits.data[bitBytes - 1] = (unsigned char)((1 << (side.full % 8)) - 1);
  side.data = PelyxCreateData(side.field, side.samples.size, side.samples.data, side.bits.size,
                              side.bits.size ? side.bits.data : nullptr,
                              (float)side.dataset->time_from);
  return true;
}

// Where the loop stands, for the progress line.
struct Progress {
  int64_t start = PelyxGetTimeMs();
  int64_t lastReport = start;
  Address lastEnd = 0;  // end of the latest destination window written, 0 before the first
};

static void ReportProgress(const Progress& progress, int64_t now, Address s, const Side& source,
                           Address d, const Side& destination) {
  const double fraction = destination.to ? (double)progress.lastEnd / (double)destination.to : 0;
  const int eta = fraction > 0 ? (int)(((double)(now - progress.start) / fraction +
                                        (double)(progress.start - now)) / 1000)
                               : 0;
  PelyxCppLog(kTag, "INFO", "%d%% ETA %dsec  SFrom/Sto(%s/%s) DFrom/DTo(%s/%s))",
              (int)(fraction * 100), eta, String::fromInt64((int64_t)s).c_str(),
              String::fromInt64((int64_t)source.to).c_str(), String::fromInt64((int64_t)d).c_str(),
              String::fromInt64((int64_t)destination.to).c_str());
}

// Visits every source window; each one read copies the destination windows that lie inside it.
static void CopyWindows(Side& source, Side& destination) {
  const int dtype = source.field->dtype;
  const int ndtype = source.field->ndtype;
  Progress progress;
  Address samplesRead = 0, samplesWritten = 0;
  const Address end = std::min(source.to, destination.to);
  Address d = destination.from;
  for (Address s = source.from; s < end; s = Advance(s, source.step)) {
    source.data.from = s;
    source.data.to = s + source.full;
    if (source.chain->read('r', source.data) != PELYX_ACCESS_OK) continue;
    samplesRead += source.full;
    while (d < std::min(s, destination.to)) d = Advance(d, destination.step);
    const Address sourceEnd = std::min(Advance(s, source.full), destination.to);
    for (; d >= s && Advance(d, destination.full) <= sourceEnd; d = Advance(d, destination.step)) {
      PelyxCopySamples(dtype, ndtype, (int)destination.full, destination.samples.data, 0,
                       source.samples.data, (int64_t)(d - s));
      if (source.bits.size && destination.bits.size)
        PelyxCopySamples(1, 1, (int)destination.full, destination.bits.data, 0, source.bits.data,
                         (int64_t)(d - s));
      destination.data.from = d;
      destination.data.to = d + destination.full;
      if (destination.chain->write('w', destination.data) == PELYX_ACCESS_OK) {
        samplesWritten += destination.full;
      } else {
        PelyxCppLog(kTag, "WARNING", "Failed to write Range[%s,%s)",
                    String::fromInt64((int64_t)d).c_str(),
                    String::fromInt64((int64_t)(d + destination.full)).c_str());
      }
      progress.lastEnd = d + destination.full;
    }
    const int64_t now = PelyxGetTimeMs();
    if (now - progress.lastReport > kReportMsec) {
      ReportProgress(progress, now, s, source, d, destination);
      progress.lastReport = now;
    }
  }
  PelyxCppLog(kTag, "INFO", "Finished conversion");
  PelyxCppLog(kTag, "INFO", "samples read  without headers %s",
              Utils::getStringFromByteSize(samplesRead).c_str());
  PelyxCppLog(kTag, "INFO", "samples write without headers %s",
              Utils::getStringFromByteSize(samplesWritten).c_str());
}

bool ConvertDatasetUsingXmlFile(const String& filename) {
  MemoryBlock bytes;
  if (!File::readBinaryFile(filename, bytes)) {
    PelyxCppLog(kTag, "ERROR", "cannot read the conversion file %s", filename.c_str());
    return false;
  }
  StringTree root;
  if (!root.read(String((const char*)bytes.data, (size_t)bytes.size))) {
    PelyxCppLog(kTag, "ERROR", "the conversion file %s is no XML document", filename.c_str());
    return false;
  }
  Side source("source");
  Side destination("destination");
  if (!OpenSide(root, source) || !OpenSide(root, destination)) return false;

  const int dtype = source.field->dtype;
  const int ndtype = source.field->ndtype;
  const PelyxField* Dfield = destination.field;
  PelyxAssert(dtype==Dfield->dtype && ndtype==Dfield->ndtype);

  if (!CheckWindows(source, false) || !CheckWindows(destination, true)) return false;
  // Without source bits every copied sample counts as valid.
  if (!AllocateSide(source, false) || !AllocateSide(destination, source.bits.size == 0))
    return false;

  CopyWindows(source, destination);
  source.chain->flush();
  destination.chain->flush();
  if (destination.chain->c_access && destination.chain->c_access->flush_failed) {
    PelyxCppLog(kTag, "ERROR", "the destination's final flush lost written blocks");
    return false;
  }
  return true;
}

}  // namespace PelyxCpp
