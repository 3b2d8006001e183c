/*
 * Locks or unlocks a cached folder and its subtree, parents before children.
 */
#include "storage/servers/ftp/SFtpFolder.h"

void SFtpFolder::lockTree(bool lock) {
  if (lock) m_lock.lock();
  else m_lock.unlock();
  for (auto& node : m_folders) node.m_value.lockTree(lock);
}
