#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

// Found by gtest through argument-dependent lookup, so it lives beside the type.
static void PrintTo(const PointerReport& r, std::ostream* os) {
  *os << "{" << r.col << "," << r.row << "," << static_cast<int>(r.buttons) << "}";
}

namespace {

using Keys = std::vector<uint8_t>;
using Reports = std::vector<PointerReport>;

// Input bytes as readable text for failure messages.
std::string Show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 27) {
      out += "\\e";
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

struct Decoded {
  Keys keys;
  Reports pointer;
  long deadline = 0;  // pending deadline right after the feed, before flushing
};

Decoded DecodeAll(const std::string& in, bool utf8 = true) {
  KeyDecoder d;
  KeyDecoderReset(d, 25, utf8);
  Decoded out;
  KeyDecoderFeed(d, in, 0, out.keys, out.pointer);
  out.deadline = KeyDecoderPendingDeadline(d, 0);
  KeyDecoderFlush(d, out.keys, out.pointer);
  return out;
}

// Every form a terminal sends for a key. All are complete the moment they arrive: none may
// leave bytes pending, or the key would lag by the Esc delay.
TEST(KeyDecoder, KeyForms) {
  struct Case {
    std::string in;
    Keys keys;
  };
  const std::vector<Case> cases = {
      // Characters and control keys.
      {"a", {'a'}},
      {"Z~ ", {'Z', '~', ' '}},
      {"\r", {13}},
      {"\n", {13}},
      {"\r\n", {13}},
      {"\n\n", {13, 13}},
      {"\r\r\n", {13, 13}},
      {"\x7f", {8}},
      {"\b", {8}},
      {"\t", {9}},
      {"\x01\x03\x1a", {1, 3, 26}},
      {"\x1c\x1f", {28, 31}},
      {"\0"s, {0, 3}},  // Ctrl+@ has no character code on the PC
      // Cursor keys, CSI and SS3.
      {"\x1b[A", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1b[C", {0, 77}},
      {"\x1b[D", {0, 75}},
      {"\x1bOA", {0, 72}},
      {"\x1bOB", {0, 80}},
      {"\x1bOC", {0, 77}},
      {"\x1bOD", {0, 75}},
      {"\x1b[H", {0, 71}},
      {"\x1b[F", {0, 79}},
      {"\x1bOH", {0, 71}},
      {"\x1bOF", {0, 79}},
      {"\x1b[1~", {0, 71}},
      {"\x1b[2~", {0, 82}},
      {"\x1b[3~", {0, 83}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1b[7~", {0, 71}},
      {"\x1b[8~", {0, 79}},
      // Function keys.
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
      {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
      {"\x1b[23~\x1b[24~", {0, 133, 0, 134}},
      {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
      // Shifted function keys: modifier parameter, old SS3 modifier, and codes of their own.
      {"\x1b[1;2P\x1b[1;2Q\x1b[1;2R\x1b[1;2S", {0, 84, 0, 85, 0, 86, 0, 87}},
      {"\x1bO2P\x1bO1;2S", {0, 84, 0, 87}},
      {"\x1b[15;2~\x1b[17;2~\x1b[18;2~", {0, 88, 0, 89, 0, 90}},
      {"\x1b[19;2~\x1b[20;2~\x1b[21;2~", {0, 91, 0, 92, 0, 93}},
      {"\x1b[25~\x1b[26~\x1b[28~\x1b[29~", {0, 86, 0, 87, 0, 88, 0, 89}},
      {"\x1b[31~\x1b[32~\x1b[33~\x1b[34~", {0, 90, 0, 91, 0, 92, 0, 93}},
      {"\x1b[23;2~\x1b[24;2~", {0, 135, 0, 136}},
      // Ctrl and Alt chords with PC codes; the rest fall back to the plain key.
      {"\x1b[15;5~\x1b[15;3~\x1b[15;7~", {0, 98, 0, 108, 0, 108}},
      {"\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F", {0, 115, 0, 116, 0, 119, 0, 117}},
      {"\x1b[5;5~\x1b[6;5~\x1b[1;3A", {0, 132, 0, 118, 0, 152}},
      {"\x1b[1;2A\x1b[2;2~\x1b[1;1B", {0, 72, 0, 82, 0, 80}},
      {"\x1b[Z", {0, 15}},
      // Application keypad.
      {"\x1bOM\x1bOp\x1bOy\x1bOk\x1bOX", {13, '0', '9', '+', '='}},
      // Esc as an Alt prefix.
      {"\x1b"
       "a\x1bq\x1bm\x1bZ\x1bP",
       {0, 30, 0, 16, 0, 50, 0, 44, 0, 25}},
      {"\x1b"
       "1\x1b"
       "9\x1b"
       "0\x1b-\x1b=",
       {0, 120, 0, 128, 0, 129, 0, 130, 0, 131}},
      {"\x1b\r\x1b\x7f\x1b\t", {0, 28, 0, 14, 0, 165}},
      {"\x1b!\x1b\x01"
       "b",
       {'b'}},  // Alt chords the PC had no code for
      {"\x1b\x1b[A", {27, 0, 72}},
      // Unknown or malformed sequences vanish without a trace, and what follows still counts.
      {"\x1b[200~x", {'x'}},
      {"\x1b[~\x1b[0~\x1b[;2~\x1b[9~x", {'x'}},
      {"\x1b[?1;2cx", {'x'}},
      {"\x1b[1;2Xx", {'x'}},
      {"\x1b[38:2:1mx", {'x'}},
      {"\x1b[[Zx", {'x'}},
      {"\x1bO5x", {'8'}},
      {"\x1bOzx", {'x'}},
      {"\x1b[1\x1b[B", {0, 80}},
      {"\x1b[12;\r", {13}},
      {"\x1bO\x1b[A", {0, 24, 0, 72}},
      {"a\x1b[Ab\x1bOPc", {'a', 0, 72, 'b', 0, 59, 'c'}},
  };
  for (const Case& c : cases) {
    const Decoded got = DecodeAll(c.in);
    EXPECT_EQ(got.keys, c.keys) << Show(c.in);
    EXPECT_EQ(got.deadline, -1) << Show(c.in) << " left bytes pending";
    EXPECT_TRUE(got.pointer.empty()) << Show(c.in);
  }
}

// A terminal or a network may cut input anywhere; the result must not depend on where.
TEST(KeyDecoder, SplitFeedsGiveTheSameResult) {
  const std::string in =
      "x\x1b[15;2~\x1bOP\x1b[<0;10;5M\xc3\xa9\x1b[M !!\x1b"
      "a\x1b[[C\x1b[<32;300;2M"
      "\xe2\x95\x90\x1b[<0;300;2m\x1b\x1b[6~";
  const Decoded whole = DecodeAll(in);
  ASSERT_EQ(whole.keys, (Keys{'x', 0, 88, 0, 59, 130, 0, 30, 0, 61, 205, 27, 0, 81}));
  ASSERT_EQ(whole.pointer, (Reports{{10, 5, 1}, {1, 1, 1}, {300, 2, 1}, {300, 2, 0}}));

  // Three feeds cut at every pair of boundaries, the later parts 10 ms apart.
  for (size_t i = 0; i <= in.size(); ++i) {
    for (size_t j = i; j <= in.size(); ++j) {
      KeyDecoder d;
      KeyDecoderReset(d);
      Decoded got;
      KeyDecoderFeed(d, in.substr(0, i), 0, got.keys, got.pointer);
      KeyDecoderFeed(d, in.substr(i, j - i), 10, got.keys, got.pointer);
      KeyDecoderFeed(d, in.substr(j), 20, got.keys, got.pointer);
      EXPECT_EQ(KeyDecoderPendingDeadline(d, 20), -1);
      ASSERT_EQ(got.keys, whole.keys) << Show(in.substr(0, i)) << " | " << Show(in.substr(i, j - i))
                                      << " | " << Show(in.substr(j));
      ASSERT_EQ(got.pointer, whole.pointer)
          << Show(in.substr(0, i)) << " | " << Show(in.substr(i, j - i)) << " | "
          << Show(in.substr(j));
    }
  }

  // One byte at a time, 20 ms apart: a slow line takes far longer than the delay over a whole
  // sequence, but the delay runs from the latest byte, and the timeout is never due.
  KeyDecoder d;
  KeyDecoderReset(d);
  Decoded got;
  long now = 0;
  for (char c : in) {
    KeyDecoderTimeout(d, now, got.keys, got.pointer);
    KeyDecoderFeed(d, std::string(1, c), now, got.keys, got.pointer);
    now += 20;
  }
  EXPECT_EQ(got.keys, whole.keys);
  EXPECT_EQ(got.pointer, whole.pointer);
}

// A sequence too long to be a key is dropped whole, however it is split: were only the bytes held
// dropped, the rest ("1;5A") would be typed as keys, and digits are menu keys.
TEST(KeyDecoder, OverlongSequenceDroppedWholeAtAnySplit) {
  struct Case {
    const char* introducer;  // CSI or SS3
    size_t zeros;  // leading zeros of the first parameter: "Esc [ 0..0 1 ; 5 A" is Ctrl+Up
    std::string after;
    Keys keys;
  };
  const std::vector<Case> cases = {
      {"\x1b[", 58, "x", {0, 141, 'x'}},  // 64 bytes: the longest sequence still read as a key
      {"\x1b[", 59, "x", {'x'}},          // 65 bytes: noise
      {"\x1b[", 300, "x", {'x'}},
      {"\x1b[", 300, "\r1", {13, '1'}},  // a control byte breaks the skip off and counts
      {"\x1b[", 300, "\x1b[B", {0, 80}},
      {"\x1bO", 59, "x", {'x'}},
      {"\x1bO", 300, "\x1b[B", {0, 80}},
  };
  for (const Case& c : cases) {
    const std::string in = c.introducer + std::string(c.zeros, '0') + "1;5A" + c.after;
    for (size_t i = 0; i <= in.size(); ++i) {
      for (size_t j : {i, (i + in.size()) / 2, in.size()}) {
        KeyDecoder d;
        KeyDecoderReset(d);
        Decoded got;
        KeyDecoderFeed(d, in.substr(0, i), 0, got.keys, got.pointer);
        KeyDecoderFeed(d, in.substr(i, j - i), 10, got.keys, got.pointer);
        KeyDecoderFeed(d, in.substr(j), 20, got.keys, got.pointer);
        KeyDecoderFlush(d, got.keys, got.pointer);
        ASSERT_EQ(got.keys, c.keys)
            << c.introducer + 1 << " " << c.zeros << " zeros, cut at " << i << " and " << j;
      }
    }
  }

  // The skip ends when the delay runs out: what is typed after a stalled sequence is keys.
  KeyDecoder d;
  KeyDecoderReset(d);
  Decoded got;
  KeyDecoderFeed(d, "\x1b[" + std::string(100, '1'), 0, got.keys, got.pointer);
  KeyDecoderTimeout(d, 30, got.keys, got.pointer);
  KeyDecoderFeed(d, "12", 40, got.keys, got.pointer);
  EXPECT_EQ(got.keys, (Keys{'1', '2'}));
}

// Esc alone against the start of a sequence is told apart only by time.
TEST(KeyDecoder, EscAgainstSequenceByTime) {
  struct Step {
    char what;  // 'f' feed, 't' timeout, 'e' end of input
    long ms;
    std::string bytes;
  };
  struct Case {
    const char* name;
    int delayMs;
    std::vector<Step> steps;
    Keys keys;
  };
  const std::vector<Case> cases = {
      {"not yet due", 25, {{'f', 0, "\x1b"}, {'t', 24, ""}, {'f', 24, "[A"}}, {0, 72}},
      {"due", 25, {{'f', 0, "\x1b"}, {'t', 25, ""}, {'f', 25, "[A"}}, {27, '[', 'A'}},
      {"letter in time is Alt", 25, {{'f', 0, "\x1b"}, {'f', 10, "a"}}, {0, 30}},
      {"late letter without a timeout call", 25, {{'f', 0, "\x1b"}, {'f', 30, "a"}}, {27, 'a'}},
      {"delay runs from the latest byte",
       25,
       {{'f', 0, "\x1b["}, {'t', 20, ""}, {'f', 20, "1"}, {'t', 40, ""}, {'f', 40, "5~"}},
       {0, 63}},
      {"truncated sequence dropped",
       25,
       {{'f', 0, "\x1b[1;"}, {'t', 25, ""}, {'f', 30, "x"}},
       {'x'}},
      {"truncated pointer report dropped",
       25,
       {{'f', 0, "\x1b[<0;3"}, {'t', 30, ""}, {'f', 30, "y"}},
       {'y'}},
      {"Esc O alone is Alt+O", 25, {{'f', 0, "\x1bO"}, {'t', 25, ""}}, {0, 24}},
      {"Esc [ alone is Alt+[", 25, {{'f', 0, "\x1b["}, {'t', 25, ""}}, {0, 26}},
      {"Esc Esc", 25, {{'f', 0, "\x1b\x1b"}, {'t', 25, ""}}, {27, 27}},
      {"end of input", 25, {{'f', 0, "\x1b"}, {'e', 0, ""}}, {27}},
      {"end of input mid-sequence", 25, {{'f', 0, "a\x1b[1"}, {'e', 0, ""}}, {'a'}},
      {"longer delay", 100, {{'f', 0, "\x1b"}, {'t', 90, ""}, {'f', 90, "[B"}}, {0, 80}},
      {"split UTF-8", 25, {{'f', 0, "\xc3"}, {'f', 10, "\xa9"}}, {130}},
      {"UTF-8 lead byte times out", 25, {{'f', 0, "\xc3"}, {'t', 25, ""}, {'f', 30, "a"}}, {'a'}},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    KeyDecoderReset(d, c.delayMs);
    Keys keys;
    Reports pointer;
    for (const Step& s : c.steps) {
      if (s.what == 'f') KeyDecoderFeed(d, s.bytes, s.ms, keys, pointer);
      if (s.what == 't') KeyDecoderTimeout(d, s.ms, keys, pointer);
      if (s.what == 'e') KeyDecoderFlush(d, keys, pointer);
    }
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_TRUE(pointer.empty()) << c.name;
  }
}

TEST(KeyDecoder, PendingDeadline) {
  KeyDecoder d;
  KeyDecoderReset(d);
  Keys keys;
  Reports pointer;
  EXPECT_EQ(KeyDecoderPendingDeadline(d, 0), -1);
  KeyDecoderFeed(d, "\x1b", 100, keys, pointer);
  EXPECT_EQ(KeyDecoderPendingDeadline(d, 100), 25);
  EXPECT_EQ(KeyDecoderPendingDeadline(d, 120), 5);
  EXPECT_EQ(KeyDecoderPendingDeadline(d, 140), 0);  // overdue
  KeyDecoderFeed(d, "[", 110, keys, pointer);
  EXPECT_EQ(KeyDecoderPendingDeadline(d, 110), 25);  // restarted by the new byte
  KeyDecoderFeed(d, "A", 115, keys, pointer);
  EXPECT_EQ(KeyDecoderPendingDeadline(d, 115), -1);
  EXPECT_EQ(keys, (Keys{0, 72}));
}

TEST(KeyDecoder, PointerReports) {
  struct Case {
    std::string in;
    Reports pointer;
    Keys keys;
  };
  const std::vector<Case> cases = {
      // Press, drag, release: each report carries the buttons held after it.
      {"\x1b[<0;10;5M\x1b[<32;11;6M\x1b[<0;11;6m", {{10, 5, 1}, {11, 6, 1}, {11, 6, 0}}, {}},
      // Right and middle overlapping: releasing one keeps the other.
      {"\x1b[<2;1;1M\x1b[<1;1;1M\x1b[<2;1;1m\x1b[<1;1;1m",
       {{1, 1, 2}, {1, 1, 6}, {1, 1, 4}, {1, 1, 0}},
       {}},
      // Outside the window: coordinates are reported as they come.
      {"\x1b[<0;0;0M\x1b[<32;300;200M\x1b[<0;300;200m",
       {{0, 0, 1}, {300, 200, 1}, {300, 200, 0}},
       {}},
      // The wheel is no button: ignored, and the held state survives it.
      {"\x1b[<0;5;5M\x1b[<64;5;5M\x1b[<65;5;5M\x1b[<0;5;5m", {{5, 5, 1}, {5, 5, 0}}, {}},
      // Shift, Alt and Ctrl on the pointer are ignored.
      {"\x1b[<4;2;3M\x1b[<24;2;3m", {{2, 3, 1}, {2, 3, 0}}, {}},
      // Motion with nothing held.
      {"\x1b[<35;7;8M", {{7, 8, 0}}, {}},
      // Malformed reports are swallowed.
      {"\x1b[<0;5M\x1b[<0;1;2;3M\x1b[<0;1:2;3M", {}, {}},
      // The old form: press at 10,5 ('*' '%'), drag to 11,5, then the release of all.
      {"\x1b[M *%\x1b[M@+%\x1b[M#+%", {{10, 5, 1}, {11, 5, 1}, {11, 5, 0}}, {}},
      {"\x1b[M\"!!\x1b[M!!!", {{1, 1, 2}, {1, 1, 6}}, {}},
      // Old form outside the window or far right: raw bytes, never read as UTF-8.
      {"\x1b[M  \x1b\x1b[M \xff\xc3", {{0, -5, 1}, {223, 163, 1}}, {}},
      {"\x1b[M`!!", {}, {}},  // wheel
      // Reports between keys.
      {"a\x1b[<0;1;2Mb\x1b[M#!\"c", {{1, 2, 1}, {1, 2, 0}}, {'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    const Decoded got = DecodeAll(c.in);
    EXPECT_EQ(got.pointer, c.pointer) << Show(c.in);
    EXPECT_EQ(got.keys, c.keys) << Show(c.in);
    EXPECT_EQ(got.deadline, -1) << Show(c.in);
  }
}

TEST(KeyDecoder, TypedCharacters) {
  struct Case {
    std::string in;
    bool utf8;
    Keys keys;
  };
  const std::vector<Case> cases = {
      {"\xc3\xa9", true, {130}},                       // é
      {"\xc3\x87\xc3\xbc", true, {128, 129}},          // Ç ü
      {"\xe2\x96\x91\xe2\x95\x90", true, {176, 205}},  // ░ ═
      {"\xc2\xa0", true, {255}},                       // no-break space
      {"\xce\xb2", true, {225}},                       // β, drawn as ß
      {"a\xc3\xa9"
       "b",
       true,
       {'a', 130, 'b'}},
      // Not in the code page: dropped.
      {"\xe2\x82\xac", true, {}},              // €
      {"\xf0\x9f\x98\x80", true, {}},          // emoji
      {"\xe2\x98\xba\xe2\x8c\x82", true, {}},  // control-range glyphs would read as Ctrl keys
      // Malformed bytes are dropped one by one; what follows survives.
      {"\xa9"
       "a",
       true,
       {'a'}},
      {"\xc3"
       "a",
       true,
       {'a'}},
      {"\xe2\x96"
       "a",
       true,
       {'a'}},
      {"\xc0\xaf\xe0\x80\xaf", true, {}},  // overlong
      {"\xed\xa0\x80", true, {}},          // surrogate
      {"\xf4\x90\x80\x80\xff\xfe", true, {}},
      {"\xc3\x1b[A", true, {0, 72}},
      // Without UTF-8 the terminal already speaks the code page.
      {"\x82\xff", false, {130, 255}},
      {"\xc3\xa9", false, {195, 169}},
  };
  for (const Case& c : cases) {
    const Decoded got = DecodeAll(c.in, c.utf8);
    EXPECT_EQ(got.keys, c.keys) << Show(c.in) << (c.utf8 ? " (UTF-8)" : " (8-bit)");
    EXPECT_EQ(got.deadline, -1) << Show(c.in);
  }
}

}  // namespace
