#pragma once
// The control's media extension (our own interface beside the type library)
// for hosts that take the stream themselves: the tap and sink interfaces
// with their types, and the tap of a hosted control. MediaSession
// (media_session.h) builds a whole session on it.
#include "host/com_ptr.h"
#include "host/control_host.h"
#include "vistrel_media.h"

namespace kit::host {

// The hosted control's media tap; empty when the control offers no media
// extension.
inline ComPtr<IZelVSMediaTap> MediaTapOf(const ControlHost& host) {
  return ComPtr<IZelVSMediaTap>::Query(host.control(), IID_IZelVSMediaTap);
}

}  // namespace kit::host
