/*
 * Turns mount and network-link events into one action on a target object. The factory opens both
 * watchers first and adds them to the application's run loop once both are open, so an observer
 * watches both or is not made. Events from either watcher go through callback, which drops them
 * when m_target is null. invalidate takes the sources off the loop before it closes the watchers
 * and clears the target.
 */
#include "app/shell/EnvironmentChanged.h"

#include <string.h>

#include "app/ui/Application.h"
#include "platform/removablemedia.h"

EnvironmentChanged::EnvironmentChanged(ui::Object* target, const std::string& selector)
    : m_target(target), m_selector(selector) {}

std::unique_ptr<EnvironmentChanged> EnvironmentChanged::environmentChanged(ui::Object* target,
                                                                           const std::string& selector,
                                                                           EErrorCode& status) {
  return environmentChanged(target, selector, kMountTable, status);
}

std::unique_ptr<EnvironmentChanged> EnvironmentChanged::environmentChanged(ui::Object* target,
                                                                           const std::string& selector,
                                                                           const std::string& mountTable,
                                                                           EErrorCode& status) {
  ui::Application* app = ui::Application::shared();
  if (!app) {
    status.setFailure("cannot observe the environment, no application runs");
    return nullptr;
  }
  std::unique_ptr<EnvironmentChanged> observer(new EnvironmentChanged(target, selector));
  // The watchers' callbacks hold this raw pointer. It stays valid because the object does not move
  // with its unique_ptr and its destructor closes the watchers.
  EnvironmentChanged* self = observer.get();
  int error = self->m_mounts.open(mountTable, [self](platform::EMountChange, const platform::SMountEntry&) {
    self->callback();
  });
  if (!error) error = self->m_links.open([self] { self->callback(); });
  // Zero means success; a failure of the first watcher skips the second. Returning destroys the
  // observer, which closes the watchers while m_loop is still null.
  if (error) {
    status.setFailuref("cannot observe the environment, %s", strerror(error));
    return nullptr;
  }
  self->m_loop = &app->runLoop();
  self->m_loop->addSource(&self->m_mounts, ui::kCommonRunLoopModes);
  self->m_loop->addSource(&self->m_links, ui::kCommonRunLoopModes);
  return observer;
}

EnvironmentChanged::~EnvironmentChanged() { invalidate(); }

void EnvironmentChanged::invalidate() {
  if (m_loop) {
    m_loop->removeSource(&m_mounts);
    m_loop->removeSource(&m_links);
    m_loop = nullptr;
  }
  m_mounts.close();
  m_links.close();
  m_target = nullptr;
}

void EnvironmentChanged::callback() {
  if (m_target) m_target->performAction(m_selector, nullptr);
}

array<TString> EnvironmentChanged::getListOfEjectableMedia(const std::string& sysfsRoot, const std::string& mountTable) {
  array<TString> paths;
  std::vector<std::string> found;
  if (platform::mountedUsbMedia(found, sysfsRoot, mountTable) != 0) return paths;
  for (const std::string& path : found) paths.add(TString(path.c_str()));
  return paths;
}
