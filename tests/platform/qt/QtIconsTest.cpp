/*
 * Checks that the icon service finds an icon of the current theme by name at the asked size, and
 * answers a null reference for names or sizes it does not take. The fixture writes a small theme
 * into a temporary folder and points Qt's process-wide theme settings at it, so the results do not
 * depend on the themes installed on the machine. Both tests make their service after SetUp has
 * switched the theme.
 */
#include "platform/qt/QtIcons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <string>

#include "tests/platform/qt/QtTestApplication.h"

namespace kyx {
namespace {

// A theme of one icon, "audio-speakers" in red at 16 and 32 pixels, made
// the current theme for the test; the previous theme settings come back.
class QtIconsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FSavedPaths = QIcon::themeSearchPaths();
    FSavedTheme = QIcon::themeName();
    const QString theme = FDir.path() + "/kyxtest";
    for (const char* size : {"16", "32"}) {
      const QString folder = theme + "/" + size + "x" + size + "/devices";
      ASSERT_TRUE(QDir().mkpath(folder));
      QImage image(QString(size).toInt(), QString(size).toInt(), QImage::Format_ARGB32);
      image.fill(Qt::red);
      ASSERT_TRUE(image.save(folder + "/audio-speakers.png"));
    }
    QFile index(theme + "/index.theme");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // The directory names are relative to the theme folder and must match the folders made above;
    // a new size needs an entry here as well as in the loop.
    index.write("[Icon Theme]\nName=kyxtest\nDirectories=16x16/devices,32x32/devices\n\n"
                "[16x16/devices]\nSize=16\nType=Fixed\n\n[32x32/devices]\nSize=32\nType=Fixed\n");
    index.close();
    QIcon::setThemeSearchPaths({FDir.path()});
    QIcon::setThemeName("kyxtest");
  }
  void TearDown() override {
    QIcon::setThemeSearchPaths(FSavedPaths);
    QIcon::setThemeName(FSavedTheme);
  }

  QTemporaryDir FDir;
  QStringList FSavedPaths;
  QString FSavedTheme;
};

TEST_F(QtIconsTest, ThemeIconsLoadAtTheAskedSize) {
  auto service = MakeRef<TQtIconService>();
  // The theme has no 24 pixel folder: the icon must still report 24, while its pixmap may be
  // smaller, which is why the width is only bounded from above.
  for (int32_t size : {16, 32, 24}) {
    SCOPED_TRACE(size);
    IRef<IIcon> icon = service->IconLoad("audio-speakers", size);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->NameGet(), "audio-speakers");
    EXPECT_EQ(icon->SizeGet(), size);
    auto* qt = dynamic_cast<TQtIcon*>(icon.get());
    ASSERT_NE(qt, nullptr);
    const QPixmap pixmap = qt->Pixmap();
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_LE(pixmap.width(), size);
    EXPECT_EQ(pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2), QColor(Qt::red));
  }
  // A name the theme does not have.
  EXPECT_FALSE(service->IconLoad("audio-kyx-none", 16));
}

TEST_F(QtIconsTest, OnlyThemeNamesAreLookedUp) {
  auto service = MakeRef<TQtIconService>();
  const std::string file = (FDir.path() + "/kyxtest/16x16/devices/audio-speakers.png").toStdString();
  ASSERT_TRUE(QFile::exists(QString::fromStdString(file)));
  // The file is known to exist, so a null answer for its path comes from the rule on names and not
  // from a missing file.
  for (const std::string& name : {file, std::string("../kyxtest/16x16/devices/audio-speakers"),
                                  std::string("audio speakers"), std::string(""), std::string("audio-speakers\n")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(service->IconLoad(name, 16));
  }
  EXPECT_FALSE(service->IconLoad("audio-speakers", 0));
}

}  // namespace
}  // namespace kyx
