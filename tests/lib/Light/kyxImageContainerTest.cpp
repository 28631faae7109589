// Image containers and image pictures: one bitmap per size, made from the
// picture once and dropped when it changes; names looked up without regard
// to case; listeners told of changes and of the container going; the
// transparency a bitmap picture gets from its bottom-left pixel and the
// alpha of a PNG; own pictures, inversion and assignment of image pictures.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxStretchBitmap.h"
#include "lib/Light/kyxImageContainer.h"
#include "lib/Light/kyxImagePicture.h"
#include "tests/lib/Light/kyxLightTestPixels.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

using LightTest::PixelGet;

// Drives an image container, its change dispatchers and the image picture built on them, comparing
// raw 32-bit pixels and bitmap pointers. Small 24-bit bitmaps are built from colour lists, given
// to container items, and read back by name and size; an equal pointer shows that a size was kept,
// a changed pixel that it was made anew. Listeners count events, so the tests fix not only what is
// shown but how often a change is told. Those counts run on through a test, so an inserted step
// that fires shifts each expected total after it.
std::vector<uint32_t> ImagePixelsGet(const TBitmap& ABitmap) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    for (int32_t x = 0; x < ABitmap.Width(); ++x) pixels.push_back(PixelGet(ABitmap, x, y));
  return pixels;
}

// A 24-bit bitmap of AWidth x AHeight from 0x00RRGGBB values, rows top-down.
std::unique_ptr<TBitmap> ImageBitmap24(int32_t AWidth, int32_t AHeight, const std::vector<uint32_t>& ARgb) {
  // ARgb must hold at least AWidth * AHeight values, because the loop indexes it as y * AWidth + x
  // without checking its size.
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(AWidth, AHeight);
  for (int32_t y = 0; y < AHeight; ++y)
    for (int32_t x = 0; x < AWidth; ++x) {
      const uint32_t v = ARgb[static_cast<size_t>(y * AWidth + x)];
      uint8_t* p = bmp->ScanLine(y) + 3 * x;
      // A 24-bit pixel lies in memory as blue, green, red, so 0x102030 is written as 30, 20, 10.
      p[0] = v & 0xFF;
      p[1] = (v >> 8) & 0xFF;
      p[2] = (v >> 16) & 0xFF;
    }
  return bmp;
}

// A 4 x 2 picture of one colour, with its bottom-left pixel magenta (the
// colour that becomes transparent).
std::unique_ptr<TBitmap> ImagePlain(uint32_t ARgb) {
  std::vector<uint32_t> rgb(8, ARgb);
  // Index 4 is row 1, column 0 of a bitmap 4 wide (1 * 4 + 0). Tests that read pixel (0, 0)
  // therefore see the plain colour and not the transparent corner.
  rgb[4] = 0xFF00FF;
  return ImageBitmap24(4, 2, rgb);
}

// Counts the change events it hears.
class TImageListener : public TObject {
public:
  int Changes = 0;
  std::vector<TObject*> Senders;
  void Changed(TObject* ASender) {
    ++Changes;
    Senders.push_back(ASender);
  }
  // The event is bound to this object's address, so a listener has to outlive whatever may still
  // fire it. Tests declare their listeners before the dispatchers that use them, and locals are
  // destroyed in reverse order.
  TNotifyEvent Event() { return TNotifyEvent::Of(this, &TImageListener::Changed); }
};

class ImageContainerTest : public ::testing::Test {
protected:
  std::unique_ptr<TkyxImageContainer> Container = std::make_unique<TkyxImageContainer>(nullptr);

  // AGraphic stays with the caller: tests pass a PNG from the stack and give one bitmap to two
  // items. With nullptr the item's picture is left without a graphic, which the tests of empty and
  // supplied pictures need.
  TkyxImageCollectionItem* ItemAdd(const std::string& AName, TGraphic* AGraphic) {
    auto* item = static_cast<TkyxImageCollectionItem*>(Container->ImageCollection()->Add());
    item->SetDisplayName(AName);
    if (AGraphic != nullptr) item->Picture()->SetGraphic(AGraphic);
    return item;
  }
  std::unique_ptr<TkyxImageContainerDispatcher> DispatcherOn(TImageListener& AListener) {
    auto dispatcher = std::make_unique<TkyxImageContainerDispatcher>(nullptr);
    // The handler is set before the container, and setting the container fires at once. The count
    // and senders are cleared after that, so a test starts from zero.
    dispatcher->OnChange = AListener.Event();
    dispatcher->SetImageContainer(Container.get());
    AListener.Changes = 0;
    AListener.Senders.clear();
    return dispatcher;
  }
};

TEST_F(ImageContainerTest, EachSizeIsMadeOnceAndTheNaturalSizeIsTheBaseBitmap) {
  auto source = ImageBitmap24(4, 2, {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0x112233, 0x445566, 0x778899, 0xAABBCC});
  // The bottom-left value 0x112233 occurs once in the source, so only that pixel turns
  // transparent.
  ItemAdd("Tool", source.get());
  TBitmap* base = Container->PictureBitmapGet("Tool", 4, 2);
  ASSERT_NE(base, nullptr);
  // The source has 24 bits per pixel; the base bitmap has 32, which leaves room for alpha.
  EXPECT_EQ(base->PixelFormat(), pf32bit);
  TBitmap* large = Container->PictureBitmapGet("Tool", 8, 4);
  TBitmap* small = Container->PictureBitmapGet("Tool", 2, 1);
  EXPECT_NE(large, base);
  // These compare pointers, not pixels: asking again for a size, in any order, must hand back the
  // same bitmap, and the picture's own size 4 x 2 still leads to the base.
  EXPECT_EQ(Container->PictureBitmapGet("Tool", 8, 4), large);
  EXPECT_EQ(Container->PictureBitmapGet("Tool", 2, 1), small);
  EXPECT_EQ(Container->PictureBitmapGet("Tool", 4, 2), base);
  ASSERT_EQ(large->Width(), 8);
  ASSERT_EQ(large->Height(), 4);
  // Every other size is the base bitmap resampled.
  TBitmap expected;
  expected.SetSize(8, 4);
  StretchBitmap(base, &expected);
  EXPECT_EQ(ImagePixelsGet(*large), ImagePixelsGet(expected));
}

TEST_F(ImageContainerTest, ABitmapPicturesBottomLeftColourBecomesTransparent) {
  const uint32_t m = 0xFF00FF;  // magenta
  // Index 3 is the bottom-left pixel. Its magenta also stands at indexes 0 and 2, so all three
  // become 0, colour included, while the other three keep their colour and get alpha 0xFF.
  auto source = ImageBitmap24(3, 2, {m, 0x123456, m, m, 0xFFFFFF, 0x000000});
  ItemAdd("Glyph", source.get());
  TBitmap* base = Container->PictureBitmapGet("Glyph", 3, 2);
  EXPECT_EQ(ImagePixelsGet(*base),
            (std::vector<uint32_t>{0, 0xFF123456, 0, 0, 0xFFFFFFFF, 0xFF000000}));
}

TEST_F(ImageContainerTest, APngWithTransparencyKeepsItsAlpha) {
  TPngImage png;
  // In an image one row high the bottom-left pixel is pixel 0, the red one. It must stay opaque,
  // which shows that the bottom-left rule is not applied when the PNG brings its own alpha.
  png.CreateBlank(true, 2, 1);
  const uint8_t colors[] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};  // red, blue
  const uint8_t alpha[] = {255, 0};
  std::memcpy(png.Scanline(0), colors, sizeof colors);
  std::memcpy(png.AlphaScanline(0), alpha, sizeof alpha);
  ItemAdd("Png", &png);
  TBitmap* base = Container->PictureBitmapGet("Png", 2, 1);
  // The second pixel was blue with alpha 0 and is expected as plain 0, so no colour survives under
  // full transparency.
  EXPECT_EQ(ImagePixelsGet(*base), (std::vector<uint32_t>{0xFFFF0000, 0x00000000}));
}

TEST_F(ImageContainerTest, NamesIgnoreCaseAndANamelessItemAnswersToImageAndItsId) {
  auto a = ImagePlain(0x0000FF);
  auto b = ImagePlain(0x00FF00);
  auto c = ImagePlain(0xFF0000);
  ItemAdd("Checked", a.get());
  TkyxImageCollectionItem* nameless = ItemAdd("", b.get());
  // Differs from the first item only in case. Both stay in the collection, and a lookup finds the
  // one with the lower index.
  ItemAdd("CHECKED", c.get());
  const std::string generated = "Image" + std::to_string(nameless->ID());
  EXPECT_EQ(nameless->DisplayName(), generated);
  TkyxImageCollection* images = Container->ImageCollection();
  EXPECT_EQ(images->IndexOfDisplayName("checked"), 0);  // the first of two
  EXPECT_EQ(images->IndexOfDisplayName(generated), 1);
  EXPECT_EQ(images->IndexOfDisplayName("image" + std::to_string(nameless->ID())), 1);
  EXPECT_EQ(images->IndexOfDisplayName("Unchecked"), -1);
  // An unknown name yields nullptr and no exception, so callers have to test the result before
  // using it.
  EXPECT_EQ(Container->PictureBitmapGet("Unchecked", 4, 2), nullptr);
  EXPECT_EQ(PixelGet(*Container->PictureBitmapGet(generated, 4, 2), 0, 0), 0xFF00FF00u);
  // Stored forms keep the names that were set; the generated one is not stored.
  const auto stored = [](TObject* AItem) {
    return IsStoredProp(AItem, GetPropInfo(AItem->ClassType(), "DisplayName"));
  };
  EXPECT_TRUE(stored(images->ItemGet(0)));
  EXPECT_FALSE(stored(nameless));
}

TEST_F(ImageContainerTest, ReplacingAPictureDropsItsSizesAndTellsEveryDispatcherOncePerUpdate) {
  auto red = ImagePlain(0xFF0000);
  auto blue = ImagePlain(0x0000FF);
  TkyxImageCollectionItem* item = ItemAdd("Icon", red.get());
  TkyxImageCollectionItem* other = ItemAdd("Other", red.get());
  TImageListener first, second;
  auto d1 = DispatcherOn(first);
  auto d2 = DispatcherOn(second);
  // Makes the 8 x 4 bitmap before the picture is replaced. Without this read there would be no old
  // size to drop, and the check for blue below would prove nothing.
  EXPECT_EQ(PixelGet(*Container->PictureBitmapGet("Icon", 8, 4), 0, 0), 0xFFFF0000u);
  item->Picture()->SetGraphic(blue.get());
  EXPECT_EQ(first.Changes, 1);
  EXPECT_EQ(second.Changes, 1);
  // The sender a listener receives is the dispatcher it is attached to, not the container or the
  // item.
  EXPECT_EQ(first.Senders, std::vector<TObject*>{d1.get()});
  EXPECT_EQ(PixelGet(*Container->PictureBitmapGet("Icon", 8, 4), 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelGet(*Container->PictureBitmapGet("Icon", 4, 2), 0, 0), 0xFF0000FFu);
  // Two changes inside one update: one notification.
  Container->ImageCollection()->BeginUpdate();
  item->Picture()->SetGraphic(red.get());
  other->SetDisplayName("Renamed");
  Container->ImageCollection()->EndUpdate();
  // The count goes from 1 to 2, not 3: the new picture and the new name inside the update are told
  // together when it ends.
  EXPECT_EQ(first.Changes, 2);
  EXPECT_EQ(second.Changes, 2);
  EXPECT_EQ(PixelGet(*Container->PictureBitmapGet("Icon", 8, 4), 0, 0), 0xFFFF0000u);
}

TEST_F(ImageContainerTest, DispatchersFollowTheirContainerAndLeaveWhenFreedOrItIs) {
  TImageListener listener;
  auto dispatcher = std::make_unique<TkyxImageContainerDispatcher>(nullptr);
  dispatcher->OnChange = listener.Event();
  // Setting the container fires at once, also for the same one again.
  dispatcher->SetImageContainer(Container.get());
  dispatcher->SetImageContainer(Container.get());
  EXPECT_EQ(listener.Changes, 2);
  auto other = std::make_unique<TkyxImageContainer>(nullptr);
  dispatcher->SetImageContainer(other.get());
  EXPECT_EQ(listener.Changes, 3);
  // The old container no longer tells it.
  Container->ChangeNotify();
  EXPECT_EQ(listener.Changes, 3);
  other->ChangeNotify();
  EXPECT_EQ(listener.Changes, 4);
  // The container goes: the dispatcher drops it and fires.
  other.reset();
  EXPECT_EQ(dispatcher->ImageContainer(), nullptr);
  // The running count is 2 for setting the container twice, 3 for the other container, 4 for its
  // notification and 5 for its end. Setting the first container again makes 6, where it must stay.
  EXPECT_EQ(listener.Changes, 5);
  // A freed dispatcher leaves its container without a word.
  dispatcher->SetImageContainer(Container.get());
  dispatcher.reset();
  // Notifies after the dispatcher is gone. If the container still kept it in its list, this call
  // would reach a freed object.
  Container->ChangeNotify();
  EXPECT_EQ(listener.Changes, 6);
}

TEST_F(ImageContainerTest, AnEmptyPictureHasAZeroBaseAndCannotBeResampled) {
  TkyxImageCollectionItem* item = ItemAdd("Empty", nullptr);
  // The base of a picture without a graphic is 0 x 0, and there is nothing to stretch to 16 x 16.
  EXPECT_THROW(item->PictureBitmapGet(16, 16), Exception);
  // Nothing was kept: the same failure again.
  try {
    // If the first failure had left an entry for 16 x 16 behind, this second call would return it
    // and reach ADD_FAILURE.
    item->PictureBitmapGet(16, 16);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "StretchBitmap(): Invalid image sizes");
  }
  // 0 x 0 equals the natural size, so the base itself is returned and no resampling takes place.
  TBitmap* base = item->PictureBitmapGet(0, 0);
  EXPECT_EQ(base->Width(), 0);
  // 0 x 5 is not the natural size, so it gets a bitmap of its own, which is kept like any other
  // size. Having no area, it does not fail as 16 x 16 does.
  TBitmap* thin = item->PictureBitmapGet(0, 5);
  EXPECT_NE(thin, base);
  EXPECT_EQ(thin->Height(), 5);
  EXPECT_EQ(item->PictureBitmapGet(0, 5), thin);
}

TEST_F(ImageContainerTest, AMissingGraphicIsAskedForWhenThePictureIsRead) {
  struct TSupplier : TObject {
    std::vector<std::string> Names;
    TBitmap* Graphic = nullptr;
    void Get(TkyxImageContainer*, const std::string& AName, TPicture* APicture) {
      Names.push_back(AName);
      APicture->SetGraphic(Graphic);
    }
  } supplier;
  auto green = ImagePlain(0x00FF00);
  supplier.Graphic = green.get();
  Container->OnPictureGraphicGet =
      TkyxImageContainer_PictureGraphicGetEvent::Of(&supplier, &TSupplier::Get);
  ItemAdd("Lazy", nullptr);
  EXPECT_EQ(PixelGet(*Container->PictureBitmapGet("lazy", 4, 2), 3, 1), 0xFF00FF00u);
  Container->PictureBitmapGet("lazy", 8, 4);
  // One entry after two sizes: the supplied graphic stays in the picture and serves the second
  // size too. The handler gets the item's own spelling "Lazy", not the "lazy" that was asked for.
  EXPECT_EQ(supplier.Names, std::vector<std::string>{"Lazy"});
}

TEST_F(ImageContainerTest, AssigningAnItemCopiesOnlyThePicture) {
  auto red = ImagePlain(0xFF0000);
  TkyxImageCollectionItem* source = ItemAdd("Source", red.get());
  TkyxImageCollectionItem* target = ItemAdd("Target", nullptr);
  // The target keeps its name, so a lookup of "Target" afterwards finds the source's red picture.
  target->Assign(source);
  EXPECT_EQ(target->DisplayName(), "Target");
  EXPECT_EQ(PixelGet(*Container->PictureBitmapGet("Target", 4, 2), 0, 0), 0xFFFF0000u);
}

// --- TkyxImagePicture ------------------------------------------------------

class ImagePictureTest : public ImageContainerTest {
protected:
  std::unique_ptr<TkyxImagePicture> Glyph = std::make_unique<TkyxImagePicture>();
  TImageListener Listener;
  // The base fixture has no SetUp of its own to call. The event is hooked up before each test
  // body, so counts include every change the body makes.
  void SetUp() override { Glyph->OnChange = Listener.Event(); }
};

TEST_F(ImagePictureTest, AContainerItemOfTheNameWinsOverTheOwnPictureAndIsNeverInverted) {
  auto red = ImagePlain(0xFF0000);
  auto gray = ImagePlain(0x304050);
  TkyxImageCollectionItem* item = ItemAdd("Checked", red.get());
  Glyph->Picture()->SetGraphic(gray.get());
  Glyph->SetInverted(true);
  // The own picture, inverted.
  EXPECT_TRUE(Glyph->PictureIsStored());
  // Each colour byte is subtracted from 0xFF while alpha stays: 0x30, 0x40, 0x50 become 0xCF,
  // 0xBF, 0xAF.
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmapsGet(4, 2), 0, 0), 0xFFCFBFAFu);
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmap(), 0, 0), 0xFFCFBFAFu);
  Glyph->SetImageContainer(Container.get());
  Glyph->SetPictureName("checked");
  EXPECT_FALSE(Glyph->PictureIsStored());
  // While the name matches, Picture() is the item's own object, so changing it through the glyph
  // would change the container's item for all its users.
  EXPECT_EQ(Glyph->Picture(), item->Picture());
  // The item's own bitmaps, shared.
  EXPECT_EQ(Glyph->PictureBitmapsGet(8, 4), Container->PictureBitmapGet("Checked", 8, 4));
  // Red comes back as red although Inverted is still set; inversion applies only to the own
  // picture.
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmap(), 0, 0), 0xFFFF0000u);
  // Without a matching name the own picture shows again.
  Glyph->SetPictureName("Unchecked");
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmap(), 0, 0), 0xFFCFBFAFu);
}

TEST_F(ImagePictureTest, EveryChangeStepDropsTheOwnSizesAndFiresOnce) {
  auto gray = ImagePlain(0x304050);
  auto red = ImagePlain(0xFF0000);
  ItemAdd("Checked", red.get());
  Glyph->Picture()->SetGraphic(gray.get());
  EXPECT_EQ(Listener.Changes, 1);
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmapsGet(4, 2), 0, 0), 0xFF304050u);
  Glyph->SetInverted(true);
  EXPECT_EQ(Listener.Changes, 2);
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmapsGet(4, 2), 0, 0), 0xFFCFBFAFu);
  // Setting the same inversion or the same empty name again is no change and must not fire.
  Glyph->SetInverted(true);
  Glyph->SetPictureName("");
  EXPECT_EQ(Listener.Changes, 2);
  Glyph->SetImageContainer(Container.get());
  // Unlike the inversion and the name, the container fires even when it is the same one, so these
  // two calls take the count from 2 to 4.
  Glyph->SetImageContainer(Container.get());
  EXPECT_EQ(Listener.Changes, 4);
  Glyph->SetPictureName("Checked");
  EXPECT_EQ(Listener.Changes, 5);
  // A change in the container reaches the glyph.
  Container->ImageCollection()->ItemGet(0)->Picture()->SetGraphic(gray.get());
  EXPECT_EQ(Listener.Changes, 6);
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmap(), 0, 0), 0xFF304050u);
  // The container goes.
  Container.reset();
  EXPECT_EQ(Listener.Changes, 7);
  EXPECT_EQ(Glyph->ImageContainer(), nullptr);
  // Without the container the name matches nothing, so the own picture returns, inverted as
  // before.
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmap(), 0, 0), 0xFFCFBFAFu);
}

TEST_F(ImagePictureTest, SettingThePictureOfAFreshGlyphKeepsIt) {
  auto gray = ImagePlain(0x304050);
  TPicture picture;
  picture.SetGraphic(gray.get());
  Glyph->SetPicture(&picture);
  EXPECT_EQ(Listener.Changes, 1);
  ASSERT_NE(Glyph->Picture()->Graphic(), nullptr);
  // Pixel (1, 1) is in the bottom row, right beside the transparent corner at (0, 1), and must be
  // opaque.
  EXPECT_EQ(PixelGet(*Glyph->PictureBitmap(), 1, 1), 0xFF304050u);
  // Without a graphic the natural size is 0 x 0.
  TkyxImagePicture empty;
  EXPECT_EQ(empty.PictureBitmap()->Width(), 0);
  EXPECT_EQ(empty.PictureBitmap()->Height(), 0);
}

TEST_F(ImagePictureTest, AssignmentTakesContainerImageNameAndInversion) {
  auto red = ImagePlain(0xFF0000);
  auto gray = ImagePlain(0x304050);
  ItemAdd("Checked", red.get());
  Glyph->Picture()->SetGraphic(gray.get());
  Glyph->SetImageContainer(Container.get());
  Glyph->SetInverted(true);
  TkyxImagePicture copy;
  copy.Assign(Glyph.get());
  EXPECT_EQ(copy.ImageContainer(), Container.get());
  EXPECT_TRUE(copy.Inverted());
  EXPECT_EQ(copy.PictureName(), "");
  // The copy takes the picture as it was before inversion and inverts it once. Had it taken the
  // inverted pixels, a second inversion would give 0x304050 again.
  EXPECT_EQ(PixelGet(*copy.PictureBitmap(), 0, 0), 0xFFCFBFAFu);
  // With a name, the image goes into what the destination shows then (its
  // own picture), and the name then brings in the container's item; the
  // own picture holds the item's image, inverted.
  Glyph->SetPictureName("Checked");
  TkyxImagePicture named;
  named.Assign(Glyph.get());
  EXPECT_EQ(named.PictureName(), "Checked");
  EXPECT_EQ(named.Picture(), Container->ImageCollection()->ItemGet(0)->Picture());
  named.SetPictureName("");
  // Clearing the name uncovers the own picture: the red 0xFF0000 taken from the item, shown
  // inverted as 0x00FFFF.
  EXPECT_EQ(PixelGet(*named.PictureBitmap(), 0, 0), 0xFF00FFFFu);
}

}  // namespace
}  // namespace kyx
