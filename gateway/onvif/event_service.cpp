// The events service (ver10) with pull-point subscriptions: each one has its
// own address, /onvif/subscription/ID on the camera's port, where
// PullMessages, Renew, Unsubscribe and SetSynchronizationPoint go (the ID is
// also taken from the request's wsa:To, for clients that post elsewhere).
#include <algorithm>
#include <cstdlib>

#include "core/utc_time.h"
#include "onvif/credentials.h"
#include "onvif/event_broker.h"
#include "onvif/operation.h"
#include "onvif/xml_names.h"
#include "onvif/xsd_time.h"

namespace kit::gateway::onvif {
namespace {

// CreatePullPointSubscription puts the id after this text and SubscriptionId looks for the same
// text to cut it out again.
constexpr const char* kSubscriptionPath = "subscription/";
// Given to a subscription whose request names no termination time.
constexpr auto kDefaultLifetime = std::chrono::seconds(60);
constexpr auto kMaxLifetime = std::chrono::hours(24);
// A pull holds one of the device's workers while it waits: it answers
// empty after this long at most, and the client pulls again.
constexpr auto kMaxPullWait = std::chrono::seconds(10);
// Upper bound for one reply, whatever MessageLimit asks for.
constexpr size_t kMaxMessages = 100;
constexpr const char* kConcreteSet = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";

using SystemClock = std::chrono::system_clock;

std::string SubscriptionId(const Call& call) {
  std::string where = call.path;
  const std::string to = ChildText(call.header, "To");
  // The request's own path takes precedence; wsa:To is used only when the path names no
  // subscription.
  if (where.find(kSubscriptionPath) == std::string::npos) where = to;
  const size_t at = where.find(kSubscriptionPath);
  if (at == std::string::npos)
    throw FaultError(FaultKind::ResourceUnknown, "the request names no subscription");
  // All that follows is the id: ".../subscription/3-ab12" gives "3-ab12". An empty or altered id
  // is not rejected here but fails in the broker's lookup.
  return where.substr(at + std::string(kSubscriptionPath).size());
}

// The caller passes in now, so that the limit, the check and the CurrentTime in its reply rest on
// the same moment.
SystemClock::time_point TerminationArg(const Call& call, const char* element,
                                       SystemClock::time_point now) {
  const std::string text = Arg(call, element);
  if (text.empty()) return now + kDefaultLifetime;
  // WS-Notification allows a date or a duration here; now is the base for the latter.
  const auto t = ParseTerminationTime(text, now);
  if (!t || *t <= now)
    throw FaultError(FaultKind::InvalidArgVal,
                     std::string(element) + " \"" + text + "\" is not a time to come");
  // A longer wish is shortened, not refused: 48 hours become 24, and the client learns the real
  // time from the reply. std::min needs both values to be of one type, hence the cast.
  return std::min(*t, now + std::chrono::duration_cast<SystemClock::duration>(kMaxLifetime));
}

// The element names are the same in both replies that use this, but their namespace is not: wsnt
// when creating, tev when pulling.
void AddTimes(pugi::xml_node out, const char* prefix, SystemClock::time_point now,
              SystemClock::time_point termination) {
  Add(out, (std::string(prefix) + ":CurrentTime").c_str(), UtcTimeText(now));
  Add(out, (std::string(prefix) + ":TerminationTime").c_str(), UtcTimeText(termination));
}

void GetServiceCapabilities(Call& call) { AddCapabilitiesOf(call.out, "tev"); }

// "tns1:RuleEngine/CellMotionDetector/Motion" as nested topic elements.
void AddTopic(pugi::xml_node set, const TopicRow& row) {
  // Walks down from set one name at a time. For "tns1:RuleEngine/CellMotionDetector/Motion" start
  // is 0, then 16, then 35, where no further slash is found and the loop ends.
  std::string path = row.topic;
  pugi::xml_node at = set;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string name =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An element that is already there is reused, so topics with the same first names share one
    // branch instead of repeating it.
    pugi::xml_node next = Child(at, LocalName(name.c_str()));
    if (!next) {
      next = Add(at, name.c_str());
      // Only the last name is a topic that can be subscribed to; the ones above it merely group.
      next.append_attribute("wstop:topic") = slash == std::string::npos ? "true" : "false";
    }
    at = next;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  pugi::xml_node d = Add(at, "tt:MessageDescription");
  // These topics describe a lasting state, which is why their messages also come as "Initialized"
  // and not just as "Changed".
  d.append_attribute("IsProperty") = "true";
  pugi::xml_node source = Add(d, "tt:Source");
  for (const auto& [name, type] : row.source) {
    pugi::xml_node item = Add(source, "tt:SimpleItemDescription");
    item.append_attribute("Name") = name;
    item.append_attribute("Type") = type;
  }
  pugi::xml_node item = Add(Add(d, "tt:Data"), "tt:SimpleItemDescription");
  item.append_attribute("Name") = row.data.first;
  item.append_attribute("Type") = row.data.second;
}

void GetEventProperties(Call& call) {
  Add(call.out, "tev:TopicNamespaceLocation",
      "http://www.onvif.org/onvif/ver10/topics/topicns.xml");
  // True because Topics() is a constant list.
  AddBool(call.out, "wsnt:FixedTopicSet", true);
  pugi::xml_node set = Add(call.out, "wstop:TopicSet");
  for (const auto& row : Topics()) AddTopic(set, row);
  // Both dialects are offered: ConcreteSet covers the "|" and "//." forms that the broker's filter
  // understands, Concrete a single plain topic.
  Add(call.out, "wsnt:TopicExpressionDialect", kConcreteSet);
  Add(call.out, "wsnt:TopicExpressionDialect",
      "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete");
  Add(call.out, "tev:MessageContentFilterDialect",
      "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter");
  Add(call.out, "tev:MessageContentSchemaLocation",
      "http://www.onvif.org/onvif/ver10/schema/onvif.xsd");
}

void CreatePullPointSubscription(Call& call) {
  const auto now = SystemClock::now();
  // Checked before the broker is asked, so a bad time leaves no subscription behind.
  const auto termination = TerminationArg(call, "InitialTerminationTime", now);
  // An empty expression subscribes to every topic.
  const std::string filter = ChildText(Child(call.in, "Filter"), "TopicExpression");
  const std::string id = call.device.events.Create(call.device.camera.name, termination, filter);
  // The broker reports a full camera by an empty id.
  if (id.empty())
    throw FaultError(FaultKind::Action, "this camera has " +
                                            std::to_string(call.device.settings->subscriptions) +
                                            " subscriptions already");
  pugi::xml_node ref = Add(call.out, "tev:SubscriptionReference");
  // The client sends its later requests to this address, from which SubscriptionId recovers the
  // id.
  Add(ref, "wsa:Address", ServiceUrl(call, (std::string(kSubscriptionPath) + id).c_str()));
  AddTimes(call.out, "wsnt", now, termination);
}

void PullMessages(Call& call) {
  const std::string id = SubscriptionId(call);
  // Without a Timeout the pull does not wait and returns what is queued.
  auto wait = std::chrono::milliseconds(0);
  const std::string timeout = Arg(call, "Timeout");
  if (!timeout.empty()) {
    const auto t = ParseDuration(timeout);
    if (!t)
      throw FaultError(FaultKind::InvalidArgVal, "Timeout \"" + timeout + "\" is no duration");
    // A Timeout of one minute is cut to 10 seconds; if nothing arrives by then, the reply holds
    // the two times and no messages.
    wait = std::min(*t, std::chrono::duration_cast<std::chrono::milliseconds>(kMaxPullWait));
  }
  // atol gives 0 for a missing or non-numeric limit. That and negative values become 1 below,
  // before the conversion to size_t would turn them into huge numbers; 500 becomes 100.
  const long limit = std::atol(Arg(call, "MessageLimit").c_str());
  std::vector<EventMessage> messages;
  SystemClock::time_point termination;
  if (!call.device.events.Pull(
          call.device.camera.name, id, wait,
          std::clamp<size_t>(limit > 0 ? static_cast<size_t>(limit) : 1, 1, kMaxMessages), messages,
          termination))
    throw FaultError(FaultKind::ResourceUnknown,
                     "no subscription \"" + id + "\" (it may have ended)");
  // The time is read again because the pull may have waited for seconds. Pulling does not move the
  // termination time; only Renew does.
  AddTimes(call.out, "tev", SystemClock::now(), termination);
  for (const auto& m : messages) {
    pugi::xml_node n = Add(call.out, "wsnt:NotificationMessage");
    pugi::xml_node topic = Add(n, "wsnt:Topic", m.topic);
    topic.append_attribute("Dialect") = kConcreteSet;
    pugi::xml_node message = Add(Add(n, "wsnt:Message"), "tt:Message");
    // pugixml copies the text, so the temporary string may end with this statement.
    message.append_attribute("UtcTime") = UtcTimeText(m.time).c_str();
    message.append_attribute("PropertyOperation") = m.operation;
    pugi::xml_node source = Add(message, "tt:Source");
    for (const auto& [name, value] : m.source) {
      pugi::xml_node item = Add(source, "tt:SimpleItem");
      item.append_attribute("Name") = name.c_str();
      item.append_attribute("Value") = value.c_str();
    }
    pugi::xml_node data = Add(message, "tt:Data");
    for (const auto& [name, value] : m.data) {
      pugi::xml_node item = Add(data, "tt:SimpleItem");
      item.append_attribute("Name") = name.c_str();
      item.append_attribute("Value") = value.c_str();
    }
  }
}

void Renew(Call& call) {
  const std::string id = SubscriptionId(call);
  const auto now = SystemClock::now();
  const auto termination = TerminationArg(call, "TerminationTime", now);
  // Also false for a subscription that has expired; the client then has to create a new one.
  if (!call.device.events.Renew(call.device.camera.name, id, termination))
    throw FaultError(FaultKind::ResourceUnknown,
                     "no subscription \"" + id + "\" (it may have ended)");
  // Written out here because WS-BaseNotification puts TerminationTime first in this reply, the
  // reverse of what AddTimes does.
  Add(call.out, "wsnt:TerminationTime", UtcTimeText(termination));
  Add(call.out, "wsnt:CurrentTime", UtcTimeText(now));
}

void Unsubscribe(Call& call) {
  const std::string id = SubscriptionId(call);
  // Success leaves the reply without content. A second call for the same id faults, since the
  // first removed it.
  if (!call.device.events.Unsubscribe(call.device.camera.name, id))
    throw FaultError(FaultKind::ResourceUnknown,
                     "no subscription \"" + id + "\" (it may have ended)");
}

void SetSynchronizationPoint(Call& call) {
  const std::string id = SubscriptionId(call);
  // The state is only queued by this call; the client receives it with its next PullMessages.
  if (!call.device.events.Synchronize(call.device.camera.name, id))
    throw FaultError(FaultKind::ResourceUnknown,
                     "no subscription \"" + id + "\" (it may have ended)");
}

// Renew and Unsubscribe stand under wsnt because WS-BaseNotification defines them, while the
// others belong to ONVIF's own events service.
constexpr Operation kOperations[] = {
    {"tev", "GetServiceCapabilities", true, GetServiceCapabilities},
    {"tev", "GetEventProperties", false, GetEventProperties},
    {"tev", "CreatePullPointSubscription", false, CreatePullPointSubscription},
    {"tev", "PullMessages", false, PullMessages},
    {"tev", "SetSynchronizationPoint", false, SetSynchronizationPoint},
    {"wsnt", "Renew", false, Renew},
    {"wsnt", "Unsubscribe", false, Unsubscribe},
};

}  // namespace

// The span refers to a table with static storage, so callers may keep it as long as the program
// runs.
std::span<const Operation> EventOperations() { return kOperations; }

}  // namespace kit::gateway::onvif
