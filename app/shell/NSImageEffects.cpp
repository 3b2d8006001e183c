/*
 * Builds images as drawing instructions rather than pixels: a derived image names a bundled image
 * and records how to draw it. glowAnimationArray and rotationAnimation collect their frames by
 * calling addGlowToImage and rotateImage once per step. A null source image gives null frames, not
 * an empty list.
 */
#include "app/shell/NSImageEffects.h"

#include <algorithm>
#include <cmath>

#include "app/ui/resources.h"

TEffectImage plainImage(const std::string& name, ui::Size size) {
  auto image = std::make_shared<SEffectImage>();
  image->m_name = name;
  image->m_size = size;
  return image;
}

TEffectImage imageWithNameAndSize(const std::string& name, ui::Size size) {
  if (!ui::bundledImage(name)) return nullptr;
  auto image = std::make_shared<SEffectImage>();
  image->m_name = name;
  image->m_size = size;
  image->m_drawing.drawImage(name, ui::Rect{0, 0, size.width, size.height}, 1, 1.0);
  return image;
}

TEffectImage addGlowToImage(const TEffectImage& image, int32_t step) {
  if (!image) return nullptr;
  auto glow = std::make_shared<SEffectImage>();
  glow->m_name = image->m_name;
  glow->m_size = image->m_size;
  // The blur grows from 0 at step 0 to 9 * 0.7 = 6.3 at the last frame.
  glow->m_drawing.drawImage(image->m_name, ui::Rect{0, 0, image->m_size.width, image->m_size.height}, 2, 1.0, 0,
                            step * 0.7, kGlowColor);
  return glow;
}

std::vector<TEffectImage> glowAnimationArray(const TEffectImage& image) {
  std::vector<TEffectImage> frames;
  for (int32_t step = 0; step < kGlowFrames; ++step) frames.push_back(addGlowToImage(image, step));
  return frames;
}

TEffectImage rotateImage(const TEffectImage& image, double angle) {
  if (!image) return nullptr;
  // fmod keeps the sign, so -450 becomes -90; the canvas is therefore chosen by the absolute
  // value.
  const double turned = std::fmod(angle, 360.0);
  if (turned == 0) return image;
  const double w = image->m_size.width, h = image->m_size.height;
  ui::Size canvas;
  const double whole = std::fabs(turned);
  if (whole == 90 || whole == 270) canvas = ui::Size{h, w};
  else if (whole == 180) canvas = ui::Size{w, h};
  else canvas = ui::Size{std::max(w, h) + 20, std::max(w, h) + 20};
  auto rotated = std::make_shared<SEffectImage>();
  rotated->m_name = image->m_name;
  rotated->m_size = canvas;
  // A 40 x 20 image turned by 90 gets a 20 x 40 canvas and is placed at (-10, 10), which puts its
  // centre on the canvas's centre.
  rotated->m_drawing.drawImage(image->m_name, ui::Rect{(canvas.width - w) / 2, (canvas.height - h) / 2, w, h}, 1, 1.0,
                               turned, 0, std::string());
  return rotated;
}

std::vector<TEffectImage> rotationAnimation(const TEffectImage& image) {
  std::vector<TEffectImage> frames;
  for (int32_t angle = 0; angle <= 360; angle += 9) frames.push_back(rotateImage(image, angle));
  return frames;
}
