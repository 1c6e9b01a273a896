/*
 * Passes creation on to the installed carrier; without one, or for another SDK version, it returns
 * null.
 */
#include "platform/d3d9/D3D9Api.h"

namespace {

Direct3DCarrier installedCarrier = nullptr;

} // namespace

IDirect3D9* Direct3DCreate9(u32 sdkVersion) {
    if (installedCarrier == nullptr || sdkVersion != D3D_SDK_VERSION) return nullptr;
    return installedCarrier();
}

void setDirect3DCarrier(Direct3DCarrier carrier) {
    installedCarrier = carrier;
}
