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
#include <vector>

#include "platform/profile/prf.h"
#include "tests/support/capture_stderr.h"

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

    // The writers' temporary files beside the profile (tarvik.ini.new.XXXXXX).
    std::vector<fs::path> Temporaries() const
    {
        std::vector<fs::path> found;
        if (!fs::is_directory(Folder())) return found;
        for (const fs::directory_entry& entry : fs::directory_iterator(Folder()))
            if (entry.path().filename().string().starts_with(File().filename().string() + ".new"))
                found.push_back(entry.path());
        return found;
    }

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
