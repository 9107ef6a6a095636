#pragma once
// A small SOAP client of the tests' own for what the outside clients do not
// send: a chosen UsernameToken (stale, replayed, wrong), bad input, DeviceIO.
#include <string>

#include <pugixml.hpp>

namespace kit::gateway::onvif::test {

struct Token {
  std::string user;
  std::string password;
  std::string nonce;    // raw bytes; empty: a fresh random one
  std::string created;  // empty: now
};

// The envelope around `body` (an operation element with its own xmlns),
// with a UsernameToken header when `token` has a user.
std::string Envelope(const std::string& body, const Token& token = {});

struct SoapAnswer {
  int status = 0;
  std::string text;
  pugi::xml_document doc;
  // "ter:NotAuthorized" etc.: the fault's first subcode, "" for no fault.
  std::string subcode() const;
  // Text of the first element with this local name anywhere, "" if none.
  std::string Find(const char* local) const;
};

void Post(const std::string& host, int port, const std::string& path, const std::string& body,
          SoapAnswer& out);

}  // namespace kit::gateway::onvif::test
