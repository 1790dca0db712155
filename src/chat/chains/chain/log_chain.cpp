#include "chat/chains/chain/log_chain.h"

#include "base/clock.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"

namespace kemor::chat::chains::chain {

base::Result<::kemor::util::chain::Values> LogChain::Call(const base::Context& ctx, const ::kemor::util::chain::Values& inputs) {
  auto logger = ::kemor::common::logging::FromContext(ctx);
  const auto start = base::Now();
  logger.Debugf("Entering chain {}", delegateName_);
  base::Result<::kemor::util::chain::Values> out = base::Fail("chain did not run");
  try {
    out = ::kemor::util::chain::Call(ctx, *delegate_, inputs);
  } catch (...) {
    const std::string crash = core::errors::GetRecoverMessage(std::current_exception());
    logger.Errorf("panic in chain {}: {} stack:{}", delegateName_, crash, core::stable::CaptureStack());
    out = base::Failf("panic in chain {}: {}", delegateName_, crash);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - start);
  logger.Debugf("Exiting chain {}, time consumed: {} milliSeconds", delegateName_, elapsed.count());
  if (const auto* rec = ::kemor::util::chain::Get<common::TimeRecorderPtr>(inputs, std::string(common::KeyChainTimeRecorder));
      rec && *rec) {
    (*rec)->Record(delegateName_, elapsed);
  }
  return out;
}

std::shared_ptr<LogChain> NewWrapperChain(::kemor::util::chain::ChainPtr c) {
  std::string name = c ? c->Name() : "";
  return std::make_shared<LogChain>(std::move(c), std::move(name));
}

}  // namespace kemor::chat::chains::chain
