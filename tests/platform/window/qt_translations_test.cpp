// Qt's own texts (a line edit's menu) in the user's language once the
// display is open: run under the locale of each language and under C.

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
    if (lang == "C") {
        EXPECT_EQ(undo, QStringLiteral("&Undo"));
    } else {
        EXPECT_NE(undo, QStringLiteral("&Undo")) << lang;
    }
    if (lang.starts_with("de")) {
        EXPECT_EQ(undo, QStringLiteral("&Rückgängig"));
    }
    WinTerminate(NULLHANDLE);
}

}  // namespace
