#pragma once
// vsgate with an onvif: section in front of two simulated cameras (MACs of
// their own), the npm onvif client as the outside client, and the tests'
// own SOAP for what that client does not send.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gateway_fixture.h"
#include "soap_client.h"

namespace kit::gateway::onvif::test {

constexpr int kBasePort = 18000;
constexpr const char* kUser = "nvr";
constexpr const char* kPassword = "onvif-secret";
inline const std::string kDevice = "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"";
inline const std::string kMedia = "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"";

std::string Mac(int i);

// The outside client's view: `steps` run by onvif_client.js on one device
// (or {"name": "discover"} on the network of `netns`, when given).
nlohmann::json NodeClient(const std::string& host, int port, const nlohmann::json& steps,
                          const std::string& password = kPassword, const std::string& netns = "");

class OnvifProgram : public ::testing::Test {
 protected:
  void SetUp() override;
  void Soap(int camera, const std::string& body, SoapAnswer& answer, const Token& token = {},
            const std::string& path = "/onvif/device_service");
  Token Login() const { return {kUser, kPassword, "", ""}; }

  std::unique_ptr<gateway::test::SimulatedCameras> cameras_;
  std::unique_ptr<gateway::test::GatewayProcess> gateway_;
};

}  // namespace kit::gateway::onvif::test
