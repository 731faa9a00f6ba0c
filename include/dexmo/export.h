#pragma once

/// Marks what libdexmo exports. The library is built with hidden visibility, so only what carries this
/// mark is part of its binary interface.
#define DEXMO_API __attribute__((visibility("default")))
