#include "onvif/soap.h"

#include <cstdio>
#include <sstream>

#include "onvif/xml_names.h"

namespace kit::gateway::onvif {
namespace {

constexpr const char* kEnvelopeUri = "http://www.w3.org/2003/05/soap-envelope";

struct FaultRow {
  FaultKind kind;
  const char* code;
  const char* subcode;
  const char* detail;  // the second-level subcode, if any
  int http_status;
};
constexpr FaultRow kFaults[] = {
    {FaultKind::WellFormed, "s:Sender", "ter:WellFormed", nullptr, 400},
    {FaultKind::TooLarge, "s:Sender", "ter:InvalidArgs", "ter:TooLarge", 413},
    {FaultKind::NotAuthorized, "s:Sender", "ter:NotAuthorized", nullptr, 401},
    {FaultKind::ActionNotSupported, "s:Receiver", "ter:ActionNotSupported", nullptr, 500},
    {FaultKind::InvalidArgVal, "s:Sender", "ter:InvalidArgVal", nullptr, 400},
    {FaultKind::InvalidArgs, "s:Sender", "ter:InvalidArgs", nullptr, 400},
    {FaultKind::NoProfile, "s:Sender", "ter:InvalidArgVal", "ter:NoProfile", 400},
    {FaultKind::NoConfig, "s:Sender", "ter:InvalidArgVal", "ter:NoConfig", 400},
    {FaultKind::NoSource, "s:Sender", "ter:InvalidArgVal", "ter:NoSource", 400},
    {FaultKind::NoPort, "s:Sender", "ter:InvalidArgVal", "ter:InvalidSerialPort", 400},
    {FaultKind::NoEntity, "s:Sender", "ter:InvalidArgVal", "ter:NoEntity", 400},
    {FaultKind::Action, "s:Receiver", "ter:Action", nullptr, 500},
    {FaultKind::ResourceUnknown, "s:Sender", "ter:InvalidArgVal", "wsrf-rw:ResourceUnknownFault",
     400},
};

const FaultRow& RowOf(FaultKind kind) {
  for (const auto& row : kFaults)
    if (row.kind == kind) return row;
  return kFaults[0];
}

// Depth of the deepest element, counted without recursion.
class DepthWalker : public pugi::xml_tree_walker {
 public:
  explicit DepthWalker(int limit) : limit_(limit) {}
  bool for_each(pugi::xml_node&) override {
    if (depth() >= limit_) {
      too_deep = true;
      return false;
    }
    return true;
  }
  bool too_deep = false;

 private:
  int limit_;
};

}  // namespace

std::optional<SoapFault> ParseRequest(std::string_view text, const SoapLimits& limits,
                                      SoapRequest& out) {
  if (text.size() > limits.max_bytes)
    return SoapFault{FaultKind::TooLarge,
                     "the request is larger than " + std::to_string(limits.max_bytes) + " bytes"};
  const pugi::xml_parse_result parsed =
      out.document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    return SoapFault{FaultKind::WellFormed, std::string("the request is not well-formed XML: ") +
                                                parsed.description() + " at byte " +
                                                std::to_string(parsed.offset)};
  DepthWalker walker(limits.max_depth);
  out.document.traverse(walker);
  if (walker.too_deep)
    return SoapFault{FaultKind::WellFormed, "the request nests deeper than " +
                                                std::to_string(limits.max_depth) + " elements"};
  const pugi::xml_node envelope = out.document.document_element();
  if (LocalName(envelope.name()) != "Envelope" || NamespaceOf(envelope) != kEnvelopeUri)
    return SoapFault{FaultKind::WellFormed, "the request is not a SOAP 1.2 envelope"};
  out.header = Child(envelope, "Header");
  const pugi::xml_node body = Child(envelope, "Body");
  for (pugi::xml_node c = body.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) {
      out.operation = c;
      break;
    }
  if (!out.operation) return SoapFault{FaultKind::WellFormed, "the SOAP body names no operation"};
  out.name = std::string(LocalName(out.operation.name()));
  out.ns = NamespaceOf(out.operation);
  return std::nullopt;
}

SoapReply::SoapReply() {
  pugi::xml_node decl = document_.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  envelope_ = document_.append_child("s:Envelope");
  for (size_t i = 0; i < kNamespaceCount; ++i)
    envelope_.append_attribute((std::string("xmlns:") + kNamespaces[i].prefix).c_str()) =
        kNamespaces[i].uri;
  body_ = envelope_.append_child("s:Body");
}

pugi::xml_node SoapReply::Header() {
  if (!header_) header_ = envelope_.insert_child_before("s:Header", body_);
  return header_;
}

std::string SoapReply::Text() const {
  std::ostringstream out;
  document_.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

SoapReply FaultReply(const SoapFault& fault) {
  const FaultRow& row = RowOf(fault.kind);
  SoapReply reply;
  pugi::xml_node f = reply.Body().append_child("s:Fault");
  pugi::xml_node code = Add(f, "s:Code");
  Add(code, "s:Value", row.code);
  pugi::xml_node sub = Add(code, "s:Subcode");
  Add(sub, "s:Value", row.subcode);
  if (row.detail) Add(Add(sub, "s:Subcode"), "s:Value", row.detail);
  pugi::xml_node text = Add(Add(f, "s:Reason"), "s:Text", fault.reason);
  text.append_attribute("xml:lang") = "en";
  return reply;
}

int FaultHttpStatus(FaultKind kind) { return RowOf(kind).http_status; }
const char* FaultSubcode(FaultKind kind) { return RowOf(kind).subcode; }

pugi::xml_node Add(pugi::xml_node parent, const char* name) { return parent.append_child(name); }

pugi::xml_node Add(pugi::xml_node parent, const char* name, std::string_view text) {
  pugi::xml_node node = parent.append_child(name);
  node.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
  return node;
}

pugi::xml_node Add(pugi::xml_node parent, const char* name, long value) {
  return Add(parent, name, std::to_string(value));
}

pugi::xml_node Add(pugi::xml_node parent, const char* name, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return Add(parent, name, text);
}

pugi::xml_node AddBool(pugi::xml_node parent, const char* name, bool value) {
  return Add(parent, name, value ? "true" : "false");
}

}  // namespace kit::gateway::onvif
