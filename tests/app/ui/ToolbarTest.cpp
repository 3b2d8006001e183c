// A toolbar item's change reaches the page: the page redraws a window's toolbar only when the
// snapshot marks the window changed, so a new label or enabled state must mark the window that shows
// the item (and no other).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/ui/Menu.h"
#include "app/ui/View.h"
#include "app/ui/Window.h"
#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

// Answers "disabled" for every item once told so.
class CValidator : public ui::Object, public ui::IUserInterfaceValidation {
 public:
  bool validateToolbarItem(ui::ToolbarItem&) override { return m_enabled; }
  bool m_enabled = true;
};

TEST(ToolbarTest, AnItemsChangeMarksTheWindowThatShowsIt) {
  uitest::SUiFixture f;
  auto shown = f.window("Shown");
  auto other = f.window("Other");
  auto toolbar = std::make_shared<ui::Toolbar>();
  auto item = std::make_shared<ui::ToolbarItem>();
  item->m_label = "Show log";
  auto validator = std::make_shared<CValidator>();
  item->m_target = validator.get();
  toolbar->m_items.push_back(item);
  shown->setToolbar(toolbar);

  // What the snapshot since `since` says of each window: "changed" and the label it carries.
  auto changedSince = [&](uint64_t since, ui::Window& window) {
    const std::string json = ui::modelSnapshotJson(f.m_app, since);
    const std::string id = "\"id\":" + std::to_string(window.objectId()) + ",";
    const size_t at = json.find(id);
    EXPECT_NE(at, std::string::npos);
    return json.find("\"changed\":true", at) < json.find("\"toolbar\"", at);
  };
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a new label", [&] { item->m_label = "Hide log"; item->changed(); }},
      {"disabled by its validation", [&] { validator->m_enabled = false; toolbar->validateVisibleItems(); }},
      {"an item added", [&] { toolbar->m_items.push_back(std::make_shared<ui::ToolbarItem>()); toolbar->changed(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t since = ui::modelVersion();
    c.change();
    EXPECT_TRUE(changedSince(since, *shown));
    EXPECT_FALSE(changedSince(since, *other));
  }
  EXPECT_NE(ui::modelSnapshotJson(f.m_app, 0).find("\"label\":\"Hide log\""), std::string::npos);
  EXPECT_FALSE(item->m_enabled);
}

}  // namespace
