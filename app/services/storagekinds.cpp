#include "app/services/storagekinds.h"

#include "net/CSocket.h"
#include "protocol/CZvfFileSystem.h"
#include "storage/cloud/dropbox/CDropboxFileSystem.h"
#include "storage/cloud/google/CGoogleCloudFileSystem.h"
#include "storage/cloud/google/CGoogleDriveV2FileSystem.h"
#include "storage/cloud/openstack/COpenStackFileSystem.h"
#include "storage/servers/ftp/CFtpFileSystem.h"
#include "storage/servers/share/CNetworkShareFileSystem.h"
#include "storage/servers/sftp/CSshFileSystem.h"
#include "storage/servers/webdav/CWebdavFileSystem.h"
#include "storage/servers/zip/CZipFileSystem.h"

void registerStorageKinds(EErrorCode& status) {
  // The sockets' set-up (SIGPIPE, the TLS client context, "rootCerts.pem") and then the SSH library's.
  CSocket::initilization(status);
  if (status.isSuccess()) CSshFileSystem::initilization(status);
  // One line per back-end library; a program that links more kinds adds them here.
  registerNetworkShareFileSystem();
  registerZvfFileSystem();
  registerSshFileSystem();
  registerFtpFileSystem();
  registerWebdavFileSystem();
  registerZipFileSystem();
  registerOpenStackFileSystem();
  registerGoogleDriveFileSystem();
  registerGoogleCloudFileSystem();
  registerDropboxFileSystem();
}
