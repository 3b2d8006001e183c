// A toolbar item that glows to draw attention: setAnimation(true) keeps the item's own image as its
// resting image, builds the ten glow frames from it and shows them on a repeating 0.05-second timer of
// the main run loop, growing through frames 0 to 9 and shrinking back (20 steps, one second);
// setAnimation(false) stops the timer and puts the resting image back. While it glows the item carries
// the attention mark the page draws. Clicking it (interceptAction) stops the glow first, then sends
// the item's action to its target.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/shell/NSImageEffects.h"
#include "app/ui/Menu.h"
#include "app/ui/Timer.h"

class NSAttentionToolbarItem : public ui::ToolbarItem {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  static constexpr double kInterval = 0.05;
  static constexpr double kImageSize = 32;

  NSAttentionToolbarItem() = default;
  ~NSAttentionToolbarItem() override;

  // Clears the step counter, the current frame and the resting image.
  void awakeFromNib() override;
  void setAnimation(bool on);
  // Nothing when the item already glows.
  void animate();
  // Nothing when the item is idle.
  void stopAnimation();
  // One step of the glow; nothing without frames.
  void animateAttention();
  // Stops the glow, then sends the item's action to its target with the sender.
  void interceptAction(ui::Object* sender);
  // The copy of a glowing item glows on its own from the resting image; an idle item's copy is plain.
  std::shared_ptr<NSAttentionToolbarItem> copy() const;

  bool isGlowing() const { return m_originalImage != nullptr; }
  // The frame shown (null while idle) and its index among the frames (-1 while idle).
  const TEffectImage& current() const { return m_current; }
  int32_t currentFrame() const;

 private:
  std::shared_ptr<ui::Timer> m_animationTimer;
  int32_t m_currentIndex = 0;
  std::vector<TEffectImage> m_animation;
  TEffectImage m_current;
  TEffectImage m_originalImage;
};
