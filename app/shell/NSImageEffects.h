// Image effects shared by the windows: an image drawn at a given size, the frames of a yellow glow, and
// rotated copies. An image here is a size and how it is drawn: a bundled image by name, or a drawing
// (ui::Graphics) that places other images (the page replays it; tests read it).
//
// imageWithNameAndSize(name, size): the named bundled image scaled into a new image of that size
// (copy compositing, full opacity); none when no bundled image has the name.
// addGlowToImage(image, n): a new image of the same size in which the image is drawn with a shadow of
// offset (0, 0), blur radius n * 0.7 and yellow colour; glowAnimationArray: the frames n = 0 ... 9.
// rotateImage(image, angle): the angle is taken modulo 360; 0 answers the image itself. The canvas is
// h x w for +-90 and +-270 degrees, w x h for +-180, and a square of side max(w, h) + 20 for any other
// angle; the image is drawn centred on it, turned by the angle, copy compositing, full opacity.
// rotationAnimation: the frames of 0, 9, 18, ..., 360 degrees (41; the first and the last are the
// image itself).
//
// Threads: any; the results are immutable and shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/View.h"

struct SEffectImage {
  std::string m_name;      // the bundled image a plain image shows; for a drawn one, the image it draws
  ui::Size m_size;
  ui::Graphics m_drawing;  // how a derived image is drawn (empty for a plain one)
};
using TEffectImage = std::shared_ptr<const SEffectImage>;

// A plain image of a bundled name at its size (no check that the name exists).
TEffectImage plainImage(const std::string& name, ui::Size size);
TEffectImage imageWithNameAndSize(const std::string& name, ui::Size size);
TEffectImage addGlowToImage(const TEffectImage& image, int32_t step);
std::vector<TEffectImage> glowAnimationArray(const TEffectImage& image);
TEffectImage rotateImage(const TEffectImage& image, double angle);
std::vector<TEffectImage> rotationAnimation(const TEffectImage& image);

constexpr int32_t kGlowFrames = 10;
constexpr const char* kGlowColor = "#ffff00";
