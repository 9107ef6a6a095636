#pragma once
// SOAP 1.2 envelopes in and out. A request is parsed within limits (size
// and depth; pugixml expands no entities and reads no DTD), its operation is
// the first element of the Body. Replies and faults are built as documents
// that declare every namespace vsgate writes (xml_names.h) once.
//
//   SoapRequest request;
//   if (auto fault = ParseRequest(body, limits, request)) return Send(FaultReply(*fault));
//   SoapReply reply;
//   reply.Body().append_child("tds:GetHostnameResponse") ...
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace kit::gateway::onvif {

// The faults vsgate answers with, each one row in soap.cpp (code, subcodes,
// HTTP status).
enum class FaultKind {
  WellFormed,          // not XML, not SOAP, too deep
  TooLarge,            // the body is over the limit
  NotAuthorized,       // no, a wrong or a stale credential
  ActionNotSupported,  // an operation this device does not offer
  InvalidArgVal,       // a value outside what the options allow
  InvalidArgs,         // a required argument missing
  NoProfile,           // an unknown profile token
  NoConfig,            // an unknown configuration token
  NoSource,            // an unknown video source
  NoPort,              // an unknown serial port or input
  NoEntity,            // an unknown PTZ node, preset
  Action,              // the device could not do it (not connected, refused)
  ResourceUnknown,     // an unknown or expired subscription
};

struct SoapFault {
  FaultKind kind;
  std::string reason;
};

// A handler's way out with a fault.
class FaultError : public std::runtime_error {
 public:
  FaultError(FaultKind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}
  FaultKind kind() const { return kind_; }

 private:
  FaultKind kind_;
};

struct SoapLimits {
  std::size_t max_bytes = 64 * 1024;
  int max_depth = 32;
};

struct SoapRequest {
  pugi::xml_document document;
  pugi::xml_node header;     // may be empty
  pugi::xml_node operation;  // the Body's first element
  std::string name;          // its local name ("GetProfiles")
  std::string ns;            // its namespace URI
};

// Empty when `text` is a SOAP request within `limits`; the fault otherwise.
std::optional<SoapFault> ParseRequest(std::string_view text, const SoapLimits& limits,
                                      SoapRequest& out);

class SoapReply {
 public:
  SoapReply();
  pugi::xml_node Header();  // made on first use
  pugi::xml_node Body() { return body_; }
  std::string Text() const;

 private:
  pugi::xml_document document_;
  pugi::xml_node envelope_;
  pugi::xml_node header_;
  pugi::xml_node body_;
};

SoapReply FaultReply(const SoapFault& fault);
int FaultHttpStatus(FaultKind kind);
const char* FaultSubcode(FaultKind kind);  // "ter:NotAuthorized"

// Child elements with text, the writing side's one helper:
// Add(node, "tt:Name", "mpeg4") appends <tt:Name>mpeg4</tt:Name>.
pugi::xml_node Add(pugi::xml_node parent, const char* name);
pugi::xml_node Add(pugi::xml_node parent, const char* name, std::string_view text);
pugi::xml_node Add(pugi::xml_node parent, const char* name, long value);
pugi::xml_node Add(pugi::xml_node parent, const char* name, double value);
pugi::xml_node AddBool(pugi::xml_node parent, const char* name, bool value);

}  // namespace kit::gateway::onvif
