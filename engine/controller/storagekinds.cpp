#include "engine/controller/storagekinds.h"

#include <string>
#include <vector>

#include "filesystem/CLocalFileSystem.h"
#include "foundation/SNode.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "platform/removablemedia.h"

namespace {

struct SBuiltInKind {
  const char* title;
  const char* icon;
  const char* description;
  const char* plainUrl;
  const char* securedUrl;
};

// The Google API host serves both Google Drive and Google Cloud Storage.
#define TESSALY_GOOGLE_API_HOST "www.googleapis.com"
#define TESSALY_DROPBOX_API_HOST "api.dropboxapi.com"

const SBuiltInKind kKinds[kBuiltInStorageKinds] = {
    {"Local folder", "local.png", "Set up a local folder to use as backup storage", "", ""},
    {"Bootable backup - External USB/Firewire(flash) drive", "external_drive.png",
     "Set up an external USB or firewire drive to use as backup storage", "", ""},
    {"Google Drive. (If you don't have your own server, select this option)", "google_drive.png",
     "Back up to a Google Drive.", "gdr://" TESSALY_GOOGLE_API_HOST, "gdr://" TESSALY_GOOGLE_API_HOST},
    {"Dropbox. (If you don't have your own server, select this option)", "drop_box.png", "Backup to a Dropbox.",
     "drp://" TESSALY_DROPBOX_API_HOST, "drp://" TESSALY_DROPBOX_API_HOST},
    {"Windows/Apple Local Area Network", "external_afpsmb.png",
     "Back up to a Windows share or an OS X share via SMB or AFP", "", ""},
    {"SSH/SCP", "external_sftp.png", "Back up to a remote server using the SSH File Transfer Protocol (SFTP)",
     "ssh://", "ssh://"},
    {"FTP", "external_ftp.png", "Back up to a remote server using the File Transfer Protocol (FTP)", "ftp://",
     "ftp://"},
    {"WebDav", "external_webdav.png", "Back up to a remote server using WebDav (HTTP)", "http://", "https://"},
    {"Google Cloud Storage. ", "google_cloud.png", "Backup to a Google Cloud Storage.",
     "gcl://" TESSALY_GOOGLE_API_HOST, "gcl://" TESSALY_GOOGLE_API_HOST},
    {"Swift", "external_openstack.png", "Back up to a remote server using Open Stack (SWIFT)", "swt://", "swts://"},
};

#undef TESSALY_GOOGLE_API_HOST
#undef TESSALY_DROPBOX_API_HOST

const SBuiltInKind* kindAt(int32_t index) {
  return index >= 0 && index < kBuiltInStorageKinds ? &kKinds[index] : nullptr;
}

// The text after the last "/" (the whole text when it holds none).
TString lastPart(const TString& text) {
  const int32_t slash = text.reverseFind('/');
  return slash < 0 ? text : text.mid(slash + 1, text.length() - slash - 1);
}

// The volume's name and the leaf below it when `path` lies on a volume mounted below `root`: the
// path must lie below the root and on another device than the root folder. False when it does not,
// or when either cannot be examined.
bool volumeOfPath(CBaseFileSystem& fileSystem, const TString& path, const std::string& root, TString& volume,
                  TString& leaf) {
  if (root.empty()) return false;
  const std::string withSlash = std::string(path.c_str(), static_cast<size_t>(path.length())) + "/";
  const std::string rootWithSlash = root == "/" ? root : root + "/";
  if (withSlash.compare(0, rootWithSlash.size(), rootWithSlash) != 0) return false;

  // tail: the path from the "/" behind the root on ("/Backup/Macs/mine"); empty for the root itself.
  const int32_t rootLength = static_cast<int32_t>(root == "/" ? 0 : root.size());
  const TString tail = path.length() > rootLength ? path.mid(rootLength, path.length() - rootLength) : TString();
  if (tail.isEmpty()) return false;
  TString rest;
  firstPathComponent(tail, volume, rest);
  if (volume.isEmpty()) return false;
  leaf = lastPart(rest);

  SNode node, rootNode;
  bool exists = false, rootExists = false;
  EErrorCode status, rootStatus;
  fileSystem.statNode(path, node, exists, status);
  fileSystem.statNode(TString(root.c_str()), rootNode, rootExists, rootStatus);
  if (status.m_level >= 2 || rootStatus.m_level >= 2 || !exists || !rootExists) return false;
  return node.device != rootNode.device;
}

TString localDisplayName(const TString& path, const TString& last) {
  const std::vector<std::string> roots = platform::removableVolumeRoots();
  CLocalFileSystem fileSystem;
  for (const std::string& root : roots) {
    TString volume, leaf;
    if (!volumeOfPath(fileSystem, path, root, volume, leaf)) continue;
    TString name = TString("Drive - ") + volume;
    if (!leaf.isEmpty()) name += TString(", ") + leaf;
    return name;
  }
  return TString("Local - ") + last;
}

}  // namespace

const int32_t protocolDefaultPort[kBuiltInStorageKinds] = {80, 80, 443, 443, 80, 22, 21, 443, 443, 443};

TString protocolTitle(int32_t index) {
  const SBuiltInKind* kind = kindAt(index);
  return kind ? TString(kind->title) : TString();
}

TString protocolIcon(int32_t index) {
  const SBuiltInKind* kind = kindAt(index);
  return kind ? TString(kind->icon) : TString();
}

TString protocolDescription(int32_t index) {
  const SBuiltInKind* kind = kindAt(index);
  return kind ? TString(kind->description) : TString();
}

TString protocolDefaultUrl(int32_t index, bool secured) {
  const SBuiltInKind* kind = kindAt(index);
  if (!kind) return TString();
  return TString(secured ? kind->securedUrl : kind->plainUrl);
}

TString storageDisplayName(const TString& url) {
  const TString last = lastPart(url);
  const TString scheme = urlScheme(url);
  auto withServer = [&](const char* prefix) {
    return TString(prefix) + urlServer(url) + TString(" - ") + last;
  };
  if (scheme == "gdr://") return TString("Google Drive - ") + last;
  if (scheme == "drp://") return TString("Dropbox - ") + last;
  if (scheme == "gcl://") return TString("Google Cloud Files - ") + last;
  if (scheme == "swts://" || scheme == "swt://") return withServer("Open Stack Swift - ");
  if (scheme == "https://" || scheme == "http://") return withServer("WebDav - ");
  if (scheme == "ftp://") return withServer("FTP - ");
  // The SSH back-end registers itself as "sftp://": a storage set up through it is an SSH storage too.
  if (scheme == "ssh://" || scheme == "scp://" || scheme == "sftp://") return withServer("SSH - ");
  return localDisplayName(url, last);
}
