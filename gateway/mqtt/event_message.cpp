/*
 * Builds the JSON text for one camera event from its classified line, the time and the sequence
 * number the caller passes in.
 */
#include "mqtt/event_message.h"

#include <nlohmann/json.hpp>

#include "core/utc_time.h"

namespace kit::gateway::mqtt {
std::string EventJson(const EventLine& event, std::chrono::system_clock::time_point time,
                      uint64_t seq) {
  nlohmann::json json = {
      {"time", UtcTimeText(time, UtcDigits::Millis)}, {"line", event.text}, {"kind", event.kind}};
  if (event.number && !event.number_name.empty())
    json[std::string(event.number_name)] = *event.number;
  if (event.level) json["state"] = *event.level ? "ON" : "OFF";
  json["seq"] = seq;
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kit::gateway::mqtt
