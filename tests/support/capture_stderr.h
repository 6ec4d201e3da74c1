#pragma once

// What a call writes to stderr, seen as the user sees it.

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// What fn wrote to stderr (fd 2, as the program writes it).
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
