/*
 * Fills the base class's map once, during construction, with placeholder sources of the given
 * type; reads are then answered by the base class.
 */
#include "source/share_source_enumerator_dummy.h"

namespace {

/// The placeholder sources have the ids 0 to this count - 1.
constexpr unsigned long kDummySourceCount = 5;

}  // namespace

CShareSourceEnumeratorDummy::CShareSourceEnumeratorDummy(kro::ShareSourceType type)
    : CShareSourceEnumerator("dummy"), m_eSourceType(type) {
    init();
}

void CShareSourceEnumeratorDummy::init() {
    // The ids must be free before the loop, since AddSource refuses an id that is already listed.
    CleanShareSource();
    for (unsigned long id = 0; id < kDummySourceCount; ++id) {
        ShareSourceInfo info;
        info.uniqueId = id;
        info.type = m_eSourceType;
        info.shared = false;
        info.scaleFactor = 1.0f;
        auto* source = new CShareSourceDummy();
        source->SetInfo(&info);
        AddSource(SourceHolder(source));
    }
}
