// The backup of a run (--backup DIR): before the run changes a file, the
// file is copied into DIR as it was, with its mode, times and (run as
// root) its owner and group; a file the run will create where none is is
// listed, so that putting the backup back removes it. One shell command
// puts the data directory back as it was before the run (RestoreCommand).
//
// DIR holds:
//   files/    the copies, under their host names; the directory itself
//             carries the data directory's mode and owner
//   created   the names of the files the run may create, each ended by a
//             zero byte
//   restore   the restore command, one line
//   copying   a copy being made, moved into files/ once whole
// Everything in DIR is created new (O_EXCL, never through a link), through
// the host wrappers, so that a fault plan reaches it, a planted link
// cannot redirect it, and a simulated run makes the whole backup in its
// view (simulation.h), counting its blocks and inodes as the host would. A fault while copying stops the run with the error
// of the failing call, before the change the copy was for.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace corvane {

// Starts the backup of the run in the current directory into the new
// directory `directory` (a host path, as given on the command line), made
// with mode 0700: DIR, files/ and the list of created files. Gives "" or,
// nothing made beyond DIR itself, why not, as one phrase. The backup is
// then the current one until EndBackup.
std::string StartBackup(std::string_view directory);

// The command that puts the files back: from any directory, it goes to the
// data directory, removes the files the run created, copies the others
// back with their modes, owners and times, and gives the directory its own
// modification time again. Names are quoted for a POSIX shell.
std::string RestoreCommand();

// Ends the current backup (a later BackUpBeforeChange does nothing).
void EndBackup();

// The name, as BackUpBeforeChange was given it, of the file whose copy a
// fault stopped, in the current backup; "" while none did.
std::string CopyStopped();

// Before the run changes the files `names` (PC names, found as the file
// layer finds them, ignoring case): each that exists is copied, each that
// does not is listed as created; a name already met is left alone. A name
// the name rules refuse is left for the change to meet; one outside the
// data directory itself (with a directory part) stops with "Path/File
// access error", since the one restore command could not put it back. Any
// fault of the host stops with its error. Without a current backup,
// nothing.
void BackUpBeforeChange(std::span<const std::string> names, const Site& site = Site::current());
void BackUpBeforeChange(const std::string& name, const Site& site = Site::current());

}  // namespace corvane
