// A folder's chain of clusters, given while the folder holds nothing.
//
// exFAT keeps a folder whose clusters lie in one run with no chain in its table ("no FAT chain" in
// the folder's entry in its parent), and writes a chain for it only when the folder grows into a
// cluster that is not the next one. The kernel writes that chain and the folder's entry in any
// order, both from one call: a power cut between the two leaves the entry saying "one run" over
// clusters that are not, and fsck.exfat then cuts the folder after its first cluster, with every
// name beyond it. In backup/ those names are originals, and no order of our flushes can keep them.
// But the change is made once: a folder that has its chain keeps it (the kernel never makes a
// chain one run again, also when the folder is emptied). So it is made while the folder holds
// nothing that a cut could take. Placeholders grow the folder by a cluster; a file of one byte then
// takes the first free cluster after it (the kernel looks for a free cluster from where it last
// found one, which is just past the folder only right after the folder's own growth); more
// placeholders make the folder grow again, into a cluster that cannot be the next. That is flushed,
// then the placeholders and the file go, flushed again, before anything of worth is put there.
//
// A folder's size tells its clusters (exFAT gives none back from a folder), and statfs's block size
// is the cluster size: a folder of at most two clusters may still lack its chain, and one given it
// here has three or more, so that it is done once. Where it cannot be done (a full disk, a name
// refused, a flush that fails), what was made is removed (the next run's clean-up takes any name
// left) and the run goes on as it would have: the folder is no worse than before.
#pragma once

#include <string>

// Whether `dir` is on a file system that chains folders late (FlushNeeds::chainWhileEmpty) and
// has not grown past two clusters, so that it may lack its chain. Looks at the folder only there.
bool FolderMayLackChain(const std::string& dir);
// Gives `dir`, which must hold nothing of worth, its chain as above; only for a run that holds the
// lock on the backup directory. True when the folder grew twice and that was flushed; false when
// it could not be done, or there is no lock.
bool GiveFolderItsChain(const std::string& dir);
