// DOS paths over POSIX: each component found without regard to case, and the directory indexes
// that follow the program's own changes.
#include "platform/files/dos_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/dos_files_fixture.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/process.h"
#include "support/call_recorder.h"
#include "support/capture.h"

namespace fs = std::filesystem;

namespace {

TEST_F(DosFilesTest, ResolvesEachComponentWithoutRegardToCase) {
  Write("Sound/MIDI/Piano.pat", "a");
  Write("Sound/MIDI/PIANO.pat", "b");
  Write("Sound/MIDI/organ.PAT", "c");
  Write("Sound/MIDI/Backup/x.pat", "d");
  Write("Sound/\xC3\x84rger.pat", "e");
  struct Case {
    std::string dos;  // below the test directory
    std::string posix;
  };
  const Case cases[] = {
      {"Sound\\MIDI\\Piano.pat", "Sound/MIDI/Piano.pat"},  // the exact spelling first
      {"Sound\\MIDI\\PIANO.pat", "Sound/MIDI/PIANO.pat"},
      {"sound\\midi\\piano.pat", "Sound/MIDI/PIANO.pat"},  // else the first in byte order
      {"sound\\midi\\Piano.pat", "Sound/MIDI/Piano.pat"},  // at every level
      {"SOUND/midi/PIANO.PAT", "Sound/MIDI/PIANO.pat"},
      {"sound\\midi/ORGAN.pat", "Sound/MIDI/organ.PAT"},
      {"sound\\\\midi\\backup\\\\X.PAT", "Sound/MIDI/Backup/x.pat"},
      {"sound\\midi\\Backup\\", "Sound/MIDI/Backup"},
      {"sound\\midi\\New File.pat", "Sound/MIDI/New File.pat"},  // a new name as spelled
      {"sound\\Nothere\\A.pat", "Sound/Nothere/A.pat"},
      {"sound\\midi\\organ.pat\\x", "Sound/MIDI/organ.PAT/x"},
      {"sound\\.\\midi\\piano.pat", "Sound/./MIDI/PIANO.pat"},
      {"sound\\midi\\..\\MIDI\\organ.pat", "Sound/MIDI/../MIDI/organ.PAT"},
      {"C:\\sound", "C:/sound"},                              // a drive is ordinary text here
      {"sound\\\xC3\xA4rger.pat", "Sound/\xC3\xA4rger.pat"},  // only a to z fold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(ResolvePath(Dos(c.dos)), Posix(c.posix));
  }

  std::string before = fs::current_path();
  ASSERT_EQ(chdir(root.c_str()), 0);
  const Case relative[] = {
      {"sound\\midi\\piano.pat", "Sound/MIDI/PIANO.pat"},
      {".\\SOUND", "./Sound"},
      {"new.pat", "new.pat"},
  };
  for (const Case& c : relative) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(ResolvePath(c.dos), c.posix);
  }
  ASSERT_EQ(chdir(before.c_str()), 0);
  EXPECT_EQ(ResolvePath("\\"), "/");
}

TEST_F(DosFilesTest, DirectoryIndexFollowsOwnChangesUntilForgotten) {
  Write("Sound/MIDI/Piano.pat", "a");
  Write("Sound/MIDI/PIANO.pat", "b");
  const std::string midi = Posix("Sound/MIDI");
  EXPECT_EQ(ResolvePath(Dos("sound/midi/piano.pat")), midi + "/PIANO.pat");

  BlockFile file;
  CreateFile(file, Dos("sound/midi/Harp.pat"), 1);
  CloseFile(file);
  EXPECT_EQ(ResolvePath(Dos("SOUND/MIDI/HARP.PAT")), midi + "/Harp.pat");

  EraseFile(Dos("sound/midi/piano.pat"));
  EXPECT_EQ(NamesIn("Sound/MIDI"), (std::vector<std::string>{"Harp.pat", "Piano.pat"}));
  EXPECT_EQ(ResolvePath(Dos("sound/midi/piano.pat")), midi + "/Piano.pat");

  MakeDirectory(Dos("sound/midi/Backup"));
  EXPECT_EQ(ResolvePath(Dos("sound/midi/BACKUP/x.pat")), midi + "/Backup/x.pat");
  // Made meanwhile by another run: no error, nothing changed.
  MakeMissingDirectory(Dos("sound/midi/backup"));
  EXPECT_EQ(NamesIn("Sound/MIDI"), (std::vector<std::string>{"Backup", "Harp.pat", "Piano.pat"}));

  // Names changed behind the platform's back are not seen until told or forgotten: the index is
  // read once per operation.
  fs::rename(midi + "/Harp.pat", midi + "/Lyre.pat");
  EXPECT_EQ(ResolvePath(Dos("sound/midi/LYRE.pat")), midi + "/LYRE.pat");
  NoteNameRemoved(midi, "Harp.pat");
  NotePathAdded(midi + "/Lyre.pat");
  EXPECT_EQ(ResolvePath(Dos("sound/midi/LYRE.pat")), midi + "/Lyre.pat");
  EXPECT_EQ(ResolvePath(Dos("sound/midi/harp.pat")), midi + "/harp.pat");

  Write("Sound/MIDI/Flute.pat", "f");
  EXPECT_EQ(ResolvePath(Dos("sound/midi/flute.pat")), midi + "/flute.pat");
  ForgetDirectoryIndexes();
  EXPECT_EQ(ResolvePath(Dos("sound/midi/flute.pat")), midi + "/Flute.pat");
}

}  // namespace
