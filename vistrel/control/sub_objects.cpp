/*
 * Creates, links and releases the configuration objects through a table of creation functions.
 * CreateAll stores the result of each maker at the same index, where Get looks it up by SubObject,
 * so the table must keep that enum's order. ReleaseAll empties the entries again.
 */
#include "control/sub_objects.h"

#include <new>

#include "channels/event_channel_config.h"
#include "channels/ptz_ctl.h"
#include "channels/rs485_config.h"
#include "config/base_config.h"
#include "config/emd_config.h"
#include "config/ftp_config.h"
#include "config/gpio_config.h"
#include "config/log_config.h"
#include "config/net_config.h"
#include "config/pppoe_config.h"
#include "config/smtp_config.h"
#include "config/sntp_config.h"
#include "config/system_config.h"
#include "config/user_config.h"
#include "config/utility_config.h"

namespace vistrel {
namespace {

struct Made {
  IDispatch* object;
  config::ConfigCore* links;
};

template <class T>
Made Make() {
  T* object = new (std::nothrow) T;
  // Both base pointers are taken here, while T is still known; a failed allocation makes both
  // null.
  return {object, object};
}

using Maker = Made (*)();

// Creation and release order.
constexpr std::array<Maker, kSubObjectCount> kMakers = {
    Make<config::ZelBaseConfig>,
    Make<config::ZelVSNetConfig>,
    Make<config::ZelVSLOGConfig>,
    Make<config::ZelVSSystemConfig>,
    Make<config::ZelVSSMTPConfig>,
    Make<config::ZelVSSNTPConfig>,
    Make<config::ZelVSFTPConfig>,
    Make<config::ZelVSUserConfig>,
    Make<channels::ZelVSRS485Config>,
    Make<config::ZelVSEmdMD>,
    Make<channels::ZelVSEventChannelConfig>,
    Make<channels::ZelVSPTZCtl>,
    Make<config::ZelVSGPIOCtl>,
    Make<config::ZelVSPPPOEConfig>,
    Make<config::ZelVSUtility>,
};

}  // namespace

bool SubObjects::CreateAll(ControlServices* control, CommandLineClient* client, int refused) {
  for (std::size_t i = 0; i < kSubObjectCount; ++i) {
    // Left by an earlier call that stopped part way; it is not linked again.
    if (entries_[i].object) continue;
    const Made made = static_cast<int>(i) == refused ? Made{nullptr, nullptr} : kMakers[i]();
    // With refused at 3, entries 0 to 2 stay created and linked.
    if (!made.object) return false;
    made.links->SetLinks(control, client);
    entries_[i] = {made.object, made.links};
  }
  return true;
}

void SubObjects::ReleaseAll() {
  for (Entry& entry : entries_) {
    if (!entry.object) continue;
    // Must come before Release, which may destroy the object.
    entry.links->SetLinks(nullptr, nullptr);
    entry.object->Release();
    // Lets a second call, such as the destructor's, skip this entry.
    entry = {};
  }
}

}  // namespace vistrel
