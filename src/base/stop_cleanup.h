#pragma once
// What the process leaves on disk for a moment must not outlive it when a
// stop signal (SIGINT, SIGTERM, SIGHUP) ends it: a half-written temporary
// beside a file it is replacing, a spool folder of frames, the private folder
// of a rendering or of a helper program's call.
//
// Owners remove those themselves when they are done, but a stop signal ends
// the process without running destructors. The temporaries alive at that
// moment are listed here, in a fixed table that the signal handler reads
// without allocating. When the signal is about to end the process (its
// action was the default one), the handler removes them, runs the removal
// functions registered here and lets the signal take its usual course, so
// the process still ends with the signal's own status. A handler that was
// there before is called instead and decides itself; a signal the process
// was told to ignore (nohup) stays ignored. The handlers are installed on
// first use.
#include <string>

namespace quiba::stop_cleanup {

// Installs the handlers now (once per process); a handler that takes a stop
// signal for a while (and raises it again afterwards) is set up after this,
// so that the signal reaches this one in the end.
void install();

// Lists a file that a stop signal must remove; the entry to pass to
// `forget`, or -1 when the table is full or the path too long to be kept
// (the file is then only left behind as before).
int remove_on_stop(const std::string& path);
// Lists a folder that a stop signal must remove with everything in it
// (folders inside it too, a few levels deep); the entry to pass to `forget`,
// or -1 as above. The owner that removes the folder itself forgets the entry
// afterwards, so that a signal meanwhile finishes the removal.
int remove_folder_on_stop(const std::string& path);
// The file was renamed or removed by its owner (or is about to be); or the
// listed folder is gone.
void forget(int entry);

// A function the handler calls before the process ends, for removals the
// table cannot describe (folders of numbered files). It may use only calls
// that are safe in a signal handler. Registered once, never removed.
void call_on_stop(void (*fn)());

// What the handler does, without ending the process.
void remove_listed();

}  // namespace quiba::stop_cleanup
