#pragma once
// A cached login in an engine home, written as the engine writes it: user "ann" (uid "u-7", organisation
// "org-3"), valid for an hour.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "auth/user_info.h"
#include "base/clock.h"
#include "base/result.h"

namespace kemor::testing {

inline base::Status WriteCachedLogin(const std::filesystem::path& home) {
  const char* old = std::getenv("KEMOR_HOME");
  std::optional<std::string> before = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("KEMOR_HOME", home.c_str(), 1);
  auth::ZarnUserInfo user;
  user.Name = "ann";
  user.Uid = "u-7";
  user.OrgId = "org-3";
  user.SecurityOauthToken = "tok-7";
  user.TokenExpireTime = base::UnixMillis(base::Now()) + 3'600'000;
  std::filesystem::create_directories(std::filesystem::path(auth::UserInfoFilePath()).parent_path());
  auto st = auth::WriteUserInfoFile(auth::UserInfoFilePath(), user);
  if (before) {
    ::setenv("KEMOR_HOME", before->c_str(), 1);
  } else {
    ::unsetenv("KEMOR_HOME");
  }
  return st;
}

}  // namespace kemor::testing
