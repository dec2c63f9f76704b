// What the platform's sources share: the rules that are the same on every system (kiv_platform.cpp) over the
// steps each system's source (kiv_platform-posix.cpp, kiv_platform-win32.cpp) takes its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// --- given by each system's source

// Index just past the folder part of a path (its last separator; on Windows also a drive's "C:"); 0 for a bare name.
size_t _kiv_platform_base_at(const std::string &path);
// The length of a name as the file system counts it (bytes; UTF-16 units on Windows), and the most one name in the
// folder of path may have.
size_t _kiv_platform_name_units(const std::string &name);
size_t _kiv_platform_name_max(const std::string &path);
// This process's id, for file names no other process makes.
unsigned long _kiv_platform_pid();
// A temporary file held open by one whole-file write: a descriptor, or on Windows a handle.
typedef intptr_t KivPlatformHeld;
constexpr KivPlatformHeld KIV_PLATFORM_NOT_HELD = -1;
// Opens tmp, empty, for this writer alone. fresh: only as a new file (errno EEXIST when the name is taken); else a
// file left there is taken over once no other writer holds it. KIV_PLATFORM_NOT_HELD with errno.
KivPlatformHeld _kiv_platform_held_open(const std::string &tmp, bool fresh);
// Writes all len bytes to the held file and flushes them to the disk; false with errno.
bool _kiv_platform_held_write(KivPlatformHeld held, const void *data, size_t len);
// Renames tmp, still held, over path in one step; false with errno.
bool _kiv_platform_held_replace(const std::string &tmp, const char *path);
void _kiv_platform_held_close(KivPlatformHeld held);
// Makes a rename in path's folder durable, where the system needs to be asked for that.
void _kiv_platform_sync_dir(const char *path);
// The length of the root a path starts with, which is never made: a leading separator; on Windows also a drive
// letter and colon with the separator after it, or the server and share of a network name with theirs. 0 for none.
size_t _kiv_platform_root_len(const std::string &path);
// Makes one directory; true when it was made or something of that name is there already.
bool _kiv_platform_mkdir_one(const std::string &path);

// --- kiv_platform.cpp

// The arguments of a whole-file write make sense and nothing but a regular file is in the way (a directory in the
// way is never replaced); false with errno set otherwise.
bool _kiv_platform_write_target_ok(const char *path, const void *data, size_t len);
// Notes a stop request: true for the first and its repeats within a second, false for a later one, which should end
// the program at once. Safe in a signal handler.
bool _kiv_platform_stop_note();
// Takes the stop requests of this system (signals, console events) to _kiv_platform_stop_note.
void _kiv_platform_sys_stop_init();
// An http or https link with its spaces and bytes above 127 percent-encoded, as a browser sends them, so an opener
// that reads only printable ASCII still gets the link; any other link unchanged.
std::string _kiv_platform_url_escape(const std::string &url);
