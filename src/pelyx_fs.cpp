// File-system helpers over POSIX calls; both "/" and "\" separate path components.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pelyx_internal.h"

// Creates, removes, splits and queries paths, with nonzero for success or yes in the int results.
// Making and removing directories work on a normalized local copy, cut at its separators in turn
// to reach the parents. Callers' strings stay unchanged.
static int IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Copies path into out (1024 bytes) with "/" for every separator and without one trailing
// separator; 0 for an empty path, a lone separator or a path of more than 1023 characters.
static int CopyDirectoryPath(const char* path, char* out) {
  if (!path || !*path) return 0;
  const size_t length = strlen(path);
  if (length > 1023) return 0;
  for (size_t i = 0; i <= length; i++) out[i] = path[i] == '\\' ? '/' : path[i];
  if (out[length - 1] == '/') out[length - 1] = 0;
  return *out != 0;
}

static int CreateDirectory(const char* path) {
  if (!mkdir(path, 0755)) return 1;
  // EEXIST also comes back for a plain file of that name, so only an existing directory counts as
  // made.
  return errno == EEXIST && PelyxDirectoryExist(path);
}

static int RemoveDirectory(const char* path) {
  // A directory that is already gone counts as removed.
  return !rmdir(path) || errno == ENOENT;
}

int PelyxMakeParentDir(const char* path) {
  char dir[1024], name[1024];
  if (!PelyxSplitFilename(path, dir, name)) return 0;
  // A bare name, or one directly under the root such as /a, splits to an empty dir and needs
  // nothing made.
  return dir[0] ? PelyxMakeDir(dir) : 1;
}

int PelyxSplitFilename(const char* path, char* dir, char* name) {
  dir[0] = name[0] = 0;
  if (!path || !*path || strlen(path) > 1023) return 0;
  const char* separator = nullptr;
  for (const char* p = path; *p; p++)
    if (IsSeparator(*p)) separator = p;
  if (!separator) {
    strcpy(name, path);
    return 1;
  }
  // a/b.txt gives a and b.txt; a/b/ gives a/b and an empty name.
  memcpy(dir, path, separator - path);
  dir[separator - path] = 0;
  strcpy(name, separator + 1);
  return 1;
}

int PelyxMakeDir(const char* path) {
  char copy[1024];
  if (!CopyDirectoryPath(path, copy)) return 0;
  // Starting past the first character keeps a leading / from being cut to an empty path; a/b/c
  // makes a, then a/b.
  for (char* p = copy + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    const int made = CreateDirectory(copy);
    *p = '/';
    if (!made) return 0;
  }
  return CreateDirectory(copy);
}

int PelyxRemoveDir(const char* path) {
  char copy[1024];
  if (!CopyDirectoryPath(path, copy)) return 0;
  if (!RemoveDirectory(copy)) return 0;
  // Walks backwards because a directory must be empty to go: after a/b/c come a/b and a.
  for (char* p = copy + strlen(copy) - 1; p > copy; p--) {
    if (*p != '/') continue;
    *p = 0;
    if (!RemoveDirectory(copy)) return 0;
  }
  return 1;
}

int PelyxFileExist(const char* path) {
  struct stat info;
  if (!path || access(path, F_OK) || stat(path, &info)) return 0;
  return !S_ISDIR(info.st_mode);
}

int PelyxDirectoryExist(const char* path) {
  struct stat info;
  if (!path || access(path, F_OK) || stat(path, &info)) return 0;
  return S_ISDIR(info.st_mode);
}

int64_t PelyxGetFileSize(const char* path) {
  struct stat info;
  // A missing file and an empty one both give 0.
  if (!path || access(path, F_OK) || stat(path, &info) || S_ISDIR(info.st_mode)) return 0;
  return (int64_t)info.st_size;
}

int PelyxRemoveFile(const char* path) {
  return path && !unlink(path);
}
