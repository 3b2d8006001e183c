/*
 * Passes false for the base's drive flag and sets m_timeout to 120.
 */
#include "storage/cloud/google/CGoogleCloudNetworkConnections.h"

CGoogleCloudNetworkConnections::CGoogleCloudNetworkConnections(CGoogleDriveFileSystem* owner)
    : CGoogleDriveNetworkConnections(owner, false) {
  m_timeout = 120;
}
