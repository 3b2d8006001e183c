/*
 * Builds the server's URL, prepares a client file system for it and sends it one text. A caller
 * makes the URL, parses it into a location, hands that to the set-up and then sends through the
 * same file system, because the send takes its session from the pool the set-up configured.
 * Failures come back in the status.
 */
#include "engine/jobs/makerserver.h"

#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "platform/paths.h"
#include "protocol/CZvfFileSystem.h"
#include "protocol/vendorcommand.h"

TString makerServerUrl(const std::string& host, const char* folder) {
  if (host.empty()) return TString();
  std::string url = "zvf://" + host;
  if (host.find(':') == std::string::npos) {
    url += ':';
    url += std::to_string(platform::fixedPort(kMakerServerPort));
  }
  url += folder;
  return TString(url.c_str());
}

void setupMakerFileSystem(CZvfFileSystem& fileSystem, const CStorageLocation& location, bool tls,
                          COperationFeedback* feedback, int32_t timeout) {
  fileSystem.setFeedback(feedback);
  fileSystem.setup(location, TString(), TString());
  CZvfNetworkConnections& connections = fileSystem.connections();
  connections.m_btls = tls;
  connections.m_blocalHelper = false;
  connections.m_port = platform::fixedPort(kMakerServerPort);
  // Zero or a negative value leaves the pool's timeout untouched.
  if (timeout > 0) connections.m_timeout = timeout;
}

void sendMakerText(CZvfFileSystem& fileSystem, const TString& url, const TString& text, EErrorCode& status) {
  CZvfNetworkConnections& connections = fileSystem.connections();
  // Split at the location the file system was set up with, not read again.
  CSession* session = connections.requestSession(fileSystem.storageLocation().itemServer(url), status);
  if (status.isFailure()) return;
  CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
  if (!computer) return;
  TString identifier = computer->m_identifier;
  // The request takes pointers, so both texts are local copies that live until the command has
  // returned.
  TString sent = text;
  CVendorRequest request(session->socket(), &identifier, &sent);
  CVendorAnswer answer(session->socket());
  EErrorCode result;
  sendVendorCommand(connections, result, request, answer);
  status = result;
}
