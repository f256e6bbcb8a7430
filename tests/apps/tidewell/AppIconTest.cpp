// The wizard's windows carry its icon, and the desktop can tie them to the
// desktop entry.
#include "apps/tidewell/AppIcon.h"
#include "apps/tidewell/Application.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

TEST(AppIcon, TheApplicationGivesEveryWindowTheIconAndNamesItsDesktopEntry)
{
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 256})
        EXPECT_EQ(icon.pixmap(size).width(), size) << size;
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("kavo-tidewell"));
}
