// CGoogleCloudNetworkConnections: the connection pool of a Google Cloud Storage storage. The Google
// pool (CGoogleDriveNetworkConnections.h) in its Cloud Storage form: the same token refresh with the
// storage's refresh token, whose messages name the Cloud project ("cannot authorize google cloud, ..."),
// and 120 seconds for each new connection (object listings and copies can take the service a while).
//
// Threads: as the Google pool.
#pragma once

#include "storage/cloud/google/CGoogleDriveNetworkConnections.h"

class CGoogleCloudNetworkConnections : public CGoogleDriveNetworkConnections {
 public:
  // `owner` (not owned) gets the new refresh token after renewed consent.
  explicit CGoogleCloudNetworkConnections(CGoogleDriveFileSystem* owner);
};
