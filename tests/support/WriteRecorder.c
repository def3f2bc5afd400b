/* Preloaded into a run of the program by tests: every file the process opens
 * for writing (open, creat, fopen, truncate, the target of a rename or a
 * link) is appended to the file KAVRO_WRITE_RECORD names, one line each:
 * the working folder, a tab, the name as given (an openat relative to a
 * folder descriptor: that folder's path; one opened by its descriptor's name
 * in /proc/self/fd: the file it names). netCDF and HDF5 open their files
 * through open(2) as well, so their writes are seen too.
 *
 * With KAVRO_SYNC_RECORD, the order in which files reach the disk is appended
 * there: "fsync", a tab and the file (or folder) flushed; "rename", a tab,
 * the name renamed and, after another tab, its new name; each absolute. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* the file the variable names, opened once for appending (-1: none) */
static int OpenRecord(const char* variable, int* descriptor) {
  if (*descriptor == -2) {
    static int (*realOpen)(const char*, int, ...);
    if (!realOpen) realOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    const char* name = getenv(variable);
    *descriptor = name && *name ? realOpen(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
  }
  return *descriptor;
}

static int RecordFile(void) {
  static int descriptor = -2;
  return OpenRecord("KAVRO_WRITE_RECORD", &descriptor);
}

static int SyncRecordFile(void) {
  static int descriptor = -2;
  return OpenRecord("KAVRO_SYNC_RECORD", &descriptor);
}

/* the folder a path is relative to (its descriptor, AT_FDCWD: the working folder; a descriptor's own file when path
 * is null), "" for an absolute one */
static void FolderOf(int folder, const char* path, char* base, size_t size) {
  base[0] = '\0';
  if (path != NULL && path[0] == '/') return;
  if (folder == AT_FDCWD) {
    if (!getcwd(base, size)) base[0] = '\0';
    return;
  }
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  const ssize_t n = readlink(link, base, size - 1);
  base[n > 0 ? n : 0] = '\0';
}

/* path (relative to the folder's descriptor) made absolute in out */
static void Absolute(int folder, const char* path, char* out, size_t size) {
  char base[PATH_MAX + 1];
  FolderOf(folder, path, base, sizeof base);
  snprintf(out, size, "%s%s%s", base, base[0] ? "/" : "", path);
}

static void AppendLine(int out, const char* line, int n, size_t size) {
  if (n <= 0) return;
  /* one write(2) per line: lines of threads and of forked children stay whole */
  ssize_t written = write(out, line, (size_t)n < size ? (size_t)n : size - 1);
  (void)written;
}

static void RecordSync(const char* what, int fromFolder, const char* from, int toFolder, const char* to) {
  const int out = SyncRecordFile();
  if (out < 0) return;
  char first[PATH_MAX + 1] = "", second[PATH_MAX + 1] = "";
  if (from == NULL)
    FolderOf(fromFolder, NULL, first, sizeof first);
  else
    Absolute(fromFolder, from, first, sizeof first);
  if (to != NULL) Absolute(toFolder, to, second, sizeof second);
  char line[2 * PATH_MAX + 16];
  AppendLine(out, line, snprintf(line, sizeof line, to ? "%s\t%s\t%s\n" : "%s\t%s\n", what, first, second),
             sizeof line);
}

static void Record(int folder, const char* path) {
  const int out = RecordFile();
  if (out < 0 || path == NULL) return;
  /* a file opened by its descriptor's name (the netCDF library, handed one the program checked): the file itself */
  char target[PATH_MAX + 1];
  if (strncmp(path, "/proc/self/fd/", 14) == 0) {
    const ssize_t n = readlink(path, target, PATH_MAX);
    if (n > 0) {
      target[n] = '\0';
      path = target;
    }
  }
  char base[PATH_MAX + 1];
  FolderOf(folder, path, base, sizeof base);
  char line[2 * PATH_MAX + 4];
  AppendLine(out, line, snprintf(line, sizeof line, "%s\t%s\n", base, path), sizeof line);
}

static int Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }

static int ModeWrites(const char* mode) { return mode && (strpbrk(mode, "wa+") != NULL); }

/* the next definition of the function being defined, which has its type */
#define REAL(function)                     \
  static __typeof__(&function) real = NULL; \
  if (!real) real = (__typeof__(&function))dlsym(RTLD_NEXT, #function)

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN(function, ...)                          \
  int function(__VA_ARGS__ const char* path, int flags, ...) { \
    REAL(function);                                    \
    va_list args;                                      \
    va_start(args, flags);                             \
    const mode_t mode = ModeOf(flags, args);           \
    va_end(args);                                      \
    if (Writes(flags)) Record(FOLDER, path);           \
    return real(ARGUMENTS path, flags, mode);          \
  }

#define FOLDER AT_FDCWD
#define ARGUMENTS
OPEN(open)
OPEN(open64)
#undef FOLDER
#undef ARGUMENTS
#define FOLDER folder
#define ARGUMENTS folder,
OPEN(openat, int folder,)
OPEN(openat64, int folder,)

#define CREATE(function)                       \
  int function(const char* path, mode_t mode) { \
    REAL(function);                            \
    Record(AT_FDCWD, path);                    \
    return real(path, mode);                   \
  }
CREATE(creat)
CREATE(creat64)

#define FOPEN(function)                                     \
  FILE* function(const char* path, const char* mode) {      \
    REAL(function);                                         \
    if (ModeWrites(mode)) Record(AT_FDCWD, path);           \
    return real(path, mode);                                \
  }
FOPEN(fopen)
FOPEN(fopen64)

#define FREOPEN(function)                                              \
  FILE* function(const char* path, const char* mode, FILE* stream) {   \
    REAL(function);                                                    \
    if (path && ModeWrites(mode)) Record(AT_FDCWD, path);              \
    return real(path, mode, stream);                                   \
  }
FREOPEN(freopen)
FREOPEN(freopen64)

int truncate(const char* path, off_t length) {
  REAL(truncate);
  Record(AT_FDCWD, path);
  return real(path, length);
}

/* a rename or a link writes its target */
#define TARGET(function)                         \
  int function(const char* from, const char* to) { \
    REAL(function);                              \
    Record(AT_FDCWD, to);                        \
    return real(from, to);                       \
  }
TARGET(link)
TARGET(symlink)

int rename(const char* from, const char* to) {
  REAL(rename);
  Record(AT_FDCWD, to);
  RecordSync("rename", AT_FDCWD, from, AT_FDCWD, to);
  return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  REAL(renameat);
  Record(toFolder, to);
  RecordSync("rename", fromFolder, from, toFolder, to);
  return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  REAL(renameat2);
  Record(toFolder, to);
  RecordSync("rename", fromFolder, from, toFolder, to);
  return real(fromFolder, from, toFolder, to, flags);
}

#define SYNC(function)          \
  int function(int descriptor) { \
    REAL(function);             \
    RecordSync("fsync", descriptor, NULL, AT_FDCWD, NULL); \
    return real(descriptor);    \
  }
SYNC(fsync)
SYNC(fdatasync)
