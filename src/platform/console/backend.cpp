#include "platform/console/backend.h"

// Defined here, once, so that the interface's table of hooks has one home.
ConsoleBackend::~ConsoleBackend() = default;
