// The window page of a test: an application on the test's thread (its main thread) with the message
// catalogue filled, served on 127.0.0.1 by a started WebFrontEnd, and a way to run the application's
// loop while a browser or a raw client works on another thread. Suites that link the interface layer
// include it; a test puts its own windows on screen before it lets the page look.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/ui/Application.h"
#include "app/ui/WebFrontEnd.h"
#include "catalogue/catalogue.h"
#include "foundation/EErrorCode.h"

namespace testsupport {

struct SWebFixture {
  SWebFixture() {
    fillMessageCatalogue();
    EErrorCode status;
    m_web.start(0, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  ~SWebFixture() { m_web.stop(); }
  SWebFixture(const SWebFixture&) = delete;
  SWebFixture& operator=(const SWebFixture&) = delete;

  // Runs the application's loop on this (the main) thread while `work` runs on another. When the work
  // is done, a modal run it left up (a browser run that failed half-way) is ended too.
  void runWhile(const std::function<void()>& work) {
    std::thread worker([&] {
      work();
      m_app.performOnMain(
          [this] {
            m_app.abortModal();
            m_app.stop();
          },
          false);
    });
    m_app.run();
    worker.join();
  }
  std::string token() const { return m_web.entryAddress().substr(m_web.entryAddress().find("?t=") + 3); }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_web.port()); }

  ui::Application m_app;
  ui::WebFrontEnd m_web{m_app};
};

}  // namespace testsupport
