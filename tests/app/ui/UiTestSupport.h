// What the interface layer's tests share: an application on the test's thread with a fake clock and
// a driver that moves it.
#pragma once

#include <memory>

#include "app/ui/Application.h"
#include "app/ui/TestDriver.h"
#include "tests/support/FakeClock.h"

namespace uitest {

struct SUiFixture {
  testsupport::CFakeClock m_clock;
  ui::Application m_app{&m_clock};
  ui::TestDriver m_driver{m_app, [this](double seconds) {
                            m_clock.advanceMicroseconds(static_cast<int64_t>(seconds * 1e6));
                          }};

  // A window on screen with the title.
  std::shared_ptr<ui::Window> window(const std::string& title) {
    auto w = std::make_shared<ui::Window>();
    w->setTitle(title);
    w->makeKeyAndOrderFront();
    return w;
  }
};

}  // namespace uitest
