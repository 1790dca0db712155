#pragma once
// The wrapper every chain of the chat chain set runs behind: it logs entry and exit, records the chain's
// time in the ask's TimeRecorder, and turns a crash of the wrapped chain into an error so that the set
// stops instead of going on with an empty map.
#include <memory>
#include <string>

#include "util/chain/chain.h"

namespace kemor::chat::chains::chain {

class LogChain : public ::kemor::util::chain::Chain {
 public:
  LogChain(::kemor::util::chain::ChainPtr delegate, std::string delegateName)
      : delegate_(std::move(delegate)), delegateName_(std::move(delegateName)) {}
  base::Result<::kemor::util::chain::Values> Call(const base::Context& ctx, const ::kemor::util::chain::Values& inputs) override;
  // No keys of its own: the framework checks the wrapped chain's keys inside Call.
  std::string Name() const override { return delegateName_; }
  const ::kemor::util::chain::ChainPtr& Delegate() const { return delegate_; }

 private:
  ::kemor::util::chain::ChainPtr delegate_;
  std::string delegateName_;
};

// A LogChain over c, named after c.
std::shared_ptr<LogChain> NewWrapperChain(::kemor::util::chain::ChainPtr c);

}  // namespace kemor::chat::chains::chain
