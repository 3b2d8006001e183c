// The ZIP file system's archive library, loaded on first use instead of with the program.
//
// The archive library brings a dozen libraries of its own (XML, Unicode tables, four compressors);
// loading them all with every program costs a start with a cold page cache about 0.1 s, which a
// program run that never touches a ZIP archive (most of them) need not pay. The program is linked
// against these definitions instead: each forwards to the library's own function, the library opened
// (with its soname, so the version the headers describe) the first time any of them is called.
//
// When the library cannot be opened, the functions that make an archive or an entry answer null, which
// CZipFileSystem already reports as a failure; the other functions are only called with an archive or
// entry those made, and answer a failure (ARCHIVE_FATAL, null, 0) or do nothing.
// Threads: any; the library is opened once (the first caller opens it, the others wait for it).
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

namespace {

void* archiveLibrary() {
  static void* const handle = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// The library's own definition of `name` (a lookup in the library's handle never finds ours).
template <typename F>
F libraryFunction(const char* name) {
  void* handle = archiveLibrary();
  return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

}  // namespace

#define ARCHIVE_FORWARD(name, failure, ...)                                            \
  static const auto real = libraryFunction<decltype(&::name)>(#name);                  \
  if (!real) return failure;                                                           \
  return real(__VA_ARGS__)

#define ARCHIVE_FORWARD_VOID(name, ...)                                                \
  static const auto real = libraryFunction<decltype(&::name)>(#name);                  \
  if (real) real(__VA_ARGS__)

extern "C" {

struct archive* archive_read_new(void) { ARCHIVE_FORWARD(archive_read_new, nullptr); }
struct archive* archive_write_new(void) { ARCHIVE_FORWARD(archive_write_new, nullptr); }
struct archive_entry* archive_entry_new(void) { ARCHIVE_FORWARD(archive_entry_new, nullptr); }
void archive_entry_free(struct archive_entry* e) { ARCHIVE_FORWARD_VOID(archive_entry_free, e); }

int archive_errno(struct archive* a) { ARCHIVE_FORWARD(archive_errno, 0, a); }
const char* archive_error_string(struct archive* a) { ARCHIVE_FORWARD(archive_error_string, nullptr, a); }
const char* archive_format_name(struct archive* a) { ARCHIVE_FORWARD(archive_format_name, nullptr, a); }

int archive_read_support_filter_gzip(struct archive* a) {
  ARCHIVE_FORWARD(archive_read_support_filter_gzip, ARCHIVE_FATAL, a);
}
int archive_read_support_format_zip(struct archive* a) {
  ARCHIVE_FORWARD(archive_read_support_format_zip, ARCHIVE_FATAL, a);
}
int archive_read_open_fd(struct archive* a, int fd, size_t blockSize) {
  ARCHIVE_FORWARD(archive_read_open_fd, ARCHIVE_FATAL, a, fd, blockSize);
}
int archive_read_next_header(struct archive* a, struct archive_entry** e) {
  ARCHIVE_FORWARD(archive_read_next_header, ARCHIVE_FATAL, a, e);
}
la_ssize_t archive_read_data(struct archive* a, void* buffer, size_t size) {
  ARCHIVE_FORWARD(archive_read_data, ARCHIVE_FATAL, a, buffer, size);
}
int archive_read_close(struct archive* a) { ARCHIVE_FORWARD(archive_read_close, ARCHIVE_FATAL, a); }
int archive_read_free(struct archive* a) { ARCHIVE_FORWARD(archive_read_free, ARCHIVE_FATAL, a); }

int archive_write_set_format_zip(struct archive* a) { ARCHIVE_FORWARD(archive_write_set_format_zip, ARCHIVE_FATAL, a); }
int archive_write_zip_set_compression_deflate(struct archive* a) {
  ARCHIVE_FORWARD(archive_write_zip_set_compression_deflate, ARCHIVE_FATAL, a);
}
int archive_write_set_format_option(struct archive* a, const char* module, const char* option, const char* value) {
  ARCHIVE_FORWARD(archive_write_set_format_option, ARCHIVE_FATAL, a, module, option, value);
}
int archive_write_open_fd(struct archive* a, int fd) { ARCHIVE_FORWARD(archive_write_open_fd, ARCHIVE_FATAL, a, fd); }
int archive_write_header(struct archive* a, struct archive_entry* e) {
  ARCHIVE_FORWARD(archive_write_header, ARCHIVE_FATAL, a, e);
}
la_ssize_t archive_write_data(struct archive* a, const void* buffer, size_t size) {
  ARCHIVE_FORWARD(archive_write_data, ARCHIVE_FATAL, a, buffer, size);
}
int archive_write_close(struct archive* a) { ARCHIVE_FORWARD(archive_write_close, ARCHIVE_FATAL, a); }
int archive_write_free(struct archive* a) { ARCHIVE_FORWARD(archive_write_free, ARCHIVE_FATAL, a); }

__LA_MODE_T archive_entry_filetype(struct archive_entry* e) { ARCHIVE_FORWARD(archive_entry_filetype, 0, e); }
time_t archive_entry_mtime(struct archive_entry* e) { ARCHIVE_FORWARD(archive_entry_mtime, 0, e); }
__LA_MODE_T archive_entry_perm(struct archive_entry* e) { ARCHIVE_FORWARD(archive_entry_perm, 0, e); }
const char* archive_entry_pathname(struct archive_entry* e) { ARCHIVE_FORWARD(archive_entry_pathname, nullptr, e); }
const char* archive_entry_pathname_utf8(struct archive_entry* e) {
  ARCHIVE_FORWARD(archive_entry_pathname_utf8, nullptr, e);
}
const char* archive_entry_symlink(struct archive_entry* e) { ARCHIVE_FORWARD(archive_entry_symlink, nullptr, e); }
const char* archive_entry_symlink_utf8(struct archive_entry* e) {
  ARCHIVE_FORWARD(archive_entry_symlink_utf8, nullptr, e);
}
la_int64_t archive_entry_size(struct archive_entry* e) { ARCHIVE_FORWARD(archive_entry_size, 0, e); }
int archive_entry_size_is_set(struct archive_entry* e) { ARCHIVE_FORWARD(archive_entry_size_is_set, 0, e); }
void archive_entry_set_atime(struct archive_entry* e, time_t seconds, long nanoseconds) {
  ARCHIVE_FORWARD_VOID(archive_entry_set_atime, e, seconds, nanoseconds);
}
void archive_entry_set_birthtime(struct archive_entry* e, time_t seconds, long nanoseconds) {
  ARCHIVE_FORWARD_VOID(archive_entry_set_birthtime, e, seconds, nanoseconds);
}
void archive_entry_set_ctime(struct archive_entry* e, time_t seconds, long nanoseconds) {
  ARCHIVE_FORWARD_VOID(archive_entry_set_ctime, e, seconds, nanoseconds);
}
void archive_entry_set_mtime(struct archive_entry* e, time_t seconds, long nanoseconds) {
  ARCHIVE_FORWARD_VOID(archive_entry_set_mtime, e, seconds, nanoseconds);
}
void archive_entry_set_filetype(struct archive_entry* e, unsigned int type) {
  ARCHIVE_FORWARD_VOID(archive_entry_set_filetype, e, type);
}
void archive_entry_set_pathname_utf8(struct archive_entry* e, const char* path) {
  ARCHIVE_FORWARD_VOID(archive_entry_set_pathname_utf8, e, path);
}
void archive_entry_set_perm(struct archive_entry* e, __LA_MODE_T mode) {
  ARCHIVE_FORWARD_VOID(archive_entry_set_perm, e, mode);
}
void archive_entry_set_size(struct archive_entry* e, la_int64_t size) {
  ARCHIVE_FORWARD_VOID(archive_entry_set_size, e, size);
}

}  // extern "C"
