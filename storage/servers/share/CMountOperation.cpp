/*
 * Runs the address lookup of a share's server on a worker thread, which the destructor waits for
 * because it writes into members.
 */
#include "storage/servers/share/CMountOperation.h"

#include "storage/servers/share/CNetbiosLookupOperation.h"

CMountOperation::~CMountOperation() {
  EErrorCode ignored;
  waitIfStarted(ignored);
}

void CMountOperation::run(EErrorCode& status) { shares::lookupNetbiosName(m_location, m_address, nullptr, status); }
