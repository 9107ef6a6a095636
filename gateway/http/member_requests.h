#pragma once
// Questions to the other members of a cluster about what each keeps of its
// own (its cameras, its recordings): one GET of `path` to every other live
// member at once, with the client's Authorization passed on so that each
// member checks the same credentials. `path` asks for the member's own part
// alone (`local=1`), so no member asks further.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/camera_locator.h"

namespace kit::gateway {

struct MemberAnswer {
  RemoteMember member;
  std::optional<nlohmann::json> body;  // nullopt: no JSON answer within 2 s
};

std::vector<MemberAnswer> AskOtherMembers(const CameraLocator& locator, const std::string& path,
                                          const std::string& authorization);

// The names of the members in `answers` that did not answer.
std::vector<std::string> Silent(const std::vector<MemberAnswer>& answers);

}  // namespace kit::gateway
