// Dataset descriptor: the ".idx" header's reader and writer, field look-ups, world boxes
// and the printout.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelyx_internal.h"

// Parses a text header in place into a PelyxFile and writes one back in the same keyword form.
// PelyxOpen() loads the whole file and hands it to PelyxOpenFromBuffer(), where ReadHeader() walks
// the lines through a table of keyword readers, after which the filename template is resolved, the
// descriptor validated and its caches built. Readers return 0 to refuse a value, and one refusal
// discards the whole descriptor. Zero filling matters throughout: a header_offset of 0 means that
// no "(datablocks)" line was met. The look-ups and boxes need an opened descriptor.
static int IsLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

static int IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

// Copies text into out of size bytes; 0 when it does not fit.
static int CopyBounded(char* out, size_t size, const char* text) {
  const size_t length = strlen(text);
  // Equal lengths are refused too, because the terminator needs a byte.
  if (length >= size) return 0;
  memcpy(out, text, length + 1);
  return 1;
}

// Cuts the next line out of the text by writing zeros into it and moves the cursor past it. A run
// of line breaks is swallowed whole, so "(bits)\r\n\r\nV0" gives "(bits)" and leaves the cursor at
// "V0". A line of blanks comes back empty; null means the end of the text.
char* GetLine(char** cursor) {
  char* p = *cursor;
  if (!*p) return nullptr;
  char* line = p;
  while (*p && *p != '\n' && *p != '\r') p++;
  // The line's end is kept because p moves on over the line breaks, while trailing blanks are cut
  // from here.
  char* end = p;
  while (*p == '\n' || *p == '\r') *p++ = 0;
  *cursor = p;
  while (line < end && IsLineSpace(*line)) *line++ = 0;
  while (end > line && IsLineSpace(end[-1])) *--end = 0;
  return line;
}

// ---------------------------------------------------------------- fields

static const char* SkipBlanks(const char* p) {
  while (IsBlankOrTab(*p)) p++;
  return p;
}

static const char* SkipWord(const char* p) {
  while (*p && !IsBlankOrTab(*p)) p++;
  return p;
}

// Decimal digits text[0, length) with a value of 1 to INT_MAX.
static int ParseCount(const char* text, size_t length, int* out) {
  if (!length) return 0;
  int64_t value = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so value cannot overflow however long the digits run.
    if (value > INT_MAX) return 0;
  }
  if (value < 1) return 0;
  *out = (int)value;
  return 1;
}

// One trimmed piece "name [count*]type [options]" into a zero-filled field.
static int ParseField(PelyxField* field, const char* piece) {
  const char* name_end = SkipWord(piece);
  const char* type = SkipBlanks(name_end);
  // No blank after the name means that the piece ended there, so there is no type.
  if (type == name_end || !*type) return 0;
  const char* type_end = SkipWord(type);
  const char* dtype_name = type;
  field->ndtype = 1;
  // The search stops at the end of the type word, so a star in the options is not taken for a
  // count.
  if (const char* star = (const char*)memchr(type, '*', type_end - type)) {
    if (!ParseCount(type, star - type, &field->ndtype)) return 0;
    dtype_name = star + 1;
  }
  const size_t dtype_length = type_end - dtype_name;
  if (dtype_length >= sizeof(field->dtype_name)) return 0;
  // The copies bring no terminator; the zero fill done by ParseFields() supplies it.
  memcpy(field->name, piece, name_end - piece);
  memcpy(field->dtype_name, dtype_name, dtype_length);
  field->dtype = PelyxDType(field->dtype_name);
  if (!field->dtype) return 0;
  strcpy(field->options, SkipBlanks(type_end));
  return 1;
}

// The 0 it returns lets a failing parser release its fields and report failure in one statement.
// Null is accepted.
static int ReleaseFields(PelyxField* fields) {
  if (fields) PelyxRelease(fields);
  return 0;
}

// Splits text at each "+" and returns the number of fields, or 0 on failure, when *out is left
// untouched. On success the caller owns the array. Empty pieces are skipped, so a doubled "+" does
// no harm, but a text with no field at all is refused.
int ParseFields(PelyxFile* file, const char* text, PelyxField** out) {
  if (!text) return 0;
  PelyxField* fields = nullptr;
  int count = 0;
  for (const char* p = text; *p;) {
    const char* plus = strchr(p, '+');
    const size_t length = plus ? (size_t)(plus - p) : strlen(p);
    // At most 127 characters, which leaves room for the terminator in piece.
    if (length > 127) return ReleaseFields(fields);
    char piece[128];
    memcpy(piece, p, length);
    piece[length] = 0;
    p += plus ? length + 1 : length;
    const char* trimmed = PelyxTrim(piece);
    if (!*trimmed) continue;
    PelyxField* grown =
        (PelyxField*)PelyxRealloc(__FILE__, __LINE__, fields, sizeof(PelyxField) * (count + 1));
    // A failed reallocation leaves the old block allocated, so it still has to be released.
    if (!grown) return ReleaseFields(fields);
    fields = grown;
    // Valid for this round only, since the next reallocation may move the array.
    PelyxField* field = &fields[count++];
    memset(field, 0, sizeof(*field));
    field->owner = file;
    if (!ParseField(field, trimmed)) return ReleaseFields(fields);
  }
  if (!count) return 0;
  *out = fields;
  return count;
}

// ---------------------------------------------------------------- reading a header

// A decimal int as "%d" reads it (white space, sign, digits; the rest is left), refusing
// values beyond an int.
static int ReadInt(const char* text, int* out, const char** end) {
  char* stop;
  // strtol() sets errno on overflow but never clears it, so an old ERANGE would look like a
  // failure.
  errno = 0;
  const long value = strtol(text, &stop, 10);
  // Both range tests are needed: ERANGE catches overflow where long is as narrow as int, the
  // comparisons where it is wider.
  if (stop == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
  *out = (int)value;
  *end = stop;
  return 1;
}

// Text after the number is ignored, so "16 x" reads as 16. On refusal *out keeps its value.
static int ReadIntAtLeast(const char* text, int least, int* out) {
  const char* end;
  int value;
  if (!ReadInt(text, &value, &end) || value < least) return 0;
  *out = value;
  return 1;
}

// "first last template": the template is one word of at most 63 characters.
static int ReadTime(PelyxFile* file, const char* text) {
  int from, to;
  const char* p;
  if (!ReadInt(text, &from, &p) || !ReadInt(p, &to, &p)) return 0;
  while (IsLineSpace(*p)) p++;
  const char* word = p;
  while (*p && !IsLineSpace(*p)) p++;
  const size_t length = p - word;
  if (!length || length >= sizeof(file->time_template)) return 0;
  file->time_from = from;
  file->time_to = to;
  memcpy(file->time_template, word, length);
  file->time_template[length] = 0;
  return 1;
}

static int ReadVersion(PelyxFile* file, const char* value) {
  const char* end;
  return ReadInt(value, &file->version, &end);
}

static int ReadBox(PelyxFile* file, const char* value) {
  return PelyxScanfBox(value, &file->box);
}

static int ReadBound(PelyxFile* file, const char* value) {
  return PelyxScanfBox(value, &file->bound);
}

static int ReadBitsPerBlock(PelyxFile* file, const char* value) {
  return ReadIntAtLeast(value, 1, &file->bitsperblock);
}

static int ReadBlocksPerFile(PelyxFile* file, const char* value) {
  return ReadIntAtLeast(value, 1, &file->blocksperfile);
}

static int ReadInterleave(PelyxFile* file, const char* value) {
  return ReadIntAtLeast(value, 0, &file->interleave);
}

// Takes the whole line, so a template may contain blanks.
static int ReadFilenameTemplate(PelyxFile* file, const char* value) {
  return CopyBounded(file->filename_template, sizeof(file->filename_template), value);
}

// Keywords followed by one value line; each reader returns 0 for a value it refuses.
struct ValueKeyword {
  const char* name;
  int (*read)(PelyxFile* file, const char* value);
};

static const ValueKeyword value_keywords[] = {
    {"(version)", ReadVersion},
    {"(box)", ReadBox},
    {"(bound)", ReadBound},
    {"(bits)", SetBitmaskPattern},
    {"(bitsperblock)", ReadBitsPerBlock},
    {"(blocksperfile)", ReadBlocksPerFile},
    {"(interleave block)", ReadInterleave},
    {"(filename_template)", ReadFilenameTemplate},
    {"(time)", ReadTime},
};

// Next line that is neither empty nor a "#" comment; null at the text's end.
static char* GetKeywordLine(char** cursor) {
  char* line;
  // The null test comes first, so the end of the text ends the loop before the line is looked at.
  while ((line = GetLine(cursor)) && (!*line || *line == '#')) {
  }
  return line;
}

// Joins the lines after "(fields)", each after one blank, up to the next line beginning with
// "(" (left in *next, null at the text's end) and parses them into the descriptor's fields.
static int ReadFields(PelyxFile* file, char** cursor, char** next, const char** last) {
  char text[2048];
  size_t length = 0;
  text[0] = 0;
  char* line;
  while ((line = GetLine(cursor)) && *line != '(') {
    *last = line;
    const size_t n = strlen(line);
    // Counts the joining blank and, through >=, the terminator, so the joined text holds at most
    // 2047 characters.
    if (length + 1 + n >= sizeof(text)) return 0;
    text[length++] = ' ';
    memcpy(text + length, line, n + 1);
    length += n;
  }
  *next = line;
  *last = line ? line : "";
  PelyxField* fields = nullptr;
  const int count = ParseFields(file, text, &fields);
  if (!count) return 0;
  // A repeated "(fields)" section replaces the earlier one, but only once the new one has parsed.
  ReleaseFields(file->fields);
  file->fields = fields;
  file->nfields = count;
  return 1;
}

// Reads the keyword lines of text into file up to "(datablocks)" or the text's end; *last
// receives the line at which reading stopped ("" when the text ended).
static int ReadHeader(PelyxFile* file, char* text, const char** last) {
  char* cursor = text;
  char* next = nullptr;
  for (;;) {
    char* line = next ? next : GetKeywordLine(&cursor);
    next = nullptr;
    *last = line ? line : "";
    if (!line) return 1;
    if (!strcmp(line, "(datablocks)")) {
      // The cursor is already past the "(datablocks)" line, so its distance from the start is
      // where the blocks begin.
      if (cursor - text > INT_MAX) return 0;
      file->header_offset = (int)(cursor - text);
      return 1;
    }
    if (!strcmp(line, "(fields)")) {
      if (!ReadFields(file, &cursor, &next, last)) return 0;
      continue;
    }
    const ValueKeyword* keyword = nullptr;
    for (const ValueKeyword& k : value_keywords)
      if (!strcmp(line, k.name)) keyword = &k;
    if (!keyword) {
      printf("Unknown param in line [%s]\n", line);
      return 0;
    }
    // Read with GetLine(), so a value line beginning with "#" is a value and not a comment.
    char* value = GetLine(&cursor);
    *last = value ? value : "";
    if (!value || !keyword->read(file, value)) return 0;
  }
}

// A template without "%" names the header file itself, which then needs its "(datablocks)"
// line; a template beginning with "." is taken relative to the header's directory.
static int ResolveTemplate(PelyxFile* file, const char* path) {
  char* templ = file->filename_template;
  if (!strchr(templ, '%')) {
    if (!file->header_offset) {
      PelyxLogError("IDX file %s keeps its blocks but has no (datablocks) line", path);
      return 0;
    }
    strcpy(templ, path);
    return 1;
  }
  char dir[1024], name[1024];
  // A template not beginning with ".", or a path without a directory, leaves the template as it
  // is.
  if (templ[0] != '.' || !PelyxSplitFilename(path, dir, name) || !*dir) return 1;
  const char* rest = templ + (templ[1] == '/' || templ[1] == '\\' ? 2 : 1);
  // Built in a separate buffer because rest points into templ. With dir "/data", "./a/%02x.bin"
  // becomes "/data/a/%02x.bin".
  char resolved[1024];
  const int length = snprintf(resolved, sizeof(resolved), "%s/%s", dir, rest);
  if (length < 0 || length >= (int)sizeof(resolved)) return 0;
  strcpy(templ, resolved);
  return 1;
}

// Changes text while parsing but does not keep or release it; the caller does that. Returns null
// on failure, with nothing left allocated for the descriptor.
PelyxFile* PelyxOpenFromBuffer(const char* path, char* text) {
  if (!path || !text || strlen(path) >= sizeof(PelyxFile::path)) return nullptr;
  PelyxFile* file = (PelyxFile*)PelyxMalloc(sizeof(PelyxFile));
  if (!file) return nullptr;
  // Gives absent keywords the value 0 and leaves the pointers null, so PelyxDestroy() can also
  // take a half-read descriptor.
  memset(file, 0, sizeof(*file));
  const char* last = "";
  // The order counts: the template can be resolved only once the whole header is read, because
  // "(datablocks)" may follow it, and validation sees the resolved result.
  if (!ReadHeader(file, text, &last) || !ResolveTemplate(file, path) || !PelyxValidate(file)) {
    PelyxLogError("parsing file, last line %s", last);
    PelyxDestroy(file);
    return nullptr;
  }
  strcpy(file->path, path);
  BuildFastLoopCaches(file);
  return file;
}

// Reads to the end of the file without asking for its size first. An empty file gives an empty
// text, which is then refused for having neither a "%" template nor a "(datablocks)" line.
PelyxFile* PelyxOpen(const char* path) {
  FILE* in = path ? fopen(path, "rb") : nullptr;
  if (!in) {
    PelyxLogError("cannot open IDX file %s", path ? path : "");
    return nullptr;
  }
  const size_t step = 1048576;
  char* buffer = nullptr;
  size_t capacity = 0, length = 0;
  for (;;) {
    // Keeps a full step free before each read. A file of 1.5 steps grows the buffer to 1, 2 and
    // then 3 steps, as the last read, which finds nothing, needs its space too.
    if (capacity - length < step) {
      char* grown = (char*)PelyxRealloc(__FILE__, __LINE__, buffer, capacity + step);
      if (!grown) {
        fclose(in);
        if (buffer) PelyxRelease(buffer);
        return nullptr;
      }
      buffer = grown;
      capacity += step;
    }
    const size_t n = fread(buffer + length, 1, step, in);
    if (!n) break;
    length += n;
  }
  // fread() returns 0 both at the end and on an error, so only ferror() tells them apart; it must
  // be asked before the stream is closed.
  const int failed = ferror(in);
  fclose(in);
  if (failed) {
    PelyxRelease(buffer);
    PelyxLogError("cannot open IDX file %s", path);
    return nullptr;
  }
  // If shrinking fails the larger buffer is still valid, and the step left free by the loop has
  // room for the terminator.
  if (char* shrunk = (char*)PelyxRealloc(__FILE__, __LINE__, buffer, length + 1)) buffer = shrunk;
  buffer[length] = 0;
  PelyxFile* file = PelyxOpenFromBuffer(path, buffer);
  PelyxRelease(buffer);
  return file;
}

// ---------------------------------------------------------------- writing a header

static void WriteHeader(PelyxFile* file, FILE* out, int embedded) {
  fprintf(out, "(version)\n%d\n", file->version);
  fprintf(out, "(box)\n");
  // Lower and upper bound alternate, axis by axis.
  for (int a = 0; a < 5; a++) fprintf(out, "%d %d ", file->box.p1[a], file->box.p2[a]);
  fprintf(out, "\n(fields)\n");
  for (int i = 0; i < file->nfields; i++) {
    const PelyxField& f = file->fields[i];
    // Each field has a line of its own, with "+" in front from the second on; ReadFields() joins
    // the lines again and ParseFields() splits them at the "+".
    fprintf(out, "%s%s %d*%s %s\n", i ? "+ " : "", f.name, f.ndtype, f.dtype_name, f.options);
  }
  fprintf(out, "(bits)\n%s\n", file->bitmask_pattern);
  fprintf(out, "(bitsperblock)\n%d\n", file->bitsperblock);
  fprintf(out, "(blocksperfile)\n%d\n", file->blocksperfile);
  // Left out when 0, which is what a reader gets for an absent keyword.
  if (file->interleave) fprintf(out, "(interleave block)\n%d\n", file->interleave);
  fprintf(out, "(filename_template)\n%s\n", file->filename_template);
  if (file->time_template[0])
    fprintf(out, "(time)\n%d %d %s\n", file->time_from, file->time_to, file->time_template);
  if (embedded) {
    fprintf(out, "(datablocks)\n");
    // The position just after the "(datablocks)" line, where the blocks begin, as in ReadHeader().
    file->header_offset = (int)ftell(out);
  }
}

// Overwrites an existing file at path. If it cannot be opened, the parent directory is made and
// the opening tried once more.
int PelyxSave(PelyxFile* file, const char* path) {
  if (!file || !path) return 0;
  const int fits = strlen(path) < sizeof(file->path);
  FILE* out = fits ? fopen(path, "wb") : nullptr;
  if (!out && fits && PelyxMakeParentDir(path)) out = fopen(path, "wb");
  if (!out) {
    PelyxLogError("failed to save pelyx file %s\n", path);
    return 0;
  }
  const int embedded = !strchr(file->filename_template, '%');
  // Done before the header is written, because the template names the file that holds the blocks,
  // and that is now path.
  if (embedded) strcpy(file->filename_template, path);
  WriteHeader(file, out, embedded);
  const int failed = ferror(out);
  // fclose() comes first in the test so that it runs in any case; it can also report a failure to
  // write the last buffered bytes.
  if (fclose(out) || failed) {
    PelyxLogError("failed to save pelyx file %s\n", path);
    return 0;
  }
  strcpy(file->path, path);
  return 1;
}

// ---------------------------------------------------------------- release and printout

void PelyxDestroy(PelyxFile* file) {
  if (!file) return;
  ReleaseFields(file->fields);
  for (PelyxFastLoopCache* cache : file->fastloop_cache) PelyxDestroyFastLoopCache(file, cache);
  for (PelyxLocCache* cache : file->loc_cache) PelyxDestroyLocCache(file, cache);
  PelyxRelease(file);
}

void PelyxPrint(PelyxFile* file, const char* prefix) {
  if (!prefix) prefix = "";
  // With maxh 30, bitsperblock 16 and blocksperfile 256 this is 2^30 >> 16 = 16384 blocks, in 64
  // files. The shift is done in 64 bits because maxh may exceed 31.
  const PelyxUint64 files =
      (((PelyxUint64)1 << file->maxh) >> file->bitsperblock) / (PelyxUint64)file->blocksperfile;
  PelyxUint64 block_bytes = 0;
  for (int i = 0; i < file->nfields; i++)
    block_bytes += (PelyxUint64)file->fields[i].blockdim + file->fields[i].bitfielddim;
  const PelyxUint64 file_bytes =
      (PelyxUint64)PelyxGetHeaderSize(file) + block_bytes * (PelyxUint64)file->blocksperfile;
  // Both ends count, so 0 to 9 is 10 timesteps; widened first so that the difference cannot
  // overflow.
  const long long timesteps = (long long)file->time_to - file->time_from + 1;
  PelyxLogInfo("%sPelyx file infos                                             ", prefix);
  PelyxLogInfo("%snumber of timesteps                                    %lld    ", prefix,
               timesteps);
  PelyxLogInfo("%sbitmask_pattern                                        %s    ", prefix,
               file->bitmask_pattern);
  PelyxLogInfo("%sresolution range                                       [0,%d]", prefix,
               file->maxh);
  PelyxLogInfo("%sestimated number of files  for each timestep           %llu    ", prefix,
               (unsigned long long)files);
  PelyxLogInfo("%suncompressed file dimension for each timestep          %llu    ", prefix,
               (unsigned long long)file_bytes);
  PelyxLogInfo("%sestimated uncompressed disk storage for each timestep  %llu mb ", prefix,
               (unsigned long long)((files * file_bytes) >> 20));
  for (int i = 0; i < file->nfields; i++) {
    const PelyxField& f = file->fields[i];
    PelyxLogInfo("%sField %s dtype(%s) ndtype(%d) blockdim(%d) bitfielddim(%d)", prefix, f.name,
                 f.dtype_name, f.ndtype, f.blockdim, f.bitfielddim);
  }
}

// ---------------------------------------------------------------- look-ups and boxes

PelyxField* PelyxGetFieldByName(PelyxFile* file, const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < file->nfields; i++)
    if (!strcmp(file->fields[i].name, name)) return &file->fields[i];
  return nullptr;
}

PelyxField* PelyxGetFieldByPos(PelyxFile* file, int i) {
  return i >= 0 && i < file->nfields ? &file->fields[i] : nullptr;
}

// The highest axis with an extent decides, so a box that is flat in y but not in z still has
// dimension 3. A single point gives 0.
int PelyxGetPDim(PelyxFile* file) {
  for (int a = 4; a >= 0; a--)
    if (file->box.p1[a] != file->box.p2[a]) return a + 1;
  return 0;
}

int PelyxGetMaxH(PelyxFile* file) {
  return file->maxh;
}

PelyxBox PelyxGetWorldBox(PelyxFile* file, int h) {
  PelyxAssert(h < 512);
  PelyxBox box = file->box;
  // Each level beyond maxh doubles the box along that level's bitmask axis; at maxh or below the
  // box is returned as stored. An upper bound of 255 doubled once is 510, not 511.
  for (int level = file->maxh + 1; level <= h; level++) {
    const int axis = file->bitmask[level];
    // Shifted as unsigned because shifting a negative int to the left was undefined in older C++.
    box.p1[axis] = (int)((unsigned)box.p1[axis] << 1);
    box.p2[axis] = (int)((unsigned)box.p2[axis] << 1);
  }
  return box;
}

PelyxBox PelyxGetStoredWorldBox(PelyxFile* file, int h) {
  PelyxBox box = PelyxGetWorldBox(file, h);
  for (int a = 0; a < 5; a++) {
    box.p1[a] = 0;
    // The guard keeps the + 1 from overflowing when the bound is already INT_MAX.
    box.p2[a] = PelyxGetPowerOf2(box.p2[a] < INT_MAX ? box.p2[a] + 1 : INT_MAX) - 1;
  }
  return box;
}

PelyxPoint PelyxGetStoredWorldDim(PelyxFile* file, int h) {
  const PelyxBox box = PelyxGetStoredWorldBox(file, h);
  PelyxPoint dim;
  // The lower bounds are 0, so the upper bound plus one is the number of samples.
  for (int a = 0; a < 5; a++) dim[a] = box.p2[a] + 1;
  return dim;
}

// Only the pointers are stored, so buffer and bitfield remain the caller's and must outlive the
// use of the result.
PelyxData PelyxCreateData(PelyxField* field, int buffersize, void* buffer, int bitfieldsize,
                          unsigned char* bitfield, float time) {
  PelyxData data;
  data.field = field;
  data.time = time;
  data.from = data.to = (PelyxAddress)-1;
  data.ok = 0;
  data.buffersize = buffersize;
  data.bitfieldsize = bitfieldsize;
  data.buffer = buffer;
  data.bitfield = bitfield;
  return data;
}

int SetBitsPerBlock(PelyxFile* file, int n) {
  if (n < 1) return 0;
  file->bitsperblock = n;
  return 1;
}

// Values below 1 are refused, as in the header reader; PelyxPrint() divides by this number.
int SetBlocksPerFile(PelyxFile* file, int n) {
  if (n < 1) return 0;
  file->blocksperfile = n;
  return 1;
}
