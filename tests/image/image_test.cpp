/*
 * Checks Image and with_surface, which lends an image's pixels to a callback as a cairo surface.
 * The first tests look at the layout of that surface, at drawings that persist from one call to
 * the next without a copy, and at device scaling. The death tests pin down the rule behind the
 * lending: when the callback returns, nothing may still hold a reference to the surface, and an
 * image already lent cannot be lent again.
 */
#include "image/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/gunique_ptr.h"

namespace velmo {
namespace {

class ImageTest : public testing::Test {
 protected:
  // The threadsafe style runs each death test in a freshly started copy of the test binary instead
  // of a bare fork, which matters if libraries have started threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::uint32_t pixel(cairo_surface_t* surface, int x, int y) {
  std::uint32_t value;
  // Copying the bytes avoids reading them through a pointer of another type; rows are found by the
  // stride, and each pixel takes 4 bytes.
  std::memcpy(
      &value,
      cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4,
      sizeof value);
  return value;
}

void fill_rectangle(cairo_surface_t* surface, double x, double y, double w, double h) {
  // The context references the surface, so it has to be gone when this returns: one that outlived
  // a with_surface callback would end the program.
  GUniquePtr<cairo_t> cr(cairo_create(surface));
  cairo_set_source_rgb(cr.get(), 1, 0, 0);
  cairo_rectangle(cr.get(), x, y, w, h);
  cairo_fill(cr.get());
}

TEST_F(ImageTest, NewImageIsZeroFilledArgb32WithPackedRows) {
  Image image(500, 6);
  with_surface(image, [](cairo_surface_t* surface) {
    EXPECT_EQ(cairo_image_surface_get_format(surface), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 500);
    EXPECT_EQ(cairo_image_surface_get_height(surface), 6);
    EXPECT_EQ(cairo_image_surface_get_stride(surface), 2000);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::size_t nonzero = 0;
    // 2,000 bytes a row × 6 rows is 12,000, the whole buffer.
    for (std::size_t i = 0; i < 12000; ++i)
      nonzero += data[i] != 0;
    EXPECT_EQ(nonzero, 0u);
  });
}

TEST_F(ImageTest, WhatOneCallDrawsTheNextReadsFromTheSameMemory) {
  Image image(40, 10);
  unsigned char* first_data = nullptr;
  with_surface(image, [&](cairo_surface_t* surface) {
    first_data = cairo_image_surface_get_data(surface);
    fill_rectangle(surface, 10, 2, 5, 3);
  });
  with_surface(image, [&](cairo_surface_t* surface) {
    EXPECT_EQ(cairo_image_surface_get_data(surface), first_data) << "pixels were copied";
    // The rectangle covers x 10 to 14 and y 2 to 4: two opposite corners are red, and the
    // neighbours just outside are clear.
    EXPECT_EQ(pixel(surface, 10, 2), 0xffff0000u);
    EXPECT_EQ(pixel(surface, 14, 4), 0xffff0000u);
    EXPECT_EQ(pixel(surface, 9, 2), 0u);
    EXPECT_EQ(pixel(surface, 15, 4), 0u);
    EXPECT_EQ(pixel(surface, 10, 5), 0u);
  });

  GUniquePtr<cairo_surface_t> target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 20));
  with_surface(image, [&](cairo_surface_t* surface) {
    // Created inside the callback so that it, and with it its hold on the source surface, is
    // released before the callback returns.
    GUniquePtr<cairo_t> cr(cairo_create(target.get()));
    cairo_set_source_surface(cr.get(), surface, 7, 3);
    cairo_paint(cr.get());
  });
  cairo_surface_flush(target.get());
  // Shifted by (7, 3), the corner (10, 2) lands on (17, 5) and (14, 4) on (21, 7).
  EXPECT_EQ(pixel(target.get(), 17, 5), 0xffff0000u);
  EXPECT_EQ(pixel(target.get(), 21, 7), 0xffff0000u);
  EXPECT_EQ(pixel(target.get(), 16, 5), 0u);
  EXPECT_EQ(pixel(target.get(), 10, 2), 0u);
}

TEST_F(ImageTest, ScaledImageDrawsInDevicePixels) {
  Image image(500, 6, 2);
  with_surface(image, [](cairo_surface_t* surface) {
    EXPECT_EQ(cairo_image_surface_get_width(surface), 1000);
    EXPECT_EQ(cairo_image_surface_get_height(surface), 12);
    EXPECT_EQ(cairo_image_surface_get_stride(surface), 4000);
    double x_scale = 0, y_scale = 0;
    cairo_surface_get_device_scale(surface, &x_scale, &y_scale);
    EXPECT_EQ(x_scale, 2.0);
    EXPECT_EQ(y_scale, 2.0);
    // Logical (10, 2) to (15, 5) is device (20, 4) to (30, 10).
    fill_rectangle(surface, 10, 2, 5, 3);
    // Cairo asks for a flush before pixels are read directly from memory.
    cairo_surface_flush(surface);
    EXPECT_EQ(pixel(surface, 20, 4), 0xffff0000u);
    EXPECT_EQ(pixel(surface, 29, 9), 0xffff0000u);
    EXPECT_EQ(pixel(surface, 19, 4), 0u);
    EXPECT_EQ(pixel(surface, 30, 9), 0u);
    EXPECT_EQ(pixel(surface, 20, 10), 0u);
  });
}

TEST_F(ImageTest, KeepingAContextOnTheSurfaceEndsTheProgram) {
  EXPECT_DEATH(
      {
        Image image(8, 8);
        with_surface(image, [](cairo_surface_t* surface) {
          // release() gives up ownership without destroying the context, so its reference to the
          // surface outlasts the callback.
          static_cast<void>(GUniquePtr<cairo_t>(cairo_create(surface)).release());
        });
      },
      "Image not returned");
}

TEST_F(ImageTest, LeavingTheSurfaceAsAContextSourceEndsTheProgram) {
  EXPECT_DEATH(
      {
        Image image(8, 8);
        GUniquePtr<cairo_surface_t> target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8));
        GUniquePtr<cairo_t> cr(cairo_create(target.get()));
        with_surface(image, [&](cairo_surface_t* surface) {
          // This context was created outside the callback and keeps its source after painting, so
          // the surface is still referenced when the callback returns.
          cairo_set_source_surface(cr.get(), surface, 0, 0);
          cairo_paint(cr.get());
        });
      },
      "Image not returned");
}

TEST_F(ImageTest, NestedCallOnTheSameImageEndsTheProgram) {
  // The inner call comes while the outer one still has the image out, hence a different message
  // from the two tests above.
  EXPECT_DEATH(
      {
        Image image(8, 8);
        with_surface(image,
                     [&](cairo_surface_t*) { with_surface(image, [](cairo_surface_t*) {}); });
      },
      "Empty image");
}

}  // namespace
}  // namespace velmo
