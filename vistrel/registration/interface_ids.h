/*
 * Maps an interface type to its IID at compile time, so that templates such as DispatchImpl can
 * find their description from the type alone.
 */
#pragma once
// The interface identifier of each interface type of the library, for code
// that is written once for all interfaces.
#include "vistrel.h"

namespace vistrel::registration {

// Left undefined on purpose: asking for the IID of an interface that isn't listed below fails to
// compile.
template <class Itf>
struct InterfaceId;

// The value is a reference to the existing IID object, not a copy. A new interface needs its line
// in the list below before iid_of can be used on it.
#define VISTREL_INTERFACE_ID(Itf, Iid)       \
  template <>                                \
  struct InterfaceId<Itf> {                  \
    static constexpr const IID& value = Iid; \
  };

VISTREL_INTERFACE_ID(IZelVSQTR, IID_IZelVSQTR)
VISTREL_INTERFACE_ID(IZelVSBase, IID_IZelVSBase)
VISTREL_INTERFACE_ID(IZelVSLOG, IID_IZelVSLOG)
VISTREL_INTERFACE_ID(IZelVSSystem, IID_IZelVSSystem)
VISTREL_INTERFACE_ID(IZelVSSMTP, IID_IZelVSSMTP)
VISTREL_INTERFACE_ID(IZelVSUser, IID_IZelVSUser)
VISTREL_INTERFACE_ID(IZelVSRS485, IID_IZelVSRS485)
VISTREL_INTERFACE_ID(IZelVSEmbeddedMotionDection, IID_IZelVSEmbeddedMotionDection)
VISTREL_INTERFACE_ID(IZelVSSNTP, IID_IZelVSSNTP)
VISTREL_INTERFACE_ID(IZelVSFTP, IID_IZelVSFTP)
VISTREL_INTERFACE_ID(IZelVSNet, IID_IZelVSNet)
VISTREL_INTERFACE_ID(IZelVSEventChannel, IID_IZelVSEventChannel)
VISTREL_INTERFACE_ID(IZelVSPTZ, IID_IZelVSPTZ)
VISTREL_INTERFACE_ID(IZelVSGPIO, IID_IZelVSGPIO)
VISTREL_INTERFACE_ID(IZelVSPPPOE, IID_IZelVSPPPOE)
VISTREL_INTERFACE_ID(IZelVSUtility, IID_IZelVSUtility)

#undef VISTREL_INTERFACE_ID

template <class Itf>
constexpr const IID& iid_of() {
  return InterfaceId<Itf>::value;
}

}  // namespace vistrel::registration
