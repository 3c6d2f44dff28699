// A shared object that looks like the sorvel module from outside (it exports LoadApp)
// but registers no store factory: with SORVEL_FAKE_WRONG_OBJECT it registers an object
// that is not one, without it nothing and it returns -1. A host must refuse both.
#include <cstdint>

#include "sorvel/sorvel.h"

namespace {

#ifdef SORVEL_FAKE_WRONG_OBJECT
class CNotAFactory final : public OVUnknown {
public:
    OVUnknown* QueryInterface(int32_t /*nId*/) override { return nullptr; }
    int32_t AddRef() override { return 1; }
};

CNotAFactory theObject;
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t LoadApp(OVUnknown* pApp) {
#ifdef SORVEL_FAKE_WRONG_OBJECT
    OVUnknown* pRegistry = pApp != nullptr ? pApp->QueryInterface(OVID_REGISTRY) : nullptr;
    if (pRegistry == nullptr) return -1;
    static_cast<OVRegistry*>(pRegistry)->Register(OVID_SORVELFAC, &theObject);
    return 1;
#else
    (void)pApp;
    return -1;
#endif
}
