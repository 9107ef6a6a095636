/*
 * Answers WS-Discovery probes and announces cameras over UDP multicast. Start opens a receiving
 * socket bound to the group and a sending socket bound to the interface, registers with the hub
 * and starts the thread; Run then hands each datagram to Answer, which sends the prober one
 * ProbeMatch per matching camera. State changes from the hub reach OnStateChanged, which sends
 * Hello when a camera's MAC is new or different. The record of announced cameras is shared between
 * these paths under mutex_: Answer speaks only for cameras in it, and Stop sends a Bye for each.
 */
#include "onvif/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include "core/log.h"
#include "onvif/credentials.h"
#include "onvif/device_context.h"
#include "onvif/soap.h"
#include "onvif/xml_names.h"

namespace kit::gateway::onvif {
namespace {

constexpr const char* kAddressingUri = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDiscoveryUri = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kNetworkUri = "http://www.onvif.org/ver10/network/wsdl";
constexpr const char* kDeviceUri = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kAnonymous =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr const char* kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so recvfrom never cuts a datagram
// short.
constexpr size_t kMaxDatagram = 65536;

// Types a Probe may ask for; any other type is not us.
struct TypeRow {
  const char* ns;
  const char* local;
};
constexpr TypeRow kTypes[] = {{kDeviceUri, "Device"}, {kNetworkUri, "NetworkVideoTransmitter"}};

// Fresh random bytes stand where a camera's name would go, so each envelope gets an identifier of
// its own.
std::string NewMessageId() {
  const std::string r = RandomBytes(16);
  return CameraUuid(r, "message");
}

// The header and body are handles into doc and are valid only while it lives, so the three travel
// together and are passed by reference.
struct Envelope {
  pugi::xml_document doc;
  pugi::xml_node header;
  pugi::xml_node body;
};

// Builds the part common to Hello, Bye and ProbeMatches; the caller then adds its own elements to
// e.header and e.body before Text writes the document out.
void MakeEnvelope(Envelope& e, const char* action, const std::string& to, std::uint64_t instance,
                  std::uint64_t number) {
  pugi::xml_node decl = e.doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node env = e.doc.append_child("s:Envelope");
  env.append_attribute("xmlns:s") = "http://www.w3.org/2003/05/soap-envelope";
  env.append_attribute("xmlns:a") = kAddressingUri;
  env.append_attribute("xmlns:d") = kDiscoveryUri;
  // The prefixes dn and tds appear only inside the text of d:Types, but a receiver needs these
  // declarations to resolve them.
  env.append_attribute("xmlns:dn") = kNetworkUri;
  env.append_attribute("xmlns:tds") = kDeviceUri;
  e.header = env.append_child("s:Header");
  Add(e.header, "a:MessageID", NewMessageId());
  Add(e.header, "a:To", to);
  Add(e.header, "a:Action", std::string(kDiscoveryUri) + "/" + action);
  // Receivers use this pair to put messages in order: the number rises within one instance, and a
  // higher instance tells them that the counter has started again.
  pugi::xml_node seq = Add(e.header, "d:AppSequence");
  seq.append_attribute("InstanceId") = std::to_string(instance).c_str();
  seq.append_attribute("MessageNumber") = std::to_string(number).c_str();
  e.body = env.append_child("s:Body");
}

// The address is derived from the camera's name and MAC in the same way for Hello, ProbeMatch and
// Bye, so a client can tell that they concern one device. Without full, nothing but that address
// is written, which is all a Bye carries.
void AddEndpoint(pugi::xml_node parent, const OnvifSettings& settings, const OnvifCamera& camera,
                 const std::string& mac, bool full) {
  Add(Add(parent, "a:EndpointReference"), "a:Address", CameraUuid(camera.name, mac));
  if (!full) return;
  Add(parent, "d:Types", "dn:NetworkVideoTransmitter tds:Device");
  std::string scopes;
  for (const auto& s : CameraScopes(settings, camera)) scopes += (scopes.empty() ? "" : " ") + s;
  Add(parent, "d:Scopes", scopes);
  Add(parent, "d:XAddrs",
      "http://" + settings.interface + ":" + std::to_string(camera.port) + "/onvif/device_service");
  Add(parent, "d:MetadataVersion", 1L);
}

std::string Text(const Envelope& e) {
  std::ostringstream out;
  e.doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// Splits at runs of whitespace. An empty or blank text gives no words, which ProbeWants takes as
// no restriction.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// RFC 3986 matching of WS-Discovery: the probe's scope equals the
// camera's, or is a prefix of it that ends at a path segment.
bool ScopeMatches(const std::string& wanted, const std::string& have) {
  // Trailing slashes are dropped so that a wanted scope ending in one still equals the camera's
  // scope without it; a lone "/" is kept.
  std::string w = wanted;
  while (w.size() > 1 && w.back() == '/') w.pop_back();
  if (have == w) return true;
  return have.size() > w.size() && have.compare(0, w.size(), w) == 0 && have[w.size()] == '/';
}

}  // namespace

// relates_to is the MessageID of the probe, by which the client pairs this answer with its
// question. The anonymous address in a:To means that the answer goes back to wherever the probe
// came from.
std::string ProbeMatchMessage(const OnvifSettings& settings, const OnvifCamera& camera,
                              const std::string& mac, const std::string& relates_to,
                              std::uint64_t instance, std::uint64_t number) {
  Envelope e;
  MakeEnvelope(e, "ProbeMatches", kAnonymous, instance, number);
  Add(e.header, "a:RelatesTo", relates_to);
  AddEndpoint(Add(Add(e.body, "d:ProbeMatches"), "d:ProbeMatch"), settings, camera, mac, true);
  return Text(e);
}

bool ProbeWants(const std::string& probe_xml, const std::vector<std::string>& scopes,
                std::string& message_id) {
  SoapRequest probe;
  // ParseRequest gives a true result on failure, so anything that does not parse, or is another
  // operation, is turned down here with message_id untouched.
  if (ParseRequest(probe_xml, SoapLimits{8192, 16}, probe) || probe.name != "Probe") return false;
  message_id = ChildText(probe.header, "MessageID");
  const pugi::xml_node types = Child(probe.operation, "Types");
  const auto type_words = Words(types.child_value());
  // A probe without types asks for any device, so it passes before the loop runs.
  bool type_ok = type_words.empty();
  for (const auto& t : type_words) {
    const std::string ns = ResolvePrefix(types, t);
    const std::string local(LocalName(t.c_str()));
    for (const auto& row : kTypes)
      // A type whose prefix the probe left undeclared is judged by its name.
      if (local == row.local && (ns.empty() || ns == row.ns)) type_ok = true;
  }
  if (!type_ok) return false;
  // Each wanted scope must match at least one of the camera's; the first without a match ends the
  // test. With no scopes wanted, the loop does nothing and the probe is accepted.
  for (const auto& wanted : Words(ChildText(probe.operation, "Scopes"))) {
    bool found = false;
    for (const auto& have : scopes) found = found || ScopeMatches(wanted, have);
    if (!found) return false;
  }
  return true;
}

// The construction time in seconds is the instance number: it stays fixed for this object and is
// normally higher after a restart.
Discovery::Discovery(CameraHub& hub, std::shared_ptr<const OnvifSettings> settings)
    : hub_(hub),
      settings_(std::move(settings)),
      instance_id_(static_cast<std::uint64_t>(std::time(nullptr))) {}

// Stop returns at once if Start never succeeded, because listening_ is set only after the sockets
// are ready.
Discovery::~Discovery() { Stop(); }

bool Discovery::Start(std::string& why) {
  in_addr interface {};
  // Only a dotted IPv4 address passes; an interface name such as "eth0" is refused before a socket
  // is opened.
  if (inet_pton(AF_INET, settings_->interface.c_str(), &interface) != 1) {
    why = "the interface \"" + settings_->interface + "\" is not an IPv4 address";
    return false;
  }
  receive_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  send_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Must come before bind, so that other discovery programs on this host can share the port.
  setsockopt(receive_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kDiscoveryPort);
  inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
  ip_mreq join{};
  join.imr_multiaddr = group.sin_addr;
  join.imr_interface = interface;
  // The port is left at zero, so the kernel picks a free one for sending.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = interface;
  // One hop keeps the announcements on the local network.
  const unsigned char ttl = 1;
  auto fail = [&](const char* step) {
    // The text is built before the sockets are closed, since close may overwrite errno.
    why = std::string(step) + " on " + settings_->interface + ": " + std::strerror(errno);
    close(receive_fd_);
    close(send_fd_);
    receive_fd_ = send_fd_ = -1;
    return false;
  };
  // The receiving socket takes only datagrams sent to the group.
  if (bind(receive_fd_, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0)
    return fail("cannot bind UDP 239.255.255.250:3702");
  if (setsockopt(receive_fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
    return fail("cannot join 239.255.255.250");
  if (bind(send_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return fail("cannot bind the sending socket");
  if (setsockopt(send_fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0 ||
      setsockopt(send_fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
    return fail("cannot send multicast");
  {
    // Set before the hub can call back, because OnStateChanged ignores everything while this is
    // false.
    std::lock_guard lock(mutex_);
    listening_ = true;
  }
  hub_.AddListener(this);
  // Cameras whose MAC is already known may not change state soon, so they are announced here. The
  // listener is registered first so that no change falls between; a camera seen by both paths gets
  // one Hello, as announced_ filters the second.
  for (const auto& camera : settings_->cameras) {
    const auto status = hub_.Status(camera.name);
    if (status && !status->mac.empty()) OnStateChanged(camera.name, status->state, {});
  }
  thread_ = std::thread([this] { Run(); });
  LogInfo("onvif", "discovery on " + settings_->interface + ", group 239.255.255.250:3702");
  return true;
}

void Discovery::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Makes a second call, such as the destructor's after an explicit Stop, do nothing.
    if (!listening_) return;
    listening_ = false;
  }
  hub_.RemoveListener(this);
  stopping_ = true;
  // Run looks at stopping_ at least every 200 ms when idle, so this wait is short.
  if (thread_.joinable()) thread_.join();
  std::map<std::string, std::string> announced;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock so that the Byes below are sent without holding it.
    announced.swap(announced_);
  }
  for (const auto& [name, mac] : announced)
    if (const OnvifCamera* camera = CameraNamed(name)) Announce(*camera, mac, false);
  // Closed last: the thread and the Byes both use these sockets.
  close(receive_fd_);
  close(send_fd_);
  receive_fd_ = send_fd_ = -1;
}

// The pointer leads into settings_, which this object shares ownership of, so it stays valid as
// long as the object does.
const OnvifCamera* Discovery::CameraNamed(const std::string& name) const {
  for (const auto& c : settings_->cameras)
    if (c.name == name) return &c;
  return nullptr;
}

// The state passed in is ignored; what counts is whether the hub knows a MAC. A camera that merely
// goes offline therefore sends no Bye.
void Discovery::OnStateChanged(const std::string& camera, CameraState, const std::string&) {
  const OnvifCamera* c = CameraNamed(camera);
  if (!c) return;
  const auto status = hub_.Status(camera);
  if (!status || status->mac.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (!listening_) return;
    // A camera not seen before gets an empty entry, which differs from the non-empty MAC, so its
    // first call goes on to Hello. Later calls with the same MAC stop here.
    auto& mac = announced_[camera];
    if (mac == status->mac) return;
    mac = status->mac;
  }
  Announce(*c, status->mac, true);
}

void Discovery::SendTo(const std::string& text, const sockaddr_in& to) {
  sendto(send_fd_, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
         sizeof to);
}

void Discovery::Announce(const OnvifCamera& camera, const std::string& mac, bool hello) {
  Envelope e;
  // The counter is atomic because Answer also raises it, on the discovery thread.
  MakeEnvelope(e, hello ? "Hello" : "Bye", kDiscoveryTo, instance_id_, ++message_number_);
  AddEndpoint(Add(e.body, hello ? "d:Hello" : "d:Bye"), *settings_, camera, mac, hello);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kDiscoveryPort);
  inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
  SendTo(Text(e), group);
}

// Copies the announced cameras under the lock, then parses and sends without it, so a slow send
// does not hold up OnStateChanged.
void Discovery::Answer(const std::string& datagram, const sockaddr_in& from) {
  std::vector<std::pair<const OnvifCamera*, std::string>> known;
  {
    std::lock_guard lock(mutex_);
    for (const auto& camera : settings_->cameras) {
      const auto it = announced_.find(camera.name);
      if (it != announced_.end()) known.emplace_back(&camera, it->second);
    }
  }
  bool answered = false;
  for (const auto& [camera, mac] : known) {
    std::string message_id;
    if (!ProbeWants(datagram, CameraScopes(*settings_, *camera), message_id)) continue;
    SendTo(ProbeMatchMessage(*settings_, *camera, mac, message_id, instance_id_, ++message_number_),
           from);
    answered = true;
  }
  // Counts probes, not replies: one probe answered for three cameras adds 1.
  if (answered) ++probes_;
}

void Discovery::Run() {
  // Linux allows 15 characters in a thread name, which this one fills exactly; a longer name would
  // be refused.
  pthread_setname_np(pthread_self(), "onvif-discovery");
  std::string buffer(kMaxDatagram, '\0');
  while (!stopping_) {
    pollfd p{receive_fd_, POLLIN, 0};
    // The timeout lets the loop notice stopping_ when no datagram arrives.
    if (poll(&p, 1, 200) <= 0) continue;
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(receive_fd_, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &size);
    if (n <= 0) continue;
    // Only the n bytes received are passed on, since the reused buffer may still hold the end of a
    // longer datagram.
    Answer(buffer.substr(0, static_cast<size_t>(n)), from);
  }
}

}  // namespace kit::gateway::onvif
