// Validation and completion of a dataset descriptor, creation of new dataset headers and
// the consistency test of one field.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "pelyx_internal.h"

// PelyxCreate fills a zeroed descriptor from its arguments, passes it to PelyxValidate and saves
// it only if that succeeds, so new headers meet the same tests as any descriptor given to
// PelyxValidate. PelyxValidate works in place: it derives maxh, the dtypes, the samples per block
// and the buffer sizes from the descriptor's texts and numbers. Its order matters, since later
// steps shift, index and multiply by values that earlier ones have bounded. A failure returns 0
// and can leave the descriptor partly updated.
static int IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits "0" to "4" after the letter, optionally ending in one group "{digits}*".
static int IsPatternWellFormed(const char* pattern) {
  // Starting at the second character needs a non-empty pattern, which PelyxValidate makes sure of
  // before the call.
  for (const char* p = pattern + 1; *p; p++) {
    if (*p >= '0' && *p <= '4') continue;
    if (*p != '{') return 0;
    const char* group = ++p;
    while (*p >= '0' && *p <= '4') p++;
    // "P01{01}*" passes; an empty group or text after the star does not. The tests run left to
    // right, so none reads past the terminating zero.
    return p != group && p[0] == '}' && p[1] == '*' && !p[2];
  }
  return 1;
}

// Every "%" opens a hex field "%0Nx" or "%0NX" with N one decimal digit.
static int IsHexFieldTemplate(const char* templ) {
  // Each search resumes after the four characters just checked, so "/%02x/%04x.bin" is tested as
  // two fields. A text that ends early fails at its terminating zero, before p + 4 is formed.
  for (const char* p = strchr(templ, '%'); p; p = strchr(p + 4, '%'))
    if (p[1] != '0' || !IsDigit(p[2]) || (p[3] != 'x' && p[3] != 'X')) return 0;
  return 1;
}

// Widest field width or precision of a printf template: its text alone fills a whole name,
// and printing a larger one takes as long as its size.
static const int kMaxFieldWidth = 1023;

// Skips the decimal digits at *p; 0 when their number exceeds kMaxFieldWidth.
static int SkipFieldWidth(const char** p) {
  for (int value = 0; IsDigit(**p); (*p)++) {
    value = value * 10 + (**p - '0');
    // Testing after each digit keeps value at 10239 or less, so a long run of digits cannot
    // overflow it. No digits at all is accepted and leaves *p where it was.
    if (value > kMaxFieldWidth) return 0;
  }
  return 1;
}

// Exactly one printf conversion of an int: d, i, u, x, X or o after flags ("#" only with o,
// x and X), width and precision of at most kMaxFieldWidth, with no length modifier and no
// "*"; "%%" is text.
static int IsOneIntFormat(const char* text) {
  int conversions = 0;
  for (const char* p = text; *p; p++) {
    if (*p != '%') continue;
    // For "%%" p now rests on the second sign, which the loop then steps over, so that sign cannot
    // open a conversion.
    if (*++p == '%') continue;
    int alternate = 0;
    // strchr also finds the terminating zero, hence the test of *p before it, here and at the
    // conversion letter.
    for (; *p && strchr("-+ #0", *p); p++) alternate |= *p == '#';
    if (!SkipFieldWidth(&p)) return 0;
    if (*p == '.' && !SkipFieldWidth(&++p)) return 0;
    // A text that ends inside a conversion is refused here, before the loop could step past its
    // end.
    if (!*p || !strchr(alternate ? "oxX" : "diuxXo", *p)) return 0;
    conversions++;
  }
  return conversions == 1;
}

// Reads the option words of a field and derives its per-block sizes.
static int ApplyFieldOptions(PelyxFile* file, PelyxField* field) {
  // Needs dtype, ndtype and samplesperblock already set and in range. The options are found by
  // substring search, wherever they stand in the text.
  const char* options = field->options;
  field->bitfield = strstr(options, "bitfield") ? 1 : 0;
  field->compression[0] = 0;
  if (const char* word = strstr(options, "compressed")) {
    // The plain word selects zip; a name in parentheses replaces it, so "compressed(abc)" stores
    // "abc". A missing ")" or a name that leaves no room for the terminating zero is an error.
    strcpy(field->compression, "zip");
    const char* open = word + strlen("compressed");
    if (*open == '(') {
      const char* close = strchr(open + 1, ')');
      const size_t length = close ? (size_t)(close - open - 1) : 0;
      if (!close || length >= sizeof(field->compression)) {
        PelyxLogError("compression of field %s is not valid: %s", field->name, options);
        return 0;
      }
      memcpy(field->compression, open + 1, length);
      field->compression[length] = 0;
    }
  }
  field->Min = field->Max = 0;
  // The number has to follow the word directly or after white space; otherwise sscanf stores
  // nothing and the 0 set above stays.
  if (const char* min = strstr(options, "min")) sscanf(min + 3, "%lf", &field->Min);
  if (const char* max = strstr(options, "max")) sscanf(max + 3, "%lf", &field->Max);
  // The low 16 bits of dtype count the bits of one component: 32 bits with ndtype 3 give 96. The
  // product is taken in 64 bits so that it can be tested before it is narrowed.
  const int64_t sample_bits = (int64_t)(field->dtype & 0xFFFF) * field->ndtype;
  if (sample_bits > INT_MAX) {
    PelyxLogError("a sample of field %s has %lld bits, more than fit an int", field->name,
                  (long long)sample_bits);
    return 0;
  }
  // Rounds up to whole bytes: 96 bits by 65536 samples are 786432 bytes. With at most 2^31 - 1
  // bits and 2^30 samples the product stays below 2^61.
  const int64_t blockdim = (sample_bits * file->samplesperblock + 7) / 8;
  if (blockdim > INT_MAX) {
    PelyxLogError("blockdim of field %s is %lld bytes, more than fit an int", field->name,
                  (long long)blockdim);
    return 0;
  }
  field->blockdim = (int)blockdim;
  // One bit per sample, rounded up to bytes: 65536 samples take 8192.
  field->bitfielddim = field->bitfield ? (file->samplesperblock + 7) / 8 : 0;
  return 1;
}

// Sizes that the block files and stores keep in ints.
static int CheckBufferSizes(PelyxFile* file) {
  const int64_t header = PelyxGetHeaderSize(file);
  if (header > INT_MAX) {
    PelyxLogError("block file header of %lld bytes does not fit an int", (long long)header);
    return 0;
  }
  // The two maxima may come from different fields, so their sum covers the block of every field
  // together with its bitfield.
  const int64_t block = (int64_t)file->max_blockdim + file->max_bitfielddim;
  const int64_t bound = PelyxCompressBound64(block);
  if (bound > INT_MAX) {
    PelyxLogError("compressed block bound of %lld bytes does not fit an int", (long long)bound);
    return 0;
  }
  // The parts can each fit an int while their sum does not, so the sum is tested as well.
  const int64_t buffers = header + block + PelyxGetBlockScratchSize(file);
  if (buffers > INT_MAX) {
    PelyxLogError("disk store buffers of %lld bytes do not fit an int", (long long)buffers);
    return 0;
  }
  return 1;
}

int PelyxValidate(PelyxFile* file) {
  // Nothing below uses maxh or the bitmask until the pattern's form has been checked.
  file->maxh = ExpandBitmaskPattern(file->bitmask_pattern, file->bitmask);
  if (!PelyxIsValidBox(file->box)) {
    PelyxLogError(
        "box not set, it must be be set to (minx,maxx,miny,maxy,minz,maxz) with min and max "
        "included\n");
    return 0;
  }
  // An all-zero bound counts as not set and takes the whole box; descriptors from PelyxCreate
  // arrive that way.
  const PelyxBox origin = {PelyxCreatePoint(0), PelyxCreatePoint(0)};
  if (PelyxBoxEquals(file->bound, origin)) file->bound = file->box;
  if (!PelyxIsValidBox(file->bound)) {
    PelyxLogError(
        "bound wrong, it must be be set to (minx,maxx,miny,maxy,minz,maxz) with min and max "
        "included\n");
    return 0;
  }
  if (file->nfields <= 0) {
    PelyxLogError("the pelyx file has no field set\n");
    return 0;
  }
  for (int i = 0; i < file->nfields; i++) {
    PelyxField* field = &file->fields[i];
    // The number is derived from the name again, replacing whatever dtype held before.
    field->dtype = PelyxDType(field->dtype_name);
    if (field->dtype <= 0) {
      PelyxLogError("dtype for field %s not set or is not correct \n", field->name);
      return 0;
    }
    if (field->ndtype <= 0) {
      PelyxLogError("ndtype wrong for field %s, it must be >=1\n", field->name);
      return 0;
    }
  }

  const char* pattern = file->bitmask_pattern;
  if (!*pattern) {
    PelyxLogError("wrong PelyxFile bits\n");
    return 0;
  }
  // IsPatternWellFormed skips the first character, so the letter is tested here.
  if (pattern[0] != 'P') {
    PelyxLogError("invaid PelyxFile bits, should start with the P of Pelyx!");
    return 0;
  }
  if (!IsPatternWellFormed(pattern)) {
    PelyxLogError("invalid bitmask_pattern %s", pattern);
    return 0;
  }
  // Z and HZ addresses hold 63 levels; a point's coordinates hold 30 levels per axis.
  if (file->maxh > 63) {
    PelyxLogError("bitmask_pattern %s has %d levels, more than 63", pattern, file->maxh);
    return 0;
  }
  int occurrences[5] = {0, 0, 0, 0, 0};
  // Levels count from 1 to maxh, and each entry is used directly as an index into the five axis
  // counts.
  for (int h = 1; h <= file->maxh; h++) occurrences[(int)file->bitmask[h]]++;
  for (int a = 0; a < 5; a++) {
    if (occurrences[a] > 30) {
      PelyxLogError("axis %d occurs %d times in bitmask_pattern %s, more than 30", a,
                    occurrences[a], pattern);
      return 0;
    }
  }

  if (file->bitsperblock < 1) {
    PelyxLogError("wrong bits per block");
    return 0;
  }
  // Together with the test above, this also refuses a pattern of 0 levels, which no bitsperblock
  // can satisfy.
  if (file->bitsperblock > file->maxh) {
    PelyxLogError("vf->bitsperblock(%d) is greater than maxh=%d", file->bitsperblock, file->maxh);
    return 0;
  }
  // Keeps 1 << bitsperblock, computed below, within an int.
  if (file->bitsperblock > 30) {
    PelyxLogError("vf->bitsperblock(%d) is greater than 30", file->bitsperblock);
    return 0;
  }

  const char* templ = file->filename_template;
  if (!strchr(templ, '%')) {
    if (strchr(pattern, '{')) {
      PelyxLogError("Pelyx files with embedded data cannot contain regex bitmask_pattern");
      return 0;
    }
    // All blocks share the one file; a count beyond 31 bits does not fit and is refused below.
    file->blocksperfile = (int32_t)(uint32_t)((PelyxUint64)1 << (file->maxh - file->bitsperblock));
  } else if (file->version > 5 ? !IsHexFieldTemplate(templ)
                               : file->version < 5 && !IsOneIntFormat(templ)) {
    PelyxLogError("filepath %s is not valid. ", templ);
    return 0;
  }
  if (file->time_template[0] && !IsOneIntFormat(file->time_template)) {
    PelyxLogError("time template %s is not valid. ", file->time_template);
    return 0;
  }
  if (file->blocksperfile < 1) {
    PelyxLogError("blocksperfile %d is not valid", file->blocksperfile);
    return 0;
  }

  // Has to precede the loop, because ApplyFieldOptions multiplies by it.
  file->samplesperblock = 1 << file->bitsperblock;
  file->max_blockdim = file->max_bitfielddim = 0;
  for (int i = 0; i < file->nfields; i++) {
    PelyxField* field = &file->fields[i];
    if (!ApplyFieldOptions(file, field)) return 0;
    file->max_blockdim = std::max(file->max_blockdim, field->blockdim);
    file->max_bitfielddim = std::max(file->max_bitfielddim, field->bitfielddim);
  }
  return CheckBufferSizes(file);
}

// ---------------------------------------------------------------- creation

static int AppendText(char* out, size_t size, const char* text) {
  const size_t length = strlen(out);
  // The >= keeps a byte for the terminating zero: with size 8 and 4 characters present, 3 more fit
  // and 4 do not. On failure out is unchanged.
  if (length + strlen(text) >= size) return 0;
  strcpy(out + length, text);
  return 1;
}

// "./" + the header's name without its extension, then hex fields that hold the bits of a
// block number: the block files live in a directory named after the header, beside it.
static int BuildFilenameTemplate(PelyxFile* file, const char* path) {
  char dir[1024], name[1024];
  if (!PelyxSplitFilename(path, dir, name)) return 0;
  char* dot = strrchr(name, '.');
  *(dot ? dot : name) = 0;
  char* out = file->filename_template;
  const size_t size = sizeof(file->filename_template);
  out[0] = 0;
  if (!AppendText(out, size, "./") || !AppendText(out, size, name)) return 0;
  // Needs maxh and bitsperblock, which AssembleDescriptor sets first. Without bits left there is a
  // single block, and one digit names it.
  int nbits_blocknumber = file->maxh - file->bitsperblock;
  if (!nbits_blocknumber) return AppendText(out, size, "/%01x.bin");
  // Rounds up to whole hex digits, 4 bits each: 5 bits become 8 and 9 become 12.
  nbits_blocknumber = (nbits_blocknumber + 3) / 4 * 4;
  PelyxAssert(!(nbits_blocknumber % 4));
  if (nbits_blocknumber <= 8) return AppendText(out, size, "/%02x.bin");
  if (nbits_blocknumber <= 12) return AppendText(out, size, "/%03x.bin");
  // Each directory level takes two digits until at most 16 bits remain for the file name: 32 bits
  // give "/%02x/%02x/%04x.bin".
  for (; nbits_blocknumber > 16; nbits_blocknumber -= 8)
    if (!AppendText(out, size, "/%02x")) return 0;
  return AppendText(out, size, "/%04x.bin");
}

// Fills a new version-6 descriptor from PelyxCreate's arguments and defaults.
static int AssembleDescriptor(PelyxFile* file, const char* path, const char* fields,
                              const char* bitmask, int bitsperblock, int blocksperfile,
                              const char* filename_template, PelyxBox box, int from, int to,
                              const char* time_template) {
  file->version = 6;
  if (!PelyxIsValidBox(box)) return 0;
  file->box = box;
  file->nfields = ParseFields(file, fields, &file->fields);
  if (!file->nfields) return 0;
  // Declared outside the branch because bitmask may point to it until SetBitmaskPattern has run.
  char guessed[512];
  if (!bitmask || !*bitmask) {
    PelyxPoint dims;
    // The upper corner is included, so 99 gives a size of 100, counted from 0 and not from the
    // box's lower corner. INT_MAX stays as it is, since adding 1 would overflow.
    for (int a = 0; a < 5; a++) dims[a] = box.p2[a] < INT_MAX ? box.p2[a] + 1 : INT_MAX;
    GuessBitmaskPattern(guessed, dims);
    bitmask = guessed;
  }
  if (!SetBitmaskPattern(file, bitmask)) return 0;
  file->maxh = ExpandBitmaskPattern(file->bitmask_pattern, file->bitmask);
  // 0 asks for the default of 16, and a small dataset lowers it: with 10 levels it becomes 10. A
  // negative request passes through and fails on the next line.
  file->bitsperblock = std::min(bitsperblock ? bitsperblock : 16, file->maxh);
  if (file->bitsperblock < 1 || blocksperfile < 0) return 0;
  // 0 asks for the default of 256; PelyxValidate replaces the count when the template has no "%".
  file->blocksperfile = blocksperfile ? blocksperfile : 256;
  if (filename_template && *filename_template) {
    if (strlen(filename_template) >= sizeof(file->filename_template)) return 0;
    strcpy(file->filename_template, filename_template);
  } else if (!BuildFilenameTemplate(file, path)) {
    return 0;
  }
  // Without a time template, from and to are ignored and the time fields stay zero.
  if (time_template) {
    if (strlen(time_template) >= sizeof(file->time_template)) return 0;
    file->time_from = from;
    file->time_to = to;
    strcpy(file->time_template, time_template);
  }
  return 1;
}

int PelyxCreate(const char* path, const char* fields, const char* bitmask, int bitsperblock,
                int blocksperfile, const char* filename_template, PelyxBox box, int from, int to,
                const char* time_template) {
  if (!path) return 0;
  PelyxFile* file = (PelyxFile*)PelyxMalloc(sizeof(PelyxFile));
  if (!file) return 0;
  // The zeros are relied on later: an unset bound, an empty time template, and defined contents
  // for PelyxDestroy when assembly stops early.
  memset(file, 0, sizeof(*file));
  // The order of the && chain keeps an invalid descriptor from being written, and PelyxDestroy
  // runs whichever part fails.
  const int ok = AssembleDescriptor(file, path, fields, bitmask, bitsperblock, blocksperfile,
                                    filename_template, box, from, to, time_template) &&
                 PelyxValidate(file) && PelyxSave(file, path);
  PelyxDestroy(file);
  return ok;
}

int PelyxCheckField(PelyxField field) {
  // One byte longer than the array, so the name ends in a zero even when it fills dtype_name
  // completely.
  char dtype_name[sizeof(field.dtype_name) + 1];
  memcpy(dtype_name, field.dtype_name, sizeof(field.dtype_name));
  dtype_name[sizeof(field.dtype_name)] = 0;
  // The stored dtype has to match what its name yields, so changing one without the other makes
  // the field inconsistent.
  return field.owner && field.dtype && dtype_name[0] && PelyxDType(dtype_name) == field.dtype &&
         field.ndtype;
}
