// Dataset descriptors assembled by hand and completed as the header validation completes them,
// for tests of the code below the header reader (codecs, block files, block stores).
#ifndef PELYX_DESCRIPTOR_FIXTURE_H
#define PELYX_DESCRIPTOR_FIXTURE_H

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_internal.h"

struct FieldDescription {
  std::string name;
  std::string dtype_name;  // a type text such as "uint8" or "float32"
  int ndtype;
  std::string compression;  // the codec; empty for raw blocks
  bool bitfield;            // one validity bit per sample
};

struct DatasetDescription {
  int version;
  int bitsperblock;
  int blocksperfile;
  std::vector<FieldDescription> fields;
  int interleave = 0;
  int header_offset = 0;
  std::string bitmask_pattern = "";  // also sets maxh and the expanded pattern when given
};

// Owns a zero-filled PelyxFile and its fields with the derived members set: dtype, options,
// blockdim, bitfielddim, samplesperblock, max_blockdim and max_bitfielddim.
class HandBuiltDataset {
 public:
  explicit HandBuiltDataset(const DatasetDescription& description)
      : file_(new PelyxFile()), fields_(description.fields.size()) {
    PelyxFile* f = file_.get();
    f->version = description.version;
    f->bitsperblock = description.bitsperblock;
    f->samplesperblock = 1 << description.bitsperblock;
    f->blocksperfile = description.blocksperfile;
    f->interleave = description.interleave;
    f->header_offset = description.header_offset;
    f->nfields = (int)fields_.size();
    f->fields = fields_.data();
    if (!description.bitmask_pattern.empty()) {
      snprintf(f->bitmask_pattern, sizeof(f->bitmask_pattern), "%s",
               description.bitmask_pattern.c_str());
      f->maxh = ExpandBitmaskPattern(f->bitmask_pattern, f->bitmask);
    }
    for (size_t i = 0; i < fields_.size(); i++) {
      const FieldDescription& given = description.fields[i];
      PelyxField& field = fields_[i];
      field.owner = f;
      snprintf(field.name, sizeof(field.name), "%s", given.name.c_str());
      snprintf(field.dtype_name, sizeof(field.dtype_name), "%s", given.dtype_name.c_str());
      field.ndtype = given.ndtype;
      field.dtype = PelyxDType(field.dtype_name);
      std::string options;
      if (!given.compression.empty())
        options =
            given.compression == "zip" ? "compressed" : "compressed(" + given.compression + ")";
      if (given.bitfield) options += options.empty() ? "bitfield" : " bitfield";
      snprintf(field.options, sizeof(field.options), "%s", options.c_str());
      snprintf(field.compression, sizeof(field.compression), "%s", given.compression.c_str());
      field.bitfield = given.bitfield;
      field.blockdim =
          (int)(((int64_t)(field.dtype & 0xFFFF) * field.ndtype * f->samplesperblock + 7) / 8);
      field.bitfielddim = given.bitfield ? (f->samplesperblock + 7) / 8 : 0;
      f->max_blockdim = std::max(f->max_blockdim, field.blockdim);
      f->max_bitfielddim = std::max(f->max_bitfielddim, field.bitfielddim);
    }
  }

  HandBuiltDataset(const HandBuiltDataset&) = delete;
  HandBuiltDataset& operator=(const HandBuiltDataset&) = delete;

  PelyxFile* file() const { return file_.get(); }
  PelyxField* field(int i) const { return &file_->fields[i]; }

 private:
  std::unique_ptr<PelyxFile> file_;
  std::vector<PelyxField> fields_;
};

#endif
