/*
 * Reads the two viewer counts from the server as numbers; neither has a setter or is stored here.
 */
#include "config/user_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelVSUserConfig::get_LiveViewerCount(short* pVal) {
  return show_number(cmd::system_show_liveviewers, pVal);
}
HRESULT ZelVSUserConfig::get_MaxViewerCount(short* pVal) {
  return show_number(cmd::system_show_maxviewers, pVal);
}

}  // namespace vistrel::config
