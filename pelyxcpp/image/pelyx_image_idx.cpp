// Image import and export of one box of one field of a dataset (".idx").
#include <float.h>
#include <stdlib.h>

#include "pelyx_image_formats.h"
#include "pelyx_image_sizes.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_utils.h"

namespace PelyxCpp {

namespace {

// Reads or writes a box of one dataset field through a query built from the command-line options.
// OpenBox is the shared first half: it opens the dataset and its access, then settles time, box,
// field and levels, and leaves all of it in a DatasetBox that releases it on return. OpenDataset
// or SaveDataset then sizes or checks the image against that query, runs it, and judges the
// outcome with Finished before LogDone reports. An import touches the image after a finished read
// only, so a failure leaves it unchanged.
const int kFloat32 = 0x10020;

String Option(const char* name, int argc, const char** argv, const char* defaultValue) {
  return Utils::getShellOption(name, argc, argv, defaultValue);
}

// A level option, named "--fromh " or "--toh " with a trailing blank, or without it as a shell
// user types it: the value after the first token of either name; defaultValue when there is none.
String LevelOption(const String& name, int argc, const char** argv, const char* defaultValue) {
  // Both spellings are compared as whole tokens, so "--toh" and "--toh " each match but "--tohx"
  // does not.
  const String blanked = name + " ";
  // Stops one short of the end so that argv[i + 1] exists; a name given as the last token has no
  // value and is passed over.
  for (int i = 0; i < argc - 1; i++)
    if (name == argv[i] || blanked == argv[i]) return argv[i + 1];
  return defaultValue;
}

// The dataset, its disk access and the query of one import or export; released in every case.
struct DatasetBox {
  PelyxFile* vf = nullptr;
  PelyxAccess* access = nullptr;
  PelyxQuery* query = nullptr;
  // Points into vf or is found through it, so it is not released here and must not be used after
  // vf is destroyed.
  PelyxField* field = nullptr;
  float time = 0;

  ~DatasetBox() {
    // The query is released while vf is still alive, because its release takes vf, and vf goes
    // last. OpenBox can stop at any step, in which case the pointers not yet set are still null.
    PelyxDestroyQuery(vf, query);
    PelyxDestroyAccess(access);
    PelyxDestroy(vf);
  }
};

// Opens the dataset and makes the query of the options' box, field, time and levels; false after
// its message. A save sets the dataset library's lock files by "--use-write-lock".
bool OpenBox(DatasetBox& d, const String& filename, int argc, const char** argv, bool save) {
  d.vf = PelyxOpen(filename.c_str());
  if (!d.vf) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxOpen(\"%s\") failed", filename.c_str());
    return false;
  }
  d.access = PelyxCreateAccess(d.vf);
  if (!d.access) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxCreateAccess(\"%s\") failed", filename.c_str());
    return false;
  }
  if (save) {
    // Any non-empty value turns locking on, even "0", since the text is tested only for being
    // empty.
    const bool lock = !Option("--use-write-lock", argc, argv, "").empty();
    PelyxUseWriteLock(d.access, lock);
    if (!lock) {
      PelyxCppLog(kImageTag, "INFO", "you are writing not using lock. ");
      PelyxCppLog(kImageTag, "INFO", "Make sure that you have NO parallel writing in the same file");
      PelyxCppLog(kImageTag, "INFO", "Otherwise use --use-write-lock");
    }
  }
  // The dataset's first time is used unless --time gives another; text that is not a number is
  // read by atof as 0.
  d.time = (float)d.vf->time_from;
  const String time = Option("--time", argc, argv, "");
  if (!time.empty()) d.time = (float)atof(time.c_str());
  PelyxBox box;
  if (!PelyxScanfBox(Option("--box", argc, argv, "").c_str(), &box)) {
    PelyxCppLog(kImageTag, "ERROR",
                "PelyxScanfBox(Utils::getShellOption(\"--box\",argn,argv)) failed ");
    return false;
  }
  // Parts of the box outside the dataset are cut away here, so the query can have fewer samples
  // than the options asked for; SaveDataset then refuses an image of the untrimmed size.
  box = PelyxTrimBox(PelyxGetWorldBox(d.vf, d.vf->maxh), box);
  const String fieldName = Option("--field", argc, argv, "");
  // Without --field the first field is taken. An unknown name or a dataset without fields ends in
  // the error below.
  d.field = !fieldName.empty() ? PelyxGetFieldByName(d.vf, fieldName.c_str())
                               : d.vf->nfields > 0 ? &d.vf->fields[0] : nullptr;
  if (!d.field) {
    PelyxCppLog(kImageTag, "ERROR", "invalid field, use --field");
    return false;
  }
  int maxh = atoi(Option("--maxh", argc, argv, "-1").c_str());
  // Any negative value, including the default -1, stands for the dataset's own maxh.
  if (maxh < 0) maxh = d.vf->maxh;
  if (maxh < d.vf->maxh) {
    PelyxCppLog(kImageTag, "ERROR", "--maxh %d is below the dataset's maxh %d", maxh,
                d.vf->maxh);
    return false;
  }
  int fromh = atoi(LevelOption("--fromh", argc, argv, "-1").c_str());
  if (fromh < 0) fromh = 0;
  int toh = atoi(LevelOption("--toh", argc, argv, "-1").c_str());
  // With neither level option the query runs from 0 to maxh, the full resolution. With maxh 20,
  // --toh 18 leaves out the last two levels and gives a coarser grid with fewer samples.
  if (toh < 0) toh = maxh;
  d.query = PelyxCreateQuery(d.vf, maxh, fromh, toh, box);
  if (!d.query) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxCreateQuery(vf,...) failed");
    return false;
  }
  return true;
}

bool Finished(const DatasetBox& d) {
  // The return values of PelyxRead and PelyxWrite are not looked at; the status left in the query
  // decides.
  if (d.query->status == PELYX_QUERY_FINISHED) return true;
  PelyxCppLog(kImageTag, "ERROR", "PelyxGetQueryStatus(vf,Q)!=\"PELYX_QUERY_FINISHED\"");
  return false;
}

// The closing lines of an import or export: the field, the sizes, a float32 block's range,
// then the message done after the seconds since startMs.
void LogDone(const DatasetBox& d, const Image& image, const char* done, const String& filename,
             int64_t startMs) {
  PelyxField* field = d.field;
  PelyxCppLog(kImageTag, "INFO", "field(%s) blockdim(%d) bitfielddim(%d) ", field->name,
              field->blockdim, field->bitfielddim);
  PelyxCppLog(kImageTag, "INFO", "original-size(%s) bytes_read(%s) bytes_write(%s)",
              Utils::getStringFromByteSize((uint64_t)image.data.getSize()).c_str(),
              Utils::getStringFromByteSize((uint64_t)d.access->read_bytes_ok).c_str(),
              Utils::getStringFromByteSize((uint64_t)d.access->write_bytes_ok).c_str());
  if (field->dtype == kFloat32) {
    const float* values = (const float*)image.data.data;
    // Starting at the opposite extremes makes the first ordinary value replace both. NaN fails
    // both comparisons and is skipped, so a block without other values prints the starting
    // numbers.
    float low = FLT_MAX, high = -FLT_MAX;
    for (int i = 0; i < image.data.getSize() / 4; i++) {
      if (values[i] < low) low = values[i];
      if (values[i] > high) high = values[i];
    }
    PelyxCppLog(kImageTag, "INFO", "field(%s) min(%f==%e) max(%f==%e)", field->name, low, low,
                high, high);
  }
  // The text in done is itself the format: it must contain one %s for the name and then one
  // floating-point conversion for the seconds.
  PelyxCppLog(kImageTag, "INFO", done, filename.c_str(),
              (PelyxGetTimeMs() - startMs) / 1000.0);
}

}  // namespace

bool OpenDataset(Image& image, const String& filename, int argc, const char** argv) {
  DatasetBox d;
  if (!OpenBox(d, filename, argc, argv, false)) return false;
  PelyxField* field = d.field;
  // Sized from the query and not from the box, as the levels chosen decide how many samples there
  // are.
  const int64_t bytes = ImageByteSize(field->dtype, field->ndtype, (int64_t)d.query->totsamples);
  if (bytes < 0) return false;
  MemoryBlock samples, bits;
  // Both blocks are filled with zeros first, so samples and bits that the read does not deliver
  // are 0. A field without validity bits gets an empty block.
  bool bOk = ZeroFill(samples, bytes) &&
             ZeroFill(bits, field->bitfield ? PelyxGetByteSize(1, 1, d.query->totsamples) : 0);
  PelyxAssert(bOk);
  const int64_t startMs = PelyxGetTimeMs();
  PelyxRead(d.vf, d.access, d.query,
            PelyxCreateData(field, samples.getSize(), samples.data, bits.getSize(),
                            field->bitfield ? bits.data : nullptr, d.time));
  if (!Finished(d)) return false;
  SwapBlocks(samples, image.data);
  // Swapped even when empty, so a mask from an earlier import does not stay with the new samples.
  SwapBlocks(bits, image.mask);
  image.dtype = field->dtype;
  image.ndtype = field->ndtype;
  // The extents of the query's grid, which are smaller than the box when --toh stops below maxh.
  image.dims = d.query->nsamples;
  LogDone(d, image, "Image::open(%s) done in %.2f seconds", filename, startMs);
  return true;
}

bool SaveDataset(Image& image, const String& filename, int argc, const char** argv) {
  DatasetBox d;
  if (!OpenBox(d, filename, argc, argv, true)) return false;
  PelyxField* field = d.field;
  // The image is neither scaled nor cropped: its extents must equal the query's on all five axes,
  // with --box and the levels chosen to match.
  if (!PelyxPointEquals(d.query->nsamples, image.dims)) {
    PelyxCppLog(kImageTag, "ERROR",
                " PelyxGetNumSamples(vf,Q) returned different dimension from this->dims");
    return false;
  }
  // Samples are written as they are, without conversion, so type and component count must both
  // agree with the field.
  if (image.dtype != field->dtype || image.ndtype != field->ndtype) {
    PelyxCppLog(kImageTag, "ERROR", " data not compatible, pelyx %d*%s this %d * %d ",
                field->ndtype, field->dtype_name, image.ndtype, image.dtype);
    return false;
  }
  const int64_t startMs = PelyxGetTimeMs();
  // Validity bits are passed on only if the field keeps them and the image has some; otherwise
  // size 0 and a null pointer go together.
  const bool bits = field->bitfield && image.mask.getSize();
  PelyxWrite(d.vf, d.access, d.query,
             PelyxCreateData(field, image.data.getSize(), image.data.data,
                             bits ? image.mask.getSize() : 0, bits ? image.mask.data : nullptr,
                             d.time));
  if (!Finished(d)) return false;
  LogDone(d, image, "Image::save(\"%s\") done in %.2f seconds", filename, startMs);
  return true;
}

}  // namespace PelyxCpp
