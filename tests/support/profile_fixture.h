#pragma once

// A fresh, empty profile for every test: XDG_CONFIG_HOME points at a new
// temporary folder and the profile forgets what it had cached.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/profile/prf.h"

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What fn wrote to stderr (fd 2, as the profile writes it).
inline std::string CaptureStderr(const std::function<void()>& fn)
{
    std::fflush(stderr);
    FILE* sink = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(sink), 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(sink);
    std::string text;
    for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
    std::fclose(sink);
    return text;
}

inline int LineCount(const std::string& text)
{
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

class ProfileTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarvik-profile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_CONFIG_HOME", pattern, 1);
        PrfDiscardProfileState();
    }
    void TearDown() override
    {
        PrfDiscardProfileState();
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    fs::path Folder() const { return root / "tarvik"; }
    fs::path File() const { return Folder() / "tarvik.ini"; }

    static bool Write(const char* key, const std::string& value, const char* app = "Tarvik")
    {
        return PrfWriteProfileString(HINI_USERPROFILE, app, key, value.c_str()) == TRUE;
    }
    // The value as read back through a buffer large enough for anything here.
    static std::optional<std::string> Query(const char* key, const char* app = "Tarvik")
    {
        char buffer[TextBytes(256)];
        if (PrfQueryProfileString(HINI_USERPROFILE, app, key, nullptr, buffer, 256) == 0) return std::nullopt;
        return std::string(buffer);
    }
    // Reads the file afresh, as the next process would.
    static std::optional<std::string> QueryFromDisk(const char* key, const char* app = "Tarvik")
    {
        PrfDiscardProfileState();
        return Query(key, app);
    }

    fs::path root;
};
