#include "net/rootcertificates.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/tracelog.h"
#include "net/opensslerrors.h"
#include "platform/filesync.h"
#include "platform/paths.h"
#include "platform/sharedfolder.h"

namespace {

const char* const sharedFolder = "/Users/Shared/tessaly";

// Makes the shared folder and the folders above it that are missing, as the helper's installer does
// (both shared folders 01777, so the start's mode check accepts them).
bool makeSharedFolder(EErrorCode& status) {
  std::string reason;
  const int error = platform::makeSharedFolders(reason);
  if (error == 0) return true;
  status.setErrno(TString(reason.c_str()), error);
  return false;
}

void install(EErrorCode& status) {
  const std::string folder = platform::resolveFixedPath(sharedFolder);
  const std::string path = rootCertificatesPath().c_str();
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    if (!makeSharedFolder(status)) return;
  } else if (!S_ISDIR(st.st_mode)) {
    status.setFailure(errnoMessage("cannot create folder %s", ENOTDIR, folder.c_str()));
    return;
  }
  if (lstat(path.c_str(), &st) == 0) {
    status.clear();
    return;
  }
  if (errno != ENOENT) {
    status.setErrno(errnoMessage("cannot stat node %s", errno, path.c_str()), errno);
    return;
  }
  // A unique name that nobody can have prepared: a planted file or link there only makes us
  // pick another name.
  int fd = -1;
  std::string temporary;
  for (int attempt = 0; attempt < 16 && fd == -1; ++attempt) {
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) {
      status.setFailure("cannot make a temporary name");
      return;
    }
    char suffix[17];
    for (int i = 0; i < 8; ++i) snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    temporary = path + ".tmp." + suffix;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd == -1 && errno != EEXIST) break;
  }
  if (fd == -1) {
    status.setErrno(errnoMessage("cannot open file %s", errno, temporary.c_str()), errno);
    return;
  }
  bool ok = fchmod(fd, 0644) == 0;
  int error = ok ? 0 : errno;
  if (ok && !platform::writeWhole(fd, builtInRootCertificates(), builtInRootCertificatesSize())) {
    ok = false;
    error = errno ? errno : EIO;
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    status.setErrno(errnoMessage("cannot write file %s", error, temporary.c_str()), error);
    return;
  }
  // The final name only ever holds the whole file; another process that won the race keeps its own.
  if (link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    error = errno;
    unlink(temporary.c_str());
    status.setErrno(errnoMessage("cannot rename node %s", error, temporary.c_str()), error);
    return;
  }
  unlink(temporary.c_str());
  status.clear();
}

}  // namespace

TString rootCertificatesPath() {
  return TString(platform::resolveFixedPath(std::string(sharedFolder) + "/rootCerts.pem").c_str());
}

void installRootCertificates(EErrorCode& status) {
  install(status);
  if (status.isFailure()) status.addPrefix("cannot install root certificates, ");
}

void loadRootCertificates(ssl_ctx_st* context, EErrorCode& status) {
  const TString path = rootCertificatesPath();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  const char* refusal = nullptr;
  if (fd == -1)
    refusal = errno == ELOOP ? "it is a symbolic link" : "it cannot be opened";
  else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    refusal = "it is not a regular file";
  else if (st.st_uid != 0 && st.st_uid != geteuid())
    refusal = "it belongs to another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    refusal = "others may change it";
  if (refusal) {
    if (fd != -1) close(fd);
    logMessage(kTraceAlways, "root certificates %s not trusted: %s; using the system's certificates only", path.c_str(), refusal);
    status.clear();
    return;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  if (!infos) {
    if (bio) BIO_free(bio);
    TString message;
    appendOpenSslErrors(message, "cannot initialize openssl cert chain");
    status.setFailure(message);
    return;
  }
  int added = 0;
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  BIO_free(bio);
  ERR_clear_error();
  if (added == 0) {
    status.setFailuref("cannot initialize openssl cert chain (no certificate in %s)", path.c_str());
    return;
  }
  settleTrustedCertificates(context);
  status.clear();
}

void settleTrustedCertificates(ssl_ctx_st* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (!store || X509_STORE_lock(store) != 1) return;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    // The purpose -1 checks nothing: it only fills the certificate's cached extensions.
    if (certificate) X509_check_purpose(certificate, -1, 0);
  }
  X509_STORE_unlock(store);
  ERR_clear_error();
}
