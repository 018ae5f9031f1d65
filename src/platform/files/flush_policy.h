// What a file system keeps in order across a power cut, and so which flushes a change needs there.
//
// Two questions decide it. Does the file system persist its name changes in the order they were
// made (a journal of its metadata, or copy on write)? Where it does, a backup link needs no flush
// before the rename that relies on it, and a move is one rename. And does it write a file's data
// before a rename that gives the file its name? Where it does not, a copy renamed into place
// unflushed can come back after a power cut as the right name over the wrong bytes (zeros, or a
// part of the file), so the copy is flushed first.
#pragma once

#include <sys/types.h>

#include <string>

// What is known of the file system under a directory.
struct FileSystemFacts {
  unsigned long type = 0;      // the magic number statfs gives
  bool journalListed = false;  // the kernel lists a journal for its device
  std::string options;         // the file system's own mount options (ext only), comma-separated
};

// The flushes a change needs on one file system.
struct FlushNeeds {
  // A name change is flushed (the directory's fsync) before a later change relies on it.
  bool names = true;
  // A new file is flushed before it is renamed over an existing name...
  bool dataBeforeReplace = true;
  // ...and before it is renamed to a name that did not exist.
  bool dataBeforeNewName = true;
  // An fsync may leave its writes in the disk's cache (ext4 without a journal asks the disk to
  // flush only when the inode was still dirty, and writeback may have written it already), so
  // each flush is followed by one of the whole file system (syncfs), which always asks.
  bool wholeFileSystem = false;
  // A rename over an existing name is made as the removal of that name, flushed, and then a
  // rename to a free name. exFAT rewrites the renamed file's entries in place and removes those of
  // the file it replaces apart: a power cut between the two can keep both, two files of one name,
  // or keep the removal with the rewritten entries torn, which fsck then deletes too.
  bool removeBeforeReplace = false;
  // The temporaries (and marks) of a change to the patches' directory are made in the runs'
  // working folder in the backup directory, not beside the names they replace, so that the
  // patches' directory sees only renames over the names it has and never grows: without a journal
  // a directory that grows may split a block of its index, and a split that a power cut tears
  // loses the names that moved (e2fsck clears them); exFAT gives a directory of one run of
  // clusters a chain when it grows into a cluster that is not the next, and a cut between the
  // chain and the directory's entry has fsck.exfat cut the directory after its first cluster.
  bool workFolder = false;
  // A folder that the run makes, or finds holding nothing, is given its chain of clusters at once
  // (GiveFolderItsChain). exFAT keeps a folder whose clusters lie in one run without a chain, and
  // makes one when the folder grows into a cluster that is not the next: the chain and the
  // folder's own entry reach the disk in any order, and a cut between them has fsck cut the folder
  // after its first cluster, with every name it held beyond.
  bool chainWhileEmpty = false;
};

FlushNeeds FlushNeedsOf(const FileSystemFacts& facts);

// Whether the kernel lists a journal for the block device `device`. `blockDevices` is where the
// kernel names devices by number (/sys/dev/block/MAJOR:MINOR, a link to the device's own
// directory), `journals` where it lists the journals (/proc/fs/jbd2/, one entry per journal on
// a device's own blocks, named after the device, a dash and the journal's inode number).
bool JournalListedFor(dev_t device, const std::string& blockDevices, const std::string& journals);

// The file system's own options (the last field of /proc/self/mountinfo, "rw,data=writeback") of
// the mount whose device is `device`, read from `mountInfo`; empty when it is not listed.
std::string MountOptionsFor(dev_t device, const std::string& mountInfo);

// The facts of the file system under `dir`; false when it cannot be looked at.
bool LookAtFileSystem(const std::string& dir, FileSystemFacts& facts);
