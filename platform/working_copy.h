// A file's new content built where nobody else sees it, and put under the file's name in one
// step: the files service's way to replace a file whole or not at all. Linux only (O_TMPFILE,
// memory files); where the folder's file system has no unnamed files, a hidden name serves.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// A name in a folder, the folder held open while this lives, so that every step works on the
// same folder whatever happens to its path meanwhile.
struct folder_entry {
    int folder = -1;
    std::string leaf;  // the name within the folder

    folder_entry() = default;
    ~folder_entry();
    folder_entry(const folder_entry&) = delete;
    folder_entry& operator=(const folder_entry&) = delete;
};

// `name` (a path) as an entry of its folder, opened without following a last link; errno when
// the folder cannot be opened.
int open_folder_entry(const std::string& name, folder_entry& entry);

// A copy's descriptor, and its hidden name in the folder while it has one.
struct working_copy {
    int descriptor = -1;
    std::string hidden;
};

// The owner and permission bits that a new file takes.
struct new_file_rights {
    bool like_earlier = false;  // false: a first file, 0666 less the umask
    struct stat earlier {};     // with like_earlier: the file it replaces
};

// A new, empty copy in the entry's folder, unnamed where the file system allows it; errno when
// the folder takes none. Set-user-ID and set-group-ID bits are never given.
int make_working_copy(const folder_entry& entry, const new_file_rights& rights, working_copy& copy);
// A new, empty copy in memory, for a folder that takes no new file; errno when none can be had.
int make_memory_copy(working_copy& copy);

// Puts `copy` under the entry's name in one rename, after it has reached the disk: whatever
// stood there (a symbolic link itself, never its target) is replaced. errno when that fails,
// the entry then as it was. The copy is the file now; its descriptor stays open.
int publish_working_copy(const folder_entry& entry, working_copy& copy);

// Removes a copy that was not published, and closes it.
void discard_working_copy(const folder_entry& entry, working_copy& copy);

// Copies the first `count` bytes of `from` to `to` at their current positions; errno, else 0.
int copy_bytes(int from, int to, uint64_t count);

// True for the system's answers of a folder that takes no new file or rename from us.
bool folder_refuses(int code);
