#include "filesystem/CFolderChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The record of `name` in the folder reached through `folders` from the root folder, or null.
const SChangesNode* itemAt(CFolderChanges& changes, std::initializer_list<const char*> folders, const char* name) {
  SChangesFolder* folder = &changes.m_folder;
  for (const char* f : folders) {
    folder = folder->m_folders.lookup(f);
    if (!folder) return nullptr;
  }
  return folder->m_nodes.lookup(name);
}

// Reports a path as the monitor does: the record, marked when recursive, and the held lock released.
bool report(CFolderChanges& changes, const char* path, bool recursively) {
  CTyCriticalSection* held = nullptr;
  SChangesNode* record = changes.lockParentFolder(path, held);
  if (record && recursively) record->m_recursively = true;
  if (held) held->unlock();
  return record != nullptr;
}

}  // namespace

TEST(CFolderChanges, PathsBuildFolderRecordsAndRecursiveItemsCoverWhatLiesBelow) {
  CFolderChanges changes;
  EXPECT_TRUE(report(changes, "/a/b/c", false));
  const SChangesNode* c = itemAt(changes, {"a", "b"}, "c");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->m_recursively);
  EXPECT_EQ(itemAt(changes, {}, "a"), nullptr);  // a is a folder record only

  EXPECT_TRUE(report(changes, "/a", true));
  ASSERT_NE(itemAt(changes, {}, "a"), nullptr);
  EXPECT_TRUE(itemAt(changes, {}, "a")->m_recursively);
  EXPECT_NE(itemAt(changes, {"a", "b"}, "c"), nullptr);  // records below stay

  CTyLockGuard tree(changes.m_treeLock);
  EXPECT_EQ(changes.provideFolder("/a/b"), nullptr);
  EXPECT_FALSE(report(changes, "/a/b/d", false));
  EXPECT_EQ(itemAt(changes, {"a", "b"}, "d"), nullptr);
  EXPECT_EQ(changes.provideFolder("/"), &changes.m_folder);
  EXPECT_EQ(changes.provideFolder(""), &changes.m_folder);
  EXPECT_NE(changes.provideFolder("/x/y"), nullptr);
  EXPECT_NE(changes.m_folder.m_folders.lookup("x"), nullptr);
}

TEST(CFolderChanges, RootReportsSetTheFullChangeAndARecursiveRootCoversEverything) {
  CFolderChanges changes;
  EXPECT_TRUE(report(changes, "/", false));
  EXPECT_TRUE(changes.m_fullChange);
  EXPECT_FALSE(changes.m_root.m_recursively);
  EXPECT_TRUE(report(changes, "/a", false));  // still usable
  EXPECT_TRUE(report(changes, "", true));
  EXPECT_TRUE(changes.m_root.m_recursively);
  EXPECT_FALSE(report(changes, "/b", false));
  EXPECT_FALSE(report(changes, "/", false));
}

TEST(CFolderChanges, OneFolderLockIsHeldAtATimeAndANullAnswerHoldsNone) {
  CFolderChanges changes;
  CTyCriticalSection* held = nullptr;
  ASSERT_NE(changes.lockParentFolder("/a/x", held), nullptr);
  CTyCriticalSection* first = held;
  SChangesFolder* a = changes.m_folder.m_folders.lookup("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(first, &a->m_lock);

  // Another thread can take the folder's lock only once the next lookup released it.
  auto tryFromOtherThread = [](CTyCriticalSection* lock) {
    bool taken = false;
    std::thread([&] {
      taken = pthread_mutex_trylock(lock->nativeMutex()) == 0;
      if (taken) lock->unlock();
    }).join();
    return taken;
  };
  EXPECT_FALSE(tryFromOtherThread(first));
  ASSERT_NE(changes.lockParentFolder("/b/y", held), nullptr);
  EXPECT_NE(held, first);
  EXPECT_TRUE(tryFromOtherThread(first));
  EXPECT_FALSE(tryFromOtherThread(held));

  // A lookup covered by a recursive record answers null; the lock held before is given up all the same.
  held->unlock();
  held = nullptr;
  ASSERT_TRUE(report(changes, "/b", true));
  ASSERT_NE(changes.lockParentFolder("/c/z", held), nullptr);
  CTyCriticalSection* third = held;
  EXPECT_EQ(changes.lockParentFolder("/b/y/w", held), nullptr);
  EXPECT_EQ(held, nullptr);
  EXPECT_TRUE(tryFromOtherThread(third));

  // The root record is handed out with the root lock.
  ASSERT_EQ(changes.lockParentFolder("/", held), &changes.m_root);
  EXPECT_EQ(held, &changes.m_rootLock);
  held->unlock();
}

TEST(CFolderChanges, WaitingForTheTreeWaitsForAFolderLockHolder) {
  CFolderChanges changes;
  ASSERT_TRUE(report(changes, "/a/b/c", false));
  CTyCriticalSection* held = nullptr;
  ASSERT_NE(changes.lockParentFolder("/a/b/d", held), nullptr);
  std::atomic<bool> passed{false};
  std::thread whole([&] {
    CTyLockGuard tree(changes.m_treeLock);
    waitForChangesTree(changes.m_folder);
    passed = true;
  });
  // The wait cannot pass while this thread holds b's lock; once released it does.
  EXPECT_FALSE(passed.load());
  held->unlock();
  whole.join();
  EXPECT_TRUE(passed.load());
}

TEST(CFolderChanges, EmptyingRemovesEveryRecordAndKeepsTheEventNumbers) {
  CFolderChanges changes;
  changes.m_eventNumbers["/"] = 77;
  EXPECT_TRUE(changes.isEmpty());
  ASSERT_TRUE(report(changes, "/a/b/c", false));
  ASSERT_TRUE(report(changes, "/", true));
  EXPECT_FALSE(changes.isEmpty());
  EXPECT_FALSE(report(changes, "/d", false));  // everything changed
  changes.clear();
  EXPECT_TRUE(changes.isEmpty());
  EXPECT_FALSE(changes.m_root.m_recursively);
  EXPECT_EQ(0u, changes.m_folder.m_folders.count());
  EXPECT_EQ(77u, changes.m_eventNumbers["/"]);
  EXPECT_TRUE(report(changes, "/d", false));  // usable again
}

// Eight threads report paths while another empties the list again and again; run it under a thread
// sanitizer to see that no record is used after it was freed.
TEST(CFolderChanges, ReportsWhileTheListIsEmptiedKeepTheTreeConsistent) {
  CFolderChanges changes;
  std::atomic<bool> stop{false};
  std::vector<std::thread> reporters;
  for (int t = 0; t < 8; ++t) {
    reporters.emplace_back([&changes, &stop, t] {
      uint32_t seed = 2654435761u * static_cast<uint32_t>(t + 1);
      for (int i = 0; i < 4000 && !stop.load(); ++i) {
        seed = seed * 1103515245u + 12345u;
        std::string path = "/" + std::to_string(seed % 5) + "/" + std::to_string((seed >> 8) % 7) + "/" +
                           std::to_string((seed >> 16) % 11);
        CTyCriticalSection* held = nullptr;
        SChangesNode* record = changes.lockParentFolder(path.c_str(), held);
        if (record && (seed >> 24) % 5 == 0) record->m_recursively = true;
        if (held) held->unlock();
      }
    });
  }
  std::thread emptier([&] {
    for (int i = 0; i < 200; ++i) changes.clear();
  });
  emptier.join();
  stop = true;
  for (auto& r : reporters) r.join();
  changes.clear();
  EXPECT_TRUE(changes.isEmpty());
}

// Walkers that keep the lock of their last record until their next lookup (the hand-over) never wait
// for each other: a lookup gives up the held lock before it waits for the tree.
TEST(CFolderChanges, WalkersHandingOverTheirLocksNeverDeadlock) {
  CFolderChanges changes;
  std::mutex doneLock;
  std::condition_variable doneChanged;
  int done = 0;
  std::vector<std::thread> walkers;
  for (int t = 0; t < 6; ++t) {
    walkers.emplace_back([&, t] {
      uint32_t seed = 40503u * static_cast<uint32_t>(t + 7);
      CTyCriticalSection* held = nullptr;
      for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        std::string path = "/" + std::to_string(seed % 3) + "/" + std::to_string((seed >> 8) % 3) + "/x";
        SChangesNode* record = changes.lockParentFolder(path.c_str(), held);
        if (record && (seed >> 20) % 50 == 0) record->m_recursively = true;
        if (i % 100 == 99) {  // never while holding a folder lock
          if (held) held->unlock();
          held = nullptr;
          changes.clear();
        }
      }
      if (held) held->unlock();
      std::lock_guard<std::mutex> guard(doneLock);
      ++done;
      doneChanged.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(doneLock);
    if (!doneChanged.wait_for(lock, std::chrono::seconds(60), [&] { return done == 6; })) {
      ADD_FAILURE() << "the walkers deadlocked";
      std::abort();
    }
  }
  for (auto& w : walkers) w.join();
}

TEST(CFolderChanges, IsPathChangedCoversAboveOwnNameAndBelow) {
  struct SCase {
    const char* reported;  // null: nothing reported
    bool recursively;
    const char* asked;
    bool changed;
  };
  const SCase cases[] = {
      {"/Users", true, "/Users/a/b", true},           // a folder above, recursively
      {"/Users", false, "/Users/a/b", false},         // a folder above, only itself
      {"/Users/a/b", false, "/Users/a/b", true},      // its own name in its parent
      {"/Users/a/b", true, "/Users/a/b", true},
      {"/Users/a/b/c/d", false, "/Users/a/b", true},  // something below
      {"/Users/c", true, "/Users/a/b", false},        // a sibling branch only
      {nullptr, false, "/", true},                    // the root always counts
      {nullptr, false, "", true},
      {nullptr, false, "/Users/a/b", false},
      {"/", true, "/Users/a/b", true},                // the whole tree reported
      {"/", false, "/Users/a/b", false},
  };
  for (const SCase& c : cases) {
    CFolderChanges changes;
    if (c.reported) report(changes, c.reported, c.recursively);
    EXPECT_EQ(changes.isPathChanged(c.asked), c.changed)
        << (c.reported ? c.reported : "(none)") << (c.recursively ? " recursively" : "") << " -> " << c.asked;
  }
}

// A held folder lock and record stay where they are while thousands of siblings are added around them.
TEST(CFolderChanges, HeldRecordsKeepTheirPlaceWhileTheirFolderGrows) {
  CFolderChanges changes;
  CTyCriticalSection* held = nullptr;
  SChangesNode* record = changes.lockParentFolder("/a/keep", held);
  ASSERT_NE(record, nullptr);
  SChangesFolder* a = changes.m_folder.m_folders.lookup("a");
  ASSERT_EQ(held, &a->m_lock);
  std::thread grower([&] {
    for (int i = 0; i < 3000; ++i) report(changes, ("/s" + std::to_string(i) + "/x").c_str(), false);
  });
  grower.join();  // the root folder's map grew while "a"'s lock was held
  record->m_recursively = true;
  held->unlock();
  for (int i = 0; i < 3000; ++i) report(changes, ("/a/n" + std::to_string(i)).c_str(), false);
  EXPECT_EQ(changes.m_folder.m_folders.lookup("a"), a);
  EXPECT_EQ(itemAt(changes, {"a"}, "keep"), record);
  EXPECT_TRUE(record->m_recursively);
}

// Reporters at every depth (folders marked recursive while others pass through them, the root on the
// way) and readers asking about paths, all at once. Each flag is written under its folder's lock and read
// under it; run under the thread sanitizer, a lookup that reads without the lock is reported.
TEST(CFolderChanges, ReportsAtEveryDepthAndReadersShareTheTree) {
  CFolderChanges changes;
  auto pathFor = [](uint32_t seed) {
    std::string path;
    for (uint32_t depth = 1 + seed % 3, i = 0; i < depth; ++i) path += "/" + std::to_string((seed >> (4 + 3 * i)) % 4);
    return path;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      uint32_t seed = 2246822519u * static_cast<uint32_t>(t + 3);
      for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (t == 0 && i == 2000) {  // the others go on after the root
          report(changes, "/", true);
          return;
        }
        report(changes, pathFor(seed).c_str(), (seed >> 28) == 0);
        std::this_thread::yield();  // others look paths up between a flag's write and the next lookup
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      uint32_t seed = 3266489917u * static_cast<uint32_t>(t + 5);
      for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        changes.isPathChanged(pathFor(seed).c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(changes.isPathChanged("/9/9/9"));  // the recursive root covers everything
  EXPECT_FALSE(report(changes, "/1/2", false));
}
