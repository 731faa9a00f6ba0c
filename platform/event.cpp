/*
 * Defines how events free themselves by default.
 */
#include "dexmo/platform/event.h"

void IRkEvent::OnDestorySelf() {
    // Needs an event allocated with `new`.
    delete this;
}

IRkEvent::~IRkEvent() = default;
