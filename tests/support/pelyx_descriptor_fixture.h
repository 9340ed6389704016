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

struct FieldSpec {
  std::string name;
  std::string dtype_name;  // a type text such as "uint8" or "float32"
  int ndtype;
  std::string compression;  // the codec; empty for raw blocks
  bool bitfield;            // one validity bit per sample
};

struct DatasetSpec {
  int version;
  int bitsperblock;
  int blocksperfile;
  std::vector<FieldSpec> fields;
  int interleave = 0;
  int header_offset = 0;
  std::string bitmask_pattern = "";  // also sets maxh and the expanded pattern when given
};

// Owns a zero-filled PelyxFile and its fields with the derived members set: dtype, options,
// blockdim, bitfielddim, samplesperblock, max_blockdim and max_bitfielddim.
class HandBuiltDataset {
 public:
  explicit HandBuiltDataset(const DatasetSpec& spec)
      : file_(new PelyxFile()), fields_(spec.fields.size()) {
    PelyxFile* f = file_.get();
    f->version = spec.version;
    f->bitsperblock = spec.bitsperblock;
    f->samplesperblock = 1 << spec.bitsperblock;
    f->blocksperfile = spec.blocksperfile;
    f->interleave = spec.interleave;
    f->header_offset = spec.header_offset;
    f->nfields = (int)fields_.size();
    f->fields = fields_.data();
    if (!spec.bitmask_pattern.empty()) {
      snprintf(f->bitmask_pattern, sizeof(f->bitmask_pattern), "%s", spec.bitmask_pattern.c_str());
      f->maxh = ExpandBitmaskPattern(f->bitmask_pattern, f->bitmask);
    }
    for (size_t i = 0; i < fields_.size(); i++) {
      const FieldSpec& s = spec.fields[i];
      PelyxField& field = fields_[i];
      field.owner = f;
      snprintf(field.name, sizeof(field.name), "%s", s.name.c_str());
      snprintf(field.dtype_name, sizeof(field.dtype_name), "%s", s.dtype_name.c_str());
      field.ndtype = s.ndtype;
      field.dtype = PelyxDType(field.dtype_name);
      std::string options;
      if (!s.compression.empty())
        options = s.compression == "zip" ? "compressed" : "compressed(" + s.compression + ")";
      if (s.bitfield) options += options.empty() ? "bitfield" : " bitfield";
      snprintf(field.options, sizeof(field.options), "%s", options.c_str());
      snprintf(field.compression, sizeof(field.compression), "%s", s.compression.c_str());
      field.bitfield = s.bitfield;
      field.blockdim =
          (int)(((int64_t)(field.dtype & 0xFFFF) * field.ndtype * f->samplesperblock + 7) / 8);
      field.bitfielddim = s.bitfield ? (f->samplesperblock + 7) / 8 : 0;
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
