// The general pasteboard and its entry in the model the page reads.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "app/ui/Pasteboard.h"
#include "app/ui/View.h"
#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

struct PasteboardTest : ::testing::Test {
  uitest::SUiFixture f;
  // The model's pasteboard entry: kind, change count, text.
  static void entry(const std::string& model, std::string& kind, int64_t& count, std::string& text) {
    json_error_t error;
    json_t* root = json_loads(model.c_str(), 0, &error);
    ASSERT_NE(root, nullptr) << error.text;
    json_t* board = json_object_get(root, "pasteboard");
    ASSERT_NE(board, nullptr);
    kind = json_string_value(json_object_get(board, "kind"));
    count = json_integer_value(json_object_get(board, "changeCount"));
    text = json_string_value(json_object_get(board, "text"));
    json_decref(root);
  }
};

// Each clear and set raises the change count and the model's version, so the page copies each new
// text once; the text goes to the page as it stands, markup and line feeds included.
TEST_F(PasteboardTest, ClearAndSetRaiseTheCountAndReachTheModelAsText) {
  ui::Pasteboard& board = ui::Pasteboard::generalPasteboard();
  EXPECT_STREQ(board.kind(), "pasteboard");
  const struct {
    bool clearOnly;
    std::string text;
  } cases[] = {{false, "sftp://<b>host</b>/x\nuser & \"me\""}, {true, ""}, {false, "\n"}, {false, "100% %s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const int64_t before = board.changeCount();
    const uint64_t version = ui::modelVersion();
    const int64_t cleared = board.clearContents();
    EXPECT_EQ(board.stringValue(), "");
    if (!c.clearOnly) board.setString(c.text);
    EXPECT_EQ(cleared, before + 1);
    EXPECT_EQ(board.changeCount(), before + (c.clearOnly ? 1 : 2));
    EXPECT_GT(ui::modelVersion(), version);
    std::string kind, text;
    int64_t count = 0;
    entry(ui::modelSnapshotJson(f.m_app, 0), kind, count, text);
    EXPECT_EQ(kind, "pasteboard");
    EXPECT_EQ(count, board.changeCount());
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
