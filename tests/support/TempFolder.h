// Temporary folders for tests, and the redirect of the system's fixed paths into them.
#pragma once

#include <string>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class CTempFolder {
 public:
  CTempFolder();
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::string& path() const { return m_path; }
  // Uses `folder` (made with its parents when missing, 0755) from now on instead of the fresh one, which
  // goes at once; `folder` and what it holds are kept when the object goes (a server that `make run`
  // starts keeps its configuration, data and logs between runs). False when it cannot be made.
  bool keepAt(const std::string& folder);
  // path() + "/" + name.
  std::string sub(const std::string& name) const;

 private:
  std::string m_path;
  bool m_kept = false;
};

// Points TMPDIR at a fresh folder for its lifetime and restores it after: what the program under test,
// or a process started meanwhile (a death test's child, which ends without its fixture's clean-up),
// makes under TMPDIR goes with that folder.
class CRedirectedTemporary {
 public:
  CRedirectedTemporary();
  ~CRedirectedTemporary();
  CRedirectedTemporary(const CRedirectedTemporary&) = delete;
  CRedirectedTemporary& operator=(const CRedirectedTemporary&) = delete;
  const std::string& path() const { return m_folder.path(); }

 private:
  CTempFolder m_folder;
  std::string m_old;
  bool m_had = false;
};

// A fresh folder (as CTempFolder's) for what a process makes once and uses from any thread to its end (a
// test authority, a key pair). It goes with everything in it when the process ends normally (exit or
// main's return); a child forked from the process leaves it when it ends, and a killed process leaves it. Each call makes another. Any thread. The
// folder is empty text when it could not be made.
const CTempFolder& processLifetimeFolder();

// Points TESSALY_ROOT and HOME at folders of its own for its lifetime and restores them after,
// so nothing a test runs can reach the real "/Users/Shared/tessaly" or the user's home. The session
// bus (DBUS_SESSION_BUS_ADDRESS) is taken out meanwhile, so no password reaches the user's own keyring.
class CRedirectedSystem {
 public:
  CRedirectedSystem();
  ~CRedirectedSystem();
  const std::string& root() const { return m_root.path(); }
  std::string home() const { return m_home.path(); }

 private:
  CTempFolder m_root;
  CTempFolder m_home;
  std::string m_oldRoot, m_oldHome, m_oldBus;
  bool m_hadRoot = false, m_hadHome = false, m_hadBus = false;
};

// Writes bytes to a file (created or replaced); returns false on failure.
bool writeFileBytes(const std::string& path, const std::string& bytes);
// Reads a whole file; returns false on failure.
bool readFileBytes(const std::string& path, std::string& bytes);

}  // namespace testsupport
