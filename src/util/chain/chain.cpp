#include "util/chain/chain.h"

#include <set>

#include "quorvelchecker/linkimp/linkimp.h"

namespace kemor::util::chain {

base::Result<Values> Call(const base::Context& ctx, Chain& chain, const Values& inputs) {
  for (const auto& key : chain.GetInputKeys()) {
    if (!inputs.contains(key)) return base::Failf("missing input key: {}", key);
  }
  return chain.Call(ctx, inputs);
}

base::Result<std::shared_ptr<SequentialChain>> SequentialChain::New(std::vector<ChainPtr> chains,
                                                                   std::vector<std::string> inputKeys,
                                                                   std::vector<std::string> outputKeys,
                                                                   std::string name) {
  std::set<std::string> known(inputKeys.begin(), inputKeys.end());
  if (chains.empty()) return base::Fail("sequential chain has no chains");
  for (size_t i = 0; i < chains.size(); ++i) {
    if (!chains[i]) return base::Failf("chain {} is null", i);
    for (const auto& key : chains[i]->GetInputKeys()) {
      if (!known.contains(key)) {
        return base::Failf("missing key {} for chain {} ({})", key, i, chains[i]->Name());
      }
    }
    for (const auto& key : chains[i]->GetOutputKeys()) known.insert(key);
  }
  for (const auto& key : outputKeys) {
    if (!known.contains(key)) return base::Failf("output key {} is produced by no chain", key);
  }
  std::shared_ptr<SequentialChain> s(new SequentialChain());
  s->chains_ = std::move(chains);
  s->inputKeys_ = std::move(inputKeys);
  s->outputKeys_ = std::move(outputKeys);
  s->name_ = std::move(name);
  return s;
}

base::Result<Values> SequentialChain::Call(const base::Context& ctx, const Values& inputs) {
  Values values = inputs;
  // The registered linkers hear of each step: its name and inputs as it starts, its outputs as it ends.
  const auto linkers = ::kemor::quorvelchecker::linkimp::LinkerRegistry().Linkers();
  for (const auto& c : chains_) {
    for (const auto& l : linkers) {
      l->SetName(c->Name());
      l->HandleChainStart(ctx, values);
    }
    auto out = chain::Call(ctx, *c, values);
    if (!out) return base::Fail(out.error());
    values = std::move(*out);
    for (const auto& l : linkers) {
      l->SetName(c->Name());
      l->HandleChainEnd(ctx, values);
    }
  }
  return values;
}

}  // namespace kemor::util::chain
