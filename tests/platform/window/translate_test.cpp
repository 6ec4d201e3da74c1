// The catalogues as the panels take them: texts by locale and context, the
// names that stay, plural forms, the decimal separator and the C numbers
// everything parsed or stored keeps; the console that shows English.

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "platform/window/curses/terminal_type.h"
#include "platform/window/pm.h"
#include "platform/window/translate.h"
#include "resources/ids.h"

namespace {

// Takes `lang` as the user's locale, the environment cleared of the others.
void UseLanguage(const char* lang, bool english = false)
{
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"}) unsetenv(variable);
    setenv("LANG", lang, 1);
    UseUserLocale(english);
}

class Translations : public ::testing::Test {
protected:
    void TearDown() override { UseLanguage("C"); }
};

struct TextCase {
    const char* lang;
    const char* text;  // as the sources hold it, with any context
    const char* shown;
};

constexpr TextCase TextCases[] = {
    {"C", "Both", "Both"},
    {"C", NC_("level text", ", muted"), ", muted"},
    {"C.UTF-8", NC_("check box state", "on"), "on"},
    {"en_US.UTF-8", "Settings", "Settings"},  // no catalogue: English as it is
    {"de_DE.UTF-8", "Both", "Link"},
    {"de_DE.UTF-8", NC_("level text", ", muted"), ", stumm"},
    {"de_DE.UTF-8", "Restore mixer state on startup", "Mixerzustand beim Start laden"},
    {"fr_FR.UTF-8", NC_("check box state", "on"), "activé"},
    {"fr_FR.UTF-8", "Loop", "Boucle"},
    // The chip's input names and the window title stay as they are.
    {"de_DE.UTF-8", "Line", "Line"},
    {"fr_FR.UTF-8", "Mono", "Mono"},
    {"fr_FR.UTF-8", "Tarvik v.1.00", "Tarvik v.1.00"},
};

TEST_F(Translations, GiveEachLocalesText)
{
    for (const TextCase& c : TextCases) {
        UseLanguage(c.lang);
        EXPECT_STREQ(Translate(c.text), c.shown) << c.lang << ": " << c.text;
    }
}

// "on" as a box's state and "on" in an accessible name differ in French.
TEST_F(Translations, KeepContextsApart)
{
    UseLanguage("fr_FR.UTF-8");
    EXPECT_STREQ(Translate(NC_("check box state", "on")), "activé");
    EXPECT_STREQ(TranslateIn("accessible name", "on"), "son actif");
    EXPECT_STREQ(TranslateIn("accessible name", "left level"), "volume gauche");
    EXPECT_STREQ(TranslateIn("no such context", "on"), "on");
    UseLanguage("C");
    EXPECT_STREQ(TranslateIn("accessible name", "left level"), "left level");
}

// The tool's way: the lookups in the user's language, everything else the
// process prints (a system error's text, a number) in the C locale's.
TEST_F(Translations, LanguageAloneLeavesTheProcessInC)
{
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"}) unsetenv(variable);
    setenv("LANG", "de_DE.UTF-8", 1);
    std::setlocale(LC_ALL, "C");
    UseUserLanguageAlone();
    EXPECT_STREQ(Translate("Both"), "Link");
    EXPECT_STREQ(TranslatePlural("%d of %d", "%d of %d", 2), "%d von %d");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_STREQ(std::strerror(ENOENT), "No such file or directory");
    char number[8];
    std::snprintf(number, sizeof number, "%.1f", 1.5);
    EXPECT_STREQ(number, "1.5");
    // The panels' way takes the process's locale again.
    UseLanguage("C");
    EXPECT_STREQ(Translate("Both"), "Both");
}

// tarvik-codec's report on stdout: while one is engaged, every thread's
// lookups give English; a disengaged one changes nothing.
TEST_F(Translations, EnglishTextsHoldEveryThreadWhileEngaged)
{
    UseLanguage("de_DE.UTF-8");
    const auto english = [] {
        return std::string(Translate("Both")) + "|" + TranslateIn("accessible name", "left level") + "|" +
               TranslatePlural("%d of %d", "%d of %d", 2);
    };
    const auto elsewhere = [&] {
        std::string seen;
        std::thread([&] { seen = english(); }).join();
        return seen;
    };
    const std::string german = english();
    EXPECT_NE(german.find("Link"), std::string::npos) << german;
    {
        const EnglishTexts outer;
        EXPECT_EQ(english(), "Both|left level|%d of %d");
        EXPECT_EQ(elsewhere(), "Both|left level|%d of %d");
        {
            const EnglishTexts inner;
        }
        EXPECT_EQ(english(), "Both|left level|%d of %d") << "held until the last is gone";
    }
    EXPECT_EQ(english(), german);
    const EnglishTexts disengaged(false);
    EXPECT_EQ(elsewhere(), german);
}

TEST_F(Translations, CountInTheLanguagesPlural)
{
    UseLanguage("de_DE.UTF-8");
    EXPECT_STREQ(TranslatePlural("%d of %d", "%d of %d", 31), "%d von %d");
    UseLanguage("fr_FR.UTF-8");
    EXPECT_STREQ(TranslatePlural("%d of %d", "%d of %d", 1), "%d sur %d");
    UseLanguage("C");
    EXPECT_STREQ(TranslatePlural("one", "many", 1), "one");
    EXPECT_STREQ(TranslatePlural("one", "many", 2), "many");
}

TEST_F(Translations, TablesAreTranslatedWhereTheyAreLoaded)
{
    char text[64];
    UseLanguage("de_DE.UTF-8");
    WinLoadString(NULLHANDLE, NULLHANDLE, IDS_MIC, sizeof text, text);
    EXPECT_STREQ(text, "Mikro");
    WinLoadMessage(NULLHANDLE, NULLHANDLE, IDM_NO_PORT_ACCESS, sizeof text, text);
    EXPECT_STREQ(text, "Kein Zugriff auf die E/A-Ports des Codecs.");
    WinLoadString(NULLHANDLE, NULLHANDLE, IDS_TITLE, sizeof text, text);
    EXPECT_STREQ(text, "Tarvik v.1.00");
}

// A button's text shortened to fit has the whole as its tooltip.
TEST_F(Translations, ShortenedButtonsKeepTheirWholeText)
{
    UseLanguage("fr_FR.UTF-8");
    EXPECT_STREQ(WholeText("Exit", Translate("Exit")), "Quitter");
    EXPECT_STREQ(WholeText("About", Translate("About")), "À propos");
    EXPECT_EQ(WholeText("Settings", Translate("Settings")), nullptr);
    UseLanguage("de_DE.UTF-8");
    EXPECT_STREQ(WholeText("Cancel", Translate("Cancel")), "Abbrechen");
    EXPECT_STREQ(WholeText("Exit", Translate("Exit")), "Beenden");
    UseLanguage("C");
    EXPECT_EQ(WholeText("Cancel", Translate("Cancel")), nullptr);
}

TEST_F(Translations, EnglishWhenAsked)
{
    UseLanguage("de_DE.UTF-8", true);
    EXPECT_STREQ(Translate("Both"), "Both");
    EXPECT_STREQ(Translate(NC_("level text", ", muted")), ", muted");
    EXPECT_STREQ(TranslateIn("accessible name", "left level"), "left level");
}

// The shown numbers take the locale's separator; the process's stay C.
TEST_F(Translations, OnlyShownNumbersTakeTheDecimalComma)
{
    UseLanguage("de_DE.UTF-8");
    EXPECT_STREQ(LocaleDecimalPoint(), ",");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    UseLanguage("C");
    EXPECT_STREQ(LocaleDecimalPoint(), ".");
}

struct ConsoleCase {
    const char* term;
    const char* language;  // LANGUAGE, or null
    const char* lang;
    bool english;
};

constexpr ConsoleCase ConsoleCases[] = {
    {"linux", nullptr, "ja_JP.UTF-8", true},           {"linux", nullptr, "zh_CN.UTF-8", true},
    {"linux", "zh_CN", "de_DE.UTF-8", true},           {"linux", nullptr, "de_DE.UTF-8", false},
    {"xterm-256color", nullptr, "ja_JP.UTF-8", false}, {"linux", "", "fr_FR.UTF-8", false},
};

TEST(ConsoleGlyphs, JapaneseAndChineseStayEnglishOnTheLinuxConsole)
{
    for (const ConsoleCase& c : ConsoleCases) {
        setenv("TERM", c.term, 1);
        if (c.language)
            setenv("LANGUAGE", c.language, 1);
        else
            unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(ConsoleLacksGlyphs(), c.english) << c.term << " " << (c.language ? c.language : "-") << " " << c.lang;
    }
    unsetenv("LANGUAGE");
}

// The programs' --help and stderr: the console only where the stream is a
// terminal; a pipe or a file takes the language whatever TERM says.
TEST(ConsoleGlyphs, OnlyATerminalIsTheConsole)
{
    setenv("TERM", "linux", 1);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "ja_JP.UTF-8", 1);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(side, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_TRUE(ConsoleLacksGlyphsOn(side));
    EXPECT_FALSE(ConsoleLacksGlyphsOn(pipeEnds[1]));
    setenv("TERM", "xterm-256color", 1);
    EXPECT_FALSE(ConsoleLacksGlyphsOn(side));
    for (const int fd : {side, terminal, pipeEnds[0], pipeEnds[1]}) close(fd);
}

}  // namespace
