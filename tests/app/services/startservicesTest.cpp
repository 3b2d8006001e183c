// The new instance the start and the restore ask for: the main bundle's program, alone in a session
// of its own, with nothing of the starting process's arguments, streams or blocked signals.
#include "app/services/startservices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sstream>
#include <thread>

#include "platform/bundle.h"
#include "tests/support/TempFolder.h"

TEST(Relaunch, TheBundlesProgramStartsAloneWithoutArguments) {
  testsupport::CTempFolder folder;
  const std::string record = folder.sub("record");
  std::filesystem::create_directories(folder.sub("R.app/Contents/MacOS"));
  const std::string program = folder.sub("R.app/Contents/MacOS/Tessaly");
  ASSERT_TRUE(testsupport::writeFileBytes(
      program, "#!/bin/sh\n"
               // The shell's own mask is read first and by builtins only: while it waits for a child
               // it runs (readlink, ps) the shell blocks every signal, so a look from a child would
               // see that wait, not the mask it was started with.
               "while read -r line; do case \"$line\" in SigBlk*) blocked=\"$line\";; esac; done < /proc/$$/status\n"
               "{ echo \"$#\"; readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; ps -o sid= -p $$;"
               "  echo \"$blocked\"; } > '" + record + ".part'\n"
               "mv '" + record + ".part' '" + record + "'\n"));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  platform::setMainBundlePath(folder.sub("R.app"));
  // A blocked signal here must not reach the new instance.
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  relaunchApplication();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  platform::setMainBundlePath("");

  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!testsupport::readFileBytes(record, seen) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(seen.empty()) << "the program never ran";
  std::istringstream lines(seen);
  std::string count, input, errors, session, blocked;
  std::getline(lines, count);
  std::getline(lines, input);
  std::getline(lines, errors);
  std::getline(lines, session);
  std::getline(lines, blocked);
  EXPECT_EQ(count, "0");
  EXPECT_EQ(input, "/dev/null");
  EXPECT_EQ(errors, "/dev/null");
  EXPECT_NE(std::stol(session), static_cast<long>(getsid(0)));
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
}
