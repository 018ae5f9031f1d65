// The numbers of the PC text screen and keyboard that the menus and the progress window use:
// colours of the 16-colour text palette, the code page 437 frame characters, and key codes as
// ReadKeyCode gives them (a character, or the scan code that follows a 0).
#pragma once

#include <cstdint>

constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kRed = 4;
constexpr int kLightGrey = 7;
constexpr int kLightBlue = 9;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

constexpr char kTopLeft = '\xC9';
constexpr char kTopRight = '\xBB';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr char kVertical = '\xBA';
constexpr char kTitleLeft = '\xAE';   // «
constexpr char kTitleRight = '\xAF';  // »

constexpr uint8_t kCtrlL = 12;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
// Scan codes of extended keys.
constexpr uint8_t kF1 = 59;
constexpr uint8_t kUp = 72;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kDown = 80;
