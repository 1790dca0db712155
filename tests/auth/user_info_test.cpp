#include "auth/user_info.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "auth/auth_fixture.h"

namespace kemor::auth::testing {
namespace {

namespace fs = std::filesystem;

class UserInfoTest : public AuthFixture {
 protected:
  std::string MachineKey() { return util::GetMachineId(true).substr(0, 16); }
  fs::path UserFile() { return dir / "cache" / "user"; }
  void WriteUserFile(const std::string& text) { std::ofstream(UserFile(), std::ios::binary) << text; }
  // Forgets the memory copy, as a restart does.
  void Restart() { SetCachedUserInfo(nullptr); }
};

TEST_F(UserInfoTest, SaveThenRestartGivesTheSameUserFromAnOwnerOnlyEncryptedFile) {
  ZarnUserInfo u = SampleUser(kNowMs + 7'200'000);
  ASSERT_TRUE(SaveUserInfo(u));

  struct stat fst {}, dst{};
  ASSERT_EQ(::stat(UserFile().c_str(), &fst), 0);
  ASSERT_EQ(::stat((dir / "cache").c_str(), &dst), 0);
  EXPECT_EQ(fst.st_mode & 0777, 0600u);
  EXPECT_EQ(dst.st_mode & 0777, 0700u);

  std::string bytes = ReadFile(UserFile());
  ASSERT_FALSE(bytes.empty());
  for (const char* secret : {"ACCESS-SECRET-1", "REFRESH-SECRET-1", "ann@example.test", "\n"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }

  Restart();
  auto got = GetCachedUserInfo();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "ann");
  EXPECT_EQ(got->Uid, "u-1");
  EXPECT_EQ(got->OrgName, "Org One");
  EXPECT_EQ(got->StaffId, "s-1");
  EXPECT_EQ(got->SecurityOauthToken, "ACCESS-SECRET-1");
  EXPECT_EQ(got->RefreshToken, "REFRESH-SECRET-1");
  EXPECT_EQ(got->TokenExpireTime, kNowMs + 7'200'000);
  EXPECT_TRUE(got->DataPolicyAgreed);
  EXPECT_TRUE(got->IsDataPolicyModifiable);
  EXPECT_EQ(got->OrganizationTags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_FALSE(got->Key.empty());
  EXPECT_FALSE(got->EncryptUserInfo.empty());

  // Copies handed out do not reach the memory copy.
  got->Name = "changed";
  EXPECT_EQ(GetCachedUserInfo()->Name, "ann");
}

TEST_F(UserInfoTest, FileLayersHoldTheFullRecordAndAnInnerRecordUnderAKeyOnlyTheServiceUnwraps) {
  ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs)));
  auto outer_text = encrypt::AesDecryptWithBase64(ReadFile(UserFile()), MachineKey());
  ASSERT_TRUE(outer_text);
  auto outer = nlohmann::ordered_json::parse(*outer_text);
  std::vector<std::string> keys;
  for (auto it = outer.begin(); it != outer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "aid", "uid", "yx_uid", "organization_id", "organization_name",
                                            "staffId", "avatar_url", "security_oauth_token", "refresh_token",
                                            "expire_time", "key", "encrypt_user_info", "user_source_channel",
                                            "user_type", "data_policy_agreed", "email", "is_data_policy_modifiable",
                                            "organization_tags"}));

  auto wrapped = encrypt::Base64Decode(outer["key"].get<std::string>());
  ASSERT_TRUE(wrapped);
  std::string temp_key = TestRsaKey::Get().Decrypt(*wrapped);
  ASSERT_EQ(temp_key.size(), 16u);
  EXPECT_EQ(temp_key.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto inner_text = encrypt::AesDecryptWithBase64(outer["encrypt_user_info"].get<std::string>(), temp_key);
  ASSERT_TRUE(inner_text);
  auto inner = nlohmann::json::parse(*inner_text);
  EXPECT_EQ(inner["security_oauth_token"], "ACCESS-SECRET-1");
  EXPECT_EQ(inner["refresh_token"], "REFRESH-SECRET-1");
  EXPECT_EQ(inner["organization_name"], "Org One");
  EXPECT_EQ(inner["user_type"], "enterprise_standard");
  EXPECT_EQ(inner["staffId"], "");
  EXPECT_EQ(inner["email"], "");
  EXPECT_EQ(inner["expire_time"], 0);
  EXPECT_EQ(inner["data_policy_agreed"], false);
  EXPECT_TRUE(inner["organization_tags"].is_null());

  // A second save makes a new temporary key.
  std::string first_key = GetCachedUserInfo()->Key, first_info = GetCachedUserInfo()->EncryptUserInfo;
  ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs)));
  EXPECT_NE(GetCachedUserInfo()->Key, first_key);
  EXPECT_NE(GetCachedUserInfo()->EncryptUserInfo, first_info);
}

TEST_F(UserInfoTest, UnreadableFilesGiveNoUserAndAreDeletedUnlessTheBlockDecryptionFailed) {
  struct Case {
    std::string name;
    std::function<std::string()> content;
    bool kept;
    std::optional<std::string> uid;  // set when a user is read
  };
  auto sealed = [this](const std::string& plain) { return *encrypt::AesEncryptWithBase64(plain, MachineKey()); };
  std::vector<Case> cases = {
      {"other machine",
       [] { return *encrypt::AesEncryptWithBase64(nlohmann::ordered_json(SampleUser(1)).dump(), "fedcba9876543210"); },
       false, std::nullopt},
      {"not base64", [] { return std::string("%%%not base64%%%"); }, false, std::nullopt},
      {"not whole blocks", [] { return encrypt::Base64Encode("0123456789"); }, true, std::nullopt},
      {"empty", [] { return std::string(); }, true, std::nullopt},
      {"legacy six lines", [&] { return sealed("aid-9\nuid-9\nbob\nignored\nKEY9\nEUI9"); }, true, "uid-9"},
      {"legacy without uid", [&] { return sealed("aid-9\n\nbob\nignored\nKEY9\nEUI9"); }, false, std::nullopt},
      {"three lines", [&] { return sealed("a\nb\nc"); }, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    WriteUserFile(c.content());
    auto got = GetCachedUserInfo();
    EXPECT_EQ(got.has_value(), c.uid.has_value());
    if (got && c.uid) {
      EXPECT_EQ(got->Uid, *c.uid);
      EXPECT_EQ(got->Aid, "aid-9");
      EXPECT_EQ(got->Name, "bob");
      EXPECT_EQ(got->Key, "KEY9");
      EXPECT_EQ(got->EncryptUserInfo, "EUI9");
      EXPECT_EQ(got->SecurityOauthToken, "");
    }
    EXPECT_EQ(fs::exists(UserFile()), c.kept);
  }
}

TEST_F(UserInfoTest, IdeFormKeepsTheUserInMemoryOnly) {
  global::BuildFormType = "ide";
  ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs)));
  EXPECT_FALSE(fs::exists(UserFile()));
  EXPECT_EQ(GetCachedUserInfo()->Uid, "u-1");
  Restart();
  EXPECT_FALSE(GetCachedUserInfo());
}

TEST_F(UserInfoTest, UserTypeDataPolicyAndOrganisationUpdates) {
  EXPECT_EQ(GetUserType(), "personal_standard");

  ZarnUserInfo u = SampleUser(kNowMs);
  u.UserType = "";
  ASSERT_TRUE(SaveUserInfo(u));
  EXPECT_EQ(GetUserType(), "enterprise_standard");
  EXPECT_EQ(GetCachedUserInfo()->UserType, "enterprise_standard");  // filled in memory

  ASSERT_TRUE(UpdateUserTypeTagAndPrivacy("enterprise_professional", false));
  Restart();
  EXPECT_EQ(GetUserType(), "enterprise_professional");
  EXPECT_FALSE(GetCachedUserInfo()->IsDataPolicyModifiable);

  ASSERT_TRUE(UpdateLocalDataPolicySignStatus("agree"));
  EXPECT_FALSE(GetCachedUserInfo()->DataPolicyAgreed);
  ASSERT_TRUE(UpdateLocalDataPolicySignStatus("AGREE"));
  Restart();
  EXPECT_TRUE(GetCachedUserInfo()->DataPolicyAgreed);

  ASSERT_TRUE(UpdateOrganizationTags({"x"}));
  Restart();
  EXPECT_EQ(GetCachedUserInfo()->OrganizationTags, (std::vector<std::string>{"x"}));

  UpdateOrgInfo("", "New Name");
  EXPECT_EQ(GetCachedUserInfo()->OrgId, "org-1");
  EXPECT_EQ(GetCachedUserInfo()->OrgName, "New Name");
  Restart();
  EXPECT_EQ(GetCachedUserInfo()->OrgName, "Org One");  // memory only

  Logout();
  auto st = UpdateLocalDataPolicySignStatus("AGREE");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "user not login");
  EXPECT_TRUE(UpdateOrganizationTags({"y"}));  // nobody logged in: nothing to do
}

TEST_F(UserInfoTest, LogoutForgetsUserStatusAndFiles) {
  ZarnUserInfo u = SampleUser(kNowMs);
  ASSERT_TRUE(SaveUserInfo(u));
  ASSERT_TRUE(SaveStatusToFile(&u));
  auto status_text = ReadFile(dir / "cache" / "status.json");
  EXPECT_NE(status_text.find("\n  \"logged_in\": true"), std::string::npos);
  definition::AuthStatusResult s;
  s.Status = 1;
  UpdateCachedAuthIfLoginSuccess(s);
  EXPECT_FALSE(GetCachedAuthStatus());
  s.Status = 2;
  s.Name = "ann";
  UpdateCachedAuthIfLoginSuccess(s);
  EXPECT_EQ(GetCachedAuthStatus()->Name, "ann");

  Restart();
  auto from_file = loadStatusFromFile();
  ASSERT_TRUE(from_file);
  EXPECT_EQ((*from_file)->username, "ann");

  EXPECT_TRUE(Logout());
  EXPECT_FALSE(fs::exists(UserFile()));
  EXPECT_FALSE(fs::exists(dir / "cache" / "status.json"));
  EXPECT_FALSE(GetCachedAuthStatus());
  EXPECT_FALSE(GetCachedUserInfo());
  StatusOutput out = GetStatus();
  EXPECT_FALSE(out.logged_in);
  EXPECT_EQ(out.username, "");
  EXPECT_EQ(out.version, global::ZarnVersion);
}

TEST_F(UserInfoTest, RemoteAgentHandOverIsSaved) {
  std::ofstream(dir / "handover.json")
      << R"({"id":"r-1","name":"rob","securityOauthToken":"AT","refreshToken":"RT","expireTime":42,)"
         R"("isSubAccount":true,"userType":"personal_standard","email":"r@x","orgId":"o-2","other":1})";
  ASSERT_TRUE(LoadAndSaveUserInfoForRemoteAgent((dir / "handover.json").string()));
  Restart();
  auto u = GetCachedUserInfo();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Uid, "r-1");
  EXPECT_EQ(u->OrgId, "o-2");
  EXPECT_EQ(u->TokenExpireTime, 42);
  EXPECT_EQ(u->Aid, "");
  EXPECT_FALSE(LoadAndSaveUserInfoForRemoteAgent((dir / "missing.json").string()));
  std::ofstream(dir / "bad.json") << "{not json";
  EXPECT_FALSE(LoadAndSaveUserInfoForRemoteAgent((dir / "bad.json").string()));
}

}  // namespace
}  // namespace kemor::auth::testing
