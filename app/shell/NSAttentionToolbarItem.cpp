/*
 * Cycles a toolbar item through glow frames on a repeating timer until it is stopped or clicked.
 * m_originalImage doubles as the state flag: animate() sets it and refuses to start while it is
 * set, and stopAnimation() restores the image name from it and clears it.
 */
#include "app/shell/NSAttentionToolbarItem.h"

const ui::ClassInfo& NSAttentionToolbarItem::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<NSAttentionToolbarItem>("NSAttentionToolbarItem", &ui::ToolbarItem::staticClassInfo())
          .action("interceptAction:", &NSAttentionToolbarItem::interceptAction)
          .build();
  return info;
}

// The timer's callback holds a bare this, so the timer must be invalidated before the item is
// gone.
NSAttentionToolbarItem::~NSAttentionToolbarItem() { stopAnimation(); }

void NSAttentionToolbarItem::awakeFromNib() {
  m_currentIndex = 0;
  m_current = nullptr;
  m_originalImage = nullptr;
}

void NSAttentionToolbarItem::setAnimation(bool on) {
  if (on) animate();
  else stopAnimation();
}

void NSAttentionToolbarItem::animate() {
  if (m_originalImage) return;
  stopAnimation();
  m_originalImage = plainImage(m_image, ui::Size{kImageSize, kImageSize});
  m_animation = glowAnimationArray(m_originalImage);
  m_currentIndex = 0;
  m_current = m_animation.front();
  m_attention = true;
  changed();
  m_animationTimer = ui::Timer::scheduledTimer(kInterval, true, ui::kDefaultRunLoopMode, [this](ui::Timer&) { animateAttention(); });
}

void NSAttentionToolbarItem::stopAnimation() {
  m_animation.clear();
  if (m_animationTimer) {
    m_animationTimer->invalidate();
    m_animationTimer.reset();
  }
  if (!m_originalImage) return;
  m_image = m_originalImage->m_name;
  m_originalImage = nullptr;
  m_current = nullptr;
  m_attention = false;
  changed();
}

void NSAttentionToolbarItem::animateAttention() {
  const int32_t n = static_cast<int32_t>(m_animation.size());
  if (n == 0) return;
  m_currentIndex = (m_currentIndex + 1) % (2 * n);
  // With 10 frames the counter runs from 0 to 19: 9 shows frame 9, 10 shows 10 - 0 - 1 = 9 again,
  // and 19 shows 0, so both end frames stay for two steps.
  const int32_t shown = m_currentIndex < n ? m_currentIndex : n - (m_currentIndex % n) - 1;
  m_current = m_animation[static_cast<size_t>(shown)];
  changed();
}

int32_t NSAttentionToolbarItem::currentFrame() const {
  for (size_t i = 0; i < m_animation.size(); ++i)
    if (m_animation[i] == m_current) return static_cast<int32_t>(i);
  return -1;
}

void NSAttentionToolbarItem::interceptAction(ui::Object* sender) {
  stopAnimation();
  if (m_target && !m_action.empty()) m_target->performAction(m_action, sender);
}

std::shared_ptr<NSAttentionToolbarItem> NSAttentionToolbarItem::copy() const {
  auto item = std::make_shared<NSAttentionToolbarItem>();
  item->m_label = m_label;
  item->m_paletteLabel = m_paletteLabel;
  // A glowing item's copy takes the resting image's name; its own animate() call below then starts
  // a separate timer at frame 0.
  item->m_image = m_originalImage ? m_originalImage->m_name : m_image;
  item->m_action = m_action;
  item->m_target = m_target;
  item->m_tag = m_tag;
  item->m_enabled = m_enabled;
  if (m_originalImage) item->animate();
  return item;
}
