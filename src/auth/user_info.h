#pragma once
// The cached signed-in user. Login fills it; readers get an immutable snapshot or none.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kemor::auth {

struct ZarnUserInfo {
  std::string Name;
  std::string Aid;
  std::string Uid;
  std::string YxUid;
  std::string OrgId;  // JSON "organization_id"
  std::string SecurityOauthToken;
  std::string UserSourceChannel;
  std::string UserType;
  bool DataPolicyAgreed = false;
  std::vector<std::string> OrganizationTags;  // JSON "organization_tags"
  std::string Key;
  std::string EncryptUserInfo;
  int64_t TokenExpireTime = 0;
};

// The cached logged-in user, or null when nobody is logged in.
std::shared_ptr<const ZarnUserInfo> GetCachedUserInfo();
// Replaces the cached user (null: logged out).
void SetCachedUserInfo(std::shared_ptr<const ZarnUserInfo> user);

}  // namespace kemor::auth
