// Qt's own texts (a line edit's menu) in the user's language once the
// display is open: run under LANG=de_DE.UTF-8 and under C.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <string>

#include "platform/window/pm.h"

namespace {

TEST(QtTranslations, FollowTheUsersLocale)
{
    ASSERT_NE(WinInitialize(0), NULLHANDLE);
    const std::string lang = std::getenv("LANG") ? std::getenv("LANG") : "C";
    const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
    EXPECT_EQ(undo, lang.starts_with("de") ? QStringLiteral("&Rückgängig") : QStringLiteral("&Undo")) << lang;
    WinTerminate(NULLHANDLE);
}

}  // namespace
