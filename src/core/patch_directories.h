// The three directories kept apart. The backups are found by name in their own directory, so a
// backup directory that is another way into the installed patches' directory makes every installed
// patch its own backup (the run then replaces the only copy), and one that leads into the
// collection makes a collection patch the backup of its installed namesake. The DOS program could
// not meet this: DOS had no links, and it made BACKUP itself. Paths cannot tell either (a link or a
// bind mount gives a directory a second path), so the directories are compared by device and inode.
#pragma once

#include <string>

#include "platform/dos_errors.h"

// What is wrong with where the directories lead; empty when they are apart: the backup directory
// is neither the installed patches' directory nor the collection nor inside it, and the installed
// patches' directory is neither the collection nor inside it. A backup directory that is not
// there yet, or a collection that is not (a restore needs none), passes. A link to a directory
// elsewhere, on another disk, is allowed.
std::string DirectoryOverlap();

// The stop's number: 5, access denied, as DOS answered a directory that cannot take what is asked
// of it; the directory is there and reachable, so "path not found" (3) would mislead.
constexpr int kDirectoryOverlapError = kDosAccessDenied;
// A run-time error stop when DirectoryOverlap finds something, before anything is changed.
void StopOnDirectoryOverlap();
