#include "onvif/xml_names.h"

#include <cstring>

namespace kit::gateway::onvif {

const NamespaceRow kNamespaces[] = {
    {"s", "http://www.w3.org/2003/05/soap-envelope"},
    {"xsd", "http://www.w3.org/2001/XMLSchema"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"wsa", "http://www.w3.org/2005/08/addressing"},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2"},
    {"wstop", "http://docs.oasis-open.org/wsn/t-1"},
    {"tt", "http://www.onvif.org/ver10/schema"},
    {"ter", "http://www.onvif.org/ver10/error"},
    {"tns1", "http://www.onvif.org/ver10/topics"},
    {"wsrf-rw", "http://docs.oasis-open.org/wsrf/rw-2"},
    {"tds", "http://www.onvif.org/ver10/device/wsdl"},
    {"trt", "http://www.onvif.org/ver10/media/wsdl"},
    {"tr2", "http://www.onvif.org/ver20/media/wsdl"},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl"},
    {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl"},
    {"tev", "http://www.onvif.org/ver10/events/wsdl"},
};
const size_t kNamespaceCount = sizeof kNamespaces / sizeof kNamespaces[0];

const char* NamespaceUri(std::string_view prefix) {
  for (const auto& row : kNamespaces)
    if (prefix == row.prefix) return row.uri;
  return nullptr;
}

std::string_view LocalName(const char* qualified) {
  std::string_view name(qualified);
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

std::string_view PrefixOf(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
}

}  // namespace

std::string ResolvePrefix(const pugi::xml_node& at, std::string_view qname) {
  const std::string_view prefix = PrefixOf(qname);
  const std::string wanted = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = at; n && n.type() == pugi::node_element; n = n.parent())
    if (const pugi::xml_attribute a = n.attribute(wanted.c_str())) return a.value();
  return {};
}

std::string NamespaceOf(const pugi::xml_node& element) {
  return ResolvePrefix(element, element.name());
}

pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  return {};
}

std::string ChildText(const pugi::xml_node& parent, std::string_view path) {
  pugi::xml_node node = parent;
  while (!path.empty() && node) {
    const size_t slash = path.find('/');
    node = Child(node, path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return node ? node.child_value() : "";
}

pugi::xml_attribute Attribute(const pugi::xml_node& element, std::string_view local) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
    if (LocalName(a.name()) == local) return a;
  return {};
}

}  // namespace kit::gateway::onvif
