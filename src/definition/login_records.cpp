#include "definition/login_records.h"

#include "util/record_io.h"

namespace kemor::definition {

std::string LoginParams::String() const { return util::record::Print("LoginParams", *this); }

std::string AccessKeyLoginRequest::String() const { return util::record::Print("AccessKeyLoginRequest", *this); }

std::string LoginRequestResult::String() const { return util::record::Print("LoginRequestResult", *this); }

std::string LoginAuthCallbackParam::String() const { return util::record::Print("LoginAuthCallbackParam", *this); }

std::string AuthStatusResult::String() const { return util::record::Print("AuthStatusResult", *this); }

std::string LoginUserInfo::String() const {
  util::record::Printer out{"LoginUserInfo{"};
  out("Aid", Aid);
  out("Uid", Uid);
  out("Name", Name);
  out.secret("SecurityOauthToken", SecurityOauthToken);
  out.secret("RefreshToken", RefreshToken);
  out("ExpireTime", ExpireTime);
  out.Add("AuthStatus", AuthStatus.String());
  return out.out + "}";
}

std::string DeviceLoginParams::String() const { return util::record::Print("DeviceLoginParams", *this); }

std::string V1PollDeviceTokenRequest::String() const {
  util::record::Printer out{"V1PollDeviceTokenRequest{"};
  out("Nonce", Nonce);
  out.secret("CodeVerifier", CodeVerifier);
  out("CodeChallengeMethod", CodeChallengeMethod);
  return out.out + "}";
}

std::string AuthStatusParams::String() const {
  util::record::Printer out{"AuthStatusParams{"};
  out("UserId", UserId);
  out.secret("Ak", Ak);
  out.secret("Sk", Sk);
  return out.out + "}";
}

std::string UserStatusResponse::String() const { return util::record::Print("UserStatusResponse", *this); }

std::string RefreshTokenParams::String() const { return util::record::Print("RefreshTokenParams", *this); }

std::string GrantInfoQueryParams::String() const {
  util::record::Printer out{"GrantInfoQueryParams{"};
  out("UserId", UserId);
  out.secret("PersonalToken", PersonalToken);
  out.secret("Ak", Ak);
  out.secret("Sk", Sk);
  out("RegionEnv", RegionEnv);
  out("LoginDedicatedType", LoginDedicatedType);
  return out.out + "}";
}

KEMOR_RECORD_JSON_LOOSE(LoginExtraParam)
KEMOR_RECORD_JSON_LOOSE(LoginParams)
KEMOR_RECORD_JSON_LOOSE(AccessKeyLoginRequest)
KEMOR_RECORD_JSON_LOOSE(LoginRequestResult)
KEMOR_RECORD_JSON_LOOSE(LoginStartResult)
KEMOR_RECORD_JSON_LOOSE(LoginAuthCallbackParam)
KEMOR_RECORD_JSON_LOOSE(LoginAuthCallbackResult)
KEMOR_RECORD_JSON_LOOSE(AuthStatusResult)
KEMOR_RECORD_JSON_LOOSE(LoginUserInfo)
KEMOR_RECORD_JSON_LOOSE(LoginOrgInfo)
KEMOR_RECORD_JSON_LOOSE(UserLoginRequest)
KEMOR_RECORD_JSON_LOOSE(LogoutResult)
KEMOR_RECORD_JSON_LOOSE(DeviceLoginParams)
KEMOR_RECORD_JSON_LOOSE(V1PollDeviceTokenRequest)
KEMOR_RECORD_JSON_LOOSE(AuthStatusParams)
KEMOR_RECORD_JSON_LOOSE(UserStatusResponse)
KEMOR_RECORD_JSON_LOOSE(SyncUserInfoParams)
KEMOR_RECORD_JSON_LOOSE(SyncUserInfoResult)
KEMOR_RECORD_JSON_LOOSE(RefreshTokenParams)
KEMOR_RECORD_JSON_LOOSE(RefreshTokenResult)
KEMOR_RECORD_JSON_LOOSE(GrantAccountInfo)
KEMOR_RECORD_JSON_LOOSE(GrantAccountInfoWrap)
KEMOR_RECORD_JSON_LOOSE(GrantInfoQueryParams)
KEMOR_RECORD_JSON_LOOSE(SwitchAccountParams)
KEMOR_RECORD_JSON_LOOSE(SwitchAccountInfoResult)
KEMOR_RECORD_JSON_LOOSE(ServerMetaInfo)
KEMOR_RECORD_JSON_LOOSE(AccountErrorMsg)
KEMOR_RECORD_JSON_LOOSE(SignStatusResultBody)
KEMOR_RECORD_JSON_LOOSE(SignStatusResult)

}  // namespace kemor::definition
