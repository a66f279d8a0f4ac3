// Qt's own texts in Korean once the translations are installed.
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

TEST(QtTranslationsTest, TheToolkitsStandardButtonsAndColourDialogReadInKorean) {
    ASSERT_TRUE(installQtKoreanTranslations(*QCoreApplication::instance()));
    // What a message box's buttons and the colour dialog show.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("확인"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("취소"));
    EXPECT_NE(QCoreApplication::translate("QColorDialog", "&Basic colors"), QStringLiteral("&Basic colors"));
}

} // namespace
} // namespace pelmo::test
