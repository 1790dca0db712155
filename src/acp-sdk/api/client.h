#pragma once
// The handler of agent-to-client traffic on a protocol link. Requests may arrive concurrently with each
// other and with the processing of a notification: implementations must allow that.

#include "acp-sdk/api/methods.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::acp_sdk::api {

class FsApi {
 public:
  virtual ~FsApi() = default;
  virtual base::Result<ReadTextFileResponse> ReadTextFile(const base::Context& ctx, const ReadTextFileRequest& req) = 0;
  virtual base::Result<WriteTextFileResponse> WriteTextFile(const base::Context& ctx, const WriteTextFileRequest& req) = 0;
};

class TerminalApi {
 public:
  virtual ~TerminalApi() = default;
  virtual base::Result<CreateTerminalResponse> CreateTerminal(const base::Context& ctx, const CreateTerminalRequest& req) = 0;
  virtual base::Result<KillTerminalCommandResponse> KillTerminalCommand(const base::Context& ctx,
                                                                        const KillTerminalCommandRequest& req) = 0;
  virtual base::Result<ReleaseTerminalResponse> ReleaseTerminal(const base::Context& ctx, const ReleaseTerminalRequest& req) = 0;
  virtual base::Result<TerminalOutputResponse> TerminalOutput(const base::Context& ctx, const TerminalOutputRequest& req) = 0;
  virtual base::Result<WaitForTerminalExitResponse> WaitForTerminalExit(const base::Context& ctx,
                                                                        const WaitForTerminalExitRequest& req) = 0;
};

class ClientApi : public FsApi, public TerminalApi {
 public:
  virtual base::Result<ExtMethodResponse> ExtMethod(const base::Context& ctx, const ExtMethodRequest& req) = 0;
  virtual void ExtNotification(const base::Context& ctx, const ExtNotificationRequest& req) = 0;
  virtual base::Result<RequestPermissionResponse> RequestPermission(const base::Context& ctx,
                                                                    const RequestPermissionRequest& req) = 0;
  virtual base::Status Update(const base::Context& ctx, const SessionUpdateRequest& req) = 0;
};

using Client = ClientApi;

}  // namespace kemor::acp_sdk::api
