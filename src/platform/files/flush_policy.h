// Which file systems keep their name changes in order across a power cut. Where they do, a link
// made in the backup directory needs no flush of the directory before the rename that relies on
// it; everywhere else it is flushed, so that a rename never reaches the disk without the backup
// link made before it.
#pragma once

#include <sys/types.h>

#include <string>

// What is known of the file system under a directory.
struct FileSystemFacts {
  unsigned long type = 0;      // the magic number statfs gives
  bool journalListed = false;  // the kernel lists a journal for its device
};

// Whether name changes on such a file system must be flushed before another name relies on them.
bool NameChangesNeedSync(const FileSystemFacts& facts);

// Whether the kernel lists a journal for the block device `device`. `blockDevices` is where the
// kernel names devices by number (/sys/dev/block/MAJOR:MINOR, a link to the device's own
// directory), `journals` where it lists the journals (/proc/fs/jbd2/, one entry per journal on
// a device's own blocks, named after the device, a dash and the journal's inode number).
bool JournalListedFor(dev_t device, const std::string& blockDevices, const std::string& journals);

// The facts of the file system under `dir`; false when it cannot be looked at.
bool LookAtFileSystem(const std::string& dir, FileSystemFacts& facts);
