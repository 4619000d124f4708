#pragma once
// Spool folders that must not outlive the process when it is interrupted.
//
// A spooled animation removes its folder when it is destroyed, but a stop
// signal (SIGINT, SIGTERM, SIGHUP) ends the process without running
// destructors. The folders alive at that moment are listed here, in a fixed
// table that a signal handler can read without allocating; the process's stop
// handler (base/stop_cleanup.h) removes their frame files and the folders
// before the signal takes its usual course.
#include <cstddef>
#include <string>

namespace ops::animation::spool_cleanup {

// Lists a folder (hooking into the stop handler on first use); the slot to pass on,
// or -1 when the table is full or the path too long to be kept.
int enter(const std::string& folder);
// Frame files 0 .. count - 1 of the slot's folder may exist.
void note_files(int slot, std::size_t count);
// The folder is gone (or about to be removed by its owner).
void leave(int slot);

// What the handler does, callable directly: removes every listed folder.
void remove_listed_folders();

}  // namespace ops::animation::spool_cleanup
