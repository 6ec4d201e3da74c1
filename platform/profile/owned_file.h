#pragma once

// Files kept for the effective user in the profile's format (the profile, a
// saved mixer state): read whole, and replaced in one atomic step, never in a
// folder, nor over a file, that the effective user does not own. Run as
// root, a link or folder planted by someone else would otherwise turn a save
// into a write to their file.

#include <cstddef>
#include <string>
#include <string_view>

// A profile is a few hundred bytes; nothing larger is read or written.
constexpr std::size_t kMaxOwnedFileSize = 1 << 20;

enum class FileRead { Read, Missing, Failed };

// The whole regular file, at most 1 MiB. Failed sets *error to one line.
FileRead ReadWholeFile(const std::string& path, std::string* text, std::string* error);

// Whether the effective user owns `path` (through links). Otherwise *error
// says whose it is, with `note` after it.
bool OwnedByUs(const std::string& path, std::string_view note, std::string* error);

// False, with *error (and `note` after it), where `path` is a symbolic link
// to a file that the effective user does not own.
bool NoLinkToAnotherUser(const std::string& path, std::string_view note, std::string* error);

// Replaces the file at `path` with `text`: a temporary file of this
// writer's in the same folder, written and synced, renamed over it, then the
// folder synced, so that it is always the old or the new file. A symbolic
// link (a profile kept with other dotfiles) is written through, to the file
// it names. Refused, with `note` after the reason, where that folder or the
// file is not the effective user's, or where the path as given, or its
// folder, is a link that another user than root made.
bool ReplaceOwnedFile(const std::string& path, const std::string& text, std::string_view note, std::string* error);

// "/a/b" for "/a/b/c"; "/" for "/c"; "." for "c".
std::string FolderOf(const std::string& path);
