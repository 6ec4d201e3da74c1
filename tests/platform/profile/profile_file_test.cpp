/*
 * Checks how profile values are stored, found and saved, using the Prf calls on real files in a
 * scratch folder. A typical test lays down a file, queues changes with Write, saves them with
 * PrfFlushProfile, then compares the file's bytes and reads the values back. The profile state
 * lives in the process between calls, so a test that swaps the file or its location first calls
 * PrfDiscardProfileState. The later tests make saving fail and expect one line on standard error,
 * an untouched disk and the change still in memory. Those that give files to other users run only
 * as root.
 */
#include <grp.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <map>

#include "tests/support/profile_fixture.h"

namespace {

struct AwkwardValue {
    const char* name;
    std::string value;
    std::string line;  // how it stands in the file
};

// A value is quoted only if it begins or ends with white space, begins with a quote, or holds
// control characters. Inside quotes, backslashes and quotes are escaped; outside them both stand
// for themselves. So C:\n\x41 is stored as it is, while a value starting with a quote, "a\b,
// becomes "\"a\\b".
TEST_F(ProfileTest, EveryValueReadsBackExactlyAndPlainValuesStayPlain)
{
    // clang-format off
    const AwkwardValue cases[] = {
        {"Plain", "Line In", "Plain=Line In"},
        {"Empty", "", "Empty="},
        {"Equals", "a=b==c", "Equals=a=b==c"},
        {"Semicolon", ";not a comment", "Semicolon=;not a comment"},
        {"Hash", "#not a comment", "Hash=#not a comment"},
        {"Commas", "a, b, c", "Commas=a, b, c"},
        {"Brackets", "[Tarvik]", "Brackets=[Tarvik]"},
        {"InnerQuote", "say \"hi\"", "InnerQuote=say \"hi\""},
        {"Backslash", "C:\\n\\x41", "Backslash=C:\\n\\x41"},
        {"Utf8", "Grüße 日本語 🎵", "Utf8=Grüße 日本語 🎵"},
        {"Leading", "  left", "Leading=\"  left\""},
        {"Trailing", "right\t", "Trailing=\"right\\t\""},
        {"Blank", " ", "Blank=\" \""},
        {"LeadingQuote", "\"quoted\"", "LeadingQuote=\"\\\"quoted\\\"\""},
        {"LoneQuote", "\"", "LoneQuote=\"\\\"\""},
        {"QuoteAndBackslash", "\"a\\b", "QuoteAndBackslash=\"\\\"a\\\\b\""},
        {"Controls", "a\x01" "b\x7f" "c", "Controls=\"a\\x01b\\x7fc\""},
        {"LineBreaks", "one\ntwo\r\n", "LineBreaks=\"one\\ntwo\\r\\n\""},
    };
    // clang-format on
    for (const AwkwardValue& c : cases) {
        ASSERT_TRUE(Write(c.name, c.value)) << c.name;
        // Nothing has been saved at this point, so the answer has to come from the pending change.
        EXPECT_EQ(Query(c.name), c.value) << c.name << ", before the flush";
    }
    ASSERT_TRUE(PrfFlushProfile());

    const std::string file = ReadFile(File());
    for (const AwkwardValue& c : cases) {
        // The line ends on both sides force a match of the whole line; without them "Empty=" could
        // be found inside a longer one.
        EXPECT_NE(file.find("\n" + c.line + "\n"), std::string::npos) << c.name << " in\n" << file;
        EXPECT_EQ(QueryFromDisk(c.name), c.value) << c.name;
    }
}

// A file written by hand: comments, blank lines, another section with the same
// keys, spaces around '=', a quoted value, lines that mean nothing.
const std::string kHandWritten =
    "; Tarvik settings, edited by hand\n"
    "# keep this comment\n"
    "\n"
    "[Other]\n"
    "BasePort=999\n"
    "\n"
    "[ Tarvik ]   ; the panel\n"
    "BasePort = 534\n"
    "  LineName =   My Line  \n"
    "AUX1Name = \"  spaced  \"\n"
    "MonoName=\"unclosed\n"
    "Unknown=keep me\n"
    "this line has no equals sign\n"
    "[not a header\n"
    "LockRate\t=\t250\n"
    "\n"
    "; the end\n";

struct HandRead {
    const char* app;
    const char* key;
    // nullopt means that the key must read as absent.
    std::optional<std::string> value;
};

// Three cases are easy to miss. A header may have spaces inside its brackets and a comment behind
// it. A quote that is never closed is part of the value. A line that only starts like a header
// does not end the section, so LockRate after it still belongs to Tarvik.
TEST_F(ProfileTest, HandWrittenFileIsUnderstood)
{
    WriteFile(File(), kHandWritten);
    const HandRead cases[] = {
        {"Tarvik", "BasePort", "534"},
        {"Tarvik", "LineName", "My Line"},
        {"Tarvik", "AUX1Name", "  spaced  "},
        {"Tarvik", "MonoName", "\"unclosed"},
        {"Tarvik", "Unknown", "keep me"},
        {"Tarvik", "LockRate", "250"},
        {"Other", "BasePort", "999"},
        {"Tarvik", "basePort", std::nullopt},  // keys are case-sensitive
        {"Tarvik", "this line has no equals sign", std::nullopt},
        {"tarvik", "BasePort", std::nullopt},
    };
    for (const HandRead& c : cases) EXPECT_EQ(Query(c.key, c.app), c.value) << c.app << "/" << c.key;
}

TEST_F(ProfileTest, WriteKeepsEveryLineItDoesNotChange)
{
    WriteFile(File(), kHandWritten);
    // Only the number may change: the spaces around '=' stay, and so does the BasePort in the
    // other section.
    ASSERT_TRUE(Write("BasePort", "220"));
    // The leading spaces force quotes, which go after the gap that already follows the '='.
    ASSERT_TRUE(Write("LineName", "  Deck"));
    // New keys go after the section's last entry, in the order written, and before the blank line
    // and the closing comment.
    ASSERT_TRUE(Write("DACLock", "1"));
    ASSERT_TRUE(Write("DACBoth", "0"));
    ASSERT_TRUE(PrfFlushProfile());
    EXPECT_EQ(ReadFile(File()),
              "; Tarvik settings, edited by hand\n"
              "# keep this comment\n"
              "\n"
              "[Other]\n"
              "BasePort=999\n"
              "\n"
              "[ Tarvik ]   ; the panel\n"
              "BasePort = 220\n"
              "  LineName =   \"  Deck\"\n"
              "AUX1Name = \"  spaced  \"\n"
              "MonoName=\"unclosed\n"
              "Unknown=keep me\n"
              "this line has no equals sign\n"
              "[not a header\n"
              "LockRate\t=\t250\n"
              "DACLock=1\n"
              "DACBoth=0\n"
              "\n"
              "; the end\n");
}

struct FileEdit {
    const char* name;
    // An empty text stands for no file at all.
    std::string before;
    std::string after;  // once Key=new is written
};

// An existing key is changed at its first entry, even if that is in a later block of the section.
// A new key goes to the end of the first [Tarvik] block. Without such a block, one is added at the
// end of the file, set off by a blank line. Added lines take the file's own line ends, so a CR LF
// file stays one.
TEST_F(ProfileTest, WritePlacesTheKeyWhereItBelongs)
{
    const FileEdit cases[] = {
        {"no file", "", "[Tarvik]\nKey=new\n"},
        {"other section only", "[Other]\nA=1", "[Other]\nA=1\n\n[Tarvik]\nKey=new\n"},
        {"after a blank line", "[Other]\nA=1\n\n", "[Other]\nA=1\n\n[Tarvik]\nKey=new\n"},
        {"empty section", "[Tarvik]\n[Other]\n", "[Tarvik]\nKey=new\n[Other]\n"},
        {"first of two blocks", "[Tarvik]\nA=1\n[Other]\n[Tarvik]\nB=2\n",
         "[Tarvik]\nA=1\nKey=new\n[Other]\n[Tarvik]\nB=2\n"},
        {"first of two entries", "[Tarvik]\nKey=1\nKey=2\n", "[Tarvik]\nKey=new\nKey=2\n"},
        {"in the second block", "[Tarvik]\n[Other]\n[Tarvik]\nKey=old\n", "[Tarvik]\n[Other]\n[Tarvik]\nKey=new\n"},
        {"keys before any section", "Key=loose\n", "Key=loose\n\n[Tarvik]\nKey=new\n"},
        {"no final line end", "[Tarvik]\nKey=old", "[Tarvik]\nKey=new\n"},
        {"CR LF lines", "[Tarvik]\r\nKey=old\r\n", "[Tarvik]\r\nKey=new\r\n"},
        {"CR LF, new key", "[Tarvik]\r\nA=1\r\n", "[Tarvik]\r\nA=1\r\nKey=new\r\n"},
        {"CR LF, new section", "[Other]\r\n", "[Other]\r\n\r\n[Tarvik]\r\nKey=new\r\n"},
        {"byte order mark", "\xEF\xBB\xBFKey=loose\n[Tarvik]\n", "\xEF\xBB\xBFKey=loose\n[Tarvik]\nKey=new\n"},
    };
    for (const FileEdit& c : cases) {
        // Comes before the file is swapped, so that nothing remembered from the previous case can
        // reach this one.
        PrfDiscardProfileState();
        fs::remove(File());
        if (!c.before.empty()) WriteFile(File(), c.before);
        ASSERT_TRUE(Write("Key", "new")) << c.name;
        ASSERT_TRUE(PrfFlushProfile()) << c.name;
        EXPECT_EQ(ReadFile(File()), c.after) << c.name;
        EXPECT_EQ(QueryFromDisk("Key"), "new") << c.name;
    }
}

struct Cut {
    std::string value;
    // The limit in characters, with the terminating zero included; the bytes needed for it come
    // from TextBytes.
    ULONG cchMax;
    std::string copied;
    ULONG length;  // characters copied, with the terminating zero
};

// Room for 32 characters means 31 and the zero, whatever their size in bytes: 31 letters take 31
// bytes, 31 umlauts 62 and 31 four-byte symbols 124, and each query returns 32. With 30 letters in
// front, just one of the two Japanese characters still fits. A limit of 1 leaves room for the zero
// alone.
TEST_F(ProfileTest, QueryCutsAtCharactersNeverInsideASequence)
{
    const std::string forty(40, 'n');
    std::string umlauts, emoji;
    for (int i = 0; i < 40; ++i) umlauts += "ä", emoji += "🎵";
    // clang-format off
    const Cut cases[] = {
        {forty, 32, forty.substr(0, 31), 32},
        {std::string(31, 'n'), 32, std::string(31, 'n'), 32},
        {umlauts, 32, umlauts.substr(0, 62), 32},
        {emoji, 32, emoji.substr(0, 124), 32},
        {std::string(30, 'n') + "日本", 32, std::string(30, 'n') + "日", 32},
        {"abc", 1, "", 1},
        {"", 32, "", 1},
        // Bytes that form no sequence count one each.
        {"\x80\x80\xC3", 3, "\x80\x80", 3},
        {"\xC3(abc", 3, "\xC3(", 3},
        {"\xF8\xF8\xF8", 3, "\xF8\xF8", 3},
        {"\xE6\x97", 2, "\xE6", 2},
        {"\xE0\x80\x80" "a", 2, "\xE0", 2},  // an overlong form is no character
        {"\xED\xA0\x80", 3, "\xED\xA0", 3},  // nor is a surrogate
    };
    // clang-format on
    for (const Cut& c : cases) {
        ASSERT_TRUE(Write("Name", c.value));
        // The extra byte keeps the check behind the terminating zero inside the array, even for
        // the longest result.
        char buffer[TextBytes(32) + 1];
        // A known filler makes a byte written too far visible.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "Tarvik", "Name", nullptr, buffer, c.cchMax), c.length);
        EXPECT_EQ(std::string(buffer), c.copied);
        // Ties the two units together: text cut by characters must also fit in the bytes a caller
        // reserves with TextBytes.
        EXPECT_LE(c.copied.size() + 1, TextBytes(c.cchMax));
        EXPECT_EQ(buffer[c.copied.size() + 1], '#') << "written past the terminating zero";
    }
}

// The result counts characters and not bytes: the umlaut word has 5 characters in 7 bytes and
// returns 6. The default stands in for a missing key but not for a stored empty value, which
// returns 1. With neither value nor default the result is 0 and the buffer is left alone.
TEST_F(ProfileTest, QueryReturnsCharactersWithTheZeroOrZeroWhenAbsent)
{
    ASSERT_TRUE(Write("Ascii", "Line"));
    ASSERT_TRUE(Write("Wide", "Grüße"));
    ASSERT_TRUE(Write("Long", std::string(40, 'x')));
    ASSERT_TRUE(Write("Empty", ""));
    char buffer[TextBytes(32)];
    // clang-format off
    const struct {
        const char* key;
        const char* defaultText;
        ULONG length;
        std::string text;
    } cases[] = {
        {"Ascii", nullptr, 5, "Line"},
        {"Wide", nullptr, 6, "Grüße"},
        {"Long", nullptr, 32, std::string(31, 'x')},
        {"Empty", nullptr, 1, ""},
        {"Absent", "Mono", 5, "Mono"},
        {"Absent", nullptr, 0, "untouched"},
        {"Empty", "Mono", 1, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Set again for each case, so that a query that writes nothing can be told from one that
        // copies text.
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "Tarvik", c.key, c.defaultText, buffer, 32), c.length)
            << c.key;
        EXPECT_EQ(buffer, c.text) << c.key;
    }
    // A handle other than HINI_USERPROFILE finds nothing, although the key exists.
    EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE + 1, "Tarvik", "Ascii", nullptr, buffer, 32), 0u);
}

// These names would not read back as written: "a=b" would split at its first '=', outer blanks
// would be trimmed, a leading ';' or '#' would turn the line into a comment, a line end would
// break it in two, and a ']' would close the header early. Null pointers are refused as well.
TEST_F(ProfileTest, NamesTheFileCannotCarryAreRefused)
{
    // clang-format off
    const struct {
        const char* app;
        const char* key;
        const char* value;
    } cases[] = {
        {"Tarvik", "", "v"},        {"Tarvik", "a=b", "v"},    {"Tarvik", " Key", "v"},
        {"Tarvik", "Key\t", "v"},   {"Tarvik", "[Key", "v"},   {"Tarvik", ";Key", "v"},
        {"Tarvik", "#Key", "v"},    {"Tarvik", "Ke\ny", "v"},  {"", "Key", "v"},
        {"Tar]vik", "Key", "v"},    {" Tarvik", "Key", "v"},   {"Tarvik", "Key", nullptr},
        {nullptr, "Key", "v"},      {"Tarvik", nullptr, "v"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(PrfWriteProfileString(HINI_USERPROFILE, c.app, c.key, c.value), FALSE)
            << (c.app ? c.app : "null") << "/" << (c.key ? c.key : "null");
    // A refused write leaves nothing pending, so the flush succeeds and does not even create the
    // file.
    EXPECT_TRUE(PrfFlushProfile());
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ProfileTest, WritesWaitForTheFlushAndGoInOneReplace)
{
    WriteFile(File(), "[Tarvik]\nDACLock=0\n");
    const std::string before = ReadFile(File());
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(Write(("Key" + std::to_string(i)).c_str(), std::to_string(i)));
    ASSERT_TRUE(Write("DACLock", "1"));
    // Twenty-five accepted writes have not yet changed a byte on disk.
    EXPECT_EQ(ReadFile(File()), before);

    ASSERT_TRUE(PrfFlushProfile());
    struct stat flushed;
    ASSERT_EQ(stat(File().c_str(), &flushed), 0);
    EXPECT_EQ(QueryFromDisk("DACLock"), "1");
    for (int i = 0; i < 24; ++i) EXPECT_EQ(Query(("Key" + std::to_string(i)).c_str()), std::to_string(i));

    // Nothing new, or only values already stored: the file is not replaced again.
    ASSERT_TRUE(PrfFlushProfile());
    ASSERT_TRUE(Write("DACLock", "1"));
    ASSERT_TRUE(PrfFlushProfile());
    struct stat again;
    ASSERT_EQ(stat(File().c_str(), &again), 0);
    // A save puts a new file in the old one's place, which would show as a different inode number.
    EXPECT_EQ(again.st_ino, flushed.st_ino);
    EXPECT_TRUE(Temporaries().empty());
}

// A temporary file that no writer holds was left by a killed one: the next
// write removes it. One that a writer holds (locked) is that writer's.
TEST_F(ProfileTest, TheNextWriteRemovesTemporariesThatNoWriterHolds)
{
    WriteFile(File(), "[Tarvik]\nBasePort=534\n");
    const struct {
        const char* name;
        std::string suffix;
        bool held;
    } cases[] = {
        {"a killed writer's", ".new.Ab3dE9", false},
        {"an older build's one name", ".new", false},
        {"a live writer's", ".new.Zz0912", true},
        {"another file's, kept", ".newer", false},
    };
    // Descriptors that keep the locks in place until the checks are done.
    std::vector<int> locks;
    for (const auto& c : cases) {
        WriteFile(File().string() + c.suffix, "partial");
        if (!c.held) continue;
        // An flock lock belongs to the open file and not to the process, so this descriptor can
        // play the part of another live writer.
        const int fd = open((File().string() + c.suffix).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        locks.push_back(fd);
    }
    ASSERT_TRUE(Write("Key", "1"));
    ASSERT_TRUE(PrfFlushProfile());
    for (const auto& c : cases) {
        // ".newer" begins with ".new" but is neither that name nor ".new." with an ending, so it
        // must survive although nobody holds it.
        const bool kept = c.held || c.suffix == ".newer";
        EXPECT_EQ(fs::exists(File().string() + c.suffix), kept) << c.name;
    }
    EXPECT_EQ(QueryFromDisk("Key"), "1");
    for (const int fd : locks) close(fd);
}

TEST_F(ProfileTest, EditsMadeWhileRunningSurviveTheNextFlush)
{
    WriteFile(File(), "[Tarvik]\nBasePort=534\n");
    // Makes the process read the file before it is changed behind its back.
    ASSERT_EQ(Query("BasePort"), "534");
    WriteFile(File(), "; added by hand\n[Tarvik]\nBasePort=534\nLockRate=100\n");
    ASSERT_TRUE(Write("DACLock", "1"));
    ASSERT_TRUE(PrfFlushProfile());
    // The flush has to apply its change to the file as it stands now. Saving the copy read earlier
    // would lose both the comment and LockRate.
    EXPECT_EQ(ReadFile(File()), "; added by hand\n[Tarvik]\nBasePort=534\nLockRate=100\nDACLock=1\n");
}

TEST_F(ProfileTest, NewFolderAndFileArePrivateAndAnExistingModeIsKept)
{
    // Two levels are missing here, besides the tarvik folder itself, and the flush has to make
    // them all.
    setenv("XDG_CONFIG_HOME", (root / "not" / "yet").c_str(), 1);
    PrfDiscardProfileState();
    ASSERT_TRUE(Write("Key", "1"));
    ASSERT_TRUE(PrfFlushProfile());
    const fs::path file = root / "not" / "yet" / "tarvik" / "tarvik.ini";
    EXPECT_EQ(fs::status(root / "not").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Mode 0640 differs from the 0600 of a new file, so a replacement that did not carry the old
    // mode over would be noticed.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(Write("Key", "2"));
    ASSERT_TRUE(PrfFlushProfile());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileTest, ALinkedProfileIsWrittenThrough)
{
    const fs::path kept = root / "dotfiles" / "tarvik.ini";
    WriteFile(kept, "[Tarvik]\nKey=old\n");
    fs::create_directories(Folder());
    fs::create_symlink(kept, File());
    ASSERT_TRUE(Write("Key", "new"));
    ASSERT_TRUE(PrfFlushProfile());
    // Putting the new file at the link's own path would turn the link into a plain file and leave
    // the linked one stale.
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(ReadFile(kept), "[Tarvik]\nKey=new\n");
}

struct Location {
    const char* name;
    std::optional<std::string> xdg;  // below root, or as given when it is not absolute
    std::optional<std::string> home;
    std::string file;  // below root
};

// An XDG_CONFIG_HOME that is unset, empty or relative is passed over in favour of .config below
// HOME.
TEST_F(ProfileTest, FileLocationFollowsTheEnvironment)
{
    const Location cases[] = {
        {"config home", "/cfg", "/home", "cfg/tarvik/tarvik.ini"},
        {"config home unset", std::nullopt, "/home", "home/.config/tarvik/tarvik.ini"},
        {"config home empty", "", "/home", "home/.config/tarvik/tarvik.ini"},
        {"config home relative", "relative", "/home", "home/.config/tarvik/tarvik.ini"},
    };
    for (const Location& c : cases) {
        // "/cfg" becomes a folder below the scratch root, while "" and "relative" are passed on
        // unchanged because their form is what is being tested.
        auto place = [&](const std::string& path) { return path.starts_with("/") ? root.string() + path : path; };
        if (c.xdg) {
            setenv("XDG_CONFIG_HOME", place(*c.xdg).c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        if (c.home) setenv("HOME", place(*c.home).c_str(), 1);
        PrfDiscardProfileState();
        ASSERT_TRUE(Write("Where", c.name));
        ASSERT_TRUE(PrfFlushProfile()) << c.name;
        EXPECT_EQ(QueryFromDisk("Where"), c.name);
        EXPECT_TRUE(fs::exists(root / c.file)) << c.name;
        // Three rows lead to the same file, so one left behind would let the next row pass without
        // a save.
        fs::remove(root / c.file);
    }
    // A relative setting that was obeyed would have made this folder in the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

using Fixture = void (*)(const fs::path& file);

struct Unreadable {
    const char* name;
    // Called with the profile's folder present and empty, and puts the obstacle in place.
    Fixture make;
};

// What stands at path: its type, and its size when it is a file.
std::pair<fs::file_type, std::uintmax_t> Fingerprint(const fs::path& path)
{
    // Taking an error code avoids an exception when the parent of path is itself a file.
    std::error_code error;
    fs::file_type type = fs::symlink_status(path, error).type();
    // Asking for the size of a folder or a pipe would fail, so 0 stands in for it.
    return {type, type == fs::file_type::regular ? fs::file_size(path) : 0};
}

// Each obstacle is to be treated as an empty profile when read and left as it is when saving. The
// pipe has no writer, so a plain blocking open for reading would hang the test.
TEST_F(ProfileTest, UnreadableFileReadsEmptyWithOneLineAndIsNeverOverwritten)
{
    // clang-format off
    const Unreadable cases[] = {
        {"a folder", [](const fs::path& file) { fs::create_directories(file / "inside"); }},
        {"a pipe", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"too large", [](const fs::path& file) { WriteFile(file, "[Tarvik]\nKey=1\n" + std::string(2 << 20, ';')); }},
        {"folder is a file", [](const fs::path& file) {
             // The folder is still empty, so a plain remove is enough to make way for a file of
             // the same name.
             fs::remove(file.parent_path());
             WriteFile(file.parent_path(), "[Tarvik]\nKey=1\n");
         }},
    };
    // clang-format on
    for (const Unreadable& c : cases) {
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        c.make(File());
        const auto fileBefore = Fingerprint(File()), folderBefore = Fingerprint(Folder());
        PrfDiscardProfileState();

        std::string reading = CaptureStderr([] {
            // Two queries but one line: the failure is reported the first time and not again.
            EXPECT_EQ(Query("Key"), std::nullopt);
            EXPECT_EQ(Query("Other"), std::nullopt);
        });
        EXPECT_EQ(LineCount(reading), 1) << c.name << ": " << reading;

        std::string writing = CaptureStderr([] {
            // The write itself succeeds because it only changes memory; the flush is what fails.
            ASSERT_TRUE(Write("Key", "2"));
            EXPECT_FALSE(PrfFlushProfile());
        });
        EXPECT_EQ(LineCount(writing), 1) << c.name << ": " << writing;
        EXPECT_NE(writing.find("not saved"), std::string::npos) << c.name << ": " << writing;
        EXPECT_EQ(Query("Key"), "2") << c.name << ": the change stays in memory";
        // The type and size must match those from before, so the obstacle was neither replaced nor
        // written to.
        EXPECT_EQ(Fingerprint(File()), fileBefore) << c.name;
        EXPECT_EQ(Fingerprint(Folder()), folderBefore) << c.name;
        EXPECT_TRUE(Temporaries().empty()) << c.name;
    }
}

// Writing more than the file-size limit allows fails as a full disk does.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default, going over the limit raises SIGXFSZ and ends the process. Ignored, it lets
        // the write fail with an error that the code can handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered, because raising it again up to the hard limit needs no
        // privilege.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, SIG_DFL);
    }
    rlimit saved{};
};

TEST_F(ProfileTest, FailedWriteKeepsTheOldFileSaysSoOnceAndIsRetried)
{
    WriteFile(File(), "; mine\n[Tarvik]\nBasePort=534\n");
    const std::string before = ReadFile(File());
    const std::string longName(2000, 'L');  // beyond the limit below, unlike the error line
    ASSERT_TRUE(Write("LineName", longName));

    std::string error = CaptureStderr([] {
        FileSizeLimit limit(1024);
        EXPECT_FALSE(PrfFlushProfile());
        // The second attempt must fail as well and not take the change for saved, yet it adds no
        // second line.
        EXPECT_FALSE(PrfFlushProfile()) << "still not on disk";
    });
    EXPECT_EQ(LineCount(error), 1) << error;
    EXPECT_NE(error.find("not saved"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(File()), before);
    // The partly written file has to be cleared away when the save fails.
    EXPECT_TRUE(Temporaries().empty());

    // The limit ended with the block above, so the same pending change now goes through without a
    // message.
    EXPECT_EQ(CaptureStderr([] { EXPECT_TRUE(PrfFlushProfile()); }), "") << "retried without a new write";
    EXPECT_EQ(ReadFile(File()), "; mine\n[Tarvik]\nBasePort=534\nLineName=" + longName + "\n");
}

// Run as root (or with the right to override file permissions) a save must
// not write through to, nor create files among, another user's files.
struct ForeignSetup {
    const char* name;
    // Builds the scene; it runs as root, so it can give away what it makes.
    void (*plant)(const fs::path& root, const fs::path& folder, const fs::path& file);
    const char* foreign;  // below root: stays theirs
};

// Any number other than root's will do, since lchown needs no account to exist for it.
constexpr uid_t kOtherUser = 12345;

// lchown changes a link itself and not what it points to.
void Chown(const fs::path& path) { ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path; }

// The foreign owner stands at a different place in each row: the link's target, the folder of that
// target, the profile file, the folder the link is in, or an otherwise empty profile folder.
// Checking the final file alone would miss the second and fourth rows, where the file belongs to
// root.
const ForeignSetup ForeignSetups[] = {
    {"a link to another user's file",
     [](const fs::path& root, const fs::path& folder, const fs::path& file) {
         WriteFile(root / "theirs" / "secret", "theirs\n");
         Chown(root / "theirs" / "secret");
         fs::create_directories(folder);
         fs::create_symlink(root / "theirs" / "secret", file);
     },
     "theirs/secret"},
    {"a link to our file in another user's folder",
     [](const fs::path& root, const fs::path& folder, const fs::path& file) {
         WriteFile(root / "theirs" / "mine.ini", "[Tarvik]\n");
         // The file stays root's. Saving by replacement would still have to create a temporary
         // file in this foreign folder.
         Chown(root / "theirs");
         fs::create_directories(folder);
         fs::create_symlink(root / "theirs" / "mine.ini", file);
     },
     "theirs"},
    {"another user's profile file",
     [](const fs::path&, const fs::path&, const fs::path& file) {
         WriteFile(file, "[Tarvik]\n");
         Chown(file);
     },
     "tarvik/tarvik.ini"},
    {"a link to our own file, planted in another user's tarvik folder",  // root's /etc/shadow, say
     [](const fs::path& root, const fs::path& folder, const fs::path& file) {
         WriteFile(root / "ours" / "shadow", "root:*:19000::::::\n");
         fs::create_directories(folder);
         fs::create_symlink(root / "ours" / "shadow", file);
         // The file and its folder are root's own, but whoever owns this folder chose where the
         // link points.
         Chown(folder);
     },
     "tarvik"},
    {"another user's tarvik folder",
     [](const fs::path&, const fs::path& folder, const fs::path&) {
         fs::create_directories(folder);
         Chown(folder);
     },
     "tarvik"},
};

TEST_F(ProfileTest, NothingOfAnotherUserIsWrittenOrCreatedIn)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    for (const ForeignSetup& setup : ForeignSetups) {
        SCOPED_TRACE(setup.name);
        // Clears what an earlier row planted, since the rows share these folder names.
        for (const char* planted : {"tarvik", "theirs", "ours"}) fs::remove_all(root / planted);
        PrfDiscardProfileState();
        setup.plant(root, Folder(), File());
        const fs::path foreign = root / setup.foreign;
        // Collects the path and content of every regular file below root, leaving links out.
        // Comparing two such maps shows changed text as well as files added or removed.
        const auto files = [this] {
            std::map<fs::path, std::string> contents;
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (entry.is_regular_file() && !entry.is_symlink()) contents[entry.path()] = ReadFile(entry.path());
            return contents;
        };
        const auto before = files();

        ASSERT_TRUE(Write("Key", "new"));
        const std::string error = CaptureStderr([] { EXPECT_FALSE(PrfFlushProfile()); });
        EXPECT_EQ(LineCount(error), 1) << error;
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
        EXPECT_EQ(Query("Key"), "new") << "kept in memory";

        struct stat status;
        ASSERT_EQ(stat(foreign.c_str(), &status), 0);
        // A replacement made by root would belong to root, so the unchanged owner also speaks
        // against one.
        EXPECT_EQ(status.st_uid, kOtherUser);
        EXPECT_EQ(files(), before) << "no file written, none made";
    }
}

// Saves Key=1 as `user` in a child process, with the profile below `config`;
// whether it was saved and what it wrote to stderr.
std::pair<bool, std::string> SaveAs(uid_t user, const fs::path& config)
{
    int lines[2];
    if (pipe(lines) != 0) return {false, "pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
        dup2(lines[1], STDERR_FILENO);
        // The user id goes last: once it is given up, the process may no longer change its groups.
        if (user != 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0))
            _exit(2);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // The fork copied the test's profile state, which must not count for the new location.
        PrfDiscardProfileState();
        // _exit keeps the child from running the test program's own exit handlers. Status 0 means
        // saved; a failed change of user, which exits with 2, therefore also counts as not saved.
        _exit(PrfWriteProfileString(HINI_USERPROFILE, "Tarvik", "Key", "1") && PrfFlushProfile() ? 0 : 1);
    }
    // Without this the loop below would wait for its own copy of the write end.
    close(lines[1]);
    std::string error;
    char chunk[256];
    for (ssize_t got; (got = read(lines[0], chunk, sizeof chunk)) > 0;) error.append(chunk, std::size_t(got));
    close(lines[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, error};
}

// A user other than root may make the profile's missing folders inside a
// folder of root's or a sticky one (XDG_CONFIG_HOME=/tmp/cfg); root keeps to
// its own. What was made is checked: a link planted first is refused.
struct FolderRule {
    const char* name;
    uid_t parentOwner;
    mode_t parentMode;
    uid_t user;           // who saves
    bool plantLink;       // someone's dangling link where the first folder goes
    const char* refusal;  // nullptr: saved
};

// Neither root nor the user who saves.
constexpr uid_t kThirdUser = 23456;

// The sticky bit decides between the third and fourth rows: in such a folder other users cannot
// rename or remove what the saver makes, even though the folder is not theirs. Root is held to a
// stricter rule and refused in the last row, where the same kind of folder serves an ordinary
// user.
TEST_F(ProfileTest, MissingFoldersAreMadeWhereOnlyTheUsersOwnRightsAreAtStake)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    // The saving users have to pass through this folder to reach their own; execute permission
    // allows that without letting them list it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const FolderRule rules[] = {
        {"root's sticky folder, as /tmp", 0, 01777, kOtherUser, false, nullptr},
        {"root's folder the user may write in", 0, 0777, kOtherUser, false, nullptr},
        {"another user's sticky folder", kThirdUser, 01777, kOtherUser, false, nullptr},
        {"another user's folder", kThirdUser, 0777, kOtherUser, false, "belongs to another user (uid 23456)"},
        {"a link planted where the folder goes", 0, 01777, kOtherUser, true, "cfg is a symbolic link"},
        {"root, in another user's sticky folder", kThirdUser, 01777, 0, false, "belongs to another user (uid 23456)"},
    };
    for (const FolderRule& rule : rules) {
        SCOPED_TRACE(rule.name);
        const fs::path parent = root / "parent", config = parent / "cfg", elsewhere = root / "elsewhere";
        fs::remove_all(parent);
        fs::create_directory(parent);
        ASSERT_EQ(chown(parent.c_str(), rule.parentOwner, rule.parentOwner), 0);
        // Set explicitly because the mode from create_directory is cut by the umask and has no
        // sticky bit.
        ASSERT_EQ(chmod(parent.c_str(), rule.parentMode), 0);
        if (rule.plantLink) {
            // The link dangles, so anything made through it would appear as elsewhere, which is
            // checked at the end.
            fs::create_symlink(elsewhere, config);
            ASSERT_EQ(lchown(config.c_str(), kThirdUser, kThirdUser), 0);
        }

        const auto [saved, error] = SaveAs(rule.user, config);
        struct stat made {};
        if (rule.refusal == nullptr) {
            EXPECT_TRUE(saved) << error;
            EXPECT_EQ(error, "");
            // lstat does not follow links, so a link to a folder could not pass for the folder
            // itself.
            ASSERT_EQ(lstat(config.c_str(), &made), 0);
            EXPECT_TRUE(S_ISDIR(made.st_mode));
            EXPECT_EQ(made.st_uid, rule.user);
            // The mask takes in the set-id and sticky bits, so the sticky bit of the parent must
            // not show up here.
            EXPECT_EQ(made.st_mode & 07777, 0700u);
            EXPECT_EQ(ReadFile(config / "tarvik" / "tarvik.ini"), "[Tarvik]\nKey=1\n");
        } else {
            EXPECT_FALSE(saved);
            EXPECT_EQ(LineCount(error), 1) << error;
            EXPECT_NE(error.find(rule.refusal), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(config / "tarvik"));
            EXPECT_FALSE(fs::exists(elsewhere)) << "nothing made where the link points";
        }
    }
}

TEST_F(ProfileTest, AProfileThatWouldGrowPastWhatIsReadIsNotWritten)
{
    // Just under the 1 MiB the reader accepts; one more key takes it over.
    const std::string filler = "; " + std::string((1 << 20) - 40, 'x') + "\n";
    // The file has 1048561 bytes, 15 below the limit of 1048576. The line LineName= with 31
    // letters and its line end adds 41, which makes 1048602, or 26 too many.
    WriteFile(File(), filler + "[Tarvik]\nBasePort=534\n");
    const std::string before = ReadFile(File());
    ASSERT_LE(before.size(), std::size_t(1) << 20);
    // Shows that the file is still accepted at its present size, so the failure below comes from
    // the added key.
    ASSERT_EQ(Query("BasePort"), "534");

    ASSERT_TRUE(Write("LineName", std::string(31, 'L')));
    const std::string error = CaptureStderr([] { EXPECT_FALSE(PrfFlushProfile()); });
    EXPECT_EQ(LineCount(error), 1) << error;
    EXPECT_NE(error.find("1 MiB"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(File()), before) << "the old file is kept";
    // Had the larger file been written, the next read would refuse it and every setting would
    // appear lost.
    EXPECT_EQ(QueryFromDisk("BasePort"), "534") << "the next start still reads it";
}

}  // namespace
