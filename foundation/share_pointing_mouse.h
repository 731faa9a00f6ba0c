#pragma once

#include <cstdint>
#include <list>

#include "dexmo/share_pointing.h"
#include "foundation/cursor_image.h"
#include "foundation/referenced_type_wrapper.h"

/// The base pointing object: keeps the sinks in the order added and the last reported position. It is
/// not reference-counted; its owner deletes it. No lock: sinks are added and removed only while nothing
/// drives the object, and a report runs on the thread that asks for it.
class CSharePointingMouse : public ISharePointing {
  public:
    explicit CSharePointingMouse(unsigned int baseDisplayId);
    ~CSharePointingMouse() override;

    int32_t AddSink(ISharePointingSink* sink) override;
    int32_t RemoveSink(ISharePointingSink* sink) override;
    int32_t CleanSink() override;
    int32_t SetBaseDisplayID(unsigned int displayId) override;

  protected:
    /// Calls `report` with every sink in the order added, skipping null entries.
    template <class Report>
    void _NotifySinks(Report report) {
        for (ISharePointingSink* sink : m_listSink) {
            if (sink != nullptr) report(sink);
        }
    }

    unsigned int m_uBaseDisplayId;
    std::list<ISharePointingSink*> m_listSink;
    int m_nLastX = -1;
    int m_nLastY = -1;
    /// Made by a subclass on first use.
    ReferencedTypeWrapper<CCursorImage> m_pCursorImage;
};
