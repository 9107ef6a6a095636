/*
 * Builds SOAP requests as plain text, posts them and picks values out of the XML that comes back.
 * Envelope wraps an operation and signs it when a user is given, Post sends a finished body and
 * fills a SoapAnswer, and the answer's lookups then search the parsed document. Nothing here
 * judges an answer, so faults and odd replies reach the test as they are.
 */
#include "soap_client.h"

#include <chrono>
#include <cstring>

#include "core/utc_time.h"
#include "gateway_fixture.h"
#include "onvif/credentials.h"

namespace kit::gateway::onvif::test {
namespace {

// Compares names without their prefix, so "tt:Binary" and "Binary" both match "Binary" whatever
// prefixes the server chose. Without a match the node is null, and its child_value is an empty
// string, so callers need no check.
pugi::xml_node FindNode(const pugi::xml_node& root, const char* local) {
  return root.find_node([&](const pugi::xml_node& n) {
    const char* name = n.name();
    const char* colon = std::strchr(name, ':');
    return std::strcmp(colon ? colon + 1 : name, local) == 0;
  });
}

}  // namespace

std::string Envelope(const std::string& body, const Token& token) {
  std::string header;
  if (!token.user.empty()) {
    const std::string nonce = token.nonce.empty() ? RandomBytes(16) : token.nonce;
    const std::string created =
        token.created.empty() ? UtcTimeText(std::chrono::system_clock::now()) : token.created;
    // The digest covers the raw nonce bytes, while the header carries them in Base64. The created
    // text must be the very same in both places, or the server computes another digest.
    const std::string digest = Base64Encode(Sha1(nonce + created + token.password));
    header =
        "<s:Header><wsse:Security "
        "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
        "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken><wsse:Username>" +
        token.user +
        "</wsse:Username><wsse:Password "
        "Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
        digest + "</wsse:Password><wsse:Nonce>" + Base64Encode(nonce) +
        "</wsse:Nonce><wsu:Created>" + created +
        "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
         "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
         header + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string SoapAnswer::subcode() const {
  // The search for Value starts below Subcode because the fault's main code has a Value of its own
  // that comes earlier in the document.
  const pugi::xml_node sub = FindNode(doc, "Subcode");
  return sub ? FindNode(sub, "Value").child_value() : "";
}

std::string SoapAnswer::Find(const char* local) const { return FindNode(doc, local).child_value(); }

void Post(const std::string& host, int port, const std::string& path, const std::string& body,
          SoapAnswer& out) {
  const gateway::test::HttpReply r = gateway::test::HttpRequest(host, port, "POST", path, body);
  out.status = r.status;
  out.text = r.body;
  // The parse result is not checked: for a body that is not XML the lookups find nothing, and the
  // raw text remains for the failure message.
  out.doc.load_string(r.body.c_str());
}

}  // namespace kit::gateway::onvif::test
