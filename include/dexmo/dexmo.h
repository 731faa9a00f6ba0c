#pragma once

// Everything a client of libdexmo includes. None of these headers pulls in Xlib, GLib or PipeWire.

#include "dexmo/export.h"
#include "dexmo/geometry.h"
#include "dexmo/image_dump.h"
#include "dexmo/json.h"
#include "dexmo/safe_lib.h"
#include "dexmo/share_capture_record.h"
#include "dexmo/share_capture_statistics.h"
#include "dexmo/share_capture_types.h"
#include "dexmo/share_capturer.h"
#include "dexmo/share_clock.h"
#include "dexmo/share_engine.h"
#include "dexmo/share_engine_api.h"
#include "dexmo/share_engine_options.h"
#include "dexmo/share_engine_sink.h"
#include "dexmo/share_errors.h"
#include "dexmo/share_frame.h"
#include "dexmo/share_pointing.h"
#include "dexmo/share_source.h"
#include "dexmo/share_source_enum.h"
