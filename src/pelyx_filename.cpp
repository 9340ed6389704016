// Block file names: the template expanded for a file's first block, and the time prefix.
#include <stdio.h>
#include <string.h>

#include <string>

#include "pelyx_internal.h"

static const int name_room = 1024;
static const int time_prefix_room = 64;

int PelyxGetTimePrefix(PelyxFile* file, float time, char* out) {
  out[0] = 0;
  if (!file->time_template[0]) return 1;
  double t = time;
  if (!(t >= file->time_from)) t = file->time_from;
  if (t > file->time_to) t = file->time_to;
  const int n = snprintf(out, time_prefix_room, file->time_template, (int)t);
  if (n < 0 || n >= time_prefix_room) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

// The lowest width hex digits of value, most significant first, lower case.
static std::string HexDigits(PelyxAddress value, int width) {
  std::string digits(width, '0');
  for (int i = width - 1; i >= 0; i--, value >>= 4) digits[i] = "0123456789abcdef"[value & 15];
  return digits;
}

static PelyxAddress ShiftRightDigits(PelyxAddress value, int width) {
  return 4 * width >= 64 ? 0 : value >> (4 * width);
}

static int IsHexField(const char* text, size_t length, size_t p) {
  return p + 3 < length && text[p + 1] == '0' && text[p + 2] >= '0' && text[p + 2] <= '9' &&
         (text[p + 3] == 'x' || text[p + 3] == 'X');
}

static int StoreName(const std::string& name, char* out) {
  if (name.size() >= (size_t)name_room) return 0;
  memcpy(out, name.c_str(), name.size() + 1);
  return 1;
}

// Versions up to 4 (and headers without a version): a printf form with one integer conversion,
// which the validation has checked.
static int ExpandPrintfTemplate(const char* tmpl, PelyxAddress first, const char* time_prefix,
                                char* out) {
  const char* percent = strchr(tmpl, '%');
  char expanded[name_room];
  const int n = snprintf(expanded, sizeof(expanded), percent, (int)first);
  if (n < 0 || n >= name_room) return 0;
  return StoreName(std::string(tmpl, percent) + time_prefix + expanded, out);
}

// Version 5 and later: %0Nx fields filled from the right; surplus high bits become leading
// directories of the leftmost field's width.
static int ExpandHexTemplate(const char* tmpl, PelyxAddress first, const char* time_prefix,
                             char* out) {
  const size_t length = strlen(tmpl);
  PelyxAddress value = first;
  std::string name;
  size_t end = length;
  int width = 0;
  for (size_t p = length; p-- > 0;) {
    if (tmpl[p] != '%') continue;
    if (!IsHexField(tmpl, length, p)) return 0;
    width = tmpl[p + 2] - '0';
    name = HexDigits(value, width) + std::string(tmpl + p + 4, tmpl + end) + name;
    value = ShiftRightDigits(value, width);
    end = p;
  }
  if (value && !width) return 0;
  while (value) {
    name = HexDigits(value, width) + "/" + name;
    value = ShiftRightDigits(value, width);
  }
  return StoreName(std::string(tmpl, tmpl + end) + time_prefix + name, out);
}

int PelyxGetFilename(PelyxFile* file, PelyxAddress block, char* out, const char* time_prefix) {
  const char* tmpl = file->filename_template;
  if (!time_prefix) time_prefix = "";
  if (!strchr(tmpl, '%')) return StoreName(tmpl, out);
  if (file->version <= 4)
    return ExpandPrintfTemplate(tmpl, PelyxGetFirstBlockInFile(file, block), time_prefix, out);
  if (block == (PelyxAddress)-1) return 0;
  return ExpandHexTemplate(tmpl, PelyxGetFirstBlockInFile(file, block), time_prefix, out);
}

void PelyxRemoveAllFiles(PelyxFile* file, int maxh) {
  const PelyxAddress last_block = (((PelyxAddress)1 << maxh) - 1) >> file->bitsperblock;
  const PelyxAddress interleave = file->interleave > 1 ? file->interleave : 1;
  const PelyxAddress group = interleave * (PelyxAddress)file->blocksperfile;
  // The first blocks of the files are the first `interleave` blocks of every group.
  for (PelyxAddress start = 0; start <= last_block; start += group) {
    for (PelyxAddress b = start; b < start + interleave && b <= last_block; b++) {
      char name[name_room], dir[name_room], base[name_room];
      if (!PelyxGetFilename(file, b, name, nullptr) || !PelyxFileExist(name)) continue;
      PelyxRemoveFile(name);
      PelyxSplitFilename(name, dir, base);
      if (dir[0]) PelyxRemoveDir(dir);
    }
  }
  PelyxRemoveFile(file->path);
}
