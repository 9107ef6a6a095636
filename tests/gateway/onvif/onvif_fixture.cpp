/*
 * Sets up the gateway that the ONVIF tests talk to, and the two ways they talk to it. SetUp starts
 * two simulated cameras, then the gateway in front of them, and returns once both are streaming.
 * After that Soap posts an envelope to one camera's port, while NodeClient runs a Node script as
 * an outside client and hands back its JSON.
 */
#include "onvif_fixture.h"

#include "command_output.h"

namespace kit::gateway::onvif::test {

using namespace std::chrono_literals;

// The number is appended as it is, so i runs from 0 to 9: Mac(1) ends in 11.
std::string Mac(int i) { return "00-0A-0B-0C-0D-1" + std::to_string(i); }

nlohmann::json NodeClient(const std::string& host, int port, const nlohmann::json& steps,
                          const std::string& password, const std::string& netns) {
  const nlohmann::json job = {
      {"host", host}, {"port", port}, {"user", kUser}, {"password", password}, {"steps", steps}};
  const std::string in = netns.empty() ? "" : "ip netns exec " + netns + " ";
  // The job stands in single quotes for the shell, so no value in it may hold one.
  const std::string command =
      in + "env NODE_PATH=" ONVIF_NODE_MODULES " timeout 60 node " ONVIF_CLIENT_JS " '" +
      job.dump() + "' 2>&1";
  const auto r = kit::test::RunCommand(command);
  // With exceptions off, output that is not JSON comes back under "error" for the test to print.
  const auto json = nlohmann::json::parse(r.text, nullptr, false);
  return json.is_discarded() ? nlohmann::json{{"error", r.text}} : json;
}

void OnvifProgram::SetUp() {
  cameras_ = std::make_unique<gateway::test::SimulatedCameras>(
      2, [](int i, emulator::Options& o) { o.mac = Mac(i); });
  gateway::test::GatewayOptions options;
  options.extra_sections =
      "onvif:\n  base_port: " + std::to_string(kBasePort) +
      "\n  discovery: false\n  motion_quiet_ms: 500\n  users:\n    - user: " + kUser +
      "\n      password: " + kPassword + "\n";
  gateway_ = std::make_unique<gateway::test::GatewayProcess>(*cameras_, options);
  std::string why;
  ASSERT_TRUE(gateway_->Start(why)) << why;
  ASSERT_TRUE(gateway_->WaitForStreaming(2, 20s)) << gateway_->Log();
}

void OnvifProgram::Soap(int camera, const std::string& body, SoapAnswer& answer, const Token& token,
                        const std::string& path) {
  Post(gateway_->host(), kBasePort + camera, path, Envelope(body, token), answer);
}

}  // namespace kit::gateway::onvif::test
