#pragma once

#include "foundation/share_source.h"
#include "source/share_source_enumerator.h"

/// A placeholder source: a share source with no name and no device id.
class CShareSourceDummy : public CShareSource {
  public:
    ~CShareSourceDummy() override = default;
};

/// A fixed list of five placeholder sources with the ids 0 to 4, all of one type, each with the
/// all-zero rectangle. Nothing ever changes, so no batch is posted; a sink still obtains an (idle)
/// assist thread. Its enumerator type is 0.
class CShareSourceEnumeratorDummy : public CShareSourceEnumerator {
  public:
    explicit CShareSourceEnumeratorDummy(kro::ShareSourceType type);
    ~CShareSourceEnumeratorDummy() override = default;

  private:
    /// Lists the five placeholder sources anew.
    void init();

    kro::ShareSourceType m_eSourceType;
};

/// Placeholder applications (type SST_APPLICATION).
class CShareSourceEnumeratorDummyApp : public CShareSourceEnumeratorDummy {
  public:
    CShareSourceEnumeratorDummyApp() : CShareSourceEnumeratorDummy(kro::SST_APPLICATION) {}
};

/// Placeholder monitors (type SST_MONITOR).
class CShareSourceEnumeratorDummyDesktop : public CShareSourceEnumeratorDummy {
  public:
    CShareSourceEnumeratorDummyDesktop() : CShareSourceEnumeratorDummy(kro::SST_MONITOR) {}
};
