#pragma once

/// Marks what the platform library exports; everything else in it stays hidden.
#define RK_API __attribute__((visibility("default")))
