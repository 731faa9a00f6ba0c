#pragma once

#include <string>

#include "dexmo/json.h"

/// A second reader of the same lenient text format, written for checking and not for speed: it copies
/// and rescans the text of every nested container, exactly in the order of the reading steps, so that
/// each step can be checked by eye. The fuzzer compares `json::Deserialize` with it. Its cost grows with
/// the text's length times its nesting depth.
json::Value ReferenceDeserialize(const std::string& text);
