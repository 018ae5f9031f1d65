// The mouse driver interface: every request goes through MouseDriverCall.
#pragma once

#include <cstdint>

#include "platform/console/pointer_driver.h"

extern const uint16_t ArrowPointerShape[32];

void MouseDriverCall(MouseRegisters& regs);
// Tests: sees every request as it goes to the driver, before the answer (nullptr stops).
using MouseRequestWatcher = void (*)(const MouseRegisters& request);
void WatchMouseRequests(MouseRequestWatcher watcher);
void MouseInit();
void ShowPointer();
void HidePointer();
uint16_t PointerX();
uint16_t PointerY();
bool ButtonUp(uint8_t mask);
void SetPointerPos(uint16_t x, uint16_t y);
void SetPointerArea(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
void DefinePointerShape(uint8_t hotX, uint8_t hotY, const uint16_t* shape);
void MouseStartup();
void MouseExitHandler();
