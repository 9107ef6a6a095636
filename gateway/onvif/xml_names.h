#pragma once
// Reading SOAP with pugixml, which keeps prefixes as written and resolves no
// namespaces: elements are matched by their local name, and where the
// namespace matters (the operation, WS-Security) it is looked up through the
// xmlns declarations in scope. The prefixes vsgate writes are fixed (kNamespaces).
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace kit::gateway::onvif {

struct NamespaceRow {
  const char* prefix;
  const char* uri;
};
// Every namespace vsgate writes, declared once on each envelope.
extern const NamespaceRow kNamespaces[];
extern const size_t kNamespaceCount;
const char* NamespaceUri(std::string_view prefix);  // null when vsgate has none of that prefix

// "tds:GetScopes" -> "GetScopes".
std::string_view LocalName(const char* qualified);
// The namespace URI of an element, from the xmlns declarations in scope.
std::string NamespaceOf(const pugi::xml_node& element);
// The namespace URI that a QName's prefix ("tds:Device") means at `at`.
std::string ResolvePrefix(const pugi::xml_node& at, std::string_view qname);

// The first child element with this local name (any prefix); empty if none.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local);
// The text of a child by local name path ("Configuration/Name"), "" if absent.
std::string ChildText(const pugi::xml_node& parent, std::string_view path);
// The attribute by local name (any prefix), empty if none.
pugi::xml_attribute Attribute(const pugi::xml_node& element, std::string_view local);

}  // namespace kit::gateway::onvif
